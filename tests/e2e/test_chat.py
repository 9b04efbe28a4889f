"""The support window fed by the live connection: support codes, "New code", the technician joining, and the
chat in both directions, as the server and the user see them."""
import time
import unittest

from agent_harness import TITLE, AgentTestCase, probe
from peer_client import payload
from protocol import MessageType

SUPPORT_CODE = MessageType.SupportCode
NEW_CODE_REQUEST = MessageType.NewCodeRequest
CHAT = MessageType.Chat
TECHNICIAN_JOINED = MessageType.TechnicianJoined

IDC_NEW_CODE = 1001
IDC_CHAT_INPUT = 1002

# The window's child controls, in creation order (as probe's dump lists them).
STATUS, CODE, NEW_CODE, TECHNICIAN, TRANSCRIPT, CHAT_PROMPT, CHAT_INPUT, SEND, SEND_FILE = range(9)

WAITING = "Waiting for a technician to connect..."


class ChatTestCase(AgentTestCase):
    def start_connected(self):
        peer = self.start_peer()
        agent = self.start_agent()
        agent.wait_window()
        peer.wait_messages(1, timeout=20)  # the announce
        return peer, agent

    def send(self, peer, message_type, text):
        peer.act([{"op": "send", "type": message_type, "payload": text}])

    def wait_controls(self, agent, predicate, timeout=15.0):
        """The controls once predicate(controls) holds; fails with the last ones seen."""
        deadline = time.monotonic() + timeout
        controls = None
        while time.monotonic() < deadline:
            controls = agent.controls()
            if predicate(controls):
                return controls
            time.sleep(0.1)
        self.fail(f"the window never matched; last seen: {controls!r}")

    def of_type(self, peer, message_type):
        """The messages of one type that the agent has sent so far (the session sends others too)."""
        return [m for m in peer.wait_connection()["messages"] if m["type"] == message_type]

    def received(self, peer, message_type, count, timeout=15.0):
        """The agent's messages of one type, once there are at least `count` of them."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.of_type(peer, message_type)
            if len(found) >= count or time.monotonic() > deadline:
                self.assertGreaterEqual(len(found), count, f"messages of type {message_type}: {found!r}")
                return found
            time.sleep(0.1)

    def type_and_press_enter(self, text):
        r = probe("set-text", TITLE, IDC_CHAT_INPUT, text)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = probe("key", TITLE, IDC_CHAT_INPUT, "return")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


class SupportCodeFromTheServer(ChatTestCase):
    def test_a_nine_digit_code_is_shown_in_groups_and_the_window_waits(self):
        peer, agent = self.start_connected()
        self.send(peer, SUPPORT_CODE, "123456789")
        controls = self.wait_controls(agent, lambda c: c[CODE]["text"] == "123 456 789")
        self.assertEqual(controls[STATUS]["text"], WAITING)
        self.assertTrue(controls[CODE]["visible"])
        self.assertTrue(controls[NEW_CODE]["visible"] and controls[NEW_CODE]["enabled"])
        self.assertFalse(controls[TRANSCRIPT]["visible"])

    def test_other_codes_are_shown_unchanged(self):
        peer, agent = self.start_connected()
        for code in ("12345678", "1234a6789", "ABC-123"):
            with self.subTest(code=code):
                self.send(peer, SUPPORT_CODE, code)
                controls = self.wait_controls(agent, lambda c: c[CODE]["text"] == code)
                self.assertEqual(controls[STATUS]["text"], WAITING)

    def test_new_code_sends_one_empty_request_and_the_answer_replaces_the_code(self):
        peer, agent = self.start_connected()
        self.send(peer, SUPPORT_CODE, "123456789")
        self.wait_controls(agent, lambda c: c[CODE]["text"] == "123 456 789")

        r = probe("click", TITLE, IDC_NEW_CODE)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        request = self.received(peer, NEW_CODE_REQUEST, 1)[0]
        self.assertEqual(payload(request), b"")
        time.sleep(0.5)
        self.assertEqual(len(self.of_type(peer, NEW_CODE_REQUEST)), 1, "one click, one request")

        self.send(peer, SUPPORT_CODE, "987654321")
        controls = self.wait_controls(agent, lambda c: c[CODE]["text"] == "987 654 321")
        self.assertEqual(controls[STATUS]["text"], WAITING)


class TechnicianJoinsAndChats(ChatTestCase):
    def join(self, peer, agent, name):
        self.send(peer, SUPPORT_CODE, "123456789")
        self.wait_controls(agent, lambda c: c[STATUS]["text"] == WAITING)
        self.send(peer, TECHNICIAN_JOINED, name)

    def test_an_unnamed_technician_is_shown_as_a_tova_technician(self):
        peer, agent = self.start_connected()
        self.join(peer, agent, "")
        controls = self.wait_controls(agent, lambda c: c[STATUS]["text"] == "Connected - A TOVA technician")
        self.assertEqual(controls[TECHNICIAN]["text"], "Technician: A TOVA technician")
        for shown in (TECHNICIAN, TRANSCRIPT, CHAT_PROMPT, CHAT_INPUT, SEND, CODE):
            self.assertTrue(controls[shown]["visible"], controls[shown])
        self.assertFalse(controls[NEW_CODE]["enabled"])

    def test_a_long_name_pushes_the_controls_below_down_and_the_window_grows(self):
        peer, agent = self.start_connected()
        before = agent.dump()["clientHeight"]
        name = "W" * 128
        self.join(peer, agent, name)
        controls = self.wait_controls(agent, lambda c: c[STATUS]["text"] == "Connected - " + name)
        dump = agent.dump()
        self.assertGreater(dump["clientHeight"], before)
        shown = [c for c in dump["controls"] if c["visible"]]
        self.assertEqual(len(shown), 9, shown)  # in a session every control shows
        for c in shown:
            self.assertLessEqual(c["y"] + c["h"], dump["clientHeight"], c)
        for i, a in enumerate(shown):
            for b in shown[i + 1:]:
                apart = (a["x"] + a["w"] <= b["x"] or b["x"] + b["w"] <= a["x"] or a["y"] + a["h"] <= b["y"]
                         or b["y"] + b["h"] <= a["y"])
                self.assertTrue(apart, f"{a} overlaps {b}")
        self.assertGreater(controls[STATUS]["h"], controls[CHAT_PROMPT]["h"] * 2)

    def test_a_second_code_during_the_session_returns_to_waiting(self):
        peer, agent = self.start_connected()
        self.join(peer, agent, "Ana")
        self.wait_controls(agent, lambda c: c[TECHNICIAN]["text"] == "Technician: Ana")
        self.send(peer, SUPPORT_CODE, "555666777")
        controls = self.wait_controls(agent, lambda c: c[CODE]["text"] == "555 666 777")
        self.assertEqual(controls[STATUS]["text"], WAITING)
        self.assertTrue(controls[NEW_CODE]["enabled"])
        self.assertFalse(controls[TRANSCRIPT]["visible"])

    def test_the_technicians_chat_appears_in_the_transcript(self):
        peer, agent = self.start_connected()
        self.join(peer, agent, "J\u00fcrgen")
        self.wait_controls(agent, lambda c: c[STATUS]["text"] == "Connected - J\u00fcrgen")
        self.send(peer, CHAT, "Hello, I can see your screen \u2713")
        self.send(peer, CHAT, "Second line")
        self.wait_controls(
            agent, lambda c: c[TRANSCRIPT]["text"] ==
            "Technician: Hello, I can see your screen \u2713\r\nTechnician: Second line\r\n")

    def test_what_the_user_types_reaches_the_server_as_exact_utf8(self):
        peer, agent = self.start_connected()
        self.join(peer, agent, "Ana")
        self.wait_controls(agent, lambda c: c[CHAT_INPUT]["visible"])
        typed = ["hello", "Gr\u00fc\u00dfe \u20ac5 \u4f60\u597d \U0001F600"]
        for text in typed:
            self.type_and_press_enter(text)
        messages = self.received(peer, CHAT, len(typed))
        self.assertEqual([payload(m) for m in messages], [t.encode("utf-8") for t in typed])
        self.assertEqual(payload(messages[0]), b"hello")
        controls = self.wait_controls(agent, lambda c: c[TRANSCRIPT]["text"].count("\r\n") == len(typed))
        self.assertEqual(controls[TRANSCRIPT]["text"], "".join(f"You: {t}\r\n" for t in typed))
        self.assertEqual(controls[CHAT_INPUT]["text"], "")

        # Enter in the empty input sends nothing.
        r = probe("key", TITLE, IDC_CHAT_INPUT, "return")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        time.sleep(0.5)
        self.assertEqual(len(self.of_type(peer, CHAT)), len(typed))


if __name__ == "__main__":
    unittest.main()
