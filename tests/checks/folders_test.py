"""Shows folders.py the configure outcomes it must reject."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import folders  # noqa: E402
from common import CheckFailed  # noqa: E402

REFUSED = f"CMake Error: {folders.REFUSAL} a double\n quote or a semicolon: '/w/tree \"q\"'."


class Outcomes(unittest.TestCase):
    def test_the_promised_outcomes_pass(self):
        folders.judge("a space", True, 0, "", "/w/tree q")
        folders.judge("a double quote", False, 1, REFUSED, '/w/tree "q"')

    def test_each_wrong_outcome_fails(self):
        for name, accepted, status, output, failure in [
                ("a good folder refused", True, 1, REFUSED, "did not configure"),
                ("a bad folder configured", False, 0, "", "configured, though"),
                ("refused without naming it", False, 1, "CMake Error: Parse error",
                 "without naming it"),
                ("another folder named", False, 1, REFUSED.replace('"q"', '"r"'),
                 "without naming it"),
                ("refused after the compiler checks", False, 1,
                 "-- The CXX compiler identification is GNU 12.2.0\n" + REFUSED,
                 "only after the compiler checks")]:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, failure):
                folders.judge("a double quote", accepted, status, output, '/w/tree "q"')


if __name__ == "__main__":
    unittest.main()
