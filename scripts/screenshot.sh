#!/usr/bin/env bash
# Refreshes docs/screenshot.png: the agent's window under Xvfb, connected to the local server.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
build_windows
make_certs
TOVA_FORCE_XVFB=1 start_display
make_prefix

PEER_PID= AGENT_PID=
cleanup() {
    [ -n "$AGENT_PID" ] && kill "$AGENT_PID" 2>/dev/null
    [ -n "$PEER_PID" ] && kill "$PEER_PID" 2>/dev/null
    stop_environment
}
trap cleanup EXIT

"$PYTHON" "$TOVA_ROOT/tools/peer/peer.py" --cert "$TOVA_CERTS/server.pem" --key "$TOVA_CERTS/server.key" \
    --port 443 --control-port 8444 > "$TOVA_RUN/peer.log" 2>&1 &
PEER_PID=$!
for _ in $(seq 100); do grep -q 'peer ready' "$TOVA_RUN/peer.log" 2>/dev/null && break; sleep 0.1; done
# The local server gives the agent a support code as soon as it connects, as the real one does.
code=$(printf '%03d%03d%03d' $((RANDOM % 1000)) $((RANDOM % 1000)) $((RANDOM % 1000)))
"$PYTHON" - "$code" <<'PY'
import json, sys, urllib.request
script = [{"op": "send", "type": 41, "payload": sys.argv[1]}]
urllib.request.urlopen(urllib.request.Request("http://127.0.0.1:8444/script", data=json.dumps(script).encode(),
                                              method="POST"), timeout=10).read()
PY

wine "$TOVA_BUILD/windows/tova-support.exe" >/dev/null 2>&1 &
AGENT_PID=$!
wine "$TOVA_BUILD/windows/inspector.exe" wait-window "TOVA Remote Support" 20000 >/dev/null
sleep 1.5
window=$(xdotool search --name '^TOVA Remote Support$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$window")"
# Wine draws its own frame around the client area; keep a margin for it.
mkdir -p "$TOVA_ROOT/docs"
import -window root -crop "$((WIDTH + 16))x$((HEIGHT + 40))+$((X > 8 ? X - 8 : 0))+$((Y > 32 ? Y - 32 : 0))" \
    +repage -bordercolor black -border 1 -fuzz 2% -trim +repage "$TOVA_ROOT/docs/screenshot.png"
log "wrote docs/screenshot.png"
