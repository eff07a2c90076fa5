"""Shows rpm.py the query output and rpmlint reports it must reject, one
per way an RPM can differ from what it must be."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rpm  # noqa: E402
from common import CheckFailed  # noqa: E402

REPORT = "1 packages and 0 specfiles checked; 0 errors, 0 warnings, 0 badness; has taken 0.1 s\n"
REQUIRES = "rpmlib(CompressedFileNames)\nrpmlib(FileDigests)\nrpmlib(PayloadFilesHavePrefix)\n"
CLASSES = ("aarch64\nELF 64-bit LSB pie executable, ARM aarch64, version 1 (SYSV), static-pie "
           "linked, stripped\ndirectory\nASCII text\n")
TIMES = "1797769812;1797769812;1797769812"


class Rpm(unittest.TestCase):
    def test_a_good_package_passes(self):
        rpm.check_lint(0, REPORT, "")
        rpm.check_requires(REQUIRES)
        rpm.check_files(rpm.EXPECTED_FILES)
        rpm.check_architecture(CLASSES, "aarch64", "ARM aarch64")
        rpm.check_times(TIMES, 1797769812)

    def test_each_fault_fails(self):
        faults = [
            ("rpmlint failed", lambda: rpm.check_lint(64, REPORT, "")),
            ("rpmlint warned", lambda: rpm.check_lint(
                0, REPORT.replace("0 warnings", "1 warnings"), "")),
            ("a warning on standard error",
             lambda: rpm.check_lint(0, REPORT, "W: no-manual-page")),
            ("a library required", lambda: rpm.check_requires(REQUIRES + "rtld(GNU_HASH)\n")),
            ("a file too many", lambda: rpm.check_files(
                rpm.EXPECTED_FILES + "/usr/lib/.build-id 40755 root:root \n")),
            ("a file missing", lambda: rpm.check_files(
                rpm.EXPECTED_FILES.replace("/usr/share/man/man1/qdv.1.gz 100644 root:root d\n",
                                           ""))),
            ("another owner", lambda: rpm.check_files(
                rpm.EXPECTED_FILES.replace("qdv 100755 root:root", "qdv 100755 nobody:nogroup"))),
            ("another mode",
             lambda: rpm.check_files(rpm.EXPECTED_FILES.replace("100755", "100775"))),
            ("a licence not marked", lambda: rpm.check_files(
                rpm.EXPECTED_FILES.replace("LICENSE 100644 root:root dl",
                                           "LICENSE 100644 root:root d"))),
            ("another architecture", lambda: rpm.check_architecture(CLASSES, "x86_64", "x86-64")),
            ("a program for another processor", lambda: rpm.check_architecture(
                CLASSES.replace("ARM aarch64", "x86-64"), "aarch64", "ARM aarch64")),
            ("a build time of its own",
             lambda: rpm.check_times("1797770000;1797769812", 1797769812)),
            ("a file time of its own", lambda: rpm.check_times("1797769812;1", 1797769812)),
        ]
        for name, fault in faults:
            with self.subTest(name), self.assertRaises(CheckFailed):
                fault()


if __name__ == "__main__":
    unittest.main()
