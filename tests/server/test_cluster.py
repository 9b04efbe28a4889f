"""Three support-server instances sharing Redis behind haproxy on port 443 (scripts/cluster-test.sh runs this in
a network namespace of its own): codes unique across instances, joins and rejoins that reach another instance
than the agent's, the guess budget shared, an instance killed in a session."""
import asyncio
import json
import os
import ssl
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cluster_harness import Cluster  # noqa: E402
from server_harness import AGENT_PATH, TECHNICIAN_PATH  # noqa: E402

import websockets  # noqa: E402

from protocol import MessageType  # noqa: E402

T = MessageType
WRONG_CODES = 4


class ClusterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.cluster = Cluster(cls.work.name, extra=["--wrong-codes", str(WRONG_CODES), "--rejoin-seconds", "20"])
        cls.ctx = ssl.create_default_context(cafile=cls.cluster.ca)
        cls.redis = None

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()
        cls.work.cleanup()

    def run_async(self, coro, timeout=60):
        async def main():
            self.opened = []
            try:
                return await asyncio.wait_for(coro, timeout)
            finally:
                await asyncio.gather(*(ws.close() for ws in self.opened), return_exceptions=True)
        return asyncio.run(main())

    async def open(self, path, instance=None, address="127.0.0.1"):
        query = f"?instance={instance}" if instance else ""
        kwargs = {"origin": "https://localhost"} if path == TECHNICIAN_PATH else {}
        ws = await websockets.connect(f"{self.cluster.url}{path}{query}", ssl=self.ctx, compression=None,
                                      ping_interval=None, max_size=None, local_addr=(address, 0), **kwargs)
        self.opened.append(ws)
        return ws

    async def agent(self, name="desk"):
        ws = await self.open(AGENT_PATH)
        await ws.send(bytes([T.Announce]) + json.dumps({"hostname": name}).encode())
        message = await asyncio.wait_for(ws.recv(), 10)
        self.assertEqual(message[0], T.SupportCode)
        return ws, message[1:].decode()

    async def technician(self, instance=None, address="127.0.0.1"):
        ws = await self.open(TECHNICIAN_PATH, instance, address)
        await ws.send(json.dumps({"op": "signIn", "token": self.cluster.token}))
        self.assertEqual(json.loads(await asyncio.wait_for(ws.recv(), 10)), {"op": "signedIn"})
        return ws

    async def ask(self, ws, request):
        await ws.send(json.dumps(request))
        return json.loads(await asyncio.wait_for(ws.recv(), 10))

    async def join(self, code, first=None, address="127.0.0.1"):
        """Joins as the viewer does: where the front sends it (or at `first`), then where it is redirected.
        (technician, joined answer, the instances it went through)."""
        tech, went = await self.technician(first, address), [first]
        for _ in range(3):
            answer = await self.ask(tech, {"op": "join", "code": code, "name": "Sam"})
            if answer["op"] != "redirect":
                return tech, answer, went
            went.append(answer["instance"])
            await tech.close()
            tech = await self.technician(answer["instance"], address)
        self.fail("redirected again and again")

    async def code_keys(self):
        """The instances' entries in Redis: key -> value (None for the wrong-code counts)."""
        import redis_state
        client = redis_state.connect(self.cluster.redis.url, self.cluster.redis.password)
        try:
            found = {}
            for key in await client.keys("tova:*"):
                found[key] = await client.get(key) if not key.startswith("tova:miss:") else None
            return found
        finally:
            await client.close()

    def test_codes_are_unique_across_instances_and_name_the_instance_that_holds_the_agent(self):
        async def go():
            agents = [await self.agent(f"desk-{i}") for i in range(30)]
            codes = [code for _, code in agents]
            self.assertEqual(len(set(codes)), len(codes))
            keys = await self.code_keys()
            owners = {keys[f"tova:code:{code}"].split()[0] for code in codes}
            self.assertEqual(owners, {"i1", "i2", "i3"}, "the front spread the agents over the three")
        self.run_async(go())

    def test_a_technician_who_reaches_another_instance_is_sent_to_the_agents_and_joins_there(self):
        async def go():
            for _ in range(3):
                agent, code = await self.agent()
                owner = (await self.code_keys())[f"tova:code:{code}"].split()[0]
                elsewhere = next(n for n in self.cluster.instances if n != owner)
                tech, joined, went = await self.join(code, first=elsewhere)
                self.assertEqual(went, [elsewhere, owner])
                self.assertEqual(joined["op"], "joined")
                self.assertEqual(joined["rejoin"]["instance"], owner)
                self.assertEqual((await asyncio.wait_for(agent.recv(), 5))[0], T.TechnicianJoined)
                await tech.send(bytes([T.Chat]) + b"hello")
                self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([T.Chat]) + b"hello")
                await agent.send(bytes([T.Chat]) + b"hi")
                self.assertEqual(await asyncio.wait_for(tech.recv(), 5), bytes([T.Chat]) + b"hi")
                # A rejoin after a drop that reaches another instance is sent on to the agent's as well.
                tech.transport.abort()
                self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([T.StopStream]))
                rejoin = joined["rejoin"]
                back = await self.open(TECHNICIAN_PATH, elsewhere)
                answer = await self.ask(back, {"op": "rejoin", "session": rejoin["session"], "secret": rejoin["secret"]})
                self.assertEqual(answer, {"op": "redirect", "instance": owner})
                wrong = await self.open(TECHNICIAN_PATH, elsewhere, address="127.0.0.90")
                refused = await self.ask(wrong, {"op": "rejoin", "session": rejoin["session"], "secret": "x" * 43})
                self.assertEqual(refused["reason"], "rejoin", "no redirect without the secret")
                back = await self.open(TECHNICIAN_PATH, owner)
                answer = await self.ask(back, {"op": "rejoin", "session": rejoin["session"], "secret": rejoin["secret"]})
                self.assertEqual(answer["op"], "joined")
                self.assertTrue(answer["resumed"])
                await agent.send(bytes([T.Pong]))
                self.assertEqual(await asyncio.wait_for(back.recv(), 5), bytes([T.Pong]))
                # While held, the agent's code is in use for a session everywhere: in_session on any instance.
                back.transport.abort()
                await asyncio.wait_for(agent.recv(), 5)
                other = await self.technician(elsewhere, address="127.0.0.91")
                self.assertEqual((await self.ask(other, {"op": "join", "code": code, "name": "x"}))["reason"],
                                 "in_session")
                await agent.close()
        self.run_async(go())

    def test_the_guess_budget_of_an_address_is_shared_by_the_instances(self):
        async def go():
            agent, code = await self.agent()
            wrong = "000000000" if code != "000000000" else "1" * 9
            names = list(self.cluster.instances)
            for i in range(WRONG_CODES):
                tech = await self.technician(names[i % 3], address="127.0.0.80")
                self.assertEqual((await self.ask(tech, {"op": "join", "code": wrong, "name": "x"}))["reason"],
                                 "wrong_code")
            for name in names:
                tech = await self.technician(name, address="127.0.0.80")
                answer = await self.ask(tech, {"op": "join", "code": code, "name": "x"})
                self.assertEqual(answer["reason"], "too_many_codes", name)
            tech, joined, _ = await self.join(code, address="127.0.0.81")
            self.assertEqual(joined["op"], "joined", "another address may")
        self.run_async(go())

    def test_an_instance_killed_in_a_session_ends_only_its_own_and_its_entries_are_gone_in_seconds(self):
        async def go():
            sessions = {}
            while len(sessions) < 3:
                agent, code = await self.agent()
                owner = (await self.code_keys())[f"tova:code:{code}"].split()[0]
                if owner in sessions:
                    await agent.close()
                    continue
                tech, joined, _ = await self.join(code, first=owner)
                self.assertEqual((await asyncio.wait_for(agent.recv(), 5))[0], T.TechnicianJoined)
                sessions[owner] = (agent, tech, joined)
            waiting, waiting_code = None, None
            while True:  # and an agent of i2 that waits for a technician
                waiting, waiting_code = await self.agent()
                if (await self.code_keys())[f"tova:code:{waiting_code}"].split()[0] == "i2":
                    break
            self.cluster.kill("i2")
            killed_at = time.monotonic()
            agent2, tech2, joined2 = sessions.pop("i2")
            for ws in (agent2, tech2, waiting):
                with self.assertRaises(websockets.ConnectionClosed):
                    while True:
                        await asyncio.wait_for(ws.recv(), 10)
            for name, (agent, tech, _) in sessions.items():
                await tech.send(bytes([T.Chat]) + b"still there?")
                self.assertEqual(await asyncio.wait_for(agent.recv(), 5), bytes([T.Chat]) + b"still there?", name)
                await agent.send(bytes([T.Chat]) + b"yes")
                self.assertEqual(await asyncio.wait_for(tech.recv(), 5), bytes([T.Chat]) + b"yes", name)
            # Within seconds nothing in Redis names i2; its code and its session lead nowhere.
            while any(v and v.split()[0] == "i2" for k, v in (await self.code_keys()).items()) or \
                    "tova:live:i2" in (await self.code_keys()):
                self.assertLess(time.monotonic() - killed_at, 10, "i2's entries are still in Redis")
                await asyncio.sleep(0.2)
            gone_in = time.monotonic() - killed_at
            tech = await self.technician(address="127.0.0.82")
            self.assertEqual((await self.ask(tech, {"op": "join", "code": waiting_code, "name": "x"}))["reason"],
                             "wrong_code")
            back = await self.open(TECHNICIAN_PATH, address="127.0.0.83")
            rejoin = joined2["rejoin"]
            answer = await self.ask(back, {"op": "rejoin", "session": rejoin["session"], "secret": rejoin["secret"]})
            self.assertEqual(answer["reason"], "rejoin")
            # New agents still get codes, and joins work, on the instances that are left.
            agent, code = await self.agent()
            tech, joined, _ = await self.join(code, address="127.0.0.84")
            self.assertEqual(joined["op"], "joined")
            return gone_in
        gone_in = self.run_async(go())
        print(f"\n  the killed instance's entries were gone from Redis {gone_in:.1f} s after its death",
              file=sys.stderr)

    # Last (by name): it kills an instance.
    test_zz_an_instance_killed = test_an_instance_killed_in_a_session_ends_only_its_own_and_its_entries_are_gone_in_seconds
    del test_an_instance_killed_in_a_session_ends_only_its_own_and_its_entries_are_gone_in_seconds


if __name__ == "__main__":
    unittest.main()
