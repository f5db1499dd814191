#!/bin/sh
# Runs the walk-through of docs/from-dxf-to-board.md in a scratch directory
# with the programs of a build (default build/release) and renders the scene
# to docs/sensor_board.png with a real VRML viewer (Debian's view3dscene,
# under Xvfb: apt-get install view3dscene xvfb).
# Usage: scripts/walkthrough.sh [BUILD_DIR]
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(cd "${1:-$ROOT/build/release}" && pwd)/utils/idftools
for tool in xvfb-run view3dscene; do
  command -v "$tool" >/dev/null || { echo "walkthrough: $tool is missing (apt-get install view3dscene xvfb)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$ROOT/examples/sensor_board.emn" "$ROOT/examples/sensor_board.emp" "$ROOT/examples/testpoint.dxf" .

# The steps as the walk-through gives them.
"$BIN/boardmesh" --check -f sensor_board.emn
"$BIN/sketchlift" --append sensor_board.emp <<'ANSWERS'
testpoint.dxf
mm
TESTPOINT
TP
2
Test point pad, drawn in DXF

ANSWERS
"$BIN/boardmesh" --check -f sensor_board.emn
"$BIN/boardmesh" -f sensor_board.emn

# A viewpoint from the front, above the board, and a white background.
cat >view.wrl <<'VIEW'
#VRML V2.0 utf8
Viewpoint { position 30 -22 42 orientation 1 0 0 0.79 description "front, above" }
Background { skyColor [ 1 1 1 ] }
DirectionalLight { direction 0.3 0.5 -1 intensity 0.6 }
Inline { url "sensor_board.wrl" }
VIEW
xvfb-run -a -s "-screen 0 1024x768x24" \
  view3dscene view.wrl --geometry 800x500 --anti-alias 4 --screenshot 0 shot.png >/dev/null 2>&1
cp shot.png "$ROOT/docs/sensor_board.png"
echo "walkthrough: picture written to docs/sensor_board.png"
