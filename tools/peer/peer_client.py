"""Test-side helper for peer.py: runs it as a subprocess and talks to its
control API (standard library only).

    with Peer(cert, key, port=18443, control_port=18444) as peer:
        peer.script([{"op": "send", "type": 1, "payload": "hi"}, {"op": "expect", "count": 1}])
        ... start the agent against wss://localhost:18443/api/v1/support/ws ...
        conn = peer.wait_messages(1)
        assert conn["messages"][0]["type"] == 2

Connection indexes (`conn_index`) count only connections that were upgraded
to WebSocket, in arrival order; refused requests (404, failed TLS handshakes)
are in `connections()` but not indexed.
"""

import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

PEER_PY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer.py")
WS_PATH = "/api/v1/support/ws"


def script_query(actions) -> str:
    """The `?script=...` suffix that makes a connection run `actions`."""
    return "?script=" + urllib.parse.quote(json.dumps(actions, separators=(",", ":")), safe="")


def payload(message: dict) -> bytes | None:
    """A recorded message's payload (None when it was too large to keep)."""
    b64 = message.get("payload_b64")
    return None if b64 is None else base64.b64decode(b64)


def free_port() -> int:
    """A loopback port that was free a moment ago."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PeerError(Exception):
    pass


class Peer:
    def __init__(self, cert, key, host="127.0.0.1", port=443, control_port=8444, python=None, ready_timeout=10.0, verbose=False, extra_args=()):
        self.host, self.port, self.control_port = host, port, control_port
        self.base = f"http://127.0.0.1:{control_port}"
        cmd = [python or sys.executable, PEER_PY, "--cert", cert, "--key", key, "--host", host, "--port", str(port), "--control-port", str(control_port)]
        if verbose:
            cmd.append("-v")
        cmd += list(extra_args)
        self._stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self._stderr, stdin=subprocess.DEVNULL)
        self._wait_ready(ready_timeout)

    def _wait_ready(self, timeout):
        ready = threading.Event()

        def watch():
            # Reads to EOF, not just to the ready line, so the peer never blocks on stdout.
            for line in self.proc.stdout:
                if line.strip() == b"peer ready":
                    ready.set()

        self._watcher = threading.Thread(target=watch, daemon=True)
        self._watcher.start()
        deadline = time.monotonic() + timeout
        while not ready.wait(0.02):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                err = self.stderr_text()
                self.close()
                raise PeerError(f"peer did not become ready (exit {self.proc.returncode}): {err}")

    def stderr_text(self) -> str:
        """What the peer wrote to stderr so far (kept after close())."""
        if self._stderr.closed:
            return self._stderr_final
        self._stderr.seek(0)
        return self._stderr.read().decode("utf-8", "replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if not self._stderr.closed:
            self._stderr_final = self.stderr_text()
            self._stderr.close()
        self._watcher.join(2)
        if not self._watcher.is_alive():
            self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---- URLs ----

    def ws_url(self, path=WS_PATH, actions=None, host="localhost") -> str:
        return f"wss://{host}:{self.port}{path}" + (script_query(actions) if actions is not None else "")

    # ---- control API ----

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request(self.base + path, data=data, method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=30) as resp:
                return json.load(resp)
        except urllib.error.HTTPError as e:
            raise PeerError(f"{method} {path}: {e.code} {e.read().decode('utf-8', 'replace')}") from None

    def script(self, actions):
        """Queues `actions` as the script of the next connection without `?script=`."""
        return self._call("POST", "/script", actions)

    def act(self, actions, conn=None):
        """Runs `actions` on a live connection (by id; default the newest)."""
        return self._call("POST", "/act" + (f"?conn={conn}" if conn is not None else ""), actions)

    def delay_next_upgrade(self, seconds):
        """Holds back the answer to the next WebSocket upgrade (one without `?delay=`)."""
        return self._call("POST", "/upgrade-delay", {"seconds": seconds})

    def connections(self, payloads=True) -> list:
        return self._call("GET", "/connections" + ("" if payloads else "?payloads=0"))["connections"]

    def reset(self):
        return self._call("POST", "/reset", None)

    def websockets(self, payloads=True) -> list:
        return [c for c in self.connections(payloads) if c["upgraded"]]

    def wait_for(self, predicate, timeout=10.0, interval=0.05, payloads=True):
        """Polls connections() until predicate(connections) is truthy; returns
        that value, or raises TimeoutError describing the last state."""
        deadline = time.monotonic() + timeout
        while True:
            conns = self.connections(payloads)
            result = predicate(conns)
            if result:
                return result
            if time.monotonic() > deadline:
                raise TimeoutError(f"peer state did not match within {timeout}s: {summarize(conns)}")
            time.sleep(interval)

    def wait_connection(self, conn_index=-1, timeout=10.0, payloads=True) -> dict:
        """The upgraded connection at conn_index, once it exists (-1: the newest)."""

        def pick(conns):
            ws = [c for c in conns if c["upgraded"]]
            try:
                return ws[conn_index]
            except IndexError:
                return None

        return self.wait_for(pick, timeout, payloads=payloads)

    def wait_messages(self, count, conn_index=-1, timeout=10.0, payloads=True) -> dict:
        """The upgraded connection at conn_index once it has recorded `count` messages."""

        def pick(conns):
            ws = [c for c in conns if c["upgraded"]]
            try:
                c = ws[conn_index]
            except IndexError:
                return None
            return c if len(c["messages"]) >= count else None

        return self.wait_for(pick, timeout, payloads=payloads)

    def wait_ended(self, conn_index=-1, timeout=10.0, payloads=True) -> dict:
        def pick(conns):
            ws = [c for c in conns if c["upgraded"]]
            try:
                c = ws[conn_index]
            except IndexError:
                return None
            return c if c["ended"] else None

        return self.wait_for(pick, timeout, payloads=payloads)


def summarize(conns) -> str:
    parts = []
    for c in conns:
        parts.append(
            f"#{c['id']} status={c['status']} msgs={len(c['messages'])} close={c['client_close']} ended={c['ended']}"
            + (f" error={c['error']}" if c["error"] else "")
            + (f" violations={c['violations']}" if c["violations"] else "")
        )
    return "; ".join(parts) or "no connections"
