"""Several support-server instances sharing one redis-server, behind haproxy on one address: what the cluster
tests and the load measurement start. Needs port 443 free (run it in a network namespace of its own)."""
import os
import signal
import subprocess
import time

from server_harness import ServerProcess, make_certs
from test_redis_state import RedisProcess

HAPROXY = "/usr/sbin/haproxy"


def haproxy_config(work, front_port, instances, ca):
    """TLS ends at the front, which hands each connection to an instance over TLS again: round robin, or the
    instance that `?instance=NAME` names (the answer to a join or rejoin that reached another one)."""
    rules = "\n".join(f"    use-server {name} if {{ urlp(instance) -m str {name} }}" for name, _ in instances)
    servers = "\n".join(f"    server {name} 127.0.0.1:{port} ssl verify required ca-file {ca} verifyhost localhost "
                        f"sni str(localhost) check inter 500ms fall 2 rise 1" for name, port in instances)
    return f"""global
    maxconn 8000
defaults
    mode http
    timeout connect 5s
    timeout client 30s
    timeout server 30s
    timeout tunnel 1h
    timeout http-request 10s
    option forwardfor
    http-reuse never
frontend tova
    bind 127.0.0.1:{front_port} ssl crt {work}/front.pem
    default_backend instances
backend instances
    balance roundrobin
    option httpchk
    http-check send meth GET uri / ver HTTP/1.1 hdr Host localhost
{rules}
{servers}
"""


class Cluster:
    def __init__(self, work, count=3, front_port=443, extra=(), instance_ttl=2.0):
        self.work = work
        make_certs(work)
        self.ca = os.path.join(work, "ca.pem")
        self.redis = RedisProcess(work)
        password_file = os.path.join(work, "redis-password")
        with open(os.open(password_file, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(self.redis.password + "\n")
        # One token for all instances, made before any of them starts.
        state = os.path.join(work, "state")
        os.makedirs(state, mode=0o700, exist_ok=True)
        with open(os.open(os.path.join(state, "token"), os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write(os.urandom(24).hex() + "\n")
        self.instances = {}
        for i in range(1, count + 1):
            name = f"i{i}"
            self.instances[name] = ServerProcess(
                work, state, ["--redis", self.redis.url, "--redis-password-file", password_file, "--instance", name,
                              "--instance-ttl", str(instance_ttl), "--trusted-proxy", "127.0.0.1", *extra])
        self.token = next(iter(self.instances.values())).token
        with open(os.path.join(work, "front.pem"), "w") as out:
            for part in ("server.pem", "server.key"):
                with open(os.path.join(work, part)) as f:
                    out.write(f.read())
        config = os.path.join(work, "haproxy.cfg")
        with open(config, "w") as f:
            f.write(haproxy_config(work, front_port, [(n, s.port) for n, s in self.instances.items()], self.ca))
        self.front_port = front_port
        self.haproxy = subprocess.Popen([HAPROXY, "-db", "-f", config], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 10
        import socket
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", front_port), timeout=0.2).close()
                break
            except OSError:
                if self.haproxy.poll() is not None:
                    raise AssertionError("haproxy did not start: " + self.haproxy.stderr.read())
                time.sleep(0.05)
        time.sleep(1.2)  # the first health checks

    @property
    def url(self):
        return "wss://localhost" + ("" if self.front_port == 443 else f":{self.front_port}")

    def kill(self, name):
        """The instance dies at once, as on a crash (no goodbye to Redis)."""
        proc = self.instances[name].proc
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait(timeout=10)

    def stop(self):
        if self.haproxy.poll() is None:
            self.haproxy.terminate()
            self.haproxy.wait(timeout=10)
        for server in self.instances.values():
            server.stop()
        self.redis.stop()


def serve(count=3):
    """For tests in other languages: starts a cluster, prints one JSON line (token, CA, instance names and
    ports), and keeps it until standard input closes."""
    import json
    import sys
    import tempfile
    with tempfile.TemporaryDirectory() as work:
        cluster = Cluster(work, count=count)
        try:
            print(json.dumps({"token": cluster.token, "ca": cluster.ca, "port": cluster.front_port,
                              "instances": {n: s.port for n, s in cluster.instances.items()}}), flush=True)
            sys.stdin.read()
        finally:
            cluster.stop()


if __name__ == "__main__":
    serve()
