"""Shows instructions.py the reports it must reject: a start at or above
the bound, a failed run, and a report without a count."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import instructions  # noqa: E402
from common import CheckFailed  # noqa: E402

REPORT = """\
==14686== Callgrind, a call-graph generating cache profiler
==14686== Events    : Ir
==14686== Collected : 2808
==14686==
==14686== I   refs:      2,808
"""


class Bound(unittest.TestCase):
    def test_a_start_below_the_bound_passes(self):
        count = instructions.instructions(0, REPORT)
        self.assertEqual(count, 2808)
        instructions.check_bound(count, 12000)

    def test_each_bad_report_fails(self):
        for name, status, report, limit in [
                ("at the bound", 0, REPORT.replace("2808", "12000"), 12000),
                ("above the bound", 0, REPORT.replace("2808", "1200000"), 12000),
                ("a failed run", 1, REPORT, 12000),
                ("no count", 0, REPORT.replace("Collected", "Counted"), 12000)]:
            with self.subTest(name), self.assertRaises(CheckFailed):
                instructions.check_bound(instructions.instructions(status, report), limit)


if __name__ == "__main__":
    unittest.main()
