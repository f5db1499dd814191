#!/usr/bin/env bash
# Benchmark of boardmesh on generated boards of four sizes.
#
# For every size and mode (compact, and full with -k) it times, interleaved
# and repeated in the same run:
#   boardmesh -j 1 -f board.emn [-k]     the program under test on one thread
#   boardmesh -j 4 -f board.emn [-k]     and on four; both scenes must be identical
#   bench_floor board.emn                its own library's floor: CGAL's triangulation
#                                        alone on the board layer's points, with the
#                                        reading and the writing of the board's lists
#   cat board.emn board.emp scene.wrl    the byte-moving floor
#   tovrmlx3d scene.wrl > /dev/null      a strict VRML reader of the same scene
# and prints the medians of wall time and peak RSS, the scene size, the
# ratios and the scaling exponent log(t2/t1)/log(n2/n1) between sizes, where
# n = holes + outline vertices as counted by the generator (stats.json).
#
# Usage: bench/run.sh [options] [S] [M] [L] [XL]  (default: S M L)
#   -r N      repetitions per measurement, median taken (default 3, at least 1)
#   -b PATH   boardmesh binary (default build/release/utils/idftools/boardmesh);
#             bench_floor is taken from the same build (bench/bench_floor)
#   -t SEC    time limit of one run; a run past it is killed and reported as
#             timed out (default 900)
#   -m MODES  comma-separated modes: compact, k (default compact,k)
#   -o DIR    where boards, scenes and results go (default bench/out)
#   -g        regenerate the boards even when cached
#   -n        no reader column (boardmesh, the floor and cat only: quick
#             repeated runs for the exponent)
#   -h        this text
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")

reps=3
bin="$root/build/release/utils/idftools/boardmesh"
limit=900
modes="compact,k"
out="$here/out"
regen=0

usage() { sed -n '2,/^set -u/p' "$0" | sed -e '/^set -u/d' -e 's/^# \{0,1\}//'; }

no_reader=0
while getopts ":r:b:t:m:o:gnh" opt; do
    case $opt in
        r) reps=$OPTARG ;;
        b) bin=$OPTARG ;;
        t) limit=$OPTARG ;;
        m) modes=$OPTARG ;;
        o) out=$OPTARG ;;
        g) regen=1 ;;
        n) no_reader=1 ;;
        h) usage; exit 0 ;;
        :) echo "run.sh: option -$OPTARG needs a value" >&2; exit 2 ;;
        *) echo "run.sh: unknown option -$OPTARG (see -h)" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(S M L)

case $reps in ''|*[!0-9]*|0) echo "run.sh: -r needs a positive integer" >&2; exit 2 ;; esac
case $limit in ''|*[!0-9]*|0) echo "run.sh: -t needs a positive number of seconds" >&2; exit 2 ;; esac
for s in "${sizes[@]}"; do
    case $s in S|M|L|XL) ;; *) echo "run.sh: unknown size '$s' (S, M, L or XL)" >&2; exit 2 ;; esac
done
IFS=, read -r -a mode_list <<< "$modes"
for m in "${mode_list[@]}"; do
    case $m in compact|k) ;; *) echo "run.sh: unknown mode '$m' (compact or k)" >&2; exit 2 ;; esac
done
# Sizes in ascending order, each once, so that exponents go from small to large.
sorted=()
for s in S M L XL; do
    for t in "${sizes[@]}"; do [ "$t" = "$s" ] && { sorted+=("$s"); break; }; done
done
sizes=("${sorted[@]}")

notes=()
case $bin in /*) ;; *) bin="$PWD/$bin" ;; esac
if [ ! -x "$bin" ]; then
    echo "run.sh: no boardmesh binary at $bin (build it, or give -b PATH)" >&2
    exit 2
fi
# build/x/utils/idftools/boardmesh -> build/x/bench/bench_floor
floor_bin="$(dirname "$(dirname "$(dirname "$bin")")")/bench/bench_floor"
have_floor=1
if [ ! -x "$floor_bin" ]; then
    have_floor=0
    notes+=("no bench_floor beside the boardmesh binary ($floor_bin): the floor column is skipped")
fi
command -v python3 > /dev/null || { echo "run.sh: python3 is needed for the generator" >&2; exit 2; }

is_root=0
[ "$(id -u)" = 0 ] && is_root=1
apt_updated=0
apt_install() {
    # Installs Debian packages when running as root; returns non-zero otherwise.
    [ $is_root = 1 ] || return 1
    command -v apt-get > /dev/null || return 1
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@" > /dev/null 2>&1; then
        [ $apt_updated = 1 ] && return 1
        apt-get update -q > /dev/null 2>&1 && apt_updated=1
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@" > /dev/null 2>&1 || return 1
    fi
}

gnutime=/usr/bin/time
if ! "$gnutime" -f '%e %M' true > /dev/null 2>&1; then
    apt_install time
    if ! "$gnutime" -f '%e %M' true > /dev/null 2>&1; then
        echo "run.sh: GNU time (/usr/bin/time, Debian package time) is needed for peak RSS" >&2
        exit 2
    fi
fi
have_tov=1
if [ $no_reader = 1 ]; then
    have_tov=0
    notes+=("no reader column (-n)")
elif ! command -v tovrmlx3d > /dev/null; then
    apt_install view3dscene
    if ! command -v tovrmlx3d > /dev/null; then
        have_tov=0
        notes+=("tovrmlx3d not found (Debian package view3dscene; installing it needs root): its columns are skipped")
    fi
fi

mkdir -p "$out" || exit 2
out=$(cd "$out" && pwd)
stamp_now=$(date +%Y%m%d-%H%M%S)
raw="$out/results-$stamp_now.tsv"
report="$out/results-$stamp_now.txt"
printf 'size\tmode\ttool\trep\twall_s\trss_kb\tstatus\n' > "$raw"

# ------------------------------------------------------------------ boards
gen_hash=$(sha256sum "$here/gen_board.py" | cut -d' ' -f1)
for s in "${sizes[@]}"; do
    d="$out/$s"
    if [ $regen = 1 ] || [ ! -f "$d/board.emn" ] || [ ! -f "$d/stats.json" ] \
        || [ "$(cat "$d/.generator" 2>/dev/null)" != "$gen_hash" ]; then
        rm -rf "$d"
        python3 "$here/gen_board.py" --size "$s" --out "$d" > /dev/null || { echo "run.sh: generating $s failed" >&2; exit 1; }
        echo "$gen_hash" > "$d/.generator"
    fi
done

stat_of() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"; }

# ------------------------------------------------------------------ timing
# measure STDOUT STDERR CMD...: sets wall (s, from the shell's microsecond
# clock around the run), rss (KB, GNU time's %M) and status (ok, timeout, rc=N).
measure() {
    local sout=$1 serr=$2 tf rc t0 t1
    shift 2
    tf=$(mktemp)
    t0=$EPOCHREALTIME
    # timeout puts the run into a process group of its own, out of reach of
    # the terminal's interrupt: run it in the background and pass signals on.
    timeout -k 10 "$limit" "$gnutime" -f '%e %M' -o "$tf" "$@" > "$sout" 2> "$serr" < /dev/null &
    running=$!
    wait $running
    rc=$?
    running=
    t1=$EPOCHREALTIME
    wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    rss=$(awk 'NF == 2 && $2 ~ /^[0-9]+$/ { v = $2 } END { print (v == "" ? "-" : v) }' "$tf")
    rm -f "$tf"
    if [ $rc = 124 ] || [ $rc = 137 ]; then status=timeout
    elif [ $rc = 0 ]; then status=ok
    else status="rc=$rc"; fi
}

running=
trap '[ -n "$running" ] && kill -TERM "$running" 2> /dev/null; echo; echo "run.sh: interrupted" >&2; exit 130' INT TERM

# Per size/mode/tool key: wall times (a timed-out run counts as "inf", so
# that it can still be the median), peak RSS values, the number of timed-out
# runs and the status of a failed run.
declare -A W R T S
add() {                # add KEY: file the last measurement
    case $status in
        ok) W[$1]="${W[$1]:-} $wall"; R[$1]="${R[$1]:-} $rss" ;;
        timeout) W[$1]="${W[$1]:-} inf"; T[$1]=$(( ${T[$1]:-0} + 1 )) ;;
        *) S[$1]=$status ;;
    esac
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "${1%%/*}" "$(echo "$1" | cut -d/ -f2)" "${1##*/}" "$rep" "$wall" "$rss" "$status" >> "$raw"
}
median() {
    tr ' ' '\n' | grep -v -e '^$' -e '^-$' | sort -g | awk '
        { v[NR] = $1 }
        END {
            if (NR == 0) { print "-"; exit }
            a = v[int((NR + 1) / 2)]; b = v[int(NR / 2) + 1]
            if (a == "inf" || b == "inf") print "timeout"
            else if (NR % 2) print a
            else printf "%.3f\n", (a + b) / 2
        }'
}

declare -A scene_bytes diag_lines tov_warn differs
echo "boardmesh benchmark: sizes ${sizes[*]}, modes ${mode_list[*]}, $reps repetition(s), time limit ${limit}s"
for rep in $(seq 1 "$reps"); do
    for s in "${sizes[@]}"; do
        d="$out/$s"
        for m in "${mode_list[@]}"; do
            key="$s/$m"
            # A run that needed more than the limit once is not repeated.
            [ -n "${T[$key/bm4]:-}" ] && continue
            flags=()
            [ "$m" = k ] && flags=(-k)
            printf '  rep %d  %-2s %-7s' "$rep" "$s" "$m"
            ok=1
            for j in 1 4; do
                rm -f "$d/board.wrl" "$d"/.board.wrl.*   # a stopped run may leave its scene behind
                # boardmesh writes board.wrl beside the board file it is given.
                cd "$d" || exit 1
                measure /dev/null "$d/boardmesh-$m-j$j.log" "$bin" -j "$j" -f board.emn "${flags[@]}"
                cd "$root" || exit 1
                add "$key/bm$j"
                printf '  -j %d %ss' "$j" "$wall"
                if [ "$status" = ok ] && [ -f "$d/board.wrl" ]; then
                    mv -f "$d/board.wrl" "$d/scene-$m-j$j.wrl"
                    # Anything logged besides the two progress lines is a diagnostic.
                    n_diag=$(grep -v -e "Reading file: '" -e "Writing file: '" "$d/boardmesh-$m-j$j.log" | grep -c .)
                    diag_lines[$key]=$(( ${diag_lines[$key]:-0} > n_diag ? ${diag_lines[$key]:-0} : n_diag ))
                else
                    printf ' (%s)' "$status"
                    ok=0
                fi
            done
            if [ $ok = 0 ]; then echo; continue; fi
            scene="$d/scene-$m-j4.wrl"
            scene_bytes[$key]=$(stat -c %s "$scene")
            if ! cmp -s "$d/scene-$m-j1.wrl" "$scene"; then
                differs[$key]=1
                printf ' (-j 1 and -j 4 scenes differ)'
            fi
            rm -f "$d/scene-$m-j1.wrl"
            if [ $have_floor = 1 ] && [ "$m" = "${mode_list[0]}" ]; then
                measure /dev/null "$d/floor.log" "$floor_bin" "$d/board.emn" "$d/floor.txt"
                add "$s/floor"
                rm -f "$d/floor.txt"
                printf '  floor %ss' "$wall"
            fi
            measure /dev/null /dev/null cat "$d/board.emn" "$d/board.emp" "$scene"
            add "$key/cat"
            printf '  cat %ss' "$wall"
            if [ $have_tov = 1 ] && [ -z "${T[$key/tovrmlx3d]:-}" ]; then
                measure /dev/null "$d/tovrmlx3d-$m.log" tovrmlx3d "$scene"
                add "$key/tovrmlx3d"
                tov_warn[$key]=$(grep -c . "$d/tovrmlx3d-$m.log")
                printf '  tovrmlx3d %ss' "$wall"
                [ "$status" != ok ] && printf ' (%s)' "$status"
            fi
            echo
        done
    done
done

# ------------------------------------------------------------------ report
fmt_t() { # median wall of KEY, "timeout", or the status of a failed run
    local k=$1 v
    if [ -n "${S[$k]:-}" ]; then echo "${S[$k]}"; return; fi
    v=$(echo "${W[$k]:-}" | median)
    echo "$v"
}
fmt_mb() {
    local v
    v=$(echo "${R[$1]:-}" | median)
    [ "$v" = - ] && { echo -; return; }
    awk -v k="$v" 'BEGIN { printf "%.1f", k / 1024 }'
}
has() { local x; for x in "${sizes[@]}"; do [ "$x" = "$1" ] && return 0; done; return 1; }
has_mode() { local x; for x in "${mode_list[@]}"; do [ "$x" = "$1" ] && return 0; done; return 1; }
verdict() { # verdict TEXT VALUE LIMIT
    awk -v t="$1" -v v="$2" -v l="$3" 'BEGIN {
        if (v !~ /^[0-9.]+$/) printf "%-45s %8s   (no figure)\n", t, v;
        else printf "%-45s %8s   %s (at most %s)\n", t, v, (v + 0 <= l + 0 ? "met" : "NOT met"), l }'
}
exponent() { # exponent T1 T2 N1 N2
    awk -v ta="$1" -v tb="$2" -v na="$3" -v nb="$4" 'BEGIN {
        if (ta ~ /^[0-9.]+$/ && tb ~ /^[0-9.]+$/ && ta > 0 && tb > 0) printf "%.2f", log(tb / ta) / log(nb / na); else print "-" }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a + 0 > 0 && b + 0 > 0 && a ~ /^[0-9.]+$/ && b ~ /^[0-9.]+$/) printf "%.3f", a / b; else print "-" }'; }

{
    echo
    echo "boardmesh benchmark, $(date '+%Y-%m-%d %H:%M:%S')"
    echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "boardmesh: $bin ($(date -r "$bin" '+%Y-%m-%d %H:%M'))"
    [ $have_tov = 1 ] && echo "tovrmlx3d: $(tovrmlx3d --version 2>&1 | head -1)"
    echo "median of $reps run(s); wall time in s, peak RSS in MB (GNU time %M), scene in MB"
    echo
    printf '%-4s %-7s %8s %7s %9s | %7s %7s | %7s %7s | %7s | %7s | %8s %8s | %7s %8s %8s %6s\n' \
        size mode n holes scene_MB j1_s j1_RSS j4_s j4_RSS floor_s cat_s tov_s tov_RSS \
        j4/tov j1/floor RSS/tov same
    for s in "${sizes[@]}"; do
        st="$out/$s/stats.json"
        n=$(stat_of "$st" n); holes=$(stat_of "$st" holes)
        for m in "${mode_list[@]}"; do
            k="$s/$m"
            sb=${scene_bytes[$k]:-}
            smb=-; [ -n "$sb" ] && smb=$(awk -v b="$sb" 'BEGIN { printf "%.1f", b / 1048576 }')
            t1=$(fmt_t "$k/bm1"); t4=$(fmt_t "$k/bm4"); tc=$(fmt_t "$k/cat"); tf=-; tt=-; tr=-
            [ $have_floor = 1 ] && tf=$(fmt_t "$s/floor")
            if [ $have_tov = 1 ]; then tt=$(fmt_t "$k/tovrmlx3d"); tr=$(fmt_mb "$k/tovrmlx3d"); fi
            r1=$(fmt_mb "$k/bm1"); r4=$(fmt_mb "$k/bm4")
            rmax=$(awk -v a="$r1" -v b="$r4" 'BEGIN { if (a !~ /^[0-9.]+$/) print b; else if (b !~ /^[0-9.]+$/) print a; else print (a + 0 > b + 0 ? a : b) }')
            same=yes; [ -n "${differs[$k]:-}" ] && same=NO; [ -z "$sb" ] && same=-
            printf '%-4s %-7s %8s %7s %9s | %7s %7s | %7s %7s | %7s | %7s | %8s %8s | %7s %8s %8s %6s\n' \
                "$s" "$m" "$n" "$holes" "$smb" "$t1" "$r1" "$t4" "$r4" "$tf" "$tc" "$tt" "$tr" \
                "$(ratio "$t4" "$tt")" "$(ratio "$t1" "$tf")" "$(ratio "$rmax" "$tr")" "$same"
        done
    done
    if [ ${#sizes[@]} -ge 2 ]; then
        echo
        echo "scaling exponent log(t2/t1)/log(n2/n1):"
        for m in "${mode_list[@]}"; do
            for ((i = 1; i < ${#sizes[@]}; i++)); do
                a=${sizes[i-1]}; b=${sizes[i]}
                na=$(stat_of "$out/$a/stats.json" n); nb=$(stat_of "$out/$b/stats.json" n)
                line=$(printf '  %-7s %s->%s:' "$m" "$a" "$b")
                for tool in bm1 bm4 cat tovrmlx3d; do
                    [ $tool = tovrmlx3d ] && [ $have_tov = 0 ] && continue
                    ta=$(fmt_t "$a/$m/$tool"); tb=$(fmt_t "$b/$m/$tool")
                    line+=$(printf '  %s %s' "$tool" "$(exponent "$ta" "$tb" "$na" "$nb")")
                done
                echo "$line"
            done
        done
    fi
    # The targets: on 4 threads at most 0.05 x the reader's time on L
    # (compact); on one thread at most 1.15 x the floor of the same library;
    # a peak RSS of at most 0.7 x the reader's on L and XL; an exponent L->XL
    # of at most 1.05; and the same bytes for -j 1 and -j 4 everywhere.
    tgt=()
    if [ $have_tov = 1 ] && has L && has_mode compact; then
        tgt+=("$(verdict "L compact time -j 4/tovrmlx3d" "$(ratio "$(fmt_t "L/compact/bm4")" "$(fmt_t "L/compact/tovrmlx3d")")" 0.05)")
    fi
    if [ $have_floor = 1 ]; then
        for s in L XL; do
            has "$s" || continue
            has_mode compact || continue
            tgt+=("$(verdict "$s compact time -j 1/floor" "$(ratio "$(fmt_t "$s/compact/bm1")" "$(fmt_t "$s/floor")")" 1.15)")
        done
    fi
    if [ $have_tov = 1 ]; then
        for s in L XL; do
            has "$s" || continue
            for m in "${mode_list[@]}"; do
                for j in 1 4; do
                    tgt+=("$(verdict "$s $m peak RSS -j $j/tovrmlx3d" "$(ratio "$(fmt_mb "$s/$m/bm$j")" "$(fmt_mb "$s/$m/tovrmlx3d")")" 0.7)")
                done
            done
        done
    fi
    if has L && has XL; then
        nl=$(stat_of "$out/L/stats.json" n); nx=$(stat_of "$out/XL/stats.json" n)
        for m in "${mode_list[@]}"; do
            for j in 1 4; do
                tgt+=("$(verdict "$m exponent L->XL of -j $j" "$(exponent "$(fmt_t "L/$m/bm$j")" "$(fmt_t "XL/$m/bm$j")" "$nl" "$nx")" 1.05)")
            done
        done
    fi
    n_differ=0
    for s in "${sizes[@]}"; do for m in "${mode_list[@]}"; do [ -n "${differs[$s/$m]:-}" ] && n_differ=$((n_differ + 1)); done; done
    tgt+=("$(printf '%-45s %8s   %s' "scenes of -j 1 and -j 4 identical" "$n_differ" "$([ $n_differ = 0 ] && echo met || echo "NOT met (that many differ)")")")
    echo
    echo "targets:"
    for x in "${tgt[@]}"; do echo "  $x"; done
    for s in "${sizes[@]}"; do
        for m in "${mode_list[@]}"; do
            k="$s/$m"
            dl=${diag_lines[$k]:-}
            if [ -n "$dl" ] && [ "$dl" != 0 ]; then
                notes+=("$s $m: boardmesh logged $dl line(s) besides its progress lines, see $out/$s/boardmesh-$m-j*.log")
            fi
            tw=${tov_warn[$k]:-}
            if [ -n "$tw" ] && [ "$tw" != 0 ]; then
                notes+=("$s $m: tovrmlx3d wrote $tw line(s) to stderr, see $out/$s/tovrmlx3d-$m.log")
            fi
            for tool in bm1 bm4 tovrmlx3d; do
                t=${T[$k/$tool]:-}
                [ -n "$t" ] && notes+=("$s $m: $tool passed the ${limit}s limit in $t of $(echo ${W[$k/$tool]} | wc -w) run(s) and was stopped there, not repeated after that (runs, s: $(echo ${W[$k/$tool]} | sed "s/inf/>${limit}/g"))")
                [ -n "${S[$k/$tool]:-}" ] && notes+=("$s $m: $tool failed (${S[$k/$tool]})")
            done
        done
    done
    if [ ${#notes[@]} -gt 0 ]; then
        echo
        for x in "${notes[@]}"; do echo "note: $x"; done
    fi
    echo
    echo "raw measurements: $raw"
} | tee "$report"

# ------------------------------------------------------------------ STEP and glTF
# The other outputs, on one thread (and pinned to one core where taskset is
# there), beside a compact VRML run of the same kind:
#   boardmesh -j 1 -f board.emn -o x.wrl          the reference
#   boardmesh -j 1 -f board.emn -o x.glb          binary glTF
#   boardmesh -f board.emn -o x.wrl, -o x.glb     both again with the default
#                                                 thread count, not pinned
#   boardmesh -j 1 -f board.emn -o x.step         STEP
#   ... -o x.glb --min-hole 0.5, -o x.step --min-hole 0.5
# The two glb files must be identical. BENCH_EXPORTS=0 skips this part.
export_bench() {
    local pin=() s d rep f kind key ext holes run jobs
    command -v taskset > /dev/null && pin=(taskset -c 0)
    declare -A XB XSAME
    local kinds=(wrl glb wrl-all glb-all step glb-mh step-mh)
    echo
    echo "STEP and glTF: sizes ${sizes[*]}, $reps repetition(s), one thread${pin:+, pinned to CPU 0} (-all: default thread count, not pinned)"
    for rep in $(seq 1 "$reps"); do
        for s in "${sizes[@]}"; do
            d="$out/$s"
            printf '  rep %d  %-2s' "$rep" "$s"
            for kind in "${kinds[@]}"; do
                key="$s/x/$kind"
                [ -n "${T[$key]:-}" ] && continue
                ext=${kind%-*}
                f=(-o "x-$kind.$ext")
                run=("${pin[@]}")
                jobs=(-j 1)
                case $kind in
                    *-mh) f+=(--min-hole 0.5) ;;
                    *-all) run=(); jobs=() ;;
                esac
                rm -f "$d/x-$kind.$ext"
                cd "$d" || exit 1
                measure /dev/null "$d/export-$kind.log" "${run[@]}" "$bin" "${jobs[@]}" -f board.emn "${f[@]}"
                cd "$root" || exit 1
                add "$key"
                printf '  %s %ss' "$kind" "$wall"
                [ "$status" != ok ] && printf ' (%s)' "$status"
                [ -f "$d/x-$kind.$ext" ] && XB[$key]=$(stat -c %s "$d/x-$kind.$ext")
            done
            if [ -f "$d/x-glb.glb" ] && [ -f "$d/x-glb-all.glb" ]; then
                cmp -s "$d/x-glb.glb" "$d/x-glb-all.glb" && XSAME[$s]=${XSAME[$s]:-same} || XSAME[$s]=differ
            fi
            echo
        done
    done

    echo
    echo "STEP and glTF outputs, $(date '+%Y-%m-%d %H:%M:%S'); wall time in s, peak RSS in MB, file in MB"
    printf '%-4s %-8s %9s %8s %9s %12s\n' size output time_s RSS_MB file_MB holes_out
    for s in "${sizes[@]}"; do
        for kind in "${kinds[@]}"; do
            key="$s/x/$kind"
            local mb=-
            [ -n "${XB[$key]:-}" ] && mb=$(awk -v b="${XB[$key]}" 'BEGIN { printf "%.1f", b / 1048576 }')
            holes=$(grep -o '[0-9]* holes below' "$out/$s/export-$kind.log" 2> /dev/null | cut -d' ' -f1)
            printf '%-4s %-8s %9s %8s %9s %12s\n' "$s" "$kind" "$(fmt_t "$key")" "$(fmt_mb "$key")" \
                "$mb" "${holes:--}"
        done
    done

    local tgt=()
    for s in M L; do
        has "$s" || continue
        tgt+=("$(verdict "$s glb time / compact VRML time" "$(ratio "$(fmt_t "$s/x/glb")" "$(fmt_t "$s/x/wrl")")" 1.2)")
        tgt+=("$(verdict "$s glb peak RSS / VRML peak RSS" "$(ratio "$(fmt_mb "$s/x/glb")" "$(fmt_mb "$s/x/wrl")")" 1.0)")
        tgt+=("$(verdict "$s glb time / compact VRML time, all threads" "$(ratio "$(fmt_t "$s/x/glb-all")" "$(fmt_t "$s/x/wrl-all")")" 1.2)")
        tgt+=("$(verdict "$s glb peak RSS / VRML peak RSS, all threads" "$(ratio "$(fmt_mb "$s/x/glb-all")" "$(fmt_mb "$s/x/wrl-all")")" 1.0)")
    done
    for s in "${sizes[@]}"; do
        [ -n "${XSAME[$s]:-}" ] && tgt+=("$s glb of -j 1 and of all threads: ${XSAME[$s]}")
    done
    has M && tgt+=("$(verdict "M STEP time (s)" "$(fmt_t "M/x/step")" 15)")
    has L && tgt+=("$(verdict "L STEP time (s)" "$(fmt_t "L/x/step")" 150)")
    has L && tgt+=("$(verdict "L STEP --min-hole 0.5 time (s)" "$(fmt_t "L/x/step-mh")" 20)")
    if has M && has L; then
        tgt+=("$(verdict "STEP exponent M->L" "$(exponent "$(fmt_t "M/x/step")" "$(fmt_t "L/x/step")" \
            "$(stat_of "$out/M/stats.json" n)" "$(stat_of "$out/L/stats.json" n)")" 1.15)")
    fi
    if [ ${#tgt[@]} -gt 0 ]; then
        echo
        echo "targets:"
        for x in "${tgt[@]}"; do echo "  $x"; done
    fi
}

if [ "${BENCH_EXPORTS:-1}" != 0 ]; then
    export_bench | tee -a "$report"
fi
