#!/usr/bin/env bash
# Start-up time of tova-support.exe under Wine on a private Xvfb display against the local server: from the
# start of the process to its window showing "Connecting...", and to the Announce arriving at the server;
# each of 20 runs (after one warm-up run), then the medians (tools/e2e/measure_startup.py). Run it in a
# private network namespace (the server binds 127.0.0.1:443):
#   unshare -n bash -c 'ip link set lo up && bash scripts/measure-startup.sh [--runs N]'
# TOVA_WINDOWS_DIR picks the build (default build/windows; build/windows-gdi for the GDI capture build);
# TOVA_AGENT_EXE and TOVA_PROBE_EXE other executables (scripts/lib.sh run_e2e_tool).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

run_e2e_tool windows measure_startup.py "$@"
