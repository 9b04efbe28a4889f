"""The reference support server: its bookkeeping with a hand-moved clock, then the running server on a free
loopback port with Python clients in the roles of agent and technician."""
import asyncio
import json
import os
import struct
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from server_harness import Clients, FakeClock, ServerProcess, make_certs, rss_kib  # noqa: E402  (puts server/ on the path)

import websockets  # noqa: E402

from protocol import (FRAME_HEADER, POINTER_MAX_SIDE, POINTER_SHAPE_MAX_SIZE, MessageType, pointer_position,  # noqa: E402
                      pointer_shape)
from protocol import (FILE_CHUNK_MAX, FILE_NAME_MAX_BYTES, FILE_WINDOW, FileCancelReason, file_ack,  # noqa: E402
                      file_cancel, file_chunk, file_end, file_offer, parse_file_cancel)
from file_relay import FILE_QUEUE_ALLOWANCE  # noqa: E402
from support_state import (KEPT_CHAT_BYTES, AgentQueue, CodeBook, LocalSupportState, TechnicianQueue,  # noqa: E402
                           WrongCodeLimiter, address_key)


def frame(codec=2, flag=0, x=0, y=0, w=64, h=64, size=1000, number=1, fw=1920, fh=1080):
    header = FRAME_HEADER.pack(0, codec, flag, 1, fw, fh, number, 0, x, y, w, h)
    message = bytes([MessageType.Frame]) + header + bytes(size)
    fields = dict(codec=codec, flag=flag, x=x, y=y, rect_width=w, rect_height=h, width=fw, height=fh)
    return message, fields


class CodeBookTest(unittest.TestCase):
    def test_codes_are_nine_digits_unique_and_used_up_once(self):
        draws = iter([42, 42, 42, 7, 999999999])
        book = CodeBook(randbelow=lambda n: next(draws))
        a, b, c = object(), object(), object()
        self.assertEqual(book.issue(a), "000000042")
        self.assertEqual(book.issue(b), "000000007", "a code in use is drawn again")
        self.assertEqual(book.issue(c), "999999999")
        self.assertIs(book.take("000000042"), a)
        self.assertIsNone(book.take("000000042"), "a code is used up when a technician joins")
        book.forget(b)
        self.assertIsNone(book.take("000000007"), "an agent's code is forgotten when it leaves")
        self.assertEqual(len(book), 1)

    def test_a_new_code_replaces_the_old_one(self):
        book = CodeBook()
        agent = object()
        first = book.issue(agent)
        second = book.issue(agent)
        self.assertRegex(second, r"^\d{9}$")
        if first != second:
            self.assertIsNone(book.take(first))
        self.assertIs(book.take(second), agent)

    def test_a_code_expires_after_its_lifetime_and_its_agent_is_handed_over_once(self):
        clock = FakeClock()
        draws = iter([1, 2, 3])
        book = CodeBook(randbelow=lambda n: next(draws), lifetime=600, clock=clock)
        a, b = object(), object()
        book.issue(a)
        clock.now += 100
        book.issue(b)
        clock.now += 499.5
        self.assertEqual(book.expired(), [], "a is 599.5 s old")
        clock.now += 0.5
        self.assertIsNone(book.take("000000001"), "600 s old: no longer taken, even before it is swept")
        self.assertEqual(book.expired(), [a])
        self.assertEqual(book.expired(), [], "handed over once")
        self.assertEqual(book.issue(a), "000000003", "the new code lives 600 s from now")
        clock.now += 100
        self.assertEqual(book.expired(), [b])
        self.assertIs(book.take("000000003"), a)


    def test_a_held_code_is_not_issued_again_until_released(self):
        draws = iter([5, 5, 6, 5])
        book = CodeBook(randbelow=lambda n: next(draws))
        a, b = object(), object()
        code = book.issue(a)
        self.assertIs(book.take(code), a)
        book.hold(code, a)
        self.assertIs(book.held(code), a)
        self.assertIsNone(book.take(code), "a held code is not taken")
        self.assertEqual(book.issue(b), "000000006", "nor issued to another agent")
        self.assertEqual(book.expired(), [], "nor does it expire as a waiting code")
        book.release(code)
        self.assertIsNone(book.held(code))
        book.forget(b)
        self.assertEqual(book.issue(b), "000000005", "free again once released")


class WrongCodeLimiterTest(unittest.TestCase):
    def test_five_misses_a_minute_then_blocked_until_the_oldest_expires(self):
        clock = FakeClock()
        limiter = WrongCodeLimiter(limit=5, window=60, clock=clock)
        for i in range(4):
            limiter.miss("a")
            clock.now += 1
        self.assertEqual(limiter.blocked_for("a"), 0)
        limiter.miss("a")
        self.assertAlmostEqual(limiter.blocked_for("a"), 56)
        self.assertEqual(limiter.blocked_for("b"), 0, "limited per technician")
        clock.now += 55.5
        self.assertGreater(limiter.blocked_for("a"), 0)
        clock.now += 0.5
        self.assertEqual(limiter.blocked_for("a"), 0, "the first miss is a minute old")

    def test_an_address_that_stopped_guessing_is_forgotten(self):
        clock = FakeClock()
        limiter = WrongCodeLimiter(limit=5, window=60, clock=clock)
        for i in range(1000):
            limiter.miss(f"10.0.{i // 256}.{i % 256}")
        self.assertEqual(len(limiter), 1000)
        clock.now += 60
        for i in range(1000):
            self.assertEqual(limiter.blocked_for(f"10.0.{i // 256}.{i % 256}"), 0)
        self.assertEqual(len(limiter), 0)

    def test_addresses_are_counted_by_ipv4_address_and_ipv6_slash_64(self):
        cases = [("192.0.2.7", "192.0.2.7"), ("192.0.2.8", "192.0.2.8"),
                 ("2001:db8:1:2::5", "2001:db8:1:2::/64"), ("2001:db8:1:2:ffff:1:2:3", "2001:db8:1:2::/64"),
                 ("2001:db8:1:3::5", "2001:db8:1:3::/64"), ("fe80::1%eth0", "fe80::/64"),
                 ("::ffff:192.0.2.7", "192.0.2.7"), ("::1", "::/64"), ("not an address", "not an address")]
        for address, key in cases:
            self.assertEqual(address_key(address), key, address)


class SupportStateTest(unittest.TestCase):
    def run_async(self, coro):
        return asyncio.run(coro)

    def test_wrong_codes_count_per_address_key_and_against_the_budget_of_all(self):
        async def go():
            clock = FakeClock()
            state = LocalSupportState(clock=clock, wrong_codes=5, guess_budget=8)
            for _ in range(4):
                await state.wrong_code("a")
            await state.wrong_code("b")
            self.assertEqual(await state.join_wait("a"), 0)
            await state.wrong_code("a")
            self.assertAlmostEqual(await state.join_wait("a"), 60, msg="a's fifth in the minute")
            self.assertEqual(await state.join_wait("c"), 0, "6 of the budget of 8 are used")
            await state.wrong_code("b")
            await state.wrong_code("c")
            self.assertAlmostEqual(await state.join_wait("d"), 60, msg="the budget is used up: everyone waits")
            clock.now += 60
            self.assertEqual(await state.join_wait("a"), 0)
            self.assertEqual(await state.join_wait("d"), 0)
        self.run_async(go())

    def test_what_is_kept_before_a_join_is_the_latest_and_bounded_in_all(self):
        async def go():
            state = LocalSupportState(kept_total=4000)
            self.assertTrue(await state.add_agent(1, b"x" * 1000))
            for i in range(20):
                self.assertTrue(await state.keep_status(1, bytes([5]) + b"%02d" % i))
            self.assertTrue(await state.keep_layout(1, b"\x02old"))
            self.assertTrue(await state.keep_layout(1, b"\x02new"))
            self.assertEqual(state.kept_bytes, 1000 + 16 * 3 + 4)
            self.assertTrue(await state.add_agent(2, b"y" * 2900))
            self.assertFalse(await state.keep_layout(2, b"\x02" + b"z" * 100), "over the total")
            self.assertFalse(await state.add_agent(3, b"w" * 100))
            announce, layout, statuses = await state.joined(1)
            self.assertEqual((announce, layout), (b"x" * 1000, b"\x02new"))
            self.assertEqual(statuses, [bytes([5]) + b"%02d" % i for i in range(4, 20)], "the latest 16, in order")
            self.assertEqual((await state.joined(1))[2], [], "statuses are handed over once")
            await state.remove_agent(2)
            self.assertEqual(state.kept_bytes, 1004)
            self.assertTrue(await state.add_agent(3, b"w" * 100), "room again")
            self.assertIsNone(await state.joined(2))
        self.run_async(go())


    def test_chat_lines_kept_for_a_rejoin_are_the_latest_within_their_bound(self):
        async def go():
            state = LocalSupportState(kept_total=1 << 20)
            await state.add_agent(1, b"{}")
            line = bytes([42]) + b"c" * (16 << 10)
            self.assertFalse(await state.keep_chat(1, bytes([42]) + b"x" * KEPT_CHAT_BYTES), "longer than all")
            for i in range(6):
                self.assertTrue(await state.keep_chat(1, line[:-1] + bytes([48 + i])))
            await state.keep_status(1, b"\x05{}")
            _, _, messages = await state.joined(1)
            self.assertEqual(messages[0], b"\x05{}", "statuses first")
            self.assertEqual([m[-1] for m in messages[1:]], [48, 49, 50, 51, 52, 53][-len(messages[1:]):])
            self.assertLessEqual(sum(map(len, messages[1:])), KEPT_CHAT_BYTES)
            self.assertEqual(len(messages[1:]), KEPT_CHAT_BYTES // len(line))
            self.assertEqual((await state.joined(1))[2], [], "handed over once")
            self.assertEqual(state.kept_bytes, 2)
        self.run_async(go())

    def test_wrong_rejoins_count_per_address_apart_from_the_budget_of_all(self):
        async def go():
            clock = FakeClock()
            state = LocalSupportState(clock=clock, wrong_codes=5, guess_budget=3)
            for _ in range(5):
                await state.wrong_rejoin("a")
            self.assertAlmostEqual(await state.rejoin_wait("a"), 60)
            self.assertEqual(await state.rejoin_wait("b"), 0)
            self.assertEqual(await state.join_wait("a"), 0, "the codes of a signed-in technician are apart")
            self.assertEqual(await state.join_wait("c"), 0, "the shared budget is untouched")
        self.run_async(go())


class AgentQueueTest(unittest.TestCase):
    def test_a_message_that_does_not_fit_overflows_the_queue_for_good(self):
        q = AgentQueue(limit=10)
        self.assertTrue(q.put(b"12345"))
        self.assertTrue(q.put(b"12345"))
        self.assertFalse(q.put(b"1"))
        self.assertTrue(q.overflowed)
        q.pop()
        self.assertFalse(q.put(b"1"), "an agent that fell behind once is not caught up with")


class TechnicianQueueTest(unittest.TestCase):
    def test_frames_beyond_the_limit_are_dropped_until_drained_then_healed_once(self):
        heals = []
        q = TechnicianQueue(frame_limit=10_000, on_heal=lambda: heals.append(1))
        sent = [q.put_frame(*frame(x=64 * i, size=3000)) for i in range(5)]
        self.assertEqual(sent, [True, True, True, False, False], "the fourth does not fit; later ones wait")
        self.assertTrue(q.lost)
        self.assertTrue(q.put_other(b"\x05{}"), "statuses are kept while frames are dropped")
        self.assertLessEqual(q.frame_bytes, 10_000)
        q.pop()
        q.pop()
        self.assertEqual(heals, [], "3000 bytes still wait: more than a quarter")
        self.assertFalse(q.put_frame(*frame(x=640, size=10)), "still dropping until drained")
        q.pop()
        self.assertEqual(heals, [1], "drained to a quarter: heal")
        self.assertTrue(q.put_frame(*frame(x=704, size=10)))
        while q.pop():
            pass
        self.assertEqual(heals, [1])
        self.assertEqual(q.dropped, 3)

    def test_frames_that_waited_too_long_make_later_ones_drop_until_caught_up(self):
        clock = FakeClock()
        heals = []
        q = TechnicianQueue(frame_limit=1 << 20, max_lag=1.0, clock=clock, on_heal=lambda: heals.append(1))
        self.assertTrue(q.put_frame(*frame(x=0)))
        clock.now += 0.5
        self.assertTrue(q.put_frame(*frame(x=64)))
        clock.now += 0.6
        self.assertFalse(q.put_frame(*frame(x=128)), "the oldest has waited 1.1 s")
        self.assertTrue(q.lost)
        q.pop()  # the one of 1.1 s; the next has waited 0.6 s, more than a quarter of the lag
        self.assertEqual(heals, [])
        q.pop()
        self.assertEqual(heals, [1])
        self.assertTrue(q.put_frame(*frame(x=192)))

    def test_a_restarted_picture_queues_frames_again_and_needs_no_heal(self):
        heals = []
        q = TechnicianQueue(frame_limit=10_000, on_heal=lambda: heals.append(1))
        self.assertTrue(q.put_frame(*frame(x=0, size=6000)))
        self.assertFalse(q.put_frame(*frame(x=64, size=6000)))
        self.assertFalse(q.put_frame(*frame(x=128, size=10)), "dropping until healed")
        q.picture_restarted()  # a StartStream: its first picture is a full one
        self.assertTrue(q.put_frame(*frame(x=192, size=10)))
        while q.pop():
            pass
        self.assertEqual(heals, [], "no heal for a picture that starts again anyway")
        self.assertEqual(q.dropped, 2)

    def test_waiting_tiles_that_a_newer_tile_covers_are_skipped(self):
        q = TechnicianQueue()
        q.put_frame(*frame(x=64, y=64, w=64, h=64, number=1))
        q.put_frame(*frame(x=0, y=0, w=32, h=32, number=1))
        q.put_frame(*frame(codec=3, flag=1, x=0, y=0, w=1920, h=1080, number=1))
        q.put_frame(*frame(x=0, y=0, w=128, h=128, number=2))
        kept = []
        while (item := q.pop()) is not None:
            kept.append((item.header["codec"], item.header["x"], item.header["rect_width"]))
        self.assertEqual(kept, [(3, 0, 1920), (2, 0, 128)])
        self.assertEqual(q.skipped, 2)
        self.assertEqual(q.frame_bytes, 0)

    def test_a_tile_of_another_frame_size_is_not_covered(self):
        q = TechnicianQueue()
        q.put_frame(*frame(x=0, y=0, w=64, h=64, fw=1280, fh=720))
        q.put_frame(*frame(x=0, y=0, w=1920, h=1080))
        self.assertEqual(len(q), 2)


class WireModuleTest(unittest.TestCase):
    """The viewer's wire module as a browser loads it: every value as protocol.py has it."""

    def test_the_module_carries_the_protocol(self):
        import shutil
        import subprocess
        import protocol
        import tova_server
        node = shutil.which("node")
        if node is None:
            self.skipTest("no node")
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "wire.mjs")
            with open(path, "wb") as f:
                f.write(tova_server.wire_module())
            out = subprocess.run([node, "--input-type=module", "-e",
                                  f"import * as w from {json.dumps('file://' + path)}; "
                                  "console.log(JSON.stringify(w))"],
                                 capture_output=True, text=True, check=True).stdout
        w = json.loads(out)
        for name, enum in (("MessageType", protocol.MessageType), ("FrameCodec", protocol.FrameCodec),
                           ("InputEventKind", protocol.InputEventKind)):
            self.assertEqual(w[name], {m.name: int(m.value) for m in enum}, name)
        self.assertEqual(sorted(w["StatusCode"].values()), sorted(protocol.STATUS_CODES))
        self.assertEqual(w["StatusCode"]["H264Init"], "h264_init")
        for name in ("CLIPBOARD_MAX_BYTES", "TECHNICIAN_NAME_MAX_BYTES", "DEFAULT_QUALITY", "DEFAULT_MAX_FPS",
                     "INPUT_MAX_RECORDS", "INPUT_RECORD_SIZE", "INPUT_FLAG_DOWN", "INPUT_FLAG_EXTENDED",
                     "FRAME_HEADER_SIZE", "POINTER_POSITION_SIZE", "POINTER_SHAPE_HEADER_SIZE", "POINTER_MAX_SIDE"):
            self.assertEqual(w[name], getattr(protocol, name), name)
        self.assertEqual(w["INPUT_COUNT_SIZE"], protocol.INPUT_COUNT.size)
        # Each layout: the fields in order, at the offsets and widths struct packs them.
        sizes = {"Uint8": 1, "Uint16": 2, "Int16": 2, "Uint32": 4, "BigUint64": 8}
        for name, layout, names in (("FRAME_HEADER_LAYOUT", protocol.FRAME_HEADER, protocol.FRAME_HEADER_FIELDS),
                                    ("POINTER_POSITION_LAYOUT", protocol.POINTER_POSITION,
                                     protocol.POINTER_POSITION_FIELDS),
                                    ("POINTER_SHAPE_LAYOUT", protocol.POINTER_SHAPE_HEADER,
                                     protocol.POINTER_SHAPE_FIELDS),
                                    ("INPUT_RECORD_LAYOUT", protocol.INPUT_RECORD, protocol.INPUT_RECORD_FIELDS)):
            with self.subTest(layout=name):
                fields = w[name]
                self.assertEqual([f[0] for f in fields], list(names))
                # A record whose every field holds its own index + 1, packed by struct, read at the offsets.
                packed = layout.pack(*range(1, len(names) + 1))
                for i, (_, offset, kind) in enumerate(fields):
                    self.assertEqual(int.from_bytes(packed[offset:offset + sizes[kind]], "big"), i + 1)
                self.assertEqual(fields[-1][1] + sizes[fields[-1][2]], layout.size)
        self.assertEqual([f[2] for f in w["INPUT_RECORD_LAYOUT"]][6:8], ["Int16", "Int16"], "wheel deltas are signed")


class RunningServer(unittest.TestCase):
    """One server for the whole class; each test uses its own agents and technicians."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        make_certs(cls.work.name)
        cls.server = ServerProcess(cls.work.name, os.path.join(cls.work.name, "state"),
                                   ["--frame-limit", str(2 << 20)])
        cls.port, cls.lines, cls.proc = cls.server.port, cls.server.lines, cls.server.proc
        cls.token_file, cls.token, cls.ctx = cls.server.token_file, cls.server.token, cls.server.ctx

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.work.cleanup()

    def run_async(self, coro, timeout=60):
        return asyncio.run(asyncio.wait_for(coro, timeout))

    @property
    def origin(self):
        return f"https://localhost:{self.port}"

    async def agent(self):
        ws = await websockets.connect(f"wss://localhost:{self.port}/api/v1/support/ws", ssl=self.ctx,
                                      compression=None, ping_interval=None, max_size=None)
        await ws.send(bytes([MessageType.Announce]) + b'{"hostname":"desk-7","user":"maria"}')
        message = await ws.recv()
        self.assertEqual(message[0], MessageType.SupportCode)
        return ws, message[1:].decode()

    async def technician(self, sign_in=True, origin=None, address="127.0.0.1"):
        # The wrong-code limit counts per address: a test that runs into it comes from one of its own.
        ws = await websockets.connect(f"wss://localhost:{self.port}/api/v1/technician/ws", ssl=self.ctx,
                                      origin=origin or self.origin, compression=None, ping_interval=None,
                                      max_size=None, local_addr=(address, 0))
        if sign_in:
            await ws.send(json.dumps({"op": "signIn", "token": self.token}))
            self.assertEqual(json.loads(await ws.recv()), {"op": "signedIn"})
        return ws

    async def join(self, tech, code, name="Sam"):
        await tech.send(json.dumps({"op": "join", "code": code, "name": name}))
        return json.loads(await tech.recv())

    def test_token_file_is_private_and_the_token_is_never_logged(self):
        self.assertEqual(os.stat(self.token_file).st_mode & 0o777, 0o600)
        self.assertFalse([line for line in self.lines if self.token in line], "the token is in the log")
        self.assertTrue(any(self.token_file in line for line in self.lines), "the log says where the token is")

    def test_agents_get_fresh_codes_and_new_ones_on_request(self):
        async def go():
            a, code_a = await self.agent()
            b, code_b = await self.agent()
            self.assertRegex(code_a, r"^\d{9}$")
            self.assertNotEqual(code_a, code_b)
            await a.send(bytes([MessageType.NewCodeRequest]))
            reply = await a.recv()
            self.assertEqual(reply[0], MessageType.SupportCode)
            new_code = reply[1:].decode()
            self.assertNotEqual(new_code, code_a)
            tech = await self.technician()
            self.assertEqual((await self.join(tech, code_a))["reason"], "wrong_code", "the old code is gone")
            self.assertEqual((await self.join(tech, new_code))["op"], "joined")
            await b.close()
            await asyncio.sleep(0.3)
            tech2 = await self.technician()
            self.assertEqual((await self.join(tech2, code_b))["reason"], "wrong_code",
                             "a code is forgotten when its agent leaves")
            for ws in (a, tech, tech2):
                await ws.close()
        self.run_async(go())
        self.assertTrue(any("announce from agent" in line and "desk-7" in line for line in self.lines))

    def test_join_relays_exactly_the_listed_types_both_ways(self):
        async def go():
            agent, code = await self.agent()
            # Before anyone joins, the agent's layout and statuses are kept for the technician.
            await agent.send(bytes([MessageType.DisplayLayout]) + b'{"active":0,"monitors":[]}')
            await agent.send(bytes([MessageType.Status]) + b'{"code":"capture_gdi"}')
            await asyncio.sleep(0.2)
            tech = await self.technician()
            joined = await self.join(tech, f"{code[:3]} {code[3:6]} {code[6:]}", "Sam Ó")
            self.assertEqual(sorted(joined.pop("rejoin")), ["seconds", "secret", "session"])
            self.assertEqual(joined, {"op": "joined", "computer": {"hostname": "desk-7", "user": "maria"}})
            self.assertEqual(await agent.recv(), bytes([MessageType.TechnicianJoined]) + "Sam Ó".encode())
            self.assertEqual((await tech.recv())[0], MessageType.DisplayLayout)
            self.assertEqual((await tech.recv())[0], MessageType.Status)
            allowed = [MessageType.StartStream, MessageType.StopStream, MessageType.StreamSettings,
                       MessageType.SelectDisplay, MessageType.InputEvents, MessageType.ClipboardSet,
                       MessageType.ClipboardGet, MessageType.Chat, MessageType.Ping]
            for kind in [MessageType.SupportCode, MessageType.TechnicianJoined, MessageType.Announce] + allowed:
                await tech.send(bytes([kind]) + b"{}")
            for kind in allowed:
                self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([kind]) + b"{}")
            back = [MessageType.Frame, MessageType.Status, MessageType.DisplayLayout, MessageType.ClipboardText,
                    MessageType.Chat, MessageType.Pong, MessageType.PointerPosition, MessageType.PointerShape]
            bodies = {MessageType.Frame: FRAME_HEADER.pack(0, 2, 0, 1, 8, 8, 1, 0, 0, 0, 8, 8),
                      MessageType.PointerPosition: pointer_position(True, 8, 8, 1, 0, 2, 3, 1),
                      MessageType.PointerShape: pointer_shape(1, 1, 1, 0, 0, b"\0\0\0\xff")}
            for kind in [MessageType.Announce, MessageType.NewCodeRequest] + back:
                await agent.send(bytes([kind]) + bodies.get(kind, b"x"))
            got = [(await asyncio.wait_for(tech.recv(), 5))[0] for _ in back]
            self.assertEqual(got, back)
            # The NewCodeRequest during a session brings no code.
            with self.assertRaises(asyncio.TimeoutError):
                await asyncio.wait_for(agent.recv(), 0.5)
            # One technician per agent: the code is used up.
            other = await self.technician()
            self.assertEqual((await self.join(other, code))["reason"], "wrong_code")
            await tech.send(bytes([MessageType.EndSession]))
            self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([MessageType.EndSession]))
            self.assertEqual(json.loads(await tech.recv())["op"], "ended")
            for ws in (agent, tech, other):
                await ws.close()
        self.run_async(go())
        self.assertTrue(any("joined agent" in line for line in self.lines))
        self.assertTrue(any("session ended" in line for line in self.lines))

    def test_pointer_messages_are_relayed_up_to_their_sizes_and_not_kept_before_a_join(self):
        async def go():
            agent, code = await self.agent()
            # Before a join: not kept for the technician, and the agent is not refused for them.
            await agent.send(bytes([MessageType.PointerPosition]) + pointer_position(True, 8, 8, 1, 0, 2, 3, 1))
            await agent.send(bytes([MessageType.PointerShape]) + pointer_shape(1, 1, 1, 0, 0, b"\0\0\0\xff"))
            await asyncio.sleep(0.2)
            tech = await self.technician()
            self.assertEqual((await self.join(tech, code))["op"], "joined")
            self.assertEqual((await agent.recv())[0], MessageType.TechnicianJoined)
            largest = pointer_shape(2, POINTER_MAX_SIDE, POINTER_MAX_SIDE, 0, 0, bytes(POINTER_MAX_SIDE ** 2 * 4))
            self.assertEqual(len(largest), POINTER_SHAPE_MAX_SIZE)
            position = pointer_position(True, 8, 8, 1, 0, 2, 3, 2)
            for message in (bytes([MessageType.PointerShape]) + largest + b"\0",  # one byte over: not relayed
                            bytes([MessageType.PointerPosition]) + position + b"\0",
                            bytes([MessageType.PointerShape]) + largest,
                            bytes([MessageType.PointerPosition]) + position,
                            bytes([MessageType.Pong])):
                await agent.send(message)
            got = [await asyncio.wait_for(tech.recv(), 5) for _ in range(3)]
            self.assertEqual(got, [bytes([MessageType.PointerShape]) + largest,
                                   bytes([MessageType.PointerPosition]) + position, bytes([MessageType.Pong])],
                             "exactly the largest ones go, in order; the agent stays")
            for ws in (agent, tech):
                await ws.close()
        self.run_async(go())
        self.assertEqual(sum("PointerShape of 65549 bytes (at most 65548) was not relayed" in line
                             for line in self.lines), 1, self.lines)
        self.assertEqual(sum("PointerPosition of 27 bytes (at most 26) was not relayed" in line
                             for line in self.lines), 1, self.lines)

    def test_file_messages_go_both_ways_up_to_their_sizes_and_the_sender_hears_of_a_refusal(self):
        async def go():
            agent, code = await self.agent()
            tech = await self.technician()
            self.assertEqual((await self.join(tech, code))["op"], "joined")
            self.assertEqual((await agent.recv())[0], MessageType.TechnicianJoined)
            digest = bytes(range(32))
            largest_chunk = file_chunk(1, 0, bytes(FILE_CHUNK_MAX))
            both = [bytes([MessageType.FileOffer]) + file_offer(1, 10, digest, "a" * FILE_NAME_MAX_BYTES),
                    bytes([MessageType.FileChunk]) + largest_chunk,
                    bytes([MessageType.FileEnd]) + file_end(1),
                    bytes([MessageType.FileAck]) + file_ack(1, 10, True),
                    bytes([MessageType.FileCancel]) + file_cancel(1, FileCancelReason.Cancelled, "x" * 256)]
            for message in both:
                await tech.send(message)
                self.assertEqual(await asyncio.wait_for(agent.recv(), 5), message)
                await agent.send(message)
                self.assertEqual(await asyncio.wait_for(tech.recv(), 5), message)
            # One byte over: not relayed, and the sender gets a FileCancel for that id.
            await tech.send(bytes([MessageType.FileChunk]) + largest_chunk[:4] + bytes([0] * 8) +
                            bytes(FILE_CHUNK_MAX + 1)[:FILE_CHUNK_MAX + 1])
            refusal = parse_file_cancel((await asyncio.wait_for(tech.recv(), 5))[1:])
            self.assertEqual((refusal["id"], refusal["reason"]), (1, FileCancelReason.BadMessage))
            self.assertIn("at most 262156 bytes", refusal["text"])
            await agent.send(bytes([MessageType.FileAck]) + file_ack(7, 1) + b"\0")
            got = await asyncio.wait_for(agent.recv(), 5)
            self.assertEqual(got[0], MessageType.FileCancel)
            self.assertEqual(parse_file_cancel(got[1:])["id"], 7)
            # The pictures and the rest still flow, both ways.
            await agent.send(bytes([MessageType.Pong]))
            self.assertEqual(await asyncio.wait_for(tech.recv(), 5), bytes([MessageType.Pong]))
            await tech.send(bytes([MessageType.Ping]))
            self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([MessageType.Ping]))
            for ws in (agent, tech):
                await ws.close()
        self.run_async(go())
        self.assertEqual(sum("FileAck of 14 bytes (at most 13) was not relayed" in line for line in self.lines), 1,
                         self.lines)
        self.assertEqual(sum("sent a FileChunk of 262157 bytes (at most 262156)" in line for line in self.lines), 1,
                         self.lines)

    def test_an_agent_that_reads_slowly_gets_one_transfer_window_of_chunks_more(self):
        queue = AgentQueue(limit=1000)
        self.assertTrue(queue.put(b"x" * 900))
        self.assertFalse(queue.put(b"x" * 200))
        roomy = AgentQueue(limit=1000)
        self.assertTrue(roomy.put(b"x" * 900))
        self.assertTrue(roomy.put(b"c" * (FILE_WINDOW + FILE_CHUNK_MAX), FILE_QUEUE_ALLOWANCE))
        self.assertFalse(roomy.put(b"c" * FILE_CHUNK_MAX, FILE_QUEUE_ALLOWANCE))

    def test_an_announce_that_is_not_an_object_is_kept_as_raw_text(self):
        async def go():
            for announce in (b"[1,2]", b'"desk"', b"7", b"null", b"{broken"):
                agent = await websockets.connect(f"wss://localhost:{self.port}/api/v1/support/ws", ssl=self.ctx,
                                                 compression=None, ping_interval=None)
                await agent.send(bytes([MessageType.Announce]) + announce)
                self.assertEqual((await agent.recv())[0], MessageType.SupportCode)
                await agent.send(bytes([MessageType.NewCodeRequest]))
                reply = await asyncio.wait_for(agent.recv(), 5)
                self.assertEqual(reply[0], MessageType.SupportCode, announce)
                tech = await self.technician()
                joined = await self.join(tech, reply[1:].decode())
                self.assertIn("secret", joined.pop("rejoin"))
                self.assertEqual(joined, {"op": "joined", "computer": {"raw": announce.decode()}}, announce)
                self.assertEqual((await asyncio.wait_for(agent.recv(), 5))[0], MessageType.TechnicianJoined)
                await agent.close()
                self.assertEqual(json.loads(await asyncio.wait_for(tech.recv(), 5))["op"], "ended")
                await tech.close()
        self.run_async(go())

    def test_the_name_the_agent_gets_is_cut_to_128_bytes_between_characters(self):
        async def go():
            cases = [("Sam", "Sam"), ("a" * 200, "a" * 128), ("€" * 50, "€" * 42), ("a" + "é" * 70, "a" + "é" * 63),
                     ("  ", "Technician"), ("Sam \ud800", "Sam ?")]
            for name, expected in cases:
                agent, code = await self.agent()
                tech = await self.technician()
                self.assertEqual((await self.join(tech, code, name))["op"], "joined")
                message = await asyncio.wait_for(agent.recv(), 5)
                self.assertEqual(message[0], MessageType.TechnicianJoined)
                self.assertEqual(message[1:].decode("utf-8"), expected, name)
                await tech.close()
                await agent.close()
        self.run_async(go())

    def test_technician_messages_are_bounded_by_the_largest_clipboard_text(self):
        async def go():
            agent, code = await self.agent()
            tech = await self.technician()
            await self.join(tech, code)
            self.assertEqual((await agent.recv())[0], MessageType.TechnicianJoined)
            largest = bytes([MessageType.ClipboardSet]) + b"x" * 131072
            await tech.send(largest)
            self.assertEqual(await asyncio.wait_for(agent.recv(), 5), largest)
            await tech.send(bytes([MessageType.ClipboardSet]) + b"x" * (1 << 20))
            with self.assertRaises(websockets.ConnectionClosed) as caught:
                await asyncio.wait_for(tech.recv(), 5)
            self.assertEqual(caught.exception.code, 1009, "message too big")
            self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([MessageType.EndSession]))
            # Before sign-in as well: the server does not read a large first message.
            stranger = await self.technician(sign_in=False)
            await stranger.send("x" * (1 << 20))
            with self.assertRaises(websockets.ConnectionClosed) as caught:
                await asyncio.wait_for(stranger.recv(), 5)
            self.assertEqual(caught.exception.code, 1009)
            await agent.close()
        self.run_async(go())

    def test_agent_leaving_ends_the_technicians_session(self):
        async def go():
            agent, code = await self.agent()
            tech = await self.technician()
            await self.join(tech, code)
            await agent.close()
            self.assertEqual(json.loads(await asyncio.wait_for(tech.recv(), 5)),
                             {"op": "ended", "text": "the agent disconnected", "reason": "agent_closed"})
            await tech.close()
        self.run_async(go())

    def test_a_dropped_agent_is_told_apart_from_one_that_closed(self):
        async def go():
            agent, code = await self.agent()
            tech = await self.technician()
            await self.join(tech, code)
            # No close frame: the TCP connection goes away under the TLS session.
            agent.transport.abort()
            self.assertEqual(json.loads(await asyncio.wait_for(tech.recv(), 5)),
                             {"op": "ended", "text": "the agent disconnected", "reason": "agent_lost"})
            await tech.close()
        self.run_async(go())

    def test_refusals(self):
        async def go():
            agent, code = await self.agent()
            # Nothing before sign-in: a join, a relayed message.
            for first in (json.dumps({"op": "join", "code": code, "name": "x"}), bytes([MessageType.Ping])):
                tech = await self.technician(sign_in=False)
                await tech.send(first)
                self.assertEqual(json.loads(await tech.recv())["reason"], "sign_in")
                with self.assertRaises(websockets.ConnectionClosed):
                    await asyncio.wait_for(tech.recv(), 5)
            tech = await self.technician(sign_in=False)
            await tech.send(json.dumps({"op": "signIn", "token": self.token + "x"}))
            self.assertEqual(json.loads(await tech.recv()),
                             {"op": "refused", "reason": "sign_in", "text": "wrong sign-in token"})
            tech = await self.technician(sign_in=False)
            await tech.send(json.dumps({"op": "signIn", "token": "\ud800"}))
            self.assertEqual(json.loads(await tech.recv())["text"], "wrong sign-in token")
            # Wrong codes: five, then even the right code is refused; other addresses may still join.
            tech = await self.technician(address="127.0.0.9")
            wrong = "000000000" if code != "000000000" else "000000001"
            for _ in range(5):
                self.assertEqual((await self.join(tech, wrong))["reason"], "wrong_code")
            refused = await self.join(tech, code)
            self.assertEqual(refused["reason"], "too_many_codes")
            self.assertRegex(refused["text"], r"^too many wrong codes; try again in \d+ s$")
            elsewhere = await self.technician(address="127.0.0.10")
            self.assertEqual((await self.join(elsewhere, code))["op"], "joined")
            await elsewhere.close()
            await tech.close()
            await agent.close()
            # Another origin, no origin.
            for origin in ("https://evil.example", None):
                with self.assertRaises(websockets.InvalidStatusCode) as caught:
                    kwargs = {"origin": origin} if origin else {}
                    await websockets.connect(f"wss://localhost:{self.port}/api/v1/technician/ws", ssl=self.ctx,
                                             **kwargs)
                self.assertEqual(caught.exception.status_code, 403)
        self.run_async(go())
        self.assertTrue(any("refused: technician upgrade from origin 'https://evil.example'" in line
                            for line in self.lines))

    def test_pages_carry_a_strict_policy_and_no_inline_script(self):
        opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=self.ctx))
        with opener.open(f"https://localhost:{self.port}/") as r:
            page = r.read().decode()
            csp = r.headers["Content-Security-Policy"]
        self.assertIn("script-src 'self'", csp)
        self.assertNotIn("unsafe", csp)
        self.assertIn("default-src 'none'", csp)
        import re
        for tag in re.findall(r"<script[^>]*>", page):
            self.assertIn("src=", tag)
        self.assertNotRegex(page, r"<script[^>]*>\s*[^<\s]", "no inline script")
        self.assertNotRegex(page, r"\son[a-z]+=", "no inline handlers")
        with opener.open(f"https://localhost:{self.port}/js/wire.js") as r:
            wire = r.read().decode()
            self.assertTrue(r.headers["Content-Type"].startswith("text/javascript"))
        self.assertIn(f"StartStream: {int(MessageType.StartStream)}", wire)
        self.assertIn(f"PointerShape: {int(MessageType.PointerShape)}", wire)
        self.assertIn("export const POINTER_POSITION_SIZE = 26;", wire)
        self.assertIn('export const POINTER_SHAPE_FIELDS = Object.freeze(["id", "width", "height", "hot_x", "hot_y"]);',
                      wire)
        with self.assertRaises(urllib.error.HTTPError):
            opener.open(f"https://localhost:{self.port}/../support_state.py")

    def test_a_technician_who_stops_reading_keeps_the_server_small_and_the_picture_heals(self):
        async def go():
            agent, code = await self.agent()
            # A technician on a raw TLS stream, so that it can stop reading while the agent streams.
            reader, writer = await asyncio.open_connection("localhost", self.port, ssl=self.ctx)
            key = "dGhlIHNhbXBsZSBub25jZQ=="
            writer.write((f"GET /api/v1/technician/ws HTTP/1.1\r\nHost: localhost:{self.port}\r\n"
                          f"Origin: {self.origin}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
            await reader.readuntil(b"\r\n\r\n")

            def text_frame(obj):
                data = json.dumps(obj).encode()
                return bytes([0x81, 0x80 | len(data)]) + b"\0\0\0\0" + data
            writer.write(text_frame({"op": "signIn", "token": self.token}))
            writer.write(text_frame({"op": "join", "code": code, "name": "Slow"}))
            settings = b'{"quality":60,"codec":2,"maxFps":20}'
            start = bytes([MessageType.StartStream]) + settings
            writer.write(bytes([0x82, 0x80 | len(start)]) + b"\0\0\0\0" + start)
            await writer.drain()
            self.assertEqual((await agent.recv())[0], MessageType.TechnicianJoined)
            self.assertEqual(await agent.recv(), start)
            rss_before = rss_kib(self.proc.pid)
            tile, _ = frame(size=256 << 10)
            for i in range(800):  # 200 MiB of tiles at a technician who reads nothing
                await agent.send(tile[:21] + struct.pack(">H", (i * 64) % 1920) + tile[23:])
            await asyncio.sleep(0.5)
            growth = rss_kib(self.proc.pid) - rss_before
            self.assertLess(growth, 48 << 10, f"server grew by {growth} KiB")
            # Reading again: what was queued arrives, then a heal: the agent is asked for the same stream.
            received = bytearray()

            async def read_all():
                while True:
                    chunk = await reader.read(1 << 20)
                    if not chunk:
                        return
                    received.extend(chunk)
            drain = asyncio.get_running_loop().create_task(read_all())
            heal = await asyncio.wait_for(agent.recv(), 20)
            self.assertEqual(heal, start, "the heal is a StartStream with the same settings")
            await asyncio.sleep(0.5)
            self.assertIn(b'"op":"healed"', bytes(received))
            self.assertLess(len(received), 16 << 20, "dropped frames never reached the technician")
            drain.cancel()
            writer.close()
            await agent.close()
        self.run_async(go(), timeout=120)
        self.assertTrue(any("is behind" in line for line in self.lines))


HOLD = 2.0  # seconds a session of RejoinTest's server waits for its technician


class TrackedClients(Clients):
    """Clients whose connections the test closes when it ends."""

    def __init__(self, server, test):
        super().__init__(server, test)
        self.opened = []

    async def agent(self, *args, **kwargs):
        ws, code = await super().agent(*args, **kwargs)
        self.opened.append(ws)
        return ws, code

    async def technician(self, *args, **kwargs):
        ws = await super().technician(*args, **kwargs)
        self.opened.append(ws)
        return ws


class RejoinTest(unittest.TestCase):
    """A technician whose connection drops comes back to the session with its rejoin secret."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        make_certs(cls.work.name)
        cls.server = ServerProcess(cls.work.name, os.path.join(cls.work.name, "state"),
                                   ["--rejoin-seconds", str(HOLD), "--guess-budget", "3"])

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.work.cleanup()

    def setUp(self):
        self.c = TrackedClients(self.server, self)

    def run_async(self, coro, timeout=60):
        async def main():
            try:
                return await asyncio.wait_for(coro, timeout)
            finally:
                # Closed here, not left to the end of the loop (which waits seconds for each).
                await asyncio.gather(*(ws.close() for ws in self.c.opened), return_exceptions=True)
        return asyncio.run(main())

    async def session(self, address="127.0.0.1"):
        """(agent, technician, code, the joined answer) of a new session."""
        agent, code = await self.c.agent()
        tech = await self.c.technician(address=address)
        joined = await self.c.join(tech, code)
        self.assertEqual(joined["op"], "joined")
        self.assertEqual((await asyncio.wait_for(agent.recv(), 5))[0], MessageType.TechnicianJoined)
        return agent, tech, code, joined

    async def rejoin(self, rejoin, address="127.0.0.1", sign_in=False):
        ws = await self.c.technician(sign_in=sign_in, address=address)
        await ws.send(json.dumps({"op": "rejoin", "session": rejoin["session"], "secret": rejoin["secret"]}))
        return ws, json.loads(await asyncio.wait_for(ws.recv(), 5))

    async def nothing_more(self, ws, seconds=0.4):
        with self.assertRaises(asyncio.TimeoutError):
            message = await asyncio.wait_for(ws.recv(), seconds)
            self.fail(f"got {message[:40]!r}")

    def test_after_a_drop_the_same_technician_rejoins_with_a_secret_good_once(self):
        async def drop_by(kind, tech):
            if kind == "abort":  # no close frame: the network went away
                tech.transport.abort()
            else:
                await tech.close(code=1001 if kind == "going away" else 1000)

        async def go():
            for kind in ("abort", "going away", "close"):
                agent, tech, code, joined = await self.session()
                rejoin = joined["rejoin"]
                self.assertRegex(rejoin["session"], r"^[0-9a-f]{16}$")
                self.assertGreaterEqual(len(rejoin["secret"]), 43, "256 bits")
                self.assertEqual(rejoin["seconds"], HOLD)
                await drop_by(kind, tech)
                self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([MessageType.StopStream]), kind)
                # Held: what the agent sends meanwhile is kept for the technician (the picture is not).
                await agent.send(bytes([MessageType.Frame]) + FRAME_HEADER.pack(0, 2, 1, 1, 8, 8, 1, 0, 0, 0, 8, 8))
                await agent.send(bytes([MessageType.DisplayLayout]) + b'{"active":1}')
                await agent.send(bytes([MessageType.Status]) + b'{"code":"capture_gdi"}')
                await agent.send(bytes([MessageType.Chat]) + b"are you back?")
                await agent.send(bytes([MessageType.NewCodeRequest]))
                # Nobody else gets the computer meanwhile, with its code or otherwise.
                other = await self.c.technician(address="127.0.0.30")
                refused = await self.c.join(other, code)
                self.assertEqual(refused["reason"], "in_session", kind)
                await other.close()
                back, answer = await self.rejoin(rejoin)
                self.assertEqual(answer["op"], "joined", kind)
                self.assertEqual(answer["computer"], {"hostname": "desk-7", "user": "maria"})
                self.assertTrue(answer["resumed"])
                self.assertEqual(answer["rejoin"]["session"], rejoin["session"])
                self.assertNotEqual(answer["rejoin"]["secret"], rejoin["secret"], "a new secret at each rejoin")
                got = [await asyncio.wait_for(back.recv(), 5) for _ in range(3)]
                self.assertEqual(got, [bytes([MessageType.DisplayLayout]) + b'{"active":1}',
                                       bytes([MessageType.Status]) + b'{"code":"capture_gdi"}',
                                       bytes([MessageType.Chat]) + b"are you back?"])
                await self.nothing_more(agent)  # no new code, no EndSession, no second TechnicianJoined
                # The session goes on both ways on the new connection.
                await back.send(bytes([MessageType.StartStream]) + b'{"codec":2}')
                self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([MessageType.StartStream]) + b'{"codec":2}')
                await agent.send(bytes([MessageType.Chat]) + b"hi")
                self.assertEqual(await asyncio.wait_for(back.recv(), 5), bytes([MessageType.Chat]) + b"hi")
                # The secret of the first join is used up.
                stale, refused = await self.rejoin(rejoin, address="127.0.0.31")
                self.assertEqual(refused, {"op": "refused", "reason": "rejoin",
                                           "text": "that session has ended or cannot be rejoined"})
                with self.assertRaises(websockets.ConnectionClosed):
                    await asyncio.wait_for(stale.recv(), 5)
                # A connection that came back with the secret alone has that session and nothing more.
                await back.send(json.dumps({"op": "join", "code": "123456789", "name": "x"}))
                self.assertEqual(json.loads(await asyncio.wait_for(back.recv(), 5))["reason"], "sign_in")
                await back.send(bytes([MessageType.EndSession])) if back.open else None
                await agent.close()
        self.run_async(go())
        lines = self.server.since(0)
        self.assertTrue([line for line in lines if "rejoined agent" in line])
        self.assertTrue([line for line in lines if "waits 2 s for a rejoin" in line])

    def test_nobody_rejoins_and_the_session_ends_after_the_hold(self):
        async def go():
            agent, tech, code, joined = await self.session()
            tech.transport.abort()
            self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([MessageType.StopStream]))
            dropped = time.monotonic()
            self.assertEqual(await asyncio.wait_for(agent.recv(), HOLD + 5), bytes([MessageType.EndSession]))
            self.assertGreater(time.monotonic() - dropped, HOLD - 0.3, "not before the hold ran out")
            back, answer = await self.rejoin(joined["rejoin"], address="127.0.0.39")
            self.assertEqual(answer["reason"], "rejoin")
            # The code stays used up: no one joins the agent with it.
            other = await self.c.technician(address="127.0.0.32")
            self.assertEqual((await self.c.join(other, code))["reason"], "wrong_code")
            await other.close()
            await agent.close()
        self.run_async(go())

    def test_an_agent_that_leaves_while_held_is_told_to_the_rejoin_with_its_reason(self):
        async def go():
            for leave, reason in (("close", "agent_closed"), ("abort", "agent_lost")):
                agent, tech, code, joined = await self.session()
                await tech.close()
                self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([MessageType.StopStream]))
                if leave == "close":
                    await agent.close()
                else:
                    agent.transport.abort()
                await asyncio.sleep(0.3)
                back, answer = await self.rejoin(joined["rejoin"], sign_in=True)
                self.assertEqual(answer, {"op": "ended", "text": "the agent disconnected", "reason": reason})
                again, answer = await self.rejoin(joined["rejoin"], address="127.0.0.33")
                self.assertEqual(answer["reason"], "rejoin", "told once")
                await back.close()
        self.run_async(go())

    def test_a_rejoin_takes_over_from_a_connection_not_yet_seen_to_drop(self):
        async def go():
            agent, tech, code, joined = await self.session()
            back, answer = await self.rejoin(joined["rejoin"])
            self.assertEqual(answer["op"], "joined")
            self.assertEqual(json.loads(await asyncio.wait_for(tech.recv(), 5)),
                             {"op": "ended", "text": "the session went on in another connection", "reason": "rejoined"})
            with self.assertRaises(websockets.ConnectionClosed):
                await asyncio.wait_for(tech.recv(), 5)
            await self.nothing_more(agent)  # neither StopStream nor EndSession: the session never stopped
            await agent.send(bytes([MessageType.Pong]))
            self.assertEqual(await asyncio.wait_for(back.recv(), 5), bytes([MessageType.Pong]))
            await back.close()
            await agent.close()
        self.run_async(go())

    def test_ending_the_session_or_a_fault_of_the_technician_ends_it_at_once(self):
        async def go():
            endings = [("leave", lambda t: t.send(json.dumps({"op": "leave"}))),
                       ("EndSession", lambda t: t.send(bytes([MessageType.EndSession]))),
                       ("a message too large", lambda t: t.send(bytes([MessageType.Chat]) + bytes(1 << 18))),
                       ("a wrong token", lambda t: t.send(json.dumps({"op": "signIn", "token": "wrong" * 5})))]
            for name, end in endings:
                agent, tech, code, joined = await self.session()
                await end(tech)
                self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([MessageType.EndSession]), name)
                if name in ("leave", "EndSession"):
                    self.assertEqual(json.loads(await asyncio.wait_for(tech.recv(), 5)),
                                     {"op": "ended", "text": "you ended the session", "reason": "technician"}, name)
                await tech.close()
                # (Refused rejoins count against their address: these come from one of their own.)
                back, answer = await self.rejoin(joined["rejoin"], address="127.0.0.38")
                self.assertEqual(answer["reason"], "rejoin", name)
                await agent.close()
        self.run_async(go())

    def test_a_connection_that_only_rejoined_may_ask_for_stats_and_leave_and_nothing_else(self):
        async def go():
            agent, tech, code, joined = await self.session()
            await tech.close()
            self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([MessageType.StopStream]))
            back, answer = await self.rejoin(joined["rejoin"])
            self.assertEqual(answer["op"], "joined")
            await back.send(json.dumps({"op": "stats"}))
            stats = json.loads(await asyncio.wait_for(back.recv(), 5))
            self.assertEqual(sorted(stats), ["dropped", "op", "peak", "queued", "skipped"])
            self.assertEqual((stats["op"], stats["dropped"], stats["skipped"]), ("stats", 0, 0))
            await back.send(json.dumps({"op": "leave"}))
            self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([MessageType.EndSession]))
            self.assertEqual(json.loads(await asyncio.wait_for(back.recv(), 5))["reason"], "technician")
            await back.send(json.dumps({"op": "stats"}))
            self.assertEqual(json.loads(await asyncio.wait_for(back.recv(), 5)),
                             {"op": "refused", "reason": "sign_in", "text": "sign in first"}, "out of the session")
            await agent.close()
        self.run_async(go())

    def test_wrong_rejoins_are_limited_per_address_and_leave_the_shared_budget_alone(self):
        async def go():
            agent, tech, code, joined = await self.session()
            await tech.close()
            await asyncio.wait_for(agent.recv(), 5)
            wrong = dict(joined["rejoin"], secret=joined["rejoin"]["secret"][:-1] + "A")
            if wrong["secret"] == joined["rejoin"]["secret"]:
                wrong["secret"] = wrong["secret"][:-1] + "B"
            odd = [{"session": 7, "secret": "x"}, {"session": "x"}, {"session": "x", "secret": "y" * 200}]
            for request in odd:
                ws = await self.c.technician(sign_in=False, address="127.0.0.34")
                await ws.send(json.dumps(dict(request, op="rejoin")))
                self.assertEqual(json.loads(await asyncio.wait_for(ws.recv(), 5))["reason"], "bad_request")
            for _ in range(5):
                ws, answer = await self.rejoin(wrong, address="127.0.0.35")
                self.assertEqual(answer["reason"], "rejoin")
            ws, answer = await self.rejoin(joined["rejoin"], address="127.0.0.35")
            self.assertEqual(answer["reason"], "too_many_codes", "even the right secret, from that address")
            self.assertRegex(answer["text"], r"^too many wrong rejoins; try again in \d+ s$")
            # The server's budget of wrong codes (3 here) is still whole: a signed-in technician joins.
            other_agent, other_code = await self.c.agent()
            other = await self.c.technician(address="127.0.0.36")
            self.assertEqual((await self.c.join(other, other_code))["op"], "joined")
            ws, answer = await self.rejoin(joined["rejoin"], address="127.0.0.37")
            self.assertEqual(answer["op"], "joined", "from another address")
            for ws in (other, other_agent, agent):
                await ws.close()
        self.run_async(go())

    def test_the_secret_is_never_logged(self):
        async def go():
            agent, tech, code, joined = await self.session()
            await tech.close()
            back, answer = await self.rejoin(joined["rejoin"])
            secrets_seen = [joined["rejoin"]["secret"], answer["rejoin"]["secret"]]
            await back.close()
            await agent.close()
            return secrets_seen
        seen = self.run_async(go())
        lines = self.server.since(0)
        for secret in seen:
            self.assertFalse([line for line in lines if secret[:12] in line])


class NoRejoinTest(unittest.TestCase):
    def test_with_no_hold_a_drop_ends_the_session_at_once_and_no_secret_is_handed_over(self):
        with tempfile.TemporaryDirectory() as work:
            make_certs(work)
            server = ServerProcess(work, os.path.join(work, "state"), ["--rejoin-seconds", "0"])
            try:
                async def go():
                    c = Clients(server, self)
                    agent, code = await c.agent()
                    tech = await c.technician()
                    joined = await c.join(tech, code)
                    self.assertNotIn("rejoin", joined)
                    self.assertEqual((await agent.recv())[0], MessageType.TechnicianJoined)
                    tech.transport.abort()
                    self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([MessageType.EndSession]))
                    await agent.close()
                asyncio.run(asyncio.wait_for(go(), 30))
            finally:
                server.stop()


if __name__ == "__main__":
    unittest.main()
