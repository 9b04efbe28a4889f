"""The support server's bookkeeping, apart from the network: support codes, the wrong-code limit and the
bounded queue of what goes out to a technician. Every piece that waits or counts time takes a clock (a
function returning seconds), so the tests move time by hand.
"""
import collections
import secrets
import time

CODE_DIGITS = 9


class CodeBook:
    """Nine-digit support codes of the connected agents. A code names one agent until it is used up (a
    technician joined with it), replaced (the agent asked for a new one) or forgotten (the agent left)."""

    def __init__(self, randbelow=secrets.randbelow):
        self._randbelow = randbelow
        self._agents = {}  # code -> agent
        self._codes = {}  # agent -> code

    def issue(self, agent) -> str:
        """A fresh code for `agent`, unique among the codes in use; the agent's earlier code is gone."""
        self.forget(agent)
        while True:
            code = f"{self._randbelow(10 ** CODE_DIGITS):0{CODE_DIGITS}d}"
            if code not in self._agents:
                break
        self._agents[code] = agent
        self._codes[agent] = code
        return code

    def take(self, code: str):
        """The agent that `code` names, the code used up by this; None when no agent has it."""
        agent = self._agents.pop(code, None)
        if agent is not None:
            del self._codes[agent]
        return agent

    def forget(self, agent):
        code = self._codes.pop(agent, None)
        if code is not None:
            del self._agents[code]

    def code_of(self, agent):
        return self._codes.get(agent)

    def __len__(self):
        return len(self._agents)


class WrongCodeLimiter:
    """At most `limit` wrong codes per technician (by network address) in any `window` seconds. While the
    limit is reached every join attempt is refused, right code or not, so codes cannot be tried out."""

    def __init__(self, limit=5, window=60.0, clock=time.monotonic):
        self.limit, self.window, self._clock = limit, window, clock
        self._misses = collections.defaultdict(collections.deque)

    def _recent(self, who):
        misses = self._misses[who]
        now = self._clock()
        while misses and now - misses[0] >= self.window:
            misses.popleft()
        return misses

    def blocked_for(self, who) -> float:
        """Seconds until `who` may try again; 0 when not blocked."""
        misses = self._recent(who)
        if len(misses) < self.limit:
            return 0.0
        return max(0.0, misses[len(misses) - self.limit] + self.window - self._clock())

    def miss(self, who):
        self._recent(who).append(self._clock())


class Outgoing:
    """One message waiting for the technician's connection: type byte, payload and, for Frame messages,
    the parsed header (None for anything else)."""

    __slots__ = ("message", "header", "queued_at")

    def __init__(self, message: bytes, header, queued_at=0.0):
        self.message, self.header, self.queued_at = message, header, queued_at


def _covers(outer, inner) -> bool:
    ox, oy, ow, oh = outer
    ix, iy, iw, ih = inner
    return ox <= ix and oy <= iy and ix + iw <= ox + ow and iy + ih <= oy + oh


class TechnicianQueue:
    """What the server still has to write to one technician, bounded in bytes.

    Frames take at most `frame_limit` bytes of queue, and wait at most `max_lag` seconds: a frame that does
    not fit, or that arrives while the oldest waiting frame is older than that, is dropped, and so is every
    frame after it until the queue has drained to a quarter of the limit: then `on_heal` is called once (the
    server asks the agent for a new full picture and tells the viewer). A JPEG tile that a newer tile covers
    completely, while both still wait, is skipped: the technician would only see it painted over. Other
    messages (status, chat, clipboard, layout, pong) are small and always kept, up to `other_limit` bytes.
    """

    def __init__(self, frame_limit=4 << 20, other_limit=1 << 20, on_heal=None, jpeg_codec=2, max_lag=1.5,
                 clock=time.monotonic):
        self.frame_limit, self.other_limit = frame_limit, other_limit
        self.max_lag, self._clock = max_lag, clock
        self.on_heal = on_heal
        self._jpeg = jpeg_codec
        self._items = collections.deque()
        self.frame_bytes = 0
        self.other_bytes = 0
        self.lost = False  # frames were dropped and the picture has not been healed yet
        self.dropped = 0  # frames dropped for room, in all
        self.skipped = 0  # tiles skipped because a newer one covered them
        self.peak_bytes = 0
        self._waiter = None

    def __len__(self):
        return len(self._items)

    def put_frame(self, message: bytes, header: dict) -> bool:
        """Queues one Frame message; False when it was dropped."""
        if self.lost:
            self.dropped += 1
            return False
        if header["codec"] == self._jpeg:
            self._skip_covered(header)
        now = self._clock()
        oldest = next((item for item in self._items if item.header is not None), None)
        if self.frame_bytes + len(message) > self.frame_limit or (
                oldest is not None and now - oldest.queued_at > self.max_lag):
            self.lost = True
            self.dropped += 1
            return False
        self._append(Outgoing(message, header, now))
        self.frame_bytes += len(message)
        return True

    def put_other(self, message: bytes) -> bool:
        if self.other_bytes + len(message) > self.other_limit:
            return False
        self._append(Outgoing(message, None))
        self.other_bytes += len(message)
        return True

    def _append(self, item):
        self._items.append(item)
        self.peak_bytes = max(self.peak_bytes, self.frame_bytes + self.other_bytes + len(item.message))
        if self._waiter is not None and not self._waiter.done():
            self._waiter.set_result(None)

    def _skip_covered(self, header):
        rect = (header["x"], header["y"], header["rect_width"], header["rect_height"])
        kept = collections.deque()
        for item in self._items:
            h = item.header
            if h is not None and h["codec"] == self._jpeg and (h["width"], h["height"]) == (
                    header["width"], header["height"]) and _covers(rect, (h["x"], h["y"], h["rect_width"],
                                                                          h["rect_height"])):
                self.frame_bytes -= len(item.message)
                self.skipped += 1
            else:
                kept.append(item)
        self._items = kept

    def pop(self):
        """The oldest waiting message, or None. Heals the picture once the queue has drained far enough."""
        if not self._items:
            self._maybe_heal()
            return None
        item = self._items.popleft()
        if item.header is not None:
            self.frame_bytes -= len(item.message)
        else:
            self.other_bytes -= len(item.message)
        self._maybe_heal()
        return item

    def _maybe_heal(self):
        oldest = next((item for item in self._items if item.header is not None), None)
        lagging = oldest is not None and self._clock() - oldest.queued_at > self.max_lag / 4
        if self.lost and self.frame_bytes <= self.frame_limit // 4 and not lagging:
            self.lost = False
            if self.on_heal is not None:
                self.on_heal()

    async def get(self, loop):
        """Waits for the next message (asyncio)."""
        while True:
            item = self.pop()
            if item is not None:
                return item
            self._waiter = loop.create_future()
            await self._waiter
            self._waiter = None
