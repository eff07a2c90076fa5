"""Shows reproducible.py pairs of build trees it must reject, one per way
two builds can differ, and the leftovers it plants where a build could pick
them up."""

import os
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reproducible  # noqa: E402
from common import CheckFailed  # noqa: E402

# A release set's tree, as each side leaves it: {path: (content, mode)}.
TREE = {
    "qdv-1.0.0/qdv_1.0.0_amd64.deb": ("deb", 0o644),
    "qdv-1.0.0/qdv_1.0.0_amd64.deb.cdx.json": ("sbom", 0o644),
    "qdv-1.0.0/SHA256SUMS": ("sums", 0o644),
    "targets/linux-musl/qdv": ("program", 0o755),
    "targets/linux-musl/packages/qdv_1.0.0_amd64.deb": ("deb", 0o640),
    "targets/linux-musl/installed/bin/qdv": ("program", 0o755),
}

FAULTS = [
    ("a package's bytes", "qdv-1.0.0/qdv_1.0.0_amd64.deb", ("deb, rebuilt", 0o644),
     "different bytes"),
    ("an SBOM's bytes", "qdv-1.0.0/qdv_1.0.0_amd64.deb.cdx.json", ("sbom at 13:45", 0o644),
     "different bytes"),
    ("a program's bytes", "targets/linux-musl/qdv", ("program, rebuilt", 0o755),
     "different bytes"),
    ("a release file's mode", "qdv-1.0.0/SHA256SUMS", ("sums", 0o640), "mode 644, then 640"),
    ("a leftover in the release folder", "qdv-1.0.0/qdv_0.9.0_amd64.deb", ("old", 0o644),
     "only by the second"),
    ("a leftover in a packages folder", "targets/linux-musl/packages/qdv-0.9.0.tar.gz",
     ("old", 0o644), "only by the second"),
    ("an installed file's mode", "targets/linux-musl/installed/bin/qdv", ("program", 0o700),
     "mode 755, then 700"),
    ("a file missing", "qdv-1.0.0/SHA256SUMS", None, "only by the first"),
]


def make(root, tree):
    for name, entry in tree.items():
        if entry is None:
            continue
        path = root / "dist" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(entry[0])
        path.chmod(entry[1])


class Comparison(unittest.TestCase):
    def compare(self, second_tree, first_tree=TREE):
        """The verdict on the first and second trees."""
        with tempfile.TemporaryDirectory() as directory:
            first, second = pathlib.Path(directory, "first"), pathlib.Path(directory, "second")
            (first / "dist").mkdir(parents=True)
            make(first, first_tree)
            make(second, second_tree)
            return reproducible.verdict(*reproducible.compare(first, second, ["dist"]), False)

    def test_the_same_trees_pass(self):
        # A package's mode in a build tree follows the umask: only the
        # release folder and the install trees promise theirs.
        self.assertIn("The same in both builds", self.compare(dict(TREE, **{
            "targets/linux-musl/packages/qdv_1.0.0_amd64.deb": ("deb", 0o600)})))

    def test_each_difference_fails(self):
        for name, path, entry, message in FAULTS:
            with self.subTest(name):
                with self.assertRaisesRegex(CheckFailed, "Two builds of one commit differ") as caught:
                    self.compare(dict(TREE, **{path: entry}))
                lines = str(caught.exception).splitlines()
                self.assertTrue(any(message in line and path in line for line in lines), lines)

    def test_a_build_that_made_nothing_fails(self):
        nothing = {name: None for name in TREE if "/installed/" not in name}
        with self.assertRaisesRegex(CheckFailed, "the dist build made nothing to compare"):
            self.compare(nothing, dict(TREE, **nothing))


class SecondSide(unittest.TestCase):
    def test_the_second_side_is_where_nobody_reaches_it(self):
        with tempfile.TemporaryDirectory() as directory:
            root = pathlib.Path(directory)
            root.chmod(0o755)
            private, public = root / "private", root / "public"
            private.mkdir(mode=0o700)
            public.mkdir(mode=0o755)
            work = private / "work"
            work.mkdir(mode=0o755)
            cases = [  # as root, temporary directory, the folder it must be or be in
                (False, private, work / "second"),
                (True, public, public),
                (True, private, "can be reached by nobody"),
            ]
            for as_root, temporary, where in cases:
                with self.subTest(as_root=as_root, temporary=temporary.name):
                    (work / "second").unlink(missing_ok=True)
                    if isinstance(where, str):
                        with self.assertRaisesRegex(CheckFailed, where):
                            reproducible.second_side_root(work, as_root, temporary)
                        continue
                    second = reproducible.second_side_root(work, as_root, temporary)
                    self.assertIn(where, [second, *second.parents])
                    self.assertEqual((work / "second").resolve(), second.resolve())


class Leftovers(unittest.TestCase):
    def test_leftovers_wait_where_the_release_set_collects(self):
        with tempfile.TemporaryDirectory() as directory:
            first, second = pathlib.Path(directory, "first"), pathlib.Path(directory, "second")
            make(first, TREE)
            reproducible.plant_leftovers(first / "dist", second / "dist")
            planted = sorted(str(path.relative_to(second)) for path in second.rglob("*")
                             if path.is_file())
            self.assertEqual(planted, ["dist/qdv-1.0.0/qdv_0.0.1_leftover.deb",
                                       "dist/targets/linux-musl/packages/qdv-0.0.1-leftover.tar.gz"])
            self.assertEqual((second / planted[0]).stat().st_mode & 0o777, 0o600)


if __name__ == "__main__":
    unittest.main()
