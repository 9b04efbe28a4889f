"""The agent's wire protocol as the Python side sees it: message types, the Frame header and the input
event records. The agent's own definitions are session/message_type.h, session/frame_message.h and
input/input_event.h; keep this module in step with them.

Every message is one type byte followed by its payload.
"""
import enum
import struct


class MessageType(enum.IntEnum):
    """The type byte that opens every message (names as in session/message_type.h)."""

    # agent to server
    Announce = 1
    DisplayLayout = 2
    Frame = 4
    Status = 5
    ClipboardText = 6
    Pong = 7
    # server to agent
    StartStream = 20
    StopStream = 21
    StreamSettings = 22
    SelectDisplay = 23
    InputEvents = 24
    ClipboardSet = 25
    Ping = 26
    EndSession = 27
    ClipboardGet = 28
    TechnicianJoined = 29
    ConsentRequest = 30
    # the support window's conversation
    NewCodeRequest = 40  # agent to server
    SupportCode = 41  # server to agent
    Chat = 42  # both directions


# --- Frame messages: a 28-byte header, then one JPEG file or one H.264 sample ---


class FrameCodec(enum.IntEnum):
    Jpeg = 2
    H264 = 3


# Big-endian: fixed 0, codec, flag, fixed 1, frame width, frame height, frame number, time (ms), then the
# data's rectangle: x, y, width, height.
FRAME_HEADER = struct.Struct(">BBBBHHIQHHHH")
FRAME_HEADER_SIZE = FRAME_HEADER.size  # 28
FRAME_HEADER_FIELDS = ("fixed0", "codec", "flag", "fixed1", "width", "height", "number", "time", "x", "y",
                       "rect_width", "rect_height")
assert FRAME_HEADER_SIZE == 28


def parse_frame_header(payload: bytes) -> dict:
    """The header fields of a Frame message's payload (the bytes after the type byte), by name."""
    return dict(zip(FRAME_HEADER_FIELDS, FRAME_HEADER.unpack_from(payload)))


def frame_data(payload: bytes) -> bytes:
    """The JPEG file or H.264 sample that follows the header."""
    return payload[FRAME_HEADER_SIZE:]


# --- InputEvents payloads: a big-endian record count, then 16-byte records ---


class InputEventKind(enum.IntEnum):
    MouseMove = 1
    MouseButton = 2
    MouseWheel = 3
    KeyScan = 4
    KeyText = 5


INPUT_RECORD = struct.Struct(">BBBBHHhhHH")  # kind, reserved, button, flags, x, y, wheelX, wheelY, code, reserved
INPUT_FLAG_DOWN = 0x01
INPUT_FLAG_EXTENDED = 0x02
assert INPUT_RECORD.size == 16


def input_record(kind, button=0, down=False, x=0, y=0, wheel_x=0, wheel_y=0, code=0, extended=False) -> bytes:
    flags = (INPUT_FLAG_DOWN if down else 0) | (INPUT_FLAG_EXTENDED if extended else 0)
    return INPUT_RECORD.pack(kind, 0, button, flags, x, y, wheel_x, wheel_y, code, 0)


def input_events(*records: bytes) -> bytes:
    """An InputEvents payload of the given records."""
    return struct.pack(">H", len(records)) + b"".join(records)
