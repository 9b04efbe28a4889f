"""`SupportState` shared by several server instances through Redis (Debian's redis-server; python3-redis).

Each instance stays the authority for its own agents: it issues, takes and expires their codes and keeps what
they sent before a join, as `LocalSupportState` does. Redis holds what the other instances must see:

    tova:live:<instance>      this instance is alive (a key with a short lifetime that the instance renews)
    tova:code:<code>          "<instance> <agent> <issued, ms> w|h": the code is in use (w) or held for a session
                              that waits for its technician (h), and which instance holds the agent
    tova:session:<id>         "<instance> <sha256 of the rejoin secret>": where a session is, for a rejoin
    tova:miss:<who>           the times of the latest wrong codes of an address, or of everyone (a sorted set)

Every key of an instance lives only `live_ttl` seconds unless the instance renews it (every `refresh`
seconds), so what a dead instance left is gone from Redis within seconds; a code is taken off in one step
(SET NX) so that no two instances hand out the same code. The wrong-code counts are sliding windows in
sorted sets, read and written by Lua scripts in one step, with the time given by the caller's clock (the wall
clock: the instances may be on different machines).
"""
import secrets
import time

import redis.asyncio
import redis.exceptions

from support_state import CodeEntry, LocalSupportState, SessionEntry, StateUnavailable

PREFIX = "tova:"

# KEYS: the counters; ARGV: now (ms), window (ms), then each key's limit. The milliseconds to wait.
WAIT_SCRIPT = """
local now, window = tonumber(ARGV[1]), tonumber(ARGV[2])
local wait = 0
for i, key in ipairs(KEYS) do
    local limit = tonumber(ARGV[2 + i])
    redis.call('ZREMRANGEBYSCORE', key, '-inf', now - window)
    local n = redis.call('ZCARD', key)
    if n >= limit then
        local entry = redis.call('ZRANGE', key, n - limit, n - limit, 'WITHSCORES')
        local w = tonumber(entry[2]) + window - now
        if w > wait then wait = w end
    end
end
return wait
"""

# KEYS: the counters; ARGV: now (ms), window (ms), a unique tag, then each key's limit. Counts one miss in each,
# keeping only the latest `limit` (all that the wait needs).
MISS_SCRIPT = """
local now, window = tonumber(ARGV[1]), tonumber(ARGV[2])
for i, key in ipairs(KEYS) do
    local limit = tonumber(ARGV[3 + i])
    redis.call('ZADD', key, now, ARGV[1] .. ':' .. ARGV[3])
    redis.call('ZREMRANGEBYSCORE', key, '-inf', now - window)
    redis.call('ZREMRANGEBYRANK', key, 0, -limit - 1)
    redis.call('PEXPIRE', key, window)
end
return 0
"""

# KEYS[1]: a code or session key. Its value, when the instance it names is alive; otherwise the key is removed.
LOOKUP_SCRIPT = """
local value = redis.call('GET', KEYS[1])
if not value then return false end
local instance = string.match(value, '^(%S+)')
if redis.call('EXISTS', ARGV[1] .. instance) == 0 then
    redis.call('DEL', KEYS[1])
    return false
end
return value
"""


class InstanceTaken(Exception):
    pass


def _guard(method):
    """Redis errors become StateUnavailable: the caller answers in words instead of failing."""
    async def run(self, *args, **kwargs):
        try:
            return await method(self, *args, **kwargs)
        except (redis.exceptions.RedisError, OSError) as e:
            raise StateUnavailable(f"{type(e).__name__}: {e}") from None
    run.__name__ = method.__name__
    run.__doc__ = method.__doc__
    return run


class RedisSupportState(LocalSupportState):
    def __init__(self, client: redis.asyncio.Redis, instance: str, live_ttl=5.0, refresh=1.0, wall=time.time,
                 **kwargs):
        super().__init__(**kwargs)
        self.r = client
        self.instance = instance
        self.live_ttl, self.refresh_every = live_ttl, refresh
        self._wall = wall
        self._nonce = secrets.token_hex(8)
        self._sessions = {}  # session id -> hex of the secret's hash, published by this instance
        self._issued = {}  # code -> wall-clock ms of its issue
        self._wait = client.register_script(WAIT_SCRIPT)
        self._miss = client.register_script(MISS_SCRIPT)
        self._lookup = client.register_script(LOOKUP_SCRIPT)

    @property
    def _ttl_ms(self) -> int:
        return int(self.live_ttl * 1000)

    def _live_key(self, instance=None):
        return f"{PREFIX}live:{instance or self.instance}"

    @staticmethod
    def _code_key(code):
        return f"{PREFIX}code:{code}"

    @staticmethod
    def _session_key(session_id):
        return f"{PREFIX}session:{session_id}"

    def _code_value(self, agent_id, code, held):
        return f"{self.instance} {agent_id} {self._issued.get(code, 0)} {'h' if held else 'w'}"

    # --- this instance's life ---

    @_guard
    async def start(self):
        """Claims the instance's name; InstanceTaken when a live instance has it."""
        if not await self.r.set(self._live_key(), self._nonce, nx=True, px=self._ttl_ms):
            raise InstanceTaken(f"another live instance is named {self.instance}")

    @_guard
    async def refresh(self):
        """Renews every key of this instance (run every `refresh` seconds)."""
        pipe = self.r.pipeline(transaction=False)
        pipe.set(self._live_key(), self._nonce, px=self._ttl_ms)
        for code, agent, _ in self.codes.waiting():
            pipe.set(self._code_key(code), self._code_value(agent, code, False), px=self._ttl_ms)
        for code, agent in self.codes.held_codes():
            pipe.set(self._code_key(code), self._code_value(agent, code, True), px=self._ttl_ms)
        for session_id, digest in self._sessions.items():
            pipe.set(self._session_key(session_id), f"{self.instance} {digest}", px=self._ttl_ms)
        await pipe.execute()

    @_guard
    async def stop(self):
        keys = [self._live_key()] + [self._code_key(c) for c, _, _ in self.codes.waiting()]
        keys += [self._code_key(c) for c, _ in self.codes.held_codes()]
        keys += [self._session_key(s) for s in self._sessions]
        await self.r.delete(*keys)

    # --- codes ---

    @_guard
    async def issue_code(self, agent_id) -> str:
        old = self.codes.code_of(agent_id)
        self.codes.forget(agent_id)
        if old is not None:
            self._issued.pop(old, None)
            await self.r.delete(self._code_key(old))
        for _ in range(64):
            code = self.codes.draw()
            self._issued[code] = int(self._wall() * 1000)
            # NX: a code that another instance has is not taken over.
            if await self.r.set(self._code_key(code), self._code_value(agent_id, code, False), nx=True,
                                px=self._ttl_ms):
                if agent_id not in self._kept:  # the agent left meanwhile
                    self._issued.pop(code, None)
                    await self.r.delete(self._code_key(code))
                    return code
                self.codes.add(code, agent_id)
                return code
            self._issued.pop(code, None)
        raise StateUnavailable("no free support code was found")

    @_guard
    async def take_code(self, code: str):
        agent = self.codes.take(code)
        if agent is not None:
            self._issued.pop(code, None)
            await self.r.delete(self._code_key(code))
        return agent

    @_guard
    async def expired_codes(self) -> list:
        gone = self.codes.expired_codes()
        if gone:
            for code, _ in gone:
                self._issued.pop(code, None)
            await self.r.delete(*[self._code_key(code) for code, _ in gone])
        return [agent for _, agent in gone]

    @_guard
    async def remove_agent(self, agent_id):
        code = self.codes.code_of(agent_id)
        await super().remove_agent(agent_id)
        if code is not None:
            self._issued.pop(code, None)
            await self.r.delete(self._code_key(code))

    @_guard
    async def hold_code(self, agent_id, code: str):
        await super().hold_code(agent_id, code)
        await self.r.set(self._code_key(code), self._code_value(agent_id, code, True), px=self._ttl_ms)

    @_guard
    async def release_code(self, code: str):
        await super().release_code(code)
        await self.r.delete(self._code_key(code))

    @_guard
    async def find_code(self, code: str):
        local = await super().find_code(code)
        if local is not None:
            return local
        value = await self._lookup(keys=[self._code_key(code)], args=[f"{PREFIX}live:"])
        if not value:
            return None
        instance, agent, issued, kind = value.split(" ")
        if kind == "w" and self._wall() * 1000 - int(issued) >= self.codes.lifetime * 1000:
            return None
        return CodeEntry(instance, agent, kind == "h")

    # --- sessions ---

    @_guard
    async def publish_session(self, session_id: str, secret_hash: bytes):
        self._sessions[session_id] = secret_hash.hex()
        await self.r.set(self._session_key(session_id), f"{self.instance} {secret_hash.hex()}", px=self._ttl_ms)

    @_guard
    async def find_session(self, session_id: str):
        value = await self._lookup(keys=[self._session_key(session_id)], args=[f"{PREFIX}live:"])
        if not value:
            return None
        instance, digest = value.split(" ")
        return SessionEntry(instance, bytes.fromhex(digest))

    @_guard
    async def drop_session(self, session_id: str):
        if self._sessions.pop(session_id, None) is not None:
            await self.r.delete(self._session_key(session_id))

    # --- wrong codes: shared by all instances ---

    def _counters(self, who, everyone: bool):
        keys = [f"{PREFIX}miss:{who}"]
        limits = [self.per_address.limit]
        if everyone:
            keys.append(f"{PREFIX}miss:*everyone*")
            limits.append(self.budget.limit)
        return keys, limits

    async def _blocked(self, keys, limits) -> float:
        now = int(self._wall() * 1000)
        wait = await self._wait(keys=keys, args=[now, int(self.per_address.window * 1000), *limits])
        return float(wait) / 1000

    async def _count(self, keys, limits):
        now = int(self._wall() * 1000)
        await self._miss(keys=keys, args=[now, int(self.per_address.window * 1000), secrets.token_hex(6), *limits])

    @_guard
    async def join_wait(self, who) -> float:
        return await self._blocked(*self._counters(who, True))

    @_guard
    async def wrong_code(self, who):
        await self._count(*self._counters(who, True))

    @_guard
    async def rejoin_wait(self, who) -> float:
        return await self._blocked(*self._counters(f"rejoin:{who}", False))

    @_guard
    async def wrong_rejoin(self, who):
        await self._count(*self._counters(f"rejoin:{who}", False))


def connect(url: str, password=None) -> redis.asyncio.Redis:
    return redis.asyncio.Redis.from_url(url, password=password, decode_responses=True, socket_timeout=3,
                                        socket_connect_timeout=3, health_check_interval=15)


def shown_url(url: str) -> str:
    """The Redis address for the log: without the password a URL may carry."""
    scheme, _, rest = url.partition("://")
    return f"{scheme}://{rest.rpartition('@')[2]}"
