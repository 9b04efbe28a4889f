"""The support server's bookkeeping, apart from the network: support codes and their expiry, the wrong-code
limits, what is kept of each agent until a technician joins, the connection counts, and the bounded queues of
what goes out to an agent and to a technician. Every piece that waits or counts time takes a clock (a function
returning seconds), so the tests move time by hand.

`SupportState` is the part that several server processes would have to share (the agents' kept messages, the
code registry, the guess budgets and the code expiry); `LocalSupportState` keeps it in this process. The
connection handling reaches it only through that interface, so another implementation (one on a shared
store) can take its place. The connection counts and the send queues belong to one process's sockets and stay
here as plain classes.
"""
import collections
import ipaddress
import secrets
import time

CODE_DIGITS = 9
CODE_LIFETIME = 600.0  # seconds from issue until a code is replaced

# What a real agent sends before a technician joins, with room to spare: its Announce (six short members, at
# most about 3.3 KB when host and user names are 255 characters of escapes), a display layout (about 0.5 KB
# for each display at most) and Status objects (at most 511 bytes). Payload bytes, without the type byte.
ANNOUNCE_LIMIT = 4096
LAYOUT_LIMIT = 16384
STATUS_LIMIT = 512
KEPT_STATUSES = 16
KEPT_TOTAL = 64 << 20  # all waiting agents together
# While a session waits for its technician to come back, the user's chat lines are kept for the technician: the
# latest ones, at most this many bytes for one agent (a longer line is not kept).
KEPT_CHAT_BYTES = 64 << 10


def address_key(address: str) -> str:
    """The unit in which one party's addresses are counted: an IPv4 address as it is, an IPv6 address by its
    /64 (what one subscriber usually gets), an IPv4-mapped IPv6 address as the IPv4 address. Anything that is
    not an address is its own key."""
    try:
        ip = ipaddress.ip_address(address.split("%", 1)[0])
    except ValueError:
        return address
    if ip.version == 6:
        if ip.ipv4_mapped is not None:
            return str(ip.ipv4_mapped)
        return str(ipaddress.ip_network(f"{ip}/64", strict=False))
    return str(ip)


class CodeBook:
    """Nine-digit support codes of the connected agents. A code names one agent until it is used up (a
    technician joined with it), replaced (the agent asked for a new one), forgotten (the agent left) or
    `lifetime` seconds old: then `take` no longer finds it and `expired` hands its agent over for a new one."""

    def __init__(self, randbelow=secrets.randbelow, lifetime=CODE_LIFETIME, clock=time.monotonic):
        self._randbelow = randbelow
        self.lifetime, self._clock = lifetime, clock
        self._agents = {}  # code -> (agent, issued at), oldest first
        self._codes = {}  # agent -> code
        self._held = {}  # code -> agent: a used code kept out of use while its session waits for a rejoin

    def issue(self, agent) -> str:
        """A fresh code for `agent`, unique among the codes in use and held; the agent's earlier code is gone."""
        self.forget(agent)
        code = self.draw()
        self.add(code, agent)
        return code

    def draw(self) -> str:
        """A code that is neither in use nor held here."""
        while True:
            code = f"{self._randbelow(10 ** CODE_DIGITS):0{CODE_DIGITS}d}"
            if code not in self._agents and code not in self._held:
                return code

    def add(self, code: str, agent):
        """`code` (from `draw`) names `agent` from now on, instead of its earlier code."""
        self.forget(agent)
        self._agents[code] = (agent, self._clock())
        self._codes[agent] = code

    def take(self, code: str):
        """The agent that `code` names, the code used up by this; None when no agent has it or it expired."""
        entry = self._agents.get(code)
        if entry is None or self._clock() - entry[1] >= self.lifetime:
            return None
        del self._agents[code]
        del self._codes[entry[0]]
        return entry[0]

    def forget(self, agent):
        code = self._codes.pop(agent, None)
        if code is not None:
            del self._agents[code]

    def expired(self) -> list:
        """The agents whose codes reached their lifetime, those codes forgotten, oldest first."""
        return [agent for _, agent in self.expired_codes()]

    def expired_codes(self) -> list:
        """(code, agent) of the codes that reached their lifetime, forgotten now, oldest first."""
        now = self._clock()
        gone = []
        for code, (agent, issued) in self._agents.items():
            if now - issued < self.lifetime:
                break  # codes are kept in the order they were issued, all with the same lifetime
            gone.append((code, agent))
        for _, agent in gone:
            self.forget(agent)
        return gone

    def waiting(self):
        """(code, agent, seconds since issue) of the codes in use."""
        now = self._clock()
        return [(code, agent, now - issued) for code, (agent, issued) in self._agents.items()]

    def held_codes(self):
        return list(self._held.items())

    def code_of(self, agent):
        return self._codes.get(agent)

    def hold(self, code: str, agent):
        """Keeps the used `code` out of use while the session of `agent` waits for its technician: it is not
        issued again, and `held` names its agent."""
        self._held[code] = agent

    def held(self, code: str):
        return self._held.get(code)

    def release(self, code: str):
        self._held.pop(code, None)

    def __len__(self):
        return len(self._agents)


class WrongCodeLimiter:
    """At most `limit` wrong codes per technician (by address key) in any `window` seconds. While the limit is
    reached every join attempt is refused, right code or not, so codes cannot be tried out. With one key for
    everyone it is the server's overall guess budget."""

    def __init__(self, limit=5, window=60.0, clock=time.monotonic):
        self.limit, self.window, self._clock = limit, window, clock
        self._misses = {}

    def _recent(self, who):
        misses = self._misses.get(who)
        if misses is None:
            return ()
        now = self._clock()
        while misses and now - misses[0] >= self.window:
            misses.popleft()
        if not misses:
            del self._misses[who]  # an address that stopped guessing costs nothing
        return misses

    def blocked_for(self, who) -> float:
        """Seconds until `who` may try again; 0 when not blocked."""
        misses = self._recent(who)
        if len(misses) < self.limit:
            return 0.0
        return max(0.0, misses[len(misses) - self.limit] + self.window - self._clock())

    def miss(self, who):
        self._recent(who)
        self._misses.setdefault(who, collections.deque()).append(self._clock())

    def __len__(self):
        return len(self._misses)


class KeptMessages:
    """What the server keeps of one agent for the technician who will join: its Announce, its latest
    DisplayLayout and its latest Status messages (whole messages, type byte first, except the announce, which is
    its payload); while a session waits for its technician to come back, also the user's latest chat lines."""

    __slots__ = ("announce", "layout", "statuses", "chats")

    def __init__(self, announce: bytes):
        self.announce = announce
        self.layout = None
        self.statuses = collections.deque(maxlen=KEPT_STATUSES)
        self.chats = collections.deque()

    def add_chat(self, message: bytes):
        self.chats.append(message)
        while sum(len(c) for c in self.chats) > KEPT_CHAT_BYTES:
            self.chats.popleft()

    def size(self) -> int:
        return (len(self.announce) + len(self.layout or b"") + sum(len(s) for s in self.statuses)
                + sum(len(c) for c in self.chats))


class CodeEntry(collections.namedtuple("CodeEntry", "instance agent held")):
    """Where a support code leads: the instance that holds the agent (None: this one), the agent's id there, and
    whether the code is held for a session that waits for its technician."""


class SessionEntry(collections.namedtuple("SessionEntry", "instance secret_hash")):
    """Where a session is (its instance) and the SHA-256 of its current rejoin secret."""


class StateUnavailable(Exception):
    """The shared state cannot be reached; the operation did not happen."""


class SupportState:
    """What the server knows about agents and codes apart from their sockets. Agents are named by an id that is
    unique among all the server's processes. Every operation is a coroutine, so that an implementation on a
    shared store can wait for it.

    - `add_agent(id, announce)`: an agent announced itself (the Announce payload); False when the memory kept
      for waiting agents is used up (the caller closes the agent). `set_announce` replaces it.
    - `keep_layout(id, message)`, `keep_status(id, message)`: a DisplayLayout or Status message that arrived
      before a technician joined; the latest layout and the latest `KEPT_STATUSES` statuses are kept. False
      when the memory is used up.
    - `keep_chat(id, message)`: a Chat message from the user while the session waits for its technician to come
      back; the latest lines are kept, `KEPT_CHAT_BYTES` of them.
    - `joined(id)`: (announce, layout, [messages]) for the technician who joined or rejoined: the kept Status
      messages, then the kept Chat messages, are handed over (forgotten here); the announce and layout stay.
    - `remove_agent(id)`: the agent left: its kept messages and its code are forgotten.
    - `issue_code(id)`, `take_code(code)` (the agent id, the code used up; None), `expired_codes()` (ids whose
      codes expired, those codes forgotten: the caller issues new ones).
    - `hold_code(id, code)`: the code a technician joined with stays out of use while the session waits for a
      rejoin; `release_code(code)` ends that.
    - `find_code(code)`: the `CodeEntry` (the instance that holds the agent, the agent, whether the code is held)
      of a code in use or held, on any instance; None for any other.
    - `publish_session(id, secret_hash)`, `find_session(id)` (the `SessionEntry`: instance and secret hash),
      `drop_session(id)`: where a session is, for a rejoin that reaches another instance.
    - `instance`: the name of this server instance among several (None when it is the only one); `start()` and
      `stop()` begin and end what the state does by itself (keeping this instance's entries alive).
    - `join_wait(who)`: seconds until the technician's address key `who` may try a code (its own wrong codes,
      and the server's guess budget); `wrong_code(who)` counts one.
    - `rejoin_wait(who)`, `wrong_rejoin(who)`: the same for rejoin secrets, per address only (a rejoin needs no
      sign-in, so wrong ones must not use up the budget that signed-in technicians share).
    """

    async def add_agent(self, agent_id, announce: bytes) -> bool:
        raise NotImplementedError

    async def set_announce(self, agent_id, announce: bytes) -> bool:
        raise NotImplementedError

    async def keep_layout(self, agent_id, message: bytes) -> bool:
        raise NotImplementedError

    async def keep_status(self, agent_id, message: bytes) -> bool:
        raise NotImplementedError

    async def keep_chat(self, agent_id, message: bytes) -> bool:
        raise NotImplementedError

    async def joined(self, agent_id):
        raise NotImplementedError

    async def remove_agent(self, agent_id):
        raise NotImplementedError

    async def issue_code(self, agent_id) -> str:
        raise NotImplementedError

    async def take_code(self, code: str):
        raise NotImplementedError

    async def expired_codes(self) -> list:
        raise NotImplementedError

    instance = None

    async def start(self):
        pass

    async def stop(self):
        pass

    async def hold_code(self, agent_id, code: str):
        raise NotImplementedError

    async def find_code(self, code: str):
        raise NotImplementedError

    async def publish_session(self, session_id: str, secret_hash: bytes):
        pass

    async def find_session(self, session_id: str):
        return None

    async def drop_session(self, session_id: str):
        pass

    async def release_code(self, code: str):
        raise NotImplementedError

    async def join_wait(self, who) -> float:
        raise NotImplementedError

    async def wrong_code(self, who):
        raise NotImplementedError

    async def rejoin_wait(self, who) -> float:
        raise NotImplementedError

    async def wrong_rejoin(self, who):
        raise NotImplementedError


class LocalSupportState(SupportState):
    """`SupportState` in this process's memory: one server process, nothing to configure."""

    def __init__(self, clock=time.monotonic, code_lifetime=CODE_LIFETIME, wrong_codes=5, guess_budget=100,
                 window=60.0, kept_total=KEPT_TOTAL, randbelow=secrets.randbelow):
        self.codes = CodeBook(randbelow=randbelow, lifetime=code_lifetime, clock=clock)
        self.per_address = WrongCodeLimiter(limit=wrong_codes, window=window, clock=clock)
        self.budget = WrongCodeLimiter(limit=guess_budget, window=window, clock=clock)
        self.kept_total = kept_total
        self.kept_bytes = 0
        self._kept = {}  # agent id -> KeptMessages

    def _change(self, agent_id, change) -> bool:
        kept = self._kept.get(agent_id)
        if kept is None:
            return False
        before = kept.size()
        undo = (kept.announce, kept.layout, list(kept.statuses), list(kept.chats))
        change(kept)
        after = kept.size()
        if after > before and self.kept_bytes + after - before > self.kept_total:
            kept.announce, kept.layout = undo[0], undo[1]
            kept.statuses.clear()
            kept.statuses.extend(undo[2])
            kept.chats.clear()
            kept.chats.extend(undo[3])
            return False
        self.kept_bytes += after - before
        return True

    async def add_agent(self, agent_id, announce: bytes) -> bool:
        if agent_id in self._kept:
            return await self.set_announce(agent_id, announce)
        if self.kept_bytes + len(announce) > self.kept_total:
            return False
        self._kept[agent_id] = KeptMessages(announce)
        self.kept_bytes += len(announce)
        return True

    async def set_announce(self, agent_id, announce: bytes) -> bool:
        return self._change(agent_id, lambda kept: setattr(kept, "announce", announce))

    async def keep_layout(self, agent_id, message: bytes) -> bool:
        return self._change(agent_id, lambda kept: setattr(kept, "layout", message))

    async def keep_status(self, agent_id, message: bytes) -> bool:
        return self._change(agent_id, lambda kept: kept.statuses.append(message))

    async def keep_chat(self, agent_id, message: bytes) -> bool:
        if len(message) > KEPT_CHAT_BYTES:
            return False
        return self._change(agent_id, lambda kept: kept.add_chat(message))

    async def joined(self, agent_id):
        kept = self._kept.get(agent_id)
        if kept is None:
            return None
        messages = list(kept.statuses) + list(kept.chats)

        def hand_over(k):
            k.statuses.clear()
            k.chats.clear()
        self._change(agent_id, hand_over)
        return kept.announce, kept.layout, messages

    async def remove_agent(self, agent_id):
        kept = self._kept.pop(agent_id, None)
        if kept is not None:
            self.kept_bytes -= kept.size()
        self.codes.forget(agent_id)

    async def issue_code(self, agent_id) -> str:
        return self.codes.issue(agent_id)

    async def take_code(self, code: str):
        return self.codes.take(code)

    async def expired_codes(self) -> list:
        return self.codes.expired()

    async def hold_code(self, agent_id, code: str):
        self.codes.hold(code, agent_id)

    async def find_code(self, code: str):
        held = self.codes.held(code)
        if held is not None:
            return CodeEntry(self.instance, held, True)
        entry = self.codes._agents.get(code)
        if entry is None or self.codes._clock() - entry[1] >= self.codes.lifetime:
            return None
        return CodeEntry(self.instance, entry[0], False)

    async def release_code(self, code: str):
        self.codes.release(code)

    async def join_wait(self, who) -> float:
        return max(self.per_address.blocked_for(who), self.budget.blocked_for(None))

    async def wrong_code(self, who):
        self.per_address.miss(who)
        self.budget.miss(None)

    async def rejoin_wait(self, who) -> float:
        return self.per_address.blocked_for(("rejoin", who))

    async def wrong_rejoin(self, who):
        self.per_address.miss(("rejoin", who))


class ConnectionCounter:
    """Open connections of this process: in all, per address key, and those upgraded as agents."""

    def __init__(self):
        self.total = 0
        self.agents = 0
        self._per_key = collections.Counter()

    def opened(self, key):
        self.total += 1
        self._per_key[key] += 1

    def closed(self, key):
        self.total -= 1
        self._per_key[key] -= 1
        if self._per_key[key] <= 0:
            del self._per_key[key]

    def moved(self, old, new):
        """A connection turned out to come from `new` (a trusted proxy forwarded it), not from `old`."""
        if old != new:
            self.closed(old)
            self.total += 1
            self._per_key[new] += 1

    def of(self, key) -> int:
        return self._per_key.get(key, 0)

    def addresses(self) -> int:
        return len(self._per_key)


class AgentQueue:
    """What waits to be written to one agent, bounded in bytes. A message that does not fit is refused and the
    queue stays overflowed: the agent has stopped reading, and the caller ends its session."""

    def __init__(self, limit=1 << 20):
        self.limit = limit
        self.bytes = 0
        self.overflowed = False
        self._items = collections.deque()
        self._waiter = None

    def __len__(self):
        return len(self._items)

    def put(self, message: bytes, allowance=0) -> bool:
        """`allowance`: bytes over the limit this message may take (a file chunk's transfer window)."""
        if self.overflowed or self.bytes + len(message) > self.limit + allowance:
            self.overflowed = True
            return False
        self._items.append(message)
        self.bytes += len(message)
        if self._waiter is not None and not self._waiter.done():
            self._waiter.set_result(None)
        return True

    def pop(self):
        if not self._items:
            return None
        message = self._items.popleft()
        self.bytes -= len(message)
        return message

    def clear(self):
        self._items.clear()
        self.bytes = 0

    async def get(self, loop):
        while True:
            message = self.pop()
            if message is not None:
                return message
            self._waiter = loop.create_future()
            await self._waiter
            self._waiter = None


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

    def picture_restarted(self):
        """The viewer asked for the picture again (StartStream), which begins with a full frame: the frames lost
        before need no heal, and the next ones are queued again."""
        self.lost = False

    def room_for_other(self, size: int, allowance=0) -> bool:
        return self.other_bytes + size <= self.other_limit + allowance

    def put_other(self, message: bytes, allowance=0) -> bool:
        """`allowance`: bytes over the limit this message may take (a file chunk's transfer window)."""
        if not self.room_for_other(len(message), allowance):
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
