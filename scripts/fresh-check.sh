#!/bin/sh
# Proves the README's two commands on a brand-new Debian 12 machine: makes a
# bookworm root with `debootstrap --variant=minbase` from this machine's
# Debian mirror, puts nothing into it but a clean checkout of HEAD (git
# archive: no build directories, no uncommitted changes), and runs there, as
# root in a chroot, ./scripts/demo.sh, then ./scripts/test.sh, then
# ./scripts/check_links.sh on each build directory they made. A package that
# scripts/setup.sh forgets makes one of them fail here, however much the
# machine running this script has installed.
#
# Needs root (debootstrap, chroot, mount) and the network to the mirror.
#   scripts/fresh-check.sh
# Environment:
#   IDF_TEST_PARTS    passed on to test.sh in the root (which configurations it
#                     runs; CI gives the release one to the root, see .ci/run)
#   IDF_FUZZ_SECONDS  passed on to test.sh in the root
#   IDF_FRESH_MIRROR  the mirror (default: the first one of this machine's apt
#                     sources that serves the suite)
#   IDF_FRESH_SUITE   the suite (default bookworm)
#   IDF_FRESH_CACHE   where the pristine root is kept as a tarball between runs,
#                     one per suite and mirror (default /var/cache/idftools-fresh)
#   IDF_FRESH_SCRATCH where the root of a run is unpacked and, at its end,
#                     removed (default /var/tmp)
#   IDF_FRESH_CORPUS  the third-party boards to mount read-only at
#                     ../shared/corpus of the checkout (default: the
#                     ../shared/corpus of this checkout, when present; "none":
#                     no corpus, the tests that read it skip)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SUITE=${IDF_FRESH_SUITE:-bookworm}
CACHE=${IDF_FRESH_CACHE:-/var/cache/idftools-fresh}
SCRATCH_PARENT=${IDF_FRESH_SCRATCH:-/var/tmp}
START=$(date +%s)

say() { echo "fresh-check: $*"; }
fail() { echo "fresh-check: $*" >&2; exit 1; }
elapsed() { echo $(($(date +%s) - $1)); }

[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and mount)"
command -v git >/dev/null 2>&1 || fail "needs git to take the checkout"
git -C "$ROOT" rev-parse --verify -q HEAD >/dev/null || fail "$ROOT is no git checkout with a commit"

# The mirror this machine installs from: deb822 sources first, then sources.list.
host_mirror() {
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$SUITE" '
      function check() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uri != "" && enabled != "no") {
          print uri; exit
        }
        types = ""; suites = ""; uri = ""; enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { check(); next }
      {
        key = tolower($1); value = $0
        sub(/^[^:]*:[ \t]*/, "", value)
        if (key == "types:") types = value
        else if (key == "suites:") suites = value
        else if (key == "uris:") { split(value, u, /[ \t]+/); uri = u[1] }
        else if (key == "enabled:") enabled = tolower(value)
      }
      END { check() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v suite="$SUITE" '
      $1 != "deb" { next }
      {
        i = 2
        if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) { print $i; exit }
      }' "$f"
  done
}
MIRROR=${IDF_FRESH_MIRROR:-$(host_mirror | head -n 1)}
MIRROR=${MIRROR%/}
case $MIRROR in
  http://*|https://*) ;;
  "") fail "no Debian mirror for $SUITE in /etc/apt/sources.list.d/*.sources or /etc/apt/sources.list; set IDF_FRESH_MIRROR" ;;
  *) fail "the mirror is no http(s) address: $MIRROR" ;;
esac

# Mount points at or under a directory, deepest first.
mounts_under() { # dir
  awk -v d="$1" '$5 == d || index($5, d "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}
# Ends every process whose root is in the directory, so that nothing holds a
# mount or writes while the tree goes.
stop_processes_in() { # dir
  for sig in TERM KILL; do
    found=""
    for p in /proc/[0-9]*; do
      r=$(readlink "$p/root" 2>/dev/null) || continue
      case $r in "$1"|"$1"/*) kill -s "$sig" "${p#/proc/}" 2>/dev/null && found=1 ;; esac
    done
    [ -z "$found" ] && return 0
    [ "$sig" = TERM ] && sleep 3
  done
  return 0
}
# Unmounts everything at or under a directory (lazily when busy), then removes
# it, but never while anything is still mounted there.
remove_tree() { # dir
  [ -e "$1" ] || return 0
  dir=$(cd "$1" && pwd -P)
  stop_processes_in "$dir"
  for m in $(mounts_under "$dir"); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || echo "fresh-check: cannot unmount $m" >&2
  done
  if [ -n "$(mounts_under "$dir")" ]; then
    echo "fresh-check: still mounted under $dir, left in place: $(mounts_under "$dir" | tr '\n' ' ')" >&2
    return 1
  fi
  rm -rf "$dir"
}

SCRATCH=""
BUILDING=""
cleanup() {
  status=$?
  trap - EXIT INT TERM
  [ -n "$BUILDING" ] && { remove_tree "$BUILDING" || status=1; }
  [ -n "$SCRATCH" ] && { remove_tree "$SCRATCH" || status=1; }
  exit $status
}
trap cleanup EXIT
trap 'echo "fresh-check: interrupted, removing the root" >&2; exit 130' INT
trap 'echo "fresh-check: stopped, removing the root" >&2; exit 143' TERM

# The pristine root, one tarball per suite and mirror. A tarball is taken only
# when it matches its checksum; it is written beside its final name and
# renamed when complete, so an interrupted or corrupt one is made anew.
mkdir -p "$CACHE"
KEY=$(printf '%s %s minbase\n' "$SUITE" "$MIRROR" | sha256sum | cut -c1-16)
TARBALL="$CACHE/$SUITE-minbase-$KEY.tar.gz"
cache_ok() {
  [ -f "$TARBALL" ] && [ -f "$TARBALL.sha256" ] &&
    (cd "$CACHE" && sha256sum --quiet --status -c "$(basename "$TARBALL").sha256")
}
make_root_tarball() {
  if ! command -v debootstrap >/dev/null 2>&1; then
    say "installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap </dev/null
  fi
  BUILDING=$(mktemp -d "$CACHE/new.XXXXXX")
  say "debootstrap --variant=minbase $SUITE from $MIRROR"
  t=$(date +%s)
  keyring=""
  [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] &&
    keyring="--keyring=/usr/share/keyrings/debian-archive-keyring.gpg"
  # shellcheck disable=SC2086
  if ! debootstrap --variant=minbase $keyring "$SUITE" "$BUILDING/root" "$MIRROR" \
      >"$BUILDING/debootstrap.log" 2>&1 </dev/null; then
    tail -n 20 "$BUILDING/debootstrap.log" >&2
    fail "debootstrap failed (log above)"
  fi
  # debootstrap unmounts what it mounted; be sure before packing.
  for m in $(mounts_under "$(cd "$BUILDING/root" && pwd -P)"); do umount "$m" || umount -l "$m"; done
  name=$(basename "$TARBALL")
  tar -C "$BUILDING/root" --numeric-owner -czf "$BUILDING/$name" .
  (cd "$BUILDING" && sha256sum "$name" >"$name.sha256")
  printf 'suite %s\nmirror %s\nmade %s\n' "$SUITE" "$MIRROR" "$(date -u +%FT%TZ)" >"$BUILDING/$name.info"
  mv -f "$BUILDING/$name.sha256" "$TARBALL.sha256"
  mv -f "$BUILDING/$name.info" "$TARBALL.info"
  mv -f "$BUILDING/$name" "$TARBALL"
  remove_tree "$BUILDING"
  BUILDING=""
  say "root made and cached in $(elapsed "$t") s: $TARBALL"
}
# One run at a time makes or checks the cache.
exec 9>"$CACHE/.lock"
flock 9
if cache_ok; then
  say "cached root: $TARBALL"
else
  [ -e "$TARBALL" ] && say "cached root is incomplete or corrupt, making it anew"
  rm -f "$TARBALL" "$TARBALL.sha256" "$TARBALL.info"
  make_root_tarball
fi

mkdir -p "$SCRATCH_PARENT"
SCRATCH=$(mktemp -d "$SCRATCH_PARENT/idftools-fresh.XXXXXX")
SCRATCH=$(cd "$SCRATCH" && pwd -P)
FRESH="$SCRATCH/root"
mkdir "$FRESH"
tar -C "$FRESH" --numeric-owner -xzf "$TARBALL"
exec 9>&-

# Nothing from the project but the committed tree.
SRC=/srv/idftools
mkdir -p "$FRESH$SRC"
git -C "$ROOT" archive --format=tar HEAD | tar -C "$FRESH$SRC" -xf -
if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  say "note: uncommitted changes are not part of the check, it takes HEAD"
fi
say "checkout of $(git -C "$ROOT" rev-parse --short HEAD) in $FRESH$SRC"
# System configuration, not project content: name resolution for the mirror.
cp -L /etc/resolv.conf "$FRESH/etc/resolv.conf"

mount -t proc proc "$FRESH/proc"
mount --rbind /dev "$FRESH/dev"
mount --make-rslave "$FRESH/dev"
# The release tests read the third-party boards when they are there, as they
# do on the machine that used to run them; read-only, and never copied in.
CORPUS=${IDF_FRESH_CORPUS:-"$ROOT/../shared/corpus"}
if [ "$CORPUS" != none ] && [ -d "$CORPUS" ]; then
  mkdir -p "$FRESH/srv/shared/corpus"
  mount --bind "$CORPUS" "$FRESH/srv/shared/corpus"
  mount -o remount,bind,ro "$FRESH/srv/shared/corpus"
  say "corpus mounted read-only from $CORPUS"
else
  say "no corpus: the tests that read it skip"
fi

# Each step runs in the root with a clean environment, in the background so
# that a signal reaches the traps at once.
run_in_root() { # name command...
  name=$1
  shift
  say "running $name"
  t=$(date +%s)
  # shellcheck disable=SC2016 # $0 and $@ are the inner shell's
  chroot "$FRESH" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM=dumb LANG=C.UTF-8 CI="${CI:-}" \
    IDF_TEST_PARTS="${IDF_TEST_PARTS:-}" IDF_FUZZ_SECONDS="${IDF_FUZZ_SECONDS:-}" \
    /bin/sh -c 'cd "$0" && exec "$@"' "$SRC" "$@" </dev/null &
  pid=$!
  if wait "$pid"; then
    say "$name passed in $(elapsed "$t") s"
  else
    rc=$?
    fail "FAILED: $name (exit $rc) after $(elapsed "$t") s, $(elapsed "$START") s into the check"
  fi
}
run_in_root ./scripts/demo.sh ./scripts/demo.sh
run_in_root ./scripts/test.sh ./scripts/test.sh
for dir in build/release build/asan build/fuzz; do
  [ -d "$FRESH$SRC/$dir" ] && run_in_root "check_links.sh $dir" ./scripts/check_links.sh "$dir"
done

say "passed in $(elapsed "$START") s (demo.sh, test.sh${IDF_TEST_PARTS:+ with IDF_TEST_PARTS=$IDF_TEST_PARTS}, link check)"
