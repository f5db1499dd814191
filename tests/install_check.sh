#!/bin/sh
# Installs a build into a temporary prefix and checks what arrives there:
# exactly the programs, their manual pages and the documents listed below,
# programs that run from there, and pages made from each program's help.
# Usage: install_check.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

cat >"$prefix.expected" <<'LIST'
./bin/boardmesh
./bin/sketchlift
./bin/slabgen
./bin/tubegen
./lib/idftools/modelread
./share/doc/idftools/README.md
./share/doc/idftools/changelog.gz
./share/doc/idftools/copyright
./share/doc/idftools/from-dxf-to-board.md
./share/doc/idftools/sensor_board.emn
./share/doc/idftools/sensor_board.emp
./share/doc/idftools/sensor_board.png
./share/doc/idftools/testpoint.dxf
./share/man/man1/boardmesh.1.gz
./share/man/man1/sketchlift.1.gz
./share/man/man1/slabgen.1.gz
./share/man/man1/tubegen.1.gz
LIST
(cd "$prefix" && find . -type f -o -type l | LC_ALL=C sort) >"$prefix.found"
status=0
if ! diff -u "$prefix.expected" "$prefix.found"; then
  echo "install: the files above differ from the expected ones" >&2
  status=1
fi
rm -f "$prefix.expected" "$prefix.found"
echo "installed into a temporary prefix:"
(cd "$prefix" && find . -type f | LC_ALL=C sort | sed 's/^/  /')

for program in boardmesh sketchlift slabgen tubegen; do
  out=$("$prefix/bin/$program" --version </dev/null) || { echo "$program --version failed" >&2; status=1; }
  case $out in
    *"$version"*) ;;
    *) echo "$program --version: '$out' does not name $version" >&2; status=1 ;;
  esac
  page="$prefix/share/man/man1/$program.1.gz"
  text=$(gzip -dc "$page") || { echo "$page is no gzip file" >&2; status=1; }
  # A page made from the help: the program's name, its description, examples.
  for part in ".TH $(echo "$program" | tr a-z A-Z) \"1\"" ".SH DESCRIPTION" ".SH EXAMPLES" \
      ".SH \"SEE ALSO\""; do
    echo "$text" | grep -qiF -- "$part" || { echo "$page lacks '$part'" >&2; status=1; }
  done
  # A dialogue's list of questions stays a list, one a line.
  if echo "$text" | grep -qF '.SS "Input:"'; then
    echo "$text" | sed -n '/^\.SS "Input:"/,/^\.SH/p' | grep -qx '\.nf' \
      || { echo "$page folds its Input: list into a paragraph" >&2; status=1; }
  fi
done

# The installed documents point only at what is installed.
for doc in "$prefix"/share/doc/idftools/*.md; do
  if grep -nE '(^|[^a-z_])scripts/|\.\./docs/|\]\((docs|examples|bench|scripts)/' "$doc"; then
    echo "$doc points at files that are not installed" >&2
    status=1
  fi
done

# The installed example converts with the installed program.
work=$(mktemp -d)
cp "$prefix/share/doc/idftools/sensor_board.emn" "$prefix/share/doc/idftools/sensor_board.emp" "$work"
if ! "$prefix/bin/boardmesh" --check -f "$work/sensor_board.emn" 2>/dev/null; then
  echo "the installed example board does not pass boardmesh --check" >&2
  status=1
fi
rm -rf "$work"
exit $status
