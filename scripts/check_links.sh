#!/bin/sh
# Checks that a build links only what the packages of scripts/setup.sh bring:
# every library that a link line names (CMake's link.txt files, or
# build.ninja) is a file of a package of setup.sh's list or of one they depend
# on, and every program and shared library of the build resolves each of its
# shared libraries (ldd: no "not found"), again from such a package. On a
# machine that has more installed than setup.sh gives, a library that only
# the extra packages bring fails here all the same.
# Usage: check_links.sh BUILD_DIR
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd -P)
if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: check_links.sh BUILD_DIR" >&2
  exit 2
fi
BUILD=$(cd "$1" && pwd -P)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/check_links.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM
set -f # link lines are split into words, never globbed

# The packages setup.sh installs and, recursively, what they depend on.
"$ROOT/scripts/setup.sh" --list >"$WORK/list"
while IFS= read -r p; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    echo "$p" >>"$WORK/not_installed"
done <"$WORK/list"
if [ -s "$WORK/not_installed" ]; then
  echo "check_links: not installed (run scripts/setup.sh): $(tr '\n' ' ' <"$WORK/not_installed")" >&2
  exit 1
fi
# shellcheck disable=SC2046
apt-cache depends --recurse --installed --no-recommends --no-suggests \
  --no-conflicts --no-breaks --no-replaces --no-enhances $(cat "$WORK/list") |
  grep -v '^[[:space:]]' | tr -d '<>' | sed 's/:.*//' | sort -u >"$WORK/allowed"

# Libraries named on the link lines, as "file<TAB>where". -lNAME is looked up
# as the linker does: the -L directories of the line, then the compiler's own.
: >"$WORK/linked"
resolve_l() { # name compiler -L-dirs
  case $1 in :*) names=${1#:} ;; *) names="lib$1.so lib$1.a" ;; esac
  for n in $names; do
    for d in $3; do
      [ -e "$d/$n" ] && { realpath -s "$d/$n"; return 0; }
    done
  done
  for n in $names; do
    p=$("$2" -print-file-name="$n" 2>/dev/null) || continue
    [ "$p" != "$n" ] && [ -e "$p" ] && { realpath -s "$p"; return 0; }
  done
  return 1
}
scan_line() { # where run-directory words...
  where=$1 rundir=$2
  shift 2
  [ $# -gt 0 ] || return 0
  compiler=$1
  case ${compiler##*/} in ar|ranlib|llvm-ar*|llvm-ranlib*|*cmake) return 0 ;; esac
  ldirs=""
  for w in "$@"; do
    case $w in -L?*) ldirs="$ldirs ${w#-L}" ;; esac
  done
  shift
  for w in "$@"; do
    case $w in
      -l?*)
        if f=$(resolve_l "${w#-l}" "$compiler" "$ldirs"); then
          printf '%s\t%s\n' "$f" "$where" >>"$WORK/linked"
        else
          echo "check_links: $w (in $where): no such library" >&2
          echo x >>"$WORK/problems"
        fi ;;
      -*) ;;
      *.so|*.so.*|*.a)
        case $w in /*) f=$w ;; *) f=$rundir/$w ;; esac
        case $f in "$BUILD"/*|"$ROOT"/*) continue ;; esac # the project's own
        if [ -e "$f" ]; then
          printf '%s\t%s\n' "$(realpath -s "$f")" "$where" >>"$WORK/linked"
        else
          echo "check_links: $f (in $where): no such file" >&2
          echo x >>"$WORK/problems"
        fi ;;
    esac
  done
}
lines=0
for f in $(find "$BUILD" -path '*/CMakeFiles/*' -name link.txt | sort); do
  rundir=${f%/CMakeFiles/*}
  while IFS= read -r line; do
    lines=$((lines + 1))
    # shellcheck disable=SC2086
    scan_line "${f#"$BUILD"/}" "$rundir" $line
  done <"$f"
done
if [ -f "$BUILD/build.ninja" ]; then
  # Ninja keeps a link's libraries and search paths in variables of its rule.
  grep -E '^[[:space:]]+(LINK_LIBRARIES|LINK_PATH) = ' "$BUILD/build.ninja" |
    sed 's/^[[:space:]]*[A-Z_]* = //' >"$WORK/ninja"
  while IFS= read -r line; do
    lines=$((lines + 1))
    # shellcheck disable=SC2086
    scan_line build.ninja "$BUILD" "${CXX:-c++}" $line
  done <"$WORK/ninja"
fi
[ "$lines" -gt 0 ] || { echo "check_links: no link lines in $BUILD (not a CMake build directory?)" >&2; exit 1; }

# Shared libraries the programs and libraries of the build load.
programs=0
for f in $(find "$BUILD" \( -name CMakeFiles -o -name _CPack_Packages \) -prune -o \
    -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) -print | sort); do
  [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  out=$(ldd "$f" 2>&1) || continue # static or not loadable here: nothing to resolve
  programs=$((programs + 1))
  where=${f#"$BUILD"/}
  echo "$out" | awk -v where="$where" '
    /=> not found/ { print "check_links: " where ": " $1 " not found" > "/dev/stderr"; bad = 1; next }
    $2 == "=>" && $3 ~ /^\// { print $3 "\t" where; next }
    $1 ~ /^\// { print $1 "\t" where }
    END { exit bad }' >>"$WORK/linked" || echo x >>"$WORK/problems"
done

# Owners of every file. dpkg knows a file by one name, which may differ from
# the linker's through merged /usr; only a name that no package owns is
# followed through its symbolic links (the .so link of a -dev package is what
# the link needs, not the library it points to).
cut -f1 "$WORK/linked" | sort -u >"$WORK/files"
while IFS= read -r f; do
  rank=1
  for c in "$f" "$(realpath "$f")"; do
    printf '%s\t%s\t%s\n' "$f" "$c" "$rank"
    case $c in
      /usr/lib/*|/usr/lib64/*|/usr/bin/*|/usr/sbin/*) printf '%s\t%s\t%s\n' "$f" "${c#/usr}" "$rank" ;;
      /lib/*|/lib64/*|/bin/*|/sbin/*) printf '%s\t%s\t%s\n' "$f" "/usr$c" "$rank" ;;
    esac
    rank=2
  done
done <"$WORK/files" | sort -u >"$WORK/candidates"
# shellcheck disable=SC2046
dpkg-query -S $(cut -f2 "$WORK/candidates" | sort -u) 2>/dev/null |
  grep -v '^diversion ' >"$WORK/owners" || true
awk -F'\t' '
  FILENAME == ARGV[1] { allowed[$1] = 1; next }
  FILENAME == ARGV[2] {
    i = index($0, ": /"); if (i == 0) next
    path = substr($0, i + 2); n = split(substr($0, 1, i - 1), pkgs, /, /)
    for (k = 1; k <= n; k++) {
      sub(/:.*/, "", pkgs[k]); owners[path] = owners[path] " " pkgs[k]
      if (pkgs[k] in allowed) ok[path] = 1
    }
    next
  }
  FILENAME == ARGV[3] {
    if ($2 in owners) { who[$1, $3] = who[$1, $3] owners[$2]; if ($2 in ok) good[$1, $3] = 1 }
    next
  }
  {
    if ($1 in reported) next
    reported[$1] = 1
    rank = (($1, 1) in who) ? 1 : 2
    if (($1, rank) in good) next
    if (($1, rank) in who) print "check_links: " $1 " (" $2 ") is of" who[$1, rank] ", which setup.sh does not install" > "/dev/stderr"
    else print "check_links: " $1 " (" $2 ") belongs to no package" > "/dev/stderr"
    bad = 1
  }
  END { exit bad }' "$WORK/allowed" "$WORK/owners" "$WORK/candidates" "$WORK/linked" ||
  echo x >>"$WORK/problems"

if [ -s "$WORK/problems" ]; then
  echo "check_links: $BUILD links what setup.sh does not install (see above)" >&2
  exit 1
fi
echo "check_links: $BUILD: $lines link lines, $programs programs and libraries," \
  "$(wc -l <"$WORK/files") outside libraries, all from setup.sh's packages"
