"""The session side of the executable under Wine: what it answers and how a session ends."""
import json
import time
import unittest

from agent_harness import TITLE, AgentTestCase, probe
from peer_client import payload
from protocol import MessageType

DISCONNECTED = "Disconnected from TOVA Remote Support. Close this window to exit."
STATUS, PONG, PING, END_SESSION = MessageType.Status, MessageType.Pong, MessageType.Ping, MessageType.EndSession


def of_type(conn, message_type):
    return [m for m in conn["messages"] if m["type"] == message_type]


class Session(AgentTestCase):
    def start_session(self):
        peer = self.start_peer()
        agent = self.start_agent()
        agent.wait_window()
        conn = peer.wait_for(lambda conns: next((c for c in conns if c.get("upgraded") and of_type(c, STATUS)), None),
                             timeout=20)
        return peer, agent, conn

    def test_reports_the_capture_that_could_not_start(self):
        _, agent, conn = self.start_session()
        first = json.loads(payload(of_type(conn, STATUS)[0]), object_pairs_hook=list)
        self.assertEqual([k for k, _ in first], ["code", "message", "recoverable"])
        self.assertEqual(dict(first)["code"], "capture_init")
        self.assertIs(dict(first)["recoverable"], True)
        deadline = time.monotonic() + 10
        while not any(line.startswith("capture init failed: ") for line in agent.lines):
            self.assertLess(time.monotonic(), deadline, f"no capture line in {agent.lines}")
            time.sleep(0.1)

    def test_ping_is_answered_with_an_empty_pong(self):
        peer, _, _ = self.start_session()
        peer.act([{"op": "send", "type": PING, "payload": "ignored"}])
        conn = peer.wait_for(lambda conns: next((c for c in conns if c.get("upgraded") and of_type(c, PONG)), None),
                             timeout=10)
        pongs = of_type(conn, PONG)
        self.assertEqual(len(pongs), 1)
        self.assertEqual(pongs[0]["payload_len"], 0)

    def test_end_session_ends_on_the_final_text(self):
        peer, agent, _ = self.start_session()
        peer.act([{"op": "send", "type": END_SESSION}])
        agent.wait_status(lambda s: s == DISCONNECTED)
        conn = peer.wait_ended(timeout=10)
        self.assertEqual((conn["client_close"] or {}).get("code"), 1000)
        self.assertTrue(agent.running())
        probe("close", TITLE)
        self.assertEqual(agent.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
