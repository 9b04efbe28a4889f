#!/usr/bin/env bash
# Every test: the native unit tests (also under ASan and UBSan), then the Windows-side tests and the
# end-to-end tests of tova-support.exe under Wine against the local peer.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
log "native build and unit tests"
build_native
ctest --test-dir "$TOVA_BUILD/native" --output-on-failure

log "native unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
TOVA_BUILD_SAVED=$TOVA_BUILD
cmake -S "$TOVA_ROOT" -B "$TOVA_BUILD/native-asan" -G Ninja -DTOVA_SANITIZE=address,undefined >/dev/null
cmake --build "$TOVA_BUILD/native-asan"
UBSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$TOVA_BUILD/native-asan" --output-on-failure

log "Windows build"
build_windows

trap stop_environment EXIT
make_certs
TOVA_FORCE_XVFB=1 start_display
make_prefix
export TOVA_BUILD_WINDOWS=$TOVA_BUILD/windows
log "Windows-side and end-to-end tests under Wine (display $DISPLAY)"
ctest --test-dir "$TOVA_BUILD/windows" --output-on-failure
