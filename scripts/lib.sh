# Shared set-up for the run and test commands: packages, builds, certificates, the Wine prefix and the
# X display. Sourced, not run.

TOVA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOVA_BUILD=${TOVA_BUILD:-$TOVA_ROOT/build}
TOVA_RUN=${TOVA_RUN:-$TOVA_BUILD/run}
PYTHON=/usr/bin/python3   # Debian's, with python3-websockets

TOVA_PACKAGES=(cmake ninja-build g++ googletest libgtest-dev libgmock-dev libbenchmark-dev libyuv-dev clang-14 libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64 xvfb xauth x11-utils xdotool xclip imagemagick libgl1-mesa-dri
    python3 python3-websockets python3-numpy python3-matplotlib openssl procps icoutils iproute2
    redis-server python3-redis python3-hiredis haproxy
    nodejs chromium ffmpeg)  # nodejs brings npm (Debian: add npm where it does not)

log() { printf '==> %s\n' "$*"; }

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
    local missing=()
    for p in "${TOVA_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        log "installing ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# playwright-core for the viewer's browser tests, from tests/viewer/package-lock.json (it drives the system's
# Chromium; no browser is downloaded).
ensure_viewer_tools() {
    if [ ! -d "$TOVA_ROOT/tests/viewer/node_modules/playwright-core" ]; then
        log "installing playwright-core for the viewer tests"
        (cd "$TOVA_ROOT/tests/viewer" && npm ci --no-audit --no-fund --loglevel=error)
    fi
}

build_native() {
    local dir=$TOVA_BUILD/native
    cmake -S "$TOVA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
    cmake --build "$dir"
}

# TOVA_BUILD_TARGETS (names separated by blanks) builds only those, e.g. tova-support; default all.
build_windows() {
    local dir=${TOVA_WINDOWS_DIR:-$TOVA_BUILD/windows}
    cmake -S "$TOVA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$TOVA_ROOT/cmake/mingw-w64-x86_64.cmake" "$@" >/dev/null
    local targets=()
    for t in ${TOVA_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
    cmake --build "$dir" "${targets[@]}"
}

# The agent with the GDI capture fallback (TOVA_GDI_CAPTURE=ON), in a build directory of its own.
build_windows_gdi() {
    TOVA_WINDOWS_DIR=$TOVA_BUILD/windows-gdi build_windows -DTOVA_GDI_CAPTURE=ON "$@"
}

# Test certificate authority and server certificates, made fresh for each run directory.
make_certs() {
    export TOVA_CERTS=$TOVA_RUN/certs
    mkdir -p "$TOVA_CERTS"
    bash "$TOVA_ROOT/tools/peer/certs.sh" "$TOVA_CERTS" >/dev/null
}

# An X display: the user's if there is one (unless forced), else a private Xvfb.
start_display() {
    if [ -n "${DISPLAY:-}" ] && [ -z "${TOVA_FORCE_XVFB:-}" ] && xdpyinfo >/dev/null 2>&1; then
        return
    fi
    local n=91
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    TOVA_XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && return; sleep 0.1; done
    echo "Xvfb did not start" >&2
    return 1
}

# A private Wine prefix that trusts the test CA, reports Windows 10 and draws its own title bars. Given the
# path of window_probe.exe, it also holds the Wine desktop open for the whole run (start_desktop_keeper).
make_prefix() {
    export WINEPREFIX=$TOVA_RUN/wine-prefix
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/.tova-ready" ]; then
        log "creating the Wine prefix $WINEPREFIX"
        rm -rf "$WINEPREFIX"
        wineboot -i </dev/null >/dev/null 2>&1
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
        wine winecfg -v win10 </dev/null >/dev/null 2>&1
        wineserver -w
        touch "$WINEPREFIX/.tova-ready"
    fi
    "$PYTHON" "$TOVA_ROOT/tools/peer/wine_trust.py" "$TOVA_CERTS/ca.der" "$TOVA_RUN/ca.reg"
    # A persistent wineserver, started before the run's first Wine program and warmed up, so that each
    # program starts in well under a second. Started later, -p fails while another program's server is up,
    # and that server ends a few seconds after its last program: the next program then starts a new one,
    # whose system processes keep that program's standard handles, and a caller reading its pipes waits for
    # them to end too. Whatever an earlier run of this prefix left running (a persistent server outlives a
    # killed script) ends first.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    wineserver -p
    wine reg import "$TOVA_RUN/ca.reg" </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1 || true
    if [ -n "${1:-}" ]; then start_desktop_keeper "$1"; fi
}

# Holds the Wine desktop open until the wineserver ends (window_probe keep-desktop). Wine closes a desktop
# a second after its last program ends; the next program then starts a new desktop process, which keeps
# that program's standard handles: a test reading a probe's output would wait for the desktop to end.
start_desktop_keeper() {
    local log_file=$TOVA_RUN/desktop-keeper.log
    : > "$log_file"
    wine "$1" keep-desktop </dev/null >"$log_file" 2>&1 &
    for _ in $(seq 200); do grep -q '^ready' "$log_file" && return; sleep 0.1; done
    echo "window_probe keep-desktop did not start: $(cat "$log_file")" >&2
    return 1
}

# What a script that runs the agent under Wine sets up: the certificates, a private Xvfb display and the Wine
# prefix (with the desktop held open when given window_probe.exe), ended again (stop_environment) when the
# script exits.
start_wine_environment() {
    trap stop_environment EXIT
    make_certs
    TOVA_FORCE_XVFB=1 start_display
    make_prefix "$@"
}

# What a script that runs the viewer's browser tests against the agent sets up: the packages, playwright-core,
# the agent built with the GDI capture fallback (the build that streams under Wine), the Wine environment, and
# TOVA_AGENT_EXE and TOVA_PROBE_EXE for tests/viewer's harness.
start_viewer_environment() {
    ensure_packages
    ensure_viewer_tools
    build_windows_gdi
    start_wine_environment "$TOVA_BUILD/windows-gdi/window_probe.exe"
    export TOVA_AGENT_EXE=$TOVA_BUILD/windows-gdi/tova-support.exe TOVA_PROBE_EXE=$TOVA_BUILD/windows-gdi/window_probe.exe
}

# The bundled support server on 127.0.0.1:443 (control API on 8444), which hands the first agent that
# connects a random support code, as the real server does. Sets PEER_PID and SUPPORT_CODE.
start_demo_peer() {
    "$PYTHON" "$TOVA_ROOT/tools/peer/peer.py" --cert "$TOVA_CERTS/server.pem" --key "$TOVA_CERTS/server.key" \
        --port 443 --control-port 8444 > "$TOVA_RUN/peer.log" 2>&1 &
    PEER_PID=$!
    for _ in $(seq 100); do grep -q 'peer ready' "$TOVA_RUN/peer.log" 2>/dev/null && break; sleep 0.1; done
    SUPPORT_CODE=$(printf '%03d%03d%03d' $((RANDOM % 1000)) $((RANDOM % 1000)) $((RANDOM % 1000)))
    "$PYTHON" - "$SUPPORT_CODE" "$TOVA_ROOT/tools/peer" <<'PY'
import json, sys, urllib.request
sys.path.insert(0, sys.argv[2])
from protocol import MessageType
script = [{"op": "send", "type": MessageType.SupportCode, "payload": sys.argv[1]}]
urllib.request.urlopen(urllib.request.Request("http://127.0.0.1:8444/script", data=json.dumps(script).encode(),
                                              method="POST"), timeout=10).read()
PY
}

# The reference support server (server/) on 127.0.0.1:443, its log in $TOVA_RUN/server.log. Sets SERVER_PID
# and SUPPORT_TOKEN (the technicians' sign-in token, kept in $TOVA_RUN/technician-token with mode 600).
start_support_server() {
    "$PYTHON" "$TOVA_ROOT/server/tova_server.py" --cert "$TOVA_CERTS/server.pem" --key "$TOVA_CERTS/server.key" \
        --port 443 --token-file "$TOVA_RUN/technician-token" "$@" > "$TOVA_RUN/server.log" 2>&1 &
    SERVER_PID=$!
    for _ in $(seq 100); do grep -q 'server ready' "$TOVA_RUN/server.log" 2>/dev/null && break; sleep 0.1; done
    grep -q 'server ready' "$TOVA_RUN/server.log" || { cat "$TOVA_RUN/server.log" >&2; return 1; }
    SUPPORT_TOKEN=$(cat "$TOVA_RUN/technician-token")
}

# Ends the prefix's wineserver (and with it every Wine program of the prefix) and the private Xvfb. Each step
# runs whatever the one before it did: this runs from EXIT traps, under `set -e`.
stop_environment() {
    if [ -n "${WINEPREFIX:-}" ]; then wineserver -k 2>/dev/null || true; fi
    if [ -n "${TOVA_XVFB_PID:-}" ]; then
        kill "$TOVA_XVFB_PID" 2>/dev/null || true
        wait "$TOVA_XVFB_PID" 2>/dev/null || true
        TOVA_XVFB_PID=
    fi
    return 0
}

# One line about what listens on TCP port $1 ("python3 (pid 1234)"), or nothing when the port is free.
port_holder() {
    local line
    line=$(ss -Hltnp "sport = :$1" 2>/dev/null | head -n 1) || true
    [ -n "$line" ] || return 0
    local who
    who=$(printf '%s' "$line" | sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\1 (pid \2)/p')
    printf '%s\n' "${who:-another program}"
}
