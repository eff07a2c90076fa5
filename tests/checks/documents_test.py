"""Shows documents.py the checkout's own documents, which must pass, and each
with one target taken out, put in or named by hand, which must fail."""

import os
import pathlib
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import documents  # noqa: E402
from common import CheckFailed  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parents[2]
FILES = {"readme": "README.md", "ci-run": ".ci/run"}
ARMEL_ROW = ("| 32-bit ARM, soft float (`armel`, `armv5tel`, `armv6l`, `armv7l`) | "
             "ARMv5TE (ARM926EJ-S); Raspberry Pi Zero and 1 | "
             "`qdv_<version>_armel.deb` | `qdv-<version>-1.armv5tel.rpm` | "
             "`qdv-<version>-armv5te-linux-musleabi.tar.gz` |\n")

# (name, file, text replaced (a pattern: each match of it), its replacement, what the failure
# must say)
BROKEN = [
    ("a row out of the install table", "readme", ARMEL_ROW, "", "install table: lacks armel"),
    ("a row's oldest CPU", "readme", "| POWER8 |", "| POWER7 |", "install table: lacks ppc64el"),
    ("a row of no target", "readme", ARMEL_ROW,
     ARMEL_ROW + ARMEL_ROW.replace("armel", "armeb"), "names armeb"),
    ("an architecture not added", "readme", " s390x armel mips64el", " s390x mips64el",
     "add-architecture list: lacks armel"),
    ("an architecture of no target", "readme", "for a in arm64", "for a in riscv64 arm64",
     "names riscv64"),
    ("a compiler out of the apt line", "readme", " g++-mipsel-linux-gnu musl-dev:mipsel", "",
     "lacks g++-mipsel-linux-gnu, musl-dev:mipsel"),
    ("a compiler of no target", "readme", " qemu-user \\", " g++-riscv64-linux-gnu qemu-user \\",
     "names g++-riscv64-linux-gnu"),
    ("the emulator out of the apt line", "readme", " qemu-user \\", " \\", "lacks qemu-user"),
    ("a package named by .ci/run", "ci-run", "install cmake ", "install musl-dev:armel cmake ",
     "names the target package musl-dev:armel"),
    ("packages not from the table", "ci-run", "-DLIST=packages", "-DLIST=other",
     "does not take its packages"),
    ("the .deb cells not quoted as code", "readme", re.compile(r"\| `(qdv_<version>_[a-z0-9]+\.deb)` \|"),
     r"| \1 |", "no install table"),
    ("the zip misnamed", "readme", "`qdv-<version>-x86_64-windows.zip`",
     "`qdv-<version>-x86_64-windows.tar.gz`", "does not name qdv-<version>-x86_64-windows.zip"),
    ("a row with the version written out", "readme", "`qdv_<version>_armel.deb`",
     "`qdv_1.0.0_armel.deb`", "install table: lacks armel"),
    ("the architectures added without sudo", "readme", "; do sudo dpkg --add-architecture",
     "; do dpkg --add-architecture", "no line that adds the targets' architectures"),
    ("the full apt line through apt", "readme", "$ sudo apt-get install --no-install-recommends",
     "$ sudo apt install --no-install-recommends", "no apt line after"),
    ("a container image's platform out of the README", "readme", "`linux/arm/v5`, ", "",
     "container images: lacks linux/arm/v5"),
    ("a container image of no target", "readme", "`linux/mipsle`.",
     "`linux/mipsle`, `linux/riscv64`.", "names linux/riscv64"),
    ("the container images' section gone", "readme", "### As a container image",
     "### Containers", "no section As a container image"),
]


class Documents(unittest.TestCase):
    def check(self, replaced=None):
        texts = {key: (SOURCE / name).read_text() for key, name in FILES.items()}
        if replaced:
            key, old, new = replaced
            if isinstance(old, re.Pattern):
                texts[key], count = old.subn(new, texts[key])
                self.assertTrue(count, "the fault no longer fits the document")
            else:
                self.assertIn(old, texts[key], "the fault no longer fits the document")
                texts[key] = texts[key].replace(old, new, 1)
        with tempfile.TemporaryDirectory() as directory:
            arguments = ["--targets", str(SOURCE / "cmake/targets.json")]
            for key, text in texts.items():
                path = pathlib.Path(directory, key)
                path.write_text(text)
                arguments += [f"--{key}", str(path)]
            return documents.check(arguments)

    def test_the_checkouts_documents_pass(self):
        self.check()

    def test_each_broken_list_fails(self):
        for name, key, old, new, message in BROKEN:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, re.escape(message)):
                self.check((key, old, new))


if __name__ == "__main__":
    unittest.main()
