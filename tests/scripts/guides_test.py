#!/usr/bin/python3
"""The first-run guide deletes its manifests beside the program once it has
shown them; building the program again, though nothing is to be compiled (as
scripts/run does at every start), puts them back."""
import os
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
NAMES = ("guides_en.json", "guides_cn.json")


class GuideManifestsTest(unittest.TestCase):
    def test_a_build_without_changes_puts_the_manifests_back(self):
        app = os.path.join(BUILD, "app")
        for n in NAMES:
            p = os.path.join(app, n)
            if os.path.exists(p):
                os.remove(p)
        done = subprocess.run(["cmake", "--build", BUILD, "--target", "QIVORACamera"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=1800)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace")[-3000:])
        for n in NAMES:
            with open(os.path.join(ROOT, "shell", "guides", n), "rb") as f:
                source = f.read()
            p = os.path.join(app, n)
            self.assertTrue(os.path.exists(p), "%s is not beside the program after the build" % n)
            with open(p, "rb") as f:
                self.assertEqual(f.read(), source, n)


if __name__ == "__main__":
    unittest.main()
