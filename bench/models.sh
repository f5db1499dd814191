#!/usr/bin/env bash
# Benchmark of component models on the M board.
#
# Makes (once, cached in the output directory) the M board of gen_board.py
# and 50 STEP models of about 1,000 faces each (a body with 18 x 18 round
# bumps), named after the part names of the board library's first 50 outlines
# and sized to them (modelgen bench). Then times, repeated and interleaved:
#   modelgen load -j J models/         the 50 models read once each and meshed
# and, when boardmesh has --models, for each of .glb, .step and .wrl:
#   boardmesh -j J -f board.emn -o board.EXT                  without models
#   boardmesh -j J -f board.emn --models models -o board.EXT  with them
# printing the medians of wall time and peak RSS, the models' own size on
# disk and, per format, the RSS ratio with/without models. Peak RSS is the
# largest single process (as /usr/bin/time gives it); beside it, the peak of
# the whole process tree (the program and its model-reading workers) summed
# as proportional set size, sampled every 50 ms, so that memory moved into
# workers is still counted. With -B, a second build is timed in turn with
# the first in every repetition (e.g. the build before a change), and its
# rows follow.
#
# Usage: bench/models.sh [options]
#   -r N      repetitions, median taken (default 3)
#   -b DIR    build tree with boardmesh and modelgen (default build/release)
#   -B DIR    a second build tree, timed side by side with the first
#   -j N      threads for loading and for boardmesh (default 4)
#   -n N      number of models (default 50)
#   -o DIR    where the board, models and outputs go (default bench/out/models)
#   -g        make the board and the models again even when cached
#   -h        this text
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

reps=3
build="$root/build/release"
other=""
jobs=4
count=50
out="$here/out/models"
regen=0

usage() { sed -n '2,/^set -u/p' "$0" | sed -e '/^set -u/d' -e 's/^# \{0,1\}//'; }

while getopts ":r:b:B:j:n:o:gh" opt; do
    case $opt in
        r) reps=$OPTARG ;;
        b) build=$OPTARG ;;
        B) other=$OPTARG ;;
        j) jobs=$OPTARG ;;
        n) count=$OPTARG ;;
        o) out=$OPTARG ;;
        g) regen=1 ;;
        h) usage; exit 0 ;;
        :) echo "models.sh: option -$OPTARG needs a value" >&2; exit 2 ;;
        *) echo "models.sh: unknown option -$OPTARG (see -h)" >&2; exit 2 ;;
    esac
done

builds=("$build")
[ -n "$other" ] && builds+=("$other")

for b in "${builds[@]}"; do
    for tool in "$b/utils/idftools/modelgen" "$b/utils/idftools/boardmesh"; do
        [ -x "$tool" ] || { echo "models.sh: $tool is missing (build the project first)" >&2; exit 1; }
    done
done

[ -x /usr/bin/time ] || { echo "models.sh: /usr/bin/time is missing" >&2; exit 1; }

modelgen="$build/utils/idftools/modelgen"
mkdir -p "$out"

if [ $regen = 1 ] || [ ! -f "$out/board.emn" ]; then
    python3 "$here/gen_board.py" --size M --out "$out" >/dev/null || { echo "models.sh: generating M failed" >&2; exit 1; }
    rm -rf "$out/models"
fi

if [ ! -d "$out/models" ] || [ "$(ls "$out/models" | wc -l)" -ne "$count" ]; then
    rm -rf "$out/models"
    "$modelgen" bench "$out/board.emp" "$out/models" "$count" || exit 1
fi

model_bytes=$(du -sb "$out/models" | cut -f1)

# Summed proportional set size (KiB) of a process and its descendants.
tree_pss() {
    local v kids c total
    v=$(awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null)
    total=${v:-0}
    kids=$(cat /proc/"$1"/task/*/children 2>/dev/null)

    for c in $kids; do
        total=$((total + $(tree_pss "$c")))
    done

    echo $total
}

# One timed run: appends "seconds peak_kib tree_kib" to $1; the command's status must be 0.
measure() {
    local file=$1 log=$2
    shift 2

    /usr/bin/time -o "$log.time" -f '%e %M' "$@" >"$log" 2>&1 &
    local pid=$! peak=0 now

    while kill -0 $pid 2>/dev/null; do
        now=$(tree_pss $pid)
        [ "$now" -gt "$peak" ] && peak=$now
        sleep 0.05
    done

    if ! wait $pid; then
        echo "models.sh: failed: $* (see $log)" >&2
        exit 1
    fi

    echo "$(cat "$log.time") $((peak))" >>"$file"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print v[int((NR + 1) / 2)] }'; }
column() { awk -v c="$2" '{ print $c }' "$1" | median; }
# "median (lowest-highest)" of a column
spread() {
    awk -v c="$2" '{ print $c }' "$1" | sort -n |
        awk -v d="$3" '{ v[NR] = $1 / d } END { if (NR == 0) print "-"; else printf "%.*f (%.*f-%.*f)", (d == 1 ? 2 : 0), v[int((NR + 1) / 2)], (d == 1 ? 2 : 0), v[1], (d == 1 ? 2 : 0), v[NR] }'
}

rm -f "$out"/*.t
for ((r = 1; r <= reps; r++)); do
    for i in "${!builds[@]}"; do
        b=${builds[$i]}
        measure "$out/load$i.t" "$out/load$i.log" "$b/utils/idftools/modelgen" load -j "$jobs" "$out/models"

        for ext in glb step wrl; do
            measure "$out/plain$i-$ext.t" "$out/plain$i-$ext.log" \
                "$b/utils/idftools/boardmesh" -j "$jobs" -f "$out/board.emn" -o "$out/plain$i.$ext"
            measure "$out/models$i-$ext.t" "$out/models$i-$ext.log" \
                "$b/utils/idftools/boardmesh" -j "$jobs" -f "$out/board.emn" --models "$out/models" \
                -o "$out/models$i.$ext"
        done
    done
done

echo "M board, $count models ($((model_bytes / 1024)) KiB on disk), $reps repetitions, -j $jobs"
echo "median (lowest-highest); peak = largest process, tree = all processes summed (PSS)"

for i in "${!builds[@]}"; do
    echo
    echo "build ${builds[$i]}"
    tail -1 "$out/load$i.log"
    printf '%-22s %24s %20s %20s\n' "run" "wall_s" "peak_MiB" "tree_MiB"
    printf '%-22s %24s %20s %20s\n' "load $count models" "$(spread "$out/load$i.t" 1 1)" \
        "$(spread "$out/load$i.t" 2 1024)" "$(spread "$out/load$i.t" 3 1024)"

    for ext in glb step wrl; do
        for kind in plain models; do
            label=".$ext without models"
            [ $kind = models ] && label=".$ext with models"
            printf '%-22s %24s %20s %20s\n' "$label" "$(spread "$out/$kind$i-$ext.t" 1 1)" \
                "$(spread "$out/$kind$i-$ext.t" 2 1024)" "$(spread "$out/$kind$i-$ext.t" 3 1024)"
        done

        awk -v p="$(column "$out/plain$i-$ext.t" 2)" -v m="$(column "$out/models$i-$ext.t" 2)" \
            -v tp="$(column "$out/plain$i-$ext.t" 3)" -v tm="$(column "$out/models$i-$ext.t" 3)" \
            -v b="$model_bytes" -v e="$ext" 'BEGIN {
            printf "  .%s with models / (without + models on disk): peak %.2f, tree %.2f\n",
                   e, m / (p + b / 1024), tm / (tp + b / 1024) }'
        ls -l "$out/plain$i.$ext" "$out/models$i.$ext" | awk '{ print "   ", $5, $NF }'
    done
done
