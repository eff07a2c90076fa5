"""Shows readme_routes.py READMEs whose ~/.local recipe it must reject, one per
way the recipe can fail a new account: each the project's README with one
fault put in, followed with a stand-in archive laid out as the published one."""

import io
import os
import re
import sys
import tarfile
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import readme_routes  # noqa: E402
from common import CheckFailed  # noqa: E402

README = Path(__file__).resolve().parents[2] / "README.md"
# Another version than the checkout's: the recipe says <version>, the manifest gives it.
VERSION = "2.3.4"
STEM = f"qdv-{VERSION}-x86_64-linux-musl"
INSTALL_BIN = "$ install -D -t ~/.local/bin bin/qdv\n"
UNDO_DOC = "$ rm -r ~/.local/share/doc/qdv\n"

# (fault, text, replacement, what the failure must say)
FAULTS = [
    ("copies into a ~/.local that a new account lacks",
     INSTALL_BIN, "$ cp -r bin share ~/.local/\n", "No such file or directory"),
    ("puts qdv where no PATH leads", INSTALL_BIN,
     "$ install -D -t ~/.local/lib/qdv bin/qdv\n", "a new login shell does not find"),
    ("an undo that leaves the documents", UNDO_DOC, "", "undo left ['.local/share/doc/qdv/"),
    ("no recipe for ~/.local", "Any Linux, into `~/.local`", "Any Linux", "no paragraph"),
    ("the PATH advice not a console block", '```console\n$ export PATH=', '```sh\n$ export PATH=',
     "needs a block to install, one to put ~/.local/bin on PATH and one to undo it; it has 2"),
    ("a version written out", "$ tar -xzf qdv-<version>-x86_64-linux-musl.tar.gz",
     "$ tar -xzf qdv-1.0.0-x86_64-linux-musl.tar.gz", "Cannot open"),
]
GOOD = "#!/bin/sh\nprintf 'QDV.\\nTomelvik'\n"

# (fault, the stand-in's qdv, what the failure must say)
PROGRAMS = [
    ("a newline more", "#!/bin/sh\nprintf 'QDV.\\nTomelvik\\n'\n", "output b'QDV.\\nTomelvik\\n'"),
    ("exit status 1", "#!/bin/sh\nprintf 'QDV.\\nTomelvik'\nexit 1\n", "with status 1"),
]
# A cpack that makes the archive (cpack --config F -G External -B FOLDER), and
# one that makes it twice.
CPACK = '#!/bin/sh\ncp "${0%/*}/' + STEM + '.tar.gz" "$6/"\n'
CPACK_TWICE = CPACK + 'cp "${0%/*}/' + STEM + '.tar.gz" "$6/qdv-2.3.4-other.tar.gz"\n'


def stand_in_archive(folder, program=GOOD):
    """An archive laid out as the published one, whose qdv is a script."""
    path = Path(folder, f"{STEM}.tar.gz")
    members = {"bin/qdv": (program.encode(), 0o755),
               "share/man/man1/qdv.1.gz": (b"not really gzip", 0o644),
               "share/doc/qdv/README.md": (b"readme\n", 0o644),
               "share/doc/qdv/LICENSE": (b"licence\n", 0o644)}
    with tarfile.open(path, "w:gz") as archive:
        for name, (data, mode) in members.items():
            info = tarfile.TarInfo(f"{STEM}/{name}")
            info.size, info.mode = len(data), mode
            archive.addfile(info, io.BytesIO(data))
    return path


class RejectsBrokenRecipes(unittest.TestCase):
    def run_check(self, readme, scratch, program=GOOD, cpack=None):
        archive = stand_in_archive(scratch, program)
        if cpack is None:
            made = ["--archive", str(archive)]
        else:
            fake = Path(scratch, "cpack")
            fake.write_text(cpack)
            fake.chmod(0o755)
            made = ["--cpack", str(fake), "--cpack-config", str(Path(scratch, "CPackConfig.cmake"))]
        manifest = Path(scratch, "qdv-build.json")
        manifest.write_text(f'{{"version": "{VERSION}"}}')
        sys.argv = ["readme_routes.py", "--readme", str(readme), "--manifest", str(manifest), *made,
                    "--work-dir", str(Path(scratch, "work"))]
        return readme_routes.check()

    def test_accepts_the_readme_as_it_is(self):
        with tempfile.TemporaryDirectory() as scratch:
            self.run_check(README, scratch)

    def test_rejects_a_program_that_writes_otherwise(self):
        for fault, program, message in PROGRAMS:
            with self.subTest(fault), tempfile.TemporaryDirectory() as scratch:
                with self.assertRaisesRegex(CheckFailed, re.escape(message)):
                    self.run_check(README, scratch, program)

    def test_takes_the_one_archive_cpack_makes(self):
        with tempfile.TemporaryDirectory() as scratch:
            self.assertIn(STEM, self.run_check(README, scratch, cpack=CPACK))
        with tempfile.TemporaryDirectory() as scratch:
            with self.assertRaisesRegex(CheckFailed, "expected one archive from cpack"):
                self.run_check(README, scratch, cpack=CPACK_TWICE)

    def test_rejects_each_fault(self):
        original = README.read_text()
        for fault, text, replacement, message in FAULTS:
            with self.subTest(fault), tempfile.TemporaryDirectory() as scratch:
                self.assertIn(text, original, f"the README has changed: update '{fault}'")
                readme = Path(scratch, "README.md")
                readme.write_text(original.replace(text, replacement, 1))
                with self.assertRaises(CheckFailed) as caught:
                    self.run_check(readme, scratch)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
