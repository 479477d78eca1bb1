"""The stand-in cloud starts when the port it picked for a service is taken
before it binds it: it binds another, and the service's app (which may make
its media in the state folder) is made once."""
import asyncio
import importlib
import os
import shutil
import socket
import sys
import tempfile

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
sys.path.insert(0, FIXTURES)
emulator = importlib.import_module("cloud.__main__")


class Args:
    model = None
    lifetime = 0.5
    media_cache = None


def main():
    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    taken = busy.getsockname()[1]
    real = emulator.free_port
    picks = []

    def free_port():  # the first pick is the taken port
        picks.append(None)
        return taken if len(picks) == 1 else real()

    emulator.free_port = free_port
    state = tempfile.mkdtemp(prefix="qivtest.")
    try:
        args = Args()
        args.state_dir = state
        args.services = "hls"  # makes its media when its app is made
        asyncio.run(emulator.run(args))
        with open(os.path.join(state, "ready.txt"), encoding="utf-8") as f:
            name, port = f.read().split()
        assert name == "hls", name
        assert int(port) != taken, "bound the taken port"
        assert len(picks) == 2, "picked %d ports" % len(picks)
    finally:
        busy.close()
        shutil.rmtree(state, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
