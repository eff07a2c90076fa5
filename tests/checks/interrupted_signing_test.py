"""Shows interrupted_signing.py the outcomes it must fail: a set published
without its signature or with something beside it, and a run stopped
part-way that succeeds or leaves a folder that looks published."""

import os
import pathlib
import sys
import tempfile
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import interrupted_signing  # noqa: E402
from common import CheckFailed  # noqa: E402

NAMES = [*interrupted_signing.FILES, "SHA256SUMS", "SHA256SUMS.asc"]


class InterruptedSigning(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        self.parent = self.work / "release"
        self.parent.mkdir()

    def release(self, names=NAMES, beside=()):
        folder = self.parent / interrupted_signing.RELEASE
        folder.mkdir()
        for name in names:
            (folder / name).write_text(name)
        for name in beside:
            (self.parent / name).mkdir()

    def never_signing(self):
        """A collection that ends before it starts gpg."""
        cmake = self.work / "cmake"
        cmake.write_text(f"#!{sys.executable}\nraise SystemExit(1)\n")
        cmake.chmod(0o755)
        (self.work / "signing.cmake").write_text('set(QDV_SIGNING_KEY "0123ABCD" CACHE STRING "")\n')
        args = types.SimpleNamespace(cmake=cmake, keys=self.work, collect="collect.cmake")
        interrupted_signing.collect(args, self.work, self.parent / "qdv-1.0.0", "gpg",
                                    self.work / "never")

    def test_good_outcomes_pass(self):
        interrupted_signing.check_unpublished(self.parent, "a stop", 1, "")
        (self.parent / ".qdv-1.0.0.partial").mkdir()
        interrupted_signing.check_unpublished(self.parent, "a stop", 1, "")
        (self.parent / ".qdv-1.0.0.partial").rmdir()
        self.release()
        interrupted_signing.check_published(self.parent, 0, "")

    def test_each_fault_fails(self):
        faults = [
            ("a set without its signature", "ended with 0 and .* holding",
             lambda: self.release(NAMES[:-1]), 0),
            ("a signed set whose run failed", "ended with 1", lambda: self.release(), 1),
            ("a private folder left beside", "left .qdv-1.0.0.partial beside",
             lambda: self.release(beside=[".qdv-1.0.0.partial"]), 0),
        ]
        for name, said, make, status in faults:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, said):
                try:
                    make()
                    interrupted_signing.check_published(self.parent, status, "")
                finally:
                    for path in sorted(self.parent.rglob("*"), reverse=True):
                        path.rmdir() if path.is_dir() else path.unlink()
        stops = [
            ("a stopped run that succeeds", "succeeded with a stop", 0, lambda: None),
            ("a stopped run that leaves the set", "leaves qdv-1.0.0 in .* looks published", 1,
             lambda: self.release(NAMES[:-1])),
        ]
        for name, said, status, make in stops:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, said):
                make()
                interrupted_signing.check_unpublished(self.parent, "a stop", status, "")
        with self.subTest("a run that never signs"), \
                self.assertRaisesRegex(CheckFailed, "never started gpg"):
            self.never_signing()


if __name__ == "__main__":
    unittest.main()
