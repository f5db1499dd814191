#!/bin/sh
# Installs the Debian packages the suite needs, and only those that are missing.
# Needs root (or sudo) only when something has to be installed.
#   scripts/setup.sh         install what is missing
#   scripts/setup.sh --list  print the list, one package a line, and install nothing
set -eu

# libfontconfig-dev: nothing here uses it, but Open CASCADE's exported CMake
# targets link -lfontconfig, and no other package brings the .so link.
PACKAGES="cmake g++ make pkg-config libgtest-dev libwxgtk3.2-dev libglu1-mesa-dev \
libdxflib-dev clang libclang-rt-14-dev libcoin-dev libcgal-dev help2man dpkg-dev file \
libocct-foundation-dev libocct-modeling-data-dev libocct-modeling-algorithms-dev \
libocct-ocaf-dev libocct-data-exchange-dev libtbb-dev nlohmann-json3-dev libtinygltf-dev \
libfontconfig-dev libedit-dev lintian"

if [ "${1:-}" = --list ]; then
  # shellcheck disable=SC2086
  printf '%s\n' $PACKAGES
  exit 0
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

echo "setup: installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "setup: missing packages:$missing; run this script as root to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q </dev/null
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing </dev/null
