"""Start-up time of tova-support.exe under Wine: from the start of the process to its window showing
"Connecting...", and to the Announce arriving at the local server. Run by scripts/measure-startup.sh; prints
each run and then the medians.

One clock for all three events, the host's CLOCK_REALTIME: the start is time.time() just before `wine
tova-support.exe` is started (what a user's double-click costs, Wine's own start included); the window is
watched by one `window_probe wait-status` process, started and running before the agent, which polls every
millisecond and prints the system time (which Wine takes from the same host clock) at which the window is
visible with the status line reading "Connecting..."; the Announce's arrival is the local server's record of
the message, a time on its connection's clock plus the wall time that clock started at.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

# The end-to-end tests' harness (tests/e2e), which puts tools/peer on the path too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tests", "e2e"))

from agent_harness import TITLE, Agent, probe, start_peer  # noqa: E402
from protocol import MessageType  # noqa: E402

CONNECTING = "Connecting..."


def read_value(stream, name: str) -> int:
    """The integer of the next line "<name>=<value>" from the probe."""
    for raw in stream:
        line = raw.strip()
        if line.startswith(name + "="):
            return int(line.split("=", 1)[1])
    raise AssertionError(f"the probe ended before printing {name}")


def one_run(peer) -> dict:
    peer.reset()
    watcher = subprocess.Popen(["wine", os.environ["TOVA_PROBE_EXE"], "wait-status", TITLE, CONNECTING, "30000"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                               text=True)
    agent = None
    try:
        probe_clock = read_value(watcher.stdout, "ready clock_us") / 1e6
        # The probe's clock and this one are the same clock: the probe's time, read a moment before this
        # line, can only be a little earlier.
        clock_gap = time.time() - probe_clock
        started = time.time()
        agent = Agent()
        window = read_value(watcher.stdout, "window_us") / 1e6
        connecting = read_value(watcher.stdout, "status_us") / 1e6
        conn = peer.wait_messages(1, timeout=30)
        announce = next(m for m in conn["messages"] if m["type"] == MessageType.Announce)
        arrived = conn["opened"] + announce["t"]
        return {"window": window - started, "connecting": connecting - started, "announce": arrived - started,
                "clock_gap": clock_gap}
    finally:
        if agent:
            agent.kill()
        watcher.kill()
        watcher.wait()
        # The next run starts with no agent window left behind.
        deadline = time.monotonic() + 10
        while probe("window-state", TITLE).returncode == 0 and time.monotonic() < deadline:
            time.sleep(0.05)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    peer = start_peer()
    results = []
    try:
        one_run(peer)  # a warm-up run: the first start of an executable in a prefix reads it from disk
        for i in range(args.runs):
            r = one_run(peer)
            results.append(r)
            print(f"run {i + 1:2d}: window {1000 * r['window']:7.1f} ms, \"Connecting...\" "
                  f"{1000 * r['connecting']:7.1f} ms, Announce at the server {1000 * r['announce']:7.1f} ms "
                  f"(clocks {1000 * r['clock_gap']:+.2f} ms apart)", flush=True)
    finally:
        peer.close()
    for key, name in (("window", "window created"), ("connecting", "window showing \"Connecting...\""),
                      ("announce", "Announce at the server")):
        values = sorted(1000 * r[key] for r in results)
        print(f"median of {len(values)} runs, {name}: {statistics.median(values):.1f} ms "
              f"(min {values[0]:.1f}, max {values[-1]:.1f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
