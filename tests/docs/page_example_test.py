#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ipmi_recordlog_provider authors
#
# SPDX-License-Identifier: Apache-2.0

"""Tests of tests/docs/page_example.py: a table of small pages whose examples it must pass or
fail, each failure with its reason."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_example  # noqa: E402

BUILD = "cmake --preset p && cmake --build --preset p\n"


def page(commands, output, heading="## Try it", build=BUILD):
    return "# Page\n\n%s\n\nText.\n\n```sh\n%s%s```\n\nIt prints:\n\n```\n%s```\n" % (
        heading, build, commands, output)


# (what, page text, exit status, a part of what it prints)
CASES = [
    ("output as shown", page("echo hi\n", "hi\n"), 0, "printed what the page shows"),
    ("the build stands at build/PRESET", page("cat build/p/marker\n", "built\n"), 0,
     "printed what the page shows"),
    ("standard error is shown with standard output", page("echo one; echo two >&2\n",
                                                          "one\ntwo\n"), 0, "printed what"),
    ("other output", page("echo hi\n", "ho\n"), 1, "the example printed\nhi\n"),
    ("output left out of the page", page("echo hi\necho more\n", "hi\n"), 1,
     "where the page shows\nhi\n"),
    ("a command fails, the rest does not run", page("false\necho after\n", "after\n"), 1,
     "failed (exit status 1)"),
    ("a path that is not in the build",
     page("platform/flashsim/flashsim-run w -- true\n", ""), 1, "failed (exit status 127)"),
    ("no such heading", page("echo hi\n", "hi\n", heading="## Other"), 1,
     "no heading 'Try it'"),
    ("no build line first", page("echo hi\n", "hi\n", build=""), 1,
     "does not start with 'cmake --preset p && cmake --build --preset p'"),
    ("no output block", "# Page\n\n## Try it\n\n```sh\n%secho hi\n```\n" % BUILD, 1,
     "no ```sh block followed by its output"),
]


class PageExample(unittest.TestCase):
    def test_cases(self):
        for what, text, status, said in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as d:
                build = os.path.join(d, "build-dir")
                os.makedirs(build)
                with open(os.path.join(build, "marker"), "w") as f:
                    f.write("built\n")
                path = os.path.join(d, "page.md")
                with open(path, "w") as f:
                    f.write(text)
                got_status, got = page_example.run(path, "Try it", "p", build)
                self.assertEqual(got_status, status, got)
                self.assertIn(said, got)


if __name__ == "__main__":
    unittest.main()
