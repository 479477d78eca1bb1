#!/usr/bin/python3
"""tests/support/own-display with a stand-in for Xvfb on PATH that tells its
display number through -displayfd in pieces, a pause between them, as a
starved server's write can reach a reader that looks every moment: the
command runs on that display at the first attempt. A stand-in that never
tells its number makes own-display give up, saying so, within its give-up
time, which it takes from the program's ctest time-out; that give-up is one
for all attempts, so the first silent server, which takes all of it, is the
only one started."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
from cloud.testtime import give_up  # noqa: E402

OWN_DISPLAY = os.path.join(ROOT, "tests", "support", "own-display")

# The stand-in: the display number (":N") and the -displayfd descriptor from
# its arguments; it notes its start in OWN_DISPLAY_TEST_STARTS, then, as told
# by OWN_DISPLAY_TEST_MODE, tells the number in two pieces 0.6 s apart
# (longer than one look of own-display), or nothing. It stays until ended, as
# a server does.
XVFB = r'''#!/usr/bin/env bash
echo "$*" >>"$OWN_DISPLAY_TEST_STARTS"
n= fd=
while [ $# -gt 0 ]; do
  case $1 in
    :*) n=${1#:} ;;
    -displayfd) fd=$2; shift ;;
  esac
  shift
done
if [ "$OWN_DISPLAY_TEST_MODE" = pieces ]; then
  printf '%s' "${n:0:1}" >&"$fd"
  sleep 0.6
  printf '%s\n' "${n:1}" >&"$fd"
fi
exec sleep 600
'''


class OwnDisplay(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        path = os.path.join(self.dir.name, "Xvfb")
        with open(path, "w") as f:
            f.write(XVFB)
        os.chmod(path, 0o755)
        self.starts = os.path.join(self.dir.name, "starts")
        self.env = dict(os.environ, PATH=self.dir.name + os.pathsep + os.environ.get("PATH", ""),
                        QIV_TEST_TIME_SCALE="1", OWN_DISPLAY_TEST_STARTS=self.starts)
        self.env.pop("DISPLAY", None)
        self.env.pop("QIV_DISPLAY_START_TIMEOUT", None)

    def tearDown(self):
        self.dir.cleanup()

    def run_own_display(self, mode, **env):
        e = dict(self.env, OWN_DISPLAY_TEST_MODE=mode, **env)
        return subprocess.run([OWN_DISPLAY, "sh", "-c", 'echo "display $DISPLAY"'], env=e, capture_output=True,
                              text=True, timeout=give_up(40))

    def started_servers(self):
        if not os.path.exists(self.starts):
            return []
        with open(self.starts) as f:
            return f.read().splitlines()

    def test_a_number_told_in_pieces_is_taken_whole(self):
        r = self.run_own_display("pieces")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("did not come up", r.stderr)
        shown = r.stdout.strip()
        self.assertRegex(shown, r"^display :1\d\d\d$", r.stderr)

    def test_a_server_that_never_answers_is_given_up_within_a_quarter_of_the_time_out(self):
        # A ctest time-out of 20 s leaves the start 5 s, every attempt within
        # them: the first server, silent, waits for all of it, and no other
        # is started after it.
        r = self.run_own_display("silent", QIV_TEST_TIMEOUT="20")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("did not come up (attempt 1)", r.stderr)
        self.assertIn("no X server within 5 s", r.stderr)
        self.assertNotIn("display :", r.stdout)
        # At most one: a stand-in ended before it ran at all notes nothing.
        started = self.started_servers()
        self.assertLessEqual(len(started), 1, "servers started within one give-up:\n" + "\n".join(started) +
                             "\n" + r.stderr)
        self.assertNotIn("(attempt 2", r.stderr)


if __name__ == "__main__":
    unittest.main()
