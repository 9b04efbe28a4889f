"""Hostile peers: the agent built with TOVA_GDI_CAPTURE=ON under Wine against a server that sends every
message type with random and malformed payloads at a high rate (tools/peer/hostile.py, seeded), a Ping every
half second in between. The agent must keep answering every Ping within the bound, send only well-formed
Status and DisplayLayout JSON, stay up, and end cleanly: after the ending (EndSession, the server's close,
or a message over the 16 MiB limit) its window shows the final text, and closing the window ends it with
exit code 0 within a few seconds.

    hostile.py --seconds 600 --end endsession     the long run (scripts/hostile.sh)
    hostile.py --seconds 12 --end all             one short session per ending (the test command)
"""
import argparse
import json
import os
import sys
import time

# The end-to-end tests' harness (tests/e2e), which puts tools/peer on the path too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tests", "e2e"))

from agent_harness import ROOT, TITLE, Agent, probe, report  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "tools", "peer"))
import hostile as h  # noqa: E402
from protocol import MessageType  # noqa: E402

DISCONNECTED = "Disconnected from TOVA Remote Support. Close this window to exit."
ENDINGS = ("endsession", "close", "oversized")
WIDTH, HEIGHT, INDICATOR_TOP = 1920, 1080, 1080 - 12 - 76


def safe_area(agent) -> tuple:
    """Wire units (0..65535) of a strip beside the agent's window and above the indicator panel."""
    window_class = agent.dump()["class"]
    first = probe("dump-class", window_class).stdout.splitlines()[0]
    left, top, width, height = (int(v) for v in dict(i.split("=") for i in first.split())["screen"].split(","))
    right = left + width
    strips = [(0, left - 10), (right + 10, WIDTH)]
    x0, x1 = max(strips, key=lambda s: s[1] - s[0])
    if x1 - x0 < 100:
        raise AssertionError(f"no room beside the agent's window at {first}")
    wire = lambda v, extent: v * 65535 // (extent - 1)  # noqa: E731
    return wire(x0, WIDTH), wire(0, HEIGHT), wire(x1 - 1, WIDTH), wire(INDICATOR_TOP - 20, HEIGHT)


def progress_of(agent, window_waits):
    """Once a minute: a line of figures, and how long the agent's window takes to answer WM_GETTEXT."""

    def progress(elapsed, sent, checker):
        asked = time.monotonic()
        try:
            agent.status()
            window_waits.append(time.monotonic() - asked)
        except AssertionError as e:
            checker.problem(f"the window did not answer at {elapsed:.0f} s: {e}")
        lat = checker.pong_latencies
        print(f"  {elapsed:5.0f} s: {sum(sent.values())} messages sent, {len(lat)} Pongs (max "
              f"{max(lat, default=0) * 1000:.0f} ms), window answered in {window_waits[-1:]} s, agent sent "
              f"{checker.counts}, problems {len(checker.problems)}", flush=True)

    return progress


def one_session(server, seconds, seed, ending, pong_bound) -> list:
    failures = []
    agent = Agent()
    try:
        agent.wait_window()
        conn = server.connection()
        messages = h.HostileMessages(seed, safe_area(agent))
        checker = h.Checker(pong_bound)
        started = time.monotonic()
        window_waits = []
        sent = server.call(server.run_session(conn, messages, checker, seconds,
                                              progress=progress_of(agent, window_waits)))
        elapsed = time.monotonic() - started
        lat = sorted(checker.pong_latencies)
        total = sum(v for k, v in sent.items())
        print(f"session (seed {seed}, {elapsed:.0f} s): {total} messages sent: "
              f"{json.dumps(dict(sorted(sent.items())))}", flush=True)
        print(f"  agent sent {json.dumps(checker.counts)}; Status codes {json.dumps(checker.statuses)}; at most "
              f"{checker.most_positions_in_a_second} PointerPosition messages in a second", flush=True)
        if lat:
            print(f"  {len(lat)} Pings answered: median {lat[len(lat) // 2] * 1000:.0f} ms, 99th percentile "
                  f"{lat[int(len(lat) * 0.99)] * 1000:.0f} ms, max {lat[-1] * 1000:.0f} ms (bound "
                  f"{pong_bound * 1000:.0f} ms)", flush=True)
        for code, example in sorted(checker.examples.items()):
            print(f"  first {code} Status: {example}", flush=True)
        failures += checker.problems
        if not conn.live:
            failures.append(f"the connection ended during the hostile stream: {conn.record.end_reason}")
        if conn.record.violations:
            failures.append(f"WebSocket violations by the agent: {conn.record.violations[:5]}")
        if elapsed < seconds - 1:
            failures.append(f"the stream stopped after {elapsed:.0f} s of {seconds:.0f}")
        if not agent.running():
            failures.append(f"the agent ended during the stream (exit {agent.proc.returncode})")
            return failures
        status = agent.status()
        if status == DISCONNECTED:
            failures.append("the window already shows the final text before the ending")

        if ending == "endsession":
            server.call(conn.send_message(h.peerlib.OP_BINARY, bytes([MessageType.EndSession])))
        elif ending == "close":
            server.call(conn.close(1000, "", 5), timeout=10)
        else:  # one byte over the limit: the agent gives up on the connection
            server.call(conn.send_message(h.peerlib.OP_BINARY, bytes([MessageType.Chat]) +
                                          b"x" * (h.MAX_PAYLOAD + 1)), timeout=60)
        try:
            agent.wait_status(lambda s: s == DISCONNECTED, timeout=20)
        except AssertionError as e:
            failures.append(f"after {ending}: {e}")
        probe("close", TITLE)
        closed = time.monotonic()
        try:
            code = agent.wait_exit(timeout=10)
            print(f"  ending {ending}: final text shown; exit code {code} {time.monotonic() - closed:.1f} s after "
                  f"the window was closed", flush=True)
            if code != 0:
                failures.append(f"exit code {code} after {ending} and closing the window")
        except Exception:  # noqa: BLE001
            failures.append(f"the agent did not exit within 10 s of closing the window after {ending}")
        crash = [line for line in agent.lines if "exception" in line.lower() or "crash" in line.lower()]
        if crash:
            failures.append(f"the agent's output reports: {crash[:3]}")
    finally:
        agent.kill()
    return failures


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--seconds", type=float, default=600, help="length of the hostile stream per session")
    p.add_argument("--seed", type=int, default=12)
    p.add_argument("--end", choices=ENDINGS + ("all",), default="endsession")
    p.add_argument("--pong-bound", type=float, default=5.0, help="seconds a Ping may wait for its Pong")
    args = p.parse_args()
    certs = os.environ["TOVA_CERTS"]
    server = h.HostileServer(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
    failures = []
    try:
        for i, ending in enumerate(ENDINGS if args.end == "all" else (args.end,)):
            failures += [f"{ending}: {f}" for f in one_session(server, args.seconds, args.seed + i, ending,
                                                               args.pong_bound)]
    finally:
        server.close()
    return report("hostile peers", failures)


if __name__ == "__main__":
    sys.exit(main())
