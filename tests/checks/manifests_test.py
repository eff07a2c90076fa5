"""The manifests check against the manifests that packaging/windows/manifests.py
writes for a small release folder, which it must accept, and one broken way
per fault it must catch."""

import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import yaml

import manifests
import publisher
from common import CheckFailed
from msi_fixture import msi_bytes

SOURCE = pathlib.Path(__file__).resolve().parents[2]
WRITER = SOURCE / "packaging/windows/manifests.py"
SCHEMAS = SOURCE / "tests/schemas"
VERSION = "1.0.0"
PUBLISHER = {"QDV_VENDOR": "Ådahl & Söner", "QDV_HOMEPAGE": "https://example.org/qdv/",
             "QDV_DOWNLOAD_URL": "https://example.org/qdv/1.0.0/",
             "QDV_WINGET_PACKAGE_ID": "Example.qdv"}
TOP = f"qdv-{VERSION}-x86_64-windows"
ZIP = f"{TOP}.zip"
MSI = f"qdv-{VERSION}-x86_64.msi"
INSTALLER = "Example.qdv.installer.yaml"
LOCALE = "Example.qdv.locale.en-US.yaml"


class ManifestsCheck(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)
        self.folder = self.work / "set"
        self.folder.mkdir()
        self.publisher = self.work / "qdv-build.json"
        self.publisher.write_text(json.dumps({"publisher": PUBLISHER}), encoding="utf-8")
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr(f"{TOP}/bin/qdv.exe", b"MZ program")
        (self.folder / ZIP).write_bytes(buffer.getvalue())
        (self.folder / f"{ZIP}.cdx.json").write_text(json.dumps({"metadata": {"component": {
            "components": [{"bom-ref": "program", "licenses": [{"expression": "MIT AND ZPL-2.1"}]}]}}}))
        (self.folder / MSI).write_bytes(msi_bytes(self.work, b"MZ program"))
        self.write()

    def write(self):
        subprocess.run([sys.executable, "-B", str(WRITER), "write", "--release-dir", str(self.folder),
                        "--version", VERSION, "--description", "Writes a fixed text",
                        "--manifest", str(self.publisher),
                        "--msiinfo", "msiinfo"], check=True)

    def check(self):
        return manifests.check(["--dir", str(self.folder), "--schemas", str(SCHEMAS),
                                "--publisher", str(self.publisher), "--version", VERSION,
                                "--msiinfo", "msiinfo"])

    def edit_yaml(self, name, change):
        path = self.folder / name
        document = yaml.safe_load(path.read_text(encoding="utf-8"))
        change(document)
        path.write_text(yaml.safe_dump(document), encoding="utf-8")

    def edit_scoop(self, change):
        path = self.folder / "qdv.json"
        document = json.loads(path.read_text(encoding="utf-8"))
        change(document)
        path.write_text(json.dumps(document), encoding="utf-8")

    def test_accepts_the_written_manifests(self):
        self.assertIn("Example.qdv", self.check())

    def test_the_readers_refuse_what_the_configure_refuses_for_them(self):
        """Each setting that the configure refuses for winget's or Scoop's sake
        (publisher.py's READERS_REFUSE) is refused by that reader's schema."""
        for setting, value, _ in publisher.READERS_REFUSE:
            with self.subTest(setting=setting, value=value):
                for made in [*self.folder.glob("*.yaml"), self.folder / "qdv.json"]:
                    made.unlink(missing_ok=True)
                self.publisher.write_text(json.dumps({"publisher": {**PUBLISHER, setting: value}}),
                                          encoding="utf-8")
                self.write()
                with self.assertRaisesRegex(CheckFailed, "is not valid against"):
                    self.check()

    def test_rejects(self):
        def installer(index, field, value):
            def change(document):
                document["Installers"][index][field] = value
            return lambda: self.edit_yaml(INSTALLER, change)

        def without(name, field):
            return lambda: self.edit_yaml(name, lambda document: document.pop(field))

        def scoop(path, value):
            def change(document):
                node = document
                for key in path[:-1]:
                    node = node[key]
                node[path[-1]] = value
            return lambda: self.edit_scoop(change)

        faults = {
            "a wrong MSI hash": (installer(0, "InstallerSha256", "0" * 64), "not its own"),
            "a wrong zip hash": (installer(1, "InstallerSha256", "A" * 64), "not its own"),
            "another ProductCode": (installer(0, "ProductCode", "{00000000-0000-0000-0000-000000000000}"),
                                    "ProductCode"),
            "an URL in another folder": (installer(0, "InstallerUrl",
                                                   f"https://example.org/other/{MSI}"), "not a file at"),
            "a file that is not there": (installer(1, "InstallerUrl",
                                                   PUBLISHER["QDV_DOWNLOAD_URL"] + "qdv.zip"), "holds no"),
            "a command the zip lacks": (installer(1, "NestedInstallerFiles",
                                                  [{"RelativeFilePath": "bin\\qdv.exe",
                                                    "PortableCommandAlias": "qdv"}]), "does not hold"),
            "an installer type not in the schema": (installer(0, "InstallerType", "msix-bundle"),
                                                    "not valid"),
            "the licence missing": (without(LOCALE, "License"), "not valid"),
            "the installers missing": (without(INSTALLER, "Installers"), "not valid"),
            "another version": (lambda: self.edit_yaml("Example.qdv.yaml", lambda d: d.update(
                PackageVersion="1.0.1")), "PackageVersion"),
            "another publisher": (lambda: self.edit_yaml(LOCALE, lambda d: d.update(
                Publisher="Someone")), "publisher"),
            "a manifest missing": (lambda: os.remove(self.folder / "Example.qdv.yaml"), "lacks"),
            "a wrong Scoop hash": (scoop(["architecture", "64bit", "hash"], "0" * 64), "not its own"),
            "a Scoop hash that is no hash": (scoop(["architecture", "64bit", "hash"], "x"), "not valid"),
            "Scoop without its homepage": (lambda: self.edit_scoop(lambda d: d.pop("homepage")),
                                          "not valid"),
            "Scoop without bin": (lambda: self.edit_scoop(lambda d: d.pop("bin")), "bin"),
            "Scoop's bin not in the zip": (scoop(["bin"], "qdv.exe"), "does not hold"),
            "another default locale": (lambda: self.edit_yaml("Example.qdv.yaml", lambda d: d.update(
                DefaultLocale="de-DE")), "another default locale"),
            "an msi installer for wix": (installer(0, "InstallerType", "msi"), "not wix and zip"),
            "another command alias": (installer(1, "NestedInstallerFiles",
                                                [{"RelativeFilePath": f"{TOP}\\bin\\qdv.exe",
                                                  "PortableCommandAlias": "qdv2"}]),
                                      "not the portable command qdv"),
            "Scoop's manifest missing": (lambda: os.remove(self.folder / "qdv.json"),
                                         "lacks qdv.json"),
            "Scoop of another version": (scoop(["version"], "1.0.1"), "of version 1.0.1"),
            "Scoop's 64bit entry as arm64": (lambda: self.edit_scoop(lambda d: d.update(
                architecture={"arm64": d["architecture"]["64bit"]})), "no 64bit entry"),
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
