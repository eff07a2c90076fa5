"""Shows static_required.py the configure outcomes it must reject."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import static_required  # noqa: E402
from common import CheckFailed  # noqa: E402

SAID = "CMake Warning at cmake/QdvStaticLink.cmake:40: qdv: cannot link a static PIE: ...\n"
SILENT = "-- Configuring done\n-- Generating done\n"


class Outcomes(unittest.TestCase):
    def test_the_promised_outcomes_pass(self):
        static_required.judge(True, 1, SAID)
        static_required.judge(False, 0, SAID)

    def test_each_wrong_outcome_fails(self):
        for name, required, status, output in [
                ("required, but configured", True, 0, SAID),
                ("required, failed without saying why", True, 1, SILENT),
                ("not required, but failed", False, 1, SAID),
                ("not required, configured without a warning", False, 0, SILENT)]:
            with self.subTest(name), self.assertRaises(CheckFailed):
                static_required.judge(required, status, output)


if __name__ == "__main__":
    unittest.main()
