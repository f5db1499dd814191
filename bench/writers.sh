#!/usr/bin/env bash
# The writers' targets, side by side with an older build in one run (each pair
# is run in turn, new then old, under /usr/bin/time; medians and the ratio new/old):
#   VRML and glb of the L board on 4 threads        (no slower than the old build)
#   STEP of the S, M and L boards on 4 threads       (target: 20 s or less for L, growing
#                                                     no faster than n^1.1 from S to L)
#   STEP of a board whose outline is one loop of 5,000 and of 20,000 points
#                                                    (target: 2 s or less for 20,000)
#   the M board's STEP read back through Open CASCADE and checked (bench_step_check,
#   build/release/bench)                             (target: 60 s or less)
#
# Usage: bench/writers.sh OLD_BOARDMESH [NEW_BOARDMESH]
#   NEW_BOARDMESH defaults to build/release/utils/idftools/boardmesh; boards go to
#   bench/out/ (the L board is made once by gen_board.py, the loops by gen_loop.py).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
old=${1:?usage: bench/writers.sh OLD_BOARDMESH [NEW_BOARDMESH]}
new=${2:-$root/build/release/utils/idftools/boardmesh}
out=$here/out
case $old in /*) ;; *) old=$PWD/$old ;; esac
case $new in /*) ;; *) new=$PWD/$new ;; esac
mkdir -p "$out"

[ -f "$out/S/board.emn" ] || python3 "$here/gen_board.py" --size S --out "$out/S"
[ -f "$out/L/board.emn" ] || python3 "$here/gen_board.py" --size L --out "$out/L"
[ -f "$out/M/board.emn" ] || python3 "$here/gen_board.py" --size M --out "$out/M"
for n in 5000 20000; do
    [ -f "$out/loop$n/loop.emn" ] || python3 "$here/gen_loop.py" "$n" "$out/loop$n"
done

# timed SECONDS CMD...: "wall_seconds peak_kB" of one run (killed after SECONDS)
timed() {
    local limit=$1
    shift
    /usr/bin/time -f '%e %M' -o "$out/time.txt" timeout "$limit" "$@" >/dev/null 2>&1 || true
    tail -n 1 "$out/time.txt"
}

# median of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair RUNS TIMEOUT BOARD EXT [OPTIONS]: the new build against the old one, in turn
pair() {
    local runs=$1 timeout=$2 board=$3 ext=$4 i
    shift 4
    echo "== $(basename "$(dirname "$board")") -> .$ext $*"
    : >"$out/new.times"
    : >"$out/old.times"
    for i in $(seq "$runs"); do
        timed "$timeout" "$new" "$@" -f "$board" -o "$out/new.$ext" >>"$out/new.times"
        timed "$timeout" "$old" "$@" -f "$board" -o "$out/old.$ext" >>"$out/old.times"
    done
    local nw ow nm om
    nw=$(cut -d' ' -f1 "$out/new.times" | median)
    ow=$(cut -d' ' -f1 "$out/old.times" | median)
    nm=$(cut -d' ' -f2 "$out/new.times" | median)
    om=$(cut -d' ' -f2 "$out/old.times" | median)
    echo "   wall median: new ${nw} s, old ${ow} s (new/old $(awk -v a="$nw" -v b="$ow" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'))"
    echo "   peak median: new $((nm / 1024)) MiB, old $((om / 1024)) MiB"
}

pair 3 300 "$out/L/board.emn" wrl -j 4
pair 3 300 "$out/L/board.emn" glb -j 4
echo "   glb bytes: new $(stat -c %s "$out/new.glb"), old $(stat -c %s "$out/old.glb")"
pair 3 300 "$out/S/board.emn" step -j 4
pair 3 300 "$out/M/board.emn" step -j 4
pair 1 600 "$out/L/board.emn" step -j 4
pair 3 300 "$out/loop5000/loop.emn" step
pair 1 600 "$out/loop20000/loop.emn" step

# The M board's STEP, written by each build, read back and checked (at most
# 600 s for the old one's); the check prints its phases.
check=${STEP_CHECK:-$root/build/release/bench/bench_step_check}
"$old" -f "$out/M/board.emn" -o "$out/M_old.step" -j 4 >/dev/null 2>&1
"$new" -f "$out/M/board.emn" -o "$out/M_new.step" -j 4 >/dev/null 2>&1
echo "== M -> .step read back and checked"
echo "   new: $(timed 900 "$check" "$out/M_new.step" | cut -d' ' -f1) s"
echo "   old: $(timed 600 "$check" "$out/M_old.step" | cut -d' ' -f1) s (stopped at 600 s)"
