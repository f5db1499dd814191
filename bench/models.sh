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
# disk and, per format, the RSS ratio with/without models.
#
# Usage: bench/models.sh [options]
#   -r N      repetitions, median taken (default 3)
#   -b DIR    build tree with boardmesh and modelgen (default build/release)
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
jobs=4
count=50
out="$here/out/models"
regen=0

usage() { sed -n '2,/^set -u/p' "$0" | sed -e '/^set -u/d' -e 's/^# \{0,1\}//'; }

while getopts ":r:b:j:n:o:gh" opt; do
    case $opt in
        r) reps=$OPTARG ;;
        b) build=$OPTARG ;;
        j) jobs=$OPTARG ;;
        n) count=$OPTARG ;;
        o) out=$OPTARG ;;
        g) regen=1 ;;
        h) usage; exit 0 ;;
        :) echo "models.sh: option -$OPTARG needs a value" >&2; exit 2 ;;
        *) echo "models.sh: unknown option -$OPTARG (see -h)" >&2; exit 2 ;;
    esac
done

modelgen="$build/utils/idftools/modelgen"
boardmesh="$build/utils/idftools/boardmesh"

for tool in "$modelgen" "$boardmesh" /usr/bin/time; do
    [ -x "$tool" ] || { echo "models.sh: $tool is missing (build the project first)" >&2; exit 1; }
done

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

# One timed run: appends "seconds peak_kib" to $1; the command's status must be 0.
measure() {
    local file=$1 log=$2
    shift 2

    if ! /usr/bin/time -o "$log.time" -f '%e %M' "$@" >"$log" 2>&1; then
        echo "models.sh: failed: $* (see $log)" >&2
        exit 1
    fi

    cat "$log.time" >>"$file"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print v[int((NR + 1) / 2)] }'; }
column() { awk -v c="$2" '{ print $c }' "$1" | median; }

has_models=0
"$boardmesh" --help 2>&1 | grep -q -- '--models' && has_models=1

rm -f "$out"/*.t
for ((r = 1; r <= reps; r++)); do
    measure "$out/load.t" "$out/load.log" "$modelgen" load -j "$jobs" "$out/models"

    if [ $has_models = 1 ]; then
        for ext in glb step wrl; do
            measure "$out/plain-$ext.t" "$out/plain-$ext.log" \
                "$boardmesh" -j "$jobs" -f "$out/board.emn" -o "$out/plain.$ext"
            measure "$out/models-$ext.t" "$out/models-$ext.log" \
                "$boardmesh" -j "$jobs" -f "$out/board.emn" --models "$out/models" -o "$out/models.$ext"
        done
    fi
done

echo "M board, $count models ($((model_bytes / 1024)) KiB on disk), $reps repetitions, -j $jobs"
tail -1 "$out/load.log"
printf '%-22s %9s %12s\n' "run" "wall_s" "peak_MiB"
printf '%-22s %9s %12s\n' "load $count models" "$(column "$out/load.t" 1)" \
    "$(( $(column "$out/load.t" 2) / 1024 ))"

if [ $has_models = 1 ]; then
    for ext in glb step wrl; do
        p_rss=$(column "$out/plain-$ext.t" 2)
        m_rss=$(column "$out/models-$ext.t" 2)
        printf '%-22s %9s %12s\n' ".$ext without models" "$(column "$out/plain-$ext.t" 1)" "$((p_rss / 1024))"
        printf '%-22s %9s %12s\n' ".$ext with models" "$(column "$out/models-$ext.t" 1)" "$((m_rss / 1024))"
        awk -v p="$p_rss" -v m="$m_rss" -v b="$model_bytes" -v e="$ext" 'BEGIN {
            printf "  .%s peak RSS with models / (without + models on disk) = %.2f; output %s\n",
                   e, m / (p + b / 1024), "" }'
        ls -l "$out/plain.$ext" "$out/models.$ext" | awk '{ print "   ", $5, $NF }'
    done
else
    echo "(boardmesh has no --models yet: the conversions with models are left out)"
fi
