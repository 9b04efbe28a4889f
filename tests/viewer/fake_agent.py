#!/usr/bin/python3
"""A stand-in agent for the viewer tests that need no Wine: connects to the server, prints the support code
it gets ("code 123456789"), and on StartStream sends a test picture:

    fake_agent.py --port 443 --ca ca.pem [--h264 stream.h264 [--start N] --width W --height H]
                  [--load DIR --fps 60 --seconds 60 --sent-log FILE] [--clipboard TEXT]

With --h264 the picture asked for with codec 3 is that Annex B stream, one Frame message (codec 3) per access unit, the key-frame
flag set on those holding an IDR slice; with --load, the JPEG files of DIR (sorted by name) as full-frame
tiles, one every 1/fps s, over and over, paced as the agent paces them (StreamSettings' maxFps lowers the
rate, StopStream stops), each send written to FILE as "<frame number> <file index> <time.time() in ms>";
without either, one full-frame JPEG primer of a blue picture. Every message it receives is printed as
"got <type> <length> <first bytes>". A ClipboardGet is answered with --clipboard's text.

Commands on standard input, one a line, act as the agent would: "chat TEXT", "clipboard TEXT" (a ClipboardText
nobody asked for), "status JSON", "pointer ID X Y" (the pointer at X, Y of the picture, wearing shape ID: a
16 x 16 green square with its hotspot at 2, 3, whose PointerShape goes before the first position that wears
it; ID 0 hides the pointer), "close" (ends the connection with a close frame, as the agent does when its user
closes the window) and "drop" (the connection goes away without one, as when the network fails).
"""
import argparse
import asyncio
import glob
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools", "peer"))
import websockets  # noqa: E402

from protocol import FRAME_HEADER, FrameCodec, MessageType, pointer_position, pointer_shape  # noqa: E402

POINTER_SIDE, POINTER_HOT = 16, (2, 3)


def access_units(stream: bytes):
    """Splits an Annex B stream into access units (at each access unit delimiter, or before SPS/IDR/slice
    starts that begin a new picture), with a flag for those that hold an IDR slice."""
    starts = []
    i = 0
    while True:
        i = stream.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        begin = i - 1 if i > 0 and stream[i - 1] == 0 else i
        starts.append((begin, i + 3))
        i += 3
    nals = []
    for n, (begin, body) in enumerate(starts):
        end = starts[n + 1][0] if n + 1 < len(starts) else len(stream)
        nals.append((stream[begin:end], stream[body] & 0x1F, stream[body + 1] if body + 1 < len(stream) else 0))
    units, current, has_slice, key = [], b"", False, False
    for data, kind, first in nals:
        first_mb_zero = bool(first & 0x80)  # first_mb_in_slice == 0: ue(v) of 0 is the single bit 1
        new_picture = kind in (9, 7, 8, 6) or (kind in (1, 5) and first_mb_zero)
        if has_slice and new_picture:
            units.append((current, key))
            current, has_slice, key = b"", False, False
        current += data
        if kind in (1, 5):
            has_slice = True
            key = key or kind == 5
    if current:
        units.append((current, key))
    return units


def frame(codec, key, width, height, number, data):
    header = FRAME_HEADER.pack(0, codec, 1 if key else 0, 1, width, height, number, int(time.monotonic() * 1000),
                               0, 0, width, height)
    return bytes([MessageType.Frame]) + header + data


def blue_jpeg(width, height) -> bytes:
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "p.jpg")
        subprocess.run(["convert", "-size", f"{width}x{height}", "xc:#2040c0", out], check=True)
        with open(out, "rb") as f:
            return f.read()


class Load:
    """The --load stream: full-frame JPEG tiles from files, paced to the technician's frame rate."""

    def __init__(self, ws, args):
        self.ws, self.args = ws, args
        self.files = sorted(glob.glob(os.path.join(args.load, "*.jpg")))
        self.fps = args.fps
        self.task = None
        self.log = open(args.sent_log, "w", encoding="ascii") if args.sent_log else None

    def settings(self, payload: bytes):
        text = payload.decode("utf-8", "replace")
        at = text.find('"maxFps":')
        if at >= 0:
            digits = "".join(ch for ch in text[at + 9:at + 14] if ch.isdigit())
            asked = int(digits or 0)
            # As the agent paces: 1..59 frames a second; 0 or 60 and more paces nothing, which here is the
            # load's own rate.
            self.fps = asked if 0 < asked < self.args.fps else self.args.fps

    def start(self, payload: bytes):
        self.settings(payload)
        if self.task is None:
            self.task = asyncio.get_running_loop().create_task(self.send_all())

    def stop(self):
        if self.task is not None:
            self.task.cancel()
            self.task = None

    async def send_all(self):
        end = time.monotonic() + self.args.seconds
        number = 0
        last = 0.0
        while time.monotonic() < end:
            wait = last + 1.0 / self.fps - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            last = time.monotonic()
            index = number % len(self.files)
            with open(self.files[index], "rb") as f:
                data = f.read()
            number += 1
            if self.log:
                self.log.write(f"{number} {index} {time.time() * 1000:.1f}\n")
            await self.ws.send(frame(FrameCodec.Jpeg, True, self.args.width, self.args.height, number, data))
        if self.log:
            self.log.flush()
        print(f"load sent {number} frames", flush=True)


async def commands(ws, args):
    """Acts on the lines of standard input until it ends."""
    shapes_sent = set()
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while line := (await reader.readline()).decode("utf-8").rstrip("\n"):
        word, _, rest = line.partition(" ")
        # Said first: the end of the connection ends this task too.
        print(f"did {word}", flush=True)
        if word == "chat":
            await ws.send(bytes([MessageType.Chat]) + rest.encode())
        elif word == "clipboard":
            await ws.send(bytes([MessageType.ClipboardText]) + rest.encode())
        elif word == "status":
            await ws.send(bytes([MessageType.Status]) + rest.encode())
        elif word == "pointer":
            shape, x, y = (int(v) for v in rest.split())
            if shape and shape not in shapes_sent:
                shapes_sent.add(shape)
                green = bytes([0x40, 0xC0, 0x20, 0xFF]) * (POINTER_SIDE * POINTER_SIDE)
                await ws.send(bytes([MessageType.PointerShape]) +
                              pointer_shape(shape, POINTER_SIDE, POINTER_SIDE, *POINTER_HOT, green))
            await ws.send(bytes([MessageType.PointerPosition]) +
                          pointer_position(shape != 0, args.width, args.height, 1, int(time.monotonic() * 1000),
                                           x if shape else 0, y if shape else 0, shape))
        elif word == "close":
            await ws.close()
        elif word == "drop":
            # No close frame: the TCP connection goes away under the TLS session.
            ws.transport.get_extra_info("socket").shutdown(socket.SHUT_RDWR)
            ws.transport.abort()


async def run(args):
    ctx = ssl.create_default_context(cafile=args.ca)
    async with websockets.connect(f"wss://localhost:{args.port}/api/v1/support/ws", ssl=ctx, compression=None,
                                  ping_interval=None, max_size=None) as ws:
        await ws.send(bytes([MessageType.Announce]) + b'{"hostname":"fake-agent","user":"test","os":"none"}')
        layout = ('{"active":0,"monitors":[{"id":0,"name":"display0","x":0,"y":0,"width":%d,"height":%d,'
                  '"primary":true,"attached":true,"scalePercent":100},{"id":1,"name":"display1","x":%d,"y":0,'
                  '"width":1280,"height":720,"primary":false,"attached":true,"scalePercent":125}]}'
                  % (args.width, args.height, args.width))
        await ws.send(bytes([MessageType.DisplayLayout]) + layout.encode())
        load = Load(ws, args) if args.load else None
        commander = asyncio.get_running_loop().create_task(commands(ws, args))
        try:
            await serve(ws, args, load)
        except websockets.ConnectionClosed:
            print("connection closed", flush=True)
        commander.cancel()


async def serve(ws, args, load):
    async for message in ws:
        kind = message[0]
        print(f"got {kind} {len(message) - 1} {message[1:200].decode('utf-8', 'replace')}", flush=True)
        if kind == MessageType.SupportCode:
            print(f"code {message[1:].decode()}", flush=True)
        elif kind == MessageType.Ping:
            await ws.send(bytes([MessageType.Pong]))
        elif kind == MessageType.StreamSettings and load:
            load.settings(message[1:])
        elif kind == MessageType.StopStream and load:
            load.stop()
        elif kind == MessageType.StartStream and load:
            load.start(message[1:])
        elif kind == MessageType.ClipboardGet and args.clipboard is not None:
            await ws.send(bytes([MessageType.ClipboardText]) + args.clipboard.encode())
        elif kind == MessageType.StartStream:
            if args.h264 and b'"codec":3' in message:
                with open(args.h264, "rb") as f:
                    units = access_units(f.read())
                units = units[args.start:]
                for n, (data, key) in enumerate(units):
                    await ws.send(frame(FrameCodec.H264, key, args.width, args.height, n + 1, data))
                    await asyncio.sleep(0.04)
                print(f"sent {len(units)} access units", flush=True)
            else:
                await ws.send(frame(FrameCodec.Jpeg, True, args.width, args.height, 1,
                                    blue_jpeg(args.width, args.height)))
        elif kind == MessageType.EndSession:
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--h264")
    parser.add_argument("--start", type=int, default=0, help="leave out the first N access units")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=360)
    parser.add_argument("--load", help="a directory of JPEG files to stream as full frames")
    parser.add_argument("--fps", type=int, default=60)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--sent-log")
    parser.add_argument("--clipboard", help="the text a ClipboardGet answers")
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
