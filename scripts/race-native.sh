#!/usr/bin/env bash
# The threaded native tests under ThreadSanitizer, many times over, each run with its own seed for the
# random pauses at the points where threads hand over (schedulingPoint(), TOVA_YIELD_INJECTION=ON).
# Fails on any ThreadSanitizer report, test failure or run that outlives its timeout, and names the seeds
# to run again: TOVA_YIELD_SEED=<seed> setarch "$(uname -m)" -R build/native-tsan/tova_tests ...
#
# Usage: scripts/race-native.sh [RUNS (100)] [PARALLEL RUNS (nproc)]
# TOVA_RACE_FILTER: a --gtest_filter (default: the threaded suites; '*' for all).
# TOVA_RACE_SEED: the first run's seed (default: random); run i has seed TOVA_RACE_SEED + i.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

runs=${1:-100}
parallel=${2:-$(nproc)}
filter=${TOVA_RACE_FILTER:-'ThreadEntry.*:TileEncodePool.*:InputInjector.*:ReceiveLoop.*:SessionLoop.*:CaptureRecovery.*:IndicatorSchedule.*:ConnectionDriver.*:WindowCallbacks.*:GdiPrimerTest.*'}
first_seed=${TOVA_RACE_SEED:-$((RANDOM * 32768 + RANDOM))}
per_run_timeout=${TOVA_RACE_TIMEOUT:-300}

build=$TOVA_BUILD/native-tsan
cmake -S "$TOVA_ROOT" -B "$build" -G Ninja -DTOVA_SANITIZE=thread -DTOVA_YIELD_INJECTION=ON >/dev/null
cmake --build "$build" --target tova_tests >/dev/null
logs=$TOVA_BUILD/race-native
rm -rf "$logs"
mkdir -p "$logs"

log "$runs runs of the threaded tests under ThreadSanitizer, $parallel at a time, seeds $first_seed..$((first_seed + runs - 1))"
start=$(date +%s.%N)
one_run() {
    local seed=$1 log_file=$logs/seed-$1.log rc=0
    # Some kernels map memory where TSan's shadow should go; without address randomisation it always fits.
    TOVA_YIELD_SEED=$seed TSAN_OPTIONS="halt_on_error=1 exitcode=66" timeout -k 10 "$per_run_timeout" \
        setarch "$(uname -m)" -R "$build/tova_tests" --gtest_filter="$filter" > "$log_file" 2>&1 || rc=$?
    if [ $rc -ne 0 ] || grep -q 'WARNING: ThreadSanitizer' "$log_file"; then
        case $rc in
            66) echo "seed $seed: ThreadSanitizer report ($log_file)" ;;
            124 | 137) echo "seed $seed: still running after $per_run_timeout s ($log_file)" ;;
            *) echo "seed $seed: exit code $rc ($log_file)" ;;
        esac
        return 1
    fi
}
export -f one_run
export logs build filter per_run_timeout
failures=$(seq "$first_seed" $((first_seed + runs - 1)) | xargs -P "$parallel" -I{} bash -c 'one_run {}' || true)
elapsed=$(echo "$(date +%s.%N) - $start" | bc)
tests=$(grep -h -oE '^\[==========\] [0-9]+ tests' "$logs/seed-$first_seed.log" | grep -oE '[0-9]+' || echo '?')
if [ -n "$failures" ]; then
    echo "$failures"
    grep -h -A 30 -m 1 -E 'WARNING: ThreadSanitizer|\[  FAILED  \]' "$logs"/seed-*.log | head -n 60 || true
    printf 'FAILED: %d of %d runs (%s tests each) in %.0f s\n' "$(echo "$failures" | wc -l)" "$runs" "$tests" "$elapsed" >&2
    exit 1
fi
printf 'clean: %d runs of %s tests under ThreadSanitizer with injected yields, in %.0f s\n' "$runs" "$tests" "$elapsed"
