"""Shows target_facts.py entries of the project's own table with one fact
wrong, each of which it must name; the tools it asks are the real ones."""

import copy
import json
import os
import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import target_facts  # noqa: E402

TABLE = json.loads((pathlib.Path(__file__).resolve().parents[2] / "cmake" /
                    "targets.json").read_text(encoding="utf-8"))
ENTRIES = {entry["name"]: entry for entry in TABLE["targets"]}
TOOLS = ["dpkg-architecture", "apt-cache", "rpm", "readelf", "file"]
MISSING = [tool for tool in TOOLS if not shutil.which(tool)]

# (entry, field, wrong value, what the failure names, needs the entry built)
FAULTS = [
    ("musl-arm64", "rpm_architecture", "arm64", "rpm's table has no architecture", False),
    ("musl-ppc64el", "rpm_architecture", "ppc64el", "rpm's table has no architecture", False),
    ("musl-armhf", "rpm_architecture", "aarch64", "in the family", False),
    ("musl-armhf", "debian_architecture", "armel", "is not arm-linux-gnueabi-g++", False),
    ("musl-armhf", "debian_architecture", "armhfp", "Debian has no architecture", False),
    ("musl-armhf", "triple", "arm-linux-musleabihf", "is not of armv7", True),
    ("musl-armhf", "triple", "armv7-linux-musleabi", "does not end in linux-musleabihf", False),
    ("musl-i386", "multiarch", "i686-linux-musl", "is not i386-linux-musl", False),
    ("musl-mips64el", "multiarch", "mips64el-linux-muslabi64", "is not mips64el-linux-musl", False),
    ("musl-arm64", "processor", "arm64", "not the processor 'arm64'", True),
    ("musl-armel", "processor", "armv7l", "not the processor 'armv7l'", True),
    ("musl-arm64", "readelf_machine", "ARM", "readelf does not call the machine 'ARM'", True),
    ("musl-ppc64el", "file_machine", "PowerPC", "file(1) does not call the machine", True),
    ("musl-arm64", "compiler", "aarch64-linux-musl-g++", "is not aarch64-linux-gnu-g++", False),
    ("musl-arm64", "packages", ["g++-aarch64-linux-gnu", "musl-dev:armhf"],
     "is not of the entry's arm64", False),
    ("musl-arm64", "packages", ["g++-arm64-linux-gnu", "musl-dev:arm64"],
     "apt knows no package g++-arm64-linux-gnu", False),
    ("musl-arm64", "packages", ["g++-arm-linux-gnueabihf", "musl-dev:arm64"],
     "comes from g++-aarch64-linux-gnu", True),
    ("musl-arm64", "emulator_package", "g++-aarch64-linux-gnu", "has no qemu-aarch64", True),
    ("windows", "multiarch", "i686-w64-mingw32", "is not of i686-w64-mingw32", False),
]


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class TargetFacts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.known = target_facts.known_packages(TABLE)
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="qdv-target-facts-test-"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_table_holds(self):
        for name, entry in ENTRIES.items():
            with self.subTest(name):
                faults, _ = target_facts.check_entry(entry, self.known, self.work)
                self.assertEqual(faults, [])

    def test_each_wrong_fact_is_named(self):
        for name, field, value, message, needs_build in FAULTS:
            with self.subTest(entry=name, field=field, value=value):
                entry = copy.deepcopy(ENTRIES[name])
                entry[field] = value
                if needs_build and not (shutil.which(entry["compiler"]) and
                                        shutil.which(ENTRIES[name]["emulator"] or "true")):
                    self.skipTest(f"{name}'s compiler or emulator is not installed")
                faults, _ = target_facts.check_entry(entry, self.known, self.work)
                self.assertTrue(any(message in fault for fault in faults), faults)


if __name__ == "__main__":
    unittest.main()
