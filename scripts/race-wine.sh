#!/usr/bin/env bash
# Races under Wine against the local peer, every wait bounded:
#  - the transport: close() during receive, during send and during connect, ROUNDS rounds each, in one
#    Windows test process (tests/win/ws_transport_race_test.cpp);
#  - the agent: the window closed at a random moment of a running session, ROUNDS agent runs spread over
#    WORKERS private network namespaces, each with its own X display, Wine prefix and peer
#    (tools/e2e/race_window_close.py); every run must end with exit code 0 within 5 s of the close.
# Both run side by side. Logs in build/race-wine/.
#
# Usage: scripts/race-wine.sh [ROUNDS (1000)] [WORKERS (8)]
# Run it as root or with sudo rights for unshare; it makes the namespaces itself.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

rounds=${1:-1000}
workers=${2:-8}
out=$TOVA_BUILD/race-wine
mkdir -p "$out"

build_windows >/dev/null
win=${TOVA_WINDOWS_DIR:-$TOVA_BUILD/windows}

# Every namespace copies one prefix made beforehand, instead of each creating its own.
export TOVA_PREFIX_TEMPLATE=$TOVA_RUN/wine-template
make_prefix_template "$TOVA_PREFIX_TEMPLATE"

# One private namespace: its own loopback, display, prefix and peer (scripts/lib.sh). $1: run directory; the
# rest: command.
in_namespace() {
    local run=$1
    shift
    run_in_private_environment "$run" "$win/window_probe.exe" "$@"
}

log "close during receive, send and connect: $rounds rounds each; window closed mid-session: $rounds runs over $workers namespaces"
start=$(date +%s)
# A round takes about 50 ms; far beyond that is a hang, and the bound fails it.
in_namespace "$out/transport" env TOVA_RACE_ROUNDS="$rounds" timeout -k 10 $((rounds + 300)) \
    "$PYTHON" "$TOVA_ROOT/tests/win/run_with_peer.py" "$win/tova_win_tests.exe" --gtest_filter='WsTransportRace.*' \
    > "$out/transport.log" 2>&1 &
transport_pid=$!

window_pids=()
for i in $(seq 0 $((workers - 1))); do
    share=$(((rounds + workers - 1 - i) / workers))
    # A run takes about 3.5 s; 20 s each is a bound that only a hang reaches.
    in_namespace "$out/worker-$i" env -C "$TOVA_ROOT/tools/e2e" TOVA_AGENT_EXE="$win/tova-support.exe" \
        TOVA_PROBE_EXE="$win/window_probe.exe" timeout -k 10 $((share * 40 + 120)) \
        "$PYTHON" race_window_close.py "$share" > "$out/worker-$i.log" 2>&1 &
    window_pids+=($!)
done

failed=0
if wait $transport_pid; then
    transport_result="clean"
else
    transport_result="FAILED (exit $?, $out/transport.log)"
    failed=1
fi
transport_end=$(date +%s)
window_failed=0
for i in "${!window_pids[@]}"; do
    if ! wait "${window_pids[$i]}"; then
        window_failed=1
        grep -E '^round ' "$out/worker-$i.log" | sed "s/^/worker $i: /" || tail -n 5 "$out/worker-$i.log"
    fi
done
end=$(date +%s)
grep -E '^\[ +(OK|FAILED) +\]|race seed|Failure|round [0-9]+' "$out/transport.log" | head -n 40 || true
clean_runs=$(cat "$out"/worker-*.log | sed -nE 's/^race_window_close: ([0-9]+) of [0-9]+ rounds ended cleanly.*/\1/p' |
    paste -sd+ | bc)
echo "transport races ($rounds rounds each of close during receive, send and connect): $transport_result in $((transport_end - start)) s"
echo "window closed mid-session: ${clean_runs:-0} of $rounds runs ended with exit code 0 within 5 s, in $((end - start)) s"
if [ $failed -ne 0 ] || [ $window_failed -ne 0 ] || [ "${clean_runs:-0}" -ne "$rounds" ]; then
    exit 1
fi
