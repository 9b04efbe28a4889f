"""The agent built with TOVA_GDI_CAPTURE=ON under Wine, where desktop duplication never opens: the GDI capture
serves a live picture through the tile path, and input lands where that picture says."""
import json
import os
import subprocess
import tempfile
import time
import unittest

from agent_harness import TITLE, AgentTestCase, probe, upgraded
from peer_client import payload
from protocol import (POINTER_SHAPE_HEADER_SIZE, POINTER_VISIBLE, FrameCodec, MessageType, frame_data,
                      parse_frame_header, parse_pointer_position, parse_pointer_shape)
from test_capture import OPEN_ERROR
from test_hands import IDC_CHAT_INPUT, MOUSE_MOVE, batch, record, to_wire

FRAME, STATUS, DISPLAY_LAYOUT = MessageType.Frame, MessageType.Status, MessageType.DisplayLayout
START_STREAM, INPUT_EVENTS = MessageType.StartStream, MessageType.InputEvents
POINTER_POSITION, POINTER_SHAPE = MessageType.PointerPosition, MessageType.PointerShape
WIDTH, HEIGHT = 1920, 1080
CELL = 32
IDC_SEND = 1003


def decode_into(canvas: str, tiles, workdir: str) -> str:
    """Pastes the JPEG tiles onto a black WIDTH x HEIGHT picture with ImageMagick; returns the PNG's path."""
    args = ["convert", "-size", f"{WIDTH}x{HEIGHT}", "xc:black"]
    for i, (h, jpeg) in enumerate(tiles):
        path = os.path.join(workdir, f"tile{i}.jpg")
        with open(path, "wb") as f:
            f.write(jpeg)
        args += [path, "-geometry", f"+{h['x']}+{h['y']}", "-composite"]
    out = os.path.join(workdir, canvas)
    subprocess.run(args + [out], check=True)
    return out


def differing_share(a: str, b: str, fuzz="25%") -> float:
    """The share of pixels whose colours differ by more than `fuzz` (JPEG blurs edges by less)."""
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", fuzz, a, b, "null:"], capture_output=True, text=True)
    return float(r.stderr.split()[0]) / (WIDTH * HEIGHT)


def colour_at(jpeg: bytes, x: int, y: int):
    """The red, green and blue values (0-255) of pixel (x, y) of a JPEG picture."""
    with tempfile.NamedTemporaryFile(suffix=".jpg") as f:
        f.write(jpeg)
        f.flush()
        p = f"p{{{x},{y}}}"
        out = subprocess.run(["convert", f.name, "-format", f"%[fx:int(255*{p}.r)] %[fx:int(255*{p}.g)] "
                              f"%[fx:int(255*{p}.b)]", "info:"], capture_output=True, text=True, check=True)
    return tuple(int(v) for v in out.stdout.split())


class ColourWindow:
    """A topmost window of one colour (covered with lines of text when `text`), shown by window_probe for `ms`
    milliseconds; with a step, it moves that many pixels right every `interval` ms."""

    def __init__(self, x, y, w, h, rgb, ms, step=0, interval=0, text=False):
        args = ["wine", os.environ["TOVA_PROBE_EXE"], "colour-window", x, y, w, h, hex(rgb), ms]
        if step:
            args += [step, interval] + (["text"] if text else [])
        self.proc = subprocess.Popen(list(map(str, args)), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "shown":
            raise AssertionError(f"the colour window did not show: {line!r}")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class GdiCapture(AgentTestCase):
    def frames_after(self, peer, count):
        conn = upgraded(peer.connections())
        return [(parse_frame_header(payload(m)), frame_data(payload(m))) for m in conn["messages"][count:] if m["type"] == FRAME]

    def message_count(self, peer):
        return len(upgraded(peer.connections())["messages"])

    def wait_quiet(self, peer, quiet=1.5, timeout=15):
        """Waits until no Frame arrived for `quiet` seconds; returns the message count then."""
        deadline = time.monotonic() + timeout
        count, since = self.message_count(peer), time.monotonic()
        while time.monotonic() < deadline:
            time.sleep(0.25)
            now_count = self.message_count(peer)
            if now_count != count:
                count, since = now_count, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return count
        self.fail("the picture never went quiet")

    def colour_window(self, *args, **kwargs):
        window = ColourWindow(*args, **kwargs)
        self.addCleanup(window.close)
        return window

    def test_live_picture_changes_only_idle_input_and_a_long_session(self):
        peer, agent, conn = self.start_until_status()
        statuses = [json.loads(payload(m)) for m in conn["messages"] if m["type"] == STATUS]
        self.assertEqual(statuses, [{"code": "capture_gdi", "message": OPEN_ERROR, "recoverable": True}])
        self.assertTrue([m for m in conn["messages"] if m["type"] == DISPLAY_LAYOUT], "the GDI capture is up")

        # Start-up: full-frame tiles of the desktop as it is.
        started = time.monotonic()
        before = self.message_count(peer)
        peer.act([{"op": "send", "type": START_STREAM, "payload": json.dumps({"codec": int(FrameCodec.Jpeg)})}])
        quiet_at = self.wait_quiet(peer)
        frames = self.frames_after(peer, before)
        full = [(h, j) for h, j in frames if h["flag"] == 1]
        self.assertTrue(full, "full-frame tiles arrive")
        first = full[0][0]["number"]
        whole = [(h, j) for h, j in full if h["number"] == first]
        for h, _ in frames:
            self.assertEqual((h["codec"], h["width"], h["height"]), (FrameCodec.Jpeg, WIDTH, HEIGHT))
        self.assertEqual(sum(h["rect_width"] * h["rect_height"] for h, _ in whole), WIDTH * HEIGHT)
        # The picture as the technician has it now: the first full frame and every tile after it (the
        # session indicator appears meanwhile).
        tiles = frames[frames.index(whole[0]):]
        with tempfile.TemporaryDirectory() as work:
            shot = os.path.join(work, "screen.png")
            subprocess.run(["import", "-window", "root", shot], check=True)
            picture = decode_into("picture.png", tiles, work)
            share = differing_share(picture, shot)
            if share >= 0.002:
                subprocess.run(["cp", picture, shot, os.environ.get("TOVA_E2E_KEEP", "/tmp")])
            self.assertLess(share, 0.002, "the picture is the Wine desktop, within JPEG tolerance")

        # A window of a known colour: tiles of its area only, in its colour.
        x, y, w, h = 600, 400, 200, 120
        window = self.colour_window(x, y, w, h, 0xE01020, 60000)
        self.wait_quiet(peer)
        changes = self.frames_after(peer, quiet_at)
        self.assertTrue(changes, "the new window is sent")
        left, top = x // CELL * CELL, y // CELL * CELL
        right, bottom = -(-(x + w) // CELL) * CELL, -(-(y + h) // CELL) * CELL
        covered = 0
        for hd, jpeg in changes:
            self.assertEqual(hd["flag"], 0, hd)
            self.assertGreaterEqual(hd["x"], left, hd)
            self.assertGreaterEqual(hd["y"], top, hd)
            self.assertLessEqual(hd["x"] + hd["rect_width"], right, hd)
            self.assertLessEqual(hd["y"] + hd["rect_height"], bottom, hd)
            covered += hd["rect_width"] * hd["rect_height"]
        self.assertGreaterEqual(covered, w * h)
        cx, cy = x + w // 2, y + h // 2
        centre = [(hd, j) for hd, j in changes if hd["x"] <= cx < hd["x"] + hd["rect_width"]
                  and hd["y"] <= cy < hd["y"] + hd["rect_height"]]
        self.assertTrue(centre, "a tile covers the window's centre")
        hd, jpeg = centre[-1]
        r, g, b = colour_at(jpeg, cx - hd["x"], cy - hd["y"])
        self.assertTrue(abs(r - 0xE0) < 24 and abs(g - 0x10) < 24 and abs(b - 0x20) < 24, (r, g, b))

        # Idle: nothing at all, and no rebuild.
        idle_from = self.message_count(peer)
        time.sleep(5)
        self.assertEqual(self.message_count(peer), idle_from, "an idle desktop sends nothing")

        # Input lands where the picture says: the window's centre in the picture is its centre on screen.
        peer.act([{"op": "send", "type": INPUT_EVENTS,
                   "payload_hex": batch(record(MOUSE_MOVE, x=to_wire(cx, WIDTH), y=to_wire(cy, HEIGHT)))}])
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            position = tuple(int(v) for v in probe("cursor").stdout.split())
            if position == (cx, cy):
                break
            time.sleep(0.1)
        self.assertEqual(position, (cx, cy))
        window.close()

        # Still streaming after 60 s: a window opened then is sent too.
        time.sleep(max(0.0, 61 - (time.monotonic() - started)))
        self.assertTrue(agent.running())
        count = self.wait_quiet(peer)
        self.colour_window(1200, 700, 96, 64, 0x20C040, 20000)
        self.wait_quiet(peer)
        late = self.frames_after(peer, count)
        self.assertTrue(late, "still streaming after 60 s")
        for hd, _ in late:
            self.assertGreaterEqual(hd["x"], 1184, hd)
            self.assertGreaterEqual(hd["y"], 672, hd)

        conn = upgraded(peer.connections())
        self.assertFalse(conn["ended"])
        codes = [json.loads(payload(m))["code"] for m in conn["messages"] if m["type"] == STATUS]
        self.assertEqual(codes, ["capture_gdi"], "one switch, no rebuild")

    def test_h264_without_an_encoder_reports_once_per_request_and_streams_tiles(self):
        peer, _, _ = self.start_until_status()

        def statuses_after(count):
            conn = upgraded(peer.connections())
            return [json.loads(payload(m)) for m in conn["messages"][count:] if m["type"] == STATUS]

        h264_init = {"code": "h264_init", "message": "no synchronous H.264 encoder MFT available",
                     "recoverable": True}
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                before = self.message_count(peer)
                peer.act([{"op": "send", "type": START_STREAM, "payload": json.dumps({"codec": 3})}])
                if attempt:
                    # The screen changes, so that a frame with content reaches the H.264 step again.
                    self.colour_window(600, 400, 200, 120, 0x2040E0, 4000)
                self.wait_quiet(peer)
                self.assertEqual(statuses_after(before), [h264_init], "one report per StartStream with codec 3")
                frames = self.frames_after(peer, before)
                self.assertTrue(frames, "the picture goes on as JPEG tiles")
                self.assertEqual({h["codec"] for h, _ in frames}, {FrameCodec.Jpeg})
                self.assertTrue([h for h, _ in frames if h["flag"] == 1], "with a full frame")


class GdiCapturePointer(AgentTestCase):
    """The pointer, which GDI grabs leave out of the picture, goes beside it: its shape once, its position when
    it moves, paced to the stream's frame rate."""

    def pointer_messages(self, peer):
        conn = upgraded(peer.connections())
        out = []
        for m in conn["messages"]:
            if m["type"] == POINTER_SHAPE:
                out.append(("shape", m["t"], parse_pointer_shape(payload(m))))
            elif m["type"] == POINTER_POSITION:
                out.append(("position", m["t"], parse_pointer_position(payload(m))))
        return out

    def move(self, peer, x, y):
        peer.act([{"op": "send", "type": MessageType.InputEvents,
                   "payload_hex": batch(record(MOUSE_MOVE, x=to_wire(x, WIDTH), y=to_wire(y, HEIGHT)))}])

    def wait_for_position(self, peer, x, y, timeout=10, unlike=None):
        """The first visible position at (x, y) (wearing another shape than `unlike`) and the pointer messages up
        to it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            messages = self.pointer_messages(peer)
            for i, (kind, _, m) in enumerate(messages):
                if (kind == "position" and m["flags"] & POINTER_VISIBLE and (m["x"], m["y"]) == (x, y)
                        and m["shape"] != unlike):
                    return m, messages[:i + 1]
            time.sleep(0.1)
        seen = [(k, {n: v for n, v in m.items() if n != "pixels"}) for k, _, m in self.pointer_messages(peer)]
        self.fail(f"no position at {x},{y}; pointer messages: {seen}")

    def system_cursor(self, name):
        """The system's cursor as a Wine program loads it: hotspot, size, and its colour bitmap's bytes."""
        words = probe("cursor-shape", name).stdout.split()
        return {"hot": (int(words[1]), int(words[2])), "size": (int(words[4]), int(words[5])),
                "format": words[7], "bits": bytes.fromhex(words[8])}

    def assert_is(self, shape, cursor, name):
        self.assertEqual((shape["hot_x"], shape["hot_y"]), cursor["hot"], name)
        self.assertEqual((shape["width"], shape["height"]), cursor["size"], name)
        self.assertEqual(len(shape["pixels"]), shape["width"] * shape["height"] * 4, name)
        # Wine's cursors are colour ones with alpha: the shape carries their pixels as they are.
        self.assertEqual(cursor["format"], "colour")
        self.assertEqual(shape["pixels"], cursor["bits"], f"the {name}'s own pixels")

    def test_arrow_then_ibeam_over_an_edit_control_each_shape_once(self):
        peer, agent, _ = self.start_until_status()
        arrow, ibeam = self.system_cursor("arrow"), self.system_cursor("ibeam")
        button = tuple(int(v) for v in probe("screen-point", TITLE, IDC_SEND).stdout.split())
        edit = tuple(int(v) for v in probe("screen-point", TITLE, IDC_CHAT_INPUT).stdout.split())
        self.move(peer, *button)  # before the stream: nothing is sent
        time.sleep(1)
        self.assertEqual(self.pointer_messages(peer), [])
        # A technician joins (the window then shows the chat) and the stream starts.
        peer.act([{"op": "send", "type": MessageType.TechnicianJoined, "payload": "Sam"},
                  {"op": "send", "type": START_STREAM, "payload": json.dumps({"codec": 2, "maxFps": 30})}])

        # Over a button of the agent's window: the arrow, at the pointer's hotspot.
        self.move(peer, button[0] + 1, button[1])
        at_button, before = self.wait_for_position(peer, button[0] + 1, button[1])
        self.assertEqual((at_button["width"], at_button["height"]), (WIDTH, HEIGHT))
        shapes = {m["id"]: m for kind, _, m in before if kind == "shape"}
        self.assertIn(at_button["shape"], shapes, "the shape came before the position that wears it")
        arrow_shape = shapes[at_button["shape"]]
        self.assert_is(arrow_shape, arrow, "arrow")

        # Over the chat input, an edit control: the I-beam, a shape of its own (the window sets it a moment after
        # the pointer arrived, so the first position there may still wear the arrow).
        self.move(peer, *edit)
        at_edit, before = self.wait_for_position(peer, *edit, unlike=at_button["shape"])
        shapes = {m["id"]: m for kind, _, m in before if kind == "shape"}
        self.assert_is(shapes[at_edit["shape"]], ibeam, "I-beam")

        # A sweep of 60 moves 10 ms apart over the button row: positions at most at 30 a second, and the arrow
        # comes back by its id, not sent again.
        sweep_from = len(self.pointer_messages(peer))
        started = time.monotonic()
        for i in range(60):
            self.move(peer, button[0] - 30 + i, button[1])
            time.sleep(0.01)
        swept = time.monotonic() - started
        last, _ = self.wait_for_position(peer, button[0] + 29, button[1])
        self.assertEqual(last["shape"], at_button["shape"])
        sweep = self.pointer_messages(peer)[sweep_from:]
        positions = [(t, m) for kind, t, m in sweep if kind == "position"]
        self.assertGreaterEqual(len(positions), 5, "the pointer was followed")
        self.assertLessEqual(len(positions), swept * 30 + 4, f"{len(positions)} positions in {swept:.2f} s")
        # The agent's own stamps (nowMs when sent): at most one position a frame interval of 1000 / 30 ms.
        gaps = [b[1]["time"] - a[1]["time"] for a, b in zip(positions, positions[1:])]
        self.assertGreaterEqual(min(gaps), 1000 // 30, f"at most one position a frame interval: {gaps}")
        self.assertEqual([m["id"] for kind, _, m in sweep if kind == "shape"], [], "the arrow is not sent again")
        all_shapes = [m["id"] for kind, _, m in self.pointer_messages(peer) if kind == "shape"]
        self.assertEqual(len(all_shapes), len(set(all_shapes)), f"each shape once: {all_shapes}")

        # A new StartStream (a new viewer) gets the shape worn now and the position again.
        count = len(self.pointer_messages(peer))
        peer.act([{"op": "send", "type": START_STREAM, "payload": json.dumps({"codec": 2, "maxFps": 30})}])
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and len(self.pointer_messages(peer)) < count + 2:
            time.sleep(0.1)
        again = self.pointer_messages(peer)[count:count + 2]
        self.assertEqual([k for k, _, _ in again], ["shape", "position"], again)
        self.assertEqual(again[0][2]["id"], at_button["shape"])
        self.assertEqual((again[1][2]["x"], again[1][2]["y"]), (button[0] + 29, button[1]))
        self.assertEqual(len(again[0][2]["pixels"]) + POINTER_SHAPE_HEADER_SIZE,
                         POINTER_SHAPE_HEADER_SIZE + arrow_shape["width"] * arrow_shape["height"] * 4)
        self.assertTrue(agent.running())


if __name__ == "__main__":
    unittest.main()
