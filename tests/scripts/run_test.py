#!/usr/bin/python3
"""scripts/run against a stand-in for the program that, like the program on
log-out, starts itself again in a session of its own and quits. Ctrl+C (SIGINT
to the script's process group) must end the restarted instance too and remove
the run folder; the program starts in the run folder and its console output
goes to the run's log, not to the terminal."""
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
            env = dict(os.environ, QIV_RUN_EXE="/usr/bin/python3", QIV_RUN_TEST_DIR=tmp,
                       DISPLAY=os.environ.get("DISPLAY") or ":none")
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
            finally:
                if script.poll() is None:
                    os.killpg(script.pid, signal.SIGKILL)
                    script.wait()
                if restarted and alive(restarted):
                    os.kill(restarted, signal.SIGKILL)
                console.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
