"""Shows distributions.py the builds it must reject: a log without the
distribution's flags or its tests, a program that is not a bound PIE or
writes otherwise, a build that made no package or two."""

import gzip
import os
import pathlib
import shutil
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import distributions  # noqa: E402
from common import CheckFailed  # noqa: E402

COMPILE = "/usr/bin/c++ -O2 -Wp,-D_FORTIFY_SOURCE=2 -o CMakeFiles/qdv.dir/src/main.cpp.o -c /s/src/main.cpp"
LINK = "/usr/bin/c++ -O2 -Wp,-D_FORTIFY_SOURCE=2 -Wl,-z,now CMakeFiles/qdv.dir/src/main.cpp.o -o qdv"
TESTS = "100% tests passed, 0 tests failed out of 32"
LOG = f"{COMPILE}\n/usr/bin/c++ -o qdv_tests x.o\n{LINK}\n==> check\n{TESTS}\n"
FLAGS = ("-O2 -Wp,-D_FORTIFY_SOURCE=2", "-Wl,-z,now")

READELF = """\
  Type:                              DYN (Position-Independent Executable file)
      [Requesting program interpreter: /lib64/ld-linux-x86-64.so.2]
  GNU_RELRO      0x002df0 0x0000000000003df0 0x0000000000003df0 0x000210 0x000210 R   0x1
 0x000000000000001e (FLAGS)              BIND_NOW
 0x000000006ffffffb (FLAGS_1)            Flags: NOW PIE
     2: 0000000000000000     0 FUNC    GLOBAL DEFAULT  UND __printf_chk@GLIBC_2.3.4 (3)
"""


def executable(path, text):
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return str(path)


class RejectsFaultyBuilds(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.work = pathlib.Path(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def readelf(self, text):
        output = self.work / "readelf.out"
        output.write_text(text)
        return executable(self.work / "readelf", f"#!/bin/sh\ncat '{output}'\n")

    def program(self, output):
        return executable(self.work / "qdv", f"#!{sys.executable}\nimport sys\n"
                                             f"sys.stdout.buffer.write({output!r})\n")

    def documents(self, notices=b"the parts of the libraries that the link put into it"):
        root = self.work / "root"
        shutil.rmtree(root, ignore_errors=True)
        folder = root / "usr/share/doc/qdv"
        folder.mkdir(parents=True)
        (folder / "README.md").write_text("qdv writes a fixed text\n")
        (folder / "THIRD-PARTY-NOTICES.txt.gz").write_bytes(gzip.compress(notices))
        return root

    def test_good_builds_pass(self):
        distributions.check_flags(LOG, *FLAGS)
        distributions.check_tests_ran(LOG, "==> check")
        distributions.check_documents(self.documents())
        distributions.check_program(self.program(b"QDV.\nTomelvik"), self.readelf(READELF))
        # LLVM's readelf, which the Clang builds use, words the flags otherwise.
        distributions.check_program(self.program(b"QDV.\nTomelvik"), self.readelf(
            READELF.replace(" 0x000000000000001e (FLAGS)              BIND_NOW\n", "")
            .replace("Flags: NOW PIE", "NOW PIE")))
        (self.work / "out").mkdir()
        (self.work / "out/qdv_1.0.0-1_amd64.deb").write_text("")
        self.assertEqual(distributions.built(self.work, "qdv_*.deb").name, "qdv_1.0.0-1_amd64.deb")
        both = "import sys; print(1, flush=True); print(2, file=sys.stderr)"
        self.assertEqual(distributions.build_log([sys.executable, "-c", both], self.work), "1\n2\n")

    def test_each_fault_fails(self):
        good = self.program(b"QDV.\nTomelvik")
        faults = [
            ("a compile without a flag given",
             lambda: distributions.check_flags(LOG.replace(COMPILE, COMPILE.replace(" -O2", "")),
                                               *FLAGS),
             r"compile of src/main.cpp lacks the distribution's flags \['-O2'\]"),
            ("a link without a flag given",
             lambda: distributions.check_flags(LOG.replace(" -Wl,-z,now", ""), *FLAGS),
             r"link of qdv lacks the distribution's flags \['-Wl,-z,now'\]"),
            ("a log without the compile", lambda: distributions.check_flags(LINK, *FLAGS),
             "0 lines for the compile of src/main.cpp"),
            ("a log with two links",
             lambda: distributions.check_flags(f"{LOG}{LINK}\n", *FLAGS), "2 lines for the link"),
            ("tests that did not all pass",
             lambda: distributions.check_tests_ran(LOG.replace("100%", "97%"), "==> check"),
             "ran no tests in ==> check"),
            ("tests that ran before the step",
             lambda: distributions.check_tests_ran(LOG, "never"), "ran no tests in never"),
            ("a program that is not a PIE",
             lambda: distributions.check_program(good, self.readelf(
                 READELF.replace("DYN (Position-Independent Executable file)", "EXEC"))),
             "a position-independent executable"),
            ("a static program",
             lambda: distributions.check_program(good, self.readelf(
                 READELF.replace("Requesting program interpreter", "no interpreter"))),
             "dynamically linked"),
            ("a program bound lazily",
             lambda: distributions.check_program(good, self.readelf(
                 READELF.replace("BIND_NOW", "").replace("NOW PIE", "PIE"))),
             "lacks full RELRO"),
            ("a program not fortified",
             lambda: distributions.check_program(good, self.readelf(
                 READELF.replace("__printf_chk", "printf"))),
             "fortified"),
            ("a program that writes a line end after Tomelvik",
             lambda: distributions.check_program(self.program(b"QDV.\nTomelvik\n"),
                                                 self.readelf(READELF)),
             "wrote b'QDV.\\\\nTomelvik\\\\n'"),
            ("compressed notices that speak of a static link",
             lambda: distributions.check_documents(self.documents(b"that the static link put")),
             "THIRD-PARTY-NOTICES.txt.gz, installed by a dynamically linked build"),
            ("no documents", lambda: distributions.check_documents(self.work),
             "installs no documents"),
            ("a build that made no package",
             lambda: distributions.built(self.work, "*.rpm"), r"made \[\], not one \*.rpm"),
            ("a required build whose tool is missing",
             lambda: distributions.need("no-such-tool-here", "a-package", required=True),
             "required, but .* needs the Debian package a-package"),
            ("a build that fails",
             lambda: distributions.build_log([sys.executable, "-c", "raise SystemExit(2)"],
                                             self.work), r"failed \(2\)"),
        ]
        for name, call, message in faults:
            with self.subTest(name):
                with self.assertRaisesRegex(CheckFailed, message):
                    call()


if __name__ == "__main__":
    unittest.main()
