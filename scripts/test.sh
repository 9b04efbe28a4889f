#!/usr/bin/env bash
# Every test: the native unit tests (also under ASan + UBSan and under TSan), the fuzz targets for a
# bounded time, then the Windows-side tests and the end-to-end tests of tova-support.exe under Wine
# against the local peer.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
log "native build and unit tests"
build_native
ctest --test-dir "$TOVA_BUILD/native" --output-on-failure

log "native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$TOVA_ROOT" -B "$TOVA_BUILD/native-asan" -G Ninja -DTOVA_SANITIZE=address,undefined >/dev/null
cmake --build "$TOVA_BUILD/native-asan"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir "$TOVA_BUILD/native-asan" --output-on-failure

log "native unit tests under ThreadSanitizer"
cmake -S "$TOVA_ROOT" -B "$TOVA_BUILD/native-tsan" -G Ninja -DTOVA_SANITIZE=thread >/dev/null
cmake --build "$TOVA_BUILD/native-tsan"
# Some kernels map memory where TSan's shadow should go; without address randomisation it always fits.
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R ctest --test-dir "$TOVA_BUILD/native-tsan" \
    --output-on-failure -E 'peer_selftest|hostile_selftest'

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

log "fuzz targets, ${TOVA_FUZZ_SECONDS:=60} s each, side by side"
fuzz_pids=()
for target in "${fuzz_targets[@]}"; do
    mkdir -p "$fuzz/corpus-$target"
    rm -rf "$fuzz/findings-$target"
    mkdir -p "$fuzz/findings-$target"
    # halt_on_error: without it UBSan reports and carries on, and the finding is lost. An input that takes
    # over 10 s is a finding too.
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$fuzz/fuzz_$target" -max_total_time="$TOVA_FUZZ_SECONDS" \
        -timeout=10 -print_final_stats=1 -artifact_prefix="$fuzz/findings-$target/" "$fuzz/corpus-$target" \
        > "$fuzz/$target.log" 2>&1 &
    fuzz_pids+=($!)
done
fuzz_failed=()
for i in "${!fuzz_pids[@]}"; do
    wait "${fuzz_pids[$i]}" || fuzz_failed+=("${fuzz_targets[$i]}")
done
printf '%-20s %12s %7s  %s\n' target executions edges findings
for target in "${fuzz_targets[@]}"; do
    log_file=$fuzz/$target.log
    runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log_file" | tail -n 1)
    edges=$(grep -oE ' cov: [0-9]+' "$log_file" | tail -n 1 | grep -oE '[0-9]+' || true)
    findings=$(ls "$fuzz/findings-$target" | tr '\n' ' ')
    printf '%-20s %12s %7s  %s\n' "$target" "${runs:-?}" "${edges:-?}" "${findings:-none}"
done
if [ ${#fuzz_failed[@]} -gt 0 ]; then
    for target in "${fuzz_failed[@]}"; do
        echo "--- $target ($fuzz/$target.log)"
        grep -E -A 20 'ERROR|property failed|runtime error' "$fuzz/$target.log" | head -n 40 || true
    done
    echo "fuzz targets with a finding: ${fuzz_failed[*]} (inputs in $fuzz/findings-<target>)" >&2
    exit 1
fi

log "Windows build"
build_windows
log "Windows build with the GDI capture fallback (TOVA_GDI_CAPTURE=ON)"
build_windows_gdi

trap stop_environment EXIT
make_certs
TOVA_FORCE_XVFB=1 start_display
make_prefix
export TOVA_BUILD_WINDOWS=$TOVA_BUILD/windows
log "Windows-side and end-to-end tests under Wine (display $DISPLAY)"
ctest --test-dir "$TOVA_BUILD/windows" --output-on-failure
log "end-to-end, size and reproducibility tests of the build with the GDI capture fallback"
ctest --test-dir "$TOVA_BUILD/windows-gdi" --output-on-failure -R '^e2e_|^release_size$|^reproducible_build$'
log "start-up time under Wine, 3 runs (scripts/measure-startup.sh runs 20)"
(cd "$TOVA_ROOT/tests/e2e" && TOVA_AGENT_EXE=$TOVA_BUILD/windows/tova-support.exe \
    TOVA_PROBE_EXE=$TOVA_BUILD/windows/window_probe.exe "$PYTHON" measure_startup.py --runs 3)
