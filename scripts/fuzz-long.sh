#!/usr/bin/env bash
# Long fuzzing: every fuzz target for at least TOVA_FUZZ_RUNS executions (10 million by default) under
# AddressSanitizer and UndefinedBehaviorSanitizer (halt_on_error), starting from its corpus in
# fuzz/corpus/<target>, all targets side by side. The slow targets run several workers (libFuzzer -jobs
# over one shared corpus) that split the executions between them; the figure checked is the sum. Prints
# per target: executions, edges, findings and time; fails on any finding or a target short of its count.
#
# Usage: scripts/fuzz-long.sh [--update-corpus] [target...]
#   --update-corpus  afterwards, replace each fuzz/corpus/<target> with the minimised merge (libFuzzer
#                    -merge=1 into an empty directory) of the hand-written seeds (scripts/fuzz-seeds.py),
#                    the committed corpus and what this run found
# Environment: TOVA_FUZZ_RUNS (executions per target), TOVA_FUZZ_WORKERS_<target> (workers of one target).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

update=0
if [ "${1:-}" = --update-corpus ]; then
    update=1
    shift
fi
runs=${TOVA_FUZZ_RUNS:-10000000}
fuzz=$TOVA_BUILD/fuzz
work=$TOVA_BUILD/fuzz-long

log "fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer"
fuzz_configure "$fuzz"
cmake --build "$fuzz"
bash "$TOVA_ROOT/scripts/check-fuzz-instrumentation.sh" "$fuzz"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < "$fuzz/fuzz_targets.txt"

# Executions a second of one worker, measured on a 16-core machine shared with other work: message_reader
# 800 to 2,300 (many inputs reassemble messages up to the 16 MiB limit), clipboard_rules 4,500 (texts around
# the 128 KiB limit), display_layout_json 3,000, receive_loop 16,000; the others 15,000 to 500,000. The
# slow ones get workers enough to reach the count in about half an hour.
workers_of() {
    local override=TOVA_FUZZ_WORKERS_$1
    if [ -n "${!override:-}" ]; then
        echo "${!override}"
        return
    fi
    case $1 in
    message_reader) echo 6 ;;
    display_layout_json) echo 3 ;;
    receive_loop | clipboard_rules) echo 2 ;;
    *) echo 1 ;;
    esac
}

log "every target for $runs executions, side by side"
pids=()
for target in "${targets[@]}"; do
    dir=$work/$target
    rm -rf "$dir"
    mkdir -p "$dir/findings"
    cp -r "$TOVA_ROOT/fuzz/corpus/$target" "$dir/corpus"
    jobs=$(workers_of "$target")
    (
        cd "$dir"
        start=$(date +%s)
        # Each job writes fuzz-<n>.log in the current directory. -close_fd_mask=1: the receive loop's
        # consent log lines would fill the disk. An input that takes over 10 s is a finding too.
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$fuzz/fuzz_$target" -jobs="$jobs" -workers="$jobs" \
            -runs=$(((runs + jobs - 1) / jobs)) -timeout=10 -close_fd_mask=1 -print_final_stats=1 \
            -artifact_prefix="$dir/findings/" "$dir/corpus" > "$dir/jobs.log" 2>&1 || true
        echo $(($(date +%s) - start)) > "$dir/seconds"
    ) &
    pids+=($!)
done
for pid in "${pids[@]}"; do
    wait "$pid"
done

failed=()
printf '%-20s %7s %12s %7s %7s  %s\n' target workers executions edges seconds findings
for target in "${targets[@]}"; do
    dir=$work/$target
    fuzz_log_stats "$dir"/fuzz-*.log
    findings=$(ls "$dir/findings" | tr '\n' ' ')
    if [ "$FUZZ_FAILED" = 1 ] || grep -qE 'exited with exit code [1-9]' "$dir/jobs.log"; then
        findings="${findings:-see $dir/fuzz-*.log}"
    fi
    printf '%-20s %7s %12s %7s %7s  %s\n' "$target" "$(workers_of "$target")" "$FUZZ_EXECUTIONS" "$FUZZ_EDGES" \
        "$(cat "$dir/seconds")" "${findings:-none}"
    if [ -n "$findings" ] || [ "$FUZZ_EXECUTIONS" -lt "$runs" ]; then
        failed+=("$target")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    for target in "${failed[@]}"; do
        echo "--- $target ($work/$target)"
        fuzz_findings "$work/$target"/fuzz-*.log
    done
    echo "fuzz targets with a finding or short of $runs executions: ${failed[*]}" >&2
    exit 1
fi

if [ "$update" = 1 ]; then
    log "merging seeds, corpus and findings into fuzz/corpus"
    seeds=$work/seeds
    rm -rf "$seeds"
    "$PYTHON" "$TOVA_ROOT/scripts/fuzz-seeds.py" "$seeds"
    for target in "${targets[@]}"; do
        merged=$work/$target/merged
        rm -rf "$merged"
        mkdir -p "$merged"
        "$fuzz/fuzz_$target" -merge=1 -close_fd_mask=1 "$merged" "$seeds/$target" "$TOVA_ROOT/fuzz/corpus/$target" \
            "$work/$target/corpus" > "$work/$target/merge.log" 2>&1
        rm -rf "$TOVA_ROOT/fuzz/corpus/$target"
        cp -r "$merged" "$TOVA_ROOT/fuzz/corpus/$target"
        echo "$target: $(ls "$merged" | wc -l) files, $(du -sk "$merged" | cut -f1) KiB"
    done
fi
