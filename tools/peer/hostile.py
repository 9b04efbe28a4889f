"""A hostile technician's side for the agent: every message type with random and malformed payloads, from a
seeded generator (the same seed gives the same messages), and a local server that sends them at a high rate
while it checks what the agent sends back.

`HostileMessages(seed).next()` gives (label, message bytes); `HostileServer` runs peer.py's TLS WebSocket
listener in a thread of its own and drives the newest connection from there (no control API: a long run's
record would not fit through it). tests/e2e/hostile.py runs the agent against it.
"""
import asyncio
import collections
import json
import random
import threading
import time

import peer as peerlib
from protocol import (INPUT_RECORD, POINTER_MAX_SIDE, POINTER_POSITION_SIZE, POINTER_SHAPE_HEADER_SIZE,
                      POINTER_VISIBLE, InputEventKind, MessageType, parse_pointer_position, parse_pointer_shape)

T = MessageType
MAX_PAYLOAD = 0x1000000  # the agent's receive limit: a payload of 16 MiB passes, one byte more ends the session
CLIPBOARD_LIMIT = 131072
STATUS_LIMIT = 511
# The agent sends at most one PointerPosition a frame interval, and never more than 60 a second.
POINTER_POSITIONS_PER_SECOND = 60

# Inbound types the generator picks from, with weights. EndSession and anything over the limit end the
# session; they are the ending, never part of the stream.
WEIGHTS = {
    T.InputEvents: 30, T.StreamSettings: 8, T.SelectDisplay: 6, T.StartStream: 3, T.StopStream: 2,
    T.ClipboardSet: 8, T.ClipboardGet: 4, T.Ping: 4, T.TechnicianJoined: 6, T.ConsentRequest: 4,
    T.SupportCode: 4, T.Chat: 8, "unknown": 6, "outbound": 3,
}
SETTINGS_KEYS = ("quality", "maxFps", "monitorId", "codec")
# Scan codes and characters the injected keyboard never gets: with them random input could press the agent's
# own buttons or close its window (Enter, Space, Escape, Tab, Alt, F4, F10, the Windows and menu keys).
UNSAFE_SCANS = {0x01, 0x0F, 0x1C, 0x38, 0x39, 0x3E, 0x44, 0x5B, 0x5C, 0x5D}
UNSAFE_CHARS = {0x09, 0x0A, 0x0D, 0x1B, 0x20}


class HostileMessages:
    def __init__(self, seed: int, safe_area=(0, 40000, 30000, 65535)):
        self.rng = random.Random(seed)
        # Where mouse buttons may go, in wire units (left, top, right, bottom): away from the agent's window.
        self.safe_area = safe_area
        self.kinds = list(WEIGHTS)
        self.weights = [WEIGHTS[k] for k in self.kinds]

    # ---- building blocks ----

    def size(self, small=64) -> int:
        """Mostly small, sometimes large, rarely up to the limit."""
        r = self.rng.random()
        if r < 0.80:
            return self.rng.randrange(0, small)
        if r < 0.97:
            return self.rng.randrange(small, 70000)
        return self.rng.choice((MAX_PAYLOAD - 1, MAX_PAYLOAD - 1, self.rng.randrange(70000, MAX_PAYLOAD)))

    def text(self, n: int) -> bytes:
        """n bytes of awkward text: quotes, ampersands, control characters, invalid UTF-8, long sequences."""
        rng = self.rng
        if n > 4096:
            piece = self.text(256)
            return (piece * (n // max(1, len(piece)) + 1))[:n]
        pieces = [b'"', b"'", b"&", b"&amp;", b"<b>", b"\\", b"\\u0000", b"\x00", b"\x01", b"\x1b[31m", b"\r\n",
                  b"\t", b"\x7f", b"\xc3\xa9", b"\xf0\x9f\x98\x80", b"\xe2\x80\xae", b"\xff", b"\xfe\xff", b"\xc3",
                  b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xc0\xaf", b"%s%n", b"{", b"}", b"A" * 40]
        out = b""
        while len(out) < n:
            out += rng.choice(pieces) if rng.random() < 0.6 else bytes([rng.randrange(32, 127)])
        return out[:n]

    def number(self):
        rng = self.rng
        return rng.choice((0, -1, 1, 2, 3, 4, 30, 75, 100, 101, 255, 65535, 65536, 2**31 - 1, 2**31, -2**31, -2**31 - 1,
                           2**32, 2**63, -2**63, 10**30, -10**30, 1e308, -1e308, 0.5, -0.0, 1e-9,
                           rng.randrange(-2**40, 2**40), "7", "x", None, True, [], {}, [1, 2], {"a": 1}))

    def settings(self) -> bytes:
        rng = self.rng
        r = rng.random()
        if r < 0.4:
            obj = {k: self.number() for k in rng.sample(SETTINGS_KEYS, rng.randrange(0, 5))}
            return json.dumps(obj).encode()
        if r < 0.55:  # repeated keys
            return ("{" + ",".join(f'"{rng.choice(SETTINGS_KEYS)}":{json.dumps(self.number())}'
                                   for _ in range(rng.randrange(2, 20))) + "}").encode()
        if r < 0.7:  # nested: the keys inside inner objects and arrays, deep brackets
            depth = rng.randrange(1, 3000)
            key = rng.choice(SETTINGS_KEYS)
            inner = '{"%s":%d}' % (key, rng.randrange(-10**9, 10**9))
            return ('{"outer":' + "[" * depth + inner + "]" * depth + ',"x":{"%s":-5}}' % key).encode()
        if r < 0.85:  # truncated or garbled
            good = json.dumps({k: self.number() for k in SETTINGS_KEYS}).encode()
            cut = rng.randrange(0, len(good) + 1)
            return good[:cut] + self.text(rng.randrange(0, 8))
        if r < 0.93:  # long numbers and strange spellings
            key = rng.choice(SETTINGS_KEYS)
            value = rng.choice(("9" * rng.randrange(10, 5000), "-" + "9" * 400, "1e99999", "0x10", "+5", "--1",
                                "007", "1.5e3", "NaN", "Infinity", '"75"', "\u0661\u0662"))
            return f'{{ "{key}" : {value} }}'.encode()
        return self.text(self.size())

    def input_payload(self) -> bytes:
        rng = self.rng
        records = []
        count = rng.choice((0, 1, 1, 2, 5, 16, rng.randrange(1, 200)))
        left, top, right, bottom = self.safe_area
        for _ in range(count):
            kind = rng.choice((1, 1, 2, 3, 4, 5, 0, 6, rng.randrange(256)))
            button = rng.choice((0, 1, 2, 3, 4, 5, 255, rng.randrange(256)))
            flags = rng.randrange(256)
            x, y = rng.randrange(65536), rng.randrange(65536)
            if kind == InputEventKind.MouseButton:
                x, y = rng.randrange(left, right), rng.randrange(top, bottom)
            code = rng.choice((rng.randrange(65536), rng.randrange(0x80), 0, 0xFFFF, 0xD800, 0xDC00, 0xE0))
            if kind == InputEventKind.KeyScan and (code & 0xFF) in UNSAFE_SCANS | {0x1D}:
                code = 0x1E  # 'a'
            if kind == InputEventKind.KeyText and (code in UNSAFE_CHARS or code < 0x20):
                code = 0x41
            wheel_x, wheel_y = rng.randrange(-32768, 32768), rng.randrange(-32768, 32768)
            records.append(INPUT_RECORD.pack(kind, rng.randrange(256), button, flags, x, y, wheel_x, wheel_y, code,
                                             rng.randrange(65536)))
        body = b"".join(records)
        declared = len(records)
        r = rng.random()
        if r < 0.15:
            declared = rng.choice((0xFFFF, declared + 1, max(0, declared - 1), rng.randrange(65536)))
        elif r < 0.25:
            body = body[:rng.randrange(0, len(body) + 1)]  # truncated
        elif r < 0.3:
            body += self.text(rng.randrange(1, 15))  # trailing bytes
        head = declared.to_bytes(2, "big")
        if r > 0.98:
            return head[: rng.randrange(0, 2)]
        if r > 0.995:  # a huge batch that says so
            return (0xFFFF).to_bytes(2, "big") + body * (MAX_PAYLOAD // max(1, len(body) * 2))
        return head + body

    def clipboard(self) -> bytes:
        rng = self.rng
        n = rng.choice((0, 1, rng.randrange(2, 4000), CLIPBOARD_LIMIT - 1, CLIPBOARD_LIMIT, CLIPBOARD_LIMIT + 1,
                        CLIPBOARD_LIMIT * 2, self.size()))
        return self.text(n)

    def fragments(self, data: bytes) -> list | None:
        """Frame sizes for sending `data` in pieces (empty continuation frames among them), or None: one
        message in twenty goes fragmented."""
        rng = self.rng
        if rng.random() >= 0.05 or len(data) < 2:
            return None
        sizes, left = [], len(data)
        while left > 0 and len(sizes) < 40:
            n = rng.choice((0, 1, rng.randrange(1, left + 1)))
            sizes.append(n)
            left -= n
        return sizes

    # ---- one message ----

    def next(self) -> tuple[str, bytes]:
        rng = self.rng
        kind = rng.choices(self.kinds, self.weights)[0]
        if kind == "unknown":
            t = rng.choice([0, 3] + list(range(10, 20)) + list(range(31, 40)) + [40, 43, 0x7F, 0xF0, 0xFF])
            return f"type {t}", bytes([t]) + self.text(self.size())
        if kind == "outbound":  # the agent's own types, sent back
            t = rng.choice((T.Announce, T.DisplayLayout, T.Frame, T.Status, T.ClipboardText, T.Pong,
                            T.PointerPosition, T.PointerShape))
            return t.name, bytes([t]) + self.text(self.size())
        if kind in (T.StartStream, T.StreamSettings, T.SelectDisplay):
            return kind.name, bytes([kind]) + self.settings()
        if kind == T.InputEvents:
            return kind.name, bytes([kind]) + self.input_payload()
        if kind == T.ClipboardSet:
            return kind.name, bytes([kind]) + self.clipboard()
        if kind in (T.TechnicianJoined, T.ConsentRequest, T.SupportCode, T.Chat):
            return kind.name, bytes([kind]) + self.text(self.size(small=200))
        # StopStream, ClipboardGet, Ping: nothing is expected, anything may come
        return kind.name, bytes([kind]) + (self.text(self.size()) if rng.random() < 0.3 else b"")


class Checker:
    """Checks each message the agent sends: Status and DisplayLayout are JSON, Status at most 511 bytes with
    exactly code, message and recoverable; pointer messages have their layouts, and positions come at most 60 in
    any second; every Ping gets a Pong within `pong_bound` seconds."""

    def __init__(self, pong_bound: float):
        self.pong_bound = pong_bound
        self.counts: dict[str, int] = {}
        self.problems: list[str] = []
        self.pending_pings: list[float] = []
        self.pong_latencies: list[float] = []
        self.statuses: dict[str, int] = {}
        self.examples: dict[str, str] = {}  # the first Status of each code, as sent
        self.recent_positions = collections.deque()  # times of the positions of the last second
        self.most_positions_in_a_second = 0

    def problem(self, text: str):
        if len(self.problems) < 50:
            self.problems.append(text)

    def ping_sent(self, t: float):
        self.pending_pings.append(t)

    def check(self, record: "peerlib.MessageRecord", data: bytes):
        name = MessageType(record.type).name if record.type in MessageType._value2member_map_ else str(record.type)
        self.counts[name] = self.counts.get(name, 0) + 1
        body = data[1:]
        if record.type in (T.Status, T.DisplayLayout):
            try:
                obj = json.loads(body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError, RecursionError) as e:
                self.problem(f"{name} is not JSON ({e}): {body[:200]!r}")
                return
            if record.type == T.Status:
                if len(body) > STATUS_LIMIT:
                    self.problem(f"Status of {len(body)} bytes: {body[:100]!r}...")
                if not isinstance(obj, dict) or set(obj) != {"code", "message", "recoverable"}:
                    self.problem(f"Status without exactly code, message and recoverable: {body!r}")
                else:
                    self.statuses[str(obj["code"])] = self.statuses.get(str(obj["code"]), 0) + 1
                    self.examples.setdefault(str(obj["code"]), body.decode("utf-8"))
        elif record.type == T.ClipboardText:
            try:
                body.decode("utf-8")
            except UnicodeDecodeError:
                self.problem(f"ClipboardText is not UTF-8: {body[:100]!r}")
            if len(body) > CLIPBOARD_LIMIT:
                self.problem(f"ClipboardText of {len(body)} bytes")
        elif record.type == T.PointerPosition:
            self.check_position(body, record.t)
        elif record.type == T.PointerShape:
            self.check_shape(body)
        elif record.type == T.Pong:
            answered = [p for p in self.pending_pings if p <= record.t]
            self.pong_latencies += [record.t - p for p in answered]
            self.pending_pings = [p for p in self.pending_pings if p > record.t]

    def check_position(self, body: bytes, t: float):
        if len(body) != POINTER_POSITION_SIZE:
            return self.problem(f"PointerPosition of {len(body)} bytes")
        p = parse_pointer_position(body)
        if p["flags"] & ~POINTER_VISIBLE or p["reserved"]:
            self.problem(f"PointerPosition with flags {p['flags']} and {p['reserved']}")
        if p["flags"] & POINTER_VISIBLE and (not p["shape"] or p["x"] >= p["width"] or p["y"] >= p["height"]):
            self.problem(f"PointerPosition shown off its display or without a shape: {p}")
        self.recent_positions.append(t)
        while self.recent_positions and self.recent_positions[0] <= t - 1.0:
            self.recent_positions.popleft()
        self.most_positions_in_a_second = max(self.most_positions_in_a_second, len(self.recent_positions))
        # A little slack for the agent's clock and this peer's reading of the socket.
        if len(self.recent_positions) == POINTER_POSITIONS_PER_SECOND + 5:
            self.problem(f"{len(self.recent_positions)} PointerPosition messages within a second at {t:.1f} s")

    def check_shape(self, body: bytes):
        if len(body) < POINTER_SHAPE_HEADER_SIZE:
            return self.problem(f"PointerShape of {len(body)} bytes")
        s = parse_pointer_shape(body)
        w, h = s["width"], s["height"]
        if (not s["id"] or not 1 <= w <= POINTER_MAX_SIDE or not 1 <= h <= POINTER_MAX_SIDE or s["hot_x"] >= w
                or s["hot_y"] >= h or len(s["pixels"]) != w * h * 4):
            self.problem(f"PointerShape that is none: {({k: v for k, v in s.items() if k != 'pixels'})}, "
                         f"{len(body)} bytes")

    def overdue(self, now: float) -> list[float]:
        return [p for p in self.pending_pings if now - p > self.pong_bound]


class HostileServer:
    """peer.py's listener on its own event loop thread; `run_session` drives the newest connection."""

    def __init__(self, cert: str, key: str, port: int = 443):
        self.state = peerlib.PeerState(1 << 30)
        self.state.tls_context = peerlib.make_tls_context(cert, key, self.state)
        peerlib.KEEP_PAYLOAD_TYPES = None
        self.loop = asyncio.new_event_loop()
        self.loop.set_exception_handler(lambda lp, ctx: None)
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.server = self.call(asyncio.start_server(self.state.handle_ws_client, "127.0.0.1", port))

    def call(self, coroutine, timeout=None):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    def connection(self, timeout=20.0) -> "peerlib.WsConnection":
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            conn = self.state.newest_live()
            if conn is not None and conn.record.messages:
                return conn
            time.sleep(0.05)
        raise AssertionError("the agent never connected and announced itself")

    def close(self):
        self.server.close()
        for conn in list(self.state.live.values()):
            self.loop.call_soon_threadsafe(conn.finish, "test over", True)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)

    async def run_session(self, conn, messages: HostileMessages, checker: Checker, seconds: float,
                          ping_every: float = 0.5, progress=None) -> dict:
        """Sends hostile messages for `seconds` with a Ping every `ping_every` seconds in between; returns
        what was sent by label. Ends early when the connection ends or a Ping goes unanswered too long."""
        sent: dict[str, int] = {}
        seen = 0
        start = conn.now()
        next_ping = start
        next_progress = start + 60

        def drain_records():
            nonlocal seen
            records = conn.record.messages
            while seen < len(records):
                m = records[seen]
                checker.check(m, m.data if m.data is not None else bytes([m.type or 0]))
                m.data = None  # the record keeps its metadata only
                seen += 1

        while conn.live and conn.now() - start < seconds:
            if conn.now() >= next_ping:
                if await conn.send_message(peerlib.OP_BINARY, bytes([T.Ping])):
                    checker.ping_sent(conn.now())
                    sent["Ping (timed)"] = sent.get("Ping (timed)", 0) + 1
                next_ping = conn.now() + ping_every
            label, data = messages.next()
            fragments = messages.fragments(data)
            if not await conn.send_message(peerlib.OP_BINARY, data, fragments):
                break
            sent[label] = sent.get(label, 0) + 1
            if fragments:
                sent["fragmented"] = sent.get("fragmented", 0) + 1
            if len(data) > 100000:
                sent["over 100 KB"] = sent.get("over 100 KB", 0) + 1
            drain_records()
            if checker.overdue(conn.now()):
                checker.problem(f"a Ping sent at {checker.overdue(conn.now())[0]:.1f} s had no Pong within "
                                f"{checker.pong_bound} s")
                break
            if progress and conn.now() >= next_progress:
                next_progress += 60
                progress(conn.now() - start, sent, checker)
            await asyncio.sleep(0)
        # The last Pings' answers.
        deadline = conn.now() + checker.pong_bound
        while checker.pending_pings and conn.live and conn.now() < deadline:
            await asyncio.sleep(0.05)
            drain_records()
        drain_records()
        if checker.pending_pings:
            checker.problem(f"{len(checker.pending_pings)} Pings unanswered at the end")
        return sent
