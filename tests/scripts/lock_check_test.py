#!/usr/bin/env python3
"""Every test of the tree runs with QIV_LOCK_CHECK=abort in its environment,
so that a broken lock rule ends it at once, whichever way it was added."""
import json
import subprocess
import sys

build = sys.argv[1]
out = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                     capture_output=True, text=True, timeout=120).stdout
tests = json.loads(out)["tests"]
missing = []
for t in tests:
    env = []
    for p in t.get("properties", []):
        if p["name"] == "ENVIRONMENT":
            env = p["value"]
    if "QIV_LOCK_CHECK=abort" not in env:
        missing.append(t["name"])
if not tests:
    print("no tests listed in", build)
    sys.exit(1)
if missing:
    print("without QIV_LOCK_CHECK=abort:", ", ".join(missing))
    sys.exit(1)
print(f"all {len(tests)} tests run with QIV_LOCK_CHECK=abort")
