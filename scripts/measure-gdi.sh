#!/usr/bin/env bash
# Frames per second and CPU use of tova-support.exe built with the GDI capture fallback, under Wine on a
# private Xvfb display against the local server: idle, while a window animates, and idle again
# (tools/e2e/measure_gdi.py). Run it in a private network namespace (the server binds 127.0.0.1:443):
#   unshare -n bash -c 'ip link set lo up && bash scripts/measure-gdi.sh'
# TOVA_WINDOWS_DIR, TOVA_AGENT_EXE and TOVA_PROBE_EXE pick another build (scripts/lib.sh run_e2e_tool).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

run_e2e_tool windows-gdi measure_gdi.py
