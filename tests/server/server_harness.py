"""What the server tests share: the server as a process on a free loopback port, clients in the roles of agent
and technician (websockets clients and raw TLS streams whose every frame the test writes), a hand-moved
clock."""
import asyncio
import json
import os
import ssl
import struct
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "server"))
sys.path.insert(0, os.path.join(ROOT, "tools", "peer"))

import websockets  # noqa: E402

from peer_client import free_port  # noqa: E402
from protocol import MessageType  # noqa: E402

SERVER_PY = os.path.join(ROOT, "server", "tova_server.py")
AGENT_PATH = "/api/v1/support/ws"
TECHNICIAN_PATH = "/api/v1/technician/ws"


class FakeClock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


def make_certs(directory):
    subprocess.run(["sh", os.path.join(ROOT, "tools", "peer", "certs.sh"), directory], check=True,
                   stdout=subprocess.DEVNULL)


def rss_kib(pid) -> int:
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class ServerProcess:
    """tova_server.py on a free port with the certificates in `certs`; its log lines are collected."""

    def __init__(self, certs, state_dir, extra=(), preexec_fn=None, cert=None):
        self.port = free_port()
        self.token_file = os.path.join(state_dir, "token")
        self.cafile = os.path.join(certs, "ca.pem")
        self.proc = subprocess.Popen(
            [sys.executable, SERVER_PY, "--cert", cert or os.path.join(certs, "server.pem"), "--key",
             os.path.join(certs, "server.key"), "--port", str(self.port), "--token-file", self.token_file,
             *extra], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            preexec_fn=preexec_fn, start_new_session=True)
        self.lines = []
        self.log_chars = 0
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            self.lines.append(line.rstrip("\n"))
            if line.rstrip().endswith("server ready"):
                break
        else:
            self.stop()
            raise AssertionError("the server did not start")
        if not self.lines or not self.lines[-1].endswith("server ready"):
            self.proc.wait(timeout=10)
            raise AssertionError("the server did not start: " + "\n".join(self.lines))

        def drain():
            for line in self.proc.stdout:
                self.log_chars += len(line)
                self.lines.append(line.rstrip("\n"))
        self.reader = threading.Thread(target=drain, daemon=True)
        self.reader.start()
        with open(self.token_file) as f:
            self.token = f.read().strip()
        self.ctx = ssl.create_default_context(cafile=self.cafile)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if hasattr(self, "reader"):
            self.reader.join(timeout=5)
        self.proc.stdout.close()

    @property
    def origin(self):
        return f"https://localhost:{self.port}"

    def since(self, mark: int):
        """The log lines after the first `mark`, once the log has been quiet for a moment (so that a line the
        server wrote just before what the test saw has been read)."""
        deadline = time.monotonic() + 5
        seen = -1
        while len(self.lines) != seen and time.monotonic() < deadline:
            seen = len(self.lines)
            time.sleep(0.2)
        return self.lines[mark:]


class Clients:
    """Agents and technicians of one server, for a test's coroutine."""

    def __init__(self, server: ServerProcess, test):
        self.server, self.test = server, test

    async def agent(self, announce=b'{"hostname":"desk-7","user":"maria"}', address="127.0.0.1"):
        ws = await websockets.connect(f"wss://localhost:{self.server.port}{AGENT_PATH}", ssl=self.server.ctx,
                                      compression=None, ping_interval=None, max_size=None,
                                      local_addr=(address, 0))
        await ws.send(bytes([MessageType.Announce]) + announce)
        message = await asyncio.wait_for(ws.recv(), 10)
        self.test.assertEqual(message[0], MessageType.SupportCode)
        return ws, message[1:].decode()

    async def technician(self, sign_in=True, origin=None, address="127.0.0.1", headers=None):
        # The wrong-code limit counts per address: a test that runs into it comes from one of its own.
        ws = await websockets.connect(f"wss://localhost:{self.server.port}{TECHNICIAN_PATH}",
                                      ssl=self.server.ctx, origin=origin or self.server.origin, compression=None,
                                      ping_interval=None, max_size=None, local_addr=(address, 0),
                                      extra_headers=headers)
        if sign_in:
            await ws.send(json.dumps({"op": "signIn", "token": self.server.token}))
            self.test.assertEqual(json.loads(await asyncio.wait_for(ws.recv(), 10)), {"op": "signedIn"})
        return ws

    async def join(self, tech, code, name="Sam"):
        await tech.send(json.dumps({"op": "join", "code": code, "name": name}))
        return json.loads(await asyncio.wait_for(tech.recv(), 10))

    async def joined_pair(self, announce=b'{"hostname":"desk-7","user":"maria"}'):
        agent, code = await self.agent(announce)
        tech = await self.technician()
        self.test.assertEqual((await self.join(tech, code))["op"], "joined")
        self.test.assertEqual((await asyncio.wait_for(agent.recv(), 10))[0], MessageType.TechnicianJoined)
        return agent, tech


class RawWs:
    """A client on a raw TLS (or plain TCP) stream: the test writes every byte and frame; nothing is read or
    answered unless the test asks."""

    def __init__(self, server: ServerProcess):
        self.server = server
        self.reader = self.writer = None

    async def connect(self, address="127.0.0.1", tls=True, rcvbuf=None):
        sock = None
        if rcvbuf is not None:
            import socket
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            sock.bind((address, 0))
            sock.setblocking(False)
            await asyncio.get_running_loop().sock_connect(sock, ("127.0.0.1", self.server.port))
            self.reader, self.writer = await asyncio.open_connection(
                sock=sock, ssl=self.server.ctx if tls else None, server_hostname="localhost" if tls else None)
        else:
            self.reader, self.writer = await asyncio.open_connection(
                "127.0.0.1", self.server.port, ssl=self.server.ctx if tls else None,
                server_hostname="localhost" if tls else None, local_addr=(address, 0))
        return self

    def request(self, path=AGENT_PATH, headers=(), upgrade=True) -> bytes:
        lines = [f"GET {path} HTTP/1.1", f"Host: localhost:{self.server.port}"]
        if upgrade:
            lines += ["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                      "Sec-WebSocket-Version: 13"]
        lines += [f"{k}: {v}" for k, v in headers]
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    async def upgrade(self, path=AGENT_PATH, headers=()):
        """Sends the upgrade; (status, headers text, body) of the answer."""
        self.writer.write(self.request(path, headers))
        await self.writer.drain()
        return await self.response()

    async def response(self):
        head = (await asyncio.wait_for(self.reader.readuntil(b"\r\n\r\n"), 10)).decode("latin-1")
        status = int(head.split(" ", 2)[1])
        body = b""
        for line in head.split("\r\n"):
            if line.lower().startswith("content-length:"):
                body = await asyncio.wait_for(self.reader.readexactly(int(line.split(":", 1)[1])), 10)
        return status, head, body

    @staticmethod
    def frame(opcode, data=b"", fin=True) -> bytes:
        n = len(data)
        first = (0x80 if fin else 0) | opcode
        if n < 126:
            head = struct.pack(">BB", first, 0x80 | n)
        elif n < 65536:
            head = struct.pack(">BBH", first, 0x80 | 126, n)
        else:
            head = struct.pack(">BBQ", first, 0x80 | 127, n)
        return head + b"\0\0\0\0" + data  # a zero mask leaves the data as it is

    async def send(self, message: bytes, opcode=2):
        self.writer.write(self.frame(opcode, message))
        await self.writer.drain()

    async def read_frame(self, timeout=10):
        """(opcode, payload) of the next frame from the server (which sends them unmasked)."""
        head = await asyncio.wait_for(self.reader.readexactly(2), timeout)
        length = head[1] & 0x7F
        if length == 126:
            (length,) = struct.unpack(">H", await self.reader.readexactly(2))
        elif length == 127:
            (length,) = struct.unpack(">Q", await self.reader.readexactly(8))
        return head[0] & 0x0F, await self.reader.readexactly(length)

    async def closed_within(self, seconds) -> bool:
        """Whether the server ends the stream within `seconds` (what it sends meanwhile is read and dropped)."""
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline:
                chunk = await asyncio.wait_for(self.reader.read(1 << 16), max(0.01, deadline - time.monotonic()))
                if not chunk:
                    return True
        except asyncio.TimeoutError:
            return False
        except (ConnectionError, ssl.SSLError):
            return True
        return False

    def close(self):
        if self.writer is not None:
            self.writer.transport.abort()
