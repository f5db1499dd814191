#!/bin/sh
# Builds the Debian package of a build directory with CPack and checks its
# control data and contents: the four programs and their compressed manual
# pages, the changelog and copyright file, dependencies on the shared
# libraries they link, and lintian's verdict (no error, no warning).
# Usage: check_package.sh BUILD_DIR
set -eu
dir=$1

rm -f "$dir"/package/idftools_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/package/idftools_*.deb)
dpkg-deb --info "$deb"

status=0
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libwxbase3.2 libdxflib libglu1 libgl1 libgmp10 libocct-foundation libocct-data-exchange \
    libstdc++6 libc6; do
  case $depends in
    *"$lib"*) ;;
    *) echo "package: no dependency on $lib in: $depends" >&2; status=1 ;;
  esac
done

# The README states the package's dependencies: every one of them by name
# (of alternatives such as "libglu1-mesa | libglu1", one).
readme=$(dirname "$0")/../README.md
for group in $(echo "$depends" | sed 's/([^)]*)//g; s/ //g' | tr ',' ' '); do
  named=0
  for dep in $(echo "$group" | tr '|' ' '); do
    grep -qF -- "\`$dep\`" "$readme" && named=1
  done
  [ $named -eq 1 ] || { echo "package: README.md does not name the dependency $group" >&2; status=1; }
done

maintainer=$(dpkg-deb --field "$deb" Maintainer)
case $maintainer in
  *@localhost*|*@example*|"") echo "package: no real maintainer address: '$maintainer'" >&2; status=1 ;;
esac

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for program in boardmesh sketchlift slabgen tubegen; do
  for file in "./usr/bin/$program" "./usr/share/man/man1/$program.1.gz"; do
    echo "$contents" | grep -qx -- "$file" || { echo "package: $file missing" >&2; status=1; }
  done
done
for file in sensor_board.emn changelog.gz copyright README.md; do
  echo "$contents" | grep -qx -- "./usr/share/doc/idftools/$file" \
    || { echo "package: /usr/share/doc/idftools/$file is missing" >&2; status=1; }
done

# Debian's own checks: any error or warning fails (information tags do not).
if command -v lintian >/dev/null 2>&1; then
  findings=$(lintian --allow-root --fail-on none "$deb" 2>&1 | grep -E '^(E|W): ' || true)
  if [ -n "$findings" ]; then
    echo "package: lintian reports:" >&2
    echo "$findings" >&2
    status=1
  else
    echo "package: lintian reports no error or warning"
  fi
else
  echo "package: lintian is not installed (scripts/setup.sh installs it)" >&2
  status=1
fi

[ $status -eq 0 ] && echo "package: $(basename "$deb") checked"
exit $status
