#!/usr/bin/env bash
# Every test: the native unit tests (also under ASan + UBSan and under TSan), the fuzz targets for a
# bounded time, then the Windows-side tests and the end-to-end tests of tova-support.exe under Wine
# against the local peer.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
ensure_viewer_tools
log "native build and unit tests"
build_native
ctest --test-dir "$TOVA_BUILD/native" --output-on-failure

log "the support server as three instances sharing Redis behind haproxy (scripts/cluster-test.sh)"
bash "$TOVA_ROOT/scripts/cluster-test.sh"

log "native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$TOVA_ROOT" -B "$TOVA_BUILD/native-asan" -G Ninja -DTOVA_SANITIZE=address,undefined >/dev/null
cmake --build "$TOVA_BUILD/native-asan"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir "$TOVA_BUILD/native-asan" --output-on-failure

log "native unit tests under ThreadSanitizer"
# With random pauses where threads hand over (schedulingPoint()), seeded by TOVA_YIELD_SEED.
cmake -S "$TOVA_ROOT" -B "$TOVA_BUILD/native-tsan" -G Ninja -DTOVA_SANITIZE=thread -DTOVA_YIELD_INJECTION=ON >/dev/null
cmake --build "$TOVA_BUILD/native-tsan"
# Some kernels map memory where TSan's shadow should go; without address randomisation it always fits.
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R ctest --test-dir "$TOVA_BUILD/native-tsan" \
    --output-on-failure -E 'peer_selftest|hostile_selftest'
log "threaded tests under ThreadSanitizer, 16 runs with random seeds (scripts/race-native.sh runs 100)"
bash "$TOVA_ROOT/scripts/race-native.sh" 16

log "fuzz targets under AddressSanitizer and UndefinedBehaviorSanitizer"
fuzz=$TOVA_BUILD/fuzz
fuzz_configure() {
    cmake -S "$TOVA_ROOT" -B "$1" -G Ninja -DTOVA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${@:2}" >/dev/null
}
fuzz_configure "$fuzz"
cmake --build "$fuzz"
mapfile -t fuzz_targets < "$fuzz/fuzz_targets.txt"

log "fuzz targets: the code under test carries coverage and sanitizers"
bash "$TOVA_ROOT/scripts/check_fuzz_instrumentation.sh" "$fuzz"
# The check itself: it must refuse a library built without the fuzzer's flags.
fuzz_configure "$TOVA_BUILD/fuzz-blind" -DTOVA_FUZZ_BLIND=transport
cmake --build "$TOVA_BUILD/fuzz-blind" --target fuzz_message_reader >/dev/null
if bash "$TOVA_ROOT/scripts/check_fuzz_instrumentation.sh" "$TOVA_BUILD/fuzz-blind" message_reader >/dev/null 2>&1; then
    echo "the instrumentation check passed a transport built without the fuzzer's flags" >&2
    exit 1
fi
echo "the check refuses a transport built without the fuzzer's flags"

log "fuzz targets over their corpora (fuzz/corpus), then ${TOVA_FUZZ_SECONDS:=20} s of fuzzing each, side by side"
fuzz_pids=()
for target in "${fuzz_targets[@]}"; do
    # New inputs go to a scratch directory; the committed corpus is only read.
    rm -rf "$fuzz/corpus-$target" "$fuzz/findings-$target"
    mkdir -p "$fuzz/corpus-$target" "$fuzz/findings-$target"
    # halt_on_error: without it UBSan reports and carries on, and the finding is lost. An input that takes
    # over 10 s is a finding too. -close_fd_mask=1: the targets' own output is of no use here.
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$fuzz/fuzz_$target" -max_total_time="$TOVA_FUZZ_SECONDS" \
        -timeout=10 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$fuzz/findings-$target/" \
        "$fuzz/corpus-$target" "$TOVA_ROOT/fuzz/corpus/$target" > "$fuzz/$target.log" 2>&1 &
    fuzz_pids+=($!)
done
fuzz_failed=()
for i in "${!fuzz_pids[@]}"; do
    wait "${fuzz_pids[$i]}" || fuzz_failed+=("${fuzz_targets[$i]}")
done
printf '%-20s %7s %12s %7s  %s\n' target corpus executions edges findings
for target in "${fuzz_targets[@]}"; do
    log_file=$fuzz/$target.log
    # Every committed file was run: libFuzzer found them all and reached the end of the corpus (INITED).
    committed=$(ls "$TOVA_ROOT/fuzz/corpus/$target" | wc -l)
    found=$(sed -nE "s|^INFO: *([0-9]+) files found in $TOVA_ROOT/fuzz/corpus/$target\$|\1|p" "$log_file")
    if [ "${found:-0}" != "$committed" ] || ! grep -qE '^#[0-9]+[[:space:]]+INITED ' "$log_file"; then
        echo "$target: ran ${found:-none} of the $committed corpus files ($log_file)" >&2
        fuzz_failed+=("$target")
    fi
    runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log_file" | tail -n 1)
    edges=$(grep -oE ' cov: [0-9]+' "$log_file" | tail -n 1 | grep -oE '[0-9]+' || true)
    findings=$(ls "$fuzz/findings-$target" | tr '\n' ' ')
    printf '%-20s %7s %12s %7s  %s\n' "$target" "$committed" "${runs:-?}" "${edges:-?}" "${findings:-none}"
done
if [ ${#fuzz_failed[@]} -gt 0 ]; then
    for target in "${fuzz_failed[@]}"; do
        echo "--- $target ($fuzz/$target.log)"
        grep -E -A 20 'ERROR|property failed|runtime error' "$fuzz/$target.log" | head -n 40 || true
    done
    echo "fuzz targets with a finding or a corpus not run whole: ${fuzz_failed[*]} (inputs in $fuzz/findings-<target>)" >&2
    exit 1
fi

log "Windows build"
build_windows
log "Windows build with the GDI capture fallback (TOVA_GDI_CAPTURE=ON)"
build_windows_gdi

trap stop_environment EXIT
make_certs
TOVA_FORCE_XVFB=1 start_display
make_prefix "$TOVA_BUILD/windows/window_probe.exe"
export TOVA_BUILD_WINDOWS=$TOVA_BUILD/windows
log "Windows-side and end-to-end tests under Wine (display $DISPLAY)"
ctest --test-dir "$TOVA_BUILD/windows" --output-on-failure
log "the window closed at a random moment of a session, 6 runs (scripts/race-wine.sh runs 1000)"
(cd "$TOVA_ROOT/tests/e2e" && TOVA_AGENT_EXE=$TOVA_BUILD/windows/tova-support.exe \
    TOVA_PROBE_EXE=$TOVA_BUILD/windows/window_probe.exe timeout 300 "$PYTHON" race_window_close.py 6)
log "end-to-end, size and reproducibility tests of the build with the GDI capture fallback"
ctest --test-dir "$TOVA_BUILD/windows-gdi" --output-on-failure \
    -R '^e2e_|^release_size$|^reproducible_build$'
log "start-up time under Wine, 3 runs (scripts/measure-startup.sh runs 20)"
(cd "$TOVA_ROOT/tests/e2e" && TOVA_AGENT_EXE=$TOVA_BUILD/windows/tova-support.exe \
    TOVA_PROBE_EXE=$TOVA_BUILD/windows/window_probe.exe "$PYTHON" measure_startup.py --runs 3)
