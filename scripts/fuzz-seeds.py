#!/usr/bin/env python3
"""Writes the hand-written seeds of every fuzz target, one directory per target under the given directory:
valid inputs of every kind each target decodes, the limits and just past them, fragments, and UTF-8 edge
cases. The layouts are those described at the top of each fuzz/<target>_fuzz.cpp. scripts/fuzz-long.sh
--seed merges these with what its runs found into fuzz/corpus/<target>.

Usage: fuzz-seeds.py <directory>
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "peer"))
import protocol  # noqa: E402
from protocol import InputEventKind as Kind, MessageType as T  # noqa: E402

CLIPBOARD_MAX = 131072
NAME_MAX = 128
CHUNK = 16384

# UTF-8 edge cases: every sequence length at its ends, the last code point, the replacement character,
# and the ill-formed kinds (stray continuation, truncated, overlong, surrogate, above U+10FFFF).
UTF8_GOOD = ["\u007f", "\u0080", "\u07ff", "\u0800", "\uffff", "\U00010000", "\U0010ffff", "\ufffd",
             "é", "日本語", "😀", "a\"b\\c\n\t\x00\x1f/"]
UTF8_BAD = [b"\x80", b"\xbf", b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x80\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
            b"\xf5\x80\x80\x80", b"\xff", b"\xc3", b"\xe6\x97", b"\xf0\x9f\x98"]


def utf8_samples():
    return [s.encode() for s in UTF8_GOOD] + UTF8_BAD


def u16(v):
    return struct.pack(">H", v & 0xFFFF)


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def parse_input_events():
    r = protocol.input_record
    yield protocol.input_events(r(Kind.MouseMove, x=100, y=200))
    yield protocol.input_events(r(Kind.MouseButton, button=1, down=True), r(Kind.MouseButton, button=1))
    yield protocol.input_events(r(Kind.MouseWheel, wheel_x=-120, wheel_y=120))
    yield protocol.input_events(r(Kind.KeyScan, code=0x1E, down=True, extended=True), r(Kind.KeyText, code=0x263A))
    yield protocol.input_events(*[r(Kind.MouseMove, x=i, y=65535 - i) for i in range(64)])  # the most records
    yield protocol.input_events(*[r(Kind.KeyScan, code=i) for i in range(64)]) + b"\x00"  # a byte too many
    yield u16(65) + r(Kind.MouseMove) * 65  # one record too many
    yield u16(0)
    yield u16(2) + r(Kind.MouseMove) + r(Kind.MouseMove)[:15]  # truncated
    yield b"\x00"
    yield u16(1) + bytes([9, 0xFF, 0xFF, 0xFF]) + b"\xff" * 12  # unknown kind, every bit set


def read_json_int():
    def seed(fallback, key, payload):
        return u32(fallback) + bytes([len(key)]) + key + payload

    settings = json.dumps({"quality": 80, "monitorId": 2, "codec": 3, "maxFps": 60}, separators=(",", ":"))
    yield seed(75, b"", settings.encode())
    yield seed(0xFFFFFFFF, b"quality", b'{"quality":   4294967295}')
    yield seed(1, b"maxFps", b'{"maxFps":4294967296,"codec":99999999999999999999}')
    yield seed(30, b"codec", b'{"codec":-3,"maxFps":"60","quality":}')
    yield seed(7, b"monitorId", b'{"monitorId": 0012x,"monitorId":5}')
    yield seed(0x80000000, b"k\x00ey", b'"k":1')
    yield seed(5, b'q"x', b'{"q"x":42')
    yield seed(9, b"quality", b'{"quality"')


def message(type_, payload=b""):
    return bytes([type_]) + u16(len(payload)) + payload


def receive_loop():
    r = protocol.input_record
    settings = b'{"quality":80,"monitorId":1,"codec":3,"maxFps":60}'
    every = [message(T.StartStream, settings), message(T.StreamSettings, b'{"quality":10,"maxFps":5}'),
             message(T.SelectDisplay, b'{"monitorId":2}'), message(T.StopStream),
             message(T.InputEvents, protocol.input_events(r(Kind.MouseMove, x=5, y=6))),
             message(T.ClipboardSet, "clip é".encode()), message(T.Ping), message(T.ClipboardGet),
             message(T.TechnicianJoined, "Ana Lopes".encode()), message(T.ConsentRequest, b"Ana"),
             message(T.SupportCode, b"123 456 789"), message(T.Chat, "hello 😀".encode()),
             message(T.Announce, b"ignored"), message(T.Frame), message(200, b"unknown")]
    yield b"".join(every) + message(T.EndSession) + message(T.Ping)
    for m in every:
        yield m
    yield message(T.EndSession)
    yield message(T.TechnicianJoined, b"n" * NAME_MAX) + message(T.TechnicianJoined, b"n" * (NAME_MAX + 1))
    yield message(T.TechnicianJoined, "é".encode() * 64 + b"x")  # a cut inside a character
    yield message(T.ConsentRequest) + message(T.TechnicianJoined)
    yield message(T.ClipboardSet, b"x" * 65535) + message(T.ClipboardSet)
    yield message(T.InputEvents, protocol.input_events(*[r(Kind.KeyText, code=i) for i in range(64)]))
    yield message(T.InputEvents, u16(65) + r(Kind.MouseMove) * 65) + message(T.InputEvents)
    yield message(T.StartStream, b'{"codec":') + b"\xff\x00\x00"  # a receive error
    yield message(T.Chat, b"short") [:-2]  # payload cut by the end of the stream
    for sample in utf8_samples():
        yield message(T.Chat, sample) + message(T.TechnicianJoined, sample) + message(T.SupportCode, sample)


# message_reader chunk descriptors (see fuzz/message_reader_fuzz.cpp).
BIN, BIN_FRAG, UTF8, UTF8_FRAG, CLOSE = range(5)


def small(kind, data, fail=None):
    return bytes([kind | (8 if fail is not None else 0)]) + (u32(fail) if fail is not None else b"") + \
        bytes([len(data)]) + data


def medium(kind, data):
    return bytes([kind | 0x10]) + u16(len(data)) + data


def generated(kind, repeat):
    return bytes([kind | 0x20]) + u16(repeat)


def none(kind, fail=None):
    return bytes([kind | 0x30 | (8 if fail is not None else 0)]) + (u32(fail) if fail is not None else b"")


def message_reader():
    yield small(BIN, bytes([T.Ping]))
    yield small(BIN, bytes([T.Chat]) + b"hi") + small(UTF8, b"*text") + none(CLOSE)
    yield small(BIN_FRAG, bytes([T.ClipboardSet])) + none(BIN_FRAG) + small(BIN_FRAG, b"ab") + small(BIN, b"c")
    yield small(UTF8_FRAG, b"\x2a\xe6\x97") + small(UTF8, b"\xa5")  # a character split between fragments
    yield none(BIN)  # an empty message
    yield none(BIN_FRAG) + none(BIN)  # empty fragments only
    yield small(BIN, b"\x18", fail=0x2EFE)
    yield small(BIN_FRAG, b"\x18\x00") + none(BIN_FRAG, fail=0x2EFD)
    yield small(CLOSE, b"leftover") + small(BIN, b"\x1a")
    yield medium(BIN, bytes([T.ClipboardSet]) + b"z" * (CHUNK - 1))
    yield medium(BIN_FRAG, b"\x19" + b"y" * (CHUNK - 1)) + medium(BIN, b"y" * CHUNK)
    yield generated(BIN_FRAG, 0x8000 | 3) + generated(BIN, 0)  # 1024 full chunks: one byte past the limit
    yield generated(BIN_FRAG, 0x8000 | 3) + small(BIN, b"")  # 1023 + ... = at the limit
    yield generated(BIN_FRAG, 0x8000 | 4) + generated(BIN, 0) + small(BIN, b"\x1a")  # too large, then more
    yield generated(BIN_FRAG, 0x8000 | 0) + generated(BIN_FRAG, 2) + small(BIN, b"\x1a") + small(BIN, b"\x1a")
    yield generated(UTF8_FRAG, 7) + generated(UTF8, 0) + none(CLOSE, fail=1)


def status_json():
    yield bytes([0]) + b"capture init failed with 0x887A0004"
    for fmt in range(14):
        yield bytes([fmt | 0x80]) + b"IDXGIOutput1::DuplicateOutput failed with 0x887A0022"
    yield bytes([1]) + b'quote " backslash \\ newline \n nul \x00 end'
    yield bytes([2]) + b"\xff\xfe invalid \xc0\xaf"
    yield bytes([3]) + "é".encode() * 300  # cut inside a two-byte character
    yield bytes([4]) + "日".encode() * 200
    yield bytes([5]) + "😀".encode() * 150
    yield bytes([6]) + b"x" * 450 + "😀".encode() * 5
    for i, sample in enumerate(utf8_samples()):
        yield bytes([i % 14]) + b"m" * (450 - len(sample)) + sample * 4
    # takeUtf8 input: a byte from 0x80 takes two more to make a code point.
    yield bytes([0x40 | 7]) + b"\x80\x00\x80\x81\x00\x00\xd0\x00\x00\x8f\xff\xff" * 60
    yield bytes([0x80 | 8]) + b'"\\\x01' + b"\x90\x00\x00" * 200


def display(id_, x, y, w, h, flags, scale, name):
    return u32(id_) + u32(x) + u32(y) + u32(w) + u32(h) + bytes([flags]) + u32(scale) + bytes([len(name)]) + name


def display_layout_json():
    yield u32(1) + b"\x01" + display(1, 0, 0, 1920, 1080, 3, 100, b"\\\\.\\DISPLAY1") + \
        display(2, 1920, -200, 2560, 1440, 2, 150, "Écran 2".encode())
    yield u32(0xFFFFFFFF) + b"\x00" + display(0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, b"")
    yield u32(0) + b"\x00"
    yield u32(3) + b"\x00" + b"".join(display(i, -i, i, i, i, i & 3, 100, s) for i, s in enumerate(utf8_samples()))
    yield u32(2) + b"\x01" + display(2, 0, 0, 800, 600, 1, 125, b"\x7f\x80\x00\x00\x8f\xff\xff\xd8\x00\x00")
    yield u32(5) + b"\x00" + b"".join(display(i, i * 1000, 0, 1000, 1000, 2, 100, b"D%d" % i) for i in range(16))
    yield u32(4) + b"\x00" + display(4, 0, 0, 1, 1, 0, 100, b'"\\\n\x00\x01\x1f' + b"n" * 249)


def clipboard_rules():
    def seed(size, error, label):
        return bytes([size >> 16 & 0xFF]) + u16(size) + u32(error) + label

    yield seed(5, 0, b"OpenClipboard\x00hello")
    yield seed(0, 5, b"SetClipboardData")
    yield seed(1, 0xFFFFFFFF, b"GlobalAlloc")
    yield seed(0x800000 | 1024, 1418, b"EmptyClipboard")  # at the limit
    yield seed(0x800000 | 1025, 1418, b"GetClipboardData")  # one byte past it
    yield seed(0x800000 | 1023, 0, b"")
    yield seed(0x800000 | 2047, 0, b"GlobalLock")
    yield seed(0x3FFFF, 0, b"x")
    yield seed(40, 0x80004005, b"s" * 120)  # the failure text cut to fit
    yield seed(12, 6, "clé é 😀 \xff".encode(errors="surrogateescape") + b"\xff\xc0")


def frame_header(fixed0, codec, flag, width, height, number, time, left, top, right, bottom):
    return bytes([fixed0, codec, flag]) + u16(width) + u16(height) + u32(number) + struct.pack(">Q", time) + \
        u32(left) + u32(top) + u32(right) + u32(bottom)


def frame_message():
    jpeg = b"\xff\xd8\xff\xe0" + b"J" * 60 + b"\xff\xd9"
    idr = b"\x00\x00\x00\x01\x67\x42\x00\x1f" + b"\x00\x00\x00\x01\x65" + b"\x88" * 40
    yield frame_header(0, 2, 0, 1920, 1080, 7, 5000, 64, 32, 192, 96) + jpeg
    yield frame_header(0, 3, 1, 1920, 1080, 1, 1, 0, 0, 1920, 1080) + idr
    yield frame_header(0, 3, 0, 1920, 1080, 2, 33, 0, 0, 1920, 1080) + idr[13:]
    yield frame_header(0, 2, 0, 100, 100, 1, 1, 10, 10, 10, 20) + b"\x00\x01\x02\x03"  # zero width
    yield frame_header(0, 2, 0, 1, 1, 0, 0, 0, 0, 0, 0)  # no data
    yield frame_header(0xFF, 0xFF, 0xFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 70000, -1, 70000, -5)
    yield frame_header(0, 2, 0, 1, 1, 0, 0, -0x80000000, -0x80000000, 0x7FFFFFFF, 0x7FFFFFFF) + b"d"
    yield frame_header(0, 2, 0, 1, 1, 0, 0, 5, 5, 5 + 65536 + 3, 5 + 65535)  # extents past 16 bits
    yield frame_header(0, 3, 0, 640, 480, 3, 99, -10, -10, 10, 10)


def file_messages():
    """Records of [op][u16 length][payload] (fuzz/file_messages_fuzz.cpp): whole transfers, each bad name, lies
    about sizes and offsets, unknown and repeated ids, cancels, acknowledgements of the outgoing file."""
    import hashlib

    def rec(op, payload=b""):
        return bytes([op]) + u16(len(payload)) + payload

    data = bytes(range(256)) * 40
    digest = hashlib.sha256(data).digest()
    whole = (rec(0, protocol.file_offer(1, len(data), digest, "report.pdf")) +
             rec(1, protocol.file_chunk(1, 0, data[:6000])) + rec(1, protocol.file_chunk(1, 6000, data[6000:])) +
             rec(2, protocol.file_end(1)))
    yield whole
    yield whole + rec(0, protocol.file_offer(2, len(data), digest, "report.pdf")) + \
        rec(1, protocol.file_chunk(2, 0, data)) + rec(2, protocol.file_end(2))  # the name taken: "report (1).pdf"
    for i, name in enumerate([b"", b"..", b"C:\\", b"\\\\?\\C:\\x", b"CON", b"aux.txt", b"a:b", b"x.", b"x ",
                              b"x" * 1000, b"\xff", b"\xc0\xae"]):
        yield rec(0, protocol.file_offer(10 + i, 4, digest, name))
    yield rec(0, protocol.file_offer(3, 0, digest, "a")) + rec(0, protocol.file_offer(4, (1 << 64) - 1, digest, "a"))
    offer = rec(0, protocol.file_offer(5, 10, digest, "a"))
    yield offer + rec(1, protocol.file_chunk(5, 3, b"xx"))  # out of order
    yield offer + rec(1, protocol.file_chunk(5, 0, b"x" * 11))  # more than offered
    yield offer + rec(1, protocol.file_chunk(5, 0, b"x" * 5)) + rec(2, protocol.file_end(5))  # fewer
    yield offer + rec(1, protocol.file_chunk(5, 0, b"x" * 10)) + rec(2, protocol.file_end(5))  # the wrong hash
    yield offer + offer + rec(1, protocol.file_chunk(99, 0, b"x")) + rec(2, protocol.file_end(98))
    yield offer + rec(3, protocol.file_cancel(5, 1, "stop")) + rec(6) + rec(6) + rec(6)
    yield offer + rec(7, protocol.file_end(5))
    out = protocol.FILE_AGENT_ID_BIT | 1
    yield rec(5) * 3 + rec(4, protocol.file_ack(out, 10000)) + rec(5) * 3 + rec(4, protocol.file_ack(out, 30000, True))
    yield rec(5) * 3 + rec(4, protocol.file_ack(out, 5, True)) + rec(4, protocol.file_ack(out, 1)[:12])


TARGETS = {
    "clipboard_rules": clipboard_rules,
    "file_messages": file_messages,
    "display_layout_json": display_layout_json,
    "frame_message": frame_message,
    "message_reader": message_reader,
    "parse_input_events": parse_input_events,
    "read_json_int": read_json_int,
    "receive_loop": receive_loop,
    "status_json": status_json,
}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for target, seeds in TARGETS.items():
        directory = os.path.join(sys.argv[1], target)
        os.makedirs(directory, exist_ok=True)
        for i, seed in enumerate(seeds()):
            with open(os.path.join(directory, "seed-%03d" % i), "wb") as f:
                f.write(seed)


if __name__ == "__main__":
    main()
