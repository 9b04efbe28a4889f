"""Self-test of the local peer: certs.sh, wine_trust.py, peer.py, peer_client.py and protocol.py.

Run from the repository root:
    /usr/bin/python3 -m unittest tools/peer/peer_selftest.py

The WebSocket side is checked with two clients: a raw one written here (to see
the exact frames the peer puts on the wire and to send frames no library
would) and the websockets library (an independent implementation, so codec
mistakes that a home-made client would share with the peer still show).
"""

import asyncio
import base64
import hashlib
import os
import re
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    import websockets
    from websockets.utils import apply_mask
except ImportError:  # a Python without Debian's python3-websockets
    websockets = None

    def apply_mask(data, key):
        n = len(data)
        return (int.from_bytes(data, "big") ^ int.from_bytes((key * (n // 4 + 1))[:n], "big")).to_bytes(n, "big")

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import protocol  # noqa: E402
from peer_client import Peer, free_port, payload, script_query  # noqa: E402

WS_PATH = "/api/v1/support/ws"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class RawWs:
    """Minimal blocking WebSocket client over TLS with frame-level control."""

    def __init__(self, port, ctx, path=WS_PATH, headers=(), timeout=5.0):
        sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock = ctx.wrap_socket(sock, server_hostname="localhost")
        self.buf = b""
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [f"GET {path} HTTP/1.1", f"Host: localhost:{port}", "Upgrade: websocket", "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        lines += [f"{k}: {v}" for k, v in headers]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("EOF during handshake")
            self.buf += chunk
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        status_line, *header_lines = head.decode("latin-1").split("\r\n")
        self.status = int(status_line.split()[1])
        self.response_headers = {k.lower(): v.strip() for k, _, v in (h.partition(":") for h in header_lines)}
        if self.status == 101:
            expected = base64.b64encode(hashlib.sha1(key.encode() + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest()).decode()
            assert self.response_headers.get("sec-websocket-accept") == expected, self.response_headers

    def close_socket(self):
        self.sock.close()

    def _read_exact(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(max(65536, n - len(self.buf)))
            if not chunk:
                raise EOFError("connection ended")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send_frame(self, opcode, data=b"", fin=True, mask=True):
        first = (0x80 if fin else 0) | opcode
        n = len(data)
        mbit = 0x80 if mask else 0
        if n < 126:
            head = struct.pack("!BB", first, mbit | n)
        elif n < 65536:
            head = struct.pack("!BBH", first, mbit | 126, n)
        else:
            head = struct.pack("!BBQ", first, mbit | 127, n)
        if mask:
            key = os.urandom(4)
            head, data = head + key, apply_mask(data, key)
        self.sock.sendall(head + data)

    def send_close(self, code, reason=b""):
        self.send_frame(0x8, struct.pack("!H", code) + reason)

    def recv_frame(self):
        """(fin, opcode, payload); fails on anything a server must not send."""
        b0, b1 = self._read_exact(2)
        assert not b1 & 0x80, "server frame is masked"
        assert not b0 & 0x70, "server frame has reserved bits set"
        n = b1 & 0x7F
        if n == 126:
            (n,) = struct.unpack("!H", self._read_exact(2))
        elif n == 127:
            (n,) = struct.unpack("!Q", self._read_exact(8))
        opcode = b0 & 0xF
        assert opcode != 0x9, "the peer must never send pings"
        return bool(b0 & 0x80), opcode, self._read_exact(n)

    def recv_message(self):
        """(opcode, data, frame sizes) of the next data message."""
        fin, opcode, data = self.recv_frame()
        assert opcode in (0x1, 0x2), f"expected a data frame, got opcode {opcode}"
        sizes, parts = [len(data)], [data]
        while not fin:
            fin, op, data = self.recv_frame()
            assert op == 0x0, f"expected a continuation frame, got opcode {op}"
            sizes.append(len(data))
            parts.append(data)
        return opcode, b"".join(parts), sizes

    def at_eof(self):
        """True when the server ended the connection (with or without close_notify)."""
        try:
            return self.sock.recv(1) == b""
        except (ssl.SSLError, ConnectionError):
            return True


class PeerSelfTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="peer-selftest-")
        cls.certs = cls.tmp.name
        subprocess.run(["sh", os.path.join(HERE, "certs.sh"), cls.certs], check=True)
        cls.ctx = ssl.create_default_context(cafile=os.path.join(cls.certs, "ca.pem"))
        cls.peer = Peer(os.path.join(cls.certs, "server.pem"), os.path.join(cls.certs, "server.key"), port=free_port(), control_port=free_port(), python=sys.executable)

    @classmethod
    def tearDownClass(cls):
        cls.peer.close()
        cls.tmp.cleanup()

    def setUp(self):
        self.peer.reset()

    def raw(self, actions=None, path=WS_PATH, **kw):
        ws = RawWs(self.peer.port, self.ctx, path + (script_query(actions) if actions is not None else ""), **kw)
        self.addCleanup(ws.close_socket)
        return ws

    # ---- handshake and recording ----

    def test_upgrade_records_method_path_and_headers_as_sent(self):
        ws = self.raw(path=WS_PATH + "/x?code=123", headers=[("X-Agent-Id", "a b"), ("x-dup", "1"), ("X-DUP", "2")])
        self.assertEqual(ws.status, 101)
        conn = self.peer.wait_connection()
        self.assertEqual(conn["method"], "GET")
        self.assertEqual(conn["path"], WS_PATH + "/x?code=123")
        # Order, case and duplicates preserved.
        self.assertEqual(conn["headers"][-3:], [["X-Agent-Id", "a b"], ["x-dup", "1"], ["X-DUP", "2"]])
        self.assertEqual(conn["headers"][0], ["Host", f"localhost:{self.peer.port}"])
        self.assertEqual(conn["tls"]["sni"], "localhost")
        self.assertFalse(conn["ended"])

    def test_wrong_path_is_404_recorded_and_leaves_the_script_queue_alone(self):
        self.peer.script([{"op": "send", "type": 1, "payload": "first"}])
        self.peer.script([{"op": "send", "type": 1, "payload": "second"}])
        bad = self.raw(path="/api/v1/other")
        self.assertEqual(bad.status, 404)
        # A ?script= connection does not take from the queue either.
        q = self.raw([{"op": "send", "type": 1, "payload": "query"}])
        a, b = self.raw(), self.raw()
        self.assertEqual(q.recv_message()[1], b"\x01query")
        self.assertEqual(a.recv_message()[1], b"\x01first")
        self.assertEqual(b.recv_message()[1], b"\x01second")
        conns = self.peer.connections()
        refused = [c for c in conns if c["not_found"]]
        self.assertEqual([c["path"] for c in refused], ["/api/v1/other"])
        self.assertEqual([c["script_source"] for c in conns if c["upgraded"]], ["query", "queue", "queue"])

    @unittest.skipIf(websockets is None, "python3-websockets not installed")
    def test_interop_with_websockets_library(self):
        """An independent client: handshake accepted, fragmented + text + empty
        + 16 MiB messages reassembled, and its close code recorded."""
        big = 16 * 1024 * 1024
        actions = [
            {"op": "send", "type": 1, "payload": "hello", "fragments": [0, 2]},
            {"op": "send", "type": 0x41, "payload": "txt", "text": True},
            {"op": "send", "raw_hex": ""},
            {"op": "send", "type": 7, "fill": {"byte": 0xAB, "count": big}},
        ]

        async def run():
            async with websockets.connect(self.peer.ws_url(actions=actions), ssl=self.ctx, max_size=None) as ws:
                got = [await ws.recv() for _ in range(4)]
                await ws.send(b"\x05abc")
                await ws.close(code=4321, reason="done")
                return got

        got = asyncio.run(asyncio.wait_for(run(), 20))
        self.assertEqual(got[:3], [b"\x01hello", "Atxt", b""])
        self.assertEqual(len(got[3]), big + 1)
        self.assertEqual(got[3], b"\x07" + b"\xab" * big)
        conn = self.peer.wait_ended()
        self.assertEqual(conn["client_close"], {"code": 4321, "reason": "done", "t": conn["client_close"]["t"]})
        self.assertEqual([(m["type"], payload(m)) for m in conn["messages"]], [(5, b"abc")])
        self.assertEqual(conn["violations"], [])

    # ---- what the peer sends ----

    def test_send_framing_on_the_wire(self):
        n = 16_777_216  # payload; the message is 16,777,217 bytes with its type byte
        ws = self.raw([
            {"op": "send", "type": 1, "payload": "hello", "fragments": [0, 3]},
            {"op": "send", "type": 2, "payload": "é", "text": True},
            {"op": "send", "raw_hex": ""},
            {"op": "send", "type": 3, "payload_hex": "00ff", "fragments": [1, 1, 1]},
            {"op": "send", "type": 9, "fill": {"byte": 0x5A, "count": n}},
        ])
        # Empty first fragment, then 3 bytes, then the remainder.
        self.assertEqual(ws.recv_message(), (0x2, b"\x01hello", [0, 3, 3]))
        self.assertEqual(ws.recv_message(), (0x1, b"\x02\xc3\xa9", [3]))
        self.assertEqual(ws.recv_message(), (0x2, b"", [0]))
        self.assertEqual(ws.recv_message(), (0x2, b"\x03\x00\xff", [1, 1, 1]))
        opcode, data, sizes = ws.recv_message()
        self.assertEqual((opcode, len(data), sizes), (0x2, n + 1, [n + 1]))
        self.assertEqual(data, b"\x09" + b"\x5a" * n)

    def test_report_describes_the_last_message_or_none(self):
        ws = self.raw([{"op": "report"}, {"op": "expect", "count": 2, "timeout": 5}, {"op": "report"}])
        self.assertEqual(ws.recv_message()[1], b"\xf0none")
        ws.send_frame(0x2, b"\x04first")
        ws.send_frame(0x2, b"\x07" + b"x" * 1000, fin=False)
        ws.send_frame(0x0, b"y" * 70000)
        want = hashlib.sha256(b"x" * 1000 + b"y" * 70000).hexdigest()
        self.assertEqual(ws.recv_message()[1], f"\xf0type=7 len=71000 sha256={want}".encode("latin-1"))

    def test_echo_returns_each_message_unchanged(self):
        ws = self.raw([{"op": "echo"}])
        self.peer.wait_connection()
        ws.send_frame(0x2, b"\x10one")
        ws.send_frame(0x1, b"\x11", fin=False)  # fragmented text comes back whole, binary
        ws.send_frame(0x0, b"", fin=False)
        ws.send_frame(0x0, b"two")
        ws.send_frame(0x2, b"")
        self.assertEqual(ws.recv_message(), (0x2, b"\x10one", [4]))
        self.assertEqual(ws.recv_message(), (0x2, b"\x11two", [4]))
        self.assertEqual(ws.recv_message(), (0x2, b"", [0]))

    def test_expect_timeout_continues_and_act_reaches_a_live_connection(self):
        ws = self.raw([{"op": "expect", "count": 1, "timeout": 0.2}, {"op": "send", "type": 1, "payload": "late"}])
        self.assertEqual(ws.recv_message()[1], b"\x01late")
        conn = self.peer.wait_connection()
        self.assertTrue(conn["actions"][0]["result"].startswith("timeout"))
        # The executor keeps waiting after its script: /act (newest and by id) still runs.
        other = self.raw()
        self.assertEqual(self.peer.act([{"op": "send", "type": 2, "payload": "newest"}])["conn"], self.peer.wait_connection(1)["id"])
        self.peer.act([{"op": "send", "type": 3, "payload": "by-id"}], conn=conn["id"])
        self.assertEqual(other.recv_message()[1], b"\x02newest")
        self.assertEqual(ws.recv_message()[1], b"\x03by-id")

    # ---- what the peer receives ----

    def test_large_fragmented_client_message_is_recorded_with_its_digest(self):
        body = os.urandom(1 << 16) * 320  # 20 MiB
        ws = self.raw()
        ws.send_frame(0x2, b"\x22" + body[:7_000_000], fin=False)
        ws.send_frame(0x0, body[7_000_000:7_000_000], fin=False)
        ws.send_frame(0x0, body[7_000_000:])
        ws.send_frame(0x9, b"hb")  # a ping after it is answered in order
        self.assertEqual(ws.recv_frame(), (True, 0xA, b"hb"))
        m = self.peer.wait_messages(1)["messages"][0]
        self.assertEqual((m["type"], m["len"], m["payload_len"], m["frames"]), (0x22, len(body) + 1, len(body), 3))
        self.assertEqual(m["sha256"], hashlib.sha256(body).hexdigest())
        self.assertIsNone(m["payload_b64"])  # over 1 MiB: digest only

    def test_protocol_violations_are_recorded(self):
        ws = self.raw()
        ws.send_frame(0x2, b"\x01unmasked", mask=False)
        ws.send_frame(0x0, b"orphan")
        ws.send_frame(0x1, b"\x01\xff")  # not UTF-8
        ws.send_frame(0x2, b"\x02ok")
        conn = self.peer.wait_messages(3)
        v = " | ".join(conn["violations"])
        self.assertIn("unmasked", v)
        self.assertIn("continuation frame without a message", v)
        self.assertIn("not UTF-8", v)
        self.assertEqual([m["type"] for m in conn["messages"]], [1, 1, 2])

    # ---- closing ----

    def test_client_close_is_answered_with_its_code_then_tcp_ends(self):
        ws = self.raw()
        ws.send_close(4001, b"bye")
        self.assertEqual(ws.recv_frame(), (True, 0x8, struct.pack("!H", 4001)))
        self.assertTrue(ws.at_eof())
        conn = self.peer.wait_ended()
        self.assertEqual((conn["client_close"]["code"], conn["client_close"]["reason"]), (4001, "bye"))

    def test_server_close_waits_for_the_client_answer(self):
        ws = self.raw([{"op": "close", "code": 1001, "reason": "away"}])
        self.assertEqual(ws.recv_frame(), (True, 0x8, struct.pack("!H", 1001) + b"away"))
        self.assertFalse(self.peer.wait_connection()["ended"])
        ws.send_close(1001)
        self.assertTrue(ws.at_eof())
        conn = self.peer.wait_ended()
        self.assertEqual(conn["client_close"]["code"], 1001)
        self.assertIn("server initiated", conn["end_reason"])

    def test_ignore_close_leaves_the_client_unanswered(self):
        ws = self.raw([{"op": "ignore_close"}])
        self.peer.wait_for(lambda cs: cs and cs[-1]["actions"])
        ws.send_close(1000)
        ws.sock.settimeout(1.0)
        with self.assertRaises(socket.timeout):
            ws.recv_frame()
        ws.send_frame(0x2, b"\x01after")  # read and discarded
        conn = self.peer.wait_for(lambda cs: cs[-1]["violations"] and cs[-1])
        self.assertEqual(conn["client_close"]["code"], 1000)
        self.assertEqual((conn["messages"], conn["ended"]), ([], False))
        # The test can still end it: the close now completes the handshake at once.
        ws.sock.settimeout(5.0)
        self.peer.act([{"op": "close", "code": 1000}])
        self.assertEqual(ws.recv_frame()[1], 0x8)
        self.assertTrue(ws.at_eof())

    def test_stop_reading_backs_up_the_client_but_still_sends(self):
        ws = self.raw([{"op": "send", "type": 1, "payload": "before"}, {"op": "stop_reading"}, {"op": "hold"}])
        self.assertEqual(ws.recv_message()[1], b"\x01before")
        self.peer.wait_for(lambda cs: cs and len(cs[-1]["actions"]) >= 2)
        ws.sock.settimeout(1.0)
        chunk, sent, limit = b"\x04" + b"z" * 65535, 0, 64 << 20
        with self.assertRaises(socket.timeout):
            while sent < limit:
                ws.send_frame(0x2, chunk)
                sent += len(chunk)
        conn = self.peer.wait_connection()
        self.assertLessEqual(len(conn["messages"]), 1, "at most the message in progress when reading stopped")
        self.assertFalse(conn["ended"])
        # The peer's own sends still go out.
        ws.sock.settimeout(5.0)
        self.peer.act([{"op": "send", "type": 2, "payload": "after"}])
        self.assertEqual(ws.recv_message()[1], b"\x02after")

    def test_drop_ends_tcp_without_a_close_frame(self):
        ws = self.raw([{"op": "send", "type": 1}, {"op": "drop"}])
        self.assertEqual(ws.recv_message()[1], b"\x01")
        self.assertTrue(ws.at_eof())
        self.assertEqual(self.peer.wait_ended()["client_close"], None)

    def test_bad_scripts_are_refused(self):
        with self.assertRaisesRegex(Exception, "400"):
            self.peer.script([{"op": "fly"}])
        self.assertEqual(self.raw([{"op": "send"}]).status, 400)  # neither type nor raw_hex


class ProtocolTest(unittest.TestCase):
    """protocol.py against the agent's own definitions, so that the two languages cannot drift apart."""

    ROOT = os.path.dirname(os.path.dirname(HERE))

    def enum_in(self, header, name):
        text = read_bytes(os.path.join(self.ROOT, header)).decode("utf-8")
        body = re.search(r"enum class " + name + r" : uint8_t \{(.*?)\};", text, re.S)
        self.assertIsNotNone(body, f"enum {name} in {header}")
        return {m.group(1): int(m.group(2)) for m in re.finditer(r"(\w+) = (\d+),", body.group(1))}

    def test_enums_match_the_agent(self):
        for py, header, name in ((protocol.MessageType, "session/message_type.h", "MessageType"),
                                 (protocol.FrameCodec, "session/frame_codec.h", "FrameCodec"),
                                 (protocol.InputEventKind, "input/input_event.h", "InputEventKind")):
            with self.subTest(name=name):
                self.assertEqual({m.name: m.value for m in py}, self.enum_in(header, name))

    def test_frame_header_layout(self):
        text = read_bytes(os.path.join(self.ROOT, "session/frame_message.h")).decode("utf-8")
        self.assertIn(f"kFrameHeaderSize = {protocol.FRAME_HEADER_SIZE};", text)
        # A JPEG tile at left 64, top 32, right 192, bottom 96 of 1920 x 1080 frame 7, built at 5000 ms.
        example = bytes.fromhex("00020001078004380000000700000000000013880040002000800040") + b"jpeg"
        self.assertEqual(protocol.parse_frame_header(example), {
            "fixed0": 0, "codec": protocol.FrameCodec.Jpeg, "flag": 0, "fixed1": 1, "width": 1920, "height": 1080,
            "number": 7, "time": 5000, "x": 64, "y": 32, "rect_width": 128, "rect_height": 64})
        self.assertEqual(protocol.frame_data(example), b"jpeg")

    def test_pointer_layouts(self):
        text = read_bytes(os.path.join(self.ROOT, "session/pointer_message.h")).decode("utf-8")
        self.assertIn(f"kPointerPositionSize = {protocol.POINTER_POSITION_SIZE};", text)
        self.assertIn(f"kPointerShapeHeaderSize = {protocol.POINTER_SHAPE_HEADER_SIZE};", text)
        self.assertIn(f"kPointerVisible = 0x{protocol.POINTER_VISIBLE:02x};", text)
        shape_text = read_bytes(os.path.join(self.ROOT, "capture/pointer_shape.h")).decode("utf-8")
        self.assertIn(f"kMaxPointerSide = {protocol.POINTER_MAX_SIDE};", shape_text)
        # Where each field sits, as the agent's offsets say.
        offsets = {m.group(1): int(m.group(2)) for m in re.finditer(r"k(\w+) = (\d+);",
                                                                     text.split("struct PointerPositionOffset")[1]
                                                                     .split("};")[0])}
        self.assertEqual(offsets, {"Flags": 0, "Reserved": 1, "FrameWidth": 2, "FrameHeight": 4, "FrameNumber": 6,
                                   "Time": 10, "X": 18, "Y": 20, "ShapeId": 22})
        # Shown at 300, 65535 of a 1920 x 1080 frame 7 at 5000 ms, wearing shape 3.
        example = bytes.fromhex("010007800438000000070000000000001388012cffff00000003")
        self.assertEqual(protocol.pointer_position(True, 1920, 1080, 7, 5000, 300, 65535, 3), example)
        self.assertEqual(protocol.parse_pointer_position(example), {
            "flags": 1, "reserved": 0, "width": 1920, "height": 1080, "number": 7, "time": 5000, "x": 300,
            "y": 65535, "shape": 3})
        shape = protocol.pointer_shape(0x01020304, 2, 1, 1, 0, b"\x10\x20\x30\xff\x00\x00\x00\x00")
        self.assertEqual(shape[:12].hex(), "01020304" "0002" "0001" "0001" "0000")
        self.assertEqual(protocol.parse_pointer_shape(shape)["pixels"], shape[12:])

    def source(self, path):
        return read_bytes(os.path.join(self.ROOT, path)).decode("utf-8")

    def constant_in(self, path, name):
        found = re.findall(r"\b" + name + r" = (\d+);", self.source(path))
        self.assertEqual(len(found), 1, f"one {name} in {path}")
        return int(found[0])

    def test_status_codes_match_the_agent(self):
        # Each format's code and recoverable value, in the order the agent lists them.
        text = self.source("session/status.cpp")
        formats = tuple((code, value == "true") for code, value in
                        re.findall(r'case StatusFormat::\w+:\s*return \{"(\w+)", (true|false)\};', text))
        self.assertEqual(formats, protocol.STATUS_FORMATS)
        self.assertEqual(self.constant_in("session/status.h", "kMaxStatusBytes"), protocol.STATUS_MAX_BYTES)
        # The technician's table of codes lists every one of them.
        documented = set(re.findall(r"^\| `(\w+)` \|", self.source("docs/status-codes.md"), re.M))
        self.assertEqual(documented, set(protocol.STATUS_CODES))

    def test_limits_and_defaults_match_the_agent(self):
        for path, name, value in (
                ("clipboard/clipboard_rules.h", "kClipboardMaxBytes", protocol.CLIPBOARD_MAX_BYTES),
                ("session/receive_loop.h", "kMaxNameBytes", protocol.TECHNICIAN_NAME_MAX_BYTES),
                ("input/parse_input_events.cpp", "kMaxRecords", protocol.INPUT_MAX_RECORDS),
                ("input/parse_input_events.cpp", "kRecordSize", protocol.INPUT_RECORD_SIZE),
                ("encode/stream_defaults.h", "kDefaultQuality", protocol.DEFAULT_QUALITY),
                ("encode/stream_defaults.h", "kDefaultMaxFps", protocol.DEFAULT_MAX_FPS)):
            with self.subTest(name=name):
                self.assertEqual(self.constant_in(path, name), value)

    def test_file_layouts(self):
        self.assertEqual({m.name: m.value for m in protocol.FileCancelReason},
                         self.enum_in("transfer/file_message.h", "FileCancelReason"))
        text = read_bytes(os.path.join(self.ROOT, "transfer/file_message.h")).decode("utf-8")
        for name, value in (("kFileOfferType", protocol.MessageType.FileOffer),
                            ("kFileChunkType", protocol.MessageType.FileChunk),
                            ("kFileEndType", protocol.MessageType.FileEnd),
                            ("kFileCancelType", protocol.MessageType.FileCancel),
                            ("kFileAckType", protocol.MessageType.FileAck),
                            ("kFileOfferHeaderSize", protocol.FILE_OFFER_HEADER_SIZE),
                            ("kFileChunkHeaderSize", protocol.FILE_CHUNK_HEADER_SIZE),
                            ("kFileEndSize", protocol.FILE_END_SIZE),
                            ("kFileCancelHeaderSize", protocol.FILE_CANCEL_HEADER_SIZE),
                            ("kFileAckSize", protocol.FILE_ACK_SIZE),
                            ("kFileNameMaxBytes", protocol.FILE_NAME_MAX_BYTES),
                            ("kFileCancelTextMax", protocol.FILE_CANCEL_TEXT_MAX)):
            self.assertIn(f"{name} = {int(value)};", text)
        self.assertIn(f"kFileAckDone = 0x{protocol.FILE_ACK_DONE:02x};", text)
        self.assertIn("kFileChunkMax = 256 << 10;", text)
        self.assertEqual(protocol.FILE_CHUNK_MAX, 256 << 10)
        self.assertIn("kFileWindow = 4 << 20;", text)
        self.assertEqual(protocol.FILE_WINDOW, 4 << 20)
        self.assertIn("kFileSizeMax = uint64_t{2} << 30;", text)
        self.assertEqual(protocol.FILE_SIZE_MAX, 2 << 30)
        self.assertIn(f"kFileAgentIdBit = 0x{protocol.FILE_AGENT_ID_BIT:08x}u;", text)
        # An offer of id 7, 5 bytes, a digest of 0x11 bytes, named "a.txt", as the agent lays it out.
        offer = protocol.file_offer(7, 5, b"\x11" * 32, "a.txt")
        self.assertEqual(offer.hex(), "00000007" "0000000000000005" + "11" * 32 + b"a.txt".hex())
        self.assertEqual(protocol.file_ack(7, 258, True).hex(), "00000007" "0000000000000102" "01")
        self.assertEqual(protocol.parse_file_cancel(protocol.file_cancel(7, 2, "x")),
                         {"id": 7, "reason": 2, "text": "x"})

    def test_input_record_layout(self):
        record = protocol.input_record(protocol.InputEventKind.KeyScan, button=3, down=True, extended=True, x=300,
                                       y=65535, wheel_x=-2, wheel_y=120, code=0xE04B)
        self.assertEqual(record.hex(), "04000303012cffff"
                                       "fffe0078e04b0000")
        self.assertEqual(protocol.input_events(record, record)[:2], b"\x00\x02")


class ToolsTest(unittest.TestCase):
    def test_certs_chain_and_idempotence(self):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["sh", os.path.join(HERE, "certs.sh"), d], check=True)
            files = sorted(os.listdir(d))
            self.assertEqual(files, ["ca.der", "ca.key", "ca.pem", "server.key", "server.pem", "untrusted.key", "untrusted.pem"])
            stamp = {f: read_bytes(os.path.join(d, f)) for f in files}
            subprocess.run(["sh", os.path.join(HERE, "certs.sh"), d], check=True)
            self.assertEqual(stamp, {f: read_bytes(os.path.join(d, f)) for f in files})

            def verify(cert):
                return subprocess.run(["openssl", "verify", "-CAfile", os.path.join(d, "ca.pem"), "-purpose", "sslserver", os.path.join(d, cert)], capture_output=True).returncode

            self.assertEqual(verify("server.pem"), 0)
            self.assertNotEqual(verify("untrusted.pem"), 0)
            text = subprocess.run(["openssl", "x509", "-in", os.path.join(d, "server.pem"), "-noout", "-ext", "subjectAltName,extendedKeyUsage,basicConstraints"], capture_output=True, text=True, check=True).stdout
            self.assertIn("DNS:localhost", text)
            self.assertNotIn("IP Address", text)
            self.assertIn("TLS Web Server Authentication", text)
            self.assertIn("CA:FALSE", text)

    def test_wine_trust_reg_blob_layout(self):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["sh", os.path.join(HERE, "certs.sh"), d], check=True)
            der = read_bytes(os.path.join(d, "ca.der"))
            out = os.path.join(d, "ca.reg")
            subprocess.run([sys.executable, os.path.join(HERE, "wine_trust.py"), os.path.join(d, "ca.der"), out], check=True)
            text = read_bytes(out).decode("ascii")
        self.assertTrue(text.startswith("REGEDIT4\r\n\r\n"))
        thumb = hashlib.sha1(der).hexdigest().upper()
        self.assertIn(f"[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\{thumb}]\r\n", text)
        m = re.search(r'"Blob"=hex:((?:[0-9a-f]{2},|\\\r\n\s*)*[0-9a-f]{2})\r\n', text)
        self.assertIsNotNone(m)
        blob = bytes.fromhex(re.sub(r"[,\\\s]", "", m.group(1)))
        props, pos = {}, 0
        while pos < len(blob):
            pid, one, n = struct.unpack_from("<III", blob, pos)
            self.assertEqual(one, 1)
            props[pid] = blob[pos + 12 : pos + 12 + n]
            pos += 12 + n
        self.assertEqual(pos, len(blob))
        self.assertEqual(props, {3: hashlib.sha1(der).digest(), 32: der})


if __name__ == "__main__":
    unittest.main()
