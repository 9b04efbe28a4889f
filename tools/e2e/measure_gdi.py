"""Frames per second and CPU use of the agent built with TOVA_GDI_CAPTURE=ON under Wine: while a window
animates, and while the screen is idle. Run by scripts/measure-gdi.sh; prints one line per phase."""
import json
import os
import sys
import time

# The end-to-end tests' harness (tests/e2e), which puts tools/peer on the path too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tests", "e2e"))

from agent_harness import Agent, start_peer, upgraded  # noqa: E402
from peer_client import payload  # noqa: E402
from protocol import FrameCodec, MessageType, parse_frame_header  # noqa: E402
from test_gdi_capture import ColourWindow  # noqa: E402

FRAME, START_STREAM = MessageType.Frame, MessageType.StartStream
TICKS = os.sysconf("SC_CLK_TCK")


def agent_cpu_seconds() -> float:
    """User and system time of every process whose command line names tova-support.exe and that runs in this
    run's Wine prefix (other runs on the machine share the process list, not the prefix)."""
    prefix = b"WINEPREFIX=" + os.environ["WINEPREFIX"].encode()
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"tova-support.exe" not in f.read():
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if prefix not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return total / TICKS


def frames(peer):
    conn = upgraded(peer.connections())
    return [parse_frame_header(payload(m)) for m in conn["messages"] if m["type"] == FRAME]


def phase(peer, name, seconds):
    before_frames = {h["number"] for h in frames(peer)}
    cpu, wall = agent_cpu_seconds(), time.monotonic()
    time.sleep(seconds)
    cpu, wall = agent_cpu_seconds() - cpu, time.monotonic() - wall
    new = {h["number"] for h in frames(peer)} - before_frames
    print(f"{name}: {len(new) / wall:.1f} frames/s, agent CPU {100 * cpu / wall:.1f}% of one core "
          f"over {wall:.1f} s", flush=True)


def main():
    peer = start_peer()
    agent = Agent()
    try:
        agent.wait_window()
        peer.wait_messages(1, timeout=20)
        peer.act([{"op": "send", "type": START_STREAM, "payload": json.dumps({"codec": int(FrameCodec.Jpeg)})}])
        time.sleep(5)
        phase(peer, "idle", 20)
        window = ColourWindow(300, 300, 240, 160, 0x2040E0, 25000, step=8, interval=16)
        time.sleep(2)
        phase(peer, "animating 240x160 window", 20)
        window.close()
        time.sleep(3)
        phase(peer, "idle again", 20)
    finally:
        agent.kill()
        peer.close()


if __name__ == "__main__":
    main()
