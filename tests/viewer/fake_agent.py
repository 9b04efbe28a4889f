#!/usr/bin/python3
"""A stand-in agent for the viewer tests that need no Wine: connects to the server, prints the support code
it gets ("code 123456789"), and on StartStream sends a test picture:

    fake_agent.py --port 443 --ca ca.pem [--h264 stream.h264 [--start N] --width W --height H]

With --h264 the picture is that Annex B stream, one Frame message (codec 3) per access unit, the key-frame
flag set on those holding an IDR slice; without it, one full-frame JPEG primer of a blue picture. Every
message it receives is printed as "got <type> <length>".
"""
import argparse
import asyncio
import os
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools", "peer"))
import websockets  # noqa: E402

from protocol import FRAME_HEADER, FrameCodec, MessageType  # noqa: E402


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
        async for message in ws:
            kind = message[0]
            print(f"got {kind} {len(message) - 1} {message[1:200].decode('utf-8', 'replace')}", flush=True)
            if kind == MessageType.SupportCode:
                print(f"code {message[1:].decode()}", flush=True)
            elif kind == MessageType.Ping:
                await ws.send(bytes([MessageType.Pong]))
            elif kind == MessageType.StartStream:
                if args.h264:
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
    asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    main()
