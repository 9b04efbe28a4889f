#!/usr/bin/python3
"""TOVA reference support server: agents, technicians and the viewer's pages on one TLS port.

    tova_server.py --cert server.pem --key server.key [--port 443] [--host 127.0.0.1] [--token-file PATH]
                   [--trusted-proxy ADDRESS ...] [limits: see --help]

Agents connect to /api/v1/support/ws and speak the agent's binary protocol (tools/peer/protocol.py); they
sign in to nothing, so everything an agent may make the server hold or do is bounded. Technicians load the
viewer from / and open /api/v1/technician/ws on the same origin. The technician's socket carries JSON text
messages for the server's own conversation and binary messages (type byte + payload, as the agent sends
them) for what is relayed:

    technician -> server  {"op":"signIn","token":T}   must come first, or a rejoin
                          {"op":"join","code":"123456789","name":"Sam"}  {"op":"leave"}  {"op":"stats"}
                          {"op":"rejoin","session":S,"secret":K}
    server -> technician  {"op":"signedIn"}  {"op":"joined","computer":{...announce...},"rejoin":{...}}
                          {"op":"refused","reason":R,"text":...}  {"op":"ended","text":...,"reason":E}
                          {"op":"healed","dropped":N}  {"op":"stats",...}

Technicians sign in with one token, made at the first start (and shown once on the terminal) and kept in a
file only its owner can read. When a technician's connection drops in a session, the session waits
`--rejoin-seconds` for the same technician to come back with the session's rejoin secret.
"""
import argparse
import asyncio
import asyncio.sslproto
import base64
import binascii
import collections
import dataclasses
import datetime
import hashlib
import hmac
import http
import ipaddress
import json
import logging
import mimetypes
import os
import resource
import secrets
import socket
import ssl
import stat
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "peer"))

import websockets  # noqa: E402  (Debian's python3-websockets)
from websockets import frames  # noqa: E402
from websockets.connection import State  # noqa: E402
from websockets.datastructures import Headers  # noqa: E402
from websockets.exceptions import InvalidState, PayloadTooBig, ProtocolError  # noqa: E402
from websockets.legacy.framing import Frame  # noqa: E402
from websockets.legacy.server import WebSocketServerProtocol  # noqa: E402

try:
    from websockets.speedups import apply_mask  # noqa: E402
except ImportError:
    from websockets.utils import apply_mask  # noqa: E402
try:
    import numpy  # Debian's python3-numpy: unmasks a frame at memory speed
except ImportError:
    numpy = None


def unmask(data: bytes, mask: bytes) -> bytes:
    """The payload of a client's frame. Pictures arrive at megabytes a second per agent: unmasking them with
    Python's big integers costs more than their TLS, with numpy next to nothing."""
    if numpy is None or len(data) < 512:
        return apply_mask(data, mask)
    words = len(data) // 8
    out = numpy.frombuffer(data, dtype=numpy.uint64, count=words) ^ numpy.frombuffer(mask * 2, dtype=numpy.uint64)
    return out.tobytes() + apply_mask(data[words * 8:], mask)

from protocol import (FRAME_HEADER_FIELDS, FRAME_HEADER_SIZE, POINTER_MAX_SIDE, POINTER_POSITION_FIELDS,  # noqa: E402
                      POINTER_POSITION_SIZE, POINTER_SHAPE_FIELDS, POINTER_SHAPE_HEADER_SIZE, POINTER_SHAPE_MAX_SIZE,
                      POINTER_VISIBLE, FrameCodec, MessageType, parse_frame_header, FILE_ACK_DONE, FILE_ACK_SIZE,
                      FILE_AGENT_ID_BIT, FILE_CANCEL_HEADER_SIZE, FILE_CHUNK_HEADER_SIZE, FILE_CHUNK_MAX,
                      FILE_NAME_MAX_BYTES, FILE_OFFER_HEADER_SIZE, FILE_SIZE_MAX, FILE_WINDOW, FileCancelReason)
import protocol  # noqa: E402
from file_relay import FILE_LIMITS, FILE_QUEUE_ALLOWANCE, FILE_TYPES, file_refusal  # noqa: E402
from server_log import Log  # noqa: E402
from support_state import (ANNOUNCE_LIMIT, CODE_LIFETIME, KEPT_CHAT_BYTES, LAYOUT_LIMIT, STATUS_LIMIT,  # noqa: E402
                           AgentQueue, ConnectionCounter, LocalSupportState, StateUnavailable, TechnicianQueue,
                           address_key)

AGENT_PATH = "/api/v1/support/ws"
TECHNICIAN_PATH = "/api/v1/technician/ws"
STATIC_DIR = os.path.join(HERE, "static")
MAX_AGENT_MESSAGE = (1 << 24) + 1
# Before a technician joins, an agent sends nothing larger than its display layout (see support_state): what
# is larger is not even read.
MAX_AGENT_MESSAGE_BEFORE_JOIN = 2 * LAYOUT_LIMIT
# The largest clipboard text and its type byte, with room.
MAX_TECHNICIAN_OTHER_MESSAGE = protocol.CLIPBOARD_MAX_BYTES + 64
# Only a file chunk may be larger: 256 KiB with its header and type byte, with room.
MAX_TECHNICIAN_MESSAGE = FILE_CHUNK_MAX + 64
SETTINGS_KEYS = ("quality", "monitorId", "codec", "maxFps")

TO_AGENT = frozenset({MessageType.StartStream, MessageType.StopStream, MessageType.StreamSettings,
                      MessageType.SelectDisplay, MessageType.InputEvents, MessageType.ClipboardSet,
                      MessageType.ClipboardGet, MessageType.Chat, MessageType.Ping, MessageType.EndSession,
                      *FILE_TYPES})
TO_TECHNICIAN = frozenset({MessageType.Frame, MessageType.Status, MessageType.DisplayLayout,
                           MessageType.ClipboardText, MessageType.Chat, MessageType.Pong, MessageType.PointerPosition,
                           MessageType.PointerShape, *FILE_TYPES})
# The pointer's messages have sizes of their own (a position, a shape of at most 128 x 128): a larger one is not
# relayed. Before a join they are not kept at all.
POINTER_LIMITS = {MessageType.PointerPosition: POINTER_POSITION_SIZE, MessageType.PointerShape: POINTER_SHAPE_MAX_SIZE}
# The file messages too (server/file_relay.py): a larger one is not relayed and its sender gets a FileCancel.
RELAY_LIMITS = {**POINTER_LIMITS, **FILE_LIMITS}
TECHNICIAN_SEND_BUFFER = 64 << 10
DATA_OPCODES = (frames.Opcode.CONT, frames.Opcode.TEXT, frames.Opcode.BINARY)
YIELD_EVERY_FRAMES = 16
FILE_RESERVE = 160  # descriptors kept for the process itself and for one burst of accepts (the backlog)
ACCEPT_SLACK = 16  # connections of one address over its limit that still get a refusal in words
# What the viewer's `ended` says.
AGENT_NOT_READING = "the computer stopped taking what is sent to it; the session was ended"
AGENT_DISCONNECTED = "the agent disconnected"
TECHNICIAN_ENDED = "you ended the session"
WENT_ON_ELSEWHERE = "the session went on in another connection"
CERT_WARN_DAYS = 14
TLS_READ_BUFFER = 32 << 10

CSP = ("default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
       "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'")
PAGE_HEADERS = [("Content-Security-Policy", CSP), ("X-Content-Type-Options", "nosniff"),
                ("Referrer-Policy", "no-referrer"), ("Cache-Control", "no-store"),
                ("Cross-Origin-Opener-Policy", "same-origin"), ("X-Frame-Options", "DENY"),
                ("Strict-Transport-Security", "max-age=31536000")]

LOG = Log()


def log(text: str, kind=None):
    LOG.line(text, kind)


def _limit(default, help_text):
    return dataclasses.field(default=default, metadata={"help": help_text})


@dataclasses.dataclass
class Limits:
    """What one party may make the server hold or wait for."""

    handshake_timeout: float = _limit(5.0, "seconds for the TLS handshake, and again for the HTTP request")
    sign_in_timeout: float = _limit(10.0, "seconds from the upgrade to a technician's signIn or an agent's Announce")
    ping_interval: float = _limit(20.0, "seconds a connection may be quiet before it is pinged (0: never)")
    ping_timeout: float = _limit(20.0, "seconds after a ping until a connection that sent nothing is dropped")
    max_connections: int = _limit(4096, "open connections of every kind (at most the file limit allows)")
    max_agents: int = _limit(3072, "agent connections (the rest is for technicians and pages)")
    max_per_address: int = _limit(64, "open connections from one address (IPv6: one /64)")
    max_fragments: int = _limit(1024, "frames of one WebSocket message")
    message_time: float = _limit(60.0, "seconds from the first to the last frame of one message")
    agent_queue: int = _limit(1 << 20, "bytes waiting to be sent to one agent before it is dropped")
    code_lifetime: float = _limit(CODE_LIFETIME, "seconds until a support code is replaced by a new one")
    wrong_codes: int = _limit(5, "wrong codes a minute from one address (IPv6: one /64)")
    guess_budget: int = _limit(100, "wrong codes a minute from all technicians together")
    rejoin_seconds: float = _limit(60.0, "seconds a session waits for its technician after the technician's "
                                         "connection dropped (0: it ends at once)")


def _js(value) -> str:
    return json.dumps(value, ensure_ascii=False)


def _js_enum(name: str, members) -> str:
    body = "".join(f"    {key}: {_js(value)},\n" for key, value in members)
    return f"export const {name} = Object.freeze({{\n{body}}});\n"


def _js_layout(name: str, layout, names) -> str:
    """A record's fields as [name, offset, DataView type], for a reader that knows no sizes of its own."""
    fields = ", ".join(_js(list(field)) for field in protocol.struct_layout(layout, names))
    return f"export const {name} = Object.freeze([{fields}].map(Object.freeze));\n"


def wire_module() -> bytes:
    """The viewer's wire constants, written from the same Python module the peer and the tests use."""
    p = protocol
    text = ("// Written by the server from tools/peer/protocol.py; do not edit.\n"
            + _js_enum("MessageType", ((m.name, int(m.value)) for m in MessageType))
            + _js_enum("FrameCodec", ((c.name, int(c.value)) for c in FrameCodec))
            + f"export const FRAME_HEADER_SIZE = {FRAME_HEADER_SIZE};\n"
            f"export const FRAME_HEADER_FIELDS = Object.freeze({_js(list(FRAME_HEADER_FIELDS))});\n"
            + _js_layout("FRAME_HEADER_LAYOUT", p.FRAME_HEADER, FRAME_HEADER_FIELDS)
            + f"export const POINTER_POSITION_SIZE = {POINTER_POSITION_SIZE};\n"
            f"export const POINTER_POSITION_FIELDS = Object.freeze({_js(list(POINTER_POSITION_FIELDS))});\n"
            + _js_layout("POINTER_POSITION_LAYOUT", p.POINTER_POSITION, POINTER_POSITION_FIELDS)
            + f"export const POINTER_VISIBLE = {POINTER_VISIBLE};\n"
            f"export const POINTER_SHAPE_HEADER_SIZE = {POINTER_SHAPE_HEADER_SIZE};\n"
            f"export const POINTER_SHAPE_FIELDS = Object.freeze({_js(list(POINTER_SHAPE_FIELDS))});\n"
            + _js_layout("POINTER_SHAPE_LAYOUT", p.POINTER_SHAPE_HEADER, POINTER_SHAPE_FIELDS)
            + f"export const POINTER_MAX_SIDE = {POINTER_MAX_SIDE};\n"
            + _js_enum("InputEventKind", ((k.name, int(k.value)) for k in p.InputEventKind))
            + f"export const INPUT_RECORD_SIZE = {p.INPUT_RECORD_SIZE};\n"
            + _js_layout("INPUT_RECORD_LAYOUT", p.INPUT_RECORD, p.INPUT_RECORD_FIELDS)
            + f"export const INPUT_COUNT_SIZE = {p.INPUT_COUNT.size};\n"
            f"export const INPUT_MAX_RECORDS = {p.INPUT_MAX_RECORDS};\n"
            f"export const INPUT_FLAG_DOWN = {p.INPUT_FLAG_DOWN};\n"
            f"export const INPUT_FLAG_EXTENDED = {p.INPUT_FLAG_EXTENDED};\n"
            f"export const INPUT_POSITION_MAX = {p.INPUT_POSITION_MAX};\n"
            + _js_enum("StatusCode", ((p.status_name(code), code) for code in p.STATUS_CODES))
            + f"export const CLIPBOARD_MAX_BYTES = {p.CLIPBOARD_MAX_BYTES};\n"
            f"export const TECHNICIAN_NAME_MAX_BYTES = {p.TECHNICIAN_NAME_MAX_BYTES};\n"
            f"export const DEFAULT_QUALITY = {p.DEFAULT_QUALITY};\n"
            f"export const DEFAULT_MAX_FPS = {p.DEFAULT_MAX_FPS};\n"
            + _js_enum("FileCancelReason", ((r.name, int(r.value)) for r in FileCancelReason))
            + f"export const FILE_OFFER_HEADER_SIZE = {FILE_OFFER_HEADER_SIZE};\n"
            f"export const FILE_CHUNK_HEADER_SIZE = {FILE_CHUNK_HEADER_SIZE};\n"
            f"export const FILE_CANCEL_HEADER_SIZE = {FILE_CANCEL_HEADER_SIZE};\n"
            f"export const FILE_ACK_SIZE = {FILE_ACK_SIZE};\n"
            f"export const FILE_ACK_DONE = {FILE_ACK_DONE};\n"
            f"export const FILE_CHUNK_MAX = {FILE_CHUNK_MAX};\n"
            f"export const FILE_WINDOW = {FILE_WINDOW};\n"
            f"export const FILE_SIZE_MAX = {FILE_SIZE_MAX};\n"
            f"export const FILE_NAME_MAX_BYTES = {FILE_NAME_MAX_BYTES};\n"
            f"export const FILE_AGENT_ID_BIT = {FILE_AGENT_ID_BIT};\n")
    return text.encode()


# --- start-up: the token file, TLS, the file limit ---

TOKEN_CHARS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")


def read_or_create_token(path: str):
    """The technicians' sign-in token and whether it was made now: read from `path`, or made and written there
    (mode 0600). The file is opened without following a link, and it and its directory must belong to this
    user with no one else able to write them (nor read the file). Anything else ends with SystemExit and one
    line that says what to do."""
    path = os.path.abspath(path)
    directory, name = os.path.split(path)

    def refuse(why):
        raise SystemExit(f"token file {path}: {why}")
    try:
        os.makedirs(directory, mode=0o700, exist_ok=True)
        dir_fd = os.open(directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except OSError as e:
        refuse(f"its directory cannot be used ({e.strerror})")
    try:
        st = os.fstat(dir_fd)
        if st.st_uid not in (os.geteuid(), 0):
            refuse(f"its directory {directory} belongs to user {st.st_uid}, not to this user")
        if st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            refuse(f"others can write its directory {directory} (mode {stat.S_IMODE(st.st_mode):o}); "
                   "chmod go-w it or choose another --token-file")
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=dir_fd)
        except FileNotFoundError:
            token = secrets.token_urlsafe(24)
            try:
                fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                             dir_fd=dir_fd)
            except OSError as e:
                refuse(f"cannot be made ({e.strerror})")
            with os.fdopen(fd, "w", encoding="ascii") as f:
                f.write(token + "\n")
            return token, True
        except OSError as e:
            if e.errno == 40:  # ELOOP: the last part of the path is a symbolic link
                refuse("is a symbolic link; give the path of the file itself")
            refuse(f"cannot be opened ({e.strerror})")
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            os.close(fd)
            refuse("is not a regular file")
        with os.fdopen(fd, "rb") as f:
            if st.st_uid != os.geteuid():
                refuse(f"belongs to user {st.st_uid}, not to this user")
            if st.st_mode & (stat.S_IRWXG | stat.S_IRWXO):
                refuse(f"can be read or written by others (mode {stat.S_IMODE(st.st_mode):o}); chmod 600 it")
            data = f.read(4096)
    finally:
        os.close(dir_fd)
    token = data.decode("ascii", "replace").strip()
    if len(token) < 20 or not set(token) <= TOKEN_CHARS:
        refuse("holds no usable token; delete it to make a new one")
    return token, False


def show_new_token(token: str, path: str):
    """A new token is shown once, on the operator's terminal, never in the log."""
    try:
        with open("/dev/tty", "w") as tty:
            tty.write(f"New technician sign-in token (kept in {path}, mode 600; shown only now): {token}\n")
        log(f"a new technician sign-in token was made and shown on the terminal; it is kept in {path}")
    except OSError:
        log(f"a new technician sign-in token was made; read it from {path} (mode 600)")


def _der_item(data: bytes, at: int):
    """(tag, start of the contents, end of the contents) of the DER item at `at`."""
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, at, at + length


def certificate_not_after(pem: str):
    """The end of validity (aware datetime, UTC) of the first certificate in `pem`, or None."""
    try:
        body = pem.split("-----BEGIN CERTIFICATE-----", 1)[1].split("-----END CERTIFICATE-----", 1)[0]
        der = base64.b64decode("".join(body.split()))
        _, at, _ = _der_item(der, 0)  # Certificate
        _, at, _ = _der_item(der, at)  # TBSCertificate
        tag, start, end = _der_item(der, at)
        if tag == 0xA0:  # [0] version
            at = end
        for _ in range(3):  # serial number, signature algorithm, issuer
            _, _, at = _der_item(der, at)
        _, at, _ = _der_item(der, at)  # validity
        _, _, at = _der_item(der, at)  # not before
        tag, start, end = _der_item(der, at)
        text = der[start:end].decode("ascii")
        if tag == 0x17:  # UTCTime: two-digit years, 50 to 99 meaning 19xx
            text = ("19" if int(text[:2]) >= 50 else "20") + text
        return datetime.datetime.strptime(text, "%Y%m%d%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
    except (IndexError, ValueError, binascii.Error):
        return None


def certificate_warning(not_after, now=None, warn_days=CERT_WARN_DAYS):
    """The warning to log for a certificate valid until `not_after`, or None."""
    if not_after is None:
        return "the server certificate's end of validity could not be read"
    now = now or datetime.datetime.now(datetime.timezone.utc)
    if not_after <= now:
        return f"the server certificate EXPIRED on {not_after:%Y-%m-%d %H:%M} UTC; agents will refuse it"
    left = not_after - now
    if left < datetime.timedelta(days=warn_days):
        return (f"the server certificate expires on {not_after:%Y-%m-%d %H:%M} UTC, in {left.days} days "
                f"{left.seconds // 3600} hours; renew it")
    return None


def tls_context(cert: str, key: str) -> ssl.SSLContext:
    try:
        st = os.stat(key)
    except OSError as e:
        raise SystemExit(f"private key {key}: {e.strerror}")
    if st.st_mode & (stat.S_IROTH | stat.S_IWOTH):
        raise SystemExit(f"private key {key} can be read by others (mode {stat.S_IMODE(st.st_mode):o}); "
                         "chmod o-rwx it")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    # TLS 1.2 only with ephemeral key exchange and AEAD ciphers (TLS 1.3 suites are all of that kind).
    context.set_ciphers("ECDHE+AESGCM:ECDHE+CHACHA20")
    context.options |= ssl.OP_CIPHER_SERVER_PREFERENCE | ssl.OP_NO_COMPRESSION
    try:
        context.load_cert_chain(cert, key)
        with open(cert, encoding="ascii", errors="replace") as f:
            warning = certificate_warning(certificate_not_after(f.read()))
    except (OSError, ssl.SSLError) as e:
        raise SystemExit(f"certificate {cert} or key {key} cannot be used: {getattr(e, 'strerror', None) or e}")
    if warning:
        log(f"warning: {warning}")
    return context


def raise_file_limit() -> int:
    """Raises the soft limit of open files to the hard limit; the limit now in force."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    for target in (hard, 1 << 20):
        if target == resource.RLIM_INFINITY or target <= soft:
            continue
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
            return target
        except (ValueError, OSError):
            pass
    return soft


# --- library logs: one line each, no tracebacks ---

class _LibraryLog(logging.Handler):
    def emit(self, record):
        text = record.getMessage()
        if record.exc_info and record.exc_info[1] is not None:
            exc = record.exc_info[1]
            text += f": {type(exc).__name__}: {exc}"
        log(f"{record.name}: {text}", kind=f"library {record.name} {record.msg}")


def route_library_logs():
    for name in ("websockets", "asyncio"):
        logger = logging.getLogger(name)
        logger.handlers[:] = [_LibraryLog()]
        logger.setLevel(logging.WARNING)
        logger.propagate = False


def loop_exception(loop, context):
    """The event loop's errors (a failed accept at the file limit, a task that failed) as one line."""
    text = str(context.get("message") or "error")
    exc = context.get("exception")
    if exc is not None:
        text += f": {type(exc).__name__}: {exc}"
    log(f"event loop: {text}", kind=f"loop {context.get('message')}")


# --- the parts of a message that the server reads ---

def _too_deep(value, limit=32) -> bool:
    stack = [(value, 1)]
    while stack:
        item, depth = stack.pop()
        if isinstance(item, (dict, list)):
            if depth > limit:
                return True
            stack.extend((child, depth + 1) for child in (item.values() if isinstance(item, dict) else item))
    return False


def parse_announce(payload: bytes) -> dict:
    """The computer as the technician is shown it: the Announce object, or {"raw": text} for anything else
    (text that is not JSON, JSON that is not an object or that nests deeper than any real announce)."""
    text = payload.decode("utf-8", "replace")
    try:
        value = json.loads(text)
    except (ValueError, RecursionError):
        value = None
    if not isinstance(value, dict) or _too_deep(value):
        return {"raw": text}
    return value


def announce_summary(computer: dict) -> str:
    if set(computer) == {"raw"}:
        return f"not a JSON object ({len(computer['raw'])} characters)"
    parts = []
    for key in ("hostname", "user", "os", "toolVersion", "build", "version"):
        value = computer.get(key)
        if isinstance(value, (str, int, float)) and not isinstance(value, bool):
            parts.append(f"{key} {json.dumps(value if not isinstance(value, str) else value[:64], ensure_ascii=False)}")
    others = len(computer) - len(parts)
    if others:
        parts.append(f"and {others} other members")
    return ", ".join(parts) or "no members"


def stream_settings(payload: bytes) -> dict:
    """The settings members of a StartStream, StreamSettings or SelectDisplay payload that the agent reads,
    in the order they came; anything else is left out."""
    try:
        value = json.loads(payload.decode("utf-8"))
    except (ValueError, RecursionError):
        return {}
    if not isinstance(value, dict):
        return {}
    return {k: v for k, v in value.items()
            if k in SETTINGS_KEYS and isinstance(v, (int, float, str, bool)) and len(str(v)) <= 32}


def join_code(value) -> str:
    """The digits of the code a technician typed ("123 456 789", or a number); anything else is no code."""
    if isinstance(value, bool) or not isinstance(value, (str, int)):
        return ""
    return "".join(ch for ch in str(value)[:64] if ch in "0123456789")


def technician_name(value) -> str:
    name = (value.strip()[:protocol.TECHNICIAN_NAME_MAX_BYTES] if isinstance(value, str) else "") or "Technician"
    # JSON can carry lone surrogates ("\ud800"), which have no UTF-8 and would fail the log line.
    return name.encode("utf-8", "replace").decode("utf-8")


def ended_message(text: str, reason=None) -> dict:
    ended = {"op": "ended", "text": text}
    if reason is not None:
        ended["reason"] = reason
    return ended


def partial_code(code: str) -> str:
    return f"{code[:3]} *** ***"


def format_peer(peer) -> str:
    host, port = str(peer[0]), peer[1] if len(peer) > 1 else 0
    return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"


# --- connections ---

class TlsGate(asyncio.Protocol):
    """A connection from the moment it is accepted: counted in (and closed at once when far beyond the caps)
    before its TLS handshake, which it then runs, handing the connection to the WebSocket protocol once TLS is
    up. (With the listener's own TLS, a connection would only be seen once its handshake was done.)"""

    def __init__(self, inner: "TovaProtocol", support: "SupportServer", context: ssl.SSLContext):
        self.inner, self.support, self.context = inner, support, context

    def connection_made(self, transport):
        transport.pause_reading()  # the ClientHello waits in the socket for start_tls
        self.inner.accepted(transport, transport.get_extra_info("peername") or ("?", 0))
        if not self.support.connection_opened(self.inner):
            transport.abort()
            return
        self.support.spawn(self._start_tls(transport))

    async def _start_tls(self, transport):
        try:
            tls = await asyncio.get_running_loop().start_tls(
                transport, self.inner, self.context, server_side=True,
                ssl_handshake_timeout=self.support.limits.handshake_timeout)
        except Exception as e:  # start_tls has closed the transport
            if self.inner.refusal is None:
                log(f"TLS handshake with {self.inner.client_label} failed: {type(e).__name__}: {e}",
                    kind="tls failed")
            self.inner.uncount()
            return
        if tls is None or tls.is_closing():
            self.inner.uncount()
            return
        self.inner.connection_made(tls)

    def connection_lost(self, exc):  # before start_tls took the connection over
        self.inner.uncount()


class TovaProtocol(WebSocketServerProtocol):
    """One connection after TLS: its HTTP request, then an agent's or a technician's WebSocket. Closes a
    connection whose request does not arrive in time, and reads frames itself so that a message is bounded in
    size (by the limit in force when each frame arrives), in frames and in time, and so that other connections
    get their turn while one connection's frames are read."""

    def __init__(self, *args, support, **kwargs):
        super().__init__(*args, **kwargs)
        self.support = support
        self.client = "?"  # the client's address; behind a trusted proxy, the one the proxy forwarded
        self.client_label = "?"
        self.key = "?"  # the address key the connection is counted under
        self.counted = False
        self.raw_transport = None
        self.kind = None  # "agent" or "technician" once its upgrade was let through
        self.refusal = None  # why the server ended the connection, when it did
        # A technician's messages other than file chunks stay within this (the larger max_size is for chunks).
        self.other_limit = None
        self._message_kind = None
        self.last_received = 0.0
        self._handshake_timer = None
        self._frames = 0
        self._fragments = 0
        self._message_bytes = 0
        self._message_started = 0.0

    deliver = None  # set by a session: takes a received message at once (True) or leaves it to the handler

    async def transfer_data(self):
        """The library's reading task, with one change: while a session's relay is set (`deliver`) and nothing
        waits for the connection's handler, a received message goes to the relay at once, without the queue, the
        handler's wake-up and its wait (the costliest steps of a relayed message). What the relay does not
        take, and everything while messages wait, goes the library's way, in order."""
        try:
            while True:
                message = await self.read_message()
                if message is None:
                    break
                deliver = self.deliver
                if deliver is not None and not self.messages and deliver(message):
                    continue
                if self.max_queue is not None:
                    while len(self.messages) >= self.max_queue:
                        self._put_message_waiter = self.loop.create_future()
                        try:
                            await asyncio.shield(self._put_message_waiter)
                        finally:
                            self._put_message_waiter = None
                self.messages.append(message)
                if self._pop_message_waiter is not None:
                    self._pop_message_waiter.set_result(None)
                    self._pop_message_waiter = None
        except asyncio.CancelledError as exc:
            self.transfer_data_exc = exc
            raise
        except ProtocolError as exc:
            self.transfer_data_exc = exc
            self.fail_connection(1002)
        except (ConnectionError, TimeoutError, EOFError, ssl.SSLError) as exc:
            self.transfer_data_exc = exc
            self.fail_connection(1006)
        except UnicodeDecodeError as exc:
            self.transfer_data_exc = exc
            self.fail_connection(1007)
        except PayloadTooBig as exc:
            self.transfer_data_exc = exc
            self.fail_connection(1009)
        except Exception as exc:
            self.logger.error("data transfer failed", exc_info=True)
            self.transfer_data_exc = exc
            self.fail_connection(1011)

    def accepted(self, raw_transport, peer):
        self.raw_transport = raw_transport
        self.client, self.client_label = str(peer[0]), format_peer(peer)
        self.key = address_key(self.client)

    def abort(self):
        """Closes the connection at once, in whichever phase it is (TLS handshake, request, WebSocket)."""
        self.raw_transport.abort()

    def uncount(self):
        if self.counted:
            self.counted = False
            self.support.connection_closed(self)

    def connection_made(self, transport):
        super().connection_made(transport)
        self.last_received = self.support.clock()
        self._handshake_timer = self.loop.call_later(self.support.limits.handshake_timeout, self._handshake_late)

    def connection_lost(self, exc):
        self._cancel_handshake_timer()
        self.uncount()
        super().connection_lost(exc)

    def data_received(self, data):
        self.last_received = self.support.clock()
        super().data_received(data)

    def _cancel_handshake_timer(self):
        if self._handshake_timer is not None:
            self._handshake_timer.cancel()
            self._handshake_timer = None

    def _handshake_late(self):
        self._handshake_timer = None
        if self.state is State.CONNECTING:
            log(f"refused: {self.client_label} sent no complete request within "
                f"{self.support.limits.handshake_timeout:g} s; closed", kind="handshake timeout")
            self.transport.abort()

    async def process_request(self, path, headers):
        self._cancel_handshake_timer()
        self.support.request_arrived(self)
        return await self.support.process_request(self, path, headers)

    def _refuse_frame(self, why, error):
        self.refusal = why
        raise error(why)

    async def read_frame(self, max_size):
        self._frames += 1
        if self._frames % YIELD_EVERY_FRAMES == 0:
            await asyncio.sleep(0)  # frames already buffered would otherwise be read without a pause
        read = self.reader.readexactly
        head1, head2 = await read(2)
        try:
            opcode = frames.Opcode(head1 & 0x0F)
        except ValueError:
            raise ProtocolError("invalid opcode")
        if not head2 & 0x80:
            raise ProtocolError("incorrect masking")
        length = head2 & 0x7F
        if length == 126:
            (length,) = struct.unpack("!H", await read(2))
        elif length == 127:
            (length,) = struct.unpack("!Q", await read(8))
        if opcode in DATA_OPCODES:
            limits = self.support.limits
            if opcode != frames.Opcode.CONT:
                self._fragments, self._message_bytes = 0, 0
                self._message_started = self.support.clock()
            self._fragments += 1
            if self._fragments > limits.max_fragments:
                self._refuse_frame(f"a message in more than {limits.max_fragments} frames", ProtocolError)
            if self.support.clock() - self._message_started > limits.message_time:
                self._refuse_frame(f"a message that took more than {limits.message_time:g} s", ProtocolError)
            # The limit in force now, not when the read began: it rises when a technician joins.
            if self.max_size is not None and self._message_bytes + length > self.max_size:
                self._refuse_frame(f"a message of more than {self.max_size} bytes", PayloadTooBig)
            self._message_bytes += length
        elif length > 125:
            raise ProtocolError("control frame too long")
        mask = await read(4)
        data = unmask(await read(length), mask) if length else b""
        if opcode in DATA_OPCODES and self.other_limit is not None:
            if opcode != frames.Opcode.CONT:
                self._message_kind = data[0] if data else None
            if self._message_kind != MessageType.FileChunk and self._message_bytes > self.other_limit:
                self._refuse_frame(f"a message of more than {self.other_limit} bytes", PayloadTooBig)
        frame = frames.Frame(opcode, data, bool(head1 & 0x80), bool(head1 & 0x40), bool(head1 & 0x20),
                             bool(head1 & 0x10))
        frame.check()
        return Frame(frame.fin, frame.opcode, frame.data, frame.rsv1, frame.rsv2, frame.rsv3)


WRITE_BATCH = 64 << 10  # bytes of waiting messages written to a connection at once


def frame_bytes(message) -> bytes:
    """One unfragmented, unmasked WebSocket frame (the server's side) holding `message`: text for str."""
    if isinstance(message, str):
        data, opcode = message.encode(), 0x81
    else:
        data, opcode = message, 0x82
    n = len(data)
    if n < 126:
        head = bytes((opcode, n))
    elif n < 65536:
        head = struct.pack("!BBH", opcode, 126, n)
    else:
        head = struct.pack("!BBQ", opcode, 127, n)
    return head + data


WRITE_NOW_LIMIT = 16 << 10  # bytes the connection may still hold unsent for a message to be written at once


def write_now(ws, message) -> bool:
    """Writes `message` at once, for a connection whose writer is idle and whose buffer is nearly empty (which the
    caller and this check): the writer's wake-up is saved. False when it must wait its turn in the queue."""
    if ws.state is not State.OPEN or ws.transport.get_write_buffer_size() > WRITE_NOW_LIMIT:
        return False
    ws.transport.write(frame_bytes(message))
    return True


async def write_waiting(ws, first, pop):
    """Writes `first` and whatever else waits (`pop()` until None, up to WRITE_BATCH bytes) as one write, then
    waits for the connection to take it: one TLS record and one system call for a burst of small messages, and
    none of the library's per-message work on the relay's path. False once the connection is closing."""
    if ws.state is not State.OPEN:
        return False
    parts = [frame_bytes(first)]
    size = len(parts[0])
    while size < WRITE_BATCH:
        more = pop()
        if more is None:
            break
        parts.append(frame_bytes(more))
        size += len(parts[-1])
    ws.transport.write(parts[0] if len(parts) == 1 else b"".join(parts))
    await ws.drain()
    return True


class Agent:
    _next_id = 1

    def __init__(self, ws, peer: str, queue_limit: int):
        self.ws, self.peer = ws, peer
        self.id = Agent._next_id
        Agent._next_id += 1
        self.hostname = "?"
        self.technician = None
        self.session = None  # from the join to the end, also while the session waits for a rejoin
        self.queue = AgentQueue(queue_limit)
        self.idle = False  # its writer waits for the queue

    def name(self) -> str:
        return f"agent {self.id} ({self.hostname}, {self.peer})"


class Session:
    """One technician's session with one agent, from the join to its end. When the technician's connection drops,
    the session is held: the agent is kept (its picture stopped) until the technician rejoins with the secret
    handed over at the join or the last rejoin, or until the hold runs out."""

    def __init__(self, agent: "Agent", code: str, name: str):
        self.id = secrets.token_hex(8)  # names the session to a rejoin; not a secret by itself
        self.agent = agent  # None once the agent left while the session was held
        self.code = code  # the code the technician joined with, kept out of use while held
        self.name = name  # the technician's name, for a rejoin
        self.secret_hash = b""
        self.timer = None  # while held: the task that ends the session when nobody rejoined
        self.ended = None  # (reason, text) when the agent left while the session was held

    def new_secret(self) -> str:
        """A fresh rejoin secret; the one before it is no longer good. Only its hash is kept."""
        secret = secrets.token_urlsafe(32)
        self.secret_hash = hashlib.sha256(secret.encode()).digest()
        return secret

    def secret_matches(self, secret: str) -> bool:
        given = hashlib.sha256(secret.encode("utf-8", "surrogatepass")).digest()
        return hmac.compare_digest(given, self.secret_hash)

    def label(self) -> str:
        return f"session {self.id[:6]}"


def closed_by_server(ws) -> bool:
    """Whether the server ended the WebSocket itself (a refusal, a message too large, a protocol error): it sent
    its close frame first. A connection that dropped, or that the peer closed, is not."""
    return ws.close_sent is not None and not ws.close_rcvd_then_sent


class Technician:
    _next_id = 1

    def __init__(self, ws, peer: str, server: "SupportServer"):
        self.ws, self.peer = ws, peer
        self.key = ws.key
        self.id = Technician._next_id
        Technician._next_id += 1
        self.signed_in = False
        self.display_name = ""
        self.agent = None
        self.stream_settings = None  # what the latest StartStream asked for, updated by later settings
        self.queue = TechnicianQueue(frame_limit=server.frame_limit, on_heal=self._heal)
        self.server = server
        self._writer = None
        self.idle = False  # the writer waits for the queue

    def label(self) -> str:
        name = f" ({self.display_name})" if self.display_name else ""
        return f"technician {self.id}{name} from {self.peer}"

    def start_writer(self):
        self._writer = asyncio.get_running_loop().create_task(self._write_loop())

    def stop_writer(self):
        if self._writer is not None:
            self._writer.cancel()

    async def _write_loop(self):
        loop = asyncio.get_running_loop()

        def pop():
            item = self.queue.pop()
            return None if item is None else item.message
        try:
            while True:
                self.idle = True
                item = await self.queue.get(loop)
                self.idle = False
                if not await write_waiting(self.ws, item.message, pop):
                    break
        except (asyncio.CancelledError, websockets.ConnectionClosed):
            pass

    def send_text(self, obj: dict) -> bool:
        return self.queue.put_other(json.dumps(obj, separators=(",", ":")))

    def _heal(self):
        # Frames were dropped: the viewer's picture has holes (or a broken H.264 chain). The same settings
        # again bring a full primer picture and, on H.264, a new key frame.
        self.send_text({"op": "healed", "dropped": self.queue.dropped})
        if self.agent is not None and self.stream_settings is not None:
            payload = json.dumps(self.stream_settings, separators=(",", ":")).encode()
            self.server.to_agent(self.agent, MessageType.StartStream, payload)
            log(f"{self.label()} is behind: {self.queue.dropped} frames dropped in all; asked "
                f"{self.agent.name()} for a full picture", kind="behind")


def origin_allowed(headers: Headers, extra_origins) -> bool:
    origin = headers.get("Origin")
    host = headers.get("Host")
    if not origin or not host:
        return False
    return origin == f"https://{host}" or origin in extra_origins


def _respond(status, text: str, extra=()):
    return status, PAGE_HEADERS + list(extra), text.encode()


class SupportServer:
    def __init__(self, token: str, frame_limit=4 << 20, origins=(), limits=None, state=None, trusted_proxies=(),
                 static_dir=STATIC_DIR, clock=time.monotonic):
        self.token = token
        self.frame_limit = frame_limit
        self.origins = set(origins)
        self.limits = limits or Limits()
        self.state = state or LocalSupportState(clock=clock, code_lifetime=self.limits.code_lifetime,
                                                wrong_codes=self.limits.wrong_codes,
                                                guess_budget=self.limits.guess_budget)
        self.trusted_proxies = [ipaddress.ip_network(p, strict=False) for p in trusted_proxies]
        self.static_dir = static_dir
        self.clock = clock
        self.connections = ConnectionCounter()
        self.pending = collections.OrderedDict()  # connections whose request has not arrived, oldest first
        self.agents = {}  # id -> Agent
        self.technicians = set()
        self.sessions = {}  # session id -> Session
        self._tasks = set()

    def spawn(self, coro):
        task = asyncio.get_running_loop().create_task(coro)
        self._tasks.add(task)
        task.add_done_callback(self._tasks.discard)
        return task

    # --- connections: counted in and out, capped ---

    def connection_opened(self, ws) -> bool:
        """Counts a new connection in; False when it must be closed at once, before any word is exchanged.

        At the total limit, the connection that has waited longest for its request to arrive (TLS and HTTP) is
        closed to make room: a real client sends its request within milliseconds, so that one is nearly always a
        connection held open on purpose, and a page still loads while such connections crowd the server."""
        self.connections.opened(ws.key)
        ws.counted = True
        if (not self.trusted_proxy(ws.client)
                and self.connections.of(ws.key) > self.limits.max_per_address + ACCEPT_SLACK):
            log(f"refused: {ws.client_label}: more than {self.limits.max_per_address + ACCEPT_SLACK} connections "
                f"from {ws.key}; closed at once", kind="address full")
            return False
        if self.connections.total > self.limits.max_connections:
            if not self.pending:
                log(f"refused: {ws.client_label}: {self.limits.max_connections} connections are open, the limit; "
                    "closed at once", kind="connections full")
                return False
            oldest, _ = self.pending.popitem(last=False)
            oldest.refusal = "closed to make room: its request had not arrived"
            log(f"refused: {oldest.client_label}: {self.limits.max_connections} connections are open, the limit; "
                f"closed the one that waited longest for its request to make room", kind="connections full")
            oldest.abort()
        self.pending[ws] = None
        return True

    def request_arrived(self, ws):
        self.pending.pop(ws, None)

    def connection_closed(self, ws):
        self.pending.pop(ws, None)
        self.connections.closed(ws.key)
        if ws.kind == "agent":
            self.connections.agents -= 1

    def trusted_proxy(self, address: str) -> bool:
        if not self.trusted_proxies:
            return False
        try:
            ip = ipaddress.ip_address(address.split("%", 1)[0])
        except ValueError:
            return False
        if ip.version == 6 and ip.ipv4_mapped is not None:
            ip = ip.ipv4_mapped
        return any(ip in net for net in self.trusted_proxies)

    def forwarded_client(self, ws, headers: Headers):
        """Behind a trusted proxy, the client is the last address in X-Forwarded-For that is not one of the
        trusted proxies; from anywhere else the header is ignored."""
        if not self.trusted_proxy(ws.client):
            return
        hops = [hop.strip() for value in headers.get_all("X-Forwarded-For") for hop in value.split(",")]
        client = None
        for hop in reversed(hops):
            try:
                client = str(ipaddress.ip_address(hop))
            except ValueError:
                break
            if not self.trusted_proxy(client):
                break
        if client is None:
            return
        ws.client, ws.client_label = client, f"{client} (via {ws.client_label})"
        key = address_key(client)
        self.connections.moved(ws.key, key)
        ws.key = key

    # --- HTTP: the viewer's pages, and the refusal of upgrades from elsewhere ---

    async def process_request(self, ws, path: str, headers: Headers):
        route = path.split("?", 1)[0]
        for name in ("Host", "Origin"):
            if len(headers.get_all(name)) > 1:
                log(f"refused: {ws.client_label}: more than one {name} header", kind="bad request")
                return _respond(http.HTTPStatus.BAD_REQUEST, f"more than one {name} header\n")
        self.forwarded_client(ws, headers)
        if self.connections.of(ws.key) > self.limits.max_per_address:
            log(f"refused: {ws.client_label}: more than {self.limits.max_per_address} connections from "
                f"{ws.key}", kind="address full")
            return _respond(http.HTTPStatus.SERVICE_UNAVAILABLE,
                            "too many connections from your address; try again later\n", [("Retry-After", "30")])
        upgrade = "upgrade" in ",".join(headers.get_all("Connection")).lower()
        if route == AGENT_PATH:
            origins = headers.get_all("Origin")
            if origins:
                log(f"refused: agent upgrade from a web page (origin {origins[0]!r}) {ws.client_label}",
                    kind="agent origin")
                return _respond(http.HTTPStatus.FORBIDDEN, "agent connections from web pages are refused\n")
            if self.connections.agents >= self.limits.max_agents:
                log(f"refused: agent {ws.client_label}: {self.limits.max_agents} agents are connected, the limit",
                    kind="agents full")
                return _respond(http.HTTPStatus.SERVICE_UNAVAILABLE, "the server is full; try again later\n",
                                [("Retry-After", "30")])
            ws.kind = "agent"
            self.connections.agents += 1
            return None
        if route == TECHNICIAN_PATH:
            if not origin_allowed(headers, self.origins):
                log(f"refused: technician upgrade from origin {headers.get('Origin')!r} (host "
                    f"{headers.get('Host')!r}) {ws.client_label}", kind="technician origin")
                return _respond(http.HTTPStatus.FORBIDDEN, "cross-origin upgrade refused\n")
            ws.kind = "technician"
            return None
        if upgrade:
            return _respond(http.HTTPStatus.NOT_FOUND, "not found\n")
        return self.static_response(route)

    def static_response(self, route: str):
        if route == "/":
            route = "/index.html"
        if route == "/js/wire.js":
            body, kind = wire_module(), "text/javascript"
        else:
            body = self._static_file(route)
            if body is None:
                return _respond(http.HTTPStatus.NOT_FOUND, "not found\n")
            kind = mimetypes.guess_type(route)[0] or "application/octet-stream"
            if kind == "application/javascript":
                kind = "text/javascript"
        if kind.startswith("text/"):
            kind += "; charset=utf-8"
        return http.HTTPStatus.OK, PAGE_HEADERS + [("Content-Type", kind)], body

    def _static_file(self, route: str):
        """The bytes of a regular file under the static folder that no symbolic link leads to, or None."""
        if "\0" in route:
            return None
        relative = os.path.normpath(route.lstrip("/"))
        if relative.startswith("..") or os.path.isabs(relative) or relative == ".":
            return None
        root = os.path.realpath(self.static_dir)
        if os.path.realpath(os.path.join(root, relative)) != os.path.join(root, relative):
            return None  # a link somewhere on the way
        try:
            fd = os.open(os.path.join(root, relative), os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            return None
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            os.close(fd)
            return None
        with os.fdopen(fd, "rb") as f:
            return f.read()

    # --- WebSocket handlers ---

    async def handler(self, ws):
        if ws.kind == "agent":
            await self.serve_agent(ws)
        elif ws.kind == "technician":
            await self.serve_technician(ws)

    async def keepalive(self, ws, label):
        """Pings a connection that has been quiet for `ping_interval` (an empty ping: Wine's WebSocket client
        answers that one) and drops it when nothing at all arrives within `ping_timeout` after the ping."""
        interval, timeout = self.limits.ping_interval, self.limits.ping_timeout
        if not interval:
            return
        try:
            while True:
                await asyncio.sleep(max(0.0, ws.last_received + interval - self.clock()))
                if self.clock() - ws.last_received < interval:
                    continue
                sent = self.clock()
                try:
                    await asyncio.wait_for(ws.write_frame(True, frames.Opcode.PING, b""), timeout)
                except asyncio.TimeoutError:
                    pass
                await asyncio.sleep(max(0.0, sent + timeout - self.clock()))
                if ws.last_received < sent:
                    ws.refusal = f"nothing arrived within {timeout:g} s of a ping"
                    log(f"{label()} answered no ping within {timeout:g} s; dropped", kind="ping timeout")
                    ws.transport.abort()
                    return
        except (websockets.ConnectionClosed, InvalidState):
            pass

    async def keep_instance_alive(self):
        """Renews this instance's entries in the shared state, so that they outlive it only by seconds."""
        while True:
            await asyncio.sleep(self.state.refresh_every)
            try:
                await self.state.refresh()
            except StateUnavailable as e:
                log(f"the shared state cannot be reached: {e}", kind="state")

    async def expire_codes(self):
        period = max(0.05, min(5.0, self.limits.code_lifetime / 10))
        while True:
            await asyncio.sleep(period)
            try:
                expired = await self.state.expired_codes()
            except StateUnavailable as e:
                log(f"codes could not be renewed: the shared state cannot be reached: {e}", kind="state")
                continue
            for agent_id in expired:
                agent = self.agents.get(agent_id)
                if agent is not None and agent.technician is None and agent.session is None:
                    log(f"the code of {agent.name()} expired", kind="code expired")
                    await self.issue_code(agent)

    def to_agent(self, agent: Agent, kind: int, payload: bytes) -> bool:
        """Queues one message for the agent (or writes it at once when nothing waits); an agent with more than its
        queue's worth waiting has stopped reading: its session ends and it is dropped. File messages may take one
        transfer window more than that (the viewer sends one file at a time), so that the end, the cancel or the
        acknowledgement after a window of chunks still fits."""
        message = bytes([kind]) + payload
        if agent.idle and not agent.queue and not agent.queue.overflowed and write_now(agent.ws, message):
            return True
        if agent.queue.put(message, FILE_QUEUE_ALLOWANCE if kind in FILE_TYPES else 0):
            return True
        if agent.ws.refusal is None:
            agent.ws.refusal = f"more than {agent.queue.limit} bytes waited for it"
            log(f"refused: {agent.name()} does not read: more than {agent.queue.limit} bytes wait for it; "
                "dropped", kind="agent not reading")
            self.end_session(agent, AGENT_NOT_READING, f"{agent.name()} stopped reading", tell_agent=False)
            agent.queue.clear()
            agent.ws.transport.abort()
        return False

    async def write_to_agent(self, agent: Agent):
        loop = asyncio.get_running_loop()
        try:
            while True:
                agent.idle = True
                message = await agent.queue.get(loop)
                agent.idle = False
                if not await write_waiting(agent.ws, message, agent.queue.pop):
                    break
        except websockets.ConnectionClosed:
            pass

    def end_session(self, agent: Agent, technician_text, what: str, tell_agent=True, reason=None):
        """Ends the session of `agent`, if it has one (with its technician, or held): every way a session ends
        comes here. `reason` tells the viewer who ended it (technician, agent_closed, agent_lost); other endings
        carry only their text."""
        technician = agent.technician
        session = agent.session
        if technician is None and session is None:
            return
        agent.technician = None
        agent.session = None
        if session is not None:
            self.forget_session(session)
        log(f"session ended: {what}", kind="session ended")
        if technician is not None:
            technician.agent = None
            if technician_text is not None:
                technician.send_text(ended_message(technician_text, reason))
        if tell_agent:
            self.to_agent(agent, MessageType.EndSession, b"")

    def forget_session(self, session: Session):
        if self.sessions.get(session.id) is session:
            del self.sessions[session.id]
            self.spawn(self.quietly(self.state.drop_session(session.id)))
        if session.timer is not None and session.timer is not asyncio.current_task():
            session.timer.cancel()
        if session.timer is not None:
            session.timer = None
            self.spawn(self.quietly(self.state.release_code(session.code)))

    async def quietly(self, coro):
        """Runs a bookkeeping step of the shared state whose failure only needs saying."""
        try:
            await coro
        except StateUnavailable as e:
            log(f"the shared state could not be updated: {e}", kind="state")

    async def hold_session(self, technician: Technician):
        """The technician's connection dropped in a session: the agent stops its picture and waits for a rejoin.
        It is not told that the technician left until the hold runs out."""
        agent = technician.agent
        session = agent.session
        agent.technician = None
        technician.agent = None
        seconds = self.limits.rejoin_seconds
        session.timer = self.spawn(self.hold_runs_out(session, seconds))
        log(f"{technician.label()} dropped out of the session with {agent.name()}; {session.label()} waits "
            f"{seconds:g} s for a rejoin", kind="session held")
        self.to_agent(agent, MessageType.StopStream, b"")
        await self.quietly(self.state.hold_code(agent.id, session.code))

    async def hold_runs_out(self, session: Session, seconds: float):
        await asyncio.sleep(seconds)
        if self.sessions.get(session.id) is not session:
            return
        agent = session.agent
        if agent is None:  # the agent left meanwhile: its end no longer needs telling to a rejoin
            self.forget_session(session)
            return
        self.end_session(agent, None, f"nobody rejoined {agent.name()} within {seconds:g} s")

    def agent_left_held_session(self, agent: Agent, reason):
        """The agent of a held session left: a rejoin within the hold is told so (with the reason)."""
        session = agent.session
        agent.session = None
        session.agent = None
        session.ended = (reason, AGENT_DISCONNECTED)
        self.spawn(self.quietly(self.state.release_code(session.code)))
        log(f"{agent.name()} left while {session.label()} waited for its technician", kind="session ended")

    async def drop_agent(self, agent: Agent, code: int, why: str) -> bool:
        agent.ws.refusal = why
        log(f"refused: {agent.name()}: {why}; closed", kind="agent refused")
        await agent.ws.close(code, why[:120])
        return False

    async def serve_agent(self, ws):
        agent = Agent(ws, ws.client_label, self.limits.agent_queue)
        ws.max_size = MAX_AGENT_MESSAGE_BEFORE_JOIN
        ws.deliver = lambda message: self.relay_from_agent(agent, message)
        self.agents[agent.id] = agent
        log(f"agent {agent.id} connected from {agent.peer}", kind="agent connected")
        tasks = [self.spawn(self.write_to_agent(agent)), self.spawn(self.keepalive(ws, agent.name))]
        try:
            if await self.agent_announced(agent):
                await self.issue_code(agent)
                async for message in ws:
                    if not await self.from_agent(agent, message):
                        break
        except websockets.ConnectionClosed:
            pass
        finally:
            for task in tasks:
                task.cancel()
            self.agents.pop(agent.id, None)
            await self.quietly(self.state.remove_agent(agent.id))
            technician = agent.technician
            # A close frame: the agent ended the connection itself (its user closed the window); none: the
            # connection dropped. A connection the server refused itself carries only the text.
            closed = getattr(ws, "close_rcvd", None) is not None
            reason = None if ws.refusal else "agent_closed" if closed else "agent_lost"
            if technician is not None:
                self.end_session(agent, AGENT_DISCONNECTED, f"{agent.name()} left; {technician.label()} told",
                                 tell_agent=False, reason=reason)
            elif agent.session is not None:
                self.agent_left_held_session(agent, reason)
            why = f" ({ws.refusal})" if ws.refusal else ""
            log(f"{agent.name()} disconnected{why}", kind="agent disconnected")

    async def agent_announced(self, agent: Agent) -> bool:
        """The agent's first message, which must be its Announce, within the sign-in time."""
        try:
            message = await asyncio.wait_for(agent.ws.recv(), self.limits.sign_in_timeout)
        except asyncio.TimeoutError:
            return await self.drop_agent(agent, 1008, f"no Announce within {self.limits.sign_in_timeout:g} s")
        if isinstance(message, str):
            message = message.encode()
        if not message or message[0] != MessageType.Announce:
            return await self.drop_agent(agent, 1008, "the first message was not an Announce")
        return await self.take_announce(agent, message[1:])

    async def take_announce(self, agent: Agent, payload: bytes) -> bool:
        if len(payload) > ANNOUNCE_LIMIT:
            return await self.drop_agent(agent, 1009, f"an Announce of {len(payload)} bytes (at most "
                                                      f"{ANNOUNCE_LIMIT})")
        computer = parse_announce(payload)
        host = computer.get("hostname")
        agent.hostname = host[:64] if isinstance(host, str) and host else "?"
        if not await self.state.add_agent(agent.id, payload):
            return await self.drop_agent(agent, 1013, "the memory for waiting agents is used up")
        log(f"announce from agent {agent.id}: {announce_summary(computer)}", kind="announce")
        return True

    def relay_from_agent(self, agent: Agent, message) -> bool:
        """The relay's part of `from_agent`, for `TovaProtocol.deliver`: a message of an agent in a session that
        goes straight to its technician; False for anything else (the handler takes it)."""
        technician = agent.technician
        if technician is None or not isinstance(message, bytes) or not message:
            return False
        kind = message[0]
        queue = technician.queue
        if kind == MessageType.Frame:
            if len(message) >= 1 + FRAME_HEADER_SIZE and not (
                    technician.idle and not queue and not queue.lost and write_now(technician.ws, message)):
                queue.put_frame(message, parse_frame_header(message[1:]))
            return True
        if kind in TO_TECHNICIAN and kind != MessageType.DisplayLayout:
            limit = RELAY_LIMITS.get(kind)
            if limit is not None and len(message) - 1 > limit:
                return False  # refused, with its log line, by the handler
            if not (technician.idle and not queue and write_now(technician.ws, message)):
                if not queue.put_other(message, FILE_QUEUE_ALLOWANCE if kind in FILE_TYPES else 0):
                    return False  # a file chunk past the window: the handler refuses it
            return True
        return False

    def relay_from_technician(self, technician: Technician, message) -> bool:
        if technician.agent is None or not isinstance(message, bytes):
            return False
        self.from_technician(technician, message)
        return True

    async def from_agent(self, agent: Agent, message) -> bool:
        """Handles one message from the agent; False when the agent was refused."""
        if isinstance(message, str):
            message = message.encode()
        if not message:
            return True
        kind = message[0]
        if kind == MessageType.Announce:
            return await self.take_announce(agent, message[1:])
        if kind == MessageType.NewCodeRequest:
            if agent.technician is None and agent.session is None:
                log(f"{agent.name()} asked for a new code", kind="new code")
            await self.issue_code(agent)
            return True
        if kind not in TO_TECHNICIAN:
            return True
        technician = agent.technician
        if technician is None and agent.session is not None:
            return await self.keep_while_held(agent, kind, message)
        if technician is None:
            # Kept for the technician who will join; nothing else is.
            if kind == MessageType.DisplayLayout:
                name, limit, keep = "DisplayLayout", LAYOUT_LIMIT, self.state.keep_layout
            elif kind == MessageType.Status:
                name, limit, keep = "Status", STATUS_LIMIT, self.state.keep_status
            else:
                return True
            if len(message) - 1 > limit:
                return await self.drop_agent(agent, 1009, f"a {name} of {len(message) - 1} bytes before a "
                                                          f"technician joined (at most {limit})")
            if not await keep(agent.id, message):
                return await self.drop_agent(agent, 1013, "the memory for waiting agents is used up")
            return True
        if kind == MessageType.DisplayLayout and len(message) - 1 <= LAYOUT_LIMIT:
            # The latest layout is what a technician who rejoins is shown first.
            await self.state.keep_layout(agent.id, message)
        limit = RELAY_LIMITS.get(kind)
        if limit is not None and len(message) - 1 > limit:
            log(f"{agent.name()}: a {MessageType(kind).name} of {len(message) - 1} bytes (at most {limit}) was not "
                "relayed", kind="pointer too large" if kind in POINTER_LIMITS else "file message too large")
            if kind in FILE_TYPES:
                self.to_agent(agent, MessageType.FileCancel, file_refusal(message, "too_large", limit))
            return True
        if kind == MessageType.Frame:
            if len(message) >= 1 + FRAME_HEADER_SIZE:
                technician.queue.put_frame(message, parse_frame_header(message[1:]))
        elif not technician.queue.put_other(message, FILE_QUEUE_ALLOWANCE if kind in FILE_TYPES else 0):
            if kind in FILE_TYPES:
                # The agent ran past the window: both ends drop the transfer.
                log(f"{agent.name()}: a {MessageType(kind).name} past the transfer window was not relayed",
                    kind="file window")
                refusal = file_refusal(message, "window")
                self.to_agent(agent, MessageType.FileCancel, refusal)
                technician.queue.put_other(bytes([MessageType.FileCancel]) + refusal)
        return True

    async def issue_code_later(self, agent: Agent, delay=2.0):
        await asyncio.sleep(delay)
        if self.agents.get(agent.id) is agent and agent.technician is None and agent.session is None:
            await self.issue_code(agent)

    async def keep_while_held(self, agent: Agent, kind: int, message: bytes) -> bool:
        """While its session waits for a rejoin, the agent's latest layout, statuses and the user's chat lines are
        kept for the technician (within the bounds of what waiting agents may keep); pictures and the rest are
        dropped."""
        limits = {MessageType.DisplayLayout: (LAYOUT_LIMIT, self.state.keep_layout),
                  MessageType.Status: (STATUS_LIMIT, self.state.keep_status),
                  MessageType.Chat: (KEPT_CHAT_BYTES, self.state.keep_chat)}
        if kind not in limits:
            return True
        limit, keep = limits[kind]
        if len(message) - 1 > limit or not await keep(agent.id, message):
            log(f"{agent.name()}: a message of type {kind} ({len(message) - 1} bytes) was not kept for the rejoin",
                kind="not kept")
        return True

    async def issue_code(self, agent: Agent):
        if agent.technician is not None or agent.session is not None:
            log(f"{agent.name()} is in a session; no new code", kind="no new code")
            return
        try:
            code = await self.state.issue_code(agent.id)
        except StateUnavailable as e:
            log(f"no code for {agent.name()} yet: the shared state cannot be reached: {e}", kind="state")
            self.spawn(self.issue_code_later(agent))
            return
        log(f"code {partial_code(code)} issued to {agent.name()}", kind="code issued")
        self.to_agent(agent, MessageType.SupportCode, code.encode())

    async def serve_technician(self, ws):
        # Set before the first message is read: nothing a technician may send is larger.
        ws.max_size = MAX_TECHNICIAN_MESSAGE
        ws.other_limit = MAX_TECHNICIAN_OTHER_MESSAGE
        # A small send buffer keeps what waits for a slow technician in our queue, where its age is known
        # and frames can be dropped, rather than in the kernel.
        sock = ws.transport.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, TECHNICIAN_SEND_BUFFER)
        technician = Technician(ws, ws.client_label, self)
        ws.deliver = lambda message: self.relay_from_technician(technician, message)
        self.technicians.add(technician)
        technician.start_writer()
        keepalive = self.spawn(self.keepalive(ws, technician.label))
        log(f"technician {technician.id} connected from {technician.peer}", kind="technician connected")
        refused = False  # the server ends the connection itself
        try:
            try:
                message = await asyncio.wait_for(ws.recv(), self.limits.sign_in_timeout)
            except asyncio.TimeoutError:
                self.refuse(technician, "sign_in", f"no sign-in within {self.limits.sign_in_timeout:g} s")
                return
            while True:
                if isinstance(message, str):
                    if not await self.technician_control(technician, message):
                        refused = True
                        break
                elif not technician.signed_in and technician.agent is None:
                    self.refuse(technician, "sign_in", "sign in first")
                    break
                else:
                    self.from_technician(technician, message)
                message = await ws.recv()
        except websockets.ConnectionClosed:
            pass
        finally:
            keepalive.cancel()
            self.technicians.discard(technician)
            agent = technician.agent
            if agent is not None:
                # Dropped without leave (a reload, a network blip): the session waits for a rejoin, unless the
                # server closed the connection itself (a refusal, a message too large).
                if self.limits.rejoin_seconds > 0 and not refused and not closed_by_server(ws):
                    await self.hold_session(technician)
                else:
                    self.end_session(agent, None, f"{technician.label()} left {agent.name()}")
            await asyncio.sleep(0.2)  # lets a last refusal leave before the socket closes
            technician.stop_writer()
            log(f"{technician.label()} disconnected; frames dropped {technician.queue.dropped}, tiles skipped "
                f"{technician.queue.skipped}, queue peak {technician.queue.peak_bytes} bytes",
                kind="technician disconnected")

    def refuse(self, technician: Technician, reason: str, text: str):
        log(f"refused: {technician.label()}: {text}", kind=f"refused {reason}")
        technician.send_text({"op": "refused", "reason": reason, "text": text})

    async def technician_control(self, technician: Technician, text: str) -> bool:
        """Handles one JSON message; False ends the connection."""
        try:
            request = json.loads(text)
        except RecursionError:
            self.refuse(technician, "bad_request", "the JSON nests too deeply")
            return False
        except ValueError:
            request = None
        if not isinstance(request, dict):
            self.refuse(technician, "bad_request", "not a JSON object")
            return False
        try:
            return await self.technician_request(technician, request)
        except StateUnavailable as e:
            log(f"{technician.label()}: the shared state cannot be reached: {e}", kind="state")
            self.refuse(technician, "unavailable", "the server cannot reach its shared state; try again in a moment")
            return technician.signed_in or technician.agent is not None

    async def technician_request(self, technician: Technician, request: dict) -> bool:
        """One request of the technician's, by its op; False ends the connection."""
        op = request.get("op")
        if op == "rejoin":
            return await self.rejoin(technician, request)
        if op == "signIn":
            return self.sign_in(technician, request)
        if not technician.signed_in and (technician.agent is None or op not in ("leave", "stats")):
            # A connection that only rejoined may go on with that session, and nothing else.
            self.refuse(technician, "sign_in", "sign in first")
            return False
        handlers = {"join": self.join, "leave": self.leave, "stats": self.send_stats}
        handler = handlers.get(op) if isinstance(op, str) else None  # an op may be any JSON value
        if handler is None:
            shown = repr(op[:64]) if isinstance(op, str) else f"of type {type(op).__name__}"
            self.refuse(technician, "bad_request", f"unknown request {shown}")
            return True
        return await handler(technician, request)

    def sign_in(self, technician: Technician, request: dict) -> bool:
        token = request.get("token")
        # surrogatepass: a token with a lone surrogate is wrong, not an error.
        if not isinstance(token, str) or not hmac.compare_digest(token.encode("utf-8", "surrogatepass"),
                                                                 self.token.encode()):
            self.refuse(technician, "sign_in", "wrong sign-in token")
            return False
        technician.signed_in = True
        log(f"{technician.label()} signed in", kind="signed in")
        technician.send_text({"op": "signedIn"})
        return True

    async def leave(self, technician: Technician, request: dict) -> bool:
        self.technician_ends(technician)
        return True

    async def send_stats(self, technician: Technician, request: dict) -> bool:
        q = technician.queue
        technician.send_text({"op": "stats", "dropped": q.dropped, "skipped": q.skipped,
                              "queued": q.frame_bytes + q.other_bytes, "peak": q.peak_bytes})
        return True

    def technician_ends(self, technician: Technician):
        """The technician chose End (`leave`, or an EndSession message): the agent is told, the viewer answered."""
        agent = technician.agent
        if agent is not None:
            self.end_session(agent, TECHNICIAN_ENDED, f"{technician.label()} ended the session with {agent.name()}",
                             reason="technician")

    async def join(self, technician: Technician, request: dict) -> bool:
        wait = await self.state.join_wait(technician.key)
        if wait > 0:
            self.refuse(technician, "too_many_codes", f"too many wrong codes; try again in {int(wait) + 1} s")
            return True
        if technician.agent is not None:
            self.refuse(technician, "in_session", "already in a session")
            return True
        code = join_code(request.get("code", ""))
        name = technician_name(request.get("name", ""))
        entry = await self.state.find_code(code) if len(code) == 9 else None
        if entry is not None and entry.held:
            # The computer is in a session whose technician dropped out: it waits for them, not for another.
            self.refuse(technician, "in_session", "that computer is in a session that waits for its technician "
                                                  "to come back")
            return True
        if entry is not None and entry.instance != self.state.instance:
            # Another instance holds the computer: the technician goes there (the front routes by the name).
            self.redirect(technician, entry.instance, f"code {partial_code(code)}")
            return True
        agent_id = await self.state.take_code(code) if len(code) == 9 else None
        agent = self.agents.get(agent_id) if agent_id is not None else None
        if agent is None or agent.technician is not None or agent.session is not None or agent.ws.refusal is not None:
            await self.state.wrong_code(technician.key)
            self.refuse(technician, "wrong_code", "no computer is waiting with that code")
            return True
        kept = await self.state.joined(agent.id)
        if kept is None:
            self.refuse(technician, "wrong_code", "no computer is waiting with that code")
            return True
        announce, layout, statuses = kept
        session = Session(agent, code, name)
        joined = self.joined_message(announce, session, resumed=False)
        if not technician.queue.room_for_other(len(joined) + len(layout or b"") + sum(map(len, statuses))):
            # The technician is not reading its own socket; the agent keeps waiting, with a fresh code.
            log(f"refused: {technician.label()} is too far behind to join {agent.name()}", kind="join behind")
            await self.issue_code(agent)
            return True
        technician.display_name = name
        technician.agent = agent
        agent.technician = technician
        agent.session = session
        self.sessions[session.id] = session
        agent.ws.max_size = MAX_AGENT_MESSAGE
        log(f"{technician.label()} joined {agent.name()} with code {partial_code(code)}", kind="joined")
        self.hand_over(technician, joined, layout, statuses)
        await self.publish_session(session)
        # The agent keeps so many bytes of the name: cut it there, but between two characters.
        name_bytes = name.encode("utf-8")[:protocol.TECHNICIAN_NAME_MAX_BYTES]
        self.to_agent(agent, MessageType.TechnicianJoined, name_bytes.decode("utf-8", "ignore").encode("utf-8"))
        return True

    def redirect(self, technician: Technician, instance: str, what: str):
        log(f"{technician.label()} sent to instance {instance} for {what}", kind="redirect")
        technician.send_text({"op": "redirect", "instance": instance})

    def joined_message(self, announce: bytes, session: Session, resumed: bool) -> str:
        """The `joined` answer; with rejoins on, it carries the session's name and a fresh secret, which the viewer
        keeps in the tab's session storage to rejoin after a drop (and which is never logged)."""
        joined = {"op": "joined", "computer": parse_announce(announce)}
        if resumed:
            joined["resumed"] = True
        if self.limits.rejoin_seconds > 0:
            joined["rejoin"] = {"session": session.id, "secret": session.new_secret(),
                                "seconds": self.limits.rejoin_seconds}
            if self.state.instance is not None:
                joined["rejoin"]["instance"] = self.state.instance
        return json.dumps(joined, separators=(",", ":"))

    @staticmethod
    def hand_over(technician: Technician, joined: str, layout, messages):
        technician.queue.put_other(joined)
        if layout is not None:
            technician.queue.put_other(layout)
        for message in messages:
            technician.queue.put_other(message)

    async def rejoin(self, technician: Technician, request: dict) -> bool:
        """A technician comes back to a session with its secret, on a new connection (after a reload or a drop)
        or on one that was never signed in: the secret alone is enough for that one session. Its picture starts
        again when the viewer asks for it; the agent is not told anything."""
        session_id, secret = request.get("session"), request.get("secret")
        signed_in = technician.signed_in
        if not (isinstance(session_id, str) and isinstance(secret, str) and len(session_id) <= 64
                and len(secret) <= 128):
            self.refuse(technician, "bad_request", "a rejoin needs its session and secret")
            return signed_in
        wait = await self.state.rejoin_wait(technician.key)
        if wait > 0:
            self.refuse(technician, "too_many_codes", f"too many wrong rejoins; try again in {int(wait) + 1} s")
            return signed_in
        if technician.agent is not None:
            self.refuse(technician, "in_session", "already in a session")
            return True
        session = self.sessions.get(session_id)
        if session is None:
            elsewhere = await self.state.find_session(session_id)
            if elsewhere is not None and elsewhere.instance != self.state.instance and hmac.compare_digest(
                    hashlib.sha256(secret.encode("utf-8", "surrogatepass")).digest(), elsewhere.secret_hash):
                self.redirect(technician, elsewhere.instance, f"a rejoin of session {session_id[:6]}")
                return True
        if session is None or not session.secret_matches(secret):
            await self.state.wrong_rejoin(technician.key)
            self.refuse(technician, "rejoin", "that session has ended or cannot be rejoined")
            return signed_in
        if session.ended is not None:
            reason, text = session.ended
            session.secret_hash = b""  # told once
            log(f"{technician.label()} came back to {session.label()}, whose agent had left", kind="rejoin ended")
            technician.send_text(ended_message(text, reason))
            return True
        agent = session.agent
        kept = await self.state.joined(agent.id)
        if kept is None or agent.session is not session:
            self.refuse(technician, "rejoin", "that session has ended or cannot be rejoined")
            return signed_in
        announce, layout, messages = kept
        old = agent.technician
        if old is not None:
            # The earlier connection has not been seen to drop yet (a blip the server did not notice): the
            # session goes on in the new one.
            old.agent = None
            old.send_text(ended_message(WENT_ON_ELSEWHERE, "rejoined"))
            self.spawn(old.ws.close(1000, WENT_ON_ELSEWHERE))
        elif session.timer is not None:
            session.timer.cancel()
            session.timer = None
            await self.state.release_code(session.code)
        technician.display_name = session.name
        technician.agent = agent
        agent.technician = technician
        log(f"{technician.label()} rejoined {agent.name()} ({session.label()})", kind="rejoined")
        self.hand_over(technician, self.joined_message(announce, session, resumed=True), layout, messages)
        await self.publish_session(session)
        return True

    async def publish_session(self, session: Session):
        try:
            await self.state.publish_session(session.id, session.secret_hash)
        except StateUnavailable as e:
            log(f"{session.label()} could not be published for rejoins on other instances: {e}", kind="state")

    def from_technician(self, technician: Technician, message: bytes):
        agent = technician.agent
        if agent is None or not message:
            return
        kind, payload = message[0], message[1:]
        if kind not in TO_AGENT:
            log(f"refused: {technician.label()} sent message type {kind}, which is not relayed", kind="not relayed")
            return
        if kind in FILE_LIMITS and len(payload) > FILE_LIMITS[kind]:
            log(f"refused: {technician.label()} sent a {MessageType(kind).name} of {len(payload)} bytes (at most "
                f"{FILE_LIMITS[kind]})", kind="file message too large")
            technician.queue.put_other(bytes([MessageType.FileCancel]) +
                                       file_refusal(message, "too_large", FILE_LIMITS[kind]))
            return
        if kind == MessageType.StartStream:
            technician.stream_settings = stream_settings(payload)
            technician.queue.picture_restarted()
        elif kind in (MessageType.StreamSettings, MessageType.SelectDisplay) and technician.stream_settings is not None:
            technician.stream_settings.update(stream_settings(payload))
        elif kind == MessageType.EndSession:
            self.technician_ends(technician)
            return
        self.to_agent(agent, kind, payload)


async def serve(args, token: str, context: ssl.SSLContext, limits: Limits) -> int:
    # asyncio gives every TLS connection a read buffer of 256 KiB, filled with zeros at once: 260 KiB of
    # memory for a connection that sent nothing. A buffer of 32 KiB holds two TLS records, which is what one
    # read brings anyway.
    asyncio.sslproto.SSLProtocol.max_size = TLS_READ_BUFFER
    loop = asyncio.get_running_loop()
    loop.set_exception_handler(loop_exception)
    state = await shared_state(args, limits) if args.redis else None
    server = SupportServer(token, frame_limit=args.frame_limit, origins=args.origin, limits=limits,
                           trusted_proxies=args.trusted_proxy, state=state)
    def connection(*args, **kwargs):
        return TlsGate(TovaProtocol(*args, support=server, **kwargs), server, context)
    # No ssl= here: each connection runs its own TLS handshake (TlsGate), after it was counted in.
    async with websockets.serve(server.handler, args.host, args.port, create_protocol=connection,
                                compression=None, ping_interval=None, max_size=MAX_AGENT_MESSAGE, max_queue=4,
                                write_limit=32 << 10, close_timeout=5, server_header="TOVA support server"):
        server.spawn(server.expire_codes())
        if state is not None:
            server.spawn(server.keep_instance_alive())
        shown = "localhost" if args.host in ("127.0.0.1", "0.0.0.0", "::") else args.host
        port = "" if args.port == 443 else f":{args.port}"
        log(f"viewer: https://{shown}{port}/  agents: wss://{shown}{port}{AGENT_PATH}")
        log(f"technician sign-in token in {os.path.abspath(args.token_file)} (mode 600)")
        log("server ready")
        stop = loop.create_future()
        for sig in ("SIGINT", "SIGTERM"):
            import signal
            loop.add_signal_handler(getattr(signal, sig), stop.set_result, None)
        await stop
        if state is not None:
            try:
                await state.stop()
            except StateUnavailable:
                pass
    return 0


INSTANCE_CHARS = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.")


async def shared_state(args, limits: Limits):
    """The state in Redis that this instance shares with the others; SystemExit with one line when Redis cannot
    be used or another live instance has this one's name."""
    import redis_state
    password = os.environ.get("TOVA_REDIS_PASSWORD") or None
    if args.redis_password_file:
        try:
            with open(args.redis_password_file, encoding="utf-8") as f:
                password = f.readline().strip() or None
        except OSError as e:
            raise SystemExit(f"Redis password file {args.redis_password_file}: {e.strerror}")
    client = redis_state.connect(args.redis, password)
    state = redis_state.RedisSupportState(client, args.instance, live_ttl=args.instance_ttl,
                                          refresh=max(0.1, args.instance_ttl / 5), clock=time.monotonic,
                                          code_lifetime=limits.code_lifetime, wrong_codes=limits.wrong_codes,
                                          guess_budget=limits.guess_budget)
    where = redis_state.shown_url(args.redis)
    try:
        await client.ping()
        await state.start()
    except redis_state.InstanceTaken as e:
        raise SystemExit(f"instance {args.instance}: {e}; give each instance a name of its own (--instance)")
    except (StateUnavailable, Exception) as e:  # the library's connection and sign-in errors
        raise SystemExit(f"Redis at {where} cannot be used: {type(e).__name__}: {e}")
    log(f"instance {args.instance}: shared state in Redis at {where}; its entries live {args.instance_ttl:g} s "
        "unless renewed")
    return state


def default_token_file() -> str:
    state = os.environ.get("XDG_STATE_HOME") or os.path.join(os.path.expanduser("~"), ".local", "state")
    return os.path.join(state, "tova-server", "technician-token")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM), not readable by others")
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=443, help="TLS port (default 443)")
    parser.add_argument("--token-file", default=default_token_file(), help="where the sign-in token is kept")
    parser.add_argument("--origin", action="append", default=[],
                        help="another origin whose pages may open the technicians' socket")
    parser.add_argument("--frame-limit", type=int, default=4 << 20,
                        help="bytes of pictures queued per technician before frames are dropped")
    parser.add_argument("--trusted-proxy", action="append", default=[], metavar="ADDRESS[/BITS]",
                        help="a reverse proxy whose X-Forwarded-For names the client (only then is it read)")
    parser.add_argument("--redis", default=os.environ.get("TOVA_REDIS"), metavar="URL",
                        help="run as one of several instances that share their state in Redis, e.g. "
                             "redis://127.0.0.1:6379/0 (default: $TOVA_REDIS; none: one process on its own)")
    parser.add_argument("--redis-password-file", metavar="PATH",
                        help="a file whose first line is the Redis password (or $TOVA_REDIS_PASSWORD)")
    parser.add_argument("--instance", default=None, metavar="NAME",
                        help="this instance's name among several, as the front knows it (default: host-port)")
    parser.add_argument("--instance-ttl", type=float, default=5.0, metavar="SECONDS",
                        help="seconds this instance's entries outlive it in Redis (renewed 5 times as often)")
    limits = parser.add_argument_group("limits")
    for field in dataclasses.fields(Limits):
        limits.add_argument("--" + field.name.replace("_", "-"), type=field.type, default=None, metavar="N",
                            help=f"{field.metadata['help']} (default {field.default})")
    args = parser.parse_args(argv)
    route_library_logs()
    if args.instance is None:
        args.instance = "".join(c if c in INSTANCE_CHARS else "-" for c in f"{socket.gethostname()}-{args.port}")[:64]
    if not args.instance or len(args.instance) > 64 or not set(args.instance) <= INSTANCE_CHARS:
        raise SystemExit("--instance: at most 64 letters, digits, '-', '_' or '.'")

    values = {}
    for field in dataclasses.fields(Limits):
        value = getattr(args, field.name)
        if value is not None:
            values[field.name] = value
    files = raise_file_limit()
    chosen = Limits(**values)
    room = max(16, files - FILE_RESERVE)
    if "max_connections" not in values:
        chosen.max_connections = min(chosen.max_connections, room)
    elif chosen.max_connections > room:
        log(f"warning: --max-connections {chosen.max_connections} is more than the file limit ({files}) allows "
            f"({room})")
    if "max_agents" not in values:
        chosen.max_agents = min(chosen.max_agents, chosen.max_connections * 3 // 4)
    token, created = read_or_create_token(args.token_file)
    context = tls_context(args.cert, args.key)
    if created:
        show_new_token(token, os.path.abspath(args.token_file))
    log(f"open files up to {files}; connections up to {chosen.max_connections}, agents {chosen.max_agents}, "
        f"{chosen.max_per_address} per address")
    return asyncio.run(serve(args, token, context, chosen))


if __name__ == "__main__":
    sys.exit(main())
