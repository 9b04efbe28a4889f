#!/usr/bin/python3
"""Hostile load on a running support server, as figures: what one party with no sign-in (on the agent path)
costs the server in memory, and how long other sessions stall while it sends one message in many fragments.

    measure_load.py [--server server/tova_server.py] [--only NAME ...]

Starts the given server on a free loopback port with fresh test certificates and prints one line per figure
("memory ...", "stall ..."). Nothing here is a test: it prints what it saw, whatever the server did (a
connection the server closed is reported as such).
"""
import argparse
import asyncio
import json
import os
import resource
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

from peer_client import free_port  # noqa: E402
from protocol import MessageType  # noqa: E402

MIB = 1 << 20


def rss_mib(pid) -> float:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Server:
    def __init__(self, script, work, extra=(), files=None):
        subprocess.run(["sh", os.path.join(ROOT, "tools", "peer", "certs.sh"), work], check=True,
                       stdout=subprocess.DEVNULL)
        self.port = free_port()
        token_file = os.path.join(work, "state", "token")
        self.proc = subprocess.Popen(
            [sys.executable, script, "--cert", os.path.join(work, "server.pem"), "--key",
             os.path.join(work, "server.key"), "--port", str(self.port), "--token-file", token_file, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))) if files else None)
        self.log_bytes = 0
        self.lines = []
        ready = threading.Event()

        def drain():
            for line in self.proc.stdout:
                self.log_bytes += len(line)
                if len(self.lines) < 10000:
                    self.lines.append(line.decode("utf-8", "replace").rstrip("\n"))
                if b"server ready" in line:
                    ready.set()
        threading.Thread(target=drain, daemon=True).start()
        if not ready.wait(20):
            raise SystemExit("the server did not start")
        with open(token_file) as f:
            self.token = f.read().strip()
        self.cafile = os.path.join(work, "ca.pem")
        self.ctx = ssl.create_default_context(cafile=self.cafile)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)

    def rss(self):
        return rss_mib(self.proc.pid)


class RawAgent:
    """An agent connection on a raw TLS stream: frames are written as given, and nothing is read unless asked
    (a peer that does not read)."""

    def __init__(self, server):
        self.server = server

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection("localhost", self.server.port,
                                                                 ssl=self.server.ctx)
        self.writer.write((f"GET /api/v1/support/ws HTTP/1.1\r\nHost: localhost:{self.server.port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           ).encode())
        head = await self.reader.readuntil(b"\r\n\r\n")
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError(head.split(b"\r\n", 1)[0].decode())
        return self

    @staticmethod
    def frame(opcode, data, fin=True):
        n = len(data)
        first = (0x80 if fin else 0) | opcode
        if n < 126:
            head = struct.pack(">BB", first, 0x80 | n)
        elif n < 65536:
            head = struct.pack(">BBH", first, 0x80 | 126, n)
        else:
            head = struct.pack(">BBQ", first, 0x80 | 127, n)
        return head + b"\0\0\0\0" + data  # a zero mask leaves the data as it is

    async def send(self, message: bytes):
        self.writer.write(self.frame(2, message))
        await self.writer.drain()

    async def code(self) -> str:
        """Reads until the first SupportCode (the server's first message to an agent)."""
        data = b""
        while True:
            data += await self.reader.read(4096)
            at = data.find(bytes([0x82, 10, MessageType.SupportCode]))
            if at >= 0 and len(data) >= at + 12:
                return data[at + 3:at + 12].decode()

    async def alive(self, wait=1.0) -> bool:
        """Whether the server still holds the connection open (reads what it sent meanwhile)."""
        try:
            while True:
                chunk = await asyncio.wait_for(self.reader.read(1 << 16), wait)
                if not chunk:
                    return False
        except asyncio.TimeoutError:
            return True
        except (ConnectionError, ssl.SSLError):
            return False

    def close(self):
        self.writer.transport.abort()


async def settle(server, seconds=1.5):
    await asyncio.sleep(seconds)
    return server.rss()


async def announce_of_empty_lists(server):
    before = server.rss()
    agent = await RawAgent(server).open()
    body = b'{"hostname":"h","x":[' + b"[]," * ((16 * MIB - 32) // 3) + b"[]]}"
    await agent.send(bytes([MessageType.Announce]) + body)
    after = await settle(server, 3)
    alive = await agent.alive()
    print(f"memory announce_16MiB_of_empty_lists: +{after - before:.0f} MiB (connection "
          f"{'kept' if alive else 'closed by the server'})")
    agent.close()


async def statuses_and_layout(server, agents=1):
    before = server.rss()
    opened = []
    for _ in range(agents):
        agent = await RawAgent(server).open()
        opened.append(agent)
        await agent.send(bytes([MessageType.Announce]) + b'{"hostname":"h","user":"u"}')
        big = b'{"code":"x","message":"' + b"a" * (16 * MIB - 64) + b'"}'
        try:
            for i in range(16):
                await agent.send(bytes([MessageType.Status]) + big)
            await agent.send(bytes([MessageType.DisplayLayout]) + big)
        except (ConnectionError, ssl.SSLError):
            pass
    after = await settle(server, 4)
    alive = [await a.alive(0.3) for a in opened]
    print(f"memory {agents}_agents_16_statuses_and_a_layout_of_16MiB: +{after - before:.0f} MiB "
          f"(connections kept: {sum(alive)} of {agents})")
    for a in opened:
        a.close()


async def technician(server):
    ws = await websockets.connect(f"wss://localhost:{server.port}/api/v1/technician/ws", ssl=server.ctx,
                                  origin=f"https://localhost:{server.port}", compression=None, ping_interval=None,
                                  max_size=None)
    await ws.send(json.dumps({"op": "signIn", "token": server.token}))
    assert json.loads(await ws.recv())["op"] == "signedIn"
    return ws


async def agent_with_code(server):
    ws = await websockets.connect(f"wss://localhost:{server.port}/api/v1/support/ws", ssl=server.ctx,
                                  compression=None, ping_interval=None, max_size=None)
    await ws.send(bytes([MessageType.Announce]) + b'{"hostname":"bystander","user":"u"}')
    while True:
        m = await ws.recv()
        if m[0] == MessageType.SupportCode:
            return ws, m[1:].decode()


async def bystander(port, token, cafile, seconds):
    """A joined technician's Ping through the server to its agent and the Pong back, every 10 ms for `seconds`:
    one line per round trip (wall-clock time, seconds). Runs in a process of its own, so that the attacker's
    work on this side (TLS for megabytes of frames) does not count as the server's."""
    server = argparse.Namespace(port=port, token=token, ctx=ssl.create_default_context(cafile=cafile))
    agent, code = await agent_with_code(server)
    tech = await technician(server)
    await tech.send(json.dumps({"op": "join", "code": code, "name": "bystander"}))
    assert json.loads(await tech.recv())["op"] == "joined"

    async def answer():
        async for m in agent:
            if m[0] == MessageType.Ping:
                await agent.send(bytes([MessageType.Pong]))
    answering = asyncio.get_running_loop().create_task(answer())
    print("ready", flush=True)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        t0 = time.perf_counter()
        await tech.send(bytes([MessageType.Ping]))
        while True:
            m = await tech.recv()
            if isinstance(m, bytes) and m[0] == MessageType.Pong:
                break
        print(f"{time.time():.4f} {time.perf_counter() - t0:.5f}", flush=True)
        await asyncio.sleep(0.01)
    answering.cancel()
    await tech.close()
    await agent.close()


async def fragments(server, count=1_000_000, joined=False):
    watcher = subprocess.Popen([sys.executable, __file__, "--bystander", str(server.port), server.token,
                                server.cafile, "8"], stdout=subprocess.PIPE, text=True)
    assert watcher.stdout.readline().strip() == "ready"
    await asyncio.sleep(1.5)
    attacker = await RawAgent(server).open()
    await attacker.send(bytes([MessageType.Announce]) + b'{"hostname":"h"}')
    if joined:
        # In a session (a technician joined), where an agent's messages may be large.
        code = await attacker.code()
        tech = await technician(server)
        await tech.send(json.dumps({"op": "join", "code": code, "name": "victim"}))
        assert json.loads(await tech.recv())["op"] == "joined"
        await asyncio.sleep(0.5)
    pieces = [RawAgent.frame(2, bytes([MessageType.Chat]), fin=False)]
    pieces += [RawAgent.frame(0, b"x", fin=False)] * (count - 2) + [RawAgent.frame(0, b"x", fin=True)]
    wire = b"".join(pieces)
    started = time.time()
    try:
        attacker.writer.write(wire)
        await attacker.writer.drain()
    except (ConnectionError, ssl.SSLError):
        pass
    alive = await attacker.alive(3)
    ended = time.time()
    attacker.close()
    out, _ = watcher.communicate(timeout=30)
    rtts = [(float(t), float(r)) for t, r in (line.split() for line in out.splitlines())]
    quiet = [r for t, r in rtts if t < started]
    during = [r for t, r in rtts if t >= started and t - r <= ended] or [0.0]
    where = "in_a_session" if joined else "before_a_join"
    print(f"stall one_message_in_{count}_fragments_of_one_byte_{where}: bystander round trip max "
          f"{max(during) * 1000:.1f} ms during the attack ({len(during)} round trips), "
          f"{max(quiet) * 1000:.1f} ms before; {len(wire) / MIB:.1f} MiB of frames; attacker "
          f"{'still connected' if alive else 'closed by the server'}")


async def slow_agent(server, total=250 * MIB):
    before = server.rss()
    agent = await RawAgent(server).open()
    await agent.send(bytes([MessageType.Announce]) + b'{"hostname":"slow"}')
    code = await agent.code()  # and then it reads nothing more
    tech = await technician(server)
    await tech.send(json.dumps({"op": "join", "code": code, "name": "flood"}))
    joined = json.loads(await tech.recv())
    text = bytes([MessageType.ClipboardSet]) + b"c" * 131072
    sent = 0
    ended = None
    try:
        while sent < total:
            await asyncio.wait_for(tech.send(text), 10)
            sent += len(text)
    except (websockets.ConnectionClosed, asyncio.TimeoutError):
        pass
    peak = await settle(server, 2)
    try:
        while True:
            m = await asyncio.wait_for(tech.recv(), 0.5)
            if isinstance(m, str) and json.loads(m).get("op") == "ended":
                ended = json.loads(m).get("text")
    except (asyncio.TimeoutError, websockets.ConnectionClosed):
        pass
    await tech.close()
    agent.close()
    after = await settle(server, 3)
    print(f"memory {sent / MIB:.0f}MiB_of_clipboard_texts_to_an_agent_that_does_not_read: +{peak - before:.0f} MiB "
          f"while sending, +{after - before:.0f} MiB after both left; joined {joined.get('op')}; "
          f"technician told: {ended!r}")


async def new_code_flood(server, count=20000):
    before = server.log_bytes
    agent = await RawAgent(server).open()
    await agent.send(bytes([MessageType.Announce]) + b'{"hostname":"h"}')
    wire = RawAgent.frame(2, bytes([MessageType.NewCodeRequest])) * count

    async def read_all():
        while await agent.reader.read(1 << 16):
            pass
    reading = asyncio.get_running_loop().create_task(read_all())
    agent.writer.write(wire)
    await agent.writer.drain()
    await asyncio.sleep(3)
    reading.cancel()
    agent.close()
    await asyncio.sleep(0.5)
    print(f"log new_code_request_flood: {count} requests ({len(wire)} bytes on the wire) wrote "
          f"{server.log_bytes - before} bytes of log ({(server.log_bytes - before) / len(wire):.1f}x)")


async def agents_at_the_bounds(server, count=500):
    """`count` waiting agents, each keeping what the server allows before a join: an Announce of 4 KiB, a
    layout of 16 KiB and 16 statuses of 512 bytes."""
    before = server.rss()
    agents = []
    announce = b'{"hostname":"full","pad":"' + b"a" * (4096 - 29) + b'"}'
    for i in range(count):
        ws = await websockets.connect(f"wss://localhost:{server.port}/api/v1/support/ws", ssl=server.ctx,
                                      compression=None, max_size=None, local_addr=(f"127.0.4.{i % 20 + 1}", 0))
        await ws.send(bytes([MessageType.Announce]) + announce)
        await ws.send(bytes([MessageType.DisplayLayout]) + b"l" * 16384)
        for _ in range(16):
            await ws.send(bytes([MessageType.Status]) + b"s" * 512)
        agents.append(ws)
    after = await settle(server, 2)
    kept = sum(ws.open for ws in agents)
    print(f"memory {count}_waiting_agents_each_at_the_bounds: +{after - before:.0f} MiB "
          f"({(after - before) * 1024 / count:.0f} KiB each; {kept} kept)")
    for ws in agents:
        await ws.close()


async def held_handshakes(server, count=1020):
    """`count` TLS connections that send half an upgrade and then nothing, from 20 addresses, against a
    server whose file limit is 1024; then a page load."""
    before = server.rss()
    held = []
    for i in range(count):
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(
                "127.0.0.1", server.port, ssl=server.ctx, server_hostname="localhost",
                local_addr=(f"127.0.3.{i % 20 + 1}", 0)), 2)
            writer.write(b"GET /api/v1/support/ws HTTP/1.1\r\nHost: local")
            held.append((reader, writer))
        except (OSError, asyncio.TimeoutError, ssl.SSLError):
            pass
    await asyncio.sleep(0.5)
    grown = server.rss() - before

    def page():
        import urllib.request
        opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=server.ctx))
        t0 = time.perf_counter()
        try:
            opener.open(f"https://localhost:{server.port}/", timeout=5).read()
            return f"loaded in {(time.perf_counter() - t0) * 1000:.0f} ms"
        except OSError as e:
            return f"failed after {time.perf_counter() - t0:.1f} s ({type(e).__name__})"
    loaded = await asyncio.get_running_loop().run_in_executor(None, page)

    async def open_after(reader):
        try:
            return bool(await asyncio.wait_for(reader.read(1), 0.01)) or False
        except asyncio.TimeoutError:
            return True
        except (OSError, ssl.SSLError):
            return False
    await asyncio.sleep(6)
    still = sum([await open_after(r) for r, _ in held])
    print(f"connections {len(held)}_of_{count}_tls_connections_with_half_an_upgrade_at_a_file_limit_of_1024: "
          f"+{grown:.0f} MiB while held; page {loaded}; {still} still open 6 s later")
    for _, w in held:
        w.transport.abort()


SCENARIOS = {
    "announce": announce_of_empty_lists,
    "statuses": statuses_and_layout,
    "statuses3": lambda s: statuses_and_layout(s, 3),
    "fragments": fragments,
    "fragments_joined": lambda s: fragments(s, joined=True),
    "slow_agent": slow_agent,
    "new_codes": new_code_flood,
    "held": held_handshakes,
    "bounded_agents": agents_at_the_bounds,
}
FILES = {"held": 1024}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--server", default=os.path.join(ROOT, "server", "tova_server.py"))
    parser.add_argument("--only", nargs="*", choices=sorted(SCENARIOS), default=list(SCENARIOS))
    parser.add_argument("--server-args", default="", help="more arguments for the server, in one string")
    parser.add_argument("--bystander", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.bystander:
        port, token, cafile, seconds = args.bystander
        asyncio.run(bystander(int(port), token, cafile, float(seconds)))
        return
    for name in args.only:
        # A fresh server for each figure, so that one does not inherit what another left.
        with tempfile.TemporaryDirectory() as work:
            server = Server(args.server, work, args.server_args.split(), FILES.get(name))
            try:
                asyncio.run(asyncio.wait_for(SCENARIOS[name](server), 600))
            finally:
                print(f"  (server RSS at the end {server.rss():.0f} MiB)")
                server.stop()


if __name__ == "__main__":
    main()
