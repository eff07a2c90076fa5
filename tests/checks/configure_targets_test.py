"""Shows configure_targets.py the configure outputs it must reject, and the
ones it must take."""

import json
import os
import pathlib
import shlex
import shutil
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import configure_targets  # noqa: E402
from common import CheckFailed  # noqa: E402

QUIET = "-- Detecting CXX compiler ABI info - done\n-- Configuring done\n"
MISSING_OUTPUT = ("CMake Error at cmake/QdvToolchain.cmake:48 (message):\n"
                  "  Building for musl-mipsel needs the Debian packages g++-mipsel-linux-gnu\n"
                  "  musl-dev:mipsel; install them with\n")

# (name, status, output, what the failure must say)
NOISY = [
    ("a failed ABI probe", 0, QUIET.replace("info - done", "info - failed"), "not quiet"),
    ("a developer warning", 0,
     QUIET + "CMake Warning (dev) at /usr/share/cmake-3.25/Modules/GNUInstallDirs.cmake:243\n",
     "not quiet"),
    ("a warning", 0, QUIET + "CMake Warning at CMakeLists.txt:1 (message):\n", "not quiet"),
    ("an error", 1, QUIET, "does not configure \\(1\\)"),
]

ENTRY = {"name": "musl-s390x", "system": "Linux", "linker": "bfd"}
ADVICE = ("CMake Error at cmake/QdvToolchain.cmake:60 (message):\n  The entry 'musl-s390x' of\n"
          "  cmake/targets.json gives lld, which cannot link s390x: give it\n"
          '  "linker": "bfd"\n')


def fake_cmake(folder, output, status, body=None):
    """A cmake at folder that prints output and exits with status when the
    table of the sources given to -S names lld, and exits 0 otherwise (or
    runs body instead)."""
    said = folder / "said"
    said.write_text(output)
    program = folder / "cmake"
    program.write_text(f"""#!/bin/sh
{body or ""}
if grep -q '"linker": "lld"' "$4/cmake/targets.json"; then
  cat {shlex.quote(str(said))}; exit {status}
fi
exit 0
""")
    program.chmod(0o755)
    return str(program)


class Judge(unittest.TestCase):
    def test_a_quiet_configure_passes(self):
        self.assertIsNone(configure_targets.judge("musl", 0, QUIET))

    def test_missing_packages_are_named_not_failed(self):
        note = configure_targets.judge("musl-mipsel", 1, MISSING_OUTPUT,
                                       installed=lambda packages: packages[:1])
        self.assertIn("g++-mipsel-linux-gnu musl-dev:mipsel", note)

    def test_packages_named_missing_but_installed_fail(self):
        with self.assertRaisesRegex(CheckFailed, "which are installed"):
            configure_targets.judge("musl-mipsel", 1, MISSING_OUTPUT,
                                    installed=lambda packages: packages)

    def test_each_noisy_configure_fails(self):
        for name, status, output, message in NOISY:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                configure_targets.judge("musl-ppc64el", status, output)


class Configure(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.sources = self.folder / "sources"
        (self.sources / "cmake").mkdir(parents=True)
        for name in ("CMakeLists.txt", "CMakePresets.json"):
            (self.sources / name).write_text("")
        (self.sources / "cmake" / "targets.json").write_text(
            json.dumps({"targets": [ENTRY]}, indent=2))
        self.work = self.folder / "work"
        self.work.mkdir()

    def advice(self, output, status=1):
        return configure_targets.check_linker_advice(
            fake_cmake(self.folder, output, status), str(self.sources), self.work, [ENTRY])

    def test_lld_refused_naming_the_entry_and_bfd_passes(self):
        self.assertIsNone(self.advice(ADVICE))

    def test_each_wrong_answer_to_lld_fails(self):
        for name, output, status in [
                ("configured", ADVICE, 0),
                ("refused, naming no entry", ADVICE.replace("'musl-s390x'", "'musl-mipsel'"), 1),
                ("refused, suggesting no linker", ADVICE.replace('"bfd"', '"gold"'), 1)]:
            with self.subTest(name), self.assertRaisesRegex(
                    CheckFailed, f"musl-s390x given lld: the configure gave {status} without"):
                shutil.rmtree(self.work / "sources", ignore_errors=True)
                self.advice(output, status)

    def test_a_configure_that_hangs_fails_saying_so(self):
        quick = fake_cmake(self.folder, QUIET, 0)
        self.assertEqual(configure_targets.configure(quick, str(self.sources), "tree", "x"),
                         (0, ""))
        hanging = fake_cmake(self.folder, QUIET, 0, body="exec sleep 60")
        with mock.patch.object(configure_targets, "TIMEOUT", 1), self.assertRaisesRegex(
                CheckFailed, "time ran out after 1 s waiting for the configure of musl"):
            configure_targets.configure(hanging, str(self.sources), "tree", "musl")


if __name__ == "__main__":
    unittest.main()
