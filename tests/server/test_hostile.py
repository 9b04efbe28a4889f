"""The support server against a hostile party: what anyone who reaches the agent path (no sign-in) can make it
hold, wait for or write; odd requests and headers; the token file, TLS and the log. The running server is on a
free loopback port; the timeouts and caps that a test waits for are set short on the command line."""
import asyncio
import base64
import datetime
import fcntl
import json
import logging
import os
import pty
import re
import resource
import select
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import warnings
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from server_harness import (AGENT_PATH, SERVER_PY, TECHNICIAN_PATH, Clients, FakeClock, RawWs,  # noqa: E402
                            ServerProcess, make_certs)

import websockets  # noqa: E402

import tova_server  # noqa: E402
from protocol import FRAME_HEADER, MessageType  # noqa: E402
from server_log import LineLimiter, Log, clean  # noqa: E402

T = MessageType


def no_traceback(test, lines):
    test.assertFalse([line for line in lines if "Traceback" in line or line.startswith("  File ")],
                     "a traceback in the log")


class LogTest(unittest.TestCase):
    def test_control_characters_are_escaped_and_lines_cut(self):
        cases = [("plain Grüße ✓", "plain Grüße ✓"), ("a\nb\r\tc", "a\\nb\\r\\tc"),
                 ("\x1b[31mred\x07", "\\x1b[31mred\\x07"), ("del\x7f c1\x9b", "del\\x7f c1\\x9b"),
                 ("line\u2028sep\u2029", "line\\u2028sep\\u2029"), ("bidi\u202eevil\u2066", "bidi\\u202eevil\\u2066"),
                 ("lone \ud800", "lone \ufffd"), ("x" * 500, "x" * 399 + "…")]
        for text, expected in cases:
            self.assertEqual(clean(text, 400), expected, repr(text))
        self.assertEqual(len(clean("\n" * 1000, 400)), 400, "escapes count towards the cut")

    def test_lines_of_one_kind_are_limited_and_the_next_one_says_how_many_were_held_back(self):
        clock = FakeClock()
        lines = []
        log = Log(sink=lines.append, clock=lambda: 0, limiter=LineLimiter(burst=3, rate=1.0, clock=clock))
        for i in range(10):
            log.line(f"flood {i}", kind="flood")
            log.line(f"other {i}", kind="other") if i < 2 else None
        log.line("no kind is never limited")
        bodies = [line.split(" ", 2)[2] for line in lines]
        self.assertEqual(bodies, ["flood 0", "other 0", "flood 1", "other 1", "flood 2", "no kind is never limited"])
        clock.now += 1.0
        log.line("flood 10", kind="flood")
        log.line("flood 11", kind="flood")
        self.assertEqual(lines[-1].split(" ", 2)[2], "flood 10 (7 more like this not shown)")
        clock.now += 2.0
        log.line("flood 12", kind="flood")
        self.assertEqual(lines[-1].split(" ", 2)[2], "flood 12 (1 more like this not shown)")

    def test_library_and_event_loop_errors_become_one_line_each(self):
        lines = []
        saved = tova_server.LOG
        tova_server.LOG = Log(sink=lines.append, limiter=LineLimiter(burst=3, rate=0.001, clock=FakeClock()))
        try:
            tova_server.route_library_logs()
            try:
                raise ValueError("boom\nsecond line")
            except ValueError:
                for _ in range(10):
                    logging.getLogger("websockets.server").error("opening handshake failed", exc_info=True)
            logging.getLogger("websockets.server").info("connection open")
            tova_server.loop_exception(None, {"message": "socket.accept() out of system resource",
                                              "exception": OSError(24, "Too many open files")})
        finally:
            tova_server.LOG = saved
        bodies = [line.split(" ", 2)[2] for line in lines]
        self.assertEqual(bodies, ["websockets.server: opening handshake failed: ValueError: boom\\nsecond line"] * 3 +
                         ["event loop: socket.accept() out of system resource: OSError: [Errno 24] Too many open "
                          "files"])

    def test_the_table_of_kinds_is_bounded(self):
        limiter = LineLimiter(max_kinds=8, clock=FakeClock())
        for i in range(100):
            limiter.allow(f"kind {i}")
        self.assertLessEqual(len(limiter._buckets), 8)


class AnnounceAndSettingsTest(unittest.TestCase):
    def test_the_computer_is_an_object_of_bounded_depth_or_the_raw_text(self):
        deep = "[" * 2000 + "]" * 2000
        cases = [(b'{"hostname":"h"}', {"hostname": "h"}), (b"[1]", {"raw": "[1]"}), (b"{bad", {"raw": "{bad"}),
                 (deep.encode(), {"raw": deep}), (b'{"a":' + b"[" * 40 + b"]" * 40 + b"}",
                                                  {"raw": '{"a":' + "[" * 40 + "]" * 40 + "}"}),
                 (b'{"a":[[1]]}', {"a": [[1]]}), (b'{"h":"\xff"}', {"h": "\ufffd"})]
        for payload, expected in cases:
            self.assertEqual(tova_server.parse_announce(payload), expected, payload[:40])

    def test_the_code_and_name_of_a_join_are_taken_only_from_text(self):
        codes = [("123 456 789", "123456789"), ("123-456-789", "123456789"), (123456789, "123456789"),
                 ("١٢٣٤٥٦٧٨٩", ""), ("²²²²²²²²²", ""), (True, ""), (None, ""), (1.5e9, ""),
                 ([[1, 2, 3]], ""), ({"code": "123456789"}, ""), ("1" * 10000, "1" * 64)]
        for value, expected in codes:
            self.assertEqual(tova_server.join_code(value), expected, repr(value)[:40])
        names = [("  Sam  ", "Sam"), ("", "Technician"), (["Sam"], "Technician"), (7, "Technician"),
                 ("x" * 200, "x" * 128), ("Sam \ud800", "Sam ?")]
        for value, expected in names:
            self.assertEqual(tova_server.technician_name(value), expected, repr(value)[:40])

    def test_only_the_settings_the_agent_reads_are_kept(self):
        cases = [(b'{"quality":60,"codec":2,"maxFps":20}', {"quality": 60, "codec": 2, "maxFps": 20}),
                 (b'{"monitorId":1,"x":[1],"quality":{"a":1}}', {"monitorId": 1}),
                 (b"[" * 5000 + b"]" * 5000, {}), (b"\xff", {}), (b'"text"', {}),
                 (b'{"quality":"' + b"9" * 100 + b'"}', {})]
        for payload, expected in cases:
            self.assertEqual(tova_server.stream_settings(payload), expected, payload[:40])


class FramingTest(unittest.TestCase):
    def test_unmasking_matches_the_library_at_every_length_and_mask(self):
        from websockets.utils import apply_mask
        for n in (0, 1, 7, 8, 9, 511, 512, 513, 4096, 16387):
            for mask in (b"\0\0\0\0", b"\xff\x00\xa5\x5a", os.urandom(4)):
                data = os.urandom(n)
                self.assertEqual(tova_server.unmask(data, mask), apply_mask(data, mask), (n, mask))

    def test_frames_written_by_the_server_carry_their_length_in_the_shortest_form(self):
        cases = [(b"", b"\x82\x00"), (b"x" * 125, b"\x82\x7d"), (b"x" * 126, b"\x82\x7e\x00\x7e"),
                 (b"x" * 65535, b"\x82\x7e\xff\xff"), (b"x" * 65536, b"\x82\x7f" + (65536).to_bytes(8, "big")),
                 ("é", b"\x81\x02")]
        for message, head in cases:
            data = message.encode() if isinstance(message, str) else message
            self.assertEqual(tova_server.frame_bytes(message), head + data, len(data))


class StaticFilesTest(unittest.TestCase):
    def test_nothing_reached_through_a_link_is_served(self):
        with tempfile.TemporaryDirectory() as work:
            static = os.path.join(work, "static")
            os.makedirs(os.path.join(static, "js"))
            secret = os.path.join(work, "secret.txt")
            for path in (os.path.join(static, "index.html"), os.path.join(static, "js", "a.js"), secret):
                with open(path, "w") as f:
                    f.write("content of " + os.path.basename(path))
            os.symlink(secret, os.path.join(static, "link.txt"))
            os.symlink(os.path.join(static, "index.html"), os.path.join(static, "inner.html"))
            os.symlink(work, os.path.join(static, "up"))
            os.mkfifo(os.path.join(static, "fifo.txt"))
            server = tova_server.SupportServer("t" * 32, static_dir=static)
            cases = [("/", 200), ("/index.html", 200), ("/js/a.js", 200), ("/link.txt", 404), ("/inner.html", 404),
                     ("/up/secret.txt", 404), ("/../secret.txt", 404), ("/js/../../secret.txt", 404),
                     ("/fifo.txt", 404), ("/js", 404), ("/nul\0.html", 404), ("/missing.html", 404)]
            for route, status in cases:
                self.assertEqual(int(server.static_response(route)[0]), status, route)
            # The static folder itself may be reached through a link (a linked checkout).
            os.symlink(static, os.path.join(work, "linked"))
            linked = tova_server.SupportServer("t" * 32, static_dir=os.path.join(work, "linked"))
            self.assertEqual(int(linked.static_response("/js/a.js")[0]), 200)
            self.assertEqual(int(linked.static_response("/link.txt")[0]), 404)


class CertificateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        make_certs(cls.work.name)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def leaf(self, days):
        """A leaf for localhost valid `days` days, signed by the test CA; its path."""
        w = self.work.name
        out = os.path.join(w, f"leaf{days}.pem")
        subprocess.run(["openssl", "req", "-new", "-key", os.path.join(w, "server.key"), "-subj", "/CN=localhost",
                        "-config", "/dev/null", "-out", os.path.join(w, "leaf.csr")], check=True,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["openssl", "x509", "-req", "-in", os.path.join(w, "leaf.csr"), "-CA",
                        os.path.join(w, "ca.pem"), "-CAkey", os.path.join(w, "ca.key"), "-days", str(days),
                        "-set_serial", "7", "-out", out], check=True, stderr=subprocess.DEVNULL)
        return out

    def openssl_end(self, path):
        text = subprocess.run(["openssl", "x509", "-in", path, "-noout", "-enddate"], check=True,
                              capture_output=True, text=True).stdout.strip().split("=", 1)[1]
        return datetime.datetime.strptime(text, "%b %d %H:%M:%S %Y GMT").replace(tzinfo=datetime.timezone.utc)

    def test_the_end_of_validity_is_read_from_the_certificate(self):
        for days in (1, 3650, 20000):  # 20000 days: past 2049, a GeneralizedTime
            path = self.leaf(days)
            with open(path) as f:
                self.assertEqual(tova_server.certificate_not_after(f.read()), self.openssl_end(path), days)
        # A UTCTime year of 50 or more is of the 1900s: the same certificate with its end moved to 1999.
        path = self.leaf(1)
        with open(path) as f:
            pem = f.read()
        der = base64.b64decode("".join(pem.split("-----")[2].split()))
        end = self.openssl_end(path).strftime("%y%m%d%H%M%SZ").encode()
        self.assertEqual(der.count(end), 1)
        old = der.replace(end, b"99" + end[2:])
        old_pem = "-----BEGIN CERTIFICATE-----\n" + base64.b64encode(old).decode() + "\n-----END CERTIFICATE-----\n"
        self.assertEqual(tova_server.certificate_not_after(old_pem).year, 1999)
        self.assertIn("EXPIRED", tova_server.certificate_warning(tova_server.certificate_not_after(old_pem)))
        self.assertIsNone(tova_server.certificate_not_after("no certificate here"))
        self.assertIsNone(tova_server.certificate_not_after("-----BEGIN CERTIFICATE-----\nAAAA\n"
                                                            "-----END CERTIFICATE-----\n"))

    def test_an_expired_or_soon_expiring_certificate_is_warned_about(self):
        end = datetime.datetime(2030, 1, 31, 12, 0, tzinfo=datetime.timezone.utc)
        day = datetime.timedelta(days=1)
        cases = [(end + day, "EXPIRED on 2030-01-31 12:00 UTC"), (end, "EXPIRED"),
                 (end - 13 * day, "expires on 2030-01-31 12:00 UTC, in 13 days 0 hours"),
                 (end - 14 * day, None), (end - 400 * day, None)]
        for now, expected in cases:
            warning = tova_server.certificate_warning(end, now)
            if expected is None:
                self.assertIsNone(warning, now)
            else:
                self.assertIn(expected, warning, now)
        self.assertIn("could not be read", tova_server.certificate_warning(None))

    def test_the_server_warns_at_start_about_a_certificate_that_ends_tomorrow(self):
        server = ServerProcess(self.work.name, os.path.join(self.work.name, "state1"), cert=self.leaf(1))
        try:
            self.assertTrue([line for line in server.since(0) if "warning: the server certificate expires on" in line
                             and "renew it" in line], server.lines)
        finally:
            server.stop()


def start_and_fail(args, timeout=15):
    """Runs the server with `args`; (exit status, output) of a start that must end by itself."""
    proc = subprocess.run([sys.executable, SERVER_PY, "--port", "1", *args], capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)
    return proc.returncode, (proc.stdout + proc.stderr).strip()


class StartUpRefusalsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        make_certs(cls.work.name)
        cls.tls = ["--cert", os.path.join(cls.work.name, "server.pem"), "--key",
                   os.path.join(cls.work.name, "server.key")]

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_an_odd_token_file_is_refused_with_one_line(self):
        base = tempfile.mkdtemp(dir=self.work.name)
        os.chmod(base, 0o700)

        def place(name, make):
            d = os.path.join(base, name)
            os.mkdir(d, 0o700)
            path = os.path.join(d, "token")
            make(d, path)
            return path

        def private_file(path, text="x" * 32 + "\n", mode=0o600):
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, mode)

        secret = os.path.join(base, "secret")
        private_file(secret, "another private file of this user\n")
        cases = [
            ("link", lambda d, p: os.symlink(secret, p), "is a symbolic link"),
            ("fifo", lambda d, p: os.mkfifo(p, 0o600), "is not a regular file"),
            ("directory", lambda d, p: os.mkdir(p, 0o700), "is not a regular file"),
            ("readable", lambda d, p: private_file(p, mode=0o644), "can be read or written by others (mode 644)"),
            ("empty", lambda d, p: private_file(p, ""), "holds no usable token"),
            ("odd", lambda d, p: private_file(p, "x" * 30 + " \x1b[2J\n"), "holds no usable token"),
            ("open dir", lambda d, p: os.chmod(d, 0o777), "others can write its directory"),
            ("group dir", lambda d, p: os.chmod(d, 0o770), "others can write its directory"),
        ]
        if os.geteuid() == 0:
            cases.append(("other owner", lambda d, p: (private_file(p), os.chown(p, 65534, 65534)),
                          "belongs to user 65534"))
        paths = [(name, place(name, make), expected) for name, make, expected in cases]
        not_dir = os.path.join(base, "plain")
        private_file(not_dir)
        paths.append(("under a file", os.path.join(not_dir, "token"), "its directory cannot be used"))
        for name, path, expected in paths:
            status, output = start_and_fail([*self.tls, "--token-file", path])
            self.assertNotEqual(status, 0, name)
            self.assertEqual(len(output.splitlines()), 1, f"{name}: {output}")
            self.assertIn(expected, output, name)
            self.assertNotIn("another private file", output, name)

    def test_a_key_that_others_can_read_is_refused(self):
        key = os.path.join(self.work.name, "open.key")
        shutil.copy(os.path.join(self.work.name, "server.key"), key)
        os.chmod(key, 0o644)
        state = tempfile.mkdtemp(dir=self.work.name)
        status, output = start_and_fail(["--cert", os.path.join(self.work.name, "server.pem"), "--key", key,
                                         "--token-file", os.path.join(state, "token")])
        self.assertNotEqual(status, 0)
        self.assertEqual(output, f"private key {key} can be read by others (mode 644); chmod o-rwx it")

    def test_a_new_token_is_shown_on_the_terminal_once_and_never_written_to_the_log(self):
        state = tempfile.mkdtemp(dir=self.work.name)
        shown = []
        for _ in range(2):
            master, slave = pty.openpty()

            def controlling_terminal():  # in the new session the server runs in
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            server = ServerProcess(self.work.name, state, preexec_fn=controlling_terminal)
            os.close(slave)
            try:
                on_terminal = b""
                while select.select([master], [], [], 0.5)[0]:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    on_terminal += chunk
                shown.append(on_terminal.decode())
                self.assertFalse([line for line in server.since(0) if server.token in line], server.lines)
            finally:
                server.stop()
                os.close(master)
        self.assertIn(server.token, shown[0], "shown on the terminal at the first start")
        self.assertNotIn(server.token, shown[1], "and not at the next")


class RunningServerCase(unittest.TestCase):
    """One server for the class, started with `EXTRA` on its command line."""
    EXTRA = []

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        make_certs(cls.work.name)
        cls.server = ServerProcess(cls.work.name, os.path.join(cls.work.name, "state"), cls.EXTRA)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.work.cleanup()

    def setUp(self):
        self.c = Clients(self.server, self)
        self.mark = len(self.server.lines)

    def tearDown(self):
        no_traceback(self, self.server.lines)

    def run_async(self, coro, timeout=60):
        return asyncio.run(asyncio.wait_for(coro, timeout))

    async def closed_code(self, ws, timeout=10):
        """The close code the server ended `ws` with (None when it kept it open for `timeout`)."""
        try:
            while True:
                await asyncio.wait_for(ws.recv(), timeout)
        except websockets.ConnectionClosed as e:
            return e.code
        except asyncio.TimeoutError:
            return None


class HostileDefaults(RunningServerCase):
    """A server with the limits a deployment has by default."""

    def test_a_waiting_agent_is_held_to_what_a_real_agent_sends(self):
        def announce(size):
            head = b'{"hostname":"big","pad":"'
            return bytes([T.Announce]) + head + b"a" * (size - len(head) - 2) + b'"}'
        ok = announce(200)
        # (case, messages, close code or None when the agent is kept, the log line's reason)
        cases = [
            ("an announce at the limit", [announce(4096)], None, None),
            ("an announce one byte over", [announce(4097)], 1009, "an Announce of 4097 bytes (at most 4096)"),
            ("an announce of 16 MiB", [announce(16 << 20)], 1009, "(a message of more than 32768 bytes)"),
            ("a second announce over", [ok, announce(4097)], 1009, "an Announce of 4097 bytes"),
            ("a status at the limit", [ok, bytes([T.Status]) + b"s" * 512], None, None),
            ("a status one byte over", [ok, bytes([T.Status]) + b"s" * 513], 1009, "a Status of 513 bytes"),
            ("a layout at the limit", [ok, bytes([T.DisplayLayout]) + b"l" * 16384], None, None),
            ("a layout one byte over", [ok, bytes([T.DisplayLayout]) + b"l" * 16385], 1009,
             "a DisplayLayout of 16385 bytes"),
            ("another message larger than a layout", [ok, bytes([T.Chat]) + b"c" * 32768], 1009,
             "a message of more than 32768 bytes"),
            ("a frame before a join", [ok, bytes([T.Frame]) + b"f" * (1 << 20)], 1009, "a message of more than"),
            ("a status first", [bytes([T.Status]) + b"{}"], 1008, "the first message was not an Announce"),
        ]

        async def go():
            for name, messages, code, reason in cases:
                mark = len(self.server.lines)
                agent = await websockets.connect(f"wss://localhost:{self.server.port}{AGENT_PATH}",
                                                 ssl=self.server.ctx, compression=None, max_size=None)
                try:
                    for message in messages + [bytes([T.NewCodeRequest])]:
                        await agent.send(message)
                except websockets.ConnectionClosed:
                    pass
                got = []
                try:
                    while len(got) < 2:
                        got.append((await asyncio.wait_for(agent.recv(), 10))[0])
                    self.assertIsNone(code, f"{name}: kept")
                    self.assertEqual(got, [T.SupportCode] * 2, f"{name}: the first code, then the one asked for")
                    await agent.close()
                    continue
                except websockets.ConnectionClosed as e:
                    # A server that closes while megabytes are still coming resets the stream, and the close
                    # frame may be lost with it: then the log line is the evidence.
                    self.assertIn(e.code, (code, 1006) if len(messages[-1]) > 1 << 16 else (code,), name)
                if len(messages) == 1:
                    self.assertEqual(got, [], f"{name}: no code for an agent whose first message was refused")
                await asyncio.sleep(0.1)
                self.assertTrue([x for x in self.server.since(mark) if reason in x and ("; closed" in x or
                                                                                      "disconnected (" in x)],
                                f"{name}: {self.server.since(mark)}")
        self.run_async(go(), timeout=120)

    def test_after_a_join_the_agent_may_send_large_messages_and_its_latest_statuses_arrive(self):
        async def go():
            agent, code = await self.c.agent()
            for i in range(17):
                await agent.send(bytes([T.Status]) + b"status %02d" % i)
            await asyncio.sleep(0.3)  # the server is now waiting for the agent's next message
            tech = await self.c.technician()
            self.assertEqual((await self.c.join(tech, code))["op"], "joined")
            self.assertEqual((await agent.recv())[0], T.TechnicianJoined)
            got = [await asyncio.wait_for(tech.recv(), 5) for _ in range(16)]
            self.assertEqual(got, [bytes([T.Status]) + b"status %02d" % i for i in range(1, 17)])
            big = bytes([T.Frame]) + FRAME_HEADER.pack(0, 2, 1, 1, 8, 8, 1, 0, 0, 0, 8, 8) + bytes(1 << 20)
            await agent.send(big)
            self.assertEqual(await asyncio.wait_for(tech.recv(), 10), big)
            await agent.close()
            await tech.close()
        self.run_async(go())

    def test_an_agent_upgrade_from_a_web_page_is_refused(self):
        async def go():
            for origin in ("https://evil.example", self.server.origin, "null", ""):
                raw = await RawWs(self.server).connect()
                status, _, body = await raw.upgrade(AGENT_PATH, [("Origin", origin)])
                self.assertEqual((status, body), (403, b"agent connections from web pages are refused\n"), origin)
                raw.close()
            agent, code = await self.c.agent()
            self.assertRegex(code, r"^\d{9}$", "no Origin: an agent")
            await agent.close()
        self.run_async(go())

    def test_a_second_host_or_origin_header_is_refused_in_words(self):
        async def go():
            origin = ("Origin", self.server.origin)
            cases = [(TECHNICIAN_PATH, [("Host", "evil.example"), origin], "more than one Host header"),
                     (TECHNICIAN_PATH, [origin, origin], "more than one Origin header"),
                     (TECHNICIAN_PATH, [origin, ("Origin", "https://evil.example")], "more than one Origin header"),
                     (AGENT_PATH, [("Host", "x")], "more than one Host header"),
                     ("/", [("Host", "x")], "more than one Host header")]
            for path, headers, text in cases:
                raw = await RawWs(self.server).connect()
                raw.writer.write(raw.request(path, headers, upgrade=path != "/"))
                status, _, body = await raw.response()
                self.assertEqual((status, body.decode()), (400, text + "\n"), (path, headers))
                raw.close()
        self.run_async(go())

    def test_json_nested_5000_deep_is_refused_and_nothing_breaks(self):
        deep = "[" * 5000 + "]" * 5000
        async def go():
            tech = await self.c.technician(sign_in=False)
            await tech.send(deep)
            self.assertEqual(json.loads(await tech.recv()),
                             {"op": "refused", "reason": "bad_request", "text": "the JSON nests too deeply"})
            self.assertIsNotNone(await self.closed_code(tech))
            tech = await self.c.technician(sign_in=False)
            await tech.send('{"op":"signIn","token":' + deep + "}")
            self.assertEqual(json.loads(await tech.recv())["text"], "the JSON nests too deeply")
            # Deep, but within what the parser takes: values in the wrong places are just wrong.
            agent, code = await self.c.agent(b"[" * 2000 + b"]" * 2000)
            tech = await self.c.technician(address="127.0.0.31")
            nested = "[" * 900 + "]" * 900
            for request in ('{"op":' + nested + "}", '{"op":"join","code":' + nested + ',"name":' + nested + "}",
                            '{"op":"rejoin","session":' + nested + ',"secret":' + nested + "}"):
                await tech.send(request)
                self.assertIn(json.loads(await tech.recv())["reason"], ("bad_request", "wrong_code"), request[:20])
            joined = await self.c.join(tech, code)
            self.assertEqual(sorted(joined.pop("rejoin")), ["seconds", "secret", "session"])
            self.assertEqual(joined, {"op": "joined", "computer": {"raw": "[" * 2000 + "]" * 2000}})
            self.assertEqual((await agent.recv())[0], T.TechnicianJoined)
            start = bytes([T.StartStream]) + ('{"quality":' + nested + "}").encode()
            await tech.send(start)
            self.assertEqual(await asyncio.wait_for(agent.recv(), 5), start, "relayed as it came")
            await agent.close()
            self.assertEqual(json.loads(await asyncio.wait_for(tech.recv(), 5))["op"], "ended")
            await tech.close()
        self.run_async(go())

    def test_tls_offers_only_forward_secret_aead_suites_and_pages_ask_for_https_only(self):
        def handshake(cipher=None, version=ssl.TLSVersion.TLSv1_2):
            ctx = ssl.create_default_context(cafile=self.server.cafile)
            with warnings.catch_warnings():  # TLS 1.1 is deprecated: that is the point
                warnings.simplefilter("ignore", DeprecationWarning)
                ctx.minimum_version = ctx.maximum_version = version
            if cipher:
                ctx.set_ciphers(cipher + ":@SECLEVEL=0")
            try:
                with socket.create_connection(("127.0.0.1", self.server.port), timeout=5) as sock:
                    with ctx.wrap_socket(sock, server_hostname="localhost") as tls:
                        return tls.cipher()[0]
            except (ssl.SSLError, ConnectionError):
                return None
        cases = [("ECDHE-RSA-AES128-GCM-SHA256", True), ("ECDHE-RSA-AES256-GCM-SHA384", True),
                 ("ECDHE-RSA-CHACHA20-POLY1305", True), ("AES128-GCM-SHA256", False), ("AES256-SHA", False),
                 ("ECDHE-RSA-AES128-SHA", False), ("ECDHE-RSA-AES256-SHA384", False),
                 ("DHE-RSA-AES128-GCM-SHA256", False)]
        for cipher, offered in cases:
            self.assertEqual(handshake(cipher), cipher if offered else None, cipher)
        self.assertIsNotNone(handshake(version=ssl.TLSVersion.TLSv1_3))
        self.assertIsNone(handshake(version=ssl.TLSVersion.TLSv1_1))
        opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=self.server.ctx))
        with opener.open(f"https://localhost:{self.server.port}/") as r:
            self.assertEqual(r.headers["Strict-Transport-Security"], "max-age=31536000")
        with self.assertRaises(urllib.error.HTTPError) as caught:
            opener.open(f"https://localhost:{self.server.port}/missing")
        self.assertEqual(caught.exception.headers["Strict-Transport-Security"], "max-age=31536000")

    def test_names_cannot_forge_log_lines_or_reach_the_terminal(self):
        hostile = "desk\n2031-01-01 00:00:00 server ready\x1b[2J\x1b]0;owned\x07\u2028x"
        async def go():
            agent, code = await self.c.agent(json.dumps({"hostname": hostile, "user": "u\r\nv"}).encode())
            tech = await self.c.technician()
            self.assertEqual((await self.c.join(tech, code, hostile))["op"], "joined")
            await agent.close()
            await tech.close()
            await asyncio.sleep(0.5)
        self.run_async(go())
        lines = self.server.since(self.mark)
        self.assertTrue([line for line in lines if "announce from agent" in line and "desk\\n2031" in line], lines)
        self.assertTrue([line for line in lines if "joined agent" in line and "(desk\\n2031" in line], lines)
        for line in lines:
            self.assertFalse(set(line) & {"\x1b", "\x07", "\r", "\u2028"}, repr(line))
            self.assertFalse(line.startswith("2031"), line)
            self.assertLessEqual(len(line), 460)

    def test_a_flood_of_new_code_requests_writes_a_bounded_log(self):
        async def go():
            agent, _ = await self.c.agent()
            before = self.server.log_chars
            for _ in range(3000):
                await agent.send(bytes([T.NewCodeRequest]))
            codes = 0
            while codes < 3000:
                codes += (await asyncio.wait_for(agent.recv(), 10))[0] == T.SupportCode
            written = self.server.log_chars - before
            self.assertLess(written, 16000, "3000 requests, about 23 bytes each on the wire")
            await asyncio.sleep(1.0)
            await agent.send(bytes([T.NewCodeRequest]))
            await agent.recv()
            await asyncio.sleep(0.2)
            await agent.close()
        self.run_async(go())
        self.assertTrue([line for line in self.server.since(self.mark) if "asked for a new code (" in line
                         and "more like this not shown)" in line])

    def test_codes_appear_in_the_log_only_in_part(self):
        async def go():
            agent, first = await self.c.agent()
            await agent.send(bytes([T.NewCodeRequest]))
            second = (await agent.recv())[1:].decode()
            tech = await self.c.technician()
            self.assertEqual((await self.c.join(tech, second))["op"], "joined")
            await agent.close()
            await tech.close()
            await asyncio.sleep(0.3)
            return first, second
        first, second = self.run_async(go())
        lines = self.server.since(self.mark)
        for code in (first, second):
            grouped = f"{code[:3]} {code[3:6]} {code[6:]}"
            self.assertFalse([line for line in lines if code in line or grouped in line], lines)
        # (Lines of one kind are limited in rate, and earlier tests issued many codes: any such line will do.)
        self.assertTrue([line for line in self.server.since(0) if re.search(r"code \d{3} \*\*\* \*\*\* issued to agent",
                                                                         line)])
        self.assertTrue([line for line in lines if f"with code {second[:3]} *** ***" in line], lines)

    def test_a_message_in_more_frames_than_the_limit_is_refused(self):
        async def go():
            agent, tech = await self.c.joined_pair()
            # A list is sent one frame per item, and an empty last frame after them.
            text = b"x" * 1022
            await agent.send([bytes([T.Chat])] + [text[i:i + 1] for i in range(len(text))])  # 1024 frames
            self.assertEqual(await asyncio.wait_for(tech.recv(), 10), bytes([T.Chat]) + text)
            await agent.send([bytes([T.Chat])] + [b"y"] * 1023)  # 1025 frames
            self.assertEqual(await self.closed_code(agent), 1002)
            self.assertEqual(json.loads(await asyncio.wait_for(tech.recv(), 10))["op"], "ended")
            await tech.close()
            await asyncio.sleep(0.2)
        self.run_async(go())
        self.assertTrue([line for line in self.server.since(self.mark)
                         if "disconnected (a message in more than 1024 frames)" in line])

    def test_a_forwarded_address_is_ignored_from_a_peer_that_is_not_a_trusted_proxy(self):
        async def go():
            agent, code = await self.c.agent()
            for i in range(5):
                tech = await self.c.technician(address="127.0.0.12", headers={"X-Forwarded-For": f"192.0.2.{i}"})
                self.assertEqual((await self.c.join(tech, "000000000" if code != "000000000" else "1" * 9))
                                 ["reason"], "wrong_code")
                await tech.close()
            tech = await self.c.technician(address="127.0.0.12", headers={"X-Forwarded-For": "192.0.2.99"})
            self.assertEqual((await self.c.join(tech, code))["reason"], "too_many_codes")
            await tech.close()
            await agent.close()
        self.run_async(go())
        self.assertFalse([line for line in self.server.since(self.mark) if "192.0.2." in line])


TIGHT = ["--handshake-timeout", "1", "--sign-in-timeout", "1", "--ping-interval", "0.5", "--ping-timeout", "0.5",
         "--max-per-address", "6", "--max-agents", "8", "--max-connections", "40", "--agent-queue", "262144",
         "--message-time", "1", "--trusted-proxy", "127.0.0.2"]


class HostileTight(RunningServerCase):
    """A server whose timeouts are a second or less and whose caps are a few connections."""
    EXTRA = TIGHT

    def test_a_connection_without_a_complete_request_is_closed_after_the_handshake_timeout(self):
        async def go():
            tcp = await RawWs(self.server).connect("127.0.0.20", tls=False)  # not even TLS
            tls = await RawWs(self.server).connect("127.0.0.21")
            tls.writer.write(tls.request(AGENT_PATH)[:40])  # half an upgrade
            page = await RawWs(self.server).connect("127.0.0.22")
            page.writer.write(page.request("/", upgrade=False))
            started = time.monotonic()
            status, _, body = await page.response()
            self.assertEqual(status, 200, "a whole request is answered")
            closed = await asyncio.gather(tcp.closed_within(4), tls.closed_within(4))
            self.assertEqual(closed, [True, True])
            self.assertGreaterEqual(time.monotonic() - started, 0.8, "not before the timeout")
            for raw in (tcp, tls, page):
                raw.close()
        self.run_async(go())
        self.assertTrue([line for line in self.server.since(self.mark)
                         if "127.0.0.21" in line and "sent no complete request within 1 s; closed" in line])

    def test_a_technician_must_sign_in_and_an_agent_announce_within_the_sign_in_time(self):
        async def go():
            tech = await self.c.technician(sign_in=False, address="127.0.0.23")
            agent = await websockets.connect(f"wss://localhost:{self.server.port}{AGENT_PATH}", ssl=self.server.ctx,
                                             local_addr=("127.0.0.23", 0))
            self.assertEqual(json.loads(await asyncio.wait_for(tech.recv(), 5)),
                             {"op": "refused", "reason": "sign_in", "text": "no sign-in within 1 s"})
            self.assertIsNotNone(await self.closed_code(tech, 5))
            self.assertEqual(await self.closed_code(agent, 5), 1008)
        self.run_async(go())
        self.assertTrue([line for line in self.server.since(self.mark) if "no Announce within 1 s; closed" in line])

    def test_a_quiet_peer_is_pinged_with_an_empty_ping_and_dropped_when_nothing_comes_back(self):
        async def peer(path, answers, address):
            raw = await RawWs(self.server).connect(address)
            status, _, _ = await raw.upgrade(path, [("Origin", self.server.origin)] if path == TECHNICIAN_PATH else [])
            self.assertEqual(status, 101)
            if path == AGENT_PATH:
                await raw.send(bytes([T.Announce]) + b'{"hostname":"quiet"}')
            else:
                await raw.send(json.dumps({"op": "signIn", "token": self.server.token}).encode(), opcode=1)
            pings = 0
            started = time.monotonic()
            try:
                while time.monotonic() - started < 3:
                    opcode, payload = await raw.read_frame(timeout=3)
                    if opcode == 9:
                        self.assertEqual(payload, b"", "an empty ping")
                        pings += 1
                        if answers:
                            raw.writer.write(RawWs.frame(10))
            except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
                return pings, time.monotonic() - started
            except asyncio.TimeoutError:
                pass
            raw.close()
            return pings, None

        async def go():
            return await asyncio.gather(peer(AGENT_PATH, False, "127.0.0.24"), peer(AGENT_PATH, True, "127.0.0.25"),
                                        peer(TECHNICIAN_PATH, False, "127.0.0.26"),
                                        peer(TECHNICIAN_PATH, True, "127.0.0.27"))
        (p1, dropped1), (p2, dropped2), (p3, dropped3), (p4, dropped4) = self.run_async(go())
        self.assertEqual((p1, p3), (1, 1), "one ping, then dropped")
        self.assertLess(max(dropped1, dropped3), 2.5)
        self.assertEqual((dropped2, dropped4), (None, None), "a peer that answers stays")
        self.assertGreaterEqual(min(p2, p4), 3)
        self.assertTrue([line for line in self.server.since(self.mark)
                         if "answered no ping within 0.5 s; dropped" in line and "agent" in line])

    def test_at_the_caps_new_connections_are_refused_in_words_while_sessions_carry_on(self):
        async def refused_with(address, path=AGENT_PATH):
            raw = await RawWs(self.server).connect(address)
            status, head, body = await raw.upgrade(path)
            raw.close()
            return status, body.decode(), "Retry-After: 30" in head

        async def page(address):
            raw = await RawWs(self.server).connect(address)
            raw.writer.write(raw.request("/", upgrade=False))
            status, _, body = await raw.response()
            raw.close()
            return status, body

        async def go():
            agent, tech = None, None
            agent, code = await self.c.agent(address="127.0.0.44")
            tech = await self.c.technician(address="127.0.0.44")
            self.assertEqual((await self.c.join(tech, code))["op"], "joined")
            self.assertEqual((await agent.recv())[0], T.TechnicianJoined)
            crowd = [(await self.c.agent(address="127.0.0.40"))[0] for _ in range(6)]
            self.assertEqual(await refused_with("127.0.0.40"),
                             (503, "too many connections from your address; try again later\n", True))
            self.assertEqual((await page("127.0.0.40"))[0], 503, "one address's connections of every kind")
            self.assertEqual((await page("127.0.0.41"))[0], 200)
            crowd.append((await self.c.agent(address="127.0.0.42"))[0])  # the eighth agent
            self.assertEqual(await refused_with("127.0.0.43"), (503, "the server is full; try again later\n", True))
            # The session carries on, the page loads, a technician signs in.
            await tech.send(bytes([T.Chat]) + b"still here?")
            self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([T.Chat]) + b"still here?")
            await agent.send(bytes([T.Chat]) + b"yes")
            self.assertEqual(await asyncio.wait_for(tech.recv(), 5), bytes([T.Chat]) + b"yes")
            status, body = await page("127.0.0.45")
            self.assertEqual(status, 200)
            self.assertIn(b"<script", body)
            other = await self.c.technician(address="127.0.0.45")
            await other.close()
            for ws in crowd[:2]:
                await ws.close()
            await asyncio.sleep(0.3)
            fresh, _ = await self.c.agent(address="127.0.0.43")  # room again
            for ws in crowd[2:] + [fresh, agent, tech]:
                await ws.close()
        self.run_async(go())
        lines = self.server.since(self.mark)
        self.assertTrue([line for line in lines if "more than 6 connections from 127.0.0.40" in line])
        self.assertTrue([line for line in lines if "8 agents are connected, the limit" in line])

    def test_an_agent_that_does_not_read_loses_its_session_with_a_clear_text(self):
        async def go():
            raw = await RawWs(self.server).connect("127.0.0.46", rcvbuf=4096)
            self.assertEqual((await raw.upgrade())[0], 101)
            await raw.send(bytes([T.Announce]) + b'{"hostname":"stuck"}')
            opcode, message = await raw.read_frame()
            self.assertEqual(message[0], T.SupportCode)  # and from now on it reads nothing

            async def talk():  # but it talks, so that it answers to no ping and is not dropped for that
                try:
                    while True:
                        await raw.send(bytes([T.Pong]))
                        await asyncio.sleep(0.2)
                except (ConnectionError, ssl.SSLError):
                    pass
            talking = asyncio.get_running_loop().create_task(talk())
            tech = await self.c.technician(address="127.0.0.46")
            self.assertEqual((await self.c.join(tech, message[1:].decode()))["op"], "joined")
            text = bytes([T.ClipboardSet]) + b"c" * 131072
            sent, ended = 0, None
            while ended is None and sent < 400:
                await tech.send(text)
                sent += 1
                try:
                    reply = await asyncio.wait_for(tech.recv(), 0.01)
                    ended = json.loads(reply) if isinstance(reply, str) else None
                except asyncio.TimeoutError:
                    pass
            self.assertEqual(ended, {"op": "ended", "text": tova_server.AGENT_NOT_READING})
            self.assertLess(sent, 200, "the server stopped queueing at its limit (and the kernel's buffers)")
            self.assertTrue(await raw.closed_within(2), "the agent is dropped (while it still talks)")
            talking.cancel()
            await tech.close()
            raw.close()
        self.run_async(go())
        self.assertTrue([line for line in self.server.since(self.mark)
                         if "does not read: more than 262144 bytes wait for it; dropped" in line])

    def test_behind_a_trusted_proxy_the_forwarded_address_counts_and_ipv6_by_its_64(self):
        async def tech(forwarded):
            return await self.c.technician(address="127.0.0.2", headers={"X-Forwarded-For": forwarded})

        async def go():
            agent, code = await self.c.agent(address="127.0.0.47")
            wrong = "000000000" if code != "000000000" else "1" * 9
            for forwarded in ["203.0.113.9, 2001:db8:1:2::5"] * 3 + ["2001:db8:1:2:aaaa::6, 127.0.0.2"] * 2:
                t = await tech(forwarded)
                self.assertEqual((await self.c.join(t, wrong))["reason"], "wrong_code")
                await t.close()
            t = await tech("2001:db8:1:2::7")
            self.assertEqual((await self.c.join(t, code))["reason"], "too_many_codes", "the same /64")
            await t.close()
            t = await tech("2001:db8:1:3::5")
            self.assertEqual((await self.c.join(t, code))["op"], "joined", "another /64")
            await t.close()
            await agent.close()
        self.run_async(go())
        self.assertTrue([line for line in self.server.since(self.mark)
                         if "technician" in line and "from 2001:db8:1:3::5 (via 127.0.0.2:" in line])

    def test_a_message_whose_frames_take_longer_than_the_message_time_is_refused(self):
        async def go():
            agent, tech = await self.c.joined_pair()

            async def slow():
                yield bytes([T.Chat]) + b"a"
                await asyncio.sleep(0.5)
                yield b"b"
            await agent.send(slow())
            self.assertEqual(await asyncio.wait_for(tech.recv(), 5), bytes([T.Chat]) + b"ab", "within a second")

            async def slower():
                yield bytes([T.Chat]) + b"a"
                await asyncio.sleep(1.3)
                yield b"b"
            await agent.send(slower())
            self.assertEqual(await self.closed_code(agent), 1002)
            await tech.close()
        self.run_async(go())
        self.assertTrue([line for line in self.server.since(self.mark) if "a message that took more than 1 s" in line])


class OwnServer(unittest.TestCase):
    """Tests that need a server of their own (their limits would get in the way of others)."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        make_certs(cls.work.name)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def start(self, extra, **kwargs):
        server = ServerProcess(self.work.name, tempfile.mkdtemp(dir=self.work.name), extra, **kwargs)
        self.addCleanup(server.stop)
        self.addCleanup(lambda: no_traceback(self, server.lines))
        return server, Clients(server, self)

    def test_a_code_expires_and_its_agent_gets_a_new_one(self):
        server, c = self.start(["--code-lifetime", "1"])

        async def go():
            agent, first = await c.agent()
            message = await asyncio.wait_for(agent.recv(), 3)
            self.assertEqual(message[0], T.SupportCode)
            second = message[1:].decode()
            self.assertNotEqual(second, first)
            tech = await c.technician()
            self.assertEqual((await c.join(tech, first))["reason"], "wrong_code")
            self.assertEqual((await c.join(tech, second))["op"], "joined")
            with self.assertRaises(asyncio.TimeoutError):  # in a session, no new codes
                while True:
                    self.assertNotEqual((await asyncio.wait_for(agent.recv(), 1.5))[0], T.SupportCode)
            await agent.close()
            await tech.close()
        asyncio.run(asyncio.wait_for(go(), 30))
        self.assertTrue([line for line in server.since(0) if "the code of agent" in line and "expired" in line])

    def test_the_wrong_codes_of_all_technicians_share_one_budget(self):
        server, c = self.start(["--guess-budget", "6"])

        async def go():
            agent, code = await c.agent()
            wrong = "000000000" if code != "000000000" else "1" * 9
            for address, count in (("127.0.0.60", 4), ("127.0.0.61", 2)):
                tech = await c.technician(address=address)
                for _ in range(count):
                    self.assertEqual((await c.join(tech, wrong))["reason"], "wrong_code")
                await tech.close()
            tech = await c.technician(address="127.0.0.62")
            refused = await c.join(tech, code)
            self.assertEqual(refused["reason"], "too_many_codes")
            await tech.close()
            await agent.close()
        asyncio.run(asyncio.wait_for(go(), 30))

    def test_at_the_total_limit_the_longest_unfinished_handshake_makes_room(self):
        server, c = self.start(["--max-connections", "12", "--max-agents", "12", "--max-per-address", "4",
                                "--handshake-timeout", "1"])
        opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=server.ctx))

        async def page():
            return await asyncio.get_running_loop().run_in_executor(
                None, lambda: opener.open(f"https://localhost:{server.port}/", timeout=10).status)

        async def go():
            # Connections that do not even start TLS, from 4 addresses, 3 each: the limit.
            crowd = [await RawWs(server).connect(f"127.0.0.{70 + i // 3}", tls=False) for i in range(12)]
            await asyncio.sleep(0.2)
            self.assertEqual(await page(), 200, "a page loads at the limit")
            self.assertTrue(await crowd[0].closed_within(0.3), "the oldest made room")
            self.assertEqual([await raw.closed_within(0.05) for raw in crowd[2:]], [False] * 10)
            for raw in crowd:
                raw.close()
            # Established connections are not closed to make room: the thirteenth is.
            await asyncio.sleep(0.3)
            agents = [(await c.agent(address=f"127.0.0.{74 + i // 4}"))[0] for i in range(12)]
            late = await RawWs(server).connect("127.0.0.80", tls=False)
            self.assertTrue(await late.closed_within(0.3))
            late.close()
            for ws in agents:
                self.assertTrue(ws.open)
                await ws.close()
        asyncio.run(asyncio.wait_for(go(), 60))
        self.assertTrue([line for line in server.since(0)
                         if "closed the one that waited longest for its request to make room" in line])
        self.assertTrue([line for line in server.since(0) if "127.0.0.80" in line and
                         "12 connections are open, the limit; closed at once" in line])

    def test_far_beyond_its_limit_an_address_is_closed_at_once(self):
        server, c = self.start(["--max-per-address", "2"])

        async def go():
            one = [await RawWs(server).connect("127.0.0.81", tls=False) for _ in range(18)]
            one.append(await RawWs(server).connect("127.0.0.81", tls=False))
            self.assertTrue(await one[-1].closed_within(0.5), "more than 2 + 16 from one address")
            one.append(await RawWs(server).connect("127.0.0.82", tls=False))
            self.assertFalse(await one[-1].closed_within(0.5))
            for raw in one:
                raw.close()
        asyncio.run(asyncio.wait_for(go(), 60))
        self.assertTrue([line for line in server.since(0) if "more than 18 connections from 127.0.0.81; closed at once"
                         in line])

    def test_the_file_limit_is_raised_and_a_failed_accept_is_one_line(self):
        def low_limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (64, 300))
        server, c = self.start(["--max-connections", "2000", "--max-per-address", "2000"], preexec_fn=low_limit)
        with open(f"/proc/{server.proc.pid}/limits") as f:
            limits = [line.split()[3:5] for line in f if line.startswith("Max open files")][0]
        self.assertEqual(limits, ["300", "300"])
        self.assertTrue([line for line in server.since(0) if "more than the file limit (300) allows" in line])

        async def go():
            socks = []
            for i in range(400):
                s = socket.socket()
                s.setblocking(False)
                s.bind((f"127.0.1.{i % 200 + 1}", 0))
                socks.append(s)
                try:  # beyond the listening backlog a connect waits
                    await asyncio.wait_for(asyncio.get_running_loop().sock_connect(s, ("127.0.0.1", server.port)),
                                           0.2)
                except (OSError, asyncio.TimeoutError):
                    pass
            await asyncio.sleep(1.5)
            for s in socks:
                s.close()
            await asyncio.sleep(2.5)  # the handshake timeout (5 s) has not passed: closed by the clients
            opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=server.ctx))
            page = await asyncio.get_running_loop().run_in_executor(
                None, lambda: opener.open(f"https://localhost:{server.port}/", timeout=10).status)
            self.assertEqual(page, 200, "serving again")
        asyncio.run(asyncio.wait_for(go(), 60))
        failed = [line for line in server.since(0) if "out of system resource" in line]
        self.assertTrue(failed, server.lines[-20:])
        # Each failed accept is one line, and only so many of them: a burst of 20, then 2 a second.
        self.assertLessEqual(len(failed), 40, failed)
        self.assertTrue([line for line in failed if "more like this not shown)" in line])


if __name__ == "__main__":
    unittest.main()
