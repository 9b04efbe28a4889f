#!/usr/bin/env bash
# The support server as three instances that share their state in Redis, behind haproxy on port 443, in a
# private network namespace of its own (as root): redis-server, haproxy and the instances are started and
# ended by the tests (tests/server/test_cluster.py): codes unique across instances, a join and a rejoin that
# reach another instance than the agent's, the guess budget shared, an instance killed in a session.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
if [ -z "${TOVA_IN_NETNS:-}" ]; then
    ensure_packages
    exec unshare -n env TOVA_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
cd "$TOVA_ROOT"
"$PYTHON" -m unittest tests/server/test_cluster.py "$@"
