"""The release-set check against a small release set it must accept, and
one broken way per fault it must catch."""

import hashlib
import io
import json
import os
import shutil
import tarfile
import tempfile
import unittest
import zipfile
from pathlib import Path

import release_set
from msi_fixture import msi_bytes
from common import CheckFailed

VERSION = "1.0.0"
TABLE = {"targets": [
    {"name": "linux", "system": "Linux", "triple": "x86_64-linux-musl",
     "debian_architecture": "amd64", "rpm_architecture": "x86_64", "readelf_machine": "X86-64",
     "oci_architecture": "amd64"},
    {"name": "windows", "system": "Windows",
     "processor": "x86_64", "triple": "x86_64-windows", "debian_architecture": "", "rpm_architecture": "",
     "readelf_machine": ""},
]}
# An x86-64 program, and the same with another machine in its ELF header.
PROGRAM = Path("/bin/true").read_bytes()
ARM64_PROGRAM = PROGRAM[:18] + (183).to_bytes(2, "little") + PROGRAM[20:]
DEB = f"qdv_{VERSION}_amd64.deb"
MSI = f"qdv-{VERSION}-x86_64.msi"
IMAGES = f"qdv-{VERSION}-oci.tar"


def tar_bytes(files, compression):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode=f"w:{compression}" if compression else "w") as tar:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def deb_bytes(program):
    members = {"debian-binary": b"2.0\n", "control.tar.xz": tar_bytes({}, "xz"),
               "data.tar.xz": tar_bytes({"./usr/bin/qdv": program}, "xz")}
    out = b"!<arch>\n"
    for name, data in members.items():
        out += f"{name + '/':<16}{0:<12}{0:<6}{0:<6}{'100644':<8}{len(data):<10}`\n".encode()
        out += data + (b"\n" if len(data) % 2 else b"")
    return out


def cpio_bytes(files):
    """A newc cpio archive, as an RPM's payload is: unpacking reads it as it reads an RPM."""
    out = b""
    for name, mode, data in [(n, 0o100755, d) for n, d in files.items()] + [
            ("TRAILER!!!", 0, b"")]:
        encoded = name.encode() + b"\0"
        fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0]
        header = b"070701" + b"".join(f"{f:08x}".encode() for f in fields)
        out += header + encoded
        out += b"\0" * (-len(out) % 4) + data
        out += b"\0" * (-len(out) % 4)
    return out


def write_sums(folder):
    names = sorted(n for n in os.listdir(folder) if n != "SHA256SUMS")
    with open(os.path.join(folder, "SHA256SUMS"), "w", encoding="utf-8") as sums:
        for name in names:
            digest = hashlib.sha256(Path(os.path.join(folder, name)).read_bytes()).hexdigest()
            sums.write(f"{digest}  {name}\n")


class ReleaseSetCheck(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.folder = os.path.join(self.work, "set")
        os.mkdir(self.folder)
        self.table = os.path.join(self.work, "targets.json")
        self.write_json(self.table, TABLE)
        top = f"qdv-{VERSION}-x86_64-linux-musl"
        self.put(f"{top}.tar.gz", tar_bytes({f"{top}/bin/qdv": PROGRAM}, "gz"))
        self.put(DEB, deb_bytes(PROGRAM))
        self.put(f"qdv-{VERSION}-1.x86_64.rpm", cpio_bytes({"./usr/bin/qdv": PROGRAM}))
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr(f"qdv-{VERSION}-x86_64-windows/bin/qdv.exe", b"MZ program")
        self.put(f"qdv-{VERSION}-x86_64-windows.zip", buffer.getvalue())
        self.put(MSI, msi_bytes(self.work, b"MZ program"))
        self.put(IMAGES, tar_bytes({"index.json": b"{}"}, ""))
        for name in list(os.listdir(self.folder)):
            self.put(f"{name}.cdx.json", b"{}\n")
        write_sums(self.folder)
        # The modes a release set has, whatever the umask of this run.
        os.chmod(self.folder, 0o755)
        for name in os.listdir(self.folder):
            os.chmod(os.path.join(self.folder, name), 0o644)

    @staticmethod
    def write_json(path, value):
        with open(path, "w", encoding="utf-8") as out:
            json.dump(value, out)

    def put(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as out:
            out.write(data)

    def remove(self, *names):
        for name in names:
            os.remove(os.path.join(self.folder, name))

    def sums(self):
        return os.path.join(self.folder, "SHA256SUMS")

    def check(self):
        return release_set.check(release_set.parse([
            "--dir", self.folder, "--targets", self.table, "--version", VERSION]))

    def test_accepts_a_whole_release_set(self):
        self.assertIn("release set of 2 targets", self.check())

    def test_rejects(self):
        def without_deb():
            self.remove(DEB, f"{DEB}.cdx.json")
            write_sums(self.folder)

        def stray_file():
            self.put("notes.txt", b"left over\n")
            write_sums(self.folder)

        def without_sbom():
            self.remove(f"{DEB}.cdx.json")
            write_sums(self.folder)

        def duplicate_line():
            lines = Path(self.sums()).read_text(encoding="utf-8").splitlines(keepends=True)
            Path(self.sums()).write_text("".join(lines[:1] + lines), encoding="utf-8")

        def unsorted_lines():
            lines = Path(self.sums()).read_text(encoding="utf-8").splitlines(keepends=True)
            Path(self.sums()).write_text("".join(lines[::-1]), encoding="utf-8")

        def unlisted_file():
            lines = Path(self.sums()).read_text(encoding="utf-8").splitlines(keepends=True)
            Path(self.sums()).write_text("".join(lines[1:]), encoding="utf-8")

        def wrong_hash():
            text = Path(self.sums()).read_text(encoding="utf-8")
            Path(self.sums()).write_text(("0" * 64) + text[64:], encoding="utf-8")

        def one_space():
            text = Path(self.sums()).read_text(encoding="utf-8")
            Path(self.sums()).write_text(text[:64] + text[65:], encoding="utf-8")

        def two_programs():
            top = f"qdv-{VERSION}-x86_64-linux-musl"
            self.put(f"{top}.tar.gz", tar_bytes({f"{top}/bin/qdv": PROGRAM,
                                                 f"{top}/extra/bin/qdv": PROGRAM}, "gz"))
            write_sums(self.folder)

        def another_program():
            self.put(DEB, deb_bytes(PROGRAM + b"\0"))
            write_sums(self.folder)

        def another_program_in_the_msi():
            self.put(MSI, msi_bytes(self.work, b"MZ another program"))
            write_sums(self.folder)

        def without_msi():
            self.remove(MSI, f"{MSI}.cdx.json")
            write_sums(self.folder)

        def without_images():
            self.remove(IMAGES, f"{IMAGES}.cdx.json")
            write_sums(self.folder)

        def images_without_an_entry_for_them():
            table = json.loads(json.dumps(TABLE))
            table["targets"][0]["oci_architecture"] = ""
            self.write_json(self.table, table)

        def another_machine():
            top = f"qdv-{VERSION}-x86_64-linux-musl"
            self.put(f"{top}.tar.gz", tar_bytes({f"{top}/bin/qdv": ARM64_PROGRAM}, "gz"))
            self.put(DEB, deb_bytes(ARM64_PROGRAM))
            self.put(f"qdv-{VERSION}-1.x86_64.rpm", cpio_bytes({"./usr/bin/qdv": ARM64_PROGRAM}))
            write_sums(self.folder)

        def entry_without_names():
            table = json.loads(json.dumps(TABLE))
            table["targets"][0]["system"] = "FreeBSD"
            self.write_json(self.table, table)

        def entry_not_built():
            table = json.loads(json.dumps(TABLE))
            table["targets"].append({**TABLE["targets"][0], "name": "linux-arm64",
                                     "triple": "aarch64-linux-musl",
                                     "debian_architecture": "arm64",
                                     "rpm_architecture": "aarch64"})
            self.write_json(self.table, table)

        def table_field_wrong():
            table = json.loads(json.dumps(TABLE))
            table["targets"][0]["debian_architecture"] = "x86_64"
            self.write_json(self.table, table)

        def package_named_by_a_wrong_field():
            rpm = f"qdv-{VERSION}-1.x86_64.rpm"
            os.rename(os.path.join(self.folder, rpm),
                      os.path.join(self.folder, f"qdv-{VERSION}-1.amd64.rpm"))
            os.rename(os.path.join(self.folder, f"{rpm}.cdx.json"),
                      os.path.join(self.folder, f"qdv-{VERSION}-1.amd64.rpm.cdx.json"))
            write_sums(self.folder)

        def folder_mode(mode):
            return lambda: os.chmod(self.folder, mode)

        def file_mode(mode):
            return lambda: os.chmod(self.sums(), mode)

        def symlink():
            os.rename(os.path.join(self.folder, DEB), os.path.join(self.work, DEB))
            os.symlink(os.path.join(self.work, DEB), os.path.join(self.folder, DEB))

        faults = {
            "an entry of the table whose packages are not named": (entry_without_names,
                                                                   "names no packages"),
            "a package named by a wrong field of the table": (package_named_by_a_wrong_field,
                                                             "lacks ['qdv-1.0.0-1.x86_64.rpm'"),
            "an entry of the table that was not built": (
                entry_not_built, "lacks ['qdv-1.0.0-1.aarch64.rpm', "
                "'qdv-1.0.0-1.aarch64.rpm.cdx.json', 'qdv-1.0.0-aarch64-linux-musl.tar.gz'"),
            "a set whose names another field of the table gives": (
                table_field_wrong, "lacks ['qdv_1.0.0_x86_64.deb'"),
            "the folder at 0700": (folder_mode(0o700), "mode 0700, not 0755"),
            "the folder at 0775": (folder_mode(0o775), "mode 0775, not 0755"),
            "a file at 0640": (file_mode(0o640), "SHA256SUMS has mode 0640, not 0644"),
            "a file at 0600": (file_mode(0o600), "SHA256SUMS has mode 0600, not 0644"),
            "a file at 0664": (file_mode(0o664), "SHA256SUMS has mode 0664, not 0644"),
            "a file at 0755": (file_mode(0o755), "SHA256SUMS has mode 0755, not 0644"),
            "a package that is a symlink": (symlink, "is not a regular file"),
            "a package missing": (without_deb, "lacks"),
            "a file too many": (stray_file, "notes.txt"),
            "a package without its SBOM": (without_sbom, "lacks"),
            "a line twice in SHA256SUMS": (duplicate_line, "not every other file once"),
            "SHA256SUMS unsorted": (unsorted_lines, "sorted"),
            "a file missing from SHA256SUMS": (unlisted_file, "not every other file once"),
            "a wrong hash": (wrong_hash, "not its own"),
            "one space between a hash and its name": (one_space, "not in sha256sum's format"),
            "an archive holding two programs": (two_programs, "holds 2 programs, not one"),
            "packages of a target with other programs": (another_program, "another program"),
            "an MSI with another program than the zip": (another_program_in_the_msi,
                                                          "another program"),
            "the MSI missing": (without_msi, "lacks ['qdv-1.0.0-x86_64.msi'"),
            "the container images missing": (without_images, "lacks ['qdv-1.0.0-oci.tar'"),
            "container images where no entry has an OCI platform": (
                images_without_an_entry_for_them,
                "holds ['qdv-1.0.0-oci.tar', 'qdv-1.0.0-oci.tar.cdx.json'] besides"),
            "a program for another processor": (another_machine, "is not for X86-64"),
        }
        for fault, (make, message) in faults.items():
            with self.subTest(fault):
                self.setUp()
                make()
                with self.assertRaises(CheckFailed) as caught:
                    self.check()
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
