"""Shows build_hold.py the configure outcomes it must reject."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_hold  # noqa: E402
from common import CheckFailed  # noqa: E402

NAMED = "CMake Error: Another run (process 42: cmake --workflow\n  --preset dev) is building"


class Outcomes(unittest.TestCase):
    def test_the_promised_outcomes_pass(self):
        build_hold.judge("again", 0, "", 42)
        build_hold.judge("meanwhile", 1, NAMED, 42)
        build_hold.judge("after", 0, "", 42)

    def test_each_wrong_outcome_fails(self):
        for name, case, status, output in [
                ("the workflow refused its own tree", "again", 1, NAMED),
                ("a second configure ran meanwhile", "meanwhile", 0, ""),
                ("refused, naming no process", "meanwhile", 1, "CMake Error: busy"),
                ("refused, naming another process", "meanwhile", 1, NAMED.replace("42", "43")),
                ("refused after the workflow ended", "after", 1, NAMED)]:
            with self.subTest(name), self.assertRaises(CheckFailed):
                build_hold.judge(case, status, output, 42)


if __name__ == "__main__":
    unittest.main()
