"""Shows rejections.py checks whose rejections a self-test does not reach."""

import os
import pathlib
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rejections  # noqa: E402
from common import CheckFailed  # noqa: E402

CHECK = '''from common import fail


def judge(value, faults):
    if value < 0:
        fail(f"{value} is negative")
    if value > 9:
        faults.append("too large")
    others.append("not a rejection")
    return value
'''
NEGATIVE = 'demo.py: fail(f"{value} is negative")'
LARGE = 'demo.py: faults.append("too large")'


class Rejections(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        (self.folder / "demo.py").write_text(CHECK)
        (self.folder / "demo_test.py").write_text("fail('a self-test is no check')\n")
        self.lines = {number: text for number, text in
                      rejections.rejections(self.folder / "demo.py").items()}

    def tearDown(self):
        for path in self.folder.iterdir():
            path.unlink()
        self.folder.rmdir()

    def missing(self, reached):
        numbers = {n for n, text in self.lines.items() if any(r in text for r in reached)}
        ran = set(range(1, 20)) - set(self.lines) | numbers
        return rejections.unreached(self.folder, {"demo.py": ran})

    def test_finds_fail_and_faults_append_only(self):
        self.assertEqual(sorted(self.lines.values()),
                         ['fail(f"{value} is negative")', 'faults.append("too large")'])

    def test_all_reached_passes(self):
        rejections.judge(self.missing(["negative", "large"]))

    def test_an_unreached_rejection_fails(self):
        for name, reached, unreached in [("a fail() no self-test reaches", ["large"], NEGATIVE),
                                         ("a faults.append() no self-test reaches", ["negative"],
                                          LARGE)]:
            with self.subTest(name):
                with self.assertRaisesRegex(CheckFailed, "no self-test reaches[^\n]*\n  "
                                            + re.escape(unreached) + "$"):
                    rejections.judge(self.missing(reached))


# A check and its self-test, which reaches both its rejections.
DEMO_TEST = '''import unittest

import demo
from common import CheckFailed


class Demo(unittest.TestCase):
    def test_a_negative_value_fails(self):
        with self.assertRaises(CheckFailed):
            demo.judge(-1, [])

    def test_a_large_value_is_a_fault(self):
        faults = []
        with self.assertRaises(NameError):  # the demo's others is no list
            demo.judge(10, faults)
        self.assertEqual(faults, ["too large"])


unittest.main()
'''
COMMON = "class CheckFailed(Exception):\n    pass\n\n\ndef fail(message):\n" \
         "    raise CheckFailed(message)\n"


try:
    import coverage  # noqa: F401
    HAVE_COVERAGE = True
except ImportError:
    HAVE_COVERAGE = False

@unittest.skipUnless(HAVE_COVERAGE, "needs python3-coverage")
class Runs(unittest.TestCase):
    """Whole runs of the check over a folder of one check and its self-test."""

    def test_each_folder_is_judged(self):
        # (what the folder holds, its self-test, what the failure must say or None)
        cases = [
            ("a self-test that reaches the rejection", DEMO_TEST, None),
            ("a self-test that fails", DEMO_TEST.replace("-1", "1"),
             "the self-test demo_test.py fails under coverage"),
            ("no self-test", None, "coverage combine failed"),
        ]
        for name, test, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                checks = pathlib.Path(folder, "checks")
                checks.mkdir()
                (checks / "demo.py").write_text(CHECK)
                (checks / "common.py").write_text(COMMON)
                if test is not None:
                    (checks / "demo_test.py").write_text(test)
                arguments = ["--checks-dir", str(checks), "--work-dir", str(pathlib.Path(folder, "w"))]
                if message is None:
                    self.assertIn("reach every rejection", rejections.check(arguments))
                else:
                    with self.assertRaisesRegex(CheckFailed, message):
                        rejections.check(arguments)


if __name__ == "__main__":
    unittest.main()
