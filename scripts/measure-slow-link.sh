#!/usr/bin/env bash
# A technician on a throttled link (TOVA_SLOW_RATE bytes a second towards the browser, default 200000)
# watches a moving window for TOVA_SLOW_SECONDS (default 30): prints the server's memory, its heals, the
# picture's age in the viewer and the time the picture takes to heal. Run it in a network namespace:
#   unshare -n bash -c 'ip link set lo up && bash scripts/measure-slow-link.sh'
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
ensure_viewer_tools
build_windows_gdi
make_certs
TOVA_FORCE_XVFB=1 start_display
make_prefix
trap stop_environment EXIT
export TOVA_AGENT_EXE=$TOVA_BUILD/windows-gdi/tova-support.exe TOVA_PROBE_EXE=$TOVA_BUILD/windows-gdi/window_probe.exe
cd "$TOVA_ROOT/tests/viewer"
node slow_link.mjs
