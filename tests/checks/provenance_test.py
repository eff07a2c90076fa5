"""provenance.py must reject every way a provenance statement can disagree
with the manifest, dpkg, SHA256SUMS, its signature or the README."""

import copy
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gnupg_home  # noqa: E402
import provenance  # noqa: E402
from common import CheckFailed  # noqa: E402

TOOLS = ["gpg", "gpgconf", "gpgv", "jq", "dpkg-query", "cmake"]
MISSING = [tool for tool in TOOLS if not shutil.which(tool)]
COMMIT = "0123456789abcdef0123456789abcdef01234567"
PUBLISHER = {"QDV_VENDOR": "Example Ltd", "QDV_HOMEPAGE": "https://example.org/qdv/",
             "QDV_DOWNLOAD_URL": "https://example.org/qdv/1.0.0/"}
NAME = "qdv-1.0.0.provenance.json"
# The same commands as the README's, on the fixture.
README = """# qdv

## Verify how it was built

### The provenance statement

```console
$ gpgv --keyring ./publisher.gpg qdv-<version>.provenance.json.asc qdv-<version>.provenance.json
gpgv: Good signature from "…"
$ jq -r '.subject[] | "\\(.digest.sha256)  \\(.name)"' qdv-<version>.provenance.json | sha256sum --check --ignore-missing
qdv_<version>_amd64.deb: OK
```

### Another part

## Quick start
"""


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def sh(*command, **options):
    return subprocess.run([str(part) for part in command], check=True, capture_output=True,
                          text=True, **options).stdout


def package(name, architecture):
    version = sh("dpkg-query", "--show", "--showformat=${Version}", f"{name}:{architecture}")
    return {"uri": f"pkg:deb/debian/{name}@{urllib.parse.quote(version, safe='')}"
                   f"?arch={architecture}",
            "name": name, "annotations": {"architecture": architecture, "version": version}}


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class ProvenanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="qdv-provenance-test-"))
        cls.home = cls.scratch / "gnupg"
        gnupg_home.make(cls.home)
        os.environ["GNUPGHOME"] = str(cls.home)
        cls.keys = {who: cls.make_key(who) for who in ("publisher", "other")}
        cls.cmake = shutil.which("cmake")
        # What the fixture's build used: cmake, a compiler and a linked file.
        cls.compiler, cls.linked = sys.executable, shutil.which("dpkg-query")
        cls.packages = sorted({provenance.owner(path)
                               for path in (cls.cmake, cls.compiler, cls.linked)})

    @classmethod
    def tearDownClass(cls):
        gnupg_home.end(cls.home)
        shutil.rmtree(cls.scratch)

    @classmethod
    def make_key(cls, who):
        sh("gpg", "--batch", "--passphrase", "", "--quick-gen-key", f"{who} <{who}@qdv.invalid>",
           "ed25519", "sign", "never")
        listing = sh("gpg", "--with-colons", "--list-secret-keys", f"{who}@qdv.invalid")
        fingerprint = next(line.split(":")[9] for line in listing.splitlines()
                           if line.startswith("fpr:"))
        public = cls.scratch / f"{who}.asc"
        sh("gpg", "--batch", "--yes", "--armor", "--output", public, "--export", fingerprint)
        return fingerprint, public

    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(dir=self.scratch))
        self.dist = self.work / "dist"
        self.release = self.dist / "qdv-1.0.0"
        self.release.mkdir(parents=True)
        (self.dist / "CMakeCache.txt").write_text(
            f"CMAKE_HOME_DIRECTORY:INTERNAL={self.work / 'source'}\n")
        self.manifest = {"version": "1.0.0", "commit": COMMIT, "source_date_epoch": "1700000000",
                         "publisher": dict(PUBLISHER)}
        (self.dist / "qdv-build.json").write_text(json.dumps(self.manifest))
        target = self.dist / "targets" / "linux-musl"
        (target / "CMakeFiles" / "3.25.1").mkdir(parents=True)
        (target / "CMakeFiles" / "3.25.1" / "CMakeCXXCompiler.cmake").write_text(
            f'set(CMAKE_CXX_COMPILER "{self.compiler}")\nset(CMAKE_CXX_COMPILER_ID "GNU")\n')
        (target / "qdv-build.json").write_text(json.dumps(
            {"runtime": [{"library": "musl", "file": self.linked}]}))
        self.write_files()
        self.document = {
            "_type": "https://in-toto.io/Statement/v1",
            "subject": [{"name": name,
                         "digest": {"sha256": sha256((self.release / name).read_bytes())}}
                        for name in ("qdv-1.0.0.tar.gz", "qdv_1.0.0_amd64.deb")],
            "predicateType": "https://slsa.dev/provenance/v1",
            "predicate": {
                "buildDefinition": {
                    "buildType": provenance.BUILD_TYPE,
                    "externalParameters": {"workflow": "dist", "publisher": dict(PUBLISHER),
                                           "source_date_epoch": "1700000000"},
                    "resolvedDependencies": [
                        {"name": "qdv", "digest": {"gitCommit": COMMIT}},
                        {"name": "qdv-1.0.0.tar.gz", "digest": {
                            "sha256": sha256((self.release / "qdv-1.0.0.tar.gz").read_bytes())}},
                    ] + [package(*p) for p in self.packages]},
                "runDetails": {"builder": {"id": PUBLISHER["QDV_HOMEPAGE"]}}}}

    def write_files(self):
        for name in ("qdv-1.0.0.tar.gz", "qdv_1.0.0_amd64.deb"):
            (self.release / name).write_bytes(f"the file {name}\n".encode())

    def publish(self, document, sign_with="publisher"):
        """Writes the statement, SHA256SUMS over the set, and their signatures."""
        for name in ("SHA256SUMS", "SHA256SUMS.asc", NAME + ".asc"):
            (self.release / name).unlink(missing_ok=True)
        (self.release / NAME).write_text(json.dumps(document, indent=2))
        names = sorted(p.name for p in self.release.iterdir())
        if sign_with:
            names = sorted(names + [NAME + ".asc"])
            self.sign(self.release / NAME, sign_with)
        (self.release / "SHA256SUMS").write_text("".join(
            f"{sha256((self.release / name).read_bytes())}  {name}\n" for name in names))
        if sign_with:
            self.sign(self.release / "SHA256SUMS", sign_with)

    def sign(self, path, who):
        sh("gpg", "--batch", "--yes", "--local-user", self.keys[who][0], "--armor",
           "--detach-sign", "--output", f"{path}.asc", path)

    def check(self, *options, key=True):
        signed = ["--openpgp-key", str(self.keys["publisher"][1])] if key else []
        return provenance.check(["--dist-tree", str(self.dist), "--work-dir",
                                 str(self.work / "check"), "--cmake", self.cmake, *signed,
                                 *options])

    def test_a_good_statement_passes(self):
        self.publish(self.document)
        self.assertIn("2 subjects", self.check())
        readme = self.work / "README.md"
        readme.write_text(README)
        self.assertIn("signed", self.check("--readme", str(readme)))
        (self.release / NAME).unlink()
        (self.release / (NAME + ".asc")).unlink()
        self.publish(self.document, sign_with=None)
        self.assertIn("2 subjects", self.check(key=False))

    def test_bad_statements_fail(self):
        def edit(path):
            def change(document):
                *keys, last = path
                node = document
                for key in keys:
                    node = node[key]
                last(node) if callable(last) else node.pop(last)
            return change
        definition = ("predicate", "buildDefinition")
        parameters = definition + ("externalParameters",)
        dependencies = definition + ("resolvedDependencies",)
        deb = len(self.document["predicate"]["buildDefinition"]["resolvedDependencies"]) - 1

        def set_at(where, key, value):
            def change(document):
                node = document
                for step in where:
                    node = node[step]
                node[key] = value
            return change
        cases = [
            ("a subject's digest wrong", set_at(("subject", 1, "digest"), "sha256", "0" * 64),
             "subject qdv_1.0.0_amd64.deb has the SHA-256 0+, SHA256SUMS"),
            ("a subject missing", lambda d: d["subject"].pop(1),
             r"missing \['qdv_1.0.0_amd64.deb'\]"),
            ("a subject too many", lambda d: d["subject"].append(
                {"name": "qdv_1.0.0_i386.deb", "digest": {"sha256": "0" * 64}}),
             r"more \['qdv_1.0.0_i386.deb'\]"),
            ("subjects out of order", lambda d: d["subject"].reverse(), "not named once each"),
            ("a setting missing", edit(parameters + ("publisher", "QDV_VENDOR")),
             "external parameter QDV_VENDOR is None"),
            ("a setting changed", set_at(parameters + ("publisher",), "QDV_HOMEPAGE",
                                         "https://example.com/"),
             "external parameter QDV_HOMEPAGE is 'https://example.com/'"),
            ("a parameter of its own", set_at(parameters, "compiler", "g++"),
             "external parameters are"),
            ("another workflow", set_at(parameters, "workflow", "release"),
             "workflow is 'release'"),
            ("another source date", set_at(parameters, "source_date_epoch", "1"),
             "source date is '1'"),
            ("another commit", set_at(dependencies + (0, "digest"), "gitCommit", "f" * 40),
             "name the commits"),
            ("the archive's digest wrong", set_at(dependencies + (1, "digest"), "sha256", "0" * 64),
             "do not name the source archive"),
            ("a package's URL and annotations apart", set_at(dependencies + (deb,), "uri",
                                               self.document["predicate"]["buildDefinition"]
                                               ["resolvedDependencies"][deb]["uri"].replace(
                                                   "@", "@9:")),
             "has the annotations"),
            ("a package version wrong, said alike", lambda d: self.wrong_version(
                d["predicate"]["buildDefinition"]["resolvedDependencies"][deb]),
             "is at 9:0-1, dpkg says"),
            ("a package not installed", lambda d: self.wrong_version(
                d["predicate"]["buildDefinition"]["resolvedDependencies"][deb], name="qdv-none"),
             "qdv-none:.* dpkg says not installed"),
            ("a package misnamed", set_at(dependencies + (deb,), "name", "other"),
             "is named 'other'"),
            ("a package missing", lambda d: d["predicate"]["buildDefinition"]
             ["resolvedDependencies"].pop(deb), "lack .*, which owns"),
            ("a dependency of no kind", lambda d: d["predicate"]["buildDefinition"]
             ["resolvedDependencies"].append({"uri": "https://example.org/tool"}),
             "neither the source nor a Debian package"),
            ("another build type", set_at(definition, "buildType", "https://example.org/"),
             "build type"),
            ("another predicate", set_at((), "predicateType", "https://slsa.dev/provenance/v0.2"),
             "not an in-toto Statement v1"),
            ("no builder", set_at(("predicate", "runDetails"), "builder", {}), "names no builder"),
            ("the build folder named",
             set_at(definition, "internalParameters", {"tree": str(self.dist)}),
             "names the build's folder"),
        ]
        for name, change, said in cases:
            with self.subTest(name):
                document = copy.deepcopy(self.document)
                change(document)
                self.publish(document)
                with self.assertRaisesRegex(CheckFailed, said):
                    self.check()

    @staticmethod
    def wrong_version(dependency, name=None, version="9:0-1"):
        name = name or dependency["name"]
        architecture = dependency["annotations"]["architecture"]
        dependency.update({"uri": f"pkg:deb/debian/{name}@{urllib.parse.quote(version, safe='')}"
                                  f"?arch={architecture}", "name": name,
                           "annotations": {"architecture": architecture, "version": version}})

    def test_bad_sets_fail(self):
        def not_listed():
            sums = self.release / "SHA256SUMS"
            sums.write_text("".join(line + "\n" for line in sums.read_text().splitlines()
                                    if not line.endswith(f"  {NAME}")))
            self.sign(sums, "publisher")

        def changed_after(name):
            (self.release / name).write_bytes(b"changed\n")
        cases = [
            ("the statement not in SHA256SUMS", not_listed, "SHA256SUMS does not list"),
            ("a file changed after both", lambda: changed_after("qdv_1.0.0_amd64.deb"),
             "not the file's own"),
            ("no statement", lambda: (self.release / NAME).unlink(), "holds no provenance"),
            ("the statement unsigned", lambda: (self.release / f"{NAME}.asc").unlink(),
             "is not signed"),
            ("signed by another key", lambda: self.sign(self.release / NAME, "other"),
             "gpgv rejects"),
            ("a signature not over the statement", lambda: (self.release / f"{NAME}.asc")
             .write_bytes((self.release / "SHA256SUMS.asc").read_bytes()), "gpgv rejects"),
        ]
        for name, change, said in cases:
            with self.subTest(name):
                self.write_files()
                self.publish(self.document)
                change()
                with self.assertRaisesRegex(CheckFailed, said):
                    self.check()
        with self.subTest("a package owned by none"):
            self.write_files()
            self.publish(self.document)
            target = self.dist / "targets" / "linux-musl" / "qdv-build.json"
            stray = self.work / "stray.a"
            stray.write_text("no package's\n")
            target.write_text(json.dumps({"runtime": [{"library": "musl", "file": str(stray)}]}))
            with self.assertRaisesRegex(CheckFailed, "no Debian package owns"):
                self.check()

    def test_a_verifier_that_accepts_anything_fails(self):
        self.publish(self.document)
        gpgv = self.work / "gpgv"
        gpgv.write_text("#!/bin/sh\nexit 0\n")
        gpgv.chmod(0o755)
        with self.assertRaisesRegex(CheckFailed, "accepts .* with a byte changed"):
            self.check("--gpgv", str(gpgv))

    def test_the_key_from_the_keyring(self):
        self.publish(self.document)
        self.assertIn("signed", self.check("--key", self.keys["publisher"][0], key=False))

    def test_readme_faults_fail(self):
        self.publish(self.document)
        readme = self.work / "README.md"
        for name, text, said in [
                ("another file said to be checked",
                 README.replace("qdv_<version>_amd64.deb: OK", "qdv_<version>_i386.deb: OK"),
                 "printing 'qdv_<version>_i386.deb: OK'"),
                ("a command that fails", README.replace("./publisher.gpg", "./missing.gpg"),
                 r"failed \(2\)"),
                ("no commands", README.replace("```console", "```text"), "shows no commands"),
                ("no part on the statement", README.replace("### The provenance", "### A"),
                 "has no ### The provenance statement"),
                ("the commands without the key", README, "give the key")]:
            readme.write_text(text)
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, said):
                self.check("--readme", str(readme), key=name != "the commands without the key")

    def test_the_readme_is_read_as_written(self):
        commands = provenance.readme_recipe(README)
        self.assertEqual(len(commands), 2)
        self.assertTrue(commands[0].startswith("gpgv --keyring ./publisher.gpg"))


if __name__ == "__main__":
    unittest.main()
