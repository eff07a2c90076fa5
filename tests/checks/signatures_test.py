"""signatures.py must reject every way a release set can be badly signed, and
every verifier that accepts anything."""

import hashlib
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile
import types
import unittest
import zipfile
from datetime import datetime, timezone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gnupg_home  # noqa: E402
import signatures  # noqa: E402
from msi_fixture import msi_bytes  # noqa: E402
from common import CheckFailed  # noqa: E402

TOOLS = ["gpg", "gpgconf", "gpgv", "sqv", "openssl", "osslsigncode", "rpm", "rpmbuild",
         "rpmsign", "x86_64-w64-mingw32-gcc", "wixl", "msiextract"]
MISSING = [tool for tool in TOOLS if not shutil.which(tool)]
MSI = "qdv-1.0.0-x86_64.msi"
SOURCE_DATE = 1700000000  # the commit's time, as the source archive gives it
YOUNG_KEY_DATE = SOURCE_DATE + 86400
RECIPE = """Name: qdv
Version: 1.0.0
Release: 1
Summary: a fixture
License: MIT
BuildArch: noarch
%description
A fixture.
%files
"""


def sh(*command, **options):
    subprocess.run([str(part) for part in command], check=True, capture_output=True, **options)


def script(path, text):
    path.write_text("#!/bin/sh\n" + text)
    path.chmod(0o755)
    return path


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class SignaturesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="qdv-signatures-test-"))
        cls.home = cls.scratch / "gnupg"
        gnupg_home.make(cls.home)
        os.environ["GNUPGHOME"] = str(cls.home)
        cls.keys = {name: cls.make_openpgp_key(name) for name in ("publisher", "other")}
        # A key made after the last commit, as a publisher's first key often is.
        cls.keys["young"] = cls.make_openpgp_key("young", YOUNG_KEY_DATE)
        cls.certificates = {name: cls.make_certificate(name) for name in ("publisher", "other")}
        cls.make_set()

    @classmethod
    def tearDownClass(cls):
        gnupg_home.end(cls.home)
        shutil.rmtree(cls.scratch)

    @classmethod
    def make_openpgp_key(cls, name, date=946684800):
        sh("gpg", "--batch", "--passphrase", "", "--faked-system-time", f"{date}!",
           "--quick-gen-key", f"{name} <{name}@qdv.invalid>", "ed25519", "sign", "never")
        listing = subprocess.run(["gpg", "--with-colons", "--list-secret-keys", f"{name}@qdv.invalid"],
                                 check=True, capture_output=True, text=True).stdout
        fingerprint = next(line.split(":")[9] for line in listing.splitlines()
                           if line.startswith("fpr:"))
        public = cls.scratch / f"{name}.asc"
        sh("gpg", "--batch", "--armor", "--output", public, "--export", fingerprint)
        return fingerprint, public

    @classmethod
    def make_certificate(cls, name):
        certificate, key = cls.scratch / f"{name}.crt", cls.scratch / f"{name}.key"
        sh("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
           "-subj", f"/CN={name}", "-keyout", key, "-out", certificate,
           "-addext", "extendedKeyUsage=codeSigning")
        return certificate, key

    @classmethod
    def sign(cls, path, key="publisher", date=SOURCE_DATE, armor=True):
        dated = ["--faked-system-time", f"{date}!"] if date else []
        sh("gpg", "--batch", "--yes", *dated, "--local-user", cls.keys[key][0],
           *(["--armor"] if armor else []), "--detach-sign", "--output", f"{path}.asc", path)

    @classmethod
    def sign_rpm(cls, path, key="publisher"):
        sh("rpmsign", "--define", f"__gpg {shutil.which('gpg')}", "--define", f"_gpg_name {cls.keys[key][0]}",
           "--addsign", path)

    @classmethod
    def sign_program(cls, program, output, certificate="publisher", date=None, digest="sha256"):
        """Signs as the build does: at the source date or the start of the
        certificate's validity, whichever is later, unless date says otherwise."""
        crt, key = cls.certificates[certificate]
        if date is None:
            start = subprocess.run(["openssl", "x509", "-noout", "-startdate", "-dateopt",
                                    "iso_8601", "-in", crt], check=True, capture_output=True,
                                   text=True).stdout.strip().removeprefix("notBefore=")
            valid_from = datetime.strptime(start, "%Y-%m-%d %H:%M:%SZ").replace(
                tzinfo=timezone.utc).timestamp()
            date = max(SOURCE_DATE, int(valid_from))
        sh("osslsigncode", "sign", "-certs", crt, "-key", key, "-h", digest, "-time", str(date),
           "-in", program, "-out", output)

    @classmethod
    def make_set(cls):
        """A good set: SHA256SUMS, a source archive, an RPM, a zip and an MSI."""
        good = cls.scratch / "good"
        good.mkdir()
        with tarfile.open(good / "qdv-1.0.0.tar.gz", "w:gz") as archive:
            entry = tarfile.TarInfo("qdv-1.0.0/README.md")
            entry.mtime, entry.size = SOURCE_DATE, 0
            archive.addfile(entry, io.BytesIO())
        cls.sign(good / "qdv-1.0.0.tar.gz")
        top = cls.scratch / "rpmbuild"
        (cls.scratch / "qdv.recipe").write_text(RECIPE)
        sh("rpmbuild", "-bb", "--define", f"_topdir {top}", cls.scratch / "qdv.recipe")
        cls.unsigned_rpm = next(top.glob("RPMS/*/*.rpm"))
        shutil.copy(cls.unsigned_rpm, good / "qdv-1.0.0-1.noarch.rpm")
        cls.sign_rpm(good / "qdv-1.0.0-1.noarch.rpm")
        (cls.scratch / "main.c").write_text("int main(void) { return 0; }\n")
        cls.unsigned_program = cls.scratch / "qdv.exe"
        sh("x86_64-w64-mingw32-gcc", "-o", cls.unsigned_program, cls.scratch / "main.c")
        cls.signed_program = cls.scratch / "signed.exe"
        cls.sign_program(cls.unsigned_program, cls.signed_program)
        cls.zip(good, cls.signed_program)
        cls.msi(good, cls.signed_program)
        cls.record(good)
        cls.good = good
        key_path = cls.certificates["publisher"][1]
        cls.build_tree = cls.scratch / "build"
        cls.build_tree.mkdir()
        (cls.build_tree / "CMakeCache.txt").write_text(f"QDV_AUTHENTICODE_KEY={key_path}\n")
        # Stand-ins: a linter that finds nothing, Wine that runs qdv.exe well.
        cls.rpmlint = script(cls.scratch / "rpmlint", "echo ' 0 errors, 0 warnings, 0 badness'\n")
        cls.launcher = script(cls.scratch / "wine", r"printf 'QDV.\r\nTomelvik'" + "\n")

    @classmethod
    def record(cls, directory, package_hash=None, program_hash=None, listed_hash=None):
        """SBOMs and a signed SHA256SUMS for the set in directory, with the
        hashes of its files unless told otherwise."""
        def digest(path):
            return hashlib.sha256(path.read_bytes()).hexdigest()

        rpm = directory / "qdv-1.0.0-1.noarch.rpm"
        archive = directory / "qdv-1.0.0-x86_64-windows.zip"
        with zipfile.ZipFile(archive) as contents:
            program = hashlib.sha256(contents.read("qdv-1.0.0-x86_64-windows/bin/qdv.exe"))
        for package, components in (
                (rpm, []), (directory / MSI, []),
                (archive, [{"name": "qdv-1.0.0-x86_64-windows/bin/qdv.exe",
                            "hashes": [{"alg": "SHA-256",
                                        "content": program_hash or program.hexdigest()}]}])):
            own = package_hash if package == rpm and package_hash else digest(package)
            sbom = {"metadata": {"component": {"hashes": [{"alg": "SHA-256", "content": own}]}},
                    "components": components}
            package.with_name(package.name + ".cdx.json").write_text(json.dumps(sbom))
        names = sorted(path.name for path in directory.iterdir() if path.name != "SHA256SUMS"
                       and not path.name.startswith("SHA256SUMS."))
        lines = [f"{listed_hash if listed_hash and name == rpm.name else digest(directory / name)}"
                 f"  {name}\n" for name in names]
        (directory / "SHA256SUMS").write_text("".join(lines))
        cls.sign(directory / "SHA256SUMS")

    @classmethod
    def zip(cls, directory, program):
        staged = cls.scratch / "zip" / "qdv-1.0.0-x86_64-windows" / "bin"
        shutil.rmtree(cls.scratch / "zip", ignore_errors=True)
        staged.mkdir(parents=True)
        shutil.copy(program, staged / "qdv.exe")
        archive = directory / "qdv-1.0.0-x86_64-windows.zip"
        archive.unlink(missing_ok=True)
        sh(sys.executable, "-m", "zipfile", "-c", archive.absolute(), "qdv-1.0.0-x86_64-windows",
           cwd=cls.scratch / "zip")

    @classmethod
    def msi(cls, directory, program, certificate="publisher", embed_cabinet=True):
        """The MSI of <program>, signed with <certificate> unless that is None."""
        unsigned = cls.scratch / "unsigned.msi"
        unsigned.write_bytes(msi_bytes(cls.scratch, program.read_bytes(), embed_cabinet))
        (directory / MSI).unlink(missing_ok=True)
        if certificate:
            cls.sign_program(unsigned, directory / MSI, certificate)
        else:
            shutil.copy(unsigned, directory / MSI)

    def run_check(self, directory, build_tree=None, openpgp_key="publisher", secret_file=None,
                  **tools):
        options = {"rpmlint": self.rpmlint, **tools}
        launcher = options.pop("launcher", self.launcher)
        argv = ["--set", str(directory), "--work-dir", str(self.scratch / "work"),
                "--openpgp-key", str(self.keys[openpgp_key][1]),
                "--certificate", str(self.certificates["publisher"][0]),
                "--rpmlint-config", str(self.scratch / "rpmlint.toml")]
        tree = build_tree or self.build_tree
        argv += ["--build-tree", str(tree),
                 "--secret-file", str(secret_file or self.certificates["publisher"][1])]
        for tool, path in options.items():
            argv += [f"--{tool}", str(path)]
        argv += ["--launcher", str(launcher)]
        return signatures.check(argv)

    def tree_with(self, text):
        tree = self.scratch / f"tree-{len(text)}"
        tree.mkdir(exist_ok=True)
        (tree / "log.txt").write_text(f"configuring...\n{text}\n")
        return tree

    def unsigned_hash(self, path=None):
        return hashlib.sha256((path or self.unsigned_rpm).read_bytes()).hexdigest()

    def copy(self):
        copy = self.scratch / "case"
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(self.good, copy)
        return copy

    def test_good_set_passes(self):
        self.assertIn("qdv-1.0.0-1.noarch.rpm", self.run_check(self.good))

    def signed_by_young_key(self, date):
        """The good set signed by the young key, its checksums and archive at date."""
        case = self.copy()
        shutil.copy(self.unsigned_rpm, case / "qdv-1.0.0-1.noarch.rpm")
        self.sign_rpm(case / "qdv-1.0.0-1.noarch.rpm", "young")
        self.record(case)
        for name in ("SHA256SUMS", "qdv-1.0.0.tar.gz"):
            self.sign(case / name, "young", date)
        return case

    def test_a_key_younger_than_the_commit_signs_at_its_creation(self):
        self.run_check(self.signed_by_young_key(YOUNG_KEY_DATE), openpgp_key="young")
        with self.assertRaisesRegex(CheckFailed, "whichever is later"):
            self.run_check(self.signed_by_young_key(YOUNG_KEY_DATE + 1), openpgp_key="young")

    def test_bad_sets_fail(self):
        def remove(name):
            return lambda case: (case / name).unlink()

        def append(name):
            return lambda case: (case / name).write_text((case / name).read_text() + "x\n")

        # Each set is recorded again, so that only its signature is wrong.
        def unsigned_rpm(case):
            shutil.copy(self.unsigned_rpm, case / "qdv-1.0.0-1.noarch.rpm")
            self.record(case)

        def rpm_by_other_key(case):
            shutil.copy(self.unsigned_rpm, case / "qdv-1.0.0-1.noarch.rpm")
            self.sign_rpm(case / "qdv-1.0.0-1.noarch.rpm", "other")
            self.record(case)

        def unsigned_program(case):
            self.zip(case, self.unsigned_program)
            self.record(case)

        def program_signed_before_its_certificate(case):
            early = self.scratch / "early.exe"
            early.unlink(missing_ok=True)
            self.sign_program(self.unsigned_program, early, date=SOURCE_DATE)
            self.zip(case, early)
            self.record(case)

        def program_by_other_certificate(case):
            other = self.scratch / "other.exe"
            other.unlink(missing_ok=True)
            self.sign_program(self.unsigned_program, other, "other")
            self.zip(case, other)
            self.record(case)

        def program_with_sha1(case):
            sha1 = self.scratch / "sha1.exe"
            sha1.unlink(missing_ok=True)
            self.sign_program(self.unsigned_program, sha1, digest="sha1")
            self.zip(case, sha1)
            self.record(case)

        def msi_with_sha1(case):
            unsigned = self.scratch / "unsigned.msi"
            unsigned.write_bytes(msi_bytes(self.scratch, self.signed_program.read_bytes()))
            (case / MSI).unlink()
            self.sign_program(unsigned, case / MSI, digest="sha1")
            self.record(case)

        def empty_sums(case):
            (case / "SHA256SUMS").write_text("")
            self.sign(case / "SHA256SUMS")

        def two_programs(case):
            with zipfile.ZipFile(case / "qdv-1.0.0-x86_64-windows.zip", "a") as contents:
                contents.write(self.signed_program, "qdv-1.0.0-x86_64-windows/extra/bin/qdv.exe")
            self.record(case)

        def msi_without_cabinet(case):
            self.msi(case, self.signed_program, embed_cabinet=False)
            self.record(case)

        def msi_changed_after_its_sbom(case):
            """Made and signed again (wixl gives it a new revision), the rest
            recorded for it, but its SBOM the one before."""
            sbom = (case / f"{MSI}.cdx.json").read_text()
            self.msi(case, self.signed_program)
            self.record(case)
            (case / f"{MSI}.cdx.json").write_text(sbom)

        def msi_by(certificate, program=None):
            def change(case):
                self.msi(case, program or self.signed_program, certificate)
                self.record(case)
            return change

        cases = {
            "an unsigned MSI": (msi_by(None), {},
                'osslsigncode verify .*x86_64\\.msi failed'),
            "an MSI signed by another certificate": (msi_by("other"), {},
                'osslsigncode verify .*x86_64\\.msi failed'),
            "an MSI holding an unsigned qdv.exe": (msi_by("publisher", self.unsigned_program), {},
                'osslsigncode verify .*/installers/.*qdv\\.exe failed'),
            "an MSI changed after its SBOM": (msi_changed_after_its_sbom, {},
                f'The SBOM of {MSI} records \\[.*\\], not the signed package'),
            "no SHA256SUMS.asc": (remove("SHA256SUMS.asc"), {},
                'SHA256SUMS has no signature SHA256SUMS.asc'),
            "SHA256SUMS changed after signing": (append("SHA256SUMS"), {},
                'gpgv .*/SHA256SUMS\\.asc .*/SHA256SUMS failed'),
            "no source archive": (remove("qdv-1.0.0.tar.gz"), {},
                'holds \\[\\], not one source archive'),
            "no signature of the source archive": (remove("qdv-1.0.0.tar.gz.asc"), {},
                'qdv-1\\.0\\.0\\.tar\\.gz has no signature'),
            "SHA256SUMS signed now, not at the source date":
                (lambda case: self.sign(case / "SHA256SUMS", date=None), {},
                'SHA256SUMS\\.asc is dated \\d+, not by the source date'),
            "source archive signed by another key":
                (lambda case: self.sign(case / "qdv-1.0.0.tar.gz", "other"), {},
                'gpgv .*/qdv-1\\.0\\.0\\.tar\\.gz\\.asc .* failed'),
            "an unsigned RPM": (unsigned_rpm, {},
                'rpm -K does not find qdv-1.0.0-1.noarch.rpm signed by the publisher'),
            "an RPM signed by another key": (rpm_by_other_key, {},
                '-K .*qdv-1\\.0\\.0-1\\.noarch\\.rpm failed'),
            "no RPM": (remove("qdv-1.0.0-1.noarch.rpm"), {},
                'holds no RPM or no zip to check'),
            "rpmlint complains":
                (None, {"rpmlint": script(self.scratch / "rpmlint-complains",
                                          "echo 'E: no-signature'; echo ' 1 errors, 0 warnings'\n"
                                          "exit 64\n")},
                'rpmlint \\(64\\)'),
            "an unsigned qdv.exe": (unsigned_program, {},
                'osslsigncode verify .*/authenticode/.*qdv\\.exe failed'),
            "qdv.exe signed with a SHA-1 digest": (program_with_sha1, {},
                "qdv\\.exe of .* is signed with the digests \\['SHA1', 'SHA1'\\], not SHA-256"),
            "an MSI signed with a SHA-1 digest": (msi_with_sha1, {},
                f"{MSI} is signed with the digests \\['SHA1', 'SHA1'\\], not SHA-256"),
            "qdv.exe signed by another certificate": (program_by_other_certificate, {},
                'osslsigncode verify .*/authenticode/.*qdv\\.exe failed'),
            "qdv.exe dated before its certificate":
                (program_signed_before_its_certificate, {},
                'is signed at 1700000000, not at the source date'),
            "qdv.exe writes something else":
                (None, {"launcher": script(self.scratch / "wine-wrong", "printf 'QDV.\\n'\n")},
                r"signed qdv\.exe of .*: status 0, output b'QDV\.\\n'"),
            "an SBOM that records the RPM before it was signed":
                (lambda case: self.record(case, package_hash=self.unsigned_hash()), {},
                'The SBOM of qdv-1\\.0\\.0-1\\.noarch\\.rpm records'),
            "an SBOM that records qdv.exe before it was signed":
                (lambda case: self.record(case, program_hash=self.unsigned_hash(
                    self.unsigned_program)), {},
                'records the program \\[.*\\], not the signed one'),
            "SHA256SUMS that records the RPM before it was signed":
                (lambda case: self.record(case, listed_hash=self.unsigned_hash()), {},
                'SHA256SUMS does not hold the hash of the signed qdv-1.0.0-1.noarch.rpm'),
            "a key copied into the set":
                (lambda case: shutil.copy(self.certificates["publisher"][1], case / "k"), {},
                'case/k holds a private key'),
            "a line of the key in a build file":
                (None, {"build_tree": self.tree_with(
                    self.certificates["publisher"][1].read_text().splitlines()[3])},
                'log\\.txt holds a private key'),
            "another private key in a build file":
                (None, {"build_tree": self.tree_with(
                    self.certificates["other"][1].read_text())},
                'log\\.txt holds a private key'),
            "gpgv accepts anything": (None, {"gpgv": shutil.which("true")},
                'gpgv reports 0 valid signatures in SHA256SUMS.asc, not one'),
            "sqv accepts anything": (None, {"sqv": shutil.which("true")},
                'sqv accepts SHA256SUMS.asc for SHA256SUMS with a byte changed'),
            "osslsigncode accepts anything": (None, {"osslsigncode": shutil.which("true")},
                f'osslsigncode does not say the Signing time of {MSI}'),
            "rpm accepts anything":
                (None, {"rpm": script(self.scratch / "rpm-accepts",
                                      'for last; do :; done; echo "$last: digests signatures OK"\n')},
                'rpm -K accepts qdv-1.0.0-1.noarch.rpm with a byte changed'),
        }
        real = shutil.which("osslsigncode")
        short_lines = self.scratch / "short-lines.key"
        short_lines.write_text("-----BEGIN PRIVATE KEY-----\nshort\n-----END PRIVATE KEY-----\n")
        empty_tree = self.scratch / "empty-tree"
        empty_tree.mkdir(exist_ok=True)

        def filtered(command, line):
            """A script running command, its report without lines holding line."""
            return (f'report=$("{command}" "$@"); status=$?\n'
                    f'printf "%s\\n" "$report" | grep -vF "{line}"\nexit $status\n')

        # Stand-ins that verify as osslsigncode does, but one thing wrong.
        cases.update({
            "an empty SHA256SUMS, signed": (empty_sums, {}, "SHA256SUMS is empty"),
            "SHA256SUMS signed unarmoured":
                (lambda case: self.sign(case / "SHA256SUMS", armor=False), {},
                 "SHA256SUMS.asc is not an armoured OpenPGP signature"),
            "a zip holding two programs": (two_programs, {}, "not one bin/qdv.exe"),
            "an MSI whose cabinet is outside it": (msi_without_cabinet, {}, "holds no cabinet"),
            "a secret file of short lines only":
                (None, {"secret_file": short_lines}, "hold no lines to look for"),
            "an empty build tree": (None, {"build_tree": empty_tree}, "holds no file to look at"),
            "osslsigncode accepts any MSI it can read":
                (None, {"osslsigncode": script(self.scratch / "osslsigncode-msi",
                                               f'"{real}" "$@"; exit 0\n')},
                 f"osslsigncode accepts {MSI} with a byte changed"),
            "osslsigncode accepts any program it can read":
                (None, {"osslsigncode": script(self.scratch / "osslsigncode-exe",
                                               'for last; do :; done\n'
                                               f'case "$last" in *.exe) "{real}" "$@"; exit 0;; esac\n'
                                               f'exec "{real}" "$@"\n')},
                 "osslsigncode accepts qdv.exe of .* with a byte changed"),
            "osslsigncode does not name the digest":
                (None, {"osslsigncode": script(self.scratch / "osslsigncode-no-digest",
                                               filtered(real, "Message digest algorithm"))},
                 "does not say the digest algorithm"),
            "osslsigncode does not say that the signature holds":
                (None, {"osslsigncode": script(self.scratch / "osslsigncode-unsaid",
                                               filtered(real, "Signature verification: ok"))},
                 "does not say 'Signature verification: ok'"),
        })
        for name, (change, tools, said) in cases.items():
            with self.subTest(name):
                case = self.copy()
                if change:
                    change(case)
                with self.assertRaisesRegex(CheckFailed, said):
                    self.run_check(case, **tools)


class ReadmeRecipe(unittest.TestCase):
    """The README's verification, followed as written in a folder of the set."""

    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)
        release = self.work / "set"
        release.mkdir()
        (release / "qdv_2.0.0_amd64.deb").write_bytes(b"package")
        (release / "SHA256SUMS").write_text(
            f"{hashlib.sha256(b'package').hexdigest()}  qdv_2.0.0_amd64.deb\n")
        (self.work / "key.asc").write_text("key")
        (self.work / "cert.pem").write_text("certificate")
        self.arguments = types.SimpleNamespace(set=release, work_dir=self.work / "work",
                                               openpgp_key=self.work / "key.asc",
                                               certificate=self.work / "cert.pem")
        self.readme = self.work / "README.md"

    def follow(self, blocks):
        self.readme.write_text("# qdv\n\n## Verify a download\n\n" + "".join(
            f"```console\n{block}```\n\n" for block in blocks) + "## Quick start\n")
        shutil.rmtree(self.arguments.work_dir, ignore_errors=True)
        self.arguments.work_dir.mkdir()
        signatures.follow_readme(self.arguments, self.readme, "2.0.0")

    def test_as_written(self):
        self.follow(["$ sha256sum --check --ignore-missing SHA256SUMS\nqdv_<version>_amd64.deb: OK\n",
                     "$ sudo cat publisher.asc publisher.pem ~/.rpmmacros\nkeycertificate%_dbpath …\n"])
        self.assertEqual(signatures.readme_recipe(self.readme.read_text()),
                         ["sha256sum --check --ignore-missing SHA256SUMS",
                          "sudo cat publisher.asc publisher.pem ~/.rpmmacros"])

    def test_each_fault_fails(self):
        for name, blocks, said in [
                ("another file said to be checked",
                 ["$ sha256sum --check --ignore-missing SHA256SUMS\nqdv_1.0.0_amd64.deb: OK\n"],
                 "shows `sha256sum --check --ignore-missing SHA256SUMS` printing "
                 "'qdv_1.0.0_amd64.deb: OK'"),
                ("a command that fails", ["$ gpgv --keyring ./missing.gpg SHA256SUMS.asc SHA256SUMS\n"],
                 "failed \\(2\\)"),
                ("no commands", [], "shows no commands")]:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, said):
                self.follow(blocks)
        self.readme.write_text("# qdv\n")
        with self.assertRaisesRegex(CheckFailed, "no section ## Verify a download"):
            signatures.readme_recipe(self.readme.read_text())


if __name__ == "__main__":
    unittest.main()
