"""The support server's log: one bounded line per event, with what arrived from outside made harmless, and
repeated lines of one kind limited in rate so that a flood of events cannot flood the log.

A call site says what happened (`log.line(text, kind=...)`); the log decides what is written. Lines go to a
sink (stdout by default; a test installs its own). Every line is cut to `max_chars` characters and every
control character in it (C0, DEL, C1, the Unicode line and paragraph separators, bidirectional overrides) is
written as an escape, so a host name with a newline cannot forge a second line and an ESC sequence never
reaches the operator's terminal.
"""
import sys
import time

MAX_CHARS = 400

# Characters that move the cursor, end a line or reorder text on a terminal or in a log viewer.
_ESCAPED = {c for c in range(0x20)} | {c for c in range(0x7F, 0xA0)} | {0x2028, 0x2029} | set(
    range(0x202A, 0x202F)) | set(range(0x2066, 0x206A)) | {0x200E, 0x200F, 0x061C}


def clean(text: str, max_chars: int = MAX_CHARS) -> str:
    """`text` with control characters escaped (\\n, \\x1b, \\u2028, ...) and lone surrogates replaced, cut to
    `max_chars` characters (the cut marked with an ellipsis)."""
    out = []
    for ch in text:
        code = ord(ch)
        if code in _ESCAPED:
            out.append({0x0A: "\\n", 0x0D: "\\r", 0x09: "\\t"}.get(code) or (
                f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}"))
        elif 0xD800 <= code <= 0xDFFF:
            out.append("\ufffd")
        else:
            out.append(ch)
        if len(out) > max_chars:
            break
    line = "".join(out)
    if len(line) > max_chars:
        line = line[:max_chars - 1] + "…"
    return line


class LineLimiter:
    """At most `burst` lines of one kind at once, refilled at `rate` lines a second (a token bucket per kind).
    `allow(kind)` returns (allowed, suppressed): suppressed is how many lines of that kind were held back since
    the last one that was allowed, so that the next line can say so."""

    def __init__(self, burst=20, rate=2.0, clock=time.monotonic, max_kinds=256):
        self.burst, self.rate, self._clock = burst, rate, clock
        self.max_kinds = max_kinds
        self._buckets = {}  # kind -> [tokens, last refill, suppressed]

    def allow(self, kind):
        now = self._clock()
        bucket = self._buckets.get(kind)
        if bucket is None:
            if len(self._buckets) >= self.max_kinds:
                # Kinds are a small fixed set; should a caller ever make them from outside input, the oldest
                # bucket makes room rather than the table growing.
                self._buckets.pop(next(iter(self._buckets)))
            bucket = self._buckets[kind] = [float(self.burst), now, 0]
        tokens = min(float(self.burst), bucket[0] + (now - bucket[1]) * self.rate)
        bucket[1] = now
        if tokens < 1.0:
            bucket[0] = tokens
            bucket[2] += 1
            return False, bucket[2]
        bucket[0] = tokens - 1.0
        suppressed, bucket[2] = bucket[2], 0
        return True, suppressed


class Log:
    def __init__(self, sink=None, clock=time.time, limiter=None, max_chars=MAX_CHARS):
        self.sink = sink or self._stdout
        self._clock = clock
        self.limiter = limiter or LineLimiter()
        self.max_chars = max_chars

    @staticmethod
    def _stdout(line: str):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def line(self, text: str, kind=None):
        """Writes one line; with a `kind`, only as often as the limiter lets lines of that kind pass."""
        suppressed = 0
        if kind is not None:
            allowed, suppressed = self.limiter.allow(kind)
            if not allowed:
                return
        body = clean(text, self.max_chars)
        if suppressed:
            body += f" ({suppressed} more like this not shown)"
        stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(self._clock()))
        self.sink(f"{stamp} {body}")
