#!/usr/bin/python3
"""Runs a Windows test program under Wine with the local peers it talks to.

Usage: run_with_peer.py PROGRAM.exe [ARGS...]

Starts the trusted peer on 443 and a peer with a self-signed certificate on TOVA_TEST_UNTRUSTED_PORT,
exports the ports (and the trusted peer's control port) for the program and returns its exit code. Needs TOVA_CERTS, WINEPREFIX and DISPLAY
(scripts/test.sh provides them).
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "peer"))

from peer_client import Peer  # noqa: E402


def main() -> int:
    certs = os.environ["TOVA_CERTS"]
    env = dict(os.environ)
    env.setdefault("TOVA_TEST_PEER_PORT", "443")
    env.setdefault("TOVA_TEST_UNTRUSTED_PORT", "8443")
    env.setdefault("TOVA_TEST_CLOSED_PORT", "8442")
    env.setdefault("TOVA_TEST_PEER_CONTROL_PORT", "8444")
    trusted = Peer(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"),
                   port=int(env["TOVA_TEST_PEER_PORT"]), control_port=int(env["TOVA_TEST_PEER_CONTROL_PORT"]))
    untrusted = Peer(os.path.join(certs, "untrusted.pem"), os.path.join(certs, "untrusted.key"),
                     port=int(env["TOVA_TEST_UNTRUSTED_PORT"]), control_port=8445)
    with trusted, untrusted:
        return subprocess.run(["wine"] + sys.argv[1:], env=env, stdin=subprocess.DEVNULL).returncode


if __name__ == "__main__":
    sys.exit(main())
