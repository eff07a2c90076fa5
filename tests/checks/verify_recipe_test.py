"""verify_recipe.py following a small HACKING's recipe against a scratch
repository whose release_rebuild.py stands in for the real one: one good
run, and one wrong way per fault it must catch."""

import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import verify_recipe  # noqa: E402
from common import CheckFailed  # noqa: E402

RELEASE = "qdv-1.0.0"
DEB = "qdv_1.0.0_amd64.deb"
RECIPE = f"""To verify a published release, download its whole folder and compare:

```sh
git clone "$QDV_REPOSITORY" qdv && cd qdv
python3 tests/checks/release_rebuild.py --release ../qdv-<version>
```
"""
# Compares the SHA256SUMS of --release with the release's own, beside the
# checkout, as the real one compares them with a rebuild's.
REJECTING = """import pathlib, sys
release = pathlib.Path(sys.argv[sys.argv.index("--release") + 1])
ours = pathlib.Path("../{release}/SHA256SUMS").read_text().splitlines()
wrong = [line.split("  ")[1] for line in (release / "SHA256SUMS").read_text().splitlines()
         if line not in ours]
if wrong:
    sys.exit("the rebuild does not give the release's " + ", ".join(wrong))
""".replace("{release}", RELEASE)
ACCEPTING = "print('the same')\n"


def write_sums(folder):
    names = sorted(path.name for path in folder.iterdir() if path.name != "SHA256SUMS")
    (folder / "SHA256SUMS").write_text("".join(
        f"{hashlib.sha256((folder / name).read_bytes()).hexdigest()}  {name}\n" for name in names))


class Recipe(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)
        self.hacking = self.tmp / "HACKING.md"
        self.hacking.write_text(RECIPE)
        self.release = self.tmp / RELEASE
        self.release.mkdir()
        (self.release / DEB).write_bytes(b"a deb")
        (self.release / f"{DEB}.cdx.json").write_text("{}\n")
        write_sums(self.release)
        self.manifest = self.tmp / "qdv-build.json"
        self.manifest.write_text('{"version": "1.0.0"}')
        self.repository = self.repository_with(REJECTING)

    def repository_with(self, stand_in):
        repository = self.tmp / f"repository-{len(stand_in)}"
        (repository / "tests/checks").mkdir(parents=True)
        (repository / "tests/checks/release_rebuild.py").write_text(stand_in)
        git = ["git", "-C", str(repository), "-c", "user.name=qdv", "-c", "user.email=qdv@invalid"]
        for command in (["init", "--quiet"], ["add", "--all"], ["commit", "--quiet", "-m", "A commit"]):
            subprocess.run(git + command, check=True, capture_output=True)
        return repository

    def check(self):
        return verify_recipe.check(["--hacking", str(self.hacking), "--release", str(self.release),
                                    "--manifest", str(self.manifest), "--repository", str(self.repository),
                                    "--work-dir", str(self.tmp / "work")])

    def test_a_recipe_that_works_passes(self):
        self.assertIn(f"HACKING's recipe rebuilt {RELEASE}", self.check())

    def test_each_fault_fails(self):
        def hacking(old, new):
            return lambda: self.hacking.write_text(RECIPE.replace(old, new))

        def no_amd64_deb():
            (self.release / DEB).rename(self.release / DEB.replace("amd64", "arm64"))
            (self.release / f"{DEB}.cdx.json").rename(
                self.release / f"{DEB.replace('amd64', 'arm64')}.cdx.json")
            write_sums(self.release)

        cases = {  # what is wrong, its change, what the check must say
            "no paragraph on verifying": (hacking("To verify a published", "To check a published"),
                                          "has no paragraph on verifying a published release"),
            "no sh block": (hacking("```sh", "```console"),
                            "gives no commands for verifying a published release"),
            "a recipe that fails": (hacking("--release ../qdv-<version>", "--release ../qdv-0.9.0"),
                                    r"HACKING's recipe for verifying a release failed \(1\)"),
            "<version> not the manifest's": (
                lambda: self.manifest.write_text('{"version": "0.9.0"}'),
                r"HACKING's recipe for verifying a release failed \(1\)"),
            "a release without an amd64 .deb": (no_amd64_deb, f"{RELEASE} holds no .deb for amd64"),
            "a release_rebuild.py that accepts any release":
                (lambda: setattr(self, "repository", self.repository_with(ACCEPTING)),
                 f"release_rebuild.py does not reject a release whose {DEB} differs"),
        }
        for name, (make, said) in cases.items():
            with self.subTest(name):
                self.setUp()
                make()
                with self.assertRaisesRegex(CheckFailed, said):
                    self.check()


if __name__ == "__main__":
    unittest.main()
