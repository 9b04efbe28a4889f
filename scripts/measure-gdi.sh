#!/usr/bin/env bash
# Frames per second, CPU use and where each frame's time goes, of tova-support.exe built with the GDI capture
# fallback, under Wine on a private Xvfb display against the local server: idle, while a small window animates,
# idle again, while a 1024x768 window of text moves 8 px every 16 ms at maxFps 60, and idle after it
# (tools/e2e/measure_gdi.py). Fails when the agent uses more than 10 % of a core while the screen is idle. The
# agent is built in build/measure-gdi with the session's diagnostic lines on (TOVA_VERBOSE), which carry its
# stage times; otherwise as build/windows-gdi. Run it in a private network namespace (the server binds
# 127.0.0.1:443):
#   unshare -n bash -c 'ip link set lo up && bash scripts/measure-gdi.sh'
# TOVA_MEASURE_SECONDS sets the length of each phase (default 20); TOVA_WINDOWS_DIR, TOVA_AGENT_EXE and
# TOVA_PROBE_EXE pick another build (scripts/lib.sh run_e2e_tool).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

export TOVA_WINDOWS_DIR=${TOVA_WINDOWS_DIR:-$TOVA_BUILD/measure-gdi}
# TOVA_VERBOSE stays in the build's cache for run_e2e_tool's configure.
build_windows -DTOVA_GDI_CAPTURE=ON -DTOVA_VERBOSE=ON >/dev/null
run_e2e_tool windows-gdi measure_gdi.py
