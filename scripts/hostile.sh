#!/usr/bin/env bash
# Hostile peers: tova-support.exe built with the GDI capture fallback, under Wine on a private Xvfb display,
# against a server that sends every message type with random and malformed payloads for 10 minutes
# (TOVA_HOSTILE_SECONDS; seed TOVA_HOSTILE_SEED), Pinging every half second, then ends the session with
# EndSession (TOVA_HOSTILE_END: endsession, close, oversized or all) (tools/e2e/hostile.py). Run it in a
# private network namespace (the server binds 127.0.0.1:443):
#   unshare -n bash -c 'ip link set lo up && bash scripts/hostile.sh'
# TOVA_WINDOWS_DIR, TOVA_AGENT_EXE and TOVA_PROBE_EXE pick another build (scripts/lib.sh run_e2e_tool).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

run_e2e_tool windows-gdi hostile.py --seconds "${TOVA_HOSTILE_SECONDS:-600}" --seed "${TOVA_HOSTILE_SEED:-12}" \
    --end "${TOVA_HOSTILE_END:-endsession}"
