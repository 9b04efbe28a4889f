#!/usr/bin/python3
"""The window closed at a random moment of a running session, round after round: the agent must end with
exit code 0 within a few seconds every time.

Usage: race_window_close.py ROUNDS [--seed S]

Each round queues a session script at the local peer (support code, technician, StartStream, then input,
chat, clipboard and pings for seconds on end), starts tova-support.exe, waits for its window, lets 0 to
2.5 s pass and closes the window through window_probe.exe. Every wait is bounded; a round that outlives
its bound kills the agent and fails. Needs WINEPREFIX, DISPLAY, TOVA_CERTS, TOVA_AGENT_EXE and
TOVA_PROBE_EXE (scripts/race-wine.sh provides them) and a private network namespace (the peer binds 443).
Prints one line per failure and a summary; the exit code is the number of failed rounds (capped at 100).
"""
import argparse
import os
import random
import subprocess
import sys
import time

# The end-to-end tests' harness (tests/e2e), which puts tools/peer on the path too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tests", "e2e"))

from agent_harness import TITLE, Agent, probe, start_peer  # noqa: E402
from protocol import InputEventKind, MessageType, input_events, input_record  # noqa: E402

EXIT_BOUND_S = 5.0  # from the close to the end of the process
HANG_BOUND_S = 30.0  # past this a run that has not ended counts as hung


def session_script(rng: random.Random) -> list:
    actions = [{"op": "send", "type": MessageType.SupportCode, "payload": "123456789"},
               {"op": "send", "type": MessageType.TechnicianJoined, "payload": "Race"},
               {"op": "send", "type": MessageType.StartStream, "payload": "{}"}]
    for i in range(150):
        move = input_record(InputEventKind.MouseMove, x=rng.randrange(65536), y=rng.randrange(65536))
        actions.append({"op": "send", "type": MessageType.InputEvents, "payload_hex": input_events(move).hex()})
        if i % 5 == 0:
            actions.append({"op": "send", "type": MessageType.Chat, "payload": f"chat {i}"})
        if i % 11 == 0:
            actions.append({"op": "send", "type": MessageType.Ping})
        if i % 17 == 0:
            actions.append({"op": "send", "type": MessageType.ClipboardSet, "payload": f"clip {i}"})
        if i % 23 == 0:
            actions.append({"op": "send", "type": MessageType.StreamSettings, "payload": '{"quality":50,"maxFps":20}'})
        actions.append({"op": "sleep", "seconds": 0.02})
    actions.append({"op": "hold"})
    return actions


def agent_state(agent) -> str:
    code = agent.proc.poll()
    return f"{'running' if code is None else f'ended with exit code {code}'}, output {agent.lines[-5:]}"


def hang_state(agent) -> str:
    """Whether the window is still there and what the process's threads wait in (kernel wait channels)."""
    try:
        window = "window still there" if probe("dump", TITLE, timeout=10).returncode == 0 else "window gone"
    except subprocess.TimeoutExpired:
        window = "window_probe dump timed out"
    waits = {}
    task_dir = f"/proc/{agent.proc.pid}/task"
    try:
        for tid in os.listdir(task_dir):
            with open(f"{task_dir}/{tid}/wchan") as f:
                channel = f.read().strip() or "running"
            waits[channel] = waits.get(channel, 0) + 1
    except OSError:
        pass
    return f"{window}; threads by wait channel: {waits}"


def one_round(peer, rng: random.Random, exit_times: list) -> str | None:
    """None when the round passed (its close-to-exit time appended to `exit_times`), else what went wrong."""
    peer.reset()
    peer.script(session_script(rng))
    agent = Agent()
    try:
        try:
            agent.wait_window()
        except (AssertionError, subprocess.TimeoutExpired) as e:
            return f"no window: {e}; agent {agent_state(agent)}"
        time.sleep(rng.uniform(0, 2.5))
        closed_at = time.monotonic()
        try:
            r = probe("close", TITLE, timeout=10)
        except subprocess.TimeoutExpired:
            return "window_probe close did not return within 10 s"
        if r.returncode != 0:
            return f"window_probe close failed: {r.stdout.strip()} {r.stderr.strip()}; agent {agent_state(agent)}"
        try:
            code = agent.wait_exit(timeout=EXIT_BOUND_S)
        except subprocess.TimeoutExpired:
            # A failure either way; waiting longer tells a slow end from a hang.
            try:
                late = agent.wait_exit(timeout=HANG_BOUND_S - EXIT_BOUND_S)
                ended = f"ended after {time.monotonic() - closed_at:.1f} s with exit code {late}"
            except subprocess.TimeoutExpired:
                ended = f"hung: still running {HANG_BOUND_S} s after the close ({hang_state(agent)}), killed"
            return f"still running {EXIT_BOUND_S} s after the window closed, {ended}; last output: {agent.lines[-5:]}"
        took = time.monotonic() - closed_at
        if code != 0:
            return f"exit code {code} {took:.2f} s after the close; output: {agent.lines[-5:]}"
        exit_times.append(took)
        return None
    finally:
        agent.kill()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("rounds", type=int)
    parser.add_argument("--seed", type=int, default=random.randrange(1 << 30))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    print(f"race_window_close: {args.rounds} rounds, seed {args.seed}", flush=True)
    failures = 0
    exit_times = []
    started = time.monotonic()
    with start_peer() as peer:
        for n in range(args.rounds):
            problem = one_round(peer, rng, exit_times)
            if problem:
                failures += 1
                print(f"round {n}: {problem}", flush=True)
    exit_times.sort()
    if exit_times:
        print("race_window_close: close to exit " + " ".join(
            f"{q}%={exit_times[min(len(exit_times) - 1, len(exit_times) * q // 100)]:.2f}s" for q in (0, 50, 90, 100)),
            flush=True)
    print(f"race_window_close: {args.rounds - failures} of {args.rounds} rounds ended cleanly in "
          f"{time.monotonic() - started:.0f} s (seed {args.seed})", flush=True)
    return min(failures, 100)


if __name__ == "__main__":
    sys.exit(main())
