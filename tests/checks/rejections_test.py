"""Shows rejections.py checks whose rejections a self-test does not reach,
and lists of unreached rejections that are out of date."""

import collections
import importlib.util
import os
import pathlib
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
        rejections.judge(self.missing(["negative", "large"]), collections.Counter())

    def test_listed_unreached_passes(self):
        rejections.judge(self.missing(["negative"]), collections.Counter([LARGE]))

    def test_cases(self):
        # (what is wrong, reached by the self-tests, listed as unreached, message)
        cases = [
            ("a fail() no self-test reaches", ["large"], [], "no self-test reaches"),
            ("a faults.append() no self-test reaches", ["negative"], [], "no self-test reaches"),
            ("a listed rejection reached now", ["negative", "large"], [NEGATIVE],
             "still listed"),
            ("the list naming another rejection", ["negative"], [NEGATIVE], "no self-test"),
        ]
        for name, reached, listed, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(CheckFailed, message):
                    rejections.judge(self.missing(reached), collections.Counter(listed))

    def test_a_list_is_read_without_comments_or_blank_lines(self):
        path = self.folder / "list.txt"
        path.write_text(f"# why\n\n{NEGATIVE}\n{NEGATIVE}\n")
        self.assertEqual(rejections.read_list(path), collections.Counter({NEGATIVE: 2}))


# A check and its self-test, which reaches its one rejection.
DEMO_TEST = '''import unittest

import demo
from common import CheckFailed


class Demo(unittest.TestCase):
    def test_a_negative_value_fails(self):
        with self.assertRaises(CheckFailed):
            demo.judge(-1, [])


unittest.main()
'''
COMMON = "class CheckFailed(Exception):\n    pass\n\n\ndef fail(message):\n" \
         "    raise CheckFailed(message)\n"


@unittest.skipUnless(importlib.util.find_spec("coverage"), "needs python3-coverage")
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
                listed = pathlib.Path(folder, "unreached.txt")
                listed.write_text(LARGE + "\n")
                arguments = ["--checks-dir", str(checks), "--work-dir", str(pathlib.Path(folder, "w")),
                             "--unreached", str(listed)]
                if message is None:
                    self.assertIn("reach every rejection", rejections.check(arguments))
                else:
                    with self.assertRaisesRegex(CheckFailed, message):
                        rejections.check(arguments)


if __name__ == "__main__":
    unittest.main()
