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
    start_private_display
}

# A private Xvfb. It picks a free display number itself and names it (-displayfd): displays started side by
# side, in one network namespace or several (the X sockets in /tmp/.X11-unix are shared between namespaces),
# never take the same number, so no program sees, or closes, another one's windows.
# Now and then, with many started at once, one gives up at start: it is started again, up to three times.
start_private_display() {
    local fd number attempt log
    log=$(mktemp)
    for attempt in 1 2 3; do
        exec {fd}<> <(:)
        Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp >"$log" 2>&1 &
        TOVA_XVFB_PID=$!
        if read -r -t 20 -u "$fd" number; then
            exec {fd}>&-
            rm -f "$log"
            export DISPLAY=":$number"
            return 0
        fi
        exec {fd}>&-
        kill "$TOVA_XVFB_PID" 2>/dev/null || true
        wait "$TOVA_XVFB_PID" 2>/dev/null || true
    done
    echo "Xvfb did not start: $(tail -n 3 "$log" | tr '\n' ' ')" >&2
    rm -f "$log"
    return 1
}

# A private Wine prefix that trusts the test CA, reports Windows 10 and draws its own title bars. Given the
# path of window_probe.exe, it also holds the Wine desktop open for the whole run (start_desktop_keeper).
# With TOVA_PREFIX_TEMPLATE (a prefix that make_prefix_template made), a new prefix is a copy of it: seconds
# instead of the tens of seconds that wineboot takes to create one.
make_prefix() {
    export WINEPREFIX=$TOVA_RUN/wine-prefix
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/.tova-ready" ]; then
        rm -rf "$WINEPREFIX"
        if [ -n "${TOVA_PREFIX_TEMPLATE:-}" ] && [ -f "$TOVA_PREFIX_TEMPLATE/.tova-ready" ]; then
            mkdir -p "$(dirname "$WINEPREFIX")"
            cp -a "$TOVA_PREFIX_TEMPLATE" "$WINEPREFIX"
        else
            log "creating the Wine prefix $WINEPREFIX"
            create_prefix
        fi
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

# Creates the prefix $WINEPREFIX (Windows 10, Wine's own title bars) and marks it ready; its wineserver has
# ended when this returns.
create_prefix() {
    wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
    wine winecfg -v win10 </dev/null >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.tova-ready"
}

# A prefix for make_prefix to copy (TOVA_PREFIX_TEMPLATE), made once at $1 unless it is there already. It trusts
# no CA: each copy imports the run's own. Wine needs no display to create it.
make_prefix_template() {
    local template=$1
    [ -f "$template/.tova-ready" ] && return 0
    rm -rf "$template"
    mkdir -p "$(dirname "$template")"
    (
        export WINEPREFIX=$template WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        unset DISPLAY
        create_prefix
    )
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

# Whether commands can run in network namespaces of their own here (root, or sudo, and a kernel and container
# that allow unshare).
private_namespaces_available() {
    as_root unshare -n true >/dev/null 2>&1
}

# Runs a command in a network namespace of its own, with its own loopback (port 443 and the peers' ports are
# free there), X display (start_private_display) and Wine prefix in the run directory $1, the desktop held open
# by window_probe.exe $2; the certificates of TOVA_CERTS when it is set, else new ones in $1. Everything it
# started ends with it. As root (sudo otherwise): unshare makes the namespace.
#   run_in_private_environment RUN_DIR PROBE_EXE COMMAND [ARGS...]
run_in_private_environment() {
    local run=$1 probe=$2
    shift 2
    as_root unshare -n env TOVA_ROOT="$TOVA_ROOT" TOVA_BUILD="$TOVA_BUILD" TOVA_RUN="$run" TOVA_CERTS="${TOVA_CERTS:-}" \
        TOVA_PREFIX_TEMPLATE="${TOVA_PREFIX_TEMPLATE:-}" TOVA_ENVIRONMENT_PROBE="$probe" bash -c '
        set -euo pipefail
        ip link set lo up
        source "$TOVA_ROOT/scripts/lib.sh"
        trap stop_environment EXIT
        mkdir -p "$TOVA_RUN"
        if [ -z "$TOVA_CERTS" ]; then make_certs; else export TOVA_CERTS; fi
        start_private_display
        make_prefix "$TOVA_ENVIRONMENT_PROBE" >/dev/null
        "$@"' private-environment "$@"
}

# Runs one of the long-running tools of tools/e2e (soak, hostile peers, measurements) against the agent under
# Wine, on a private Xvfb display with the Wine prefix (start_wine_environment), from tools/e2e:
#   run_e2e_tool windows|windows-gdi TOOL.py [ARGS...]
# The build is TOVA_WINDOWS_DIR when it is set, else build/<variant>; it is brought up to date first (quietly).
# TOVA_AGENT_EXE and TOVA_PROBE_EXE, when set, name other executables to run.
run_e2e_tool() {
    local variant=$1 tool=$2
    shift 2
    local dir=${TOVA_WINDOWS_DIR:-$TOVA_BUILD/$variant} options=()
    [ "$variant" = windows-gdi ] && options=(-DTOVA_GDI_CAPTURE=ON)
    TOVA_WINDOWS_DIR=$dir build_windows "${options[@]}" >/dev/null
    export TOVA_AGENT_EXE=${TOVA_AGENT_EXE:-$dir/tova-support.exe} TOVA_PROBE_EXE=${TOVA_PROBE_EXE:-$dir/window_probe.exe}
    start_wine_environment "$TOVA_PROBE_EXE"
    cd "$TOVA_ROOT/tools/e2e"
    "$PYTHON" "$tool" "$@"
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

# The fuzz targets' build in $1 (cmake/fuzz.cmake: clang, the targets and the code they test under ASan and
# UBSan, with the fuzzer's coverage); further arguments go to cmake.
fuzz_configure() {
    cmake -S "$TOVA_ROOT" -B "$1" -G Ninja -DTOVA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${@:2}" >/dev/null
}

# What libFuzzer's logs (one per worker of a target) say: FUZZ_EXECUTIONS, the executions summed over the
# logs; FUZZ_EDGES, the most edges any of them covered ("?" when none says); FUZZ_FAILED, 1 when a log
# reports an error, a failed property or undefined behaviour.
fuzz_log_stats() {
    local count
    FUZZ_EXECUTIONS=0
    for count in $(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$@"); do
        FUZZ_EXECUTIONS=$((FUZZ_EXECUTIONS + count))
    done
    FUZZ_EDGES=$(cat "$@" | grep -oE ' cov: [0-9]+' | grep -oE '[0-9]+' | sort -n | tail -n 1 || true)
    FUZZ_EDGES=${FUZZ_EDGES:-?}
    FUZZ_FAILED=0
    if grep -qE "$FUZZ_FINDING" "$@"; then FUZZ_FAILED=1; fi
}
# A line of a libFuzzer log that reports a finding.
FUZZ_FINDING='ERROR: |property failed|runtime error'

# The lines around each finding in libFuzzer's logs, at most 40.
fuzz_findings() {
    grep -hE -A 20 "$FUZZ_FINDING" "$@" | head -n 40 || true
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
