#!/bin/sh
# Writes the component models of the example board into examples/models:
# STEP models made with Open CASCADE and one VRML model, by modelgen (built
# here when it is missing or older than its sources).
#
# Usage: scripts/make_models.sh [BUILD_DIR]   (default build/release)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi

cmake --build "$build" --target modelgen -j 2 >/dev/null
"$build/utils/idftools/modelgen" examples "$root/examples/models"
ls -l "$root/examples/models"
