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
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import target_facts  # noqa: E402
from common import CheckFailed  # noqa: E402

TABLE = json.loads((pathlib.Path(__file__).resolve().parents[2] / "cmake" /
                    "targets.json").read_text(encoding="utf-8"))
ENTRIES = {entry["name"]: entry for entry in TABLE["targets"]}
TOOLS = ["dpkg-architecture", "apt-cache", "rpm", "readelf", "file"]
MISSING = [tool for tool in TOOLS if not shutil.which(tool)]

# (entry, field, wrong value, what the failure names, needs the entry built)
FAULTS = [
    ("musl-arm64", "rpm_architecture", "arm64", "rpm's table has no architecture", False),
    ("musl-arm64", "oci_variant", "", "'arm64' is not 'arm64/v8'", False),
    ("musl-armhf", "oci_variant", "v5", "'arm/v5' is not 'arm/v7'", False),
    ("musl-i386", "oci_architecture", "i386", "'i386' is not '386'", False),
    ("musl-mipsel", "oci_architecture", "mipsel", "'mipsel' is not 'mipsle'", False),
    ("musl-ppc64el", "oci_architecture", "", "'' is not 'ppc64le'", False),
    ("musl-ppc64el", "rpm_architecture", "ppc64el", "rpm's table has no architecture", False),
    ("musl-armhf", "rpm_architecture", "aarch64", "in the family", False),
    ("musl-armhf", "rpm_architecture", "armv7l", "pass floating-point values differently", False),
    ("musl-armel", "rpm_architecture", "armv6hl", "pass floating-point values differently", False),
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
    ("windows", "emulator_package", "g++-mingw-w64-x86-64-posix", "has no wine64", False),
    ("musl", "debian_architecture", "x32", "has an ABI that musl has no name for", False),
    # The oldest CPU, the ELF facts and pointer authentication, against the compiler.
    ("musl-i386", "oldest_cpu", "i586 (Pentium)", "is not i686, what i686-linux-gnu-g++", True),
    ("musl-armhf", "oldest_cpu", "ARMv6 (ARM1176)", "is not armv7-a", True),
    ("musl-s390x", "oldest_cpu", "z900", "is not z196", True),
    ("musl-ppc64el", "oldest_cpu", "POWER7", "is not power8", True),
    ("musl-mipsel", "oldest_cpu", "MIPS32 release 1", "is not mips32r2", True),
    ("musl-armhf", "elf_isa", "v8", "but what arm-linux-gnueabihf-g++ makes says 'v7'", True),
    ("musl-armel", "elf_abi", "hard-float", "makes says 'v5TE' and 'soft-float'", True),
    ("musl-mips64el", "elf_isa", "mips64", "makes says 'mips64r2' and 'n64'", True),
    ("musl", "elf_isa", "", "makes says 'x86-64-baseline'", True),
    ("musl-ppc64el", "elf_abi", "", "makes says '' and 'elfv2'", True),
    ("musl-arm64", "pointer_authentication", False, "aarch64-linux-gnu-g++ can sign", True),
    ("musl-armhf", "pointer_authentication", True, "arm-linux-gnueabihf-g++ cannot sign", True),
    ("musl-s390x", "pointer_size", 4, "pointer_size 4 is not of a 64-bit architecture", True),
    ("musl-mips64el", "debian_architecture", "mips64", "little endian; Debian's mips64 is 64-bit, "
     "big endian", True),
]

# A tool that answers otherwise than the real one, put first on PATH:
# (what it does, the tool, its script, the entry checked or None for the
# package query, what the failure names, needs the entry built)
FAKE_TOOLS = [
    ("dpkg-architecture lists nothing", "dpkg-architecture", "exit 0", "musl",
     "dpkg-architecture -L lists no architecture", False),
    ("rpm's folder holds no rpmrc", "rpm", 'echo "${0%/*}"', "musl",
     "rpm's table of architectures (rpmrc) is not found", False),
    ("apt-cache has no lists", "apt-cache", "exit 100", None, "apt-cache knows none of", False),
    ("the compiler cannot link", "aarch64-linux-gnu-g++", "exit 1", "musl-arm64",
     "cannot build a static program here", True),
    ("the compiler names no architecture", "aarch64-linux-gnu-g++",
     'case "$*" in *--help=target*|*-dM*) exit 1;; esac\nexec /usr/bin/aarch64-linux-gnu-g++ "$@"',
     "musl-arm64", "names no default architecture", True),
    ("the compiler cannot compile an object", "aarch64-linux-gnu-g++",
     'case "$*" in *facts.c*) exit 1;; esac\nexec /usr/bin/aarch64-linux-gnu-g++ "$@"',
     "musl-arm64", "cannot compile an object here", True),
]


def rejection(call):
    """What call rejects: the message it fails with, or its faults."""
    try:
        faults, _ = call()
    except CheckFailed as failure:
        return str(failure)
    return "\n".join(faults)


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
                self.assertIn(message, rejection(
                    lambda: target_facts.check_entry(entry, self.known, self.work)))

    def test_each_wrong_answer_of_a_tool_is_named(self):
        for what, tool, script, name, message, needs_build in FAKE_TOOLS:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                if needs_build and not shutil.which(ENTRIES[name]["emulator"] or "true"):
                    self.skipTest(f"{name}'s emulator is not installed")
                fake = pathlib.Path(folder, tool)
                fake.write_text(f"#!/bin/sh\n{script}\n")
                fake.chmod(0o755)
                path = os.pathsep.join([folder, os.environ.get("PATH", "")])
                with mock.patch.dict(os.environ, PATH=path):
                    if name is None:
                        found = rejection(lambda: (target_facts.known_packages(TABLE), None))
                    else:
                        found = rejection(lambda: target_facts.check_entry(
                            ENTRIES[name], self.known, self.work))
                self.assertIn(message, found)

    def test_the_whole_check_fails_on_a_wrong_fact(self):
        # The Windows entry alone: nothing to build.
        good = ENTRIES["windows"]
        for entry, message in ((good, None),
                               ({**good, "multiarch": "i686-w64-mingw32"}, "disagrees with the tools")):
            with self.subTest(multiarch=entry["multiarch"]):
                table = self.work / "targets.json"
                table.write_text(json.dumps({"targets": [entry]}), encoding="utf-8")
                arguments = ["--targets", str(table), "--work-dir", str(self.work / "check")]
                if message is None:
                    self.assertIn("agrees with dpkg-architecture", target_facts.check(arguments))
                else:
                    with self.assertRaisesRegex(CheckFailed, message):
                        target_facts.check(arguments)


if __name__ == "__main__":
    unittest.main()
