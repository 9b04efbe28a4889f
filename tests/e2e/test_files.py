"""Files both ways under Wine: the technician's file lands in Downloads (checked by its hash), one cancelled
halfway leaves nothing, bad names are refused with their reasons, and the user sends a file chosen through the
standard dialog.

Downloads is redirected for the run: the prefix's "User Shell Folders" value of FOLDERID_Downloads
({374DE290-123F-4565-9164-39C4925E467B}), which SHGetKnownFolderPath reads first, names a temporary directory;
the old value is put back afterwards.
"""
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from agent_harness import TITLE, AgentTestCase, probe
from peer_client import payload
from protocol import (FILE_CHUNK_MAX, FILE_WINDOW, FileCancelReason, MessageType, file_chunk, file_end, file_offer,
                      parse_file_ack, parse_file_cancel, parse_file_offer, parse_file_chunk, file_ack)

FILES_TITLE = "TOVA Remote Support - Files"
DIALOG_TITLE = "Send a file to your technician"
IDC_SEND_FILE = 1004
IDOK = 1
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
DOWNLOADS_VALUE = "{374DE290-123F-4565-9164-39C4925E467B}"


def wine_path(path: str) -> str:
    return "Z:" + path.replace("/", "\\")


def reg(*args):
    return subprocess.run(["wine", "reg", *args], capture_output=True, text=True, timeout=60)


def cancel_id(row):
    return 3002 + row * 4


class FilesTestCase(AgentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tova-files-")
        cls.downloads = os.path.join(cls.root, "Downloads")
        os.mkdir(cls.downloads)
        old = reg("query", SHELL_FOLDERS, "/v", DOWNLOADS_VALUE)
        cls.old_value = None
        for line in old.stdout.splitlines():
            if DOWNLOADS_VALUE in line:
                cls.old_value = line.split("REG_EXPAND_SZ", 1)[-1].split("REG_SZ", 1)[-1].strip()
        r = reg("add", SHELL_FOLDERS, "/v", DOWNLOADS_VALUE, "/t", "REG_EXPAND_SZ", "/d", wine_path(cls.downloads),
                "/f")
        assert r.returncode == 0, r.stdout + r.stderr

    @classmethod
    def tearDownClass(cls):
        if cls.old_value:
            reg("add", SHELL_FOLDERS, "/v", DOWNLOADS_VALUE, "/t", "REG_EXPAND_SZ", "/d", cls.old_value, "/f")
        else:
            reg("delete", SHELL_FOLDERS, "/v", DOWNLOADS_VALUE, "/f")
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))

    def start_session(self):
        peer = self.start_peer()
        agent = self.start_agent()
        agent.wait_window()
        peer.wait_messages(1, timeout=20)  # the announce
        peer.act([{"op": "send", "type": MessageType.TechnicianJoined, "payload": "Sam"}])
        deadline = time.monotonic() + 15
        while not any(c["id"] == IDC_SEND_FILE and c["visible"] for c in agent.controls()):
            self.assertLess(time.monotonic(), deadline, "no \"Send a file...\" in the session")
            time.sleep(0.1)
        return peer, agent

    def sent(self, peer, kind):
        return [payload(m) for m in peer.wait_connection()["messages"] if m["type"] == kind]

    def wait_sent(self, peer, kind, predicate=lambda ps: ps, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            found = self.sent(peer, kind)
            if predicate(found):
                return found
            if time.monotonic() > deadline:
                self.fail(f"messages of type {kind} never matched: {len(found)} seen")
            time.sleep(0.1)

    def written(self, peer, file_id):
        acks = [parse_file_ack(p) for p in self.sent(peer, MessageType.FileAck)]
        return max([a["written"] for a in acks if a["id"] == file_id], default=0)

    def send_chunks(self, peer, file_id, data, start, stop):
        """Sends data[start:stop] as chunks, keeping within the window by the agent's acknowledgements."""
        at = start
        while at < stop:
            deadline = time.monotonic() + 30
            while at - self.written(peer, file_id) + FILE_CHUNK_MAX > FILE_WINDOW:
                self.assertLess(time.monotonic(), deadline, "no acknowledgement")
                time.sleep(0.02)
            batch = []
            room = FILE_WINDOW - (at - self.written(peer, file_id))
            while at < stop and room >= FILE_CHUNK_MAX:
                piece = data[at:min(stop, at + FILE_CHUNK_MAX)]
                batch.append({"op": "send", "type": MessageType.FileChunk,
                              "payload_hex": file_chunk(file_id, at, piece).hex()})
                at += len(piece)
                room -= FILE_CHUNK_MAX
            peer.act(batch)

    def files_window_rows(self):
        r = probe("dump", FILES_TITLE)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return json.loads(r.stdout)["controls"]

    def wait_row_text(self, predicate, timeout=30.0):
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            r = probe("dump", FILES_TITLE)
            if r.returncode == 0:
                last = [c["text"] for c in json.loads(r.stdout)["controls"] if c["class"] == "Static" and c["visible"]]
                if any(predicate(t) for t in last):
                    return last
            time.sleep(0.2)
        self.fail(f"no row matched; last seen: {last!r}")


class FromTheTechnician(FilesTestCase):
    def test_a_50_mib_file_lands_in_downloads_whole(self):
        peer, agent = self.start_session()
        data = os.urandom(50 << 20)
        peer.act([{"op": "send", "type": MessageType.FileOffer,
                   "payload_hex": file_offer(1, len(data), hashlib.sha256(data).digest(), "big file.bin").hex()}])
        self.send_chunks(peer, 1, data, 0, len(data))
        peer.act([{"op": "send", "type": MessageType.FileEnd, "payload_hex": file_end(1).hex()}])
        acks = self.wait_sent(peer, MessageType.FileAck, lambda ps: any(parse_file_ack(p)["done"] for p in ps))
        self.assertEqual(parse_file_ack(acks[-1]), {"id": 1, "written": len(data), "done": True})
        self.assertEqual(os.listdir(self.downloads), ["big file.bin"])
        with open(os.path.join(self.downloads, "big file.bin"), "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).digest(), hashlib.sha256(data).digest())
        self.assertEqual(self.sent(peer, MessageType.FileCancel), [])
        rows = self.wait_row_text(lambda t: "Saved in Downloads as big file.bin" in t)
        self.assertTrue(any("big file.bin (50 MB) from Sam" in t for t in rows), rows)
        controls = self.files_window_rows()
        self.assertTrue(any(c["text"] == "Show in folder" and c["visible"] for c in controls), controls)
        # A second file of the same name takes the next number; the first is untouched.
        small = b"second"
        peer.act([{"op": "send", "type": MessageType.FileOffer,
                   "payload_hex": file_offer(2, len(small), hashlib.sha256(small).digest(), "big file.bin").hex()},
                  {"op": "send", "type": MessageType.FileChunk, "payload_hex": file_chunk(2, 0, small).hex()},
                  {"op": "send", "type": MessageType.FileEnd, "payload_hex": file_end(2).hex()}])
        self.wait_sent(peer, MessageType.FileAck,
                       lambda ps: any(parse_file_ack(p)["done"] and parse_file_ack(p)["id"] == 2 for p in ps))
        self.assertEqual(sorted(os.listdir(self.downloads)), ["big file (1).bin", "big file.bin"])

    def test_cancelled_halfway_by_the_user_leaves_nothing(self):
        peer, agent = self.start_session()
        data = os.urandom(8 << 20)
        peer.act([{"op": "send", "type": MessageType.FileOffer,
                   "payload_hex": file_offer(5, len(data), hashlib.sha256(data).digest(), "half.bin").hex()}])
        self.send_chunks(peer, 5, data, 0, len(data) // 2)
        deadline = time.monotonic() + 15
        while self.written(peer, 5) < len(data) // 2:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        self.assertEqual(len(os.listdir(self.downloads)), 1)  # the temporary file
        self.wait_row_text(lambda t: "Receiving: 50 %" in t)
        r = probe("click", FILES_TITLE, cancel_id(0))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        cancels = self.wait_sent(peer, MessageType.FileCancel)
        self.assertEqual(parse_file_cancel(cancels[0])["reason"], FileCancelReason.Cancelled)
        deadline = time.monotonic() + 10
        while os.listdir(self.downloads):
            self.assertLess(time.monotonic(), deadline, os.listdir(self.downloads))
            time.sleep(0.05)
        self.wait_row_text(lambda t: "Not saved: cancelled by the user" in t)

    def test_a_dropped_session_removes_the_partial_file(self):
        peer, agent = self.start_session()
        data = os.urandom(2 << 20)
        peer.act([{"op": "send", "type": MessageType.FileOffer,
                   "payload_hex": file_offer(6, len(data), hashlib.sha256(data).digest(), "cut.bin").hex()}])
        self.send_chunks(peer, 6, data, 0, len(data) // 2)
        deadline = time.monotonic() + 15
        while self.written(peer, 6) < len(data) // 2:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        peer.act([{"op": "drop"}])
        deadline = time.monotonic() + 10
        while os.listdir(self.downloads):
            self.assertLess(time.monotonic(), deadline, os.listdir(self.downloads))
            time.sleep(0.05)

    def test_bad_names_and_lies_are_refused_with_their_reasons(self):
        peer, agent = self.start_session()
        digest = hashlib.sha256(b"x").digest()
        names = [b"", b"..", b"C:\\", b"\\\\?\\C:\\x", b"CON", b"aux.txt", b"a:b", b"trail.", b"trail ",
                 b"x" * 1000, b"\xff\xfe.txt", b"..\\..\\evil.exe"]
        actions = [{"op": "send", "type": MessageType.FileOffer,
                    "payload_hex": file_offer(100 + i, 1, digest, name).hex()} for i, name in enumerate(names)]
        # Sizes: 0, over 2 GiB, "negative"; a second offer of a used id; a chunk of an unknown id.
        actions += [{"op": "send", "type": MessageType.FileOffer, "payload_hex": file_offer(200, 0, digest, "a").hex()},
                    {"op": "send", "type": MessageType.FileOffer,
                     "payload_hex": file_offer(201, (2 << 30) + 1, digest, "a").hex()},
                    {"op": "send", "type": MessageType.FileOffer,
                     "payload_hex": file_offer(202, (1 << 64) - 1, digest, "a").hex()},
                    {"op": "send", "type": MessageType.FileOffer, "payload_hex": file_offer(105, 1, digest, "a").hex()},
                    {"op": "send", "type": MessageType.FileChunk, "payload_hex": file_chunk(999, 0, b"x").hex()}]
        peer.act(actions)
        cancels = self.wait_sent(peer, MessageType.FileCancel, lambda ps: len(ps) >= len(actions))
        got = {}
        for c in map(parse_file_cancel, cancels):
            got.setdefault(c["id"], (c["reason"], c["text"]))
        bad_name = FileCancelReason.BadName
        expected = {
            100: FileCancelReason.BadMessage,  # empty: the offer has no name
            101: bad_name, 102: bad_name, 103: bad_name, 104: bad_name, 105: bad_name, 106: bad_name,
            107: bad_name, 108: bad_name, 109: bad_name, 110: bad_name, 111: bad_name,
            200: FileCancelReason.BadSize, 201: FileCancelReason.BadSize, 202: FileCancelReason.BadSize,
            999: FileCancelReason.UnknownId,
        }
        for file_id, reason in expected.items():
            self.assertEqual(got[file_id][0], reason, (file_id, got.get(file_id)))
        self.assertEqual(got[105][1], "the name is a reserved device name")
        self.assertEqual(got[109][1], "the name is longer than 255 UTF-16 units")
        self.assertEqual(got[110][1], "the name is not valid UTF-8")
        # The id 105 came twice: the second offer, fine in itself, is refused as a used id.
        self.assertEqual([parse_file_cancel(c)["reason"] for c in cancels if parse_file_cancel(c)["id"] == 105],
                         [FileCancelReason.BadName, FileCancelReason.DuplicateId])
        self.assertEqual(os.listdir(self.downloads), [])
        # The session goes on.
        peer.act([{"op": "send", "type": MessageType.Ping}])
        self.wait_sent(peer, MessageType.Pong)


class DownloadsThatCannotBeWritten(FilesTestCase):
    def test_an_offer_is_refused_in_words_and_nothing_is_written(self):
        # Downloads named inside a regular file: neither found nor made.
        blocker = os.path.join(self.root, "not a folder")
        with open(blocker, "w") as f:
            f.write("x")
        r = reg("add", SHELL_FOLDERS, "/v", DOWNLOADS_VALUE, "/t", "REG_EXPAND_SZ", "/d",
                wine_path(os.path.join(blocker, "Downloads")), "/f")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.addCleanup(reg, "add", SHELL_FOLDERS, "/v", DOWNLOADS_VALUE, "/t", "REG_EXPAND_SZ", "/d",
                        wine_path(self.downloads), "/f")
        peer, agent = self.start_session()
        data = b"hello"
        peer.act([{"op": "send", "type": MessageType.FileOffer,
                   "payload_hex": file_offer(1, len(data), hashlib.sha256(data).digest(), "a.txt").hex()}])
        cancel = parse_file_cancel(self.wait_sent(peer, MessageType.FileCancel)[0])
        self.assertEqual(cancel["reason"], FileCancelReason.CannotWrite, cancel)
        self.assertRegex(cancel["text"], r"^the Downloads folder cannot be (found|written): ")
        self.assertEqual(os.listdir(self.downloads), [])


class FromTheUser(FilesTestCase):
    def test_the_file_chosen_in_the_dialog_goes_to_the_technician(self):
        peer, agent = self.start_session()
        source = os.path.join(self.root, "notes for sam.txt")
        data = os.urandom(3 * FILE_CHUNK_MAX + 99)
        with open(source, "wb") as f:
            f.write(data)
        r = probe("command", TITLE, IDC_SEND_FILE)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = probe("wait-window", DIALOG_TITLE, 20000, timeout=40)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        dialog = json.loads(probe("dump", DIALOG_TITLE).stdout)["controls"]
        name_box = next(c["id"] for c in dialog if c["id"] in (1148, 1152) and c["visible"])
        r = probe("set-text", DIALOG_TITLE, name_box, wine_path(source))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = probe("command", DIALOG_TITLE, IDOK)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        offers = self.wait_sent(peer, MessageType.FileOffer)
        offer = parse_file_offer(offers[0])
        self.assertEqual(offer["name"], b"notes for sam.txt")
        self.assertEqual(offer["size"], len(data))
        self.assertEqual(offer["sha256"], hashlib.sha256(data).digest())
        self.assertTrue(offer["id"] & 0x80000000)
        chunks = self.wait_sent(peer, MessageType.FileChunk, lambda ps: sum(len(p) - 12 for p in ps) >= len(data))
        got = b"".join(parse_file_chunk(p)["data"] for p in chunks)
        self.assertEqual(got, data)
        self.wait_sent(peer, MessageType.FileEnd)
        peer.act([{"op": "send", "type": MessageType.FileAck,
                   "payload_hex": file_ack(offer["id"], len(data), True).hex()}])
        self.wait_row_text(lambda t: t.endswith("Sent") and "notes for sam.txt" in t)


if __name__ == "__main__":
    unittest.main()
