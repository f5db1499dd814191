#!/bin/sh
# Builds the libFuzzer targets in build/fuzz (clang) and runs each in turn:
#   scripts/fuzz.sh          fuzz_readfile for 60 s, every other target for 30 s
#   scripts/fuzz.sh SECONDS  every target for SECONDS
# IDF_FUZZ_TARGETS="fuzz_dxf fuzz_dialogs" runs only those; IDF_FUZZ_RUN=0
# builds and seeds without running (for long runs started by hand);
# IDF_WERROR=ON makes a warning in the project's own code an error.
#
# Seeds: the fixtures, the recorded findings (tests/fixtures/*/fuzz) and,
# where present, the third-party boards and drawings of ../shared/corpus.
# Inputs that grow coverage are kept in build/fuzz/corpus/TARGET between
# runs; a crash, leak, hang, out-of-memory or sanitizer report ends the run
# with a non-zero status and its input in build/fuzz/artifacts.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build/fuzz"
FIXTURES="$ROOT/tests/fixtures"
CORPUS_ROOT=${IDF_CORPUS_ROOT:-"$ROOT/../shared/corpus"}
THIRD_PARTY=${IDF_CORPUS_DIR:-"$CORPUS_ROOT/idf"}
TARGETS=${IDF_FUZZ_TARGETS:-"fuzz_readfile fuzz_boardmesh fuzz_dxf fuzz_dialogs"}
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 4 ] && JOBS=4

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DIDF_FUZZ=ON -DIDF_TESTS=OFF \
  -DIDF_WERROR="${IDF_WERROR:-OFF}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$JOBS" --target $TARGETS

SEEDS="$BUILD/seeds"
rm -rf "$SEEDS"
mkdir -p "$SEEDS/board" "$SEEDS/dxf" "$SEEDS/dialogs"

# Boards: the board, then a NUL and its library when it has one.
n=0
add_board() { # board [library]
  n=$((n + 1))
  if [ $# -gt 1 ] && [ -f "$2" ]; then
    { cat "$1"; printf '\000'; cat "$2"; } >"$SEEDS/board/seed$n"
  else
    cat "$1" >"$SEEDS/board/seed$n"
  fi
}
for board in "$FIXTURES"/parser/*.emn "$FIXTURES"/boardmesh/*.emn; do
  add_board "$board" "${board%.emn}.emp"
done
if [ -d "$THIRD_PARTY" ]; then
  for dir in "$THIRD_PARTY"/*/; do
    for board in "$dir"*.emn "$dir"*.bdf; do
      [ -f "$board" ] || continue
      lib=$(ls "$dir"*.emp "$dir"*.ldf 2>/dev/null | head -n 1 || true)
      add_board "$board" "$lib"
    done
  done
fi
for file in "$FIXTURES"/sketchlift/*.dxf "$CORPUS_ROOT"/dxf/*.dxf; do
  [ -f "$file" ] && cp "$file" "$SEEDS/dxf/"
done
cp "$ROOT"/fuzz/seeds/dialogs/* "$SEEDS/dialogs/"

# The recorded findings of each target seed it too.
add_findings() { # fixture-dir seed-dir
  for input in "$FIXTURES/$1"/fuzz/*.fuzz; do
    [ -f "$input" ] && cp "$input" "$SEEDS/$2/finding_$(basename "$input")"
  done
  return 0
}
add_findings parser board
add_findings boardmesh board
add_findings sketchlift dxf
add_findings generators dialogs

[ "${IDF_FUZZ_RUN:-1}" = 0 ] && exit 0

# The targets write their inputs to files: keep them in memory when possible,
# in a directory of this run that is removed however the run ends.
if [ -d /dev/shm ] && SCRATCH=$(mktemp -d /dev/shm/idf_fuzz.XXXXXX 2>/dev/null); then :; else
  SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/idf_fuzz.XXXXXX")
fi
trap 'rm -rf "$SCRATCH"' EXIT
trap 'exit 130' INT TERM
export TMPDIR="$SCRATCH"

ARTIFACTS="$BUILD/artifacts/"
mkdir -p "$ARTIFACTS"
for target in $TARGETS; do
  case $target in
    fuzz_readfile) seeds=board dict=idf.dict max_len=32768 default=60 timeout=10 ;;
    # a few hundred placements of an outline of thousands of arc vertices, a
    # tangled outline run up to the crossing budget, or a crossed outline of
    # metres of slight arc take one to three seconds in a release build and
    # twenty to forty times that instrumented, on a slow machine more
    fuzz_boardmesh) seeds=board dict=idf.dict max_len=32768 default=30 timeout=300 ;;
    fuzz_dxf) seeds=dxf dict=dxf.dict max_len=81920 default=30 timeout=10 ;;
    fuzz_dialogs) seeds=dialogs dict=dialogs.dict max_len=4096 default=30 timeout=10 ;;
    *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
  esac
  seconds=${1:-$default}
  corpus="$BUILD/corpus/${target#fuzz_}"
  mkdir -p "$corpus"
  echo "$target: $(ls "$SEEDS/$seeds" | wc -l) seeds, ${seconds}s"
  "$BUILD/fuzz/$target" "$corpus" "$SEEDS/$seeds" \
    -dict="$ROOT/fuzz/$dict" -max_len="$max_len" -timeout="$timeout" \
    -max_total_time="$seconds" -artifact_prefix="$ARTIFACTS" -print_final_stats=1
done
