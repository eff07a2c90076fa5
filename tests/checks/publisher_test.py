"""The ways publisher.py's own parts can be wrong: a refusal that does not
name the setting or the reason, a value accepted, a value that does not survive its
CMake quoting."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import publisher  # noqa: E402
from common import CheckFailed  # noqa: E402


class Refusals(unittest.TestCase):
    def test_refusals(self):
        good = subprocess.CompletedProcess([], 1, "", "CMake Error: QDV_VENDOR must be a name")
        publisher.check_refused(good, "QDV_VENDOR", "")
        cases = {
            "accepted": subprocess.CompletedProcess([], 0, "", ""),
            "refused without naming the setting": subprocess.CompletedProcess(
                [], 1, "", "CMake Error: CPack generator not specified"),
            "another setting named": subprocess.CompletedProcess(
                [], 1, "", "CMake Error: QDV_HOMEPAGE must be an https URL"),
        }
        for name, result in cases.items():
            with self.subTest(name), self.assertRaises(CheckFailed):
                publisher.check_refused(result, "QDV_VENDOR", "")
        wrapped = subprocess.CompletedProcess([], 1, "", "QDV_VENDOR must be text: U+2028\n  at byte 2")
        publisher.check_refused(wrapped, "QDV_VENDOR", "", "U+2028 at byte 2")
        with self.subTest("refused for another reason"), self.assertRaises(CheckFailed):
            publisher.check_refused(good, "QDV_VENDOR", "", "U+2028")


class Quoting(unittest.TestCase):
    def test_values_read_back_as_written(self):
        values = {"A": '") execute_process(COMMAND false) #', "B": "x]]y]=]", "C": "\nlead",
                  "D": "a;b [c] ${HOME} $ENV{HOME} \\n", "E": "ends with ]"}
        with tempfile.TemporaryDirectory() as tmp:
            script = pathlib.Path(tmp) / "values.cmake"
            publisher.settings_script(script, values)
            show = pathlib.Path(tmp) / "show.cmake"
            show.write_text("include(values.cmake)\n" + "".join(
                f'file(APPEND out.txt "${{{name}}}\\n--\\n")\n' for name in values))
            subprocess.run(["cmake", "-P", str(show)], cwd=tmp, check=True, capture_output=True)
            read = (pathlib.Path(tmp) / "out.txt").read_text().split("\n--\n")[:-1]
            self.assertEqual(read, list(values.values()))


if __name__ == "__main__":
    unittest.main()
