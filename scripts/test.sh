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
    --output-on-failure -E peer_selftest

log "fuzz targets, ${TOVA_FUZZ_SECONDS:=20} s each, under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$TOVA_ROOT" -B "$TOVA_BUILD/fuzz" -G Ninja -DTOVA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$TOVA_BUILD/fuzz"
fuzz_pids=()
for target in parse_input_events read_json_int receive_loop; do
    mkdir -p "$TOVA_BUILD/fuzz/corpus-$target"
    "$TOVA_BUILD/fuzz/fuzz_$target" -max_total_time="$TOVA_FUZZ_SECONDS" -print_final_stats=1 \
        "$TOVA_BUILD/fuzz/corpus-$target" > "$TOVA_BUILD/fuzz/$target.log" 2>&1 &
    fuzz_pids+=($!)
done
fuzz_failed=0
for i in "${!fuzz_pids[@]}"; do
    wait "${fuzz_pids[$i]}" || fuzz_failed=1
done
for target in parse_input_events read_json_int receive_loop; do
    printf '%s: %s\n' "$target" "$(grep -m1 -E '^stat::number_of_executed_units' "$TOVA_BUILD/fuzz/$target.log" || true)"
done
if [ "$fuzz_failed" != 0 ]; then
    tail -n 40 "$TOVA_BUILD"/fuzz/*.log
    echo "a fuzz target found a failure" >&2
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
log "end-to-end tests of the build with the GDI capture fallback"
ctest --test-dir "$TOVA_BUILD/windows-gdi" --output-on-failure -R '^e2e_'
