#!/bin/sh
# The main job in one command: installs whatever Debian packages are missing,
# builds boardmesh (release configuration, build/release) and converts the
# example board of examples/ into a VRML scene. Options given to this script
# are passed on to boardmesh (for example -k, -s 0.1, -z, -d, -m).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
BUILD="$ROOT/build/release"
DEMO="$ROOT/build/demo"

"$ROOT/scripts/setup.sh"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target boardmesh

# boardmesh writes the scene beside the board; a copy keeps examples/ untouched.
mkdir -p "$DEMO"
cp "$ROOT/examples/sensor_board.emn" "$ROOT/examples/sensor_board.emp" "$DEMO/"
"$BUILD/utils/idftools/boardmesh" -f "$DEMO/sensor_board.emn" "$@" </dev/null

echo "scene written to: $DEMO/sensor_board.wrl"
