#!/usr/bin/env bash
# The support server as a relay under load, as a table (nothing here is a test): simulated agents that each
# send 1 MiB/s of picture tiles (64 tiles of 16 KiB a second) and technicians that each send 60 input batches
# a second, on loopback in a private network namespace of its own (as root). First one instance (one process,
# the embedded state, no front), then three instances sharing Redis behind haproxy on port 443.
#   TOVA_LOAD_ONE=30,60,90 TOVA_LOAD_THREE=90,180 TOVA_LOAD_SECONDS=20 bash scripts/measure-server-load.sh
# Further options of tests/server/measure_relay.py (tile size, rates) go after the script's name.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
if [ -z "${TOVA_IN_NETNS:-}" ]; then
    ensure_packages
    exec unshare -n env TOVA_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
cd "$TOVA_ROOT"
seconds=${TOVA_LOAD_SECONDS:-20}
"$PYTHON" tests/server/measure_relay.py --sessions "${TOVA_LOAD_ONE:-1,30,45,60}" --seconds "$seconds" \
    --label "1 instance   " "$@"
"$PYTHON" tests/server/measure_relay.py --cluster 3 --sessions "${TOVA_LOAD_THREE:-90,135}" --seconds "$seconds" \
    --label "3 + haproxy  " "$@"
