#!/usr/bin/python3
"""Local stand-in for the support server, for end-to-end tests of the agent.

One process, two listeners on one asyncio loop:

* a TLS listener that upgrades HTTP/1.1 requests for /api/v1/support/ws* to
  WebSocket (RFC 6455, server side written here so that tests control every
  frame), records everything the client sends and runs a per-connection
  script of actions (send, expect, report, echo, close, drop, ...);
* a plain-HTTP control API on loopback (JSON in/out) through which a test
  queues scripts, injects actions into live connections and reads the record.

The parts are kept apart so they can grow separately: the frame codec
(`encode_frame_header`, `apply_mask`, `FrameReader`), the HTTP request parser,
the recording model (`ConnectionRecord`, `MessageRecord`), the live connection
(`WsConnection`), the action executor (`ActionExecutor`, `validate_actions`),
the shared state (`PeerState`) and the control API (`ControlApi`).

The peer never sends pings (Wine corrupts the stream on pings that carry a
payload); it answers the client's pings with pongs.

A connection's script comes from the query parameter `script` (URL-encoded
JSON), else from the control API's queue. The query parameter `delay=S` holds
back the answer to the upgrade for S seconds (POST /upgrade-delay {"seconds":S}
does it for the next connection without that parameter).

Actions (JSON objects; a script is a list of them, run in order):
  {"op":"send","type":N, "payload":"text" | "payload_hex":"..." | "fill":{"byte":B,"count":N},
   "text":bool, "fragments":[n,...], "frame_delay":seconds}
        one message: type byte + payload. "raw_hex" instead of type/payload
        sends exactly those bytes ("" = zero-length message). Fragment sizes
        are clamped to what is left; a remainder becomes one more frame.
  {"op":"wire","hex":"..."}            raw bytes onto the TLS stream (bad frames)
  {"op":"expect","count":N,"timeout":T}  wait for N received messages in total
  {"op":"report"}                      0xF0 + "type=T len=L sha256=H" of the last
                                       received message (T "none" if empty), or "none"
  {"op":"echo"}                        from now on send each received message back
  {"op":"ignore_close"}                from now on never answer the client's close
  {"op":"stop_reading"}                from now on read nothing more from the client (a server that
                                       accepted the upgrade and stopped reading): once the TCP buffers
                                       are full the client's sends block
  {"op":"close","code":C,"reason":R,"timeout":T}  close and wait for the answer
                                       ("code":null sends an empty close payload)
  {"op":"drop"}                        abort TCP without a close frame
  {"op":"sleep","seconds":S}
  {"op":"hold"}                        end this batch; actions posted later still run

Control API (HTTP on --control-host:--control-port):
  GET  /connections[?payloads=0]  the record of every connection
  POST /script                    queue a script for the next connection without ?script=
  POST /act[?conn=ID]             run actions on a live connection (default: newest)
  POST /reset                     forget records and queued scripts
  GET  /health
"""

import argparse
import asyncio
import base64
import hashlib
import json
import signal
import ssl
import struct
import sys
import time
import urllib.parse
import weakref
from dataclasses import dataclass, field

WS_PATH_PREFIX = "/api/v1/support/ws"
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

# Messages whose payload is at most this large are kept (and returned base64).
PAYLOAD_KEEP_LIMIT = 1 << 20
# When set (--keep-payload-types), only messages of these types keep their payload: a long session's picture
# would otherwise pile up in the record.
KEEP_PAYLOAD_TYPES: set | None = None
# When set (--keep-payload-prefix), kept payloads are cut to this many bytes: enough for a measurement that
# reads only the Frame headers of a fast picture.
KEEP_PAYLOAD_PREFIX: int | None = None
DEFAULT_MAX_MESSAGE = 1 << 30
HANDSHAKE_TIMEOUT = 10.0
REPORT_TYPE = 0xF0


def log(*parts):
    if VERBOSE:
        print("peer:", *parts, file=sys.stderr, flush=True)


VERBOSE = False

# --------------------------------------------------------------------------
# Frame codec
# --------------------------------------------------------------------------

OP_CONT, OP_TEXT, OP_BINARY = 0x0, 0x1, 0x2
OP_CLOSE, OP_PING, OP_PONG = 0x8, 0x9, 0xA
KNOWN_OPCODES = {OP_CONT, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG}


def encode_frame_header(opcode: int, length: int, fin: bool = True, mask_key: bytes | None = None, rsv: int = 0) -> bytes:
    """Header of one frame carrying `length` payload bytes (server frames are unmasked)."""
    first = (0x80 if fin else 0) | ((rsv & 7) << 4) | (opcode & 0xF)
    mask_bit = 0x80 if mask_key is not None else 0
    if length < 126:
        head = struct.pack("!BB", first, mask_bit | length)
    elif length < 1 << 16:
        head = struct.pack("!BBH", first, mask_bit | 126, length)
    else:
        head = struct.pack("!BBQ", first, mask_bit | 127, length)
    return head + (mask_key or b"")


def apply_mask(data: bytes, key: bytes) -> bytes:
    """XORs `data` with the repeating 4-byte `key` (masking and unmasking alike).

    Done as one big-integer XOR, which is linear and runs in C, so tens of MiB
    take milliseconds rather than the seconds a per-byte loop would."""
    n = len(data)
    if n == 0:
        return b""
    stream = (key * (n // 4 + 1))[:n]
    return (int.from_bytes(data, "little") ^ int.from_bytes(stream, "little")).to_bytes(n, "little")


@dataclass
class Frame:
    fin: bool
    rsv: int
    opcode: int
    masked: bool
    payload: bytes


class FrameTooLarge(Exception):
    pass


class FrameReader:
    """Reads frames from an asyncio StreamReader; raises IncompleteReadError at EOF."""

    def __init__(self, reader: asyncio.StreamReader, max_payload: int):
        self.reader = reader
        self.max_payload = max_payload

    async def read_frame(self) -> Frame:
        b0, b1 = await self.reader.readexactly(2)
        length = b1 & 0x7F
        if length == 126:
            (length,) = struct.unpack("!H", await self.reader.readexactly(2))
        elif length == 127:
            (length,) = struct.unpack("!Q", await self.reader.readexactly(8))
        if length > self.max_payload:
            raise FrameTooLarge(f"frame payload of {length} bytes exceeds {self.max_payload}")
        masked = bool(b1 & 0x80)
        key = await self.reader.readexactly(4) if masked else None
        payload = await self.reader.readexactly(length) if length else b""
        if key is not None:
            payload = apply_mask(payload, key)
        return Frame(fin=bool(b0 & 0x80), rsv=(b0 >> 4) & 7, opcode=b0 & 0xF, masked=masked, payload=payload)


def parse_close_payload(payload: bytes):
    """(code, reason, problems) of a close frame's payload."""
    problems = []
    if not payload:
        return None, "", problems
    if len(payload) == 1:
        return None, "", ["close payload of 1 byte"]
    (code,) = struct.unpack("!H", payload[:2])
    if code < 1000 or code in (1004, 1005, 1006, 1015) or 1016 <= code < 3000 or code >= 5000:
        problems.append(f"invalid close code {code}")
    try:
        reason = payload[2:].decode("utf-8")
    except UnicodeDecodeError:
        reason = payload[2:].decode("utf-8", "replace")
        problems.append("close reason is not UTF-8")
    return code, reason, problems


def close_payload(code: int | None, reason: str = "") -> bytes:
    if code is None:
        return b""
    return struct.pack("!H", code) + reason.encode("utf-8")


# --------------------------------------------------------------------------
# HTTP/1.1 request parsing (upgrade requests and the control API)
# --------------------------------------------------------------------------


@dataclass
class HttpRequest:
    method: str
    target: str
    version: str
    headers: list  # [[name, value], ...] in arrival order, names as sent
    body: bytes = b""

    def header(self, name: str) -> str | None:
        lname = name.lower()
        for k, v in self.headers:
            if k.lower() == lname:
                return v
        return None

    @property
    def path(self) -> str:
        return urllib.parse.urlsplit(self.target).path

    @property
    def query(self) -> dict:
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.target).query, keep_blank_values=True)


class BadRequest(Exception):
    pass


async def read_http_request(reader: asyncio.StreamReader, with_body: bool) -> HttpRequest:
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except asyncio.LimitOverrunError:
        raise BadRequest("request head too large")
    lines = head[:-4].decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        raise BadRequest(f"bad request line {lines[0]!r}")
    method, target, version = parts
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(":")
        if not sep:
            raise BadRequest(f"bad header line {line!r}")
        headers.append([name, value.strip(" \t")])
    req = HttpRequest(method, target, version, headers)
    if with_body:
        length = int(req.header("Content-Length") or 0)
        req.body = await reader.readexactly(length) if length else b""
    return req


def http_response(status: int, reason: str, headers: list, body: bytes = b"") -> bytes:
    lines = [f"HTTP/1.1 {status} {reason}"]
    lines += [f"{k}: {v}" for k, v in headers]
    if body or status >= 200:
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


# --------------------------------------------------------------------------
# Recording model
# --------------------------------------------------------------------------


@dataclass
class MessageRecord:
    opcode: int
    data: bytes | None  # whole message, kept only when the payload is small
    length: int
    type: int | None
    payload_len: int
    sha256: str
    frames: int
    t: float
    _b64: str | None = None

    @classmethod
    def of(cls, opcode: int, data: bytes, frames: int, t: float) -> "MessageRecord":
        keep_type = KEEP_PAYLOAD_TYPES
        payload = memoryview(data)[1:]
        kept = data if len(payload) <= PAYLOAD_KEEP_LIMIT and (keep_type is None or (data and data[0] in keep_type)) else None
        if kept is not None and KEEP_PAYLOAD_PREFIX is not None:
            kept = kept[:1 + KEEP_PAYLOAD_PREFIX]
        return cls(
            opcode=opcode,
            data=kept,
            length=len(data),
            type=data[0] if data else None,
            payload_len=len(payload),
            sha256=hashlib.sha256(payload).hexdigest(),
            frames=frames,
            t=t,
        )

    def to_json(self, payloads: bool) -> dict:
        out = {
            "type": self.type,
            "len": self.length,
            "payload_len": self.payload_len,
            "sha256": self.sha256,
            "opcode": "text" if self.opcode == OP_TEXT else "binary",
            "frames": self.frames,
            "t": round(self.t, 6),
        }
        if payloads:
            if self.data is not None and self._b64 is None:
                self._b64 = base64.b64encode(self.data[1:]).decode("ascii")
            out["payload_b64"] = self._b64
        return out


@dataclass
class ConnectionRecord:
    """Everything observed about one TCP connection to the TLS listener."""

    id: int
    started: float = field(default_factory=time.time)
    opened: float | None = None  # wall-clock time (time.time()) that the messages' "t" counts from
    method: str | None = None
    path: str | None = None
    headers: list = field(default_factory=list)
    status: int | None = None  # HTTP status answered to the request
    error: str | None = None
    tls: dict = field(default_factory=dict)
    script_source: str | None = None  # "query", "queue" or None
    messages: list = field(default_factory=list)
    client_close: dict | None = None
    server_close: dict | None = None
    pings: list = field(default_factory=list)
    pongs: list = field(default_factory=list)
    violations: list = field(default_factory=list)
    actions: list = field(default_factory=list)
    ended: bool = False
    end_reason: str | None = None

    @property
    def upgraded(self) -> bool:
        return self.status == 101

    def to_json(self, payloads: bool = True) -> dict:
        return {
            "id": self.id,
            "started": self.started,
            "opened": self.opened,
            "method": self.method,
            "path": self.path,
            "headers": self.headers,
            "status": self.status,
            "upgraded": self.upgraded,
            "not_found": self.status == 404,
            "error": self.error,
            "tls": self.tls,
            "script_source": self.script_source,
            "messages": [m.to_json(payloads) for m in self.messages],
            "client_close": self.client_close,
            "server_close": self.server_close,
            "pings": self.pings,
            "pongs": self.pongs,
            "violations": self.violations,
            "actions": self.actions,
            "ended": self.ended,
            "end_reason": self.end_reason,
        }


# --------------------------------------------------------------------------
# Actions
# --------------------------------------------------------------------------

ACTION_OPS = {"send", "expect", "report", "echo", "close", "ignore_close", "stop_reading", "drop", "sleep", "hold", "wire"}


def validate_actions(actions) -> list:
    """Checks a script; raises ValueError naming the first bad action."""
    if not isinstance(actions, list):
        raise ValueError("a script is a JSON list of actions")
    for i, a in enumerate(actions):
        if not isinstance(a, dict) or a.get("op") not in ACTION_OPS:
            raise ValueError(f"action {i}: unknown or missing op in {a!r}")
        op = a["op"]
        try:
            if op == "send":
                build_message(a)
                frags = a.get("fragments")
                if frags is not None and not (isinstance(frags, list) and all(isinstance(n, int) and n >= 0 for n in frags)):
                    raise ValueError("fragments must be a list of sizes >= 0")
            elif op == "wire":
                bytes.fromhex(a["hex"])
            elif op == "expect":
                int(a["count"])
                float(a.get("timeout", 10))
            elif op == "sleep":
                float(a["seconds"])
            elif op == "close":
                code = a.get("code", 1000)
                if code is not None and not 0 <= int(code) <= 0xFFFF:
                    raise ValueError("close code out of range")
        except (KeyError, TypeError, ValueError) as e:
            raise ValueError(f"action {i} ({op}): {e}") from None
    return actions


def build_message(action: dict) -> tuple[int, bytes]:
    """(opcode, message bytes) for a send action."""
    opcode = OP_TEXT if action.get("text") else OP_BINARY
    if "raw_hex" in action:
        return opcode, bytes.fromhex(action["raw_hex"])
    t = int(action["type"])
    if not 0 <= t <= 255:
        raise ValueError("type must be a byte")
    if "payload_hex" in action:
        payload = bytes.fromhex(action["payload_hex"])
    elif "fill" in action:
        fill = action["fill"]
        payload = bytes([int(fill["byte"])]) * int(fill["count"])
    else:
        payload = str(action.get("payload", "")).encode("utf-8")
    return opcode, bytes([t]) + payload


def split_fragments(data: bytes, sizes: list | None) -> list:
    """Frame payloads for a message: the given sizes (clamped to what is left),
    then the remainder if the sizes do not cover the whole message."""
    view = memoryview(data)
    if not sizes:
        return [view]
    pieces, pos = [], 0
    for n in sizes:
        n = min(n, len(data) - pos)
        pieces.append(view[pos : pos + n])
        pos += n
    if pos < len(data):
        pieces.append(view[pos:])
    return pieces


class ActionExecutor:
    """Runs a connection's actions in order. Work arrives as batches (the
    script, then each /act call); `hold` ends the current batch, and the
    executor then waits for the next one until the connection ends."""

    def __init__(self, conn: "WsConnection"):
        self.conn = conn
        self.batches: asyncio.Queue = asyncio.Queue()

    def submit(self, actions: list, source: str):
        self.batches.put_nowait((source, actions))

    def note(self, action: dict, result: str):
        self.conn.record.actions.append({"op": action.get("op"), "t": round(self.conn.now(), 6), "result": result})

    async def run(self):
        try:
            while True:
                source, batch = await self.batches.get()
                for action in batch:
                    outcome = await self.perform(action)
                    if outcome == "hold":
                        break
                    if outcome == "end":
                        return
        except asyncio.CancelledError:
            raise
        except Exception as e:  # recorded, so a test sees why its script stopped
            self.conn.record.actions.append({"op": "executor", "t": round(self.conn.now(), 6), "result": f"error: {type(e).__name__}: {e}"})

    async def perform(self, a: dict) -> str | None:
        conn, op = self.conn, a["op"]
        if op == "send":
            opcode, data = build_message(a)
            ok = await conn.send_message(opcode, data, a.get("fragments"), float(a.get("frame_delay", 0)))
            self.note(a, f"sent {len(data)} bytes" if ok else "not sent: connection closed")
        elif op == "wire":
            await conn.send_raw(bytes.fromhex(a["hex"]))
            self.note(a, "written")
        elif op == "expect":
            ok = await conn.wait_messages(int(a["count"]), float(a.get("timeout", 10)))
            self.note(a, "ok" if ok else f"timeout with {len(conn.record.messages)} messages")
        elif op == "report":
            text = conn.describe_last()
            ok = await conn.send_message(OP_BINARY, bytes([REPORT_TYPE]) + text.encode("utf-8"))
            self.note(a, text if ok else "not sent: connection closed")
        elif op == "echo":
            conn.start_echo()
            self.note(a, "on")
        elif op == "ignore_close":
            conn.ignore_close = True
            self.note(a, "on")
        elif op == "stop_reading":
            conn.stop_reading()
            self.note(a, "on")
        elif op == "close":
            code = a.get("code", 1000)
            result = await conn.close(None if code is None else int(code), str(a.get("reason", "")), float(a.get("timeout", 5)))
            self.note(a, result)
            return "end"
        elif op == "drop":
            self.note(a, "dropped")
            conn.finish("dropped by server", abort=True)
            return "end"
        elif op == "sleep":
            await asyncio.sleep(float(a["seconds"]))
            self.note(a, "ok")
        elif op == "hold":
            self.note(a, "holding")
            return "hold"
        return None


# --------------------------------------------------------------------------
# Live WebSocket connection
# --------------------------------------------------------------------------


class WsConnection:
    """A connection after the upgrade: one reader coroutine records what the
    client sends and answers control frames; the executor sends."""

    def __init__(self, record: ConnectionRecord, reader, writer, max_message: int):
        self.record = record
        self.reader = reader
        self.writer = writer
        self.frames = FrameReader(reader, max_message)
        self.max_message = max_message
        self.loop = asyncio.get_running_loop()
        self.t0 = self.loop.time()
        record.opened = time.time()
        self.send_lock = asyncio.Lock()  # keeps one data message's frames together
        self.message_event = asyncio.Event()
        self.ended_event = asyncio.Event()
        self.executor = ActionExecutor(self)
        self.executor_task: asyncio.Task | None = None
        self.echo_queue: asyncio.Queue | None = None
        self.echo_task: asyncio.Task | None = None
        self.ignore_close = False
        self.close_sent = False
        self.close_received = False
        self.reading = asyncio.Event()  # cleared by stop_reading; set again only when the connection ends
        self.reading.set()

    def now(self) -> float:
        return self.loop.time() - self.t0

    @property
    def live(self) -> bool:
        return not self.record.ended

    def violation(self, text: str):
        log(f"conn {self.record.id}: violation: {text}")
        self.record.violations.append(text)

    # ---- sending ----

    def _write_frame(self, opcode: int, payload, fin: bool = True):
        # Header and payload are written with no await in between, so frames
        # from different coroutines never interleave mid-frame.
        self.writer.write(encode_frame_header(opcode, len(payload), fin))
        if len(payload):
            self.writer.write(payload)

    async def _drain(self):
        try:
            await self.writer.drain()
        except (ConnectionError, OSError, RuntimeError):
            pass

    async def send_message(self, opcode: int, data: bytes, fragments: list | None = None, frame_delay: float = 0) -> bool:
        """Sends one data message; False when the connection ended or was closed first."""
        async with self.send_lock:
            pieces = split_fragments(data, fragments)
            for i, piece in enumerate(pieces):
                if not self.live or self.close_sent:
                    return False  # nothing may follow our close frame
                self._write_frame(opcode if i == 0 else OP_CONT, piece, fin=i == len(pieces) - 1)
                await self._drain()
                if frame_delay and i + 1 < len(pieces):
                    await asyncio.sleep(frame_delay)
            return self.live

    async def send_raw(self, data: bytes):
        async with self.send_lock:
            if self.live and not self.close_sent:
                self.writer.write(data)
                await self._drain()

    async def _send_control(self, opcode: int, payload: bytes):
        if self.live:
            self._write_frame(opcode, payload)
            await self._drain()

    def start_echo(self):
        # Echoes go through their own task so that the reader never blocks on
        # sending (a client that sends while not reading would deadlock it).
        if self.echo_queue is None:
            self.echo_queue = asyncio.Queue()
            self.echo_task = asyncio.create_task(self._echo_loop())

    async def _echo_loop(self):
        while True:
            data = await self.echo_queue.get()
            await self.send_message(OP_BINARY, data)

    def stop_reading(self):
        self.reading.clear()

    def describe_last(self) -> str:
        if not self.record.messages:
            return "none"
        m = self.record.messages[-1]
        t = "none" if m.type is None else str(m.type)
        return f"type={t} len={m.payload_len} sha256={m.sha256}"

    async def wait_messages(self, count: int, timeout: float) -> bool:
        deadline = self.loop.time() + timeout
        while len(self.record.messages) < count and self.live:
            remaining = deadline - self.loop.time()
            if remaining <= 0:
                break
            self.message_event.clear()
            try:
                await asyncio.wait_for(self.message_event.wait(), remaining)
            except asyncio.TimeoutError:
                break
        return len(self.record.messages) >= count

    async def close(self, code: int | None, reason: str, timeout: float) -> str:
        """Server-initiated close: send the close frame, wait for the client's
        answer (the reader ends TCP when it arrives), else end TCP anyway."""
        if not self.live:
            return "already ended"
        async with self.send_lock:
            payload = close_payload(code, reason)
            self.record.server_close = {"code": code, "reason": reason, "t": round(self.now(), 6)}
            self.close_sent = True
            self._write_frame(OP_CLOSE, payload)
            await self._drain()
        if self.close_received:
            # The client closed first (its close went unanswered): handshake complete.
            self.finish("closed by server after client close")
            return "closed"
        try:
            await asyncio.wait_for(self.ended_event.wait(), timeout)
            return "closed"
        except asyncio.TimeoutError:
            self.finish("no close answer from client", abort=True)
            return "no close answer"

    def finish(self, reason: str, abort: bool = False):
        """Ends the TCP connection (idempotent)."""
        if self.record.ended:
            return
        log(f"conn {self.record.id}: ended: {reason}")
        self.record.ended = True
        self.record.end_reason = reason
        transport = self.writer.transport
        if abort:
            transport.abort()
        else:
            self.writer.close()
            # A TLS close waits for the client's close_notify; do not wait long.
            self.loop.call_later(2.0, transport.abort)
        self.ended_event.set()
        self.message_event.set()
        self.reading.set()
        current = asyncio.current_task()
        for task in (self.executor_task, self.echo_task):
            if task is not None and task is not current:
                task.cancel()

    # ---- receiving ----

    async def run(self):
        self.executor_task = asyncio.create_task(self.executor.run())
        try:
            await self._read_loop()
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, OSError) as e:
            if not self.record.ended:
                eof = isinstance(e, asyncio.IncompleteReadError) and not e.partial
                self.finish("client closed TCP" if eof else f"read ended: {type(e).__name__}: {e}", abort=True)
        except FrameTooLarge as e:
            self.violation(str(e))
            self.finish("message too large", abort=True)
        finally:
            if not self.record.ended:
                self.finish("reader ended", abort=True)

    async def _read_loop(self):
        parts: list | None = None  # frames of the message being reassembled
        msg_opcode = OP_BINARY
        msg_size = 0
        while self.live:
            if not self.reading.is_set():
                # The frame in progress, if any, stays unread too; the StreamReader stops taking bytes
                # from the socket once its buffer is full.
                await self.reading.wait()
                continue
            f = await self.frames.read_frame()
            if not f.masked:
                self.violation(f"unmasked frame (opcode {f.opcode})")
            if f.rsv:
                self.violation(f"reserved bits {f.rsv} set (opcode {f.opcode})")
            if f.opcode not in KNOWN_OPCODES:
                self.violation(f"unknown opcode {f.opcode}")
                continue
            if f.opcode >= OP_CLOSE:
                if not f.fin or len(f.payload) > 125:
                    self.violation(f"bad control frame (opcode {f.opcode}, fin {f.fin}, {len(f.payload)} bytes)")
                if f.opcode == OP_CLOSE:
                    if await self._on_close(f.payload):
                        return
                elif f.opcode == OP_PING:
                    self.record.pings.append({"payload_hex": f.payload.hex(), "t": round(self.now(), 6)})
                    if not self.close_sent:
                        await self._send_control(OP_PONG, f.payload)
                else:
                    self.record.pongs.append({"payload_hex": f.payload.hex(), "t": round(self.now(), 6)})
                continue
            if self.close_received:
                self.violation(f"data frame (opcode {f.opcode}) after client close")
                continue
            if f.opcode == OP_CONT:
                if parts is None:
                    self.violation("continuation frame without a message in progress")
                    continue
            else:
                if parts is not None:
                    self.violation("new data frame while a fragmented message is in progress")
                parts, msg_opcode, msg_size = [], f.opcode, 0
            parts.append(f.payload)
            msg_size += len(f.payload)
            if msg_size > self.max_message:
                raise FrameTooLarge(f"message exceeds {self.max_message} bytes")
            if f.fin:
                data = parts[0] if len(parts) == 1 else b"".join(parts)
                self._on_message(msg_opcode, data, len(parts))
                parts = None

    def _on_message(self, opcode: int, data: bytes, frames: int):
        if opcode == OP_TEXT:
            try:
                data.decode("utf-8")
            except UnicodeDecodeError:
                self.violation(f"text message {len(self.record.messages)} is not UTF-8")
        self.record.messages.append(MessageRecord.of(opcode, data, frames, self.now()))
        self.message_event.set()
        if self.echo_queue is not None:
            self.echo_queue.put_nowait(data)

    async def _on_close(self, payload: bytes) -> bool:
        """Handles the client's close frame; True when the reader should stop."""
        code, reason, problems = parse_close_payload(payload)
        for p in problems:
            self.violation(p)
        if self.close_received:
            self.violation("second close frame from client")
            return False
        self.close_received = True
        self.record.client_close = {"code": code, "reason": reason, "t": round(self.now(), 6)}
        log(f"conn {self.record.id}: client close {code} {reason!r}")
        if self.close_sent:
            self.finish("close handshake completed (server initiated)")
            return True
        if self.ignore_close:
            return False  # keep reading and discarding; never answer
        self.close_sent = True
        self.record.server_close = {"code": code, "reason": "", "t": round(self.now(), 6)}
        async with self.send_lock:
            self._write_frame(OP_CLOSE, close_payload(code))
            await self._drain()
        self.finish("close handshake completed (client initiated)")
        return True


# --------------------------------------------------------------------------
# Shared state and the TLS listener
# --------------------------------------------------------------------------


def websocket_accept(key: str) -> str:
    return base64.b64encode(hashlib.sha1(key.encode("latin-1") + WS_GUID).digest()).decode("ascii")


class PeerState:
    def __init__(self, max_message: int):
        self.max_message = max_message
        self.records: list[ConnectionRecord] = []
        self.live: dict[int, WsConnection] = {}
        self.queued_scripts: list[list] = []
        self.upgrade_delay = 0.0  # seconds the next upgrade without a `delay` query waits
        self.next_id = 1
        self.sni = weakref.WeakKeyDictionary()  # ssl object -> server name (SNI callback)
        self.tls_context: ssl.SSLContext | None = None

    def new_record(self) -> ConnectionRecord:
        rec = ConnectionRecord(id=self.next_id)
        self.next_id += 1
        self.records.append(rec)
        return rec

    def reset(self):
        # Live connections keep running but are no longer listed or addressable.
        self.records.clear()
        self.live.clear()
        self.queued_scripts.clear()
        self.upgrade_delay = 0.0

    def newest_live(self) -> WsConnection | None:
        for rec in reversed(self.records):
            if rec.upgraded:
                return self.live.get(rec.id)
        return None

    async def handle_ws_client(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter):
        rec = self.new_record()
        # TLS is started here rather than by the listener so that a failed
        # handshake (e.g. a client refusing the certificate) is recorded too.
        try:
            await writer.start_tls(self.tls_context, ssl_handshake_timeout=HANDSHAKE_TIMEOUT)
        except (asyncio.TimeoutError, ConnectionError, ssl.SSLError, OSError) as e:
            rec.error = f"TLS handshake failed: {type(e).__name__}: {e}"
            rec.ended, rec.end_reason = True, "TLS handshake failed"
            log(f"conn {rec.id}: {rec.error}")
            writer.transport.abort()
            return
        sslobj = writer.get_extra_info("ssl_object")
        rec.tls = {
            "version": sslobj.version(),
            "cipher": (sslobj.cipher() or [None])[0],
            "alpn": sslobj.selected_alpn_protocol(),
            "sni": self.sni.get(sslobj),
        }
        try:
            req = await asyncio.wait_for(read_http_request(reader, with_body=False), HANDSHAKE_TIMEOUT)
        except (asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError, ssl.SSLError, OSError, BadRequest) as e:
            if isinstance(e, asyncio.IncompleteReadError) and not e.partial:
                # Typical of a client that rejected the certificate after the handshake.
                rec.error = "no request: client closed after the TLS handshake"
            else:
                rec.error = f"no request: {type(e).__name__}: {e}"
            rec.ended, rec.end_reason = True, "no request"
            writer.transport.abort()
            return
        rec.method, rec.path, rec.headers = req.method, req.target, req.headers
        log(f"conn {rec.id}: {req.method} {req.target}")

        def refuse(status: int, reason: str, error: str, extra=()):
            rec.status, rec.error = status, error
            writer.write(http_response(status, reason, [["Connection", "close"], *extra], error.encode() + b"\n"))
            rec.ended, rec.end_reason = True, f"answered {status}"
            writer.close()

        if not req.path.startswith(WS_PATH_PREFIX):
            return refuse(404, "Not Found", f"no such path {req.path}")
        key = req.header("Sec-WebSocket-Key")
        if (
            req.method != "GET"
            or (req.header("Upgrade") or "").lower() != "websocket"
            or "upgrade" not in [t.strip().lower() for t in (req.header("Connection") or "").split(",")]
            or not key
        ):
            return refuse(400, "Bad Request", "not a WebSocket upgrade request")
        if req.header("Sec-WebSocket-Version") != "13":
            return refuse(426, "Upgrade Required", "unsupported WebSocket version", [["Sec-WebSocket-Version", "13"]])
        try:
            if len(base64.b64decode(key, validate=True)) != 16:
                raise ValueError
        except ValueError:
            rec.violations.append("Sec-WebSocket-Key is not 16 bytes of base64")

        script = None
        if "script" in req.query:
            try:
                script = validate_actions(json.loads(req.query["script"][0]))
                rec.script_source = "query"
            except ValueError as e:
                return refuse(400, "Bad Request", f"bad script: {e}")
        elif self.queued_scripts:
            script = self.queued_scripts.pop(0)
            rec.script_source = "queue"

        # Holding back the answer to the upgrade lets tests close a client that is still connecting.
        delay = self.upgrade_delay
        self.upgrade_delay = 0.0
        if "delay" in req.query:
            try:
                delay = float(req.query["delay"][0])
            except ValueError:
                return refuse(400, "Bad Request", "bad delay")
        if delay > 0:
            await asyncio.sleep(delay)
        rec.status = 101
        writer.write(
            http_response(
                101,
                "Switching Protocols",
                [["Upgrade", "websocket"], ["Connection", "Upgrade"], ["Sec-WebSocket-Accept", websocket_accept(key)]],
            )
        )
        conn = WsConnection(rec, reader, writer, self.max_message)
        self.live[rec.id] = conn
        if script:
            conn.executor.submit(script, rec.script_source)
        try:
            await conn.run()
        finally:
            self.live.pop(rec.id, None)


# --------------------------------------------------------------------------
# Control API
# --------------------------------------------------------------------------


class ControlApi:
    """Plain HTTP/1.1 + JSON on loopback; one request per TCP connection."""

    def __init__(self, state: PeerState):
        self.state = state

    async def handle(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter):
        try:
            req = await asyncio.wait_for(read_http_request(reader, with_body=True), HANDSHAKE_TIMEOUT)
        except Exception:
            writer.close()
            return
        try:
            status, body = self.route(req)
        except ValueError as e:
            status, body = 400, {"error": str(e)}
        except Exception as e:  # a bug here must not kill the peer
            status, body = 500, {"error": f"{type(e).__name__}: {e}"}
        data = json.dumps(body).encode("utf-8")
        reasons = {200: "OK", 400: "Bad Request", 404: "Not Found", 405: "Method Not Allowed", 409: "Conflict", 500: "Internal Server Error"}
        writer.write(http_response(status, reasons.get(status, "Status"), [["Content-Type", "application/json"], ["Connection", "close"]], data))
        try:
            await writer.drain()
        finally:
            writer.close()

    @staticmethod
    def _json_body(req: HttpRequest):
        try:
            return json.loads(req.body.decode("utf-8") or "null")
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            raise ValueError(f"body is not JSON: {e}") from None

    def route(self, req: HttpRequest):
        st, path, q = self.state, req.path, req.query
        if path == "/health":
            return 200, {"ok": True}
        if path == "/connections" and req.method == "GET":
            payloads = q.get("payloads", ["1"])[0] not in ("0", "false", "no")
            return 200, {"connections": [r.to_json(payloads) for r in st.records]}
        if req.method != "POST":
            return 405, {"error": f"{req.method} {path} not supported"}
        if path == "/script":
            st.queued_scripts.append(validate_actions(self._json_body(req)))
            return 200, {"ok": True, "queued": len(st.queued_scripts)}
        if path == "/act":
            actions = validate_actions(self._json_body(req))
            if "conn" in q:
                conn = st.live.get(int(q["conn"][0]))
                if conn is None:
                    known = any(r.id == int(q["conn"][0]) for r in st.records)
                    return (409 if known else 404), {"error": f"connection {q['conn'][0]} is not live"}
            else:
                conn = st.newest_live()
                if conn is None:
                    return 404, {"error": "no live connection"}
            conn.executor.submit(actions, "act")
            return 200, {"ok": True, "conn": conn.record.id}
        if path == "/upgrade-delay":
            st.upgrade_delay = float(self._json_body(req)["seconds"])
            return 200, {"ok": True}
        if path == "/reset":
            st.reset()
            return 200, {"ok": True}
        return 404, {"error": f"no such endpoint {path}"}


# --------------------------------------------------------------------------
# Entry point
# --------------------------------------------------------------------------


def make_tls_context(cert: str, key: str, state: PeerState) -> ssl.SSLContext:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["http/1.1"])

    def on_sni(sslobj, server_name, _ctx):
        state.sni[sslobj] = server_name

    ctx.sni_callback = on_sni
    return ctx


async def serve(args) -> int:
    state = PeerState(args.max_message)
    state.tls_context = make_tls_context(args.cert, args.key, state)
    loop = asyncio.get_running_loop()
    # Clients that vanish mid-handshake or mid-close make asyncio report
    # errors that the records already cover; show them only when verbose.
    loop.set_exception_handler(lambda lp, ctx: VERBOSE and lp.default_exception_handler(ctx))
    ws_server = await asyncio.start_server(state.handle_ws_client, args.host, args.port)
    control = ControlApi(state)
    ctl_server = await asyncio.start_server(control.handle, args.control_host, args.control_port)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    print("peer ready", flush=True)
    log(f"TLS on {args.host}:{args.port}, control on {args.control_host}:{args.control_port}")
    await stop.wait()
    ws_server.close()
    ctl_server.close()
    for conn in list(state.live.values()):
        conn.finish("peer stopping", abort=True)
    return 0


def main(argv=None) -> int:
    global VERBOSE, KEEP_PAYLOAD_TYPES, KEEP_PAYLOAD_PREFIX
    p = argparse.ArgumentParser(description="Local support-server stand-in for agent tests.")
    p.add_argument("--cert", required=True, help="server certificate (PEM, chain allowed)")
    p.add_argument("--key", required=True, help="server private key (PEM)")
    p.add_argument("--host", default="127.0.0.1", help="TLS listen address")
    p.add_argument("--port", type=int, default=443, help="TLS listen port")
    p.add_argument("--control-host", default="127.0.0.1", help="control API listen address")
    p.add_argument("--control-port", type=int, default=8444, help="control API port")
    p.add_argument("--max-message", type=int, default=DEFAULT_MAX_MESSAGE, help="largest accepted incoming message (bytes)")
    p.add_argument("--keep-payload-types", help="comma-separated message types whose payloads are kept (default all)")
    p.add_argument("--keep-payload-prefix", type=int,
                   help="keep only the first N bytes of each kept payload (sizes and hashes stay whole)")
    p.add_argument("-v", "--verbose", action="store_true", help="log connection events to stderr")
    args = p.parse_args(argv)
    KEEP_PAYLOAD_PREFIX = args.keep_payload_prefix
    VERBOSE = args.verbose
    if args.keep_payload_types:
        KEEP_PAYLOAD_TYPES = {int(t) for t in args.keep_payload_types.split(",")}
    return asyncio.run(serve(args))


if __name__ == "__main__":
    sys.exit(main())
