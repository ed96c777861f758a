#!/usr/bin/env bash
# Fuzzing runs of the targets in tests/fuzz (preset "fuzz": clang, libFuzzer,
# ASan and UBSan) against the simulated machine.
#
#   tools/fuzz.sh --smoke          every target for 5 seconds, all at once,
#                                  from the checked-in seeds
#   tools/fuzz.sh --long N [K]     N executions per target, spread over K
#                                  processes per target (default: the cores
#                                  shared out over the targets)
#
# Any finding (a violated property, a sanitizer report, a crash, a timeout,
# a leak) fails the run; the input that shows it is kept under
# build/fuzz/runs/<target>/, and can be replayed with
# build/fuzz/fuzz_<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."

# The targets and their longest inputs, from the list CMake builds them by.
targets=()
declare -A max_len=()
while read -r name length; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    targets+=("$name")
    max_len[$name]=$length
done <tests/fuzz/targets

usage() {
    sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

mode=${1:-}
case "$mode" in
    --smoke) [ $# -eq 1 ] || usage ;;
    --long)
        [ $# -ge 2 ] && [ $# -le 3 ] || usage
        runs=$2
        workers=${3:-$(( $(nproc) / ${#targets[@]} > 0 ? $(nproc) / ${#targets[@]} : 1 ))}
        [[ "$runs" =~ ^[0-9]+$ && "$workers" =~ ^[1-9][0-9]*$ ]] || usage
        ;;
    *) usage ;;
esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=build/fuzz/runs
pids=()
# One libFuzzer process: target, worker number, then its own flags.
start_worker() {
    local target=$1 worker=$2
    shift 2
    local dir=$work/$target
    (
        t0=${EPOCHREALTIME/[.,]/}
        status=0
        build/fuzz/fuzz_$target -seed=$worker -max_len=${max_len[$target]} -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$dir/" "$@" "$dir/corpus" "tests/fuzz/corpus/$target" \
            >"$dir/worker-$worker.log" 2>&1 || status=$?
        t1=${EPOCHREALTIME/[.,]/}
        echo "elapsed_us $(( t1 - t0 ))" >>"$dir/worker-$worker.log"
        exit $status
    ) &
    pids+=($!)
}

for target in "${targets[@]}"; do
    rm -rf "$work/$target"
    mkdir -p "$work/$target/corpus"
done

if [ "$mode" = --smoke ]; then
    for target in "${targets[@]}"; do start_worker "$target" 1 -max_total_time=5; done
    workers=1
else
    per_worker=$(( (runs + workers - 1) / workers ))
    echo "fuzz: $runs executions per target in $workers processes each ($per_worker runs per process)"
    for target in "${targets[@]}"; do
        for worker in $(seq 1 "$workers"); do start_worker "$target" "$worker" -runs="$per_worker"; done
    done
fi

failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done

printf '%-14s %8s %14s %10s %12s\n' target workers executions seconds exec/s
for target in "${targets[@]}"; do
    dir=$work/$target
    # Executions summed over the target's processes; time from the start to
    # the end of its slowest one.
    executions=0
    longest=1
    for log in "$dir"/worker-*.log; do
        count=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        elapsed=$(sed -n 's/^elapsed_us //p' "$log")
        executions=$(( executions + ${count:-0} ))
        (( ${elapsed:-0} > longest )) && longest=$elapsed
    done
    printf '%-14s %8s %14s %8d.%d %12s\n' "$target" "$workers" "$executions" $(( longest / 1000000 )) \
        $(( longest / 100000 % 10 )) $(( executions * 1000000 / longest ))
    findings=$(find "$dir" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' \
        -o -maxdepth 1 -name 'oom-*' | head -5)
    if [ -n "$findings" ]; then
        failed=1
        echo "fuzz: $target found:" $findings >&2
        grep -h -m3 -A2 -E 'property violated|ERROR: (Address|Undefined|Leak|libFuzzer)|runtime error' "$dir"/worker-*.log >&2 || true
    fi
done

if [ "$failed" -ne 0 ]; then
    echo "fuzz: FAILED (logs in $work/<target>/worker-*.log)" >&2
    exit 1
fi
echo "fuzz: no findings"
