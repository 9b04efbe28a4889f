"""What the relay knows of the file messages: their size limits, the extra queue room of one transfer window, and
the FileCancel it sends a sender whose file message it does not relay."""
import struct

from protocol import (FILE_CANCEL_HEADER, FILE_CHUNK_HEADER_SIZE, FILE_CHUNK_MAX, FILE_END_SIZE, FILE_ACK_SIZE,
                      FILE_CANCEL_HEADER_SIZE, FILE_CANCEL_TEXT_MAX, FILE_NAME_MAX_BYTES, FILE_OFFER_HEADER_SIZE,
                      FILE_WINDOW, FileCancelReason, MessageType)

FILE_TYPES = frozenset({MessageType.FileOffer, MessageType.FileChunk, MessageType.FileEnd, MessageType.FileCancel,
                        MessageType.FileAck})
# The largest payload of each; a larger one is not relayed.
FILE_LIMITS = {
    MessageType.FileOffer: FILE_OFFER_HEADER_SIZE + FILE_NAME_MAX_BYTES,
    MessageType.FileChunk: FILE_CHUNK_HEADER_SIZE + FILE_CHUNK_MAX,
    MessageType.FileEnd: FILE_END_SIZE,
    MessageType.FileCancel: FILE_CANCEL_HEADER_SIZE + FILE_CANCEL_TEXT_MAX,
    MessageType.FileAck: FILE_ACK_SIZE,
}
# A receiver acknowledges what it wrote and a sender keeps at most FILE_WINDOW unacknowledged, one file at a time,
# so the queue toward a slow reader holds at most one window of chunks beyond its other messages.
FILE_QUEUE_ALLOWANCE = FILE_WINDOW + FILE_CHUNK_HEADER_SIZE + FILE_CHUNK_MAX + 64

_TEXTS = {
    "too_large": "the server relays a message of this kind of at most {limit} bytes",
    "window": "the server holds at most 4 MiB of a file for a slow reader; more was sent without an acknowledgement",
}


def file_refusal(message: bytes, what: str, limit: int = 0) -> bytes:
    """The payload of a FileCancel for the transfer that `message` (type byte and payload) belongs to."""
    file_id = struct.unpack_from(">I", message, 1)[0] if len(message) >= 5 else 0
    reason = FileCancelReason.BadMessage if what == "too_large" else FileCancelReason.Window
    return FILE_CANCEL_HEADER.pack(file_id, reason) + _TEXTS[what].format(limit=limit).encode()
