"""Streaming under Wine, where desktop duplication never opens: the GDI primers keep a picture going until
the capture retry gives up."""
import json
import os
import subprocess
import tempfile
import time
import unittest

from agent_harness import AgentTestCase, upgraded
from peer_client import payload
from protocol import FrameCodec, MessageType, frame_data, parse_frame_header

FRAME, STATUS, DISPLAY_LAYOUT, START_STREAM = (MessageType.Frame, MessageType.Status, MessageType.DisplayLayout,
                                               MessageType.StartStream)
OPEN_ERROR = "IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001"


def jpeg_size_and_spread(jpeg: bytes):
    """Width, height and the standard deviation of the grey level (0 for a blank picture), by ImageMagick."""
    with tempfile.NamedTemporaryFile(suffix=".jpg") as f:
        f.write(jpeg)
        f.flush()
        out = subprocess.run(["convert", f.name, "-colorspace", "Gray", "-format", "%w %h %[fx:standard_deviation]",
                              "info:"], capture_output=True, text=True, check=True).stdout.split()
    return int(out[0]), int(out[1]), float(out[2])


class CaptureNeverOpens(AgentTestCase):
    def test_primers_while_down_then_the_retry_gives_up(self):
        peer, _, conn = self.start_until_status()
        statuses = [json.loads(payload(m)) for m in conn["messages"] if m["type"] == STATUS]
        self.assertEqual(statuses[0], {"code": "capture_init", "message": OPEN_ERROR, "recoverable": True})
        self.assertFalse([m for m in conn["messages"] if m["type"] == DISPLAY_LAYOUT])
        before = len(conn["messages"])

        started = time.monotonic()
        peer.act([{"op": "send", "type": START_STREAM, "payload": "{}"}])
        conn = peer.wait_ended(timeout=60)
        elapsed = time.monotonic() - started
        self.assertGreater(elapsed, 30)

        after = conn["messages"][before:]
        self.assertEqual(after[0]["type"], FRAME, "a primer goes out at once")
        session_statuses = [json.loads(payload(m)) for m in after if m["type"] == STATUS]
        self.assertEqual(session_statuses, [
            {"code": "rebuild", "message": OPEN_ERROR, "recoverable": True},
            {"code": "rebuild", "message": OPEN_ERROR, "recoverable": False},
        ])
        self.assertEqual(after[-1]["type"], STATUS, "nothing follows the final rebuild status")
        self.assertEqual(conn["client_close"]["code"], 1000)

        frames = [m for m in after if m["type"] == FRAME]
        headers = [parse_frame_header(payload(m)) for m in frames]
        numbers = [h["number"] for h in headers]
        self.assertEqual(numbers, sorted(set(numbers)), "frame numbers increase")
        for h in headers:
            self.assertEqual((h["fixed0"], h["codec"], h["flag"], h["fixed1"], h["x"], h["y"]),
                             (0, FrameCodec.Jpeg, 1, 1, 0, 0))
            self.assertEqual((h["width"], h["height"], h["rect_width"], h["rect_height"]), (1920, 1080, 1920, 1080))
        # The agent's own clock stamps each frame once it is grabbed and encoded, so a gap is the more than
        # 2000 ms between the primer attempts plus the difference of two encoding times: over 100 ms on a
        # loaded machine. (The exact spacing is the native CaptureRecovery tests' business.)
        gaps = [b["time"] - a["time"] for a, b in zip(headers, headers[1:])]
        self.assertGreater(min(gaps), 1750, gaps)
        self.assertLess(max(gaps), 3000, gaps)
        # About one every 2 s for the whole 30 s: no gap of 3 s, and the last within 3 s of the give-up (how many
        # fit depends on how long each primer's encoding took).
        self.assertGreater(headers[-1]["time"] - headers[0]["time"], 27000, gaps)
        width, height, spread = jpeg_size_and_spread(frame_data(payload(frames[0])))
        self.assertEqual((width, height), (1920, 1080))
        self.assertGreater(spread, 0.01, "the primer shows the screen (the agent's window), not a blank picture")

    def test_h264_asked_for_streams_exactly_what_jpeg_streams(self):
        # No frame with content ever reaches the H.264 step while the capture is down: the primers and the
        # rebuild report go out as for codec 2, and no "h264_init".
        peer, _, conn = self.start_until_status()
        before = len(conn["messages"])
        peer.act([{"op": "send", "type": START_STREAM, "payload": json.dumps({"codec": 3})}])
        time.sleep(5)
        after = upgraded(peer.connections())["messages"][before:]
        self.assertEqual(after[0]["type"], FRAME, "a primer goes out at once")
        self.assertEqual([json.loads(payload(m)) for m in after if m["type"] == STATUS],
                         [{"code": "rebuild", "message": OPEN_ERROR, "recoverable": True}])
        headers = [parse_frame_header(payload(m)) for m in after if m["type"] == FRAME]
        self.assertGreaterEqual(len(headers), 2)
        for h in headers:
            self.assertEqual((h["codec"], h["flag"], h["rect_width"], h["rect_height"]),
                             (FrameCodec.Jpeg, 1, 1920, 1080))


if __name__ == "__main__":
    unittest.main()
