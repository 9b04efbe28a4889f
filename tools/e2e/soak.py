"""A long session of the agent built with TOVA_GDI_CAPTURE=ON under Wine: tiles stream from an animating
window while the technician's side sends input, chat, clipboard traffic, display selections and Pings the
whole time. Every `--interval` seconds the agent's resources are sampled:

* private memory: Private_Dirty + Swap of the Wine process in /proc/<pid>/smaps_rollup, the pages only the
  agent's process holds and that cannot be dropped (Wine answers PrivateUsage with 0 for another process).
  Private_Clean is sampled too but not judged: it is the pages of mapped libraries (Mesa's LLVM behind the
  Direct3D device above all) that only this process maps and that are resident at the moment; the kernel
  drops and reloads them as it likes, so it swings by tens of MiB with no allocation at all;
* kernel-object handles, GDI objects and windows through `window_probe counters` (the system handle list, the
  process's GDI handle table, its windows: Wine's GetProcessHandleCount and GetGuiResources answer 0).

After the warm-up no sample of the private memory may exceed the first by `--max-growth-mib` or more, and
the counts may not grow: a count sampled while the agent holds a DC or a bitmap for a moment reads a little
high, so the lowest of its last three samples is compared with the highest of its first three.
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

# The end-to-end tests' harness (tests/e2e), which puts tools/peer on the path too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tests", "e2e"))

from agent_harness import TITLE, Agent, probe, report, start_peer, upgraded  # noqa: E402
from protocol import MessageType, InputEventKind, input_events, input_record  # noqa: E402
from test_gdi_capture import ColourWindow  # noqa: E402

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


def memory(pid: int) -> dict:
    """Private (dirty + swapped) and private clean bytes of Linux process `pid`."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                fields[parts[0][:-1]] = int(parts[1]) * 1024
    return {"private": fields.get("Private_Dirty", 0) + fields.get("Swap", 0),
            "private_clean": fields.get("Private_Clean", 0)}


def sample(windows_pid: int, pid: int, started: float) -> dict:
    r = probe("counters", windows_pid)
    values = dict(item.split("=") for item in r.stdout.split())
    return {"t": round(time.monotonic() - started, 1), **memory(pid),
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
    top.plot(minutes, [s["private"] / 2**20 for s in samples], marker=".", label="private: dirty + swap (MiB)")
    if "private_clean" in samples[0]:
        top.plot(minutes, [s["private_clean"] / 2**20 for s in samples], marker=".", color="grey",
                 label="private clean, reclaimable (MiB)")
    top.set_ylabel("MiB")
    top.legend(loc="center right", fontsize="small")
    base = after[0]["private"]
    middle.plot([s["t"] / 60 for s in after], [(s["private"] - base) / 2**20 for s in after], marker=".",
                label="private over its first sample after the warm-up (MiB)")
    middle.axhline(limit_mib, color="red", linestyle="--", label=f"limit {limit_mib:g} MiB")
    middle.set_ylim(min(-1.0, min((s["private"] - base) / 2**20 for s in after) - 0.5), limit_mib + 1)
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
    mib = lambda v: v / 2**20  # noqa: E731
    peak = max(s["private"] for s in after)
    growth, excursion = mib(last["private"] - base["private"]), mib(peak - base["private"])
    clean = [s.get("private_clean", 0) for s in after]
    print(f"after the warm-up ({base['t']:.0f} s to {last['t']:.0f} s, {len(after)} samples): private "
          f"{mib(base['private']):.2f} -> {mib(last['private']):.2f} MiB (growth {growth:+.2f} MiB; lowest "
          f"{mib(min(s['private'] for s in after)):.2f}, peak {mib(peak):.2f}, {excursion:+.2f} over the first); "
          f"private clean {mib(min(clean)):.1f} to {mib(max(clean)):.1f} MiB (not judged); " +
          ", ".join(f"{k} {base[k]} -> {last[k]} (min {min(s[k] for s in after)}, max {max(s[k] for s in after)})"
                    for k in COUNTS), flush=True)
    if excursion >= args.max_growth_mib:
        failures.append(f"private memory grew by {excursion:.2f} MiB")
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
