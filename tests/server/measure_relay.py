#!/usr/bin/python3
"""What the support server sustains as a relay, as figures: simulated agents that each send a steady stream of
picture tiles, and their technicians that each send input batches at a steady rate, all on loopback.

    measure_relay.py [--sessions 50,100,150] [--seconds 20] [--tile-kib 16] [--tiles 64] [--inputs 60]
                     [--url wss://localhost:PORT --token-file F --ca CA --pid PID ...]

Without --url it starts one server (server/tova_server.py, the embedded state) on a free port with fresh test
certificates. With --url it measures the servers behind that address (a front such as haproxy); --pid names
the server processes whose CPU time is counted, --front-pid the front's. Technicians follow the server's
redirect to the instance that holds their agent, as the viewer does.

Each count of sessions runs for --seconds after a warm-up of 3 s, in worker processes of its own (at most
--per-worker sessions each, so that the clients are not what limits), every session from an address of its own
(127.x.y.z) as real ones would be. The latency of a tile is its arrival at the technician less its send at the
agent, both on the machine's monotonic clock: what the relay adds, plus the clients' own TLS and WebSocket work
on loopback, which the line for one session shows. Prints one line per count; nothing here is a test.
"""
import argparse
import array
import asyncio
import json
import multiprocessing
import os
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "peer"))

import websockets  # noqa: E402
import websockets.frames  # noqa: E402

from peer_client import free_port  # noqa: E402
from protocol import FRAME_HEADER, MessageType  # noqa: E402

AGENT_PATH = "/api/v1/support/ws"
TECHNICIAN_PATH = "/api/v1/technician/ws"
STAMP = struct.Struct(">QII")  # send time (ns, monotonic), session, sequence number
TICK = os.sysconf("SC_CLK_TCK")


try:
    import numpy

    def _mask(data, mask):
        # The clients mask megabytes a second: with numpy, so that they are not what limits.
        words = len(data) // 8
        head = numpy.frombuffer(data, dtype=numpy.uint64, count=words) ^ numpy.frombuffer(mask * 2, numpy.uint64)
        return head.tobytes() + _plain_mask(data[words * 8:], mask)
    _plain_mask = websockets.frames.apply_mask
    websockets.frames.apply_mask = _mask
except ImportError:
    pass


def cpu_seconds(pid) -> float:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def address(i: int) -> str:
    return f"127.{20 + i // 60000}.{(i // 250) % 240 + 1}.{i % 250 + 1}"


class Session:
    def __init__(self, number, args, stats):
        self.number, self.args, self.stats = number, args, stats
        self.agent = self.tech = None

    async def connect(self, ctx, path, query=""):
        kwargs = {"origin": self.args.origin} if path == TECHNICIAN_PATH else {}
        return await websockets.connect(f"{self.args.url}{path}{query}", ssl=ctx, compression=None,
                                        ping_interval=None, max_size=None, max_queue=64,
                                        local_addr=(address(self.number), 0), **kwargs)

    async def start(self, ctx, token):
        self.agent = await self.connect(ctx, AGENT_PATH)
        await self.agent.send(bytes([MessageType.Announce]) + json.dumps(
            {"hostname": f"load-{self.number}", "user": "load"}).encode())
        message = await self.agent.recv()
        code = message[1:].decode()
        query = ""
        for _ in range(3):
            self.tech = await self.connect(ctx, TECHNICIAN_PATH, query)
            await self.tech.send(json.dumps({"op": "signIn", "token": token}))
            assert json.loads(await self.tech.recv())["op"] == "signedIn"
            await self.tech.send(json.dumps({"op": "join", "code": code, "name": "Load"}))
            answer = json.loads(await self.tech.recv())
            if answer["op"] == "joined":
                break
            if answer["op"] != "redirect":
                raise RuntimeError(f"session {self.number}: {answer}")
            self.stats["redirects"] += 1
            await self.tech.close()
            query = f"?instance={answer['instance']}"
        else:
            raise RuntimeError(f"session {self.number}: redirected too often")
        message = await self.agent.recv()
        assert message[0] == MessageType.TechnicianJoined

    async def agent_send(self, start, end):
        a = self.args
        tile = bytearray(FRAME_HEADER.size + a.tile_kib * 1024)
        period = 1.0 / a.tiles
        seq = 0
        next_at = start + (self.number % 97) / 97 * period
        while True:
            now = time.monotonic()
            if now >= end:
                return
            if next_at > now:
                await asyncio.sleep(next_at - now)
            elif now - next_at > 0.05:
                self.stats["late"] += 1  # the client fell behind: this tile is not sent
                next_at += period
                continue
            x, y = (seq * 64) % 1920, ((seq * 64) // 1920 * 64) % 1024
            FRAME_HEADER.pack_into(tile, 0, 0, 2, 0, 1, 1920, 1080, seq, 0, x, y, 64, 64)
            STAMP.pack_into(tile, FRAME_HEADER.size, time.monotonic_ns(), self.number, seq)
            await self.agent.send(bytes([MessageType.Frame]) + tile)
            self.stats["sent"] += 1
            self.stats["sent_bytes"] += 1 + len(tile)
            seq += 1
            next_at += period

    async def tech_send(self, start, end):
        period = 1.0 / self.args.inputs
        record = struct.pack(">BBBBHHhhHH", 1, 0, 0, 0, 100, 100, 0, 0, 0, 0)
        next_at = start + (self.number % 89) / 89 * period
        while True:
            now = time.monotonic()
            if now >= end:
                return
            if next_at > now:
                await asyncio.sleep(next_at - now)
            payload = struct.pack(">H", 2) + record * 2 + struct.pack(">Q", time.monotonic_ns())
            await self.tech.send(bytes([MessageType.InputEvents]) + payload)
            self.stats["inputs_sent"] += 1
            next_at += period

    async def tech_receive(self, measure_from, end):
        latencies = self.stats["latency"]
        expected = 0
        try:
            async for message in self.tech:
                if isinstance(message, str) or message[0] != MessageType.Frame:
                    continue
                now = time.monotonic_ns()
                sent, _, seq = STAMP.unpack_from(message, 1 + FRAME_HEADER.size)
                if seq > expected:
                    self.stats["lost"] += seq - expected
                expected = seq + 1
                if sent >= measure_from * 1e9 and sent <= end * 1e9:
                    latencies.append((now - sent) / 1e6)
                    self.stats["received_bytes"] += len(message)
        except websockets.ConnectionClosed:
            pass

    async def agent_receive(self, measure_from, end):
        latencies = self.stats["input_latency"]
        try:
            async for message in self.agent:
                if message[0] != MessageType.InputEvents:
                    continue
                now = time.monotonic_ns()
                (sent,) = struct.unpack_from(">Q", message, len(message) - 8)
                if measure_from * 1e9 <= sent <= end * 1e9:
                    latencies.append((now - sent) / 1e6)
        except websockets.ConnectionClosed:
            pass


def worker(numbers, args, token, start_at, results):
    async def main():
        ctx = ssl.create_default_context(cafile=args.ca)
        stats = {"latency": array.array("f"), "input_latency": array.array("f"), "sent": 0, "sent_bytes": 0,
                 "received_bytes": 0, "lost": 0, "late": 0, "inputs_sent": 0, "redirects": 0, "failed": 0}
        sessions = [Session(n, args, stats) for n in numbers]
        started = await asyncio.gather(*(s.start(ctx, token) for s in sessions), return_exceptions=True)
        errors = [e for e in started if isinstance(e, BaseException)]
        stats["failed"] = len(errors)
        live = [s for s, e in zip(sessions, started) if not isinstance(e, BaseException)]
        # Everyone starts together, at the moment the driver chose.
        await asyncio.sleep(max(0.0, start_at - time.monotonic()))
        start = time.monotonic()
        measure_from, end = start + args.warmup, start + args.warmup + args.seconds
        tasks = []
        for s in live:
            tasks += [s.agent_send(start, end), s.tech_send(start, end)]
            tasks += [asyncio.wait_for(s.tech_receive(measure_from, end), args.warmup + args.seconds + 3),
                      asyncio.wait_for(s.agent_receive(measure_from, end), args.warmup + args.seconds + 3)]
        await asyncio.gather(*tasks, return_exceptions=True)
        for s in live:
            for ws in (s.agent, s.tech):
                ws.transport.abort()
        stats["errors"] = [repr(e)[:200] for e in errors[:3]]
        results.put(stats)
    asyncio.run(main())


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def run(args, count, token, pids, front_pids):
    per = args.per_worker
    groups = [list(range(i, min(count, i + per))) for i in range(0, count, per)]
    results = multiprocessing.Queue()
    # Time enough for every worker to connect its sessions before they all start.
    start_at = time.monotonic() + 2.0 + count * 0.01
    procs = [multiprocessing.Process(target=worker, args=(g, args, token, start_at, results)) for g in groups]
    for p in procs:
        p.start()
    time.sleep(max(0.0, start_at + args.warmup - time.monotonic()))
    cpu0 = {pid: cpu_seconds(pid) for pid in pids + front_pids}
    time.sleep(args.seconds)
    cpu1 = {pid: cpu_seconds(pid) for pid in pids + front_pids}
    collected = [results.get(timeout=120) for _ in procs]
    for p in procs:
        p.join(timeout=30)
    total = {k: 0 for k in ("sent", "sent_bytes", "received_bytes", "lost", "late", "inputs_sent", "redirects",
                            "failed")}
    latency, input_latency = [], []
    for stats in collected:
        for key in total:
            total[key] += stats[key]
        latency.extend(stats["latency"])
        input_latency.extend(stats["input_latency"])
        for e in stats["errors"]:
            print(f"  a session did not start: {e}", file=sys.stderr)
    relayed_mb = total["received_bytes"] / 1e6
    server_cpu = sum(cpu1[p] - cpu0[p] for p in pids)
    front_cpu = sum(cpu1[p] - cpu0[p] for p in front_pids)
    row = {
        "sessions": count - total["failed"], "relayed_mb_s": relayed_mb / args.seconds,
        "lost": total["lost"], "late": total["late"],
        "p50": percentile(latency, 50), "p99": percentile(latency, 99), "max": max(latency, default=float("nan")),
        "input_p99": percentile(input_latency, 99),
        "server_cpu": 100 * server_cpu / args.seconds, "cpu_ms_per_mb": 1000 * server_cpu / max(relayed_mb, 1e-9),
        "front_cpu": 100 * front_cpu / args.seconds, "redirects": total["redirects"],
    }
    return row


def start_server(work, extra):
    subprocess.run(["sh", os.path.join(ROOT, "tools", "peer", "certs.sh"), work], check=True,
                   stdout=subprocess.DEVNULL)
    port = free_port()
    token_file = os.path.join(work, "state", "token")
    proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "server", "tova_server.py"), "--cert",
                             os.path.join(work, "server.pem"), "--key", os.path.join(work, "server.key"), "--port",
                             str(port), "--token-file", token_file, *extra], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    ready = threading.Event()
    lines = []

    def drain():
        for line in proc.stdout:
            lines.append(line.rstrip("\n"))
            if "server ready" in line:
                ready.set()
    threading.Thread(target=drain, daemon=True).start()
    if not ready.wait(20):
        raise SystemExit("the server did not start:\n" + "\n".join(lines[-20:]))
    return proc, port, token_file, lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sessions", default="1,50,100,150", help="counts of sessions, one run each")
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--warmup", type=float, default=3.0)
    parser.add_argument("--tile-kib", type=int, default=16, help="KiB of picture per tile")
    parser.add_argument("--tiles", type=int, default=64, help="tiles a second per agent (64 x 16 KiB = 1 MiB/s)")
    parser.add_argument("--inputs", type=int, default=60, help="input batches a second per technician")
    parser.add_argument("--per-worker", type=int, default=12, help="sessions per client process")
    parser.add_argument("--url", help="wss://host:port of running servers (default: start one)")
    parser.add_argument("--token-file")
    parser.add_argument("--ca")
    parser.add_argument("--pid", type=int, action="append", default=[], help="a server process to count")
    parser.add_argument("--front-pid", type=int, action="append", default=[], help="the front's processes")
    parser.add_argument("--label", default="", help="shown at the start of each line")
    parser.add_argument("--server-arg", action="append", default=[], help="for the server this starts")
    parser.add_argument("--cluster", type=int, default=0, metavar="N",
                        help="start N instances sharing Redis behind haproxy on port 443 (in a network namespace)")
    args = parser.parse_args()
    counts = [int(c) for c in args.sessions.split(",")]
    work = None
    proc = None
    cluster = None
    if args.cluster:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from cluster_harness import Cluster
        work = tempfile.TemporaryDirectory()
        cluster = Cluster(work.name, count=args.cluster, extra=args.server_arg)
        args.url, args.ca = cluster.url, cluster.ca
        args.token_file = os.path.join(work.name, "state", "token")
        args.pid = [s.proc.pid for s in cluster.instances.values()]
        args.front_pid = [cluster.haproxy.pid]
    elif args.url is None:
        work = tempfile.TemporaryDirectory()
        proc, port, args.token_file, _ = start_server(work.name, args.server_arg)
        args.url, args.ca, args.pid = f"wss://localhost:{port}", os.path.join(work.name, "ca.pem"), [proc.pid]
    args.origin = "https://" + args.url.split("://", 1)[1].rstrip("/")
    if args.origin.endswith(":443"):
        args.origin = args.origin[:-4]
    with open(args.token_file) as f:
        token = f.read().strip()
    load = os.getloadavg()[0]
    print(f"# {args.tiles} tiles of {args.tile_kib} KiB a second per agent "
          f"({args.tiles * args.tile_kib / 1024:.2f} MiB/s), {args.inputs} input batches a second per technician; "
          f"{args.seconds:g} s each after {args.warmup:g} s; {os.cpu_count()} cores, load average {load:.1f}")
    print(f"{'':{len(args.label)}}{'sessions':>9} {'MB/s':>7} {'lost':>6} {'late':>6} {'p50 ms':>7} {'p99 ms':>7} "
          f"{'max ms':>7} {'in p99':>7} {'srv CPU%':>8} {'ms/MB':>6} {'front%':>7}")
    try:
        for count in counts:
            r = run(args, count, token, args.pid, args.front_pid)
            print(f"{args.label}{r['sessions']:>9} {r['relayed_mb_s']:7.1f} {r['lost']:6} {r['late']:6} "
                  f"{r['p50']:7.2f} {r['p99']:7.2f} {r['max']:7.1f} {r['input_p99']:7.2f} {r['server_cpu']:8.1f} "
                  f"{r['cpu_ms_per_mb']:6.2f} {r['front_cpu']:7.1f}", flush=True)
            time.sleep(2)
    finally:
        if proc is not None:
            proc.terminate()
            proc.wait(timeout=10)
        if cluster is not None:
            cluster.stop()
        if work is not None:
            work.cleanup()


if __name__ == "__main__":
    main()
