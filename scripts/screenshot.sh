#!/usr/bin/env bash
# Refreshes docs/screenshot.png: the agent's window under Xvfb, connected to the local server.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
build_windows
make_certs
TOVA_FORCE_XVFB=1 start_display
make_prefix "$TOVA_BUILD/windows/window_probe.exe"

PEER_PID= AGENT_PID=
cleanup() {
    [ -n "$AGENT_PID" ] && kill "$AGENT_PID" 2>/dev/null
    [ -n "$PEER_PID" ] && kill "$PEER_PID" 2>/dev/null
    stop_environment
}
trap cleanup EXIT

start_demo_peer

wine "$TOVA_BUILD/windows/tova-support.exe" >/dev/null 2>&1 &
AGENT_PID=$!
wine "$TOVA_BUILD/windows/window_probe.exe" wait-window "TOVA Remote Support" 20000 >/dev/null
sleep 1.5
window=$(xdotool search --name '^TOVA Remote Support$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$window")"
# Wine draws its own frame around the client area; keep a margin for it.
mkdir -p "$TOVA_ROOT/docs"
import -window root png:- | convert - -crop "$((WIDTH + 16))x$((HEIGHT + 40))+$((X > 8 ? X - 8 : 0))+$((Y > 32 ? Y - 32 : 0))" \
    +repage -bordercolor black -border 1 -fuzz 2% -trim +repage "$TOVA_ROOT/docs/screenshot.png"
log "wrote docs/screenshot.png"
