"""Shows uninstall.py undo scripts and install records that it must reject,
one per way an undo can go wrong: each a copy of the project's own with one
fault put in."""

import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uninstall  # noqa: E402
from common import CheckFailed  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
UNDO = "cmake/scripts/QdvUninstall.cmake"
RECORD = "cmake/scripts/QdvInstallRecord.cmake"
REMOVE_EMPTY = 'file(REMOVE_RECURSE "${directory}") # empty, as just seen'

# (fault, file, text, replacement, what the failure must name)
FAULTS = [
    ("does nothing", UNDO, None, 'message(STATUS "undone")\n', "left behind ['bin/'"),
    ("removes folders that hold the user's files", UNDO, "if(left)", "if(0)",
     "new prefix 'ünïcødé' is gone"),
    ("reads the record's UTF-8 paths as ASCII", RECORD, "entries ENCODING UTF-8)", "entries)",
     "--prefix"),
    ("removes files the user changed", UNDO, "if(now STREQUAL hash)", "if(1)",
     "'share/doc/qdv/README.md']"),
    ("removes a folder that was there, once empty", UNDO, 'file(REMOVE "${file}")',
     'file(REMOVE "${file}")\n get_filename_component(parent "${file}" DIRECTORY)\n'
     ' file(GLOB others "${parent}/*")\n if(NOT others)\n'
     '  file(REMOVE_RECURSE "${parent}")\n endif()', "removed ['bin/']"),
    ("removes the staging folder, once empty", UNDO, REMOVE_EMPTY,
     'set(dir "${directory}")\n while(1)\n  file(GLOB others "${dir}/*")\n'
     '  if(others)\n   break()\n  endif()\n  file(REMOVE_RECURSE "${dir}")\n'
     '  get_filename_component(dir "${dir}" DIRECTORY)\n endwhile()', "stage is gone"),
    ("follows a folder made a symlink to the files it removes", UNDO,
     "if(NOT now STREQUAL file)", "if(0)", "elsewhere: left behind nothing, removed ["),
    ("follows a folder made a symlink to the folders it removes", UNDO,
     "if(NOT now STREQUAL directory)", "if(0)", "elsewhere: left behind nothing, removed ["),
    ("installs into a prefix whose paths the record splits", "cmake/QdvInstall.cmake",
     "if(qdv_destination MATCHES", "if(0 AND qdv_destination MATCHES", "semi;colon"),
    ("installs no man page", "cmake/QdvInstall.cmake",
     'install(FILES "${QDV_INSTALLED_MAN_PAGE}" DESTINATION "${man_dir}" COMPONENT program)', "",
     "did not write share/man/man1/qdv.1.gz"),
    ("makes the prefix before refusing it", "cmake/QdvInstall.cmake",
     "if(qdv_destination MATCHES",
     'file(MAKE_DIRECTORY \\"\\${qdv_destination}\\")\n    if(qdv_destination MATCHES',
     "/odd/semi;colon') made semi;colon/"),
    ("the record keeps only the last install", RECORD,
     'qdv_read_install_record("${record}" files hashes directories)',
     "set(files)\n set(hashes)\n set(directories)", "left behind ['bin/'"),
]


def copy_source(destination):
    """The sources, without their checkout's history and build trees."""
    def ignored(folder, names):
        return [name for name in names if name in (".git", "build")
                or (Path(folder, name) / "CMakeCache.txt").exists()]
    shutil.copytree(SOURCE, destination, ignore=ignored)


class RejectsFaultyUndo(unittest.TestCase):
    def run_check(self, source, work_dir):
        sys.argv = ["uninstall.py", "--cmake", shutil.which("cmake"), "--source", str(source),
                    "--work-dir", str(work_dir)]
        return uninstall.check()

    def test_accepts_the_undo_as_it_is(self):
        with tempfile.TemporaryDirectory() as scratch:
            self.run_check(SOURCE, Path(scratch))

    def test_rejects_each_fault(self):
        for fault, name, text, replacement, message in FAULTS:
            with self.subTest(fault), tempfile.TemporaryDirectory() as scratch:
                source = Path(scratch, "source")
                copy_source(source)
                script = source / name
                if text is None:
                    script.write_text(replacement)
                else:
                    original = script.read_text()
                    self.assertIn(text, original, f"{name} has changed: update this fault")
                    script.write_text(original.replace(text, replacement, 1))
                with self.assertRaises(CheckFailed) as caught:
                    self.run_check(source, Path(scratch, "work"))
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
