"""The agent built with TOVA_GDI_CAPTURE=ON under Wine, where desktop duplication never opens: the GDI capture
serves a live picture through the tile path, and input lands where that picture says."""
import json
import os
import subprocess
import tempfile
import time
import unittest

from agent_harness import AgentTestCase, probe, upgraded
from peer_client import payload
from protocol import FrameCodec, MessageType, frame_data, parse_frame_header
from test_capture import OPEN_ERROR
from test_hands import MOUSE_MOVE, batch, record, to_wire

FRAME, STATUS, DISPLAY_LAYOUT = MessageType.Frame, MessageType.Status, MessageType.DisplayLayout
START_STREAM, INPUT_EVENTS = MessageType.StartStream, MessageType.InputEvents
WIDTH, HEIGHT = 1920, 1080
CELL = 32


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


if __name__ == "__main__":
    unittest.main()
