#!/bin/sh
# Builds the libFuzzer targets in build/fuzz (clang) and runs each for the
# given number of seconds (default 60). Seeds: the parser fixtures and, where
# present, the third-party boards of ../shared/corpus/idf. Inputs that grow
# coverage are kept in build/fuzz/corpus between runs; a crash, leak, hang or
# sanitizer report ends the run with a non-zero status and its input in
# build/fuzz/artifacts.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_EACH=${1:-60}
BUILD="$ROOT/build/fuzz"
THIRD_PARTY=${IDF_CORPUS_DIR:-"$ROOT/../shared/corpus/idf"}
MAX_LEN=${IDF_FUZZ_MAX_LEN:-32768}
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 4 ] && JOBS=4

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DIDF_FUZZ=ON -DIDF_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target fuzz_readfile

# One seed per board: the board, then a NUL and its library when it has one.
SEEDS="$BUILD/seeds/readfile"
rm -rf "$SEEDS"
mkdir -p "$SEEDS"
n=0
add_seed() { # board [library]
  n=$((n + 1))
  if [ $# -gt 1 ] && [ -f "$2" ]; then
    { cat "$1"; printf '\000'; cat "$2"; } >"$SEEDS/seed$n"
  else
    cat "$1" >"$SEEDS/seed$n"
  fi
}
for board in "$ROOT"/tests/fixtures/parser/*.emn; do
  add_seed "$board" "${board%.emn}.emp"
done
for input in "$ROOT"/tests/fixtures/parser/fuzz/*.fuzz; do
  [ -f "$input" ] && cp "$input" "$SEEDS/regression_$(basename "$input")"
done
if [ -d "$THIRD_PARTY" ]; then
  for dir in "$THIRD_PARTY"/*/; do
    for board in "$dir"*.emn "$dir"*.bdf; do
      [ -f "$board" ] || continue
      lib=$(ls "$dir"*.emp "$dir"*.ldf 2>/dev/null | head -n 1 || true)
      add_seed "$board" "$lib"
    done
  done
fi

# The target writes each input to two files: keep them in memory when possible,
# in a directory of this run that is removed however the run ends.
if [ -d /dev/shm ] && SCRATCH=$(mktemp -d /dev/shm/idf_fuzz.XXXXXX 2>/dev/null); then :; else
  SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/idf_fuzz.XXXXXX")
fi
trap 'rm -rf "$SCRATCH"' EXIT
trap 'exit 130' INT TERM
export TMPDIR="$SCRATCH"

CORPUS="$BUILD/corpus/readfile"
ARTIFACTS="$BUILD/artifacts/"
mkdir -p "$CORPUS" "$ARTIFACTS"
echo "fuzz_readfile: $n seeds, ${SECONDS_EACH}s"
"$BUILD/fuzz/fuzz_readfile" "$CORPUS" "$SEEDS" \
  -dict="$ROOT/fuzz/idf.dict" -max_len="$MAX_LEN" -timeout=10 \
  -max_total_time="$SECONDS_EACH" -artifact_prefix="$ARTIFACTS" -print_final_stats=1
