#!/bin/sh
# Builds the Debian package of a build directory with CPack and checks its
# control data and contents: the four programs and their manual pages, and
# dependencies on the shared libraries they link.
# Usage: check_package.sh BUILD_DIR
set -eu
dir=$1

rm -f "$dir"/package/idftools_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/package/idftools_*.deb)
dpkg-deb --info "$deb"

status=0
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libwxbase3.2 libdxflib libglu1 libstdc++6 libc6; do
  case $depends in
    *"$lib"*) ;;
    *) echo "package: no dependency on $lib in: $depends" >&2; status=1 ;;
  esac
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for program in boardmesh sketchlift slabgen tubegen; do
  for file in "./usr/bin/$program" "./usr/share/man/man1/$program.1"; do
    echo "$contents" | grep -qx -- "$file" || { echo "package: $file missing" >&2; status=1; }
  done
done
echo "$contents" | grep -qx -- ./usr/share/doc/idftools/sensor_board.emn \
  || { echo "package: the example board is missing" >&2; status=1; }

[ $status -eq 0 ] && echo "package: $(basename "$deb") checked"
exit $status
