#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Runs a build's hostile-environment tests (CTest label "hostile") as an unprivileged user.

    run_unprivileged.py BUILD_DIR [-j JOBS]

As root, every test runs as uid and gid 65534 (setpriv --reuid --regid --clear-groups),
with RLP_TEST_TMP at a fresh directory that user owns, as CTest would run it otherwise
(its command, working directory, environment and timeout; a test whose output shows a
GoogleTest skip, or that ends with its SKIP_RETURN_CODE, counts as skipped). CTest itself cannot run as that user: it writes its
logs into the build tree. Not as root, there is no other user to become: the tests have
already run as the current user, and the script says so and runs nothing.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

UID = 65534

parser = argparse.ArgumentParser()
parser.add_argument("build")
parser.add_argument("-j", "--jobs", type=int, default=6)
args = parser.parse_args()

if os.geteuid() != 0:
    print(f"run_unprivileged.py: not root (uid {os.geteuid()}): the hostile tests ran as this "
          "user with the others; no unprivileged run")
    sys.exit(0)

listing = subprocess.run(["ctest", "--test-dir", args.build, "-L", "^hostile$",
                          "--show-only=json-v1"], check=True, capture_output=True, text=True)
tests = json.loads(listing.stdout)["tests"]
if not tests:
    print(f"run_unprivileged.py: no hostile tests in {args.build}", file=sys.stderr)
    sys.exit(1)

scratch = tempfile.mkdtemp(prefix="rlp-hostile-user.")
os.chmod(scratch, 0o755)  # the user must reach its own directory below
work = os.path.join(scratch, "tmp")
os.mkdir(work)
os.chown(work, UID, UID)


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def run(test):
    props = properties(test)
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        name, _, value = item.partition("=")
        env[name] = value
    env["RLP_TEST_TMP"] = work
    command = ["setpriv", f"--reuid={UID}", f"--regid={UID}", "--clear-groups"] + test["command"]
    try:
        done = subprocess.run(command, cwd=props.get("WORKING_DIRECTORY"), env=env,
                              capture_output=True, text=True,
                              timeout=float(props.get("TIMEOUT", 300)))
        output, code = done.stdout + done.stderr, done.returncode
    except subprocess.TimeoutExpired as e:
        output, code = f"{e.stdout or ''}{e.stderr or ''}\ntimed out", -1
    skip = any(re.search(p, output) for p in props.get("SKIP_REGULAR_EXPRESSION", []))
    if "SKIP_RETURN_CODE" in props and code == int(props["SKIP_RETURN_CODE"]):
        return test["name"], code, "skipped", output
    return test["name"], code, "skipped" if code == 0 and skip else "passed" if code == 0 \
        else "failed", output


try:
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        results = list(pool.map(run, tests))
finally:
    shutil.rmtree(scratch, ignore_errors=True)

failed = [r for r in results if r[2] == "failed"]
for name, code, _, output in failed:
    print(f"--- {name} (exit {code})\n{output}")
counts = {k: sum(1 for r in results if r[2] == k) for k in ("passed", "skipped", "failed")}
print(f"run_unprivileged.py: {len(results)} hostile tests as uid {UID}: {counts['passed']} "
      f"passed, {counts['skipped']} skipped (each says why), {counts['failed']} failed")
sys.exit(1 if failed else 0)
