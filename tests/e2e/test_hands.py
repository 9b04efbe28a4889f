"""The technician's hands under Wine: input injection, the clipboard bridge and the session indicator.

Desktop duplication never opens under Wine, so the injector's target is the primary display that the first
GDI primer describes; the input checks run after that primer and well before the capture retry gives up
(about 30 s after StartStream).
"""
import json
import os
import subprocess
import time
import unittest

from agent_harness import TITLE, AgentTestCase, probe
from peer_client import payload
from protocol import InputEventKind, MessageType, input_events, input_record

FRAME, CLIPBOARD_TEXT, STATUS = MessageType.Frame, MessageType.ClipboardText, MessageType.Status
START_STREAM, INPUT_EVENTS, CLIPBOARD_SET = MessageType.StartStream, MessageType.InputEvents, MessageType.ClipboardSet
END_SESSION, CLIPBOARD_GET = MessageType.EndSession, MessageType.ClipboardGet
TECHNICIAN_JOINED = MessageType.TechnicianJoined
MOUSE_MOVE, MOUSE_BUTTON = InputEventKind.MouseMove, InputEventKind.MouseButton
KEY_SCAN, KEY_TEXT = InputEventKind.KeyScan, InputEventKind.KeyText
IDC_CHAT_INPUT = 1002
VK_SHIFT = 0x10
DISCONNECTED = "Disconnected from TOVA Remote Support. Close this window to exit."


record = input_record


def batch(*records) -> str:
    return input_events(*records).hex()


def to_wire(pixel, extent):
    """A pixel of a display `extent` pixels wide as the technician's 0..65535 position."""
    return round(pixel * 65535 / (extent - 1))


def key_text(text):
    units = text.encode("utf-16-le")
    return [record(KEY_TEXT, code=int.from_bytes(units[i:i + 2], "little")) for i in range(0, len(units), 2)]


def x_clipboard(*args, text=None):
    # While Wine hands the selection over, xclip may get the text as Latin-1 (STRING): that read is no match,
    # and the wait goes on.
    return subprocess.run(["xclip", "-selection", "clipboard", *args], input=text, capture_output=True,
                          text=True, encoding="utf-8", errors="replace", timeout=10)


def end_process(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait(timeout=10)


class Hands(AgentTestCase):
    def start_streaming(self, technician=""):
        peer = self.start_peer()
        agent = self.start_agent()
        agent.wait_window()
        peer.wait_messages(1, timeout=20)
        peer.act([{"op": "send", "type": TECHNICIAN_JOINED, "payload": technician},
                  {"op": "send", "type": START_STREAM, "payload": "{}"}])
        peer.wait_for(lambda cs: any(m["type"] == FRAME for c in cs if c.get("upgraded") for m in c["messages"]),
                      timeout=15)
        return peer, agent

    def send_input(self, peer, *records):
        peer.act([{"op": "send", "type": INPUT_EVENTS, "payload_hex": batch(*records)}])

    def cursor(self):
        r = probe("cursor")
        return tuple(int(v) for v in r.stdout.split())

    def wait_until(self, predicate, timeout=5.0, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.1)
        self.fail(f"timed out waiting for {what}")

    def test_pointer_keys_and_held_keys(self):
        peer, agent = self.start_streaming()
        # The pointer goes where the mapping onto the primary display says, on the Windows and the X side.
        self.send_input(peer, record(MOUSE_MOVE, x=to_wire(1500, 1920), y=to_wire(300, 1080)))
        self.wait_until(lambda: abs(self.cursor()[0] - 1500) <= 1 and abs(self.cursor()[1] - 300) <= 1,
                        what=f"the pointer at 1500,300 (it is at {self.cursor()})")
        x_side = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
        position = dict(line.split("=") for line in x_side.split())
        self.assertLessEqual(abs(int(position["X"]) - 1500), 1, x_side)
        self.assertLessEqual(abs(int(position["Y"]) - 300), 1, x_side)

        # A click into the chat input focuses it; text outside ASCII, a surrogate pair and a scan-code letter
        # type into it.
        px, py = (int(v) for v in probe("screen-point", TITLE, IDC_CHAT_INPUT).stdout.split())
        x, y = to_wire(px, 1920), to_wire(py, 1080)
        self.send_input(peer, record(MOUSE_BUTTON, button=0, down=True, x=x, y=y),
                        record(MOUSE_BUTTON, button=0, down=False, x=x, y=y))
        time.sleep(0.5)
        self.send_input(peer, *key_text("Grüße 😀"), record(KEY_SCAN, code=0x1E, down=True),
                        record(KEY_SCAN, code=0x1E, down=False))

        def chat_text():
            return next(c["text"] for c in agent.controls() if c["id"] == IDC_CHAT_INPUT)
        self.wait_until(lambda: chat_text() == "Grüße 😀a", what=f"the typed text (now {chat_text()!r})")

        # A key the technician still holds when the session ends is released.
        self.send_input(peer, record(KEY_SCAN, code=0x2A, down=True))  # left Shift
        self.wait_until(lambda: probe("key-state", VK_SHIFT).stdout.strip() == "1", what="Shift down")
        peer.act([{"op": "send", "type": END_SESSION}])
        agent.wait_status(lambda s: s == DISCONNECTED, timeout=30)
        self.assertEqual(probe("key-state", VK_SHIFT).stdout.strip(), "0")

        # The clicks and keys went to the agent's own window and Wine's desktop, all at one integrity level:
        # no window was reported out of reach.
        statuses = [json.loads(payload(m)) for c in peer.connections() if c.get("upgraded")
                    for m in c["messages"] if m["type"] == STATUS]
        self.assertNotIn("input_elevated", [s["code"] for s in statuses], statuses)

    def test_indicator_panel_appears_for_the_technician(self):
        peer, agent = self.start_streaming(technician="Sam")
        panel = self.wait_until(lambda: (r := probe("dump-class", "TOVARemoteSessionIndicator")).returncode == 0
                                and "visible=1" in r.stdout and r.stdout, what="the indicator panel")
        first = panel.splitlines()[0]
        geometry = dict(item.split("=") for item in first.split())
        left, top, width, height = (int(v) for v in geometry["screen"].split(","))
        # 420 x 76 at 96 DPI, 12 px from the bottom-right corner of the work area; never activated.
        self.assertEqual((width, height), (420, 76))
        self.assertEqual(left + width, 1920 - 12)
        self.assertGreater(top, 1080 // 2)
        exstyle = int(geometry["exstyle"], 16)
        self.assertTrue(exstyle & 0x08000000 and exstyle & 0x00000008, hex(exstyle))  # NOACTIVATE, TOPMOST
        # The panel's text is painted, so the name is checked by pixels in the Windows-side tests; here the
        # panel must at least not be blank.
        shot = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                               "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"],
                              capture_output=True, text=True, timeout=20)
        self.assertGreater(float(shot.stdout or 0), 0.05, shot.stderr)

    def test_final_text_comes_at_once_while_the_panel_keeps_its_notice(self):
        peer, agent = self.start_streaming(technician="Sam")
        self.wait_until(lambda: "visible=1" in probe("dump-class", "TOVARemoteSessionIndicator").stdout,
                        what="the indicator panel")
        # One probe, started before the end, polls the status line every millisecond and prints when it reads
        # the final text, on the system clock that time.time() reads too.
        watcher = subprocess.Popen(["wine", os.environ["TOVA_PROBE_EXE"], "wait-status", TITLE, DISCONNECTED,
                                    "30000"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   stdin=subprocess.DEVNULL, text=True)
        self.addCleanup(end_process, watcher)
        self.assertTrue(watcher.stdout.readline().startswith("ready "))
        self.assertTrue(watcher.stdout.readline().startswith("window_us="))
        self.assertNotEqual(agent.status(), DISCONNECTED)
        ended_at = time.time()
        peer.act([{"op": "send", "type": END_SESSION}])
        line = watcher.stdout.readline()
        self.assertTrue(line.startswith("status_us="), f"the probe saw no final text: {line!r}")
        delay = int(line.split("=", 1)[1]) / 1e6 - ended_at
        print(f"measure: EndSession to the final text {delay * 1000:.0f} ms", flush=True)
        self.assertLess(delay, 1.0)
        # The panel keeps its disconnected notice for its own 15 s, and the agent stays until the user closes it.
        self.assertIn("visible=1", probe("dump-class", "TOVARemoteSessionIndicator").stdout)
        self.assertTrue(agent.running())

    def test_clipboard_both_ways_through_the_x_clipboard(self):
        peer = self.start_peer()
        agent = self.start_agent()
        agent.wait_window()
        peer.wait_messages(1, timeout=20)
        text = "héllo 🌍 from the technician"
        peer.act([{"op": "send", "type": CLIPBOARD_SET, "payload": text}])
        self.wait_until(lambda: x_clipboard("-o").stdout == text, what="the text on the X clipboard")

        # In the foreground (-quiet), so the process that owns the selection is the one started here, and the
        # clean-up ends that one by its id.
        local = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True, encoding="utf-8")
        self.addCleanup(end_process, local)
        local.stdin.write("from the X side ✓")
        local.stdin.close()
        self.wait_until(lambda: x_clipboard("-o").stdout == "from the X side ✓", what="xclip owning the clipboard")
        peer.act([{"op": "send", "type": CLIPBOARD_GET}])
        conn = peer.wait_for(lambda cs: next((c for c in cs if c.get("upgraded")
                                              and any(m["type"] == CLIPBOARD_TEXT for m in c["messages"])), None),
                             timeout=10)
        replies = [payload(m).decode("utf-8") for m in conn["messages"] if m["type"] == CLIPBOARD_TEXT]
        self.assertEqual(replies, ["from the X side ✓"])


if __name__ == "__main__":
    unittest.main()
