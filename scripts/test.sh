#!/usr/bin/env bash
# Every test: the native unit tests (also under ASan + UBSan and under TSan, the threaded ones again with
# random pauses), the fuzz targets for a bounded time, then the Windows-side and end-to-end tests of
# tova-support.exe under Wine against the local peer, the window closed mid-session and the start-up time.
#
# The work is split into parts that run side by side, each as soon as the builds it needs are done. The
# builds run one at a time, the Windows ones first (their suites take longest), at a lower priority than the
# tests, which wait on timers and would otherwise be starved on a machine with few cores. The Wine suites run
# in private environments side by side (scripts/wine-suites.sh). Each part's output goes to
# build/test-logs/<part>.log; the log of each part that failed is printed at the end, then every part's
# times. Fails when any part failed.
#   TOVA_JOBS        compile jobs of each build (default: ninja's own, from the cores)
#   TOVA_WINE_LANES  Wine environments side by side (default: half the cores, 1 to 8)
#   TOVA_FUZZ_SECONDS  fuzzing time of each target (default 20)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
ensure_viewer_tools

cores=$(nproc)
[ -z "${TOVA_JOBS:-}" ] || export CMAKE_BUILD_PARALLEL_LEVEL=$TOVA_JOBS
logs=$TOVA_BUILD/test-logs
rm -rf "$logs"
mkdir -p "$logs"
make_certs
t0=$(date +%s)
ticks=$(getconf CLK_TCK)

# A part runs a function in the background: its output goes to $logs/<part>.log, and when it ends its exit code
# to $logs/<part>.rc and "<start> <began> <end>" (seconds since t0: started, done waiting for other parts,
# ended) to $logs/<part>.time.
part_names=()
part_pids=()
start_part() {
    local name=$1
    shift
    (
        set +e
        echo $(($(date +%s) - t0)) > "$logs/$name.began"
        (
            set -euo pipefail
            PART=$name
            "$@"
        ) > "$logs/$name.log" 2>&1 < /dev/null
        rc=$?
        echo "$(($(date +%s) - t0))" > "$logs/$name.end"
        # The processor time of everything the part ran and waited for (daemons such as the wineservers aside).
        read -r -a stat < "/proc/$BASHPID/stat"
        echo $(((stat[15] + stat[16]) / ticks)) > "$logs/$name.cpu"
        echo "$rc" > "$logs/$name.rc.tmp"
        mv "$logs/$name.rc.tmp" "$logs/$name.rc"
        printf '==> %-18s %-7s at %4d s (%d s)\n' "$name" "$([ "$rc" = 0 ] && echo passed || echo FAILED)" \
            "$(cat "$logs/$name.end")" $(($(cat "$logs/$name.end") - $(cat "$logs/$name.began")))
    ) &
    part_names+=("$name")
    part_pids+=($!)
}

# Waits until the parts named have ended; fails unless each of them passed. The part's own time starts after.
after() {
    local name
    for name in "$@"; do
        while [ ! -f "$logs/$name.rc" ]; do sleep 1; done
    done
    echo $(($(date +%s) - t0)) > "$logs/$PART.began"
    for name in "$@"; do
        if [ "$(cat "$logs/$name.rc")" != 0 ]; then
            echo "not run: $name failed"
            return 1
        fi
    done
}

# Waits until the part named has ended, passed or not: the builds go on one after another whatever one of
# them did.
after_ended() {
    while [ ! -f "$logs/$1.rc" ]; do sleep 1; done
    echo $(($(date +%s) - t0)) > "$logs/$PART.began"
}

# Lines worth seeing at the end too (tables, figures): they go to the log and to $logs/<part>.figures.
show() {
    tee -a "$logs/$PART.figures"
}

# On a machine of a few cores the parts that keep every core busy (the Wine suites, the sanitizer suites, the
# fuzzing) take turns, each using all the cores, rather than slow each other's timed waits down; the builds
# go on beside them at a low priority. The turn lasts until the part ends.
take_turn() {
    [ "$cores" -le 4 ] || return 0
    # A directory as the lock: no descriptor that the part's programs would inherit and keep.
    until mkdir "$logs/turn" 2>/dev/null; do sleep 1; done
    trap 'rmdir "$logs/turn"' EXIT
    echo $(($(date +%s) - t0)) > "$logs/$PART.began"
}

# Compiling yields to the tests that run meanwhile.
low_priority() {
    renice -n "$1" -p "$BASHPID" >/dev/null
}

build_part() {
    low_priority 10
    "$@"
}

part_native() {
    after build-native
    log "native unit tests"
    # More tests than cores: the Python ones (started first, by their COST) mostly wait on timers.
    ctest --test-dir "$TOVA_BUILD/native" --output-on-failure -j $((cores + 4))
}

part_asan() {
    after build-asan
    take_turn
    log "native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir "$TOVA_BUILD/native-asan" --output-on-failure \
        -j "$cores"
}

part_tsan() {
    after build-tsan
    take_turn
    log "native unit tests under ThreadSanitizer"
    # With random pauses where threads hand over (schedulingPoint()), seeded by TOVA_YIELD_SEED. Some kernels map
    # memory where TSan's shadow should go; without address randomisation it always fits.
    TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R ctest --test-dir "$TOVA_BUILD/native-tsan" \
        --output-on-failure -j "$cores"
    log "threaded tests under ThreadSanitizer, 16 runs with random seeds (scripts/race-native.sh runs 100)"
    # Twice the cores: a run spends more than half its time in the pauses.
    bash "$TOVA_ROOT/scripts/race-native.sh" 16 $((cores * 2 < 16 ? cores * 2 : 16)) | show
}

part_fuzz() {
    after build-fuzz
    take_turn
    local fuzz=$TOVA_BUILD/fuzz target
    log "fuzz targets: the code under test carries coverage and sanitizers"
    bash "$TOVA_ROOT/scripts/check-fuzz-instrumentation.sh" "$fuzz"
    # The check itself: it must refuse a library built without the fuzzer's flags.
    if bash "$TOVA_ROOT/scripts/check-fuzz-instrumentation.sh" "$TOVA_BUILD/fuzz-blind" message_reader >/dev/null 2>&1; then
        echo "the instrumentation check passed a transport built without the fuzzer's flags" >&2
        return 1
    fi
    echo "the check refuses a transport built without the fuzzer's flags"

    local targets
    mapfile -t targets < "$fuzz/fuzz_targets.txt"
    log "fuzz targets over their corpora (fuzz/corpus), then ${TOVA_FUZZ_SECONDS:=20} s of fuzzing each, side by side"
    local pids=()
    for target in "${targets[@]}"; do
        # New inputs go to a scratch directory; the committed corpus is only read.
        rm -rf "$fuzz/corpus-$target" "$fuzz/findings-$target"
        mkdir -p "$fuzz/corpus-$target" "$fuzz/findings-$target"
        # halt_on_error: without it UBSan reports and carries on, and the finding is lost. An input that takes
        # over 10 s is a finding too. -close_fd_mask=1: the targets' own output is of no use here.
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$fuzz/fuzz_$target" -max_total_time="$TOVA_FUZZ_SECONDS" \
            -timeout=10 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$fuzz/findings-$target/" \
            "$fuzz/corpus-$target" "$TOVA_ROOT/fuzz/corpus/$target" > "$fuzz/$target.log" 2>&1 &
        pids+=($!)
    done
    local failed=() i committed found findings
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" || failed+=("${targets[$i]}")
    done
    printf '%-20s %7s %12s %7s  %s\n' target corpus executions edges findings | show
    for target in "${targets[@]}"; do
        # Every committed file was run: libFuzzer found them all and reached the end of the corpus (INITED).
        committed=$(ls "$TOVA_ROOT/fuzz/corpus/$target" | wc -l)
        found=$(sed -nE "s|^INFO: *([0-9]+) files found in $TOVA_ROOT/fuzz/corpus/$target\$|\1|p" "$fuzz/$target.log")
        if [ "${found:-0}" != "$committed" ] || ! grep -qE '^#[0-9]+[[:space:]]+INITED ' "$fuzz/$target.log"; then
            echo "$target: ran ${found:-none} of the $committed corpus files ($fuzz/$target.log)" >&2
            failed+=("$target")
        fi
        fuzz_log_stats "$fuzz/$target.log"
        findings=$(ls "$fuzz/findings-$target" | tr '\n' ' ')
        printf '%-20s %7s %12s %7s  %s\n' "$target" "$committed" "$FUZZ_EXECUTIONS" "$FUZZ_EDGES" "${findings:-none}" |
            show
    done
    if [ ${#failed[@]} -gt 0 ]; then
        for target in "${failed[@]}"; do
            echo "--- $target ($fuzz/$target.log)"
            fuzz_findings "$fuzz/$target.log"
        done
        echo "fuzz targets with a finding or a corpus not run whole: ${failed[*]} (inputs in $fuzz/findings-<target>)" >&2
        return 1
    fi
}

# The checks of the Windows builds that need no Wine (ctest label "build"): size and reproducibility. They
# build tova-support again, so they yield like the builds.
part_build_checks() {
    after build-windows build-windows-gdi
    low_priority 10
    log "size and reproducibility of both Windows builds"
    ctest --test-dir "$TOVA_BUILD/windows" --output-on-failure -L build
    ctest --test-dir "$TOVA_BUILD/windows-gdi" --output-on-failure -L build
}

part_wine() {
    after build-windows build-windows-gdi wine-prefix
    take_turn
    local win=$TOVA_BUILD/windows
    local tool
    tool=$(printf 'cd %q && TOVA_AGENT_EXE=%q TOVA_PROBE_EXE=%q' "$TOVA_ROOT/tools/e2e" "$win/tova-support.exe" \
        "$win/window_probe.exe")
    log "Windows-side and end-to-end tests under Wine (of the build with the GDI capture fallback: the end-to-end"
    log "tests), the window closed at a random moment of a session (6 runs; scripts/race-wine.sh runs 1000) and"
    log "the start-up time (3 runs; scripts/measure-startup.sh runs 20)"
    TOVA_PREFIX_TEMPLATE=$TOVA_RUN/wine-template bash "$TOVA_ROOT/scripts/wine-suites.sh" -x build \
        "$win" "$TOVA_BUILD/windows-gdi:^e2e_" \
        -c race_window_close 20 "$tool timeout 300 $PYTHON race_window_close.py 6" \
        -c measure_startup 5 "$tool $PYTHON measure_startup.py --runs 3" | show
    grep -h '^race_window_close: [0-9]* of\|^median' "$TOVA_BUILD/wine-suites/race_window_close.log" \
        "$TOVA_BUILD/wine-suites/measure_startup.log" | show
}

# The support server as three instances sharing Redis behind haproxy, in a network namespace of its own: it
# needs no build.
part_cluster() {
    log "the support server as three instances sharing Redis behind haproxy (scripts/cluster-test.sh)"
    bash "$TOVA_ROOT/scripts/cluster-test.sh"
}

# Stopped from outside, it ends what it started: each part's processes, from the leaves up.
kill_tree() {
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$child"; done
    kill "$1" 2>/dev/null || true
}
stop_parts() {
    trap - INT TERM
    for pid in "${part_pids[@]}"; do kill_tree "$pid"; done
    exit 130
}
trap stop_parts INT TERM

log "all parts side by side on $cores cores; logs in $logs"
start_part wine-prefix make_prefix_template "$TOVA_RUN/wine-template"
start_part build-windows build_part build_windows
start_part build-windows-gdi build_part eval 'after_ended build-windows;
    TOVA_BUILD_TARGETS="tova-support window_probe" build_windows_gdi'
start_part wine part_wine
start_part build-checks part_build_checks
start_part build-tsan build_part eval 'after_ended build-windows-gdi;
    cmake -S "$TOVA_ROOT" -B "$TOVA_BUILD/native-tsan" -G Ninja -DTOVA_SANITIZE=thread -DTOVA_YIELD_INJECTION=ON >/dev/null;
    cmake --build "$TOVA_BUILD/native-tsan"'
start_part tsan part_tsan
start_part build-native build_part eval 'after_ended build-tsan; build_native'
start_part native part_native
start_part build-asan build_part eval 'after_ended build-native;
    cmake -S "$TOVA_ROOT" -B "$TOVA_BUILD/native-asan" -G Ninja -DTOVA_SANITIZE=address,undefined >/dev/null;
    cmake --build "$TOVA_BUILD/native-asan"'
start_part asan part_asan
start_part build-fuzz build_part eval 'after_ended build-asan;
    fuzz_configure "$TOVA_BUILD/fuzz"; cmake --build "$TOVA_BUILD/fuzz";
    fuzz_configure "$TOVA_BUILD/fuzz-blind" -DTOVA_FUZZ_BLIND=transport;
    cmake --build "$TOVA_BUILD/fuzz-blind" --target fuzz_message_reader'
start_part fuzz part_fuzz
start_part cluster part_cluster

failed=()
for i in "${!part_pids[@]}"; do
    wait "${part_pids[$i]}" || true
    [ "$(cat "$logs/${part_names[$i]}.rc" 2>/dev/null)" = 0 ] || failed+=("${part_names[$i]}")
done
for name in "${failed[@]}"; do
    echo
    echo "======== $name FAILED ($logs/$name.log)"
    cat "$logs/$name.log"
done
for name in "${part_names[@]}"; do
    if [ -s "$logs/$name.figures" ]; then
        echo
        echo "==> $name"
        cat "$logs/$name.figures"
    fi
done
echo
# began: when the builds and turns it waited for were done; all in seconds since the start.
printf '%-18s %-7s %7s %7s %7s %9s\n' part result began ended seconds "cpu (s)"
cpu_total=0
for name in "${part_names[@]}"; do
    began=$(cat "$logs/$name.began" 2>/dev/null || echo 0)
    end=$(cat "$logs/$name.end" 2>/dev/null || echo 0)
    cpu=$(cat "$logs/$name.cpu" 2>/dev/null || echo 0)
    cpu_total=$((cpu_total + cpu))
    printf '%-18s %-7s %7s %7s %7s %9s\n' "$name" \
        "$([ "$(cat "$logs/$name.rc" 2>/dev/null)" = 0 ] && echo passed || echo FAILED)" "$began" "$end" \
        $((end - began)) "$cpu"
done
echo "all parts in $(($(date +%s) - t0)) s on $cores cores, $cpu_total s of processor time"
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}" >&2
    exit 1
fi
