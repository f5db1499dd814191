#!/bin/sh
# The whole test suite: installs what is missing, builds the normal and the
# sanitizer configuration, runs every test in both, then runs the fuzz
# targets briefly (60 s for the board reader, 30 s for each other one;
# IDF_FUZZ_SECONDS sets one time for all). Every build treats a warning in
# the project's own code as an error.
#
# IDF_TEST_PARTS picks the parts, any of "release asan fuzz" (unset or empty:
# all three, the whole job; release includes the package check). CI splits them: the release part runs in a
# brand-new root (scripts/fresh-check.sh), the others on the CI machine.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)
PARTS=${IDF_TEST_PARTS:-release asan fuzz}
for part in $PARTS; do
  case $part in
    release|asan|fuzz) ;;
    *) echo "test.sh: unknown part in IDF_TEST_PARTS: $part (parts: release asan fuzz)" >&2; exit 2 ;;
  esac
done
wanted() { case " $PARTS " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

"$ROOT/scripts/setup.sh"

for cfg in release asan; do
  wanted "$cfg" || continue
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
if wanted fuzz; then
  IDF_WERROR=ON "$ROOT/scripts/fuzz.sh" ${IDF_FUZZ_SECONDS:+"$IDF_FUZZ_SECONDS"}
fi

if [ -z "${IDF_TEST_PARTS:-}" ]; then
  echo "all tests passed (release, asan and fuzzing)"
else
  echo "all tests passed ($(echo "$PARTS" | sed 's/fuzz/fuzzing/; s/ /, /g'))"
fi
