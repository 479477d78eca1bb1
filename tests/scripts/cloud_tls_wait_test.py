"""A client of the stand-in cloud that is slow to begin its TLS handshake is
still answered: its handshake may take a give-up time, not the event loop's
own limit (made 2 s here, below the client's pause, so that a stand-in left
to it drops the client)."""
import asyncio
import asyncio.constants
import importlib
import os
import shutil
import signal
import socket
import ssl
import sys
import tempfile
import threading
import time

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
sys.path.insert(0, FIXTURES)
emulator = importlib.import_module("cloud.__main__")
testtime = importlib.import_module("cloud.testtime")

LOOP_LIMIT_S = 2.0
PAUSE_S = 4.0  # the client's pause before its hello: a pace, not a bound


class Args:
    model = None
    media_cache = None
    services = "object_storage"


def client(state, outcome):
    try:
        ready = os.path.join(state, "ready.txt")
        end = time.monotonic() + testtime.give_up()
        while not os.path.exists(ready):
            if time.monotonic() >= end:
                raise RuntimeError("the stand-in did not become ready")
            time.sleep(0.05)
        with open(ready, encoding="utf-8") as f:
            port = int(f.read().split()[1])
        ctx = ssl.create_default_context(cafile=os.path.join(state, "ca.pem"))
        with socket.create_connection(("127.0.0.1", port), timeout=testtime.give_up()) as raw:
            time.sleep(PAUSE_S)
            try:
                with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                    tls.sendall(b"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                    outcome["answer"] = tls.recv(64)
            except (ssl.SSLError, ConnectionError) as e:
                outcome["error"] = "the handshake after a %.0f s pause failed: %r" % (PAUSE_S, e)
    except Exception as e:  # noqa: BLE001 - reported by the main thread
        outcome["error"] = repr(e)
    finally:
        os.kill(os.getpid(), signal.SIGTERM)  # ends the stand-in's run


def main():
    asyncio.constants.SSL_HANDSHAKE_TIMEOUT = LOOP_LIMIT_S
    state = tempfile.mkdtemp(prefix="qivtest.")
    outcome = {}
    try:
        args = Args()
        args.state_dir = state
        args.lifetime = 2 * testtime.give_up()
        t = threading.Thread(target=client, args=(state, outcome))
        t.start()
        asyncio.run(emulator.run(args))
        t.join()
    finally:
        shutil.rmtree(state, ignore_errors=True)
    assert "error" not in outcome, outcome["error"]
    assert outcome.get("answer", b"").startswith(b"HTTP/1.1 404"), outcome
    print("ok")


if __name__ == "__main__":
    main()
