"""Shows configure_targets.py the configure outputs it must reject, and the
ones it must take."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import configure_targets  # noqa: E402
from common import CheckFailed  # noqa: E402

QUIET = "-- Detecting CXX compiler ABI info - done\n-- Configuring done\n"
MISSING_OUTPUT = ("CMake Error at cmake/QdvToolchain.cmake:48 (message):\n"
                  "  Building for musl-mipsel needs the Debian packages g++-mipsel-linux-gnu\n"
                  "  musl-dev:mipsel; install them with\n")

# (name, status, output, what the failure must say)
NOISY = [
    ("a failed ABI probe", 0, "-- Detecting CXX compiler ABI info - failed\n", "not quiet"),
    ("a developer warning", 0,
     QUIET + "CMake Warning (dev) at /usr/share/cmake-3.25/Modules/GNUInstallDirs.cmake:243\n",
     "not quiet"),
    ("a warning", 0, "CMake Warning at CMakeLists.txt:1 (message):\n", "not quiet"),
    ("an error", 1, "CMake Error at CMakeLists.txt:1 (message):\n", "does not configure"),
]


class Judge(unittest.TestCase):
    def test_a_quiet_configure_passes(self):
        self.assertIsNone(configure_targets.judge("linux-musl", 0, QUIET))

    def test_missing_packages_are_named_not_failed(self):
        note = configure_targets.judge("linux-musl-mipsel", 1, MISSING_OUTPUT,
                                       installed=lambda packages: packages[:1])
        self.assertIn("g++-mipsel-linux-gnu musl-dev:mipsel", note)

    def test_packages_named_missing_but_installed_fail(self):
        with self.assertRaisesRegex(CheckFailed, "which are installed"):
            configure_targets.judge("linux-musl-mipsel", 1, MISSING_OUTPUT,
                                    installed=lambda packages: packages)

    def test_each_noisy_configure_fails(self):
        for name, status, output, message in NOISY:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                configure_targets.judge("linux-musl-ppc64el", status, output)


if __name__ == "__main__":
    unittest.main()
