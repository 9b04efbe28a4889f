"""The agent's executable under Wine: window, connection, announce and the ways it ends."""
import getpass
import json
import re
import socket
import subprocess
import time
import unittest

from agent_harness import TITLE, WM_RBUTTONUP, AgentTestCase, probe
from peer_client import payload
from protocol import MessageType

CLIPBOARD_SET, CLIPBOARD_GET = MessageType.ClipboardSet, MessageType.ClipboardGet
DISCONNECTED = "Disconnected from TOVA Remote Support. Close this window to exit."
CONNECTING = "Connecting..."


class ConnectedAgent(AgentTestCase):
    def start_connected(self):
        peer = self.start_peer()
        agent = self.start_agent()
        agent.wait_window()
        conn = peer.wait_messages(1, timeout=20)
        return peer, agent, conn

    def test_announces_once_and_shows_connecting(self):
        peer, agent, conn = self.start_connected()
        self.assertTrue(conn["path"].startswith("/api/v1/support/ws"), conn["path"])
        self.assertEqual(conn["path"], "/api/v1/support/ws")
        headers = {k.lower(): v for k, v in conn["headers"]}
        self.assertEqual(headers.get("user-agent"), "TOVA Remote Support")
        self.assertEqual(headers.get("upgrade", "").lower(), "websocket")
        # The support server refuses agent upgrades that carry an Origin header (those come from web pages).
        self.assertNotIn("origin", headers)

        time.sleep(0.5)  # a second announce would have arrived by now
        conn = peer.wait_messages(1)
        announces = [m for m in conn["messages"] if m["type"] == MessageType.Announce]
        self.assertEqual(len(announces), 1)
        message = conn["messages"][0]
        self.assertEqual(message["type"], MessageType.Announce, "the announce comes first")
        self.assertEqual(message["opcode"], "binary")
        text = payload(message).decode("utf-8")
        announce = json.loads(text, object_pairs_hook=list)
        self.assertEqual([k for k, _ in announce], ["version", "build", "toolVersion", "hostname", "user", "os"])
        values = dict(announce)
        self.assertEqual(values["version"], 1)
        self.assertEqual(values["build"], "portable")
        self.assertEqual(values["toolVersion"], "1.0.5")
        self.assertEqual(values["hostname"], socket.gethostname())
        self.assertEqual(values["user"], getpass.getuser())
        self.assertRegex(values["os"], r"^Windows (0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$")
        self.assertNotIn(" ", text.replace("TOVA Remote", "").replace(values["os"], "").replace(values["hostname"], ""))
        self.assertTrue(text.startswith('{"version":1,"build":"portable","toolVersion":"1.0.5","hostname":"'))

        dump = agent.dump()
        self.assertEqual(dump["title"], TITLE)
        controls = dump["controls"]
        self.assertEqual(controls[0]["text"], CONNECTING)
        self.assertEqual([c["visible"] for c in controls].count(True), 1, controls)

    def test_peer_close_leaves_the_window_open_with_the_final_text(self):
        peer, agent, _ = self.start_connected()
        peer.act([{"op": "close", "code": 1000}])
        agent.wait_status(lambda s: s == DISCONNECTED)
        time.sleep(1.0)
        self.assertTrue(agent.running(), "the process must wait for the user to close the window")
        controls = agent.controls()
        self.assertEqual([c["visible"] for c in controls].count(True), 1, controls)
        probe("close", TITLE)
        self.assertEqual(agent.wait_exit(), 0)

    def test_dropped_connection_ends_the_same_way(self):
        peer, agent, _ = self.start_connected()
        peer.act([{"op": "drop"}])
        agent.wait_status(lambda s: s == DISCONNECTED)
        self.assertTrue(agent.running())
        probe("close", TITLE)
        self.assertEqual(agent.wait_exit(), 0)

    def test_closing_the_window_closes_the_connection_and_exits(self):
        peer, agent, _ = self.start_connected()
        self.assertEqual(probe("close", TITLE).returncode, 0)
        self.assertEqual(agent.wait_exit(), 0)
        conn = peer.wait_ended(timeout=10)
        self.assertIsNotNone(conn["client_close"], conn)
        self.assertEqual(conn["client_close"]["code"], 1000)

    def test_tray_menu_exit_and_disconnect(self):
        for item in ("Exit", "Disconnect"):
            with self.subTest(item=item):
                peer, agent, _ = self.start_connected()
                self.assertEqual(probe("tray", TITLE, WM_RBUTTONUP).returncode, 0)
                r = probe("menu-select", item, 10000)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(agent.wait_exit(), 0)
                conn = peer.wait_ended(timeout=10)
                self.assertEqual((conn["client_close"] or {}).get("code"), 1000, conn)
                peer.close()


class ClosedWhileConnecting(AgentTestCase):
    def test_closing_during_the_connection_attempt_ends_the_process_when_it_returns(self):
        peer = self.start_peer()
        peer.delay_next_upgrade(6)  # longer than the stop bound, however late the close comes
        agent = self.start_agent()
        agent.wait_window()
        peer.wait_for(lambda conns: conns or None, timeout=10)  # the attempt has reached the server
        started = time.monotonic()
        self.assertEqual(probe("close", TITLE).returncode, 0)
        self.assertEqual(agent.wait_exit(timeout=20), 0)
        self.assertGreater(time.monotonic() - started, 1.0, "the process must wait for the attempt, up to its stop bound")
        conn = peer.wait_ended(timeout=10)
        self.assertEqual(conn["messages"], [], "nothing may be sent once the window has closed")


def unsent_bytes_to_the_peer(port=443) -> int:
    """What the agent's socket to the peer still holds unsent (ss's Send-Q; the test runs in a network
    namespace of its own, so that is the agent's connection)."""
    out = subprocess.run(["ss", "-tnH", "state", "established", f"( dport = :{port} )"], capture_output=True,
                         text=True, check=True).stdout
    return sum(int(line.split()[1]) for line in out.splitlines() if line.strip())


class StuckSend(AgentTestCase):
    def test_closing_the_window_ends_the_process_while_a_send_is_stuck(self):
        # A server that accepted the upgrade and reads nothing: the agent's answers to the clipboard
        # requests (128 KiB each, sent on the network thread) fill the TCP buffers until a send blocks.
        gets = [a for _ in range(200) for a in ({"op": "send", "type": CLIPBOARD_GET}, {"op": "sleep", "seconds": 0.03})]
        peer = self.start_peer()
        peer.script([{"op": "stop_reading"}, {"op": "send", "type": CLIPBOARD_SET, "fill": {"byte": 120, "count": 131072}},
                     *gets, {"op": "hold"}])
        agent = self.start_agent()
        agent.wait_window()
        peer.wait_connection(timeout=20)
        deadline = time.monotonic() + 20
        stuck = 0
        while time.monotonic() < deadline:
            # A full send queue that stays full: the agent is inside a send that cannot finish.
            if unsent_bytes_to_the_peer() > 1_000_000:
                stuck += 1
                if stuck == 10:
                    break
            else:
                stuck = 0
            time.sleep(0.1)
        self.assertEqual(stuck, 10, "the agent's sends never backed up")

        started = time.monotonic()
        self.assertEqual(probe("close", TITLE).returncode, 0)
        self.assertEqual(agent.wait_exit(timeout=40), 0)
        self.assertLess(time.monotonic() - started, 5.0, "the process must end within a few seconds of the close")


class UnreachableServer(AgentTestCase):
    def test_no_peer_listening_shows_the_connect_failure(self):
        agent = self.start_agent()
        agent.wait_window()
        status = agent.wait_status(lambda s: s != CONNECTING)
        self.assertEqual(
            status,
            "Could not reach TOVA Remote Support (the TOVA server did not answer (0x00002efd)). Check the internet "
            "connection on this computer, then close this window and run the tool again.")
        dump = agent.dump()
        controls = dump["controls"]
        self.assertEqual([c["visible"] for c in controls].count(True), 1, controls)
        # The text takes several lines, all inside the window: the status line is much taller than the
        # (empty, hidden) technician line, which has the one-line height.
        status_line, technician_line = controls[0], controls[3]
        self.assertGreater(status_line["h"], 2 * technician_line["h"], controls)
        self.assertLessEqual(status_line["y"] + status_line["h"], dump["clientHeight"], dump)
        time.sleep(0.5)
        self.assertTrue(agent.running())
        probe("close", TITLE)
        self.assertEqual(agent.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
