"""Frames per second and CPU use of the agent built with TOVA_GDI_CAPTURE=ON under Wine: while the screen is
idle, while a small window animates, and while a large window of text is dragged across the screen at 60 frames
a second asked. Run by scripts/measure-gdi.sh, with an agent that prints its per-frame stage times (the session's
verbose lines). Prints one line per phase, the threads that used the CPU, and a table of where each frame's
time went; exits with 1 when the agent used more than IDLE_CPU_LIMIT % of a core while the screen was idle."""
import json
import os
import re
import sys
import time

# The end-to-end tests' harness (tests/e2e), which puts tools/peer on the path too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tests", "e2e"))

from agent_harness import Agent, start_peer, upgraded  # noqa: E402
from peer_client import payload  # noqa: E402
from protocol import FRAME_HEADER_SIZE, FrameCodec, MessageType, parse_frame_header  # noqa: E402
from test_gdi_capture import ColourWindow  # noqa: E402

FRAME, START_STREAM, STREAM_SETTINGS = MessageType.Frame, MessageType.StartStream, MessageType.StreamSettings
TICKS = os.sysconf("SC_CLK_TCK")
PHASE_SECONDS = float(os.environ.get("TOVA_MEASURE_SECONDS", "20"))
IDLE_CPU_LIMIT = 10.0  # % of one core
THREAD_SHOWN = 3.0  # % of one core: threads that used less are left out of the listing
STAGES = ("grab", "diff", "tiling", "jpeg", "send")
STAGE_LINE = re.compile(r"^stages: (.*)$")


def agent_pids() -> list:
    """Every process whose command line names tova-support.exe and that runs in this run's Wine prefix (other
    runs on the machine share the process list, not the prefix)."""
    prefix = b"WINEPREFIX=" + os.environ["WINEPREFIX"].encode()
    pids = []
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
        except OSError:
            continue
        pids.append(int(pid))
    return pids


def thread_ticks(pids) -> dict:
    """(pid, tid) -> (name, user + system clock ticks) of every thread of the agent's processes. Wine names a
    thread's Linux side after the description the program gave it (SetThreadDescription), cut to 15 bytes."""
    out = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
            except OSError:
                continue
            out[(pid, int(tid))] = (name, int(fields[11]) + int(fields[12]))
    return out


def frame_numbers(peer) -> set:
    conn = upgraded(peer.connections())
    return {parse_frame_header(payload(m))["number"] for m in conn["messages"] if m["type"] == FRAME}


def stage_figures(lines) -> dict | None:
    """Per-frame milliseconds of each stage, weighted by the frames of each of the agent's stage lines (key=value
    pairs: frames, tiles, threads, then milliseconds per frame of each stage and of the encoding work); None when
    the lines give no frame."""
    frames, sums, threads = 0, {}, 0
    for line in lines:
        m = STAGE_LINE.match(line)
        if not m:
            continue
        values = dict(pair.split("=", 1) for pair in m.group(1).split())
        n = int(values.get("frames", 0))
        if n <= 0:
            continue
        frames += n
        threads = int(values.get("threads", 0))
        for key, value in values.items():
            if key not in ("frames", "threads"):
                sums[key] = sums.get(key, 0.0) + float(value) * (1 if key == "tiles" else n)
    if frames == 0:
        return None
    out = {key: value / frames for key, value in sums.items()}
    out["threads"] = threads
    return out


class Phase:
    def __init__(self, name, wall, cpu, frames, threads, stages):
        self.name, self.wall, self.cpu, self.frames = name, wall, cpu, frames
        self.threads, self.stages = threads, stages
        self.fps = frames / wall
        self.cpu_percent = 100 * cpu / wall

    @property
    def cpu_ms_per_frame(self):
        """Process CPU time over frames sent."""
        return None if self.frames == 0 else 1000 * self.cpu / self.frames


def phase(peer, agent, name, seconds=PHASE_SECONDS) -> Phase:
    pids = agent_pids()
    before_frames = frame_numbers(peer)
    first_line = len(agent.lines)
    before, wall = thread_ticks(pids), time.monotonic()
    time.sleep(seconds)
    after, wall = thread_ticks(agent_pids()), time.monotonic() - wall
    new = frame_numbers(peer) - before_frames
    used = {key: (after[key][0], (after[key][1] - before.get(key, (None, 0))[1]) / TICKS) for key in after}
    cpu = sum(seconds_used for _, seconds_used in used.values())
    result = Phase(name, wall, cpu, len(new),
                   sorted(((100 * s / wall, name_, tid) for (_, tid), (name_, s) in used.items()), reverse=True),
                   stage_figures(agent.lines[first_line:]))
    per_frame = "" if not result.frames else f", {result.cpu_ms_per_frame:.1f} ms of CPU per frame"
    print(f"{name}: {result.fps:.1f} frames/s, agent CPU {result.cpu_percent:.1f}% of one core over {wall:.1f} s"
          f"{per_frame}", flush=True)
    for share, thread_name, tid in result.threads:
        if share >= THREAD_SHOWN:
            print(f"    thread {tid} {thread_name}: {share:.1f}%", flush=True)
    return result


def table(phases):
    print()
    print(f"{'case':<34} {'frames/s':>8} {'CPU %':>6} {'CPU ms/frame':>12}  " +
          " ".join(f"{s:>6}" for s in STAGES) + f"  {'work':>6} {'tiles':>5} {'thr':>3}")
    for p in phases:
        cpu_frame = "-" if p.cpu_ms_per_frame is None else f"{p.cpu_ms_per_frame:.1f}"
        row = f"{p.name:<34} {p.fps:>8.1f} {p.cpu_percent:>6.1f} {cpu_frame:>12}  "
        if p.stages:
            row += " ".join(f"{p.stages.get(s, 0):>6.2f}" for s in STAGES)
            row += f"  {p.stages.get('work', 0):>6.2f} {p.stages.get('tiles', 0):>5.1f} {p.stages['threads']:>3}"
        print(row)
    print("(stages: wall-clock ms per frame on the session's thread; work: ms per frame of JPEG encoding summed "
          "over the threads that encode; tiles: Frame messages per frame)")


def main() -> int:
    # Only the Frame headers are read: the peer keeps no more of a payload, so that a fast picture does not pile
    # up in its record.
    peer = start_peer(extra_args=["--keep-payload-prefix", str(FRAME_HEADER_SIZE)])
    agent = Agent()
    phases = []
    try:
        agent.wait_window()
        peer.wait_messages(1, timeout=20)
        peer.act([{"op": "send", "type": START_STREAM, "payload": json.dumps({"codec": int(FrameCodec.Jpeg)})}])
        time.sleep(5)
        phases.append(phase(peer, agent, "idle"))
        window = ColourWindow(300, 300, 240, 160, 0x2040E0, int(PHASE_SECONDS * 1000) + 5000, step=8, interval=16)
        time.sleep(2)
        phases.append(phase(peer, agent, "animating 240x160 window"))
        window.close()
        time.sleep(3)
        phases.append(phase(peer, agent, "idle again"))
        peer.act([{"op": "send", "type": STREAM_SETTINGS, "payload": json.dumps({"quality": 75, "maxFps": 60})}])
        window = ColourWindow(300, 150, 1024, 768, 0xE0E0D0, int(PHASE_SECONDS * 1000) + 5000, step=8, interval=16,
                              text=True)
        time.sleep(2)
        phases.append(phase(peer, agent, "1024x768 text window, maxFps 60"))
        window.close()
        time.sleep(3)
        phases.append(phase(peer, agent, "idle after the large window"))
    finally:
        agent.kill()
        peer.close()
    table(phases)
    failures = [p for p in phases if p.name.startswith("idle") and p.cpu_percent > IDLE_CPU_LIMIT]
    for p in failures:
        print(f"FAIL: {p.name}: the agent used {p.cpu_percent:.1f}% of one core while the screen was idle "
              f"(limit {IDLE_CPU_LIMIT:g}%)", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
