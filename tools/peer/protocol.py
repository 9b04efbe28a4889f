"""The agent's wire protocol as the Python side sees it: message types, the Frame header, the pointer messages,
the input event records, the status codes, the size limits and the picture's default settings. The agent's own
definitions are session/message_type.h, session/frame_message.h, session/pointer_message.h, transfer/file_message.h,
input/input_event.h, input/parse_input_events.cpp, session/status.cpp, session/receive_loop.h, clipboard/clipboard_rules.h and
encode/stream_defaults.h; tools/peer/peer_selftest.py checks this module against them. The server writes the
viewer's wire module (/js/wire.js) from it.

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
    PointerPosition = 8
    PointerShape = 9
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
    # files, both directions (transfer/file_message.h)
    FileOffer = 44
    FileChunk = 45
    FileEnd = 46
    FileCancel = 47
    FileAck = 48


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


# --- the pointer, which the picture leaves out ---

# PointerPosition, big-endian: flags (bit 0: shown on the captured display), 0, the frame width and height of the
# picture it belongs to, the number of the last captured frame, the time (ms), the hotspot's x and y from the
# display's top left (0 while hidden) and the id of the shape it wears (0 while hidden).
POINTER_POSITION = struct.Struct(">BBHHIQHHI")
POINTER_POSITION_SIZE = POINTER_POSITION.size  # 26
POINTER_POSITION_FIELDS = ("flags", "reserved", "width", "height", "number", "time", "x", "y", "shape")
POINTER_VISIBLE = 0x01
assert POINTER_POSITION_SIZE == 26

# PointerShape, big-endian: the shape's id (not 0), width and height (1 to POINTER_MAX_SIDE), the hotspot's x and
# y inside it, then width x height pixels of 4 bytes: blue, green, red, alpha (straight), rows top-down.
POINTER_SHAPE_HEADER = struct.Struct(">IHHHH")
POINTER_SHAPE_HEADER_SIZE = POINTER_SHAPE_HEADER.size  # 12
POINTER_SHAPE_FIELDS = ("id", "width", "height", "hot_x", "hot_y")
POINTER_MAX_SIDE = 128
POINTER_SHAPE_MAX_SIZE = POINTER_SHAPE_HEADER_SIZE + POINTER_MAX_SIDE * POINTER_MAX_SIDE * 4
assert POINTER_SHAPE_HEADER_SIZE == 12


def parse_pointer_position(payload: bytes) -> dict:
    """The fields of a PointerPosition payload (the bytes after the type byte), by name."""
    return dict(zip(POINTER_POSITION_FIELDS, POINTER_POSITION.unpack_from(payload)))


def parse_pointer_shape(payload: bytes) -> dict:
    """The header fields of a PointerShape payload by name, and its BGRA bytes as "pixels"."""
    shape = dict(zip(POINTER_SHAPE_FIELDS, POINTER_SHAPE_HEADER.unpack_from(payload)))
    shape["pixels"] = payload[POINTER_SHAPE_HEADER_SIZE:]
    return shape


def pointer_position(visible, width, height, number, time_ms, x, y, shape) -> bytes:
    return POINTER_POSITION.pack(POINTER_VISIBLE if visible else 0, 0, width, height, number, time_ms, x, y, shape)


def pointer_shape(shape_id, width, height, hot_x, hot_y, pixels: bytes) -> bytes:
    return POINTER_SHAPE_HEADER.pack(shape_id, width, height, hot_x, hot_y) + pixels


# --- InputEvents payloads: a big-endian record count, then 16-byte records ---


class InputEventKind(enum.IntEnum):
    MouseMove = 1
    MouseButton = 2
    MouseWheel = 3
    KeyScan = 4
    KeyText = 5


INPUT_RECORD = struct.Struct(">BBBBHHhhHH")
INPUT_RECORD_FIELDS = ("kind", "reserved", "button", "flags", "x", "y", "wheel_x", "wheel_y", "code", "reserved2")
INPUT_RECORD_SIZE = INPUT_RECORD.size  # 16
INPUT_COUNT = struct.Struct(">H")  # the records that follow, 1 to INPUT_MAX_RECORDS
INPUT_MAX_RECORDS = 64
INPUT_FLAG_DOWN = 0x01
INPUT_FLAG_EXTENDED = 0x02
# Positions are normalised to the shown display: 0 is its left or top pixel, INPUT_POSITION_MAX its right or
# bottom one.
INPUT_POSITION_MAX = 65535
assert INPUT_RECORD_SIZE == 16


def input_record(kind, button=0, down=False, x=0, y=0, wheel_x=0, wheel_y=0, code=0, extended=False) -> bytes:
    flags = (INPUT_FLAG_DOWN if down else 0) | (INPUT_FLAG_EXTENDED if extended else 0)
    return INPUT_RECORD.pack(kind, 0, button, flags, x, y, wheel_x, wheel_y, code, 0)


def input_events(*records: bytes) -> bytes:
    """An InputEvents payload of the given records."""
    return INPUT_COUNT.pack(len(records)) + b"".join(records)


# --- Status objects: {"code":..,"message":..,"recoverable":..} in a Status message ---

# Every code the agent sends, with the recoverable value it carries ("rebuild" comes in both forms), in the
# order of session/status.cpp.
STATUS_FORMATS = (
    ("capture_init", True),
    ("encoder_init", False),
    ("input_init", True),
    ("monitor_switch", True),
    ("indicator", True),
    ("clipboard_write", True),
    ("clipboard_read", True),
    ("rebuild", True),
    ("rebuild", False),
    ("capture_recovered", True),
    ("h264_init", True),
    ("primer", True),
    ("capture_gdi", True),
    ("capture_duplication", True),
    ("input_elevated", True),
    ("secure_desktop", True),
)
STATUS_CODES = tuple(dict.fromkeys(code for code, _ in STATUS_FORMATS))
STATUS_MAX_BYTES = 511  # the longest Status object; a longer message is cut until the object fits


def status_name(code: str) -> str:
    """The name of a status code in the viewer's StatusCode: capture_init -> CaptureInit."""
    return "".join(part[:1].upper() + part[1:] for part in code.split("_"))


# --- limits and defaults ---

CLIPBOARD_MAX_BYTES = 131072  # a ClipboardSet or ClipboardText of more is refused (and not sent)
TECHNICIAN_NAME_MAX_BYTES = 128  # the agent keeps this much of the name in TechnicianJoined
# The picture's settings until the technician sends others, and what a setting of 0 stands for.
DEFAULT_QUALITY = 75
DEFAULT_MAX_FPS = 30


def struct_layout(layout: struct.Struct, names) -> list:
    """(name, offset, DataView type) of each field of a big-endian struct, for readers in other languages."""
    kinds = {"B": ("Uint8", 1), "H": ("Uint16", 2), "h": ("Int16", 2), "I": ("Uint32", 4), "Q": ("BigUint64", 8)}
    assert layout.format.startswith(">") and len(layout.format) - 1 == len(names), layout.format
    fields, offset = [], 0
    for name, char in zip(names, layout.format[1:]):
        kind, size = kinds[char]
        fields.append((name, offset, kind))
        offset += size
    assert offset == layout.size
    return fields


# --- files, both directions: an offer, chunks, an end, acknowledgements and a cancel, all big-endian ---

# FileOffer: the transfer's id, the file's size, its SHA-256, then its name (UTF-8, 1 to FILE_NAME_MAX_BYTES).
FILE_OFFER_HEADER = struct.Struct(">IQ32s")
FILE_OFFER_HEADER_SIZE = FILE_OFFER_HEADER.size  # 44
# FileChunk: the id, the offset of the data in the file, then 1 to FILE_CHUNK_MAX bytes of it.
FILE_CHUNK_HEADER = struct.Struct(">IQ")
FILE_CHUNK_HEADER_SIZE = FILE_CHUNK_HEADER.size  # 12
# FileEnd: the id alone; every byte was sent.
FILE_END = struct.Struct(">I")
FILE_END_SIZE = FILE_END.size  # 4
# FileCancel: the id, a reason (FileCancelReason), then a text for people (UTF-8, at most FILE_CANCEL_TEXT_MAX).
FILE_CANCEL_HEADER = struct.Struct(">IB")
FILE_CANCEL_HEADER_SIZE = FILE_CANCEL_HEADER.size  # 5
# FileAck (from the receiver): the id, how many bytes it has written, flags (bit 0: the file is complete, its
# SHA-256 matched and it was kept).
FILE_ACK = struct.Struct(">IQB")
FILE_ACK_SIZE = FILE_ACK.size  # 13
FILE_ACK_DONE = 0x01
FILE_CHUNK_MAX = 256 << 10  # so that pictures and input get between two chunks
FILE_WINDOW = 4 << 20  # at most this many bytes sent and not yet acknowledged, per transfer
FILE_SIZE_MAX = 2 << 30  # 2 GiB
FILE_NAME_MAX_BYTES = 1024
FILE_CANCEL_TEXT_MAX = 256
# The technician's viewer numbers its transfers 1 to 0x7FFFFFFF, the agent its own with this bit set, so that an
# id names one transfer whichever side sends a message about it.
FILE_AGENT_ID_BIT = 0x80000000
assert (FILE_OFFER_HEADER_SIZE, FILE_CHUNK_HEADER_SIZE, FILE_CANCEL_HEADER_SIZE, FILE_ACK_SIZE) == (44, 12, 5, 13)


class FileCancelReason(enum.IntEnum):
    """Why a transfer ended without the file (names as in transfer/file_message.h)."""

    Cancelled = 1  # a person chose Cancel
    BadName = 2
    BadSize = 3  # 0, over FILE_SIZE_MAX
    BadChunk = 4  # out of order, overlapping, beyond the offered size, empty or too large
    UnknownId = 5
    DuplicateId = 6
    DiskFull = 7
    CannotWrite = 8  # the Downloads folder cannot be found or written
    HashMismatch = 9
    SizeMismatch = 10  # the end came before every offered byte
    Window = 11  # more than FILE_WINDOW bytes unacknowledged
    Busy = 12  # too many transfers at once
    BadMessage = 13  # a payload of the wrong shape
    SessionEnded = 14
    Stalled = 15  # nothing moved for a minute
    CannotRead = 16  # the sender cannot read its file


def file_offer(file_id: int, size: int, sha256: bytes, name) -> bytes:
    name = name.encode() if isinstance(name, str) else name
    return FILE_OFFER_HEADER.pack(file_id, size, sha256) + name


def file_chunk(file_id: int, offset: int, data: bytes) -> bytes:
    return FILE_CHUNK_HEADER.pack(file_id, offset) + data


def file_end(file_id: int) -> bytes:
    return FILE_END.pack(file_id)


def file_cancel(file_id: int, reason: int, text: str = "") -> bytes:
    return FILE_CANCEL_HEADER.pack(file_id, reason) + text.encode()


def file_ack(file_id: int, written: int, done: bool = False) -> bytes:
    return FILE_ACK.pack(file_id, written, FILE_ACK_DONE if done else 0)


def parse_file_offer(payload: bytes) -> dict:
    file_id, size, digest = FILE_OFFER_HEADER.unpack_from(payload)
    return {"id": file_id, "size": size, "sha256": digest, "name": payload[FILE_OFFER_HEADER_SIZE:]}


def parse_file_chunk(payload: bytes) -> dict:
    file_id, offset = FILE_CHUNK_HEADER.unpack_from(payload)
    return {"id": file_id, "offset": offset, "data": payload[FILE_CHUNK_HEADER_SIZE:]}


def parse_file_cancel(payload: bytes) -> dict:
    file_id, reason = FILE_CANCEL_HEADER.unpack_from(payload)
    return {"id": file_id, "reason": reason, "text": payload[FILE_CANCEL_HEADER_SIZE:].decode("utf-8", "replace")}


def parse_file_ack(payload: bytes) -> dict:
    file_id, written, flags = FILE_ACK.unpack_from(payload)
    return {"id": file_id, "written": written, "done": bool(flags & FILE_ACK_DONE)}
