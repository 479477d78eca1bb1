#!/usr/bin/python3
"""scripts/run against a stand-in for the program that, like the program on
log-out, starts itself again in a session of its own and quits. Ctrl+C (SIGINT
to the script's process group) must end the restarted instance too and remove
the run folder; the program starts in the run folder and its console output
goes to the run's log, not to the terminal. The stand-in's made media goes to
the cache folder of the run's user (here the test's own), and a later start
takes it from there while what makes it stays the same."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
from cloud.testtime import give_up  # noqa: E402

DEADLINE_S = give_up(180)
from cloud import media_cache  # noqa: E402

PROGRAM = r'''
import os, subprocess, sys, time
out = os.environ["QIV_RUN_TEST_DIR"]
if "--restarted" not in sys.argv:
    with open(os.path.join(out, "first-cwd"), "w") as f:
        f.write(os.getcwd())
    for i in range(2000):
        print("console line %d of the first instance" % i)
    sys.stdout.flush()
    subprocess.Popen([sys.executable, __file__, "--restarted"], start_new_session=True)
    sys.exit(0)
with open(os.path.join(out, "restarted.tmp"), "w") as f:
    f.write("%d %s" % (os.getpid(), os.getcwd()))
os.replace(os.path.join(out, "restarted.tmp"), os.path.join(out, "restarted"))
print("console line of the restarted instance", flush=True)
time.sleep(LIFETIME_S)  # ends by itself should nothing end it
'''.replace("LIFETIME_S", str(int(give_up(240))))


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_for(cond, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(0.1)
    return cond()


class RunScriptTest(unittest.TestCase):
    def test_ctrl_c_after_a_restart_ends_every_instance_and_removes_the_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            program = os.path.join(tmp, "program.py")
            with open(program, "w") as f:
                f.write(PROGRAM)
            cache = os.path.join(tmp, "cache")
            env = dict(os.environ, QIV_RUN_EXE="/usr/bin/python3", QIV_RUN_TEST_DIR=tmp,
                       DISPLAY=os.environ.get("DISPLAY") or ":none", XDG_CACHE_HOME=cache)
            console = open(os.path.join(tmp, "console.txt"), "w+")
            # A process group of its own, as a terminal gives a command.
            script = subprocess.Popen([os.path.join(ROOT, "scripts", "run"), program], env=env, stdin=subprocess.DEVNULL,
                                      stdout=console, stderr=subprocess.STDOUT, start_new_session=True)
            restarted = None
            try:
                marker = os.path.join(tmp, "restarted")
                ok = wait_for(lambda: os.path.exists(marker) or script.poll() is not None, DEADLINE_S)
                console.seek(0)
                text = console.read()
                self.assertTrue(ok and os.path.exists(marker), text)
                with open(marker) as f:
                    pid, cwd = f.read().split(" ", 1)
                restarted = int(pid)
                run = re.search(r"^run folder (\S+)", text, re.M)
                self.assertIsNotNone(run, text)
                run = run.group(1)
                # Both instances work in the run folder.
                self.assertEqual(cwd, run)
                self.assertEqual(read(os.path.join(tmp, "first-cwd")), run)
                # The console shows the essentials; the program's output is in the run's log.
                self.assertNotIn("console line", text)
                self.assertIn("demo account:", text)
                log = os.path.join(run, "program.log")
                self.assertTrue(wait_for(lambda: "restarted instance" in read(log), give_up(30)))
                self.assertIn("console line 1999 of the first instance", read(log))

                os.killpg(script.pid, signal.SIGINT)
                script.wait(timeout=give_up(60))
                self.assertFalse(alive(restarted), "the restarted instance outlived Ctrl+C")
                self.assertFalse(os.path.exists(run), "the run folder stayed")
                # The stand-in's media stays in the user's cache folder.
                media = os.path.join(cache, "qivora-camera", "stand-in-media")
                self.assertTrue(os.path.isdir(media) and len(os.listdir(media)) >= 7,
                                os.listdir(media) if os.path.isdir(media) else "no cache folder")
            finally:
                if script.poll() is None:
                    os.killpg(script.pid, signal.SIGKILL)
                    script.wait()
                if restarted and alive(restarted):
                    os.kill(restarted, signal.SIGKILL)
                console.close()


class MediaCacheTest(unittest.TestCase):
    """The stand-in's media cache: made once per recipe, generator and
    ffmpeg; then copied, whole."""

    def test_made_once_per_recipe_and_generator_then_copied(self):
        with tempfile.TemporaryDirectory() as tmp:
            cache = os.path.join(tmp, "cache")
            gen = os.path.join(tmp, "generator.py")
            with open(gen, "w") as f:
                f.write("# generator 1\n")
            makes = []

            def make_file(path):
                makes.append(path)
                with open(path, "w") as f:
                    f.write("media %d" % len(makes))

            def make_folder(path):
                makes.append(path)
                os.makedirs(os.path.join(path, "sub"))
                with open(os.path.join(path, "sub", "seg0.ts"), "w") as f:
                    f.write("segment")

            a, b = os.path.join(tmp, "a.flv"), os.path.join(tmp, "b.flv")
            media_cache.made(cache, ["clip", 10], [gen], a, make_file)
            media_cache.made(cache, ["clip", 10], [gen], b, make_file)
            self.assertEqual(makes, [a])
            self.assertEqual(read(b), "media 1")
            # Another recipe, or a changed generator, makes anew.
            c, d = os.path.join(tmp, "c.flv"), os.path.join(tmp, "d.flv")
            media_cache.made(cache, ["clip", 20], [gen], c, make_file)
            with open(gen, "w") as f:
                f.write("# generator 2\n")
            media_cache.made(cache, ["clip", 10], [gen], d, make_file)
            self.assertEqual(makes, [a, c, d])
            self.assertEqual(read(d), "media 3")
            # Folders too; no half entries are left.
            e, g = os.path.join(tmp, "e"), os.path.join(tmp, "g")
            media_cache.made(cache, ["tree"], [gen], e, make_folder)
            media_cache.made(cache, ["tree"], [gen], g, make_folder)
            self.assertEqual(makes, [a, c, d, e])
            self.assertEqual(read(os.path.join(g, "sub", "seg0.ts")), "segment")
            self.assertEqual([n for n in os.listdir(cache) if n.endswith(".part")], [])
            # Without a cache folder every call makes.
            media_cache.made(None, ["clip", 10], [gen], b, make_file)
            self.assertEqual(len(makes), 5)


if __name__ == "__main__":
    unittest.main(verbosity=2)
