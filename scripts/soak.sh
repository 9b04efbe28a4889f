#!/usr/bin/env bash
# A streaming soak of tova-support.exe built with the GDI capture fallback, under Wine on a private Xvfb
# display against the local server: an animating window, input, chat, clipboard traffic, display selections
# and Pings for 30 minutes (TOVA_SOAK_MINUTES), private memory, handles, GDI objects and windows sampled every
# minute (TOVA_SOAK_INTERVAL seconds) (tools/e2e/soak.py). Samples go to $TOVA_RUN/soak.csv and the plot to
# docs/soak.png (TOVA_SOAK_PLOT). Run it in a private network namespace (the server binds 127.0.0.1:443):
#   unshare -n bash -c 'ip link set lo up && bash scripts/soak.sh'
# TOVA_WINDOWS_DIR, TOVA_AGENT_EXE and TOVA_PROBE_EXE pick another build (scripts/lib.sh run_e2e_tool).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

run_e2e_tool windows-gdi soak.py --minutes "${TOVA_SOAK_MINUTES:-30}" --interval "${TOVA_SOAK_INTERVAL:-60}" \
    --warmup "${TOVA_SOAK_WARMUP:-120}" --csv "$TOVA_RUN/soak.csv" --plot "${TOVA_SOAK_PLOT:-$TOVA_ROOT/docs/soak.png}"
