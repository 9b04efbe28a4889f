#!/usr/bin/python3
"""TOVA reference support server: agents, technicians and the viewer's pages on one TLS port.

    tova_server.py --cert server.pem --key server.key [--port 443] [--host 127.0.0.1] [--token-file PATH]

Agents connect to /api/v1/support/ws and speak the agent's binary protocol (tools/peer/protocol.py).
Technicians load the viewer from / and open /api/v1/technician/ws on the same origin. The technician's
socket carries JSON text messages for the server's own conversation and binary messages (type byte +
payload, as the agent sends them) for what is relayed:

    technician -> server  {"op":"signIn","token":T}   must come first
                          {"op":"join","code":"123456789","name":"Sam"}  {"op":"leave"}  {"op":"stats"}
    server -> technician  {"op":"signedIn"}  {"op":"joined","computer":{...announce...}}
                          {"op":"refused","reason":R,"text":...}  {"op":"ended","text":...,"reason":E}
                          {"op":"healed","dropped":N}  {"op":"stats",...}

Technicians sign in with one token printed at start-up and kept in a file only its owner can read.
"""
import argparse
import asyncio
import hmac
import http
import json
import mimetypes
import os
import secrets
import socket
import ssl
import stat
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "peer"))

import websockets  # noqa: E402  (Debian's python3-websockets)
from websockets.datastructures import Headers  # noqa: E402

from protocol import FRAME_HEADER_FIELDS, FRAME_HEADER_SIZE, MessageType, FrameCodec, parse_frame_header  # noqa: E402
from support_state import CodeBook, TechnicianQueue, WrongCodeLimiter  # noqa: E402

AGENT_PATH = "/api/v1/support/ws"
TECHNICIAN_PATH = "/api/v1/technician/ws"
STATIC_DIR = os.path.join(HERE, "static")
MAX_AGENT_MESSAGE = (1 << 24) + 1
MAX_TECHNICIAN_MESSAGE = (1 << 17) + 64  # a clipboard text of 128 KiB and its type byte, with room

TO_AGENT = frozenset({MessageType.StartStream, MessageType.StopStream, MessageType.StreamSettings,
                      MessageType.SelectDisplay, MessageType.InputEvents, MessageType.ClipboardSet,
                      MessageType.ClipboardGet, MessageType.Chat, MessageType.Ping, MessageType.EndSession})
TO_TECHNICIAN = frozenset({MessageType.Frame, MessageType.Status, MessageType.DisplayLayout,
                           MessageType.ClipboardText, MessageType.Chat, MessageType.Pong})
KEPT_STATUSES = 16
TECHNICIAN_SEND_BUFFER = 64 << 10

CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
       "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
PAGE_HEADERS = [("Content-Security-Policy", CSP), ("X-Content-Type-Options", "nosniff"),
                ("Referrer-Policy", "no-referrer"), ("Cache-Control", "no-store"),
                ("Cross-Origin-Opener-Policy", "same-origin"), ("X-Frame-Options", "DENY")]


def log(text: str):
    print(time.strftime("%Y-%m-%d %H:%M:%S"), text, flush=True)


def wire_module() -> bytes:
    """The viewer's wire constants, written from the same Python module the peer and the tests use."""
    types = ",\n".join(f"    {m.name}: {int(m.value)}" for m in MessageType)
    codecs = ",\n".join(f"    {c.name}: {int(c.value)}" for c in FrameCodec)
    text = ("// Written by the server from tools/peer/protocol.py; do not edit.\n"
            f"export const MessageType = Object.freeze({{\n{types},\n}});\n"
            f"export const FrameCodec = Object.freeze({{\n{codecs},\n}});\n"
            f"export const FRAME_HEADER_SIZE = {FRAME_HEADER_SIZE};\n"
            f"export const FRAME_HEADER_FIELDS = Object.freeze({json.dumps(list(FRAME_HEADER_FIELDS))});\n")
    return text.encode()


def read_or_create_token(path: str) -> str:
    """The technicians' sign-in token: read from `path`, or made and written there (mode 0600)."""
    path = os.path.abspath(path)
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except FileExistsError:
        mode = os.stat(path).st_mode
        if mode & (stat.S_IRWXG | stat.S_IRWXO):
            raise SystemExit(f"{path} can be read by others (mode {stat.S_IMODE(mode):o}); chmod 600 it")
        with open(path, encoding="ascii") as f:
            token = f.read().strip()
        if len(token) < 20:
            raise SystemExit(f"{path} holds no usable token; delete it to make a new one")
        return token
    token = secrets.token_urlsafe(24)
    with os.fdopen(fd, "w", encoding="ascii") as f:
        f.write(token + "\n")
    return token


class Agent:
    _next_id = 1

    def __init__(self, ws, peer: str):
        self.ws, self.peer = ws, peer
        self.id = Agent._next_id
        Agent._next_id += 1
        self.announce = {}
        self.layout = None  # the latest DisplayLayout message, handed to a technician who joins
        self.statuses = []  # the latest Status messages before a technician joined
        self.technician = None

    def name(self) -> str:
        host = self.announce.get("hostname") or "?"
        return f"agent {self.id} ({host}, {self.peer})"


class Technician:
    _next_id = 1

    def __init__(self, ws, peer: str, server: "SupportServer"):
        self.ws, self.peer = ws, peer
        self.id = Technician._next_id
        Technician._next_id += 1
        self.signed_in = False
        self.display_name = ""
        self.agent = None
        self.stream_settings = None  # what the latest StartStream asked for, updated by later settings
        self.queue = TechnicianQueue(frame_limit=server.frame_limit, on_heal=self._heal)
        self.server = server
        self._writer = None

    def label(self) -> str:
        name = f" ({self.display_name})" if self.display_name else ""
        return f"technician {self.id}{name} from {self.peer}"

    def start_writer(self):
        self._writer = asyncio.get_running_loop().create_task(self._write_loop())

    def stop_writer(self):
        if self._writer is not None:
            self._writer.cancel()

    async def _write_loop(self):
        loop = asyncio.get_running_loop()
        try:
            while True:
                item = await self.queue.get(loop)
                await self.ws.send(item.message)
        except (asyncio.CancelledError, websockets.ConnectionClosed):
            pass

    def send_text(self, obj: dict):
        self.queue.put_other(json.dumps(obj, separators=(",", ":")))

    def _heal(self):
        # Frames were dropped: the viewer's picture has holes (or a broken H.264 chain). The same settings
        # again bring a full primer picture and, on H.264, a new key frame.
        self.send_text({"op": "healed", "dropped": self.queue.dropped})
        if self.agent is not None and self.stream_settings is not None:
            payload = json.dumps(self.stream_settings, separators=(",", ":")).encode()
            self.server.spawn(self.server.send_to_agent(self.agent, MessageType.StartStream, payload))
            log(f"{self.label()} is behind: {self.queue.dropped} frames dropped in all; asked "
                f"{self.agent.name()} for a full picture")


def origin_allowed(headers: Headers, extra_origins) -> bool:
    origin = headers.get("Origin")
    host = headers.get("Host")
    if not origin or not host:
        return False
    return origin == f"https://{host}" or origin in extra_origins


class SupportServer:
    def __init__(self, token: str, frame_limit=4 << 20, origins=(), clock=time.monotonic):
        self.token = token
        self.frame_limit = frame_limit
        self.origins = set(origins)
        self.codes = CodeBook()
        self.limiter = WrongCodeLimiter(clock=clock)
        self.agents = set()
        self.technicians = set()
        self._tasks = set()

    def spawn(self, coro):
        task = asyncio.get_running_loop().create_task(coro)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)

    # --- HTTP: the viewer's pages, and the refusal of upgrades from elsewhere ---

    async def process_request(self, path: str, headers: Headers):
        route = path.split("?", 1)[0]
        peer = headers.get("X-Forwarded-For", "")
        if route == AGENT_PATH:
            return None
        if route == TECHNICIAN_PATH:
            if not origin_allowed(headers, self.origins):
                log(f"refused: technician upgrade from origin {headers.get('Origin')!r} (host "
                    f"{headers.get('Host')!r}) {peer}".rstrip())
                return http.HTTPStatus.FORBIDDEN, PAGE_HEADERS, b"cross-origin upgrade refused\n"
            return None
        if "upgrade" in headers.get("Connection", "").lower():
            return http.HTTPStatus.NOT_FOUND, PAGE_HEADERS, b"not found\n"
        return self.static_response(route)

    def static_response(self, route: str):
        if route == "/":
            route = "/index.html"
        if route == "/js/wire.js":
            body, kind = wire_module(), "text/javascript"
        else:
            relative = os.path.normpath(route.lstrip("/"))
            full = os.path.join(STATIC_DIR, relative)
            if relative.startswith("..") or not os.path.isfile(full):
                return http.HTTPStatus.NOT_FOUND, PAGE_HEADERS, b"not found\n"
            with open(full, "rb") as f:
                body = f.read()
            kind = mimetypes.guess_type(full)[0] or "application/octet-stream"
            if kind == "application/javascript":
                kind = "text/javascript"
        if kind.startswith("text/"):
            kind += "; charset=utf-8"
        return http.HTTPStatus.OK, PAGE_HEADERS + [("Content-Type", kind)], body

    # --- WebSocket handlers ---

    async def handler(self, ws, path=None):
        path = (path or ws.path).split("?", 1)[0]
        peer = "%s:%d" % ws.remote_address[:2]
        if path == AGENT_PATH:
            await self.serve_agent(ws, peer)
        elif path == TECHNICIAN_PATH:
            await self.serve_technician(ws, peer)

    async def send_to_agent(self, agent: Agent, kind: int, payload: bytes):
        try:
            await agent.ws.send(bytes([kind]) + payload)
        except websockets.ConnectionClosed:
            pass

    async def serve_agent(self, ws, peer):
        agent = Agent(ws, peer)
        self.agents.add(agent)
        log(f"agent {agent.id} connected from {peer}")
        reason = "the agent disconnected"
        try:
            await self.issue_code(agent)
            async for message in ws:
                if isinstance(message, str):
                    message = message.encode()
                if not message:
                    continue
                kind, payload = message[0], message[1:]
                if kind == MessageType.Announce:
                    text = payload.decode("utf-8", "replace")
                    try:
                        agent.announce = json.loads(text)
                    except ValueError:
                        agent.announce = None
                    # Only an object describes the computer; anything else is kept as the text it was.
                    if not isinstance(agent.announce, dict):
                        agent.announce = {"raw": text}
                    log(f"announce from agent {agent.id}: {json.dumps(agent.announce, ensure_ascii=False)}")
                elif kind == MessageType.NewCodeRequest:
                    log(f"{agent.name()} asked for a new code")
                    await self.issue_code(agent)
                elif kind in TO_TECHNICIAN:
                    self.from_agent(agent, kind, message)
        except websockets.ConnectionClosed:
            pass
        finally:
            self.codes.forget(agent)
            self.agents.discard(agent)
            technician = agent.technician
            if technician is not None:
                technician.agent = None
                agent.technician = None
                # A close frame: the agent ended the connection itself (its user closed the window); none: the
                # connection dropped.
                closed = getattr(ws, "close_rcvd", None) is not None
                technician.send_text({"op": "ended", "text": reason,
                                      "reason": "agent_closed" if closed else "agent_lost"})
                log(f"session ended: {agent.name()} left; {technician.label()} told")
            log(f"{agent.name()} disconnected")

    async def issue_code(self, agent: Agent):
        if agent.technician is not None:
            log(f"{agent.name()} is in a session; no new code")
            return
        code = self.codes.issue(agent)
        log(f"code {code[:3]} {code[3:6]} {code[6:]} issued to {agent.name()}")
        await self.send_to_agent(agent, MessageType.SupportCode, code.encode())

    def from_agent(self, agent: Agent, kind: int, message: bytes):
        technician = agent.technician
        if technician is None:
            if kind == MessageType.DisplayLayout:
                agent.layout = message
            elif kind == MessageType.Status:
                agent.statuses = (agent.statuses + [message])[-KEPT_STATUSES:]
            return
        if kind == MessageType.Frame:
            if len(message) < 1 + FRAME_HEADER_SIZE:
                return
            technician.queue.put_frame(message, parse_frame_header(message[1:]))
        else:
            technician.queue.put_other(message)

    async def serve_technician(self, ws, peer):
        # Set before the first message is read: nothing a technician may send is larger.
        ws.max_size = MAX_TECHNICIAN_MESSAGE
        # A small send buffer keeps what waits for a slow technician in our queue, where its age is known
        # and frames can be dropped, rather than in the kernel.
        sock = ws.transport.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, TECHNICIAN_SEND_BUFFER)
        technician = Technician(ws, peer, self)
        self.technicians.add(technician)
        technician.start_writer()
        log(f"technician {technician.id} connected from {peer}")
        try:
            async for message in ws:
                if isinstance(message, str):
                    if not await self.technician_control(technician, message):
                        break
                elif not technician.signed_in:
                    self.refuse(technician, "sign_in", "sign in first")
                    break
                else:
                    self.from_technician(technician, message)
        except websockets.ConnectionClosed:
            pass
        finally:
            self.technicians.discard(technician)
            agent = technician.agent
            if agent is not None:
                agent.technician = None
                technician.agent = None
                log(f"session ended: {technician.label()} left {agent.name()}")
                await self.send_to_agent(agent, MessageType.EndSession, b"")
            await asyncio.sleep(0.2)  # lets a last refusal leave before the socket closes
            technician.stop_writer()
            log(f"{technician.label()} disconnected; frames dropped {technician.queue.dropped}, tiles skipped "
                f"{technician.queue.skipped}, queue peak {technician.queue.peak_bytes} bytes")

    def refuse(self, technician: Technician, reason: str, text: str):
        log(f"refused: {technician.label()}: {text}")
        technician.send_text({"op": "refused", "reason": reason, "text": text})

    async def technician_control(self, technician: Technician, text: str) -> bool:
        """Handles one JSON message; False ends the connection."""
        try:
            request = json.loads(text)
            op = request.get("op")
        except (ValueError, AttributeError):
            self.refuse(technician, "bad_request", "not a JSON object")
            return False
        address = technician.peer.rsplit(":", 1)[0]
        if op == "signIn":
            token = request.get("token")
            # surrogatepass: a token with a lone surrogate is wrong, not an error.
            if not isinstance(token, str) or not hmac.compare_digest(token.encode("utf-8", "surrogatepass"),
                                                                     self.token.encode()):
                self.refuse(technician, "sign_in", "wrong sign-in token")
                return False
            technician.signed_in = True
            log(f"{technician.label()} signed in")
            technician.send_text({"op": "signedIn"})
            return True
        if not technician.signed_in:
            self.refuse(technician, "sign_in", "sign in first")
            return False
        if op == "join":
            wait = self.limiter.blocked_for(address)
            if wait > 0:
                self.refuse(technician, "too_many_codes",
                            f"too many wrong codes; try again in {int(wait) + 1} s")
                return True
            if technician.agent is not None:
                self.refuse(technician, "in_session", "already in a session")
                return True
            code = "".join(ch for ch in str(request.get("code", "")) if ch.isdigit())
            name = str(request.get("name", "")).strip()[:128] or "Technician"
            # JSON can carry lone surrogates ("\ud800"), which have no UTF-8 and would fail the log line.
            name = name.encode("utf-8", "replace").decode("utf-8")
            agent = self.codes.take(code) if len(code) == 9 else None
            if agent is None or agent.technician is not None:
                self.limiter.miss(address)
                self.refuse(technician, "wrong_code", "no computer is waiting with that code")
                return True
            technician.display_name = name
            technician.agent = agent
            agent.technician = technician
            log(f"{technician.label()} joined {agent.name()} with code {code[:3]} {code[3:6]} {code[6:]}")
            technician.send_text({"op": "joined", "computer": agent.announce})
            if agent.layout is not None:
                technician.queue.put_other(agent.layout)
            for status in agent.statuses:
                technician.queue.put_other(status)
            agent.statuses = []
            # The agent keeps 128 bytes of the name: cut it there, but between two characters.
            await self.send_to_agent(agent, MessageType.TechnicianJoined,
                                     name.encode("utf-8")[:128].decode("utf-8", "ignore").encode("utf-8"))
            return True
        if op == "leave":
            agent = technician.agent
            if agent is not None:
                agent.technician = None
                technician.agent = None
                log(f"session ended: {technician.label()} ended the session with {agent.name()}")
                await self.send_to_agent(agent, MessageType.EndSession, b"")
                technician.send_text({"op": "ended", "text": "you ended the session", "reason": "technician"})
            return True
        if op == "stats":
            q = technician.queue
            technician.send_text({"op": "stats", "dropped": q.dropped, "skipped": q.skipped,
                                  "queued": q.frame_bytes + q.other_bytes, "peak": q.peak_bytes})
            return True
        self.refuse(technician, "bad_request", f"unknown request {op!r}")
        return True

    def from_technician(self, technician: Technician, message: bytes):
        agent = technician.agent
        if agent is None or not message:
            return
        kind, payload = message[0], message[1:]
        if kind not in TO_AGENT:
            log(f"refused: {technician.label()} sent message type {kind}, which is not relayed")
            return
        if kind == MessageType.StartStream:
            try:
                technician.stream_settings = json.loads(payload.decode("utf-8"))
            except ValueError:
                technician.stream_settings = {}
            technician.queue.lost = False
        elif kind in (MessageType.StreamSettings, MessageType.SelectDisplay) and technician.stream_settings is not None:
            try:
                technician.stream_settings.update(json.loads(payload.decode("utf-8")))
            except (ValueError, TypeError, AttributeError):
                pass
        elif kind == MessageType.EndSession:
            agent.technician = None
            technician.agent = None
            log(f"session ended: {technician.label()} ended the session with {agent.name()}")
            technician.send_text({"op": "ended", "text": "you ended the session", "reason": "technician"})
        self.spawn(self.send_to_agent(agent, kind, payload))


async def serve(args) -> int:
    token = read_or_create_token(args.token_file)
    server = SupportServer(token, frame_limit=args.frame_limit, origins=args.origin)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    async with websockets.serve(server.handler, args.host, args.port, ssl=context,
                                process_request=server.process_request, compression=None,
                                ping_interval=None, max_size=MAX_AGENT_MESSAGE, max_queue=8,
                                write_limit=32 << 10, server_header="TOVA support server"):
        shown = "localhost" if args.host in ("127.0.0.1", "0.0.0.0", "::") else args.host
        port = "" if args.port == 443 else f":{args.port}"
        log(f"viewer: https://{shown}{port}/  agents: wss://{shown}{port}{AGENT_PATH}")
        log(f"technician sign-in token (also in {os.path.abspath(args.token_file)}, mode 600): {token}")
        log("server ready")
        stop = asyncio.get_running_loop().create_future()
        for sig in ("SIGINT", "SIGTERM"):
            import signal
            asyncio.get_running_loop().add_signal_handler(getattr(signal, sig), stop.set_result, None)
        await stop
    return 0


def default_token_file() -> str:
    state = os.environ.get("XDG_STATE_HOME") or os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(state, "tova-server", "technician-token")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=443, help="TLS port (default 443)")
    parser.add_argument("--token-file", default=default_token_file(), help="where the sign-in token is kept")
    parser.add_argument("--origin", action="append", default=[],
                        help="another origin whose pages may open the technicians' socket")
    parser.add_argument("--frame-limit", type=int, default=4 << 20,
                        help="bytes of pictures queued per technician before frames are dropped")
    args = parser.parse_args(argv)
    return asyncio.run(serve(args))


if __name__ == "__main__":
    sys.exit(main())
