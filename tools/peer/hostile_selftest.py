"""Tests of the hostile peer's generator and checker (tools/peer/hostile.py), without an agent."""
import json
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile as h  # noqa: E402
import protocol  # noqa: E402
from peer import MessageRecord, OP_BINARY  # noqa: E402
from protocol import MessageType as T, InputEventKind, INPUT_RECORD  # noqa: E402

SAMPLE = 6000


def messages(seed, n=SAMPLE, **kwargs):
    gen = h.HostileMessages(seed, **kwargs)
    return [gen.next() for _ in range(n)]


def received(data: bytes, t: float = 0.0) -> MessageRecord:
    return MessageRecord.of(OP_BINARY, data, 1, t)


class Generator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sample = messages(7)

    def test_a_seed_gives_the_same_messages_and_another_seed_others(self):
        self.assertEqual(messages(7, 300), self.sample[:300])
        self.assertNotEqual(messages(8, 300), self.sample[:300])

    def test_every_inbound_type_but_the_endings_and_nothing_over_the_limit(self):
        types = {data[0] for _, data in self.sample}
        inbound = {T.StartStream, T.StopStream, T.StreamSettings, T.SelectDisplay, T.InputEvents, T.ClipboardSet,
                   T.Ping, T.ClipboardGet, T.TechnicianJoined, T.ConsentRequest, T.SupportCode, T.Chat}
        self.assertLessEqual(inbound, types)
        self.assertNotIn(T.EndSession, types)
        self.assertTrue({0, 0xFF, T.Announce, T.Status} & types, "unknown and outbound types too")
        sizes = [len(data) - 1 for _, data in self.sample]
        self.assertLessEqual(max(sizes), h.MAX_PAYLOAD)
        self.assertIn(h.MAX_PAYLOAD - 1, sizes, "payloads right up to the limit")

    def test_payloads_are_malformed_in_the_ways_named(self):
        payloads = [data[1:] for _, data in self.sample]
        clip = [len(d) - 1 for _, d in self.sample if d[0] == T.ClipboardSet]
        self.assertTrue({h.CLIPBOARD_LIMIT, h.CLIPBOARD_LIMIT + 1} <= set(clip), "clipboard texts at and past the limit")
        self.assertTrue(any(b"\xff" in p for p in payloads), "invalid UTF-8")
        names = [d[1:] for _, d in self.sample if d[0] in (T.TechnicianJoined, T.ConsentRequest)]
        self.assertTrue(any(b"&" in n and b'"' in n for n in names), "names with quotes and ampersands")
        self.assertTrue(any(any(c < 0x20 for c in n) for n in names), "names with control characters")
        settings = [d[1:] for _, d in self.sample if d[0] in (T.StartStream, T.StreamSettings, T.SelectDisplay)]
        parsed = []
        for s in settings:
            try:
                parsed.append(json.loads(s))
            except (ValueError, UnicodeDecodeError, RecursionError):
                pass
        self.assertTrue(len(parsed) < len(settings), "settings that are not JSON")
        values = [v for p in parsed if isinstance(p, dict) for v in p.values() if isinstance(v, int)]
        self.assertTrue(min(values) < -2**31 and max(values) > 2**32, "negative and enormous numbers")
        self.assertTrue(any(s.count(b'"quality"') + s.count(b'"maxFps"') > 2 for s in settings), "repeated keys")
        self.assertTrue(any(b"[[[[" in s for s in settings), "nested values")
        batches = [d[1:] for _, d in self.sample if d[0] == T.InputEvents]
        lying = [b for b in batches if len(b) >= 2 and struct.unpack(">H", b[:2])[0] * 16 != len(b) - 2]
        self.assertTrue(lying, "input batches whose count does not match")

    def test_some_messages_go_in_fragments_that_cover_them(self):
        gen = h.HostileMessages(3)
        split = [(data, f) for data in (gen.next()[1] for _ in range(2000)) if (f := gen.fragments(data))]
        self.assertTrue(40 < len(split) < 200, len(split))
        self.assertTrue(any(0 in f for _, f in split), "empty frames among them")
        for data, f in split:
            self.assertLessEqual(sum(f), len(data))

    def test_buttons_stay_in_the_safe_area_and_unsafe_keys_are_left_out(self):
        area = (1000, 2000, 3000, 4000)
        kinds = set()
        for _, data in messages(9, 3000, safe_area=area):
            if data[0] != T.InputEvents:
                continue
            body = data[3:]
            for i in range(0, len(body) - 15, 16):
                kind, _, _, _, x, y, _, _, code, _ = INPUT_RECORD.unpack_from(body, i)
                kinds.add(kind)
                if kind == InputEventKind.MouseButton:
                    self.assertTrue(1000 <= x < 3000 and 2000 <= y < 4000, (x, y))
                if kind == InputEventKind.KeyScan:
                    self.assertNotIn(code & 0xFF, h.UNSAFE_SCANS)
                if kind == InputEventKind.KeyText:
                    self.assertNotIn(code, h.UNSAFE_CHARS)
        self.assertTrue(set(InputEventKind) <= kinds and max(kinds) > 5, "every kind and wild ones")


class Checking(unittest.TestCase):
    def test_statuses_and_layouts(self):
        good = b'{"code":"monitor_switch","message":"no display 7","recoverable":true}'
        cases = [
            (bytes([T.Status]) + good, 0),
            (bytes([T.Status]) + b'{"code":"x","message":"a"b","recoverable":true}', 1),  # unescaped quote
            (bytes([T.Status]) + b'{"code":"x","message":"' + b"a" * 468 + b'","recoverable":true}', 1),  # 512 bytes
            (bytes([T.Status]) + b'{"code":"x","message":"' + b"a" * 467 + b'","recoverable":true}', 0),  # 511 bytes
            (bytes([T.Status]) + b'{"code":"x","recoverable":true}', 1),
            (bytes([T.Status]) + b'{"code":"x","message":"","recoverable":true,"more":1}', 1),
            (bytes([T.Status]) + b'{"code":"x","message":"\xff","recoverable":true}', 1),
            (bytes([T.DisplayLayout]) + b'{"displays":[]}', 0),
            (bytes([T.DisplayLayout]) + b'{"displays":[', 1),
            (bytes([T.ClipboardText]) + b"ok \xc3\xa9", 0),
            (bytes([T.ClipboardText]) + b"bad \xc3", 1),
            (bytes([T.Frame]) + b"\x00" * 40, 0),
            (bytes([T.PointerPosition]) + protocol.pointer_position(True, 1920, 1080, 1, 0, 1919, 1079, 2), 0),
            (bytes([T.PointerPosition]) + protocol.pointer_position(False, 1920, 1080, 1, 0, 0, 0, 0), 0),
            (bytes([T.PointerPosition]) + protocol.pointer_position(True, 1920, 1080, 1, 0, 1920, 0, 2), 1),
            (bytes([T.PointerPosition]) + protocol.pointer_position(True, 1920, 1080, 1, 0, 0, 0, 0), 1),
            (bytes([T.PointerPosition]) + protocol.pointer_position(True, 1920, 1080, 1, 0, 0, 0, 2) + b"\0", 1),
            (bytes([T.PointerShape]) + protocol.pointer_shape(1, 2, 1, 1, 0, bytes(8)), 0),
            (bytes([T.PointerShape]) + protocol.pointer_shape(1, 2, 1, 2, 0, bytes(8)), 1),  # hotspot outside
            (bytes([T.PointerShape]) + protocol.pointer_shape(1, 2, 1, 0, 0, bytes(7)), 1),
            (bytes([T.PointerShape]) + protocol.pointer_shape(0, 2, 1, 0, 0, bytes(8)), 1),
            (bytes([T.PointerShape]) + protocol.pointer_shape(1, 129, 1, 0, 0, bytes(129 * 4)), 1),
            (bytes([T.PointerShape]) + b"\0" * 11, 1),
        ]
        for data, problems in cases:
            with self.subTest(data=data[:60]):
                checker = h.Checker(5.0)
                checker.check(received(data), data)
                self.assertEqual(len(checker.problems), problems, checker.problems)

    def test_more_than_60_pointer_positions_in_a_second_is_a_flood(self):
        position = bytes([T.PointerPosition]) + protocol.pointer_position(True, 1920, 1080, 1, 0, 5, 5, 1)
        for spacing, problems in ((1 / 60, 0), (1 / 80, 1)):
            with self.subTest(spacing=spacing):
                checker = h.Checker(5.0)
                for i in range(300):
                    checker.check(received(position, 10 + i * spacing), position)
                self.assertEqual(len(checker.problems), problems, checker.problems)
                self.assertLessEqual(checker.most_positions_in_a_second, 61 if not problems else 300)

    def test_a_pong_answers_the_pings_before_it_and_a_late_one_is_overdue(self):
        checker = h.Checker(5.0)
        for t in (1.0, 1.5, 2.0):
            checker.ping_sent(t)
        checker.check(received(bytes([T.Pong]), 1.8), bytes([T.Pong]))
        self.assertEqual([round(v, 3) for v in checker.pong_latencies], [0.8, 0.3])
        self.assertEqual(checker.pending_pings, [2.0])
        self.assertEqual(checker.overdue(6.9), [])
        self.assertEqual(checker.overdue(7.1), [2.0])


if __name__ == "__main__":
    unittest.main()
