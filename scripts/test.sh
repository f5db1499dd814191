#!/bin/sh
# The whole test suite: installs what is missing, builds the normal and the
# sanitizer configuration, runs every test in both, then runs the fuzz
# targets briefly (60 s for the board reader, 30 s for each other one;
# IDF_FUZZ_SECONDS sets one time for all). Every build treats a warning in
# the project's own code as an error.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

"$ROOT/scripts/setup.sh"

for cfg in release asan; do
  dir="$ROOT/build/$cfg"
  # Line tables are all a failing test's stack needs; the sanitizer build at
  # -O1 compiles in half the time (CGAL and Open CASCADE headers dominate) and
  # leaves the benchmark helpers out.
  if [ "$cfg" = asan ]; then
    flags="-DIDF_SANITIZE=ON -DIDF_BENCH=OFF"
    opt="-O1 -g1 -DNDEBUG"
  else
    flags=""
    opt="-O2 -g1 -DNDEBUG"
  fi
  # shellcheck disable=SC2086
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$opt" \
    -DIDF_WERROR=ON $flags >/dev/null
  cmake --build "$dir" -j "$JOBS"
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS"
  if [ "$cfg" = release ]; then
    "$ROOT/scripts/check_package.sh" "$dir"
  fi
done
# The fuzz targets, briefly: a crash, leak, hang or sanitizer report fails the run.
IDF_WERROR=ON "$ROOT/scripts/fuzz.sh" ${IDF_FUZZ_SECONDS:+"$IDF_FUZZ_SECONDS"}

echo "all tests passed (release, asan and fuzzing)"
