"""Shows rpm.py the query output and rpmlint reports it must reject, one
per way an RPM can differ from what it must be."""

import json
import os
import pathlib
import shutil
import sys
import tempfile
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
            ("rpmlint failed", "rpmlint \\(64\\)", lambda: rpm.check_lint(64, REPORT, "")),
            ("rpmlint warned", "rpmlint \\(0\\)", lambda: rpm.check_lint(
                0, REPORT.replace("0 warnings", "1 warnings"), "")),
            ("a warning on standard error", "W: no-manual-page",
             lambda: rpm.check_lint(0, REPORT, "W: no-manual-page")),
            ("a library required", "requires more than rpm's own features:\nrtld",
             lambda: rpm.check_requires(REQUIRES + "rtld(GNU_HASH)\n")),
            ("a file too many", "/usr/lib/.build-id 40755 root:root \ninstead of",
             lambda: rpm.check_files(
                 rpm.EXPECTED_FILES + "/usr/lib/.build-id 40755 root:root \n")),
            ("a file missing", "NOTICES.txt 100644 root:root dl\ninstead of",
             lambda: rpm.check_files(rpm.EXPECTED_FILES.replace(
                 "/usr/share/man/man1/qdv.1.gz 100644 root:root d\n", ""))),
            ("another owner", "qdv 100755 nobody:nogroup", lambda: rpm.check_files(
                rpm.EXPECTED_FILES.replace("qdv 100755 root:root", "qdv 100755 nobody:nogroup"))),
            ("another mode", "qdv 100775",
             lambda: rpm.check_files(rpm.EXPECTED_FILES.replace("100755", "100775"))),
            ("a licence not marked", "LICENSE 100644 root:root d\n", lambda: rpm.check_files(
                rpm.EXPECTED_FILES.replace("LICENSE 100644 root:root dl",
                                           "LICENSE 100644 root:root d"))),
            ("another architecture", "is for x86_64, not aarch64", lambda: rpm.check_architecture(
                CLASSES.replace("aarch64\n", "x86_64\n", 1), "aarch64", "ARM aarch64")),
            ("no architecture", "is for no architecture, not aarch64",
             lambda: rpm.check_architecture("", "aarch64", "ARM aarch64")),
            ("a program for another processor", "holds no program for ARM aarch64",
             lambda: rpm.check_architecture(
                 CLASSES.replace("ARM aarch64", "x86-64"), "aarch64", "ARM aarch64")),
            ("a build time of its own", "other than 1797769812: 1797770000$",
             lambda: rpm.check_times(TIMES.replace("1797769812", "1797770000", 1), 1797769812)),
            ("a file time of its own", "other than 1797769812: 1797769813$",
             lambda: rpm.check_times(TIMES[:-1] + "3", 1797769812)),
        ]
        for name, failure, fault in faults:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, failure):
                fault()


# Answers each --queryformat it is asked with what ANSWERS (beside it) holds.
FAKE_RPM = """import json, pathlib, sys
answers = json.loads(pathlib.Path(sys.argv[0]).with_name("answers.json").read_text())
print(answers[sys.argv[sys.argv.index("--queryformat") + 1]], end="")
"""


class Check(unittest.TestCase):
    """The whole check, with rpmlint and rpm replaced by programs that answer
    as for a good package."""

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.packages = self.folder / "packages"
        self.packages.mkdir()
        (self.packages / "qdv-1.0.0-1.aarch64.rpm").write_bytes(b"")
        rpmlint = self.folder / "rpmlint"
        rpmlint.write_text(f"#!/bin/sh\nprintf '%s' '{REPORT}'\n")
        rpmlint.chmod(0o755)
        self.rpm = self.folder / "rpm"
        self.rpm.write_text(f"#!{sys.executable}\n{FAKE_RPM}")
        self.rpm.chmod(0o755)
        self.answers = {"[%{REQUIRENAME}\n]": REQUIRES, rpm.FILES_FORMAT: rpm.EXPECTED_FILES,
                        rpm.CLASSES_FORMAT: CLASSES, rpm.TIMES_FORMAT: TIMES}
        self.arguments = ["--rpmlint", str(rpmlint), "--rpm", str(self.rpm), "--config",
                          os.devnull, "--package-dir", str(self.packages), "--architecture",
                          "aarch64", "--file-machine", "ARM aarch64",
                          "--source-date-epoch", "1797769812"]

    def run_check(self):
        (self.folder / "answers.json").write_text(json.dumps(self.answers))
        return rpm.check(self.arguments)

    def test_a_good_package_passes(self):
        self.assertIn("finds nothing to report", self.run_check())

    def test_no_package_fails(self):
        (self.packages / "qdv-1.0.0-1.aarch64.rpm").unlink()
        with self.assertRaisesRegex(CheckFailed, f"no .rpm in {self.packages}"):
            self.run_check()

    def test_a_fault_names_the_package(self):
        self.answers[rpm.TIMES_FORMAT] = TIMES[:-1] + "3"
        with self.assertRaisesRegex(CheckFailed,
                                    "^qdv-1.0.0-1.aarch64.rpm has time stamps other than"):
            self.run_check()

if __name__ == "__main__":
    unittest.main()
