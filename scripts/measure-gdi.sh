#!/usr/bin/env bash
# Frames per second, CPU use and where each frame's time goes, of tova-support.exe built with the GDI capture
# fallback, under Wine on a private Xvfb display against the local server: idle, while a small window animates,
# idle again, while a 1024x768 window of text moves 8 px every 16 ms at maxFps 60, and idle after it. Fails when
# the agent uses more than 10 % of a core while the screen is idle. The agent is built in build/measure-gdi with
# the session's diagnostic lines on (TOVA_VERBOSE), which carry its stage times; otherwise as build/windows-gdi.
# Run it in a private network namespace (the server binds 127.0.0.1:443):
#   unshare -n bash -c 'ip link set lo up && bash scripts/measure-gdi.sh'
# TOVA_MEASURE_SECONDS sets the length of each phase (default 20).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

dir=$TOVA_BUILD/measure-gdi
cmake -S "$TOVA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$TOVA_ROOT/cmake/mingw-w64-x86_64.cmake" -DTOVA_GDI_CAPTURE=ON -DTOVA_VERBOSE=ON >/dev/null
cmake --build "$dir" --target tova-support window_probe
start_wine_environment "$dir/window_probe.exe"
cd "$TOVA_ROOT/tests/e2e"
TOVA_AGENT_EXE=$dir/tova-support.exe TOVA_PROBE_EXE=$dir/window_probe.exe "$PYTHON" measure_gdi.py
