#!/usr/bin/env bash
# Builds tova-support.exe, starts the reference support server (server/) on 127.0.0.1:443 and runs the agent
# under Wine on your display (or on a private Xvfb display when there is none); prints the viewer's address,
# the technician's sign-in token and each support code the server gives the agent. The agent is built with the
# GDI capture fallback, so that under Wine, where desktop duplication never opens, the technician sees a live
# desktop. The agent's own diagnostics go to build/run/agent.log.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

SERVER_PID=
CODES_PID=
AGENT_PID=
cleanup() {
    # Every step runs, whatever the one before it did.
    if [ -n "$AGENT_PID" ]; then kill "$AGENT_PID" 2>/dev/null || true; fi
    if [ -n "$SERVER_PID" ]; then
        kill "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    if [ -n "$CODES_PID" ]; then kill "$CODES_PID" 2>/dev/null || true; fi
    stop_environment
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Port 443 first, before minutes of building: the server cannot start while something else holds it.
holder=$(port_holder 443)
if [ -n "$holder" ]; then
    echo "Port 443 is taken by $holder: end it, or run this in a network namespace of its own:" \
         "unshare -n bash -c 'ip link set lo up && bash scripts/run-agent.sh'" >&2
    exit 1
fi

ensure_packages
log "building tova-support.exe with the GDI capture fallback (TOVA_GDI_CAPTURE=ON)"
TOVA_BUILD_TARGETS=tova-support build_windows_gdi
make_certs
start_display
make_prefix

log "starting the support server on https://localhost/ (agents on wss://localhost/api/v1/support/ws)"
start_support_server

cat <<TEXT

The agent's window "TOVA Remote Support" opens on display $DISPLAY, with a tray icon. It connects to the
server, announces this computer and shows its nine-digit support code, which is also printed here.

Open the technician's viewer:   https://localhost/
(the certificate comes from the test CA in $TOVA_CERTS/ca.pem: import it into the browser, or accept the
warning once). Sign in with the technician token:
    $SUPPORT_TOKEN
(kept in $TOVA_RUN/technician-token, readable only by you), enter the support code and your name: the
picture starts by itself.
The server's log: $TOVA_RUN/server.log    The agent's log: $TOVA_RUN/agent.log
To stop: close the agent's window, or choose "Exit" from its tray icon's menu (Ctrl+C here also works).
TEXT
if [ -n "${TOVA_XVFB_PID:-}" ]; then
    cat <<TEXT
There is no display here, so the agent's window is on a private Xvfb display ($DISPLAY) that nobody sees: its
support codes are printed below, and once you have joined, the viewer shows that desktop. A picture of it:
    DISPLAY=$DISPLAY import -window root $TOVA_RUN/agent-screen.png
TEXT
fi
echo

# Each code the server issues, as it issues it (a new one after "New code", or when the agent connects again).
tail -n +1 -F --pid=$$ "$TOVA_RUN/server.log" 2>/dev/null |
    sed -un 's/.* code \([0-9]\{3\} [0-9]\{3\} [0-9]\{3\}\) issued to .*/==> support code: \1/p' &
CODES_PID=$!

wine "$TOVA_BUILD/windows-gdi/tova-support.exe" </dev/null >"$TOVA_RUN/agent.log" 2>&1 &
AGENT_PID=$!
# Under `set -e` a failing command would end the script before its code could be reported.
code=0
wait "$AGENT_PID" || code=$?
AGENT_PID=
log "tova-support.exe exited with code $code"
