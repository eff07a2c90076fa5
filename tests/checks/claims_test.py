"""Shows claims.py documents that each state one thing the program or the
build does not do, beside the true ones."""

import argparse
import collections
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import claims  # noqa: E402
from common import CheckFailed  # noqa: E402

OUTPUT = b"QDV.\nTomelvik"
README = """# qdv

`qdv` writes a fixed text to standard output and exits with status 0. It
writes nothing to standard error.

```console
$ qdv
QDV.
Tomelvik$ qdv | od -c
0000000   Q   D   V   .  \\n   T   o   m   e   l   v   i   k
0000015
```

The output is 13 bytes; on Windows, which makes 14 bytes. Get `qdv_<version>_amd64.deb`
and `qdv-<version>.tar.gz.asc`; `cmake --workflow --preset release` builds it.
"""
MAN = """.SH DESCRIPTION
.B qdv
writes its text to standard output.
It writes nothing to standard error.
The output is exactly 13 bytes.
.SH EXIT STATUS
.B qdv
exits with status 0, also when a write fails.
.PP
A reader that closes the pipe ends it by the signal SIGPIPE (status 141 in sh).
"""
DEB = {"Description": "write QDV. and Tomelvik to standard output\n It writes nothing to "
                      "standard error."}
FACTS = {"output": OUTPUT, "errors": b"", "status": 0, "help": OUTPUT, "full_status": 0}
MUSL_DEBIAN = """Files: *
Copyright: 2005-2020 Rich Felker <dalias@aerifal.cx>
License: Expat

Files: src/regex/*
Copyright: 2001-2008 Ville Laurikari <vl@iki.fi>
License: BSD-2-clause
"""


class Claims(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp())
        self.presets = self.work / "CMakePresets.json"
        self.presets.write_text(json.dumps({"configurePresets": [{"name": "release"}]}))
        self.release = self.work / "release"
        self.release.mkdir()
        (self.release / "qdv_1.0.0_amd64.deb").write_bytes(b"deb")
        self.args = argparse.Namespace(presets=str(self.presets), version="1.0.0",
                                       release_dir=str(self.release), launcher=[])

    def tearDown(self):
        for path in sorted(self.work.rglob("*"), reverse=True):
            path.rmdir() if path.is_dir() else path.unlink()
        self.work.rmdir()

    def faults(self, readme=README, man=MAN, deb=None, facts=None, hacking=""):
        return claims.check_program_claims(self.args, readme, man, deb or DEB, facts or FACTS) + \
            claims.check_names(self.args, readme, hacking)

    def test_true_documents_pass(self):
        self.assertEqual(self.faults(), [])

    def test_untrue_documents(self):
        # (what is untrue, the one change, what the fault names)
        cases = [
            ("the man page's stream", dict(man=MAN.replace(
                "It writes nothing to standard error.", "Errors go to standard error.")),
             "claims something on standard error"),
            ("the man page without standard output", dict(man=MAN.replace(
                "to standard output", "to the console")), "does not say that qdv writes"),
            ("the man page's exit status", dict(man=MAN.replace(
                "exits with status 0, also when a write fails",
                "exits with status 1 when a write fails")), "gives the exit status 1"),
            ("no EXIT STATUS", dict(man=MAN.replace(".SH EXIT STATUS", ".SH NOTES")),
             "has no EXIT STATUS"),
            ("the README's exit status", dict(readme=README.replace(
                "exits with status 0", "exits with status 2")), "gives the exit status 2"),
            ("the summary's stream", dict(deb={"Description": DEB["Description"].replace(
                "to standard output", "to standard error")}), "claims something"),
            ("a byte count", dict(readme=README.replace("13 bytes", "12 bytes")),
             "gives 12 bytes"),
            ("the od -c example", dict(readme=README.replace("0000015", "0000014")),
             "od -c example"),
            ("the example of qdv's output", dict(readme=README.replace("QDV.\nTomelvik$",
                                                                      "QDV.\nTomelvik\n$")),
             "`$ qdv` example does not show what qdv writes"),
            ("a program that writes to standard error", dict(facts={**FACTS, "errors": b"x"}),
             "to standard error or exited"),
            ("a program whose --help differs", dict(facts={**FACTS, "help": b"usage"}),
             "--help writes the same text"),
            ("a preset that is not there", dict(hacking="`cmake --preset distribution`"),
             "names the preset distribution"),
            ("a version written out", dict(hacking="qdv 1.0.1 is out"), "names qdv 1.0.1"),
            ("the version of the release written out", dict(readme=README.replace(
                "qdv_<version>_amd64.deb", "qdv_1.0.0_amd64.deb")), "names qdv 1.0.0"),
            ("a folder of the version", dict(hacking="/srv/qdv/1.0.0/"), "names qdv 1.0.0"),
            ("an image's tag of the version", dict(readme=README + "\n`localhost/qdv:1.0.0`\n"),
             "names qdv 1.0.0"),
            ("a file the release lacks", dict(readme=README.replace(
                "qdv_<version>_amd64.deb", "qdv_<version>_x86-64.deb")),
             "names qdv_1.0.0_x86-64.deb"),
        ]
        for name, change, message in cases:
            with self.subTest(name):
                faults = self.faults(**change)
                self.assertTrue(any(message in fault for fault in faults), faults)

    def test_the_commands_it_follows(self):
        self.assertEqual(claims.followed_commands(README), ["qdv", "qdv | od -c"])
        self.assertEqual(claims.followed_commands(README.replace("$ qdv\n", "")), [])

    def test_a_signature_is_claimed_only_of_a_signed_set(self):
        (self.release / "SHA256SUMS.asc").write_text("signed")
        self.assertTrue(any("qdv-1.0.0.tar.gz.asc" in f for f in self.faults()))

    def test_runtime_copyright_years(self):
        self.assertEqual(claims.runtime_copyright_faults("musl", MUSL_DEBIAN), [])
        for debian in (MUSL_DEBIAN.replace("2005-2020", "2005-2021"),
                       MUSL_DEBIAN.replace("Rich Felker", "Someone Else")):
            with self.subTest(debian.splitlines()[1]):
                self.assertEqual(len(claims.runtime_copyright_faults("musl", debian)), 1)

    def test_copyright_header(self):
        doc = self.work / "deb" / "usr" / "share" / "doc" / "qdv"
        doc.mkdir(parents=True)
        publisher = self.work / "qdv-build.json"
        publisher.write_text(json.dumps({"publisher": {"QDV_HOMEPAGE": "https://example.org/"}}))
        args = argparse.Namespace(project_name="qdv", publisher=str(publisher))
        good = "Format: x\nUpstream-Name: qdv\nSource: https://example.org/\n"
        rows = collections.OrderedDict([
            ("a true header", (good, None)),
            ("no Upstream-Name", (good.replace("Upstream-Name: qdv\n", ""), "Upstream-Name")),
            ("another Source", (good.replace("example.org", "example.com"), "Source")),
        ])
        for name, (text, field) in rows.items():
            with self.subTest(name):
                (doc / "copyright").write_text(text)
                faults = claims.check_copyright(args, self.work / "deb")
                self.assertEqual([field in f for f in faults], [True] if field else [])

    def test_the_download_check_runs_as_written(self):
        (self.release / "SHA256SUMS").write_text(
            "0" * 64 + "  qdv-absent.rpm\n" +
            f"{__import__('hashlib').sha256(b'deb').hexdigest()}  qdv_1.0.0_amd64.deb\n")
        readme = "```console\n$ sha256sum --check --ignore-missing SHA256SUMS\n" \
                 "qdv_<version>_amd64.deb: OK\n```\n"
        self.assertEqual(claims.check_download_recipe(readme, self.release, self.work / "a",
                                                      "1.0.0"), [])
        faults = claims.check_download_recipe(readme.replace(" --ignore-missing", ""),
                                              self.release, self.work / "b", "1.0.0")
        self.assertTrue(any("exits with 1" in f for f in faults), faults)
        faults = claims.check_download_recipe(readme, self.release, self.work / "c", "1.0.1")
        self.assertTrue(any("qdv_1.0.1_amd64.deb checked, which the release set lacks" in f
                            for f in faults), faults)


@unittest.skipUnless(shutil.which("dpkg-deb"), "needs dpkg-deb")
class WholeCheck(unittest.TestCase):
    """The check end to end, on a .deb and a program made here."""

    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp())
        tree = self.work / "tree"
        (tree / "DEBIAN").mkdir(parents=True)
        (tree / "DEBIAN" / "control").write_text(
            "Package: qdv\nVersion: 1.0.0\nArchitecture: all\nMaintainer: Z <z@example.org>\n"
            f"Description: {DEB['Description']}\n")
        doc = tree / "usr" / "share" / "doc" / "qdv"
        doc.mkdir(parents=True)
        (doc / "copyright").write_text("Format: x\nUpstream-Name: qdv\n"
                                       "Source: https://example.org/\n")
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(tree),
                        str(self.work / "qdv.deb")], check=True, capture_output=True)
        self.program = self.work / "qdv"
        self.program.write_text("#!/bin/sh\nprintf 'QDV.\\nTomelvik' 2>/dev/null\nexit 0\n")
        self.program.chmod(0o755)
        (self.work / "qdv-build.json").write_text(
            json.dumps({"version": "1.0.0", "publisher": {"QDV_HOMEPAGE": "https://example.org/"}}))
        (self.work / "CMakePresets.json").write_text(json.dumps({"configurePresets": [{"name": "release"}]}))
        (self.work / "qdv.1").write_text(MAN)
        (self.work / "HACKING.md").write_text("")

    def tearDown(self):
        shutil.rmtree(self.work)

    def run_check(self, readme):
        (self.work / "README.md").write_text(readme)
        w = self.work
        return claims.check(["--program", str(self.program), "--readme", str(w / "README.md"),
                             "--hacking", str(w / "HACKING.md"), "--man-page", str(w / "qdv.1"),
                             "--deb", str(w / "qdv.deb"), "--presets", str(w / "CMakePresets.json"),
                             "--project-name", "qdv",
                             "--publisher", str(w / "qdv-build.json"), "--work-dir", str(w / "work")])

    def test_true_documents_pass_and_untrue_fail(self):
        self.assertIn("claims hold", self.run_check(README))
        with self.assertRaisesRegex(CheckFailed, "gives 15 bytes"):
            self.run_check(README.replace("13 bytes", "15 bytes"))

    def test_a_program_that_waits_runs_out_of_time(self):
        self.program.write_text("#!/bin/sh\nexec sleep 30\n")
        guard = claims.GUARD
        claims.GUARD = 1
        self.addCleanup(setattr, claims, "GUARD", guard)
        with self.assertRaisesRegex(CheckFailed, "time ran out after 1 s waiting for"):
            self.run_check(README)


if __name__ == "__main__":
    unittest.main()
