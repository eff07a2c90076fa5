"""Shows build_hold.py the configure outcomes it must reject."""

import os
import pathlib
import sys
import tempfile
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
        for name, case, status, output, failure in [
                ("the workflow refused its own tree", "again", 1, "",
                 "again: the configure failed"),
                ("a second configure ran meanwhile", "meanwhile", 0, NAMED,
                 "a second configure or build ran"),
                ("refused, naming no process", "meanwhile", 1, "CMake Error: busy",
                 "without naming process 42"),
                ("refused, naming another process", "meanwhile", 1, NAMED.replace("42", "43"),
                 "without naming process 42"),
                ("refused after the workflow ended", "after", 1, "",
                 "after: the configure failed")]:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, failure):
                build_hold.judge(case, status, output, 42)


class Built(unittest.TestCase):
    def test_a_program_built_fails(self):
        with tempfile.TemporaryDirectory() as tree:
            build_hold.check_nothing_built(pathlib.Path(tree))
            (pathlib.Path(tree) / "qdv").write_bytes(b"")
            with self.assertRaisesRegex(CheckFailed, "built qdv all the same"):
                build_hold.check_nothing_built(pathlib.Path(tree))


class Cache(unittest.TestCase):
    KEPT = b"// the build type\nCMAKE_BUILD_TYPE:STRING=Release\nQDV_STATIC:BOOL=ON\n"

    def test_a_kept_cache_passes(self):
        build_hold.check_cache_kept(self.KEPT, bytes(self.KEPT))

    def test_each_change_fails(self):
        for name, after, changed in [
                ("a value changed", self.KEPT.replace(b"=ON", b"=OFF"), "\\['QDV_STATIC'\\]"),
                ("an entry added", self.KEPT + b"QDV_HARDENED:BOOL=ON\n",
                 "\\['QDV_HARDENED'\\]"),
                ("an entry dropped", b"QDV_STATIC:BOOL=ON\n", "\\['CMAKE_BUILD_TYPE'\\]"),
                # A type is no value, but the file is written again all the same.
                ("written again", self.KEPT.replace(b":STRING", b":UNINITIALIZED"), "nothing")]:
            with self.subTest(name), self.assertRaisesRegex(
                    CheckFailed, f"wrote the workflow's cache again, changing {changed}"):
                build_hold.check_cache_kept(self.KEPT, after)

    def test_a_type_is_no_value(self):
        self.assertEqual(build_hold.cache_values(self.KEPT.decode()),
                         {"CMAKE_BUILD_TYPE": "Release", "QDV_STATIC": "ON"})


if __name__ == "__main__":
    unittest.main()
