"""Shows next_version.py release folders of 1.0.1 that still name 1.0.0, or
do not name 1.0.1, where it must; and its whole route with a fake cmake, in
a small checkout, that makes no set, fails, or makes a set of 1.0.0's files."""

import gzip
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import next_version  # noqa: E402
from common import CheckFailed  # noqa: E402

OLD, NEW = "1.0.0", "1.0.1"
ARCHIVE = f"qdv-{NEW}-x86_64-linux-musl.tar.gz"
CHANGELOG = (f"qdv ({NEW}) unstable; urgency=medium\n\n  * An upgrade.\n\n"
             f"qdv ({OLD}) unstable; urgency=medium\n\n  * First release.\n")
PAGE = f'.TH QDV 1 2027-01-01 "qdv {NEW}"\n'.encode()
# An RPM's header names each entry's author and version in one string.
RPM_HEADER = f"\0Zo\u00eb <zoe@example.org> - {NEW}-1\0Zo\u00eb <zoe@example.org> - {OLD}-1\0"


def tar_gz(path, top, members):
    with tarfile.open(path, "w:gz") as archive:
        for name, data in members.items():
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))


def tar(path, members):
    with tarfile.open(path, "w") as archive:
        for name, data in members.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))


def write_release(folder, top=f"qdv-{NEW}-x86_64-linux-musl", page=PAGE,
                  program="qdv 1.0.1.0".encode("utf-16-le"), sbom_version=NEW,
                  source_top=f"qdv-{NEW}", old_names=False, image_version=NEW, link_version=NEW):
    folder.mkdir(parents=True)
    version = OLD if old_names else NEW
    archive = f"qdv-{version}-x86_64-linux-musl.tar.gz"
    tar_gz(folder / archive, top, {
        "share/man/man1/qdv.1.gz": gzip.compress(page),
        "share/doc/qdv/changelog.gz": gzip.compress(CHANGELOG.encode()),
        "bin/qdv.exe": program, "header": RPM_HEADER.encode()})
    (folder / f"{archive}.cdx.json").write_text(json.dumps({"version": sbom_version}))
    (folder / "qdv.json").write_text(json.dumps({"version": NEW}))
    # The image layout's own version is the format's, 1.0.0 whatever qdv's.
    tar(folder / f"qdv-{NEW}-oci.tar", {
        "oci-layout": b'{"imageLayoutVersion":"1.0.0"}',
        "index.json": json.dumps({"annotations": {
            "org.opencontainers.image.version": image_version}}).encode()})
    tar_gz(folder / f"qdv-{NEW}.tar.gz", source_top, {"tests/a_test.py": b"'1.0.0'\n"})
    # The in-toto chain: the layout named by the version, its links named by their steps.
    (folder / f"qdv-{NEW}.layout").write_text(json.dumps({"signed": {"readme": f"qdv {NEW}"}}))
    (folder / "source.0123abcd.link").write_text(json.dumps(
        {"signed": {"products": {f"qdv-{link_version}.tar.gz": {}}}}))
    (folder / "SHA256SUMS").write_text(f"0  {archive}\n")
    (folder / "SHA256SUMS.asc").write_text("signature\n")


class ReleaseFaults(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)

    def faults(self, **changes):
        release = self.work / f"release-{len(list(self.work.iterdir()))}"
        write_release(release, **changes)
        return next_version.release_faults(release, OLD, NEW, "cmake", release / "unpacked")

    def test_a_release_of_the_new_version_passes(self):
        self.assertEqual(self.faults(), [])

    def test_each_fault_is_found(self):
        cases = {  # what is wrong, its change, a fault that must be found
            "a package named by the old version": (dict(old_names=True),
                                                   f"qdv-{OLD}-x86_64-linux-musl.tar.gz is named by"),
            "an SBOM of the old version": (dict(sbom_version=OLD), f".cdx.json names {OLD}"),
            "an SBOM of no version": (dict(sbom_version="none"), f".cdx.json does not name {NEW}"),
            "a man page of the old version": (dict(page=PAGE.replace(NEW.encode(), OLD.encode())),
                                              f"share/man/man1/qdv.1.gz names {OLD}"),
            "a man page of no version": (dict(page=b".TH QDV 1\n"),
                                         f"share/man/man1/qdv.1.gz does not name {NEW}"),
            "qdv.exe of the old version": (dict(program="1.0.0.0".encode("utf-16-le")),
                                           f"bin/qdv.exe names {OLD}"),
            "qdv.exe of no version": (dict(program=b"MZ"), f"bin/qdv.exe does not name {NEW}"),
            "a folder of the old version": (dict(top=f"qdv-{OLD}-x86_64-linux-musl"),
                                            f"qdv-{OLD}-x86_64-linux-musl/bin/qdv.exe names {OLD}"),
            "a source archive of another folder": (dict(source_top=f"qdv-{OLD}"),
                                                   f"holds qdv-{OLD}, not qdv-{NEW}/"),
            "a link of the old version": (dict(link_version=OLD),
                                          f"source.0123abcd.link names {OLD}"),
            "an image of the old version": (dict(image_version=OLD),
                                            f"qdv-{NEW}-oci.tar: index.json names {OLD}"),
        }
        for name, (changes, said) in cases.items():
            with self.subTest(name):
                found = self.faults(**changes)
                self.assertTrue(any(said in fault for fault in found), found)


class WholeCheck(unittest.TestCase):
    """The route in a small checkout, with a fake cmake that makes the set."""

    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)
        self.source = self.work / "checkout"
        (self.source / "packaging").mkdir(parents=True)
        (self.source / "CMakeLists.txt").write_text(f"project(qdv VERSION {OLD} LANGUAGES CXX)\n")
        (self.source / "packaging/changelog").write_text(CHANGELOG.split("\n\n", 2)[2])
        git = ["git", "-C", str(self.source), "-c", "user.name=qdv", "-c", "user.email=q@invalid"]
        for command in (["init", "--quiet"], ["add", "--all"], ["commit", "--quiet", "-m", "c"]):
            subprocess.run(git + command, check=True, capture_output=True)
        self.manifest = self.work / "qdv-build.json"
        self.manifest.write_text(json.dumps({"version": OLD}))

    def check(self, cmake_body):
        cmake = self.work / "cmake"
        cmake.write_text(f"#!{sys.executable}\nimport sys, pathlib\n{cmake_body}")
        cmake.chmod(0o755)
        return next_version.check(["--source-dir", str(self.source),
                                   "--work-dir", str(self.work / "work"),
                                   "--manifest", str(self.manifest), "--cmake", str(cmake)])

    def test_the_steps_and_their_faults(self):
        # The fake's -P step writes the set its configure step was asked for;
        # its tar step is cmake -E tar, which the check unpacks with.
        make = ("if '-E' in sys.argv:\n"
                "    import tarfile; tarfile.open(sys.argv[-1]).extractall()\n"
                "elif '-P' in sys.argv:\n"
                "    lists = pathlib.Path('CMakeLists.txt').read_text()\n"
                "    version = '{version}' or lists.split('VERSION ')[1].split()[0]\n"
                "    sys.path.insert(0, {here!r})\n"
                "    import next_version_test as t\n"
                "    t.write_release(pathlib.Path('build/dist/qdv-' + lists.split('VERSION ')[1]"
                ".split()[0]), old_names=version != t.NEW)\n")
        here = os.path.dirname(os.path.abspath(__file__))
        self.assertIn(f"{NEW}, made as HACKING says from {OLD}",
                      self.check(make.format(version="", here=here)))
        cases = {
            "a set still of the old files": (make.format(version=OLD, here=here),
                                             f"is not all {NEW}:"),
            "a workflow that fails": ("sys.exit(3 if '-P' in sys.argv else 0)\n",
                                      "QdvWorkflow.cmake failed \\(3\\)"),
            "a workflow that makes no set": ("sys.exit(0)\n", "is not in"),
        }
        for name, (body, said) in cases.items():
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, said):
                self.check(body)


if __name__ == "__main__":
    unittest.main()
