"""Runs tova-support.exe under Wine for end-to-end tests and reads its window through window_probe.exe.

Needs WINEPREFIX, DISPLAY and TOVA_CERTS (scripts/test.sh), and TOVA_AGENT_EXE and TOVA_PROBE_EXE
(set by ctest).
"""
import json
import os
import subprocess
import sys
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "peer"))

from peer_client import Peer  # noqa: E402,F401
from protocol import MessageType  # noqa: E402

TITLE = "TOVA Remote Support"
WM_RBUTTONUP = 0x205
WM_LBUTTONDBLCLK = 0x203


def agent_exe() -> str:
    return os.environ["TOVA_AGENT_EXE"]


def probe(*args, timeout=20) -> subprocess.CompletedProcess:
    return subprocess.run(["wine", os.environ["TOVA_PROBE_EXE"], *map(str, args)], capture_output=True,
                          text=True, encoding="utf-8", errors="replace", timeout=timeout, stdin=subprocess.DEVNULL)


def upgraded(conns):
    """The newest of the peer's connections that was upgraded to a WebSocket, or None."""
    ws = [c for c in conns if c.get("upgraded")]
    return ws[-1] if ws else None


def report(name: str, failures: list) -> int:
    """Prints each failure and the verdict line of a long run (soak, hostile peers); returns its exit code."""
    for f in failures:
        print("FAIL:", f, flush=True)
    print(f"{name}: " + ("ok" if not failures else "FAILED"), flush=True)
    return 1 if failures else 0


def start_peer(port=443, control_port=8444, extra_args=()) -> Peer:
    certs = os.environ["TOVA_CERTS"]
    return Peer(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"), port=port,
                control_port=control_port, extra_args=extra_args)


class Agent:
    """One run of the agent. Its standard output is collected line by line."""

    def __init__(self):
        self.proc = subprocess.Popen(["wine", agent_exe()], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL)
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))

    def wait_window(self, timeout_ms=30000):
        # The probe's own start under Wine counts too.
        r = probe("wait-window", TITLE, timeout_ms, timeout=timeout_ms / 1000 + 15)
        if r.returncode != 0:
            raise AssertionError(f"no window titled {TITLE!r}: {r.stdout} {r.stderr}")

    def dump(self) -> dict:
        r = probe("dump", TITLE)
        if r.returncode != 0:
            raise AssertionError(f"dump failed: {r.stdout} {r.stderr}")
        return json.loads(r.stdout)

    def controls(self) -> list:
        return self.dump()["controls"]

    def status(self) -> str:
        # The status line is the first child control.
        return self.controls()[0]["text"]

    def wait_status(self, predicate, timeout=15.0) -> str:
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                last = self.status()
            except AssertionError:
                last = None
            if last is not None and predicate(last):
                return last
            time.sleep(0.1)
        raise AssertionError(f"status line never matched; last seen: {last!r}")

    def running(self) -> bool:
        return self.proc.poll() is None

    def wait_exit(self, timeout=15.0) -> int:
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()
        self._reader.join(timeout=5)
        self.proc.stdout.close()


class AgentTestCase(unittest.TestCase):
    """Starts nothing by itself; tests create peers and agents and this class cleans up after them."""

    def start_agent(self) -> Agent:
        agent = Agent()
        self.addCleanup(agent.kill)
        return agent

    def start_peer(self) -> Peer:
        peer = start_peer()
        self.addCleanup(peer.close)
        return peer

    def start_until_status(self):
        """Starts a peer and the agent, and waits until the agent's session has sent its first Status (under
        Wine the capture's report); returns the peer, the agent and the connection as recorded then."""
        peer = self.start_peer()
        agent = self.start_agent()
        agent.wait_window()
        conn = peer.wait_for(lambda cs: (c := upgraded(cs))
                             and any(m["type"] == MessageType.Status for m in c["messages"]) and c, timeout=20)
        return peer, agent, conn
