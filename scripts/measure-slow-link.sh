#!/usr/bin/env bash
# A technician on a throttled link (TOVA_SLOW_RATE bytes a second towards the browser, default 200000)
# watches a moving window for TOVA_SLOW_SECONDS (default 30): prints the server's memory, its heals, the
# picture's age in the viewer and the time the picture takes to heal. Run it in a network namespace:
#   unshare -n bash -c 'ip link set lo up && bash scripts/measure-slow-link.sh'
set -euo pipefail
source "$(dirname "$0")/lib.sh"

start_viewer_environment
cd "$TOVA_ROOT/tests/viewer"
node slow_link.mjs
