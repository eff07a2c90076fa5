"""intoto_chain.py against a small release set whose chain write_intoto.py
writes, signed with a throwaway key: it must accept the chain as written,
and fail for each weakened or broken chain of BROKEN. write_intoto.py must
write the same bytes from two folders."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent.parent / "packaging"))
import gnupg_home  # noqa: E402
import intoto_chain  # noqa: E402
from common import CheckFailed  # noqa: E402

README = HERE.parent.parent / "README.md"
TOOLS = ["gpg", "git", "in-toto-verify", "faketime", "sha256sum"]
MISSING = [tool for tool in TOOLS if not shutil.which(tool)]
PACKAGE = "qdv_1.0.0_amd64.deb"


def sh(*command, **options):
    return subprocess.run([str(part) for part in command], check=True, capture_output=True,
                          **options).stdout


def key_in(home, name):
    environment = dict(os.environ, GNUPGHOME=str(home))
    gnupg_home.make(home)
    sh("gpg", "--batch", "--passphrase", "", "--quick-gen-key", f"{name} <{name}@qdv.invalid>",
       "ed25519", "sign", "never", env=environment)
    listing = sh("gpg", "--batch", "--with-colons", "--list-secret-keys", env=environment).decode()
    fingerprint = next(line.split(":")[9] for line in listing.splitlines()
                       if line.startswith("fpr:"))
    return fingerprint, sh("gpg", "--batch", "--armor", "--export", fingerprint, env=environment)


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class IntotoChainTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="in-toto ünï "))
        cls.home, cls.other_home = cls.work / "gnupg", cls.work / "other"
        cls.key, public = key_in(cls.home, "publisher")
        cls.other, _ = key_in(cls.other_home, "other")
        cls.public = cls.work / "publisher.asc"
        cls.public.write_bytes(public)
        cls.signing_time = int(time.time())  # not before the keys were made

    @classmethod
    def tearDownClass(cls):
        gnupg_home.end(cls.home)
        gnupg_home.end(cls.other_home)
        shutil.rmtree(cls.work, ignore_errors=True)

    def release(self, name, key=None):
        """A checkout, one target's build and a release set with its chain,
        under work/name; the release folder."""
        base = self.work / name
        source, build, release = base / "source", base / "targets/musl", base / "qdv-1.0.0"
        (source / "src").mkdir(parents=True)
        (source / "src/main.cpp").write_text("int main() {}\n")
        git = ["git", "-C", source, "-c", "user.name=q", "-c", "user.email=q@qdv.invalid"]
        sh(*git, "init", "-q")
        sh(*git, "add", "-A")
        date = "@1690000000 +0000"  # the same commit in every folder
        sh(*git, "commit", "-q", "-m", "fixture",
           env=dict(os.environ, GIT_AUTHOR_DATE=date, GIT_COMMITTER_DATE=date))
        commit = sh(*git, "rev-parse", "HEAD").decode().strip()
        (build / "packages").mkdir(parents=True)
        (build / "qdv-build.json").write_text(json.dumps({"packages": {"DEB": PACKAGE}}))
        (base / "targets.json").write_text(json.dumps(
            {"targets": [{"name": "musl"}]}))
        (base / "qdv-build.json").write_text(json.dumps({"version": "1.0.0", "commit": commit}))
        release.mkdir()
        for name, data in ((PACKAGE, b"a package"), (f"{PACKAGE}.cdx.json", b"{}"),
                           ("qdv-1.0.0.tar.gz", b"the sources"),
                           ("qdv-1.0.0.tar.gz.asc", b"a signature")):
            (release / name).write_bytes(data)
            if not name.startswith("qdv-1.0.0.tar"):
                (build / "packages" / name).write_bytes(data)
        (base / "source-archive").mkdir()
        shutil.copy(release / "qdv-1.0.0.tar.gz", base / "source-archive")
        (release / "qdv.json").write_text("{}")  # made by the package step
        sh("/usr/bin/python3", "-B", HERE.parent.parent / "packaging/write_intoto.py", "write",
           "--release-dir", release, "--manifest", base / "qdv-build.json", "--source-dir", source,
           "--targets", base / "targets.json", "--build-dir", build,
           "--source-archive", base / "source-archive/qdv-1.0.0.tar.gz", "--git", "git",
           "--gpg", "gpg", "--key", key or self.key, "--signing-time", self.signing_time,
           env=dict(os.environ, GNUPGHOME=str(self.other_home if key else self.home)))
        intoto_chain.rewrite_sums(release, sorted(p.name for p in release.iterdir()))
        return release

    def check(self, release, readme=README, faketime="faketime"):
        return intoto_chain.check(["--set", str(release), "--openpgp-key", str(self.public),
                                   "--readme", str(readme), "--work-dir",
                                   str(release.parent / "check"), "--faketime", faketime])

    def resign_layout(self, release, change):
        import write_intoto
        from in_toto.models.metadata import Metablock
        path = release / "qdv-1.0.0.layout"
        layout = Metablock.load(str(path)).signed
        change(layout)
        os.environ["GNUPGHOME"] = str(self.home)
        try:
            write_intoto.signed(layout, "gpg", self.key, self.signing_time).dump(str(path))
        finally:
            os.environ.pop("GNUPGHOME")
        intoto_chain.rewrite_sums(release)

    def test_accepts_the_chain_as_written(self):
        self.assertIn("refuses it in", self.check(self.release("good")))

    def test_same_bytes_from_two_folders(self):
        first, second = self.release("one"), self.release("two, ü and a longer name")
        names = sorted(p.name for p in first.iterdir())
        self.assertIn("qdv-1.0.0.layout", names)
        for name in names:
            self.assertEqual((first / name).read_bytes(), (second / name).read_bytes(), name)

    def test_rejects_broken_chains(self):
        def no_disallow(layout):
            layout.inspect[0].expected_materials = [
                rule for rule in layout.inspect[0].expected_materials if rule[0] != "DISALLOW"]

        def no_inspection(layout):
            layout.inspect = []

        def lax_steps(layout):
            no_inspection(layout)
            for step in layout.steps:
                step.expected_materials = step.expected_products = [["ALLOW", "*"]]

        def expires_soon(layout):  # a day before, its key is not yet made
            layout.expires = time.strftime("%Y-%m-%dT%H:%M:%SZ",
                                           time.gmtime(self.signing_time + 3600))

        text = README.read_text(encoding="utf-8")
        readme, two_blocks = self.work / "README.md", self.work / "README-two.md"
        readme.write_text(text.replace(intoto_chain.SUBSECTION, "### Elsewhere"), encoding="utf-8")
        heading = f"{intoto_chain.SUBSECTION}\n"
        two_blocks.write_text(text.replace(heading, f"{heading}\n```console\n$ true\n```\n"),
                              encoding="utf-8")
        broken = [("the inspection lets a changed file pass", no_disallow, {}),
                  ("no inspection", no_inspection, {}),
                  ("steps that allow anything, no inspection", lax_steps, {}),
                  ("a layout that expires within the hour", expires_soon, {}),
                  ("a README without the commands", None, {"readme": readme}),
                  ("a README with two blocks of them", None, {"readme": two_blocks}),
                  ("no faketime to move the clock", None, {"faketime": ""})]
        for number, (case, change, options) in enumerate(broken):
            with self.subTest(case):
                release = self.release(f"broken-{number}")
                if change:
                    self.resign_layout(release, change)
                with self.assertRaises(CheckFailed):
                    self.check(release, **options)
        with self.subTest("no layout"):
            release = self.release("no-layout")
            (release / "qdv-1.0.0.layout").unlink()
            with self.assertRaises(CheckFailed):
                self.check(release)
        with self.subTest("a layout of another key"):
            with self.assertRaises(CheckFailed):
                self.check(self.release("other-key", key=self.other))


if __name__ == "__main__":
    unittest.main()
