"""The state that server instances share in Redis: two instances' states over one redis-server (Debian's) on a
free loopback port, with a password, and hand-moved clocks for the wrong-code windows."""
import asyncio
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from server_harness import FakeClock  # noqa: E402  (puts server/ on the path)

from peer_client import free_port  # noqa: E402
from support_state import StateUnavailable  # noqa: E402

try:
    import redis_state
except ImportError:  # python3-redis missing
    redis_state = None

REDIS_SERVER = shutil.which("redis-server") or "/usr/bin/redis-server"


class RedisProcess:
    """redis-server on a free loopback port, nothing saved, with a password from a file of mode 600."""

    def __init__(self, work):
        self.port = free_port()
        self.password = "pw-" + os.urandom(8).hex()
        conf = os.path.join(work, "redis.conf")
        with open(os.open(conf, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(f"port {self.port}\nbind 127.0.0.1\nsave \"\"\nappendonly no\nrequirepass {self.password}\n"
                    f"dir {work}\n")
        self.proc = subprocess.Popen([REDIS_SERVER, conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        import socket
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.05)
        raise AssertionError("redis-server did not start")

    @property
    def url(self):
        return f"redis://127.0.0.1:{self.port}/0"

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


@unittest.skipIf(redis_state is None or not os.path.exists(REDIS_SERVER), "python3-redis or redis-server missing")
class RedisStateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.redis = RedisProcess(cls.work.name)

    @classmethod
    def tearDownClass(cls):
        cls.redis.stop()
        cls.work.cleanup()

    def run_async(self, coro):
        async def main():
            self.clients = []
            try:
                return await asyncio.wait_for(coro, 30)
            finally:
                for c in self.clients:
                    await c.flushdb() if c is self.clients[0] else None
                    await c.close()
        return asyncio.run(main())

    def state(self, name, draws=None, **kwargs):
        client = redis_state.connect(self.redis.url, self.redis.password)
        self.clients.append(client)
        if draws is not None:
            kwargs["randbelow"] = lambda n, it=iter(draws): next(it)
        return redis_state.RedisSupportState(client, name, **kwargs)

    def test_codes_are_unique_across_instances_and_lead_to_their_instance(self):
        async def go():
            a, b = self.state("a", draws=[5, 6]), self.state("b", draws=[5, 5, 7])
            await a.start()
            await b.start()
            for s, agent in ((a, 1), (b, 1)):
                await s.add_agent(agent, b"{}")
            self.assertEqual(await a.issue_code(1), "000000005")
            self.assertEqual(await b.issue_code(1), "000000007", "a's code is not handed out again by b")
            self.assertEqual(tuple(await b.find_code("000000005")), ("a", "1", False))
            self.assertEqual(tuple(await a.find_code("000000007")), ("b", "1", False))
            self.assertIsNone(await b.take_code("000000005"), "only the instance that holds the agent takes")
            self.assertEqual(await a.take_code("000000005"), 1)
            self.assertIsNone(await b.find_code("000000005"), "used up for everyone")
            # A new code replaces the old one everywhere; a code held for a waiting session shows as held.
            self.assertEqual(await a.issue_code(1), "000000006")
            await a.hold_code(1, "000000005")
            self.assertEqual(tuple(await b.find_code("000000005")), ("a", "1", True))
            await a.release_code("000000005")
            self.assertIsNone(await b.find_code("000000005"))
            await a.remove_agent(1)
            self.assertIsNone(await b.find_code("000000006"), "forgotten when the agent leaves")
        self.run_async(go())

    def test_an_instance_that_stops_renewing_is_gone_within_its_lifetime(self):
        async def go():
            a = self.state("a", live_ttl=0.6)
            b = self.state("b")
            await a.start()
            with self.assertRaises(redis_state.InstanceTaken):
                await self.state("a").start()
            await a.add_agent(1, b"{}")
            code = await a.issue_code(1)
            await a.publish_session("s1", b"\x01" * 32)
            for _ in range(4):  # renewed: outlives its lifetime
                await asyncio.sleep(0.3)
                await a.refresh()
            self.assertIsNotNone(await b.find_code(code))
            self.assertEqual(tuple(await b.find_session("s1")), ("a", b"\x01" * 32))
            await asyncio.sleep(0.7)  # a died
            self.assertIsNone(await b.find_code(code))
            self.assertIsNone(await b.find_session("s1"))
            self.assertEqual(await self.clients[0].keys("tova:*"), [], "nothing of a is left in Redis")
        self.run_async(go())

    def test_a_lookup_does_not_lead_to_an_instance_that_is_gone(self):
        async def go():
            a, b = self.state("a"), self.state("b")
            await a.start()
            await b.start()
            await a.add_agent(1, b"{}")
            code = await a.issue_code(1)
            await self.clients[0].delete("tova:live:a")  # a died just now; its code has not expired yet
            self.assertIsNone(await b.find_code(code))
        self.run_async(go())

    def test_a_code_past_its_lifetime_leads_nowhere_from_another_instance_either(self):
        async def go():
            wall = FakeClock()
            a, b = self.state("a", code_lifetime=600), self.state("b", wall=wall, code_lifetime=600)
            a._wall = wall
            await a.start()
            await a.add_agent(1, b"{}")
            code = await a.issue_code(1)
            wall.now += 599
            self.assertIsNotNone(await b.find_code(code))
            wall.now += 1  # a has not swept it yet
            self.assertIsNone(await b.find_code(code))
        self.run_async(go())

    def test_wrong_codes_count_across_instances_per_address_and_for_everyone(self):
        async def go():
            clock = FakeClock()
            a = self.state("a", wall=clock, wrong_codes=5, guess_budget=8)
            b = self.state("b", wall=clock, wrong_codes=5, guess_budget=8)
            for s in (a, b, a, b):
                await s.wrong_code("x")
                clock.now += 1
            self.assertEqual(await b.join_wait("x"), 0)
            await a.wrong_code("x")
            self.assertAlmostEqual(await b.join_wait("x"), 56, places=2, msg="x's fifth in the minute, on a")
            self.assertEqual(await b.join_wait("y"), 0, "5 of the budget of 8 are used")
            for s in (a, b, a):
                await s.wrong_code(f"other {id(s)}")
            self.assertGreater(await b.join_wait("y"), 0, "the budget of everyone is used up")
            for _ in range(5):
                await b.wrong_rejoin("z")
            self.assertGreater(await a.rejoin_wait("z"), 0)
            self.assertEqual(await a.rejoin_wait("x"), 0, "rejoins are counted apart from codes")
            clock.now += 60
            self.assertEqual(await a.join_wait("x"), 0)
            self.assertEqual(await a.rejoin_wait("z"), 0)
            keys = await self.clients[0].keys("tova:miss:*")
            for key in keys:
                self.assertLessEqual(await self.clients[0].zcard(key), 8, "only the latest misses are kept")
                self.assertGreater(await self.clients[0].pttl(key), 0, "and they expire")
        self.run_async(go())

    def test_stop_takes_the_instance_out_at_once_and_a_lost_redis_is_said_in_words(self):
        async def go():
            a = self.state("a")
            await a.start()
            await a.add_agent(1, b"{}")
            await a.issue_code(1)
            await a.stop()
            self.assertEqual(await self.clients[0].keys("tova:*"), [])
            nowhere = redis_state.RedisSupportState(redis_state.connect(f"redis://127.0.0.1:{free_port()}/0"), "c")
            with self.assertRaises(StateUnavailable):
                await nowhere.join_wait("x")
            wrong = redis_state.RedisSupportState(redis_state.connect(self.redis.url, "not the password"), "d")
            with self.assertRaises(StateUnavailable):
                await wrong.start()
        self.run_async(go())


if __name__ == "__main__":
    unittest.main()
