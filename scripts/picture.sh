#!/bin/sh
# Renders the example board's scene, as a viewer opens it (the angled
# viewpoint) and from below, into the pictures the README shows:
# examples/sensor_board.png and examples/sensor_board_below.png.
# Needs a built boardmesh (build/release) and Debian's view3dscene and xvfb
# (installed here when missing and run as root); the tests need neither.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BOARDMESH="$ROOT/build/release/utils/idftools/boardmesh"

for tool in view3dscene xvfb-run xauth; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [ "$(id -u)" -eq 0 ]; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        view3dscene xvfb xauth </dev/null
      break
    fi
    echo "picture: $tool is missing; install view3dscene, xvfb and xauth" >&2
    exit 1
  fi
done

if [ ! -x "$BOARDMESH" ]; then
  echo "picture: build boardmesh first (build/release)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$ROOT/examples/sensor_board.emn" "$ROOT/examples/sensor_board.emp" "$work/"
"$BOARDMESH" -f "$work/sensor_board.emn" "$@"

# Viewpoints by number: 0 at an angle (the one a viewer opens with), 2 from below.
for view in "0 sensor_board.png" "2 sensor_board_below.png"; do
  set -- $view
  xvfb-run -a -s "-screen 0 1024x768x24" view3dscene "$work/sensor_board.wrl" \
    --geometry 800x520 --anti-alias 4 --viewpoint "$1" --screenshot 0 "$ROOT/examples/$2"
  echo "picture written to: $ROOT/examples/$2"
done
