#!/usr/bin/env bash
# The support server as three instances that share their state in Redis, behind haproxy on port 443, in a
# private network namespace of its own (as root): redis-server, haproxy and the instances are started and
# ended by the tests (tests/server/test_cluster.py): codes unique across instances, a join and a rejoin that
# reach another instance than the agent's, the guess budget shared, an instance killed in a session; then the
# viewer in Chromium against the same set-up.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
if [ -z "${TOVA_IN_NETNS:-}" ]; then
    ensure_packages
    ensure_viewer_tools
    exec unshare -n env TOVA_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up
cd "$TOVA_ROOT"
"$PYTHON" -m unittest tests/server/test_cluster.py
# The viewer in Chromium against the same set-up: redirects followed, a rejoin at the instance that holds it.
(cd tests/viewer && node --test --test-concurrency=1 cluster_viewer.test.mjs)
