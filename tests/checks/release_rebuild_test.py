"""release_rebuild.py against a small release, its rebuild and a checkout:
one good, and one wrong way per fault it must catch."""

import contextlib
import hashlib
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_rebuild  # noqa: E402
from common import CheckFailed  # noqa: E402

VERSION = "1.0.0"
PACKAGES = {f"qdv_{VERSION}_amd64.deb": b"a deb", f"qdv-{VERSION}-x86_64-linux-musl.tar.gz": b"a tar"}
DEB = f"qdv_{VERSION}_amd64.deb"
PACKAGE_ID = "Ådahl.qdv"
DOWNLOAD = "https://example.org/qdv/%C3%A5/1.0.0/"
ZIP = f"qdv-{VERSION}-x86_64-windows.zip"
WINGET = [f"{PACKAGE_ID}.yaml", f"{PACKAGE_ID}.installer.yaml", f"{PACKAGE_ID}.locale.en-US.yaml"]


def sbom(commit):
    """An SBOM as the build writes it, as far as the check reads it."""
    qdv = {"bom-ref": "qdv", "version": VERSION, "externalReferences": [
        {"type": "issue-tracker", "url": "mailto:qdv-bugs%2Breleases@example.org"},
        {"type": "vcs", "url": "https://example.org/qdv.git",
         "hashes": [{"alg": "SHA-1", "content": commit}]}]}
    return {"metadata": {
        "supplier": {"name": "Ådahl & Söner", "url": ["https://example.org/qdv/"],
                     "contact": [{"name": "Zoë Ådahl", "email": "zoe@example.org"}]},
        "component": {"bom-ref": "package", "components": [qdv]}}}


def write_sums(folder):
    names = sorted(path.name for path in folder.iterdir() if path.name != "SHA256SUMS")
    (folder / "SHA256SUMS").write_text("".join(
        f"{hashlib.sha256((folder / name).read_bytes()).hexdigest()}  {name}\n" for name in names))


class Rebuild(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)
        self.source = self.tmp / "source"
        self.source.mkdir()
        git = ["git", "-C", str(self.source), "-c", "user.name=qdv", "-c", "user.email=qdv@invalid"]
        for command in (["init", "--quiet"], ["commit", "--quiet", "--allow-empty", "-m", "A commit"]):
            subprocess.run(git + command, check=True, capture_output=True)
        self.head = subprocess.run(git + ["rev-parse", "HEAD"], check=True, capture_output=True,
                                   text=True).stdout.strip()
        self.release = self.tmp / "release"
        self.release.mkdir()
        for name, data in PACKAGES.items():
            (self.release / name).write_bytes(data)
            self.write_sbom(name, sbom(self.head))
        for name in WINGET:
            (self.release / name).write_text("PackageIdentifier: " + PACKAGE_ID)
        self.write_scoop(DOWNLOAD + ZIP)
        write_sums(self.release)
        # The rebuild of the dist preset, where a rebuild leaves it.
        self.rebuilt = self.source / "build" / "dist" / f"qdv-{VERSION}"
        self.rebuilt.mkdir(parents=True)
        shutil.copy(self.release / "SHA256SUMS", self.rebuilt)
        self.cmake = self.script("cmake", "exit 0\n")

    def script(self, name, text):
        path = self.tmp / name
        path.write_text("#!/bin/sh\n" + text)
        path.chmod(0o755)
        return path

    def write_scoop(self, *urls):
        (self.release / "qdv.json").write_text(json.dumps({"architecture": {
            bits: {"url": url} for bits, url in zip(("64bit", "32bit"), urls)}}))

    def write_sbom(self, name, bom):
        (self.release / f"{name}.cdx.json").write_text(json.dumps(bom))

    def check(self, *options):
        with contextlib.redirect_stdout(io.StringIO()):
            return release_rebuild.check(["--release", str(self.release), "--cmake", str(self.cmake),
                                          *options], self.source)

    def test_a_release_that_its_commit_rebuilds_passes(self):
        for options in ([], ["--rebuilt", str(self.rebuilt)]):
            with self.subTest(options=options):
                self.assertIn(f"The rebuild of commit {self.head} gives the release's files",
                              self.check(*options))

    def test_only_a_signed_release_holds_what_the_rebuild_cannot_sign(self):
        # The in-toto chain is made only with the publisher's key, as SHA256SUMS.asc is.
        for name in (f"qdv-{VERSION}.layout", "source.0123abcd.link"):
            (self.release / name).write_text("{}")
        write_sums(self.release)
        with self.assertRaises(CheckFailed):
            self.check("--rebuilt", str(self.rebuilt))
        (self.release / "SHA256SUMS.asc").write_text("a signature")
        self.assertIn("signatures aside", self.check("--rebuilt", str(self.rebuilt)))

    def test_the_rebuild_is_given_all_six_settings(self):
        log = self.tmp / "arguments"
        self.cmake = self.script("cmake-logs", f'printf "%s\\n" "$@" >> "{log}"\n')
        self.check()
        given = log.read_text(encoding="utf-8").splitlines()
        for option in ("-DQDV_PACKAGE_CONTACT=Zoë Ådahl <zoe@example.org>",
                       "-DQDV_BUG_REPORT=qdv-bugs+releases@example.org",
                       "-DQDV_HOMEPAGE=https://example.org/qdv/", "-DQDV_VENDOR=Ådahl & Söner",
                       f"-DQDV_DOWNLOAD_URL={DOWNLOAD}", f"-DQDV_WINGET_PACKAGE_ID={PACKAGE_ID}"):
            self.assertIn(option, given)

    def test_a_provenance_statement_may_name_other_packages_only(self):
        name = f"qdv-{VERSION}.provenance.json"

        def statement(packages, subject=DEB, digest="0" * 64, chain=()):
            subjects = [subject, *chain]
            return json.dumps({"subject": [{"name": n, "digest": {"sha256": digest}}
                                           for n in subjects],
                               "predicate": {"buildDefinition": {"resolvedDependencies": [
                                   {"digest": {"gitCommit": self.head}}] + [
                                   {"uri": f"pkg:deb/debian/{p}?arch=amd64"} for p in packages]}}})
        chain = (f"qdv-{VERSION}.layout", "package.0123abcd.link")
        for case, (rebuilt, signed, passes, published) in {
                "other packages": (statement(["cmake@3.25.2-1"]), False, True, ()),
                "another subject": (statement(["cmake@3.25.1-1"], subject=ZIP), False, False, ()),
                "another digest, unsigned": (statement(["cmake@3.25.1-1"], digest="1" * 64),
                                             False, False, ()),
                "another digest, signed": (statement(["cmake@3.25.1-1"], digest="1" * 64),
                                           True, True, ()),
                # The rebuild, unsigned, has no in-toto chain for its statement to name.
                "no chain, signed": (statement(["cmake@3.25.1-1"]), True, True, chain),
                "no chain, unsigned": (statement(["cmake@3.25.1-1"]), False, False, chain),
                }.items():
            with self.subTest(case):
                self.setUp()
                (self.release / name).write_text(statement(["cmake@3.25.1-1", "gpg@2.2.40-1.1"],
                                                           chain=published))
                if signed:
                    (self.release / "SHA256SUMS.asc").write_text("a signature")
                write_sums(self.release)
                for path in self.release.iterdir():  # the same files but the statement
                    if not path.name.endswith((".asc", "SHA256SUMS")):
                        shutil.copy(path, self.rebuilt)
                (self.rebuilt / name).write_text(rebuilt)
                write_sums(self.rebuilt)
                if passes:
                    self.check("--rebuilt", str(self.rebuilt))
                else:
                    with self.assertRaisesRegex(CheckFailed,
                                                f"does not give the release's {name}$"):
                        self.check("--rebuilt", str(self.rebuilt))

    def test_each_fault_fails(self):
        def in_sbom(change, names=(DEB,)):
            """The SBOMs of names changed, and SHA256SUMS made to match them."""
            def make():
                for name in names:
                    bom = sbom(self.head)
                    change(bom["metadata"], bom["metadata"]["component"]["components"][0])
                    self.write_sbom(name, bom)
                write_sums(self.release)
            return make

        def setter(field, value):
            return lambda node: node.__setitem__(field, value)

        def references(change, names=(DEB,)):
            return in_sbom(lambda metadata, qdv: [change(ref) for ref in qdv["externalReferences"]],
                           names)

        def hashes(change, names=(DEB,)):
            return references(lambda ref: [change(h) for h in ref.get("hashes", [])], names)

        def changed_package():
            (self.release / DEB).write_bytes(b"a deb, changed")

        def rebuilt_otherwise():
            digest = hashlib.sha256(b"a deb, built again").hexdigest()
            sums = self.rebuilt / "SHA256SUMS"
            sums.write_text("".join(f"{digest}  {DEB}\n" if line.endswith(f"  {DEB}") else f"{line}\n"
                                    for line in sums.read_text().splitlines()))

        def without(name):
            def make():
                (self.release / name).unlink()
                write_sums(self.release)
            return make

        def scoop(*urls):
            def make():
                self.write_scoop(*urls)
                write_sums(self.release)
            return make

        cases = {  # what is wrong, its change, whether --rebuilt is given, what the check must say
            "no winget installer manifest":
                (without(WINGET[1]), False, "lists 0 winget installer manifests, not one"),
            "no winget locale manifest":
                (without(WINGET[2]), False, f"lists {WINGET[1]} but not {WINGET[2]}"),
            "no Scoop manifest": (without("qdv.json"), False, "no Scoop manifest qdv.json"),
            "Scoop's URLs in two folders":
                (scoop(DOWNLOAD + ZIP, "https://example.org/other/" + ZIP), False,
                 "qdv.json names 2 download folders, not one"),
            "a release folder that is not there":
                (lambda: shutil.rmtree(self.release), False, "release is not a folder: name"),
            "a release without SHA256SUMS":
                (lambda: (self.release / "SHA256SUMS").unlink(), False,
                 "release holds no SHA256SUMS: download"),
            "a release without a file it lists":
                (lambda: (self.release / DEB).unlink(), False,
                 f"{DEB}, which the release's SHA256SUMS lists, is missing"),
            "an SBOM that is not JSON":
                (lambda: (self.write_sbom(DEB, {}), (self.release / f"{DEB}.cdx.json").write_text(
                    "{"), write_sums(self.release)), False,
                 f"{DEB}.cdx.json is not an SBOM of a qdv release \\(JSONDecodeError"),
            "an SBOM without a supplier":
                (in_sbom(lambda metadata, qdv: metadata.pop("supplier")), False,
                 f"{DEB}.cdx.json is not an SBOM of a qdv release \\(KeyError"),
            "a package that is not the one SHA256SUMS lists":
                (changed_package, False, f"{DEB} is not the file that the release's SHA256SUMS lists"),
            "an SBOM without the component qdv":
                (in_sbom(lambda metadata, qdv: setter("bom-ref", "other")(qdv)), False,
                 f"{DEB}.cdx.json names no component qdv"),
            "an SBOM whose bug address is a web page":
                (references(lambda ref: ref["type"] == "issue-tracker" and setter(
                    "url", "https://example.org/qdv/bugs")(ref)), False,
                 f"{DEB}.cdx.json names no address for bug reports"),
            "an SBOM whose commit is not SHA-1":
                (hashes(setter("alg", "SHA-256")), False, f"{DEB}.cdx.json names no commit"),
            "an image's parts, in the images' SBOM, of another commit":
                (in_sbom(lambda metadata, qdv: [setter("bom-ref", "linux/amd64:qdv")(qdv)] + [
                    setter("content", "0" * 40)(h) for ref in qdv["externalReferences"]
                    for h in ref.get("hashes", [])]), False,
                 "name 2 different publishers or commits, not one"),
            "two SBOMs naming two publishers":
                (in_sbom(lambda metadata, qdv: setter("name", "Another")(metadata["supplier"])), False,
                 "name 2 different publishers or commits, not one"),
            "a release of another commit":
                (hashes(setter("content", "0" * 40), PACKAGES), False,
                 f"built from commit {'0' * 40}, but this checkout is at"),
            "a rebuild whose configure fails":
                (lambda: setattr(self, "cmake", self.script("cmake-fails", "exit 1\n")), False,
                 "cmake-fails --preset dist -DQDV_PACKAGE_CONTACT=.* failed"),
            "a rebuild with another package":
                (rebuilt_otherwise, True,
                 f"the rebuild does not give the release's {DEB}$"),
        }
        for name, (make, given, said) in cases.items():
            with self.subTest(name):
                self.setUp()
                make()
                with self.assertRaisesRegex(CheckFailed, said):
                    self.check(*(["--rebuilt", str(self.rebuilt)] if given else []))


if __name__ == "__main__":
    unittest.main()
