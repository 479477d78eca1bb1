#!/usr/bin/python3
"""A second configure of an unchanged source tree writes no generated file
again: the build configures again whenever a CMake file changed (and
scripts/run configures a tree that is not configured yet), and a rewritten
input (a resource file, a header) rebuilds and relinks the program."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
from cloud.testtime import give_up  # noqa: E402
# Files CMake itself rewrites on every configure; nothing is built from them.
CMAKE_OWN = {"build.ninja", "CTestTestfile.cmake", "cmake_install.cmake", "compile_commands.json", "CMakeCache.txt"}


def snapshot(build):
    out = {}
    for d, dirs, files in os.walk(build):
        dirs[:] = [x for x in dirs if x != "CMakeFiles"]
        for f in files:
            if f not in CMAKE_OWN:
                p = os.path.join(d, f)
                out[os.path.relpath(p, build)] = os.stat(p).st_mtime_ns
    return out


class ConfigureTest(unittest.TestCase):
    def test_second_configure_rewrites_nothing(self):
        with tempfile.TemporaryDirectory() as build:
            cmd = ["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"]
            first = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=give_up(600))
            self.assertEqual(first.returncode, 0, first.stdout.decode(errors="replace")[-3000:])
            before = snapshot(build)
            self.assertTrue(any(p.endswith(".qrc") for p in before), "no generated resource file to watch")
            time.sleep(1.1)  # a rewrite shows in the time stamp even on coarse file systems
            second = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=give_up(600))
            self.assertEqual(second.returncode, 0, second.stdout.decode(errors="replace")[-3000:])
            after = snapshot(build)
            rewritten = sorted(p for p in after if p in before and after[p] != before[p])
            self.assertEqual(rewritten, [])
            self.assertEqual(sorted(set(after) - set(before)), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
