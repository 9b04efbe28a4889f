#!/usr/bin/env bash
# Frames per second and CPU use of tova-support.exe built with the GDI capture fallback, under Wine on a
# private Xvfb display against the local server: idle, while a window animates, and idle again. Run it in a
# private network namespace (the server binds 127.0.0.1:443):
#   unshare -n bash -c 'ip link set lo up && bash scripts/measure-gdi.sh'
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build_windows_gdi
start_wine_environment "$TOVA_BUILD/windows-gdi/window_probe.exe"
cd "$TOVA_ROOT/tests/e2e"
TOVA_AGENT_EXE=$TOVA_BUILD/windows-gdi/tova-support.exe TOVA_PROBE_EXE=$TOVA_BUILD/windows-gdi/window_probe.exe \
    "$PYTHON" measure_gdi.py
