"""A long session of the agent built with TOVA_GDI_CAPTURE=ON under Wine: tiles stream from an animating
window while the technician's side sends input, chat, clipboard traffic, display selections and Pings the
whole time. Every `--interval` seconds the agent's resources are sampled:

* private memory: Private_Clean + Private_Dirty + Swap of the Wine process in /proc/<pid>/smaps_rollup (Wine
  answers PrivateUsage with 0 for another process, and its commit charge is the Linux process's private
  pages);
* kernel-object handles, GDI objects and windows through `window_probe counters` (the system handle list, the
  process's GDI handle table, its windows: Wine's GetProcessHandleCount and GetGuiResources answer 0).

After the warm-up the private memory must grow by less than `--max-growth-mib` and the counts not at all.
Samples read high while the agent holds whole-screen buffers or a DC for a moment; a leak raises the floor.
So memory compares the lowest sample of the last third (at most five) with the lowest of the first third,
and a count the lowest of its last three samples with the highest of its first three.
Writes the samples as CSV and a plot. Run by scripts/soak.sh; exit 0 when every check holds.
"""
import argparse
import csv
import json
import os
import random
import sys
import threading
import time

from agent_harness import TITLE, Agent, probe, report, start_peer, upgraded
from protocol import MessageType, InputEventKind, input_events, input_record
from test_gdi_capture import ColourWindow

T = MessageType
COUNTS = ("handles", "gdi", "windows")


def linux_pid(exe: str) -> int:
    """The Linux process of the Wine program `exe` (by its full path, in this Wine prefix)."""
    prefix = os.environ["WINEPREFIX"].encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if exe.encode() not in f.read().split(b"\0")[0]:
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if b"WINEPREFIX=" + prefix not in f.read().split(b"\0"):
                    continue
            return int(pid)
        except OSError:
            continue
    raise AssertionError(f"no Linux process runs {exe}")


def private_bytes(pid: int) -> int:
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                fields[parts[0][:-1]] = parts[1]
    return sum(int(fields.get(k, 0)) for k in ("Private_Clean", "Private_Dirty", "Swap")) * 1024


def sample(windows_pid: int, pid: int, started: float) -> dict:
    r = probe("counters", windows_pid)
    values = dict(item.split("=") for item in r.stdout.split())
    return {"t": round(time.monotonic() - started, 1), "private": private_bytes(pid),
            "handles": int(values["system_handles"]), "gdi": int(values["gdi_table"]),
            "windows": int(values["windows"]), "working_set": int(values["working_set"])}


class Traffic(threading.Thread):
    """The technician's side: one batch of actions every 0.25 s, seeded."""

    def __init__(self, peer, seed):
        super().__init__(daemon=True)
        self.peer, self.rng, self.stop = peer, random.Random(seed), threading.Event()
        self.sent = {"input": 0, "chat": 0, "clipboard_set": 0, "clipboard_get": 0, "select": 0, "ping": 0}
        self.errors = []

    def run(self):
        tick = 0
        while not self.stop.wait(0.25):
            tick += 1
            rng, actions = self.rng, []
            # Pointer moves and wheel turns over the lower half of the screen (away from the agent's window).
            records = [input_record(InputEventKind.MouseMove, x=rng.randrange(65536), y=rng.randrange(40000, 65536))
                       for _ in range(rng.randrange(1, 8))]
            records.append(input_record(InputEventKind.MouseWheel, wheel_y=rng.choice((-120, 120))))
            actions.append({"op": "send", "type": T.InputEvents, "payload_hex": input_events(*records).hex()})
            self.sent["input"] += 1
            if tick % 4 == 0:
                actions.append({"op": "send", "type": T.Ping})
                self.sent["ping"] += 1
            if tick % 8 == 0:
                text = "clip %d %s" % (tick, "x" * rng.randrange(0, 4000))
                actions.append({"op": "send", "type": T.ClipboardSet, "payload": text})
                self.sent["clipboard_set"] += 1
            if tick % 8 == 4:
                actions.append({"op": "send", "type": T.ClipboardGet})
                self.sent["clipboard_get"] += 1
            if tick % 20 == 0:
                actions.append({"op": "send", "type": T.Chat, "payload": f"technician line {tick} ✓"})
                self.sent["chat"] += 1
            if tick % 40 == 0:
                # 0 is the display on show; 1 does not exist under Xvfb and answers a Status.
                monitor = rng.choice((0, 1))
                actions.append({"op": "send", "type": T.SelectDisplay, "payload": json.dumps({"monitorId": monitor})})
                self.sent["select"] += 1
            try:
                self.peer.act(actions)
            except Exception as e:  # noqa: BLE001 - recorded; the run fails on it
                self.errors.append(str(e))
                if len(self.errors) > 20:
                    return


def plot(samples, path, warmup, limit_mib):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    minutes = [s["t"] / 60 for s in samples]
    after = [s for s in samples if s["t"] >= warmup - 1] or samples[-1:]
    fig, (top, middle, bottom) = plt.subplots(3, 1, figsize=(6.4, 6.4), sharex=True, dpi=80)
    top.plot(minutes, [s["private"] / 2**20 for s in samples], marker=".", label="private (MiB)")
    top.set_ylabel("MiB")
    top.legend(loc="lower right")
    # Against the limit: each sample after the warm-up over the floor of the first third of them (a sample
    # taken while whole-screen buffers are allocated reads far higher and leaves the panel).
    lowest = min(s["private"] for s in after[: max(1, min(5, len(after) // 3))])
    middle.plot([s["t"] / 60 for s in after], [(s["private"] - lowest) / 2**20 for s in after], marker=".",
                label="private after the warm-up over its first floor (MiB)")
    middle.axhline(limit_mib, color="red", linestyle="--", label=f"limit {limit_mib:g} MiB")
    middle.set_ylim(-0.5, limit_mib + 1)
    middle.set_ylabel("MiB")
    middle.legend(loc="upper left", fontsize="small")
    for key in COUNTS:
        bottom.plot(minutes, [s[key] for s in samples], marker=".", label=key)
    bottom.set_ylabel("count")
    bottom.set_xlabel("minutes")
    bottom.legend(loc="center right")
    for axis in (top, middle, bottom):
        axis.axvline(warmup / 60, color="grey", linestyle=":")
        axis.grid(alpha=0.3)
    top.set_title("tova-support.exe (GDI capture) under Wine: streaming soak")
    fig.tight_layout()
    fig.savefig(path)


def evaluate(samples, args) -> list:
    """Prints the figures after the warm-up and plots them; returns what failed."""
    failures = []
    if args.plot:
        plot(samples, args.plot, args.warmup, args.max_growth_mib)
    after = [s for s in samples if s["t"] >= args.warmup - 1] or samples[-1:]
    base, last = after[0], after[-1]
    # The agent allocates and frees whole-screen buffers as it works, so a single sample can read tens of MiB
    # high. A leak raises the floor: the growth is the lowest sample of the last third (at most five samples)
    # over the lowest of the first third.
    n = max(1, min(5, len(after) // 3))
    first_floor, last_floor = min(s["private"] for s in after[:n]), min(s["private"] for s in after[-n:])
    growth = (last_floor - first_floor) / 2**20
    print(f"after the warm-up ({base['t']:.0f} s to {last['t']:.0f} s, {len(after)} samples): private "
          f"{base['private'] / 2**20:.2f} -> {last['private'] / 2**20:.2f} MiB (lowest "
          f"{min(s['private'] for s in after) / 2**20:.2f}, peak {max(s['private'] for s in after) / 2**20:.2f}); "
          f"floor of the first {n} samples {first_floor / 2**20:.2f}, of the last {n} {last_floor / 2**20:.2f}: "
          f"growth {growth:+.2f} MiB; " +
          ", ".join(f"{k} {base[k]} -> {last[k]} (min {min(s[k] for s in after)}, max {max(s[k] for s in after)})"
                    for k in COUNTS), flush=True)
    if growth >= args.max_growth_mib:
        failures.append(f"private memory grew by {growth:.2f} MiB")
    # A count sampled while the agent holds a DC or a bitmap for a moment reads a little high; a leak
    # raises the floor. So the lowest of the last three samples may not pass the highest of the first three.
    for k in COUNTS:
        start, end = max(s[k] for s in after[:3]), min(s[k] for s in after[-3:])
        if end > start:
            failures.append(f"{k} grew from {start} to {end}")
    return failures


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--minutes", type=float, default=30)
    p.add_argument("--interval", type=float, default=60, help="seconds between samples")
    p.add_argument("--warmup", type=float, default=120, help="seconds before the baseline sample")
    p.add_argument("--max-growth-mib", type=float, default=5)
    p.add_argument("--seed", type=int, default=12)
    p.add_argument("--csv", default="soak.csv")
    p.add_argument("--plot", help="PNG to draw the samples into")
    p.add_argument("--from-csv", action="store_true", help="only evaluate and plot the samples in --csv")
    args = p.parse_args()
    if args.from_csv:
        with open(args.csv) as f:
            samples = [{k: float(v) if k == "t" else int(v) for k, v in row.items()} for row in csv.DictReader(f)]
        failures = evaluate(samples, args)
        for f in failures:
            print("FAIL:", f, flush=True)
        return 1 if failures else 0

    peer = start_peer(extra_args=["--keep-payload-types", f"{int(T.Status)},{int(T.ClipboardText)}"])
    agent = Agent()
    window = traffic = None
    failures = []
    try:
        agent.wait_window()
        peer.wait_messages(1, timeout=20)
        windows_pid = agent.dump()["pid"]
        pid = linux_pid(os.environ["TOVA_AGENT_EXE"])
        peer.act([{"op": "send", "type": T.TechnicianJoined, "payload": "Soak"},
                  {"op": "send", "type": T.StartStream, "payload": json.dumps({"codec": 2})}])
        duration = args.minutes * 60
        window = ColourWindow(100, 700, 160, 120, 0x3060E0, int((duration + 120) * 1000), step=8, interval=100)
        traffic = Traffic(peer, args.seed)
        started = time.monotonic()
        traffic.start()
        samples = [sample(windows_pid, pid, started)]
        print(json.dumps(samples[-1]), flush=True)
        while time.monotonic() - started < duration:
            time.sleep(min(args.interval, max(0.0, duration - (time.monotonic() - started))))
            if not agent.running():
                failures.append(f"the agent ended after {time.monotonic() - started:.0f} s")
                break
            samples.append(sample(windows_pid, pid, started))
            print(json.dumps(samples[-1]), flush=True)
        traffic.stop.set()
        traffic.join(10)

        conn = upgraded(peer.connections(payloads=False))
        frames = sum(1 for m in conn["messages"] if m["type"] == T.Frame)
        pongs = sum(1 for m in conn["messages"] if m["type"] == T.Pong)
        clip = sum(1 for m in conn["messages"] if m["type"] == T.ClipboardText)
        print(f"sent {traffic.sent}; received {frames} frames, {pongs} pongs, {clip} clipboard texts", flush=True)
        if traffic.errors:
            failures.append(f"the peer refused actions: {traffic.errors[:3]}")
        if conn["ended"]:
            failures.append(f"the session ended: {conn['end_reason']}")
        if frames < duration:  # the window moves 10 times a second
            failures.append(f"only {frames} frames in {duration:.0f} s")

        with open(args.csv, "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=list(samples[0]))
            w.writeheader()
            w.writerows(samples)
        failures += evaluate(samples, args)

        # The end: closing the window ends the agent with exit code 0.
        probe("close", TITLE)
        try:
            code = agent.wait_exit(timeout=10)
            if code != 0:
                failures.append(f"exit code {code} after closing the window")
        except Exception:  # noqa: BLE001
            failures.append("the agent did not exit within 10 s of closing the window")
    finally:
        if traffic:
            traffic.stop.set()
        if window:
            window.close()
        agent.kill()
        peer.close()
    return report("soak", failures)


if __name__ == "__main__":
    sys.exit(main())
