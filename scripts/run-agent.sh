#!/usr/bin/env bash
# Builds tova-support.exe, starts the bundled local support server on 127.0.0.1:443 and runs the agent
# under Wine on your display (or on a private Xvfb display when there is none). It is built with the GDI
# capture fallback, so that under Wine, where desktop duplication never opens, a technician sees a live desktop.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
log "building tova-support.exe with the GDI capture fallback (TOVA_GDI_CAPTURE=ON)"
build_windows_gdi
make_certs
start_display
make_prefix

PEER_PID=
cleanup() {
    [ -n "$PEER_PID" ] && kill "$PEER_PID" 2>/dev/null
    stop_environment
}
trap cleanup EXIT

log "starting the local support server on https://localhost:443/api/v1/support/ws"
start_demo_peer
read -r TYPE_JOINED TYPE_CHAT TYPE_START_STREAM < <("$PYTHON" - "$TOVA_ROOT/tools/peer" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from protocol import MessageType
print(int(MessageType.TechnicianJoined), int(MessageType.Chat), int(MessageType.StartStream))
PY
)

cat <<TEXT

The agent's window "TOVA Remote Support" opens on display $DISPLAY, with a tray icon.
It connects to the local server, announces this computer and shows the support code the server
gave it, ${SUPPORT_CODE:0:3} ${SUPPORT_CODE:3:3} ${SUPPORT_CODE:6:3}, with "Waiting for a technician to connect...".
See what the server received:
    curl -s http://127.0.0.1:8444/connections
Play the technician (type $TYPE_JOINED: joined, $TYPE_CHAT: chat):
    curl -s -X POST http://127.0.0.1:8444/act -d '[{"op":"send","type":$TYPE_JOINED,"payload":"Sam"}]'
    curl -s -X POST http://127.0.0.1:8444/act -d '[{"op":"send","type":$TYPE_CHAT,"payload":"Hello!"}]'
This build captures through GDI where desktop duplication cannot be opened (as under Wine): after
    curl -s -X POST http://127.0.0.1:8444/act -d '[{"op":"send","type":$TYPE_START_STREAM,"payload":"{\"codec\":2}"}]'
the server receives a "capture_gdi" status already and then live JPEG tiles of the desktop.
To stop: close the window, or choose "Exit" from the tray icon's menu (Ctrl+C here also works).
TEXT
if [ -n "${TOVA_XVFB_PID:-}" ]; then
    cat <<TEXT
There is no display here, so it runs on the private Xvfb display $DISPLAY. Take a screenshot with
    DISPLAY=$DISPLAY import -window root screenshot.png
TEXT
fi
echo
# Under `set -e` a failing command would end the script before its code could be reported.
code=0
wine "$TOVA_BUILD/windows-gdi/tova-support.exe" || code=$?
log "tova-support.exe exited with code $code"
