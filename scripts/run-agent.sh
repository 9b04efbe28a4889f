#!/usr/bin/env bash
# Builds tova-support.exe, starts the reference support server (server/) on 127.0.0.1:443 and runs the agent
# under Wine on your display (or on a private Xvfb display when there is none); prints the viewer's address
# and the technician's sign-in token. The agent is built with the GDI capture fallback, so that under Wine,
# where desktop duplication never opens, the technician sees a live desktop.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
log "building tova-support.exe with the GDI capture fallback (TOVA_GDI_CAPTURE=ON)"
build_windows_gdi
make_certs
start_display
make_prefix

SERVER_PID=
cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
    stop_environment
}
trap cleanup EXIT

log "starting the support server on https://localhost/ (agents on wss://localhost/api/v1/support/ws)"
start_support_server

cat <<TEXT

The agent's window "TOVA Remote Support" opens on display $DISPLAY, with a tray icon. It connects to the
server, announces this computer and shows its nine-digit support code.

Open the technician's viewer:   https://localhost/
(the certificate comes from the test CA in $TOVA_CERTS/ca.pem: import it into the browser, or accept the
warning once). Sign in with the technician token:
    $SUPPORT_TOKEN
(kept in $TOVA_RUN/technician-token, readable only by you), enter the code that the agent's window shows
and your name, then "Start picture". The server's log: $TOVA_RUN/server.log
To stop: close the agent's window, or choose "Exit" from its tray icon's menu (Ctrl+C here also works).
TEXT
if [ -n "${TOVA_XVFB_PID:-}" ]; then
    cat <<TEXT
There is no display here, so the agent runs on the private Xvfb display $DISPLAY; the viewer shows it.
TEXT
fi
echo
# Under `set -e` a failing command would end the script before its code could be reported.
code=0
wine "$TOVA_BUILD/windows-gdi/tova-support.exe" || code=$?
log "tova-support.exe exited with code $code"
