"""The manifests check against the manifests that packaging/windows/manifests.py
writes for a small release folder, which it must accept, and one broken way
per fault it must catch."""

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
import zipfile

import yaml

import manifests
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
SOURCE_DATE_EPOCH = "1797768000"  # 2026-12-20 12:00 UTC
RELEASE_DATE = "2026-12-20"


class ManifestsCheck(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)
        self.folder = self.work / "set"
        self.folder.mkdir()
        self.publisher = self.work / "qdv-build.json"
        self.write_set(PUBLISHER)

    def write_set(self, publisher):
        shutil.rmtree(self.folder)
        self.folder.mkdir()
        self.publisher.write_text(json.dumps({"publisher": publisher,
                                              "source_date_epoch": SOURCE_DATE_EPOCH}),
                                  encoding="utf-8")
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr(f"{TOP}/bin/qdv.exe", b"MZ program")
        (self.folder / ZIP).write_bytes(buffer.getvalue())
        (self.folder / f"{ZIP}.cdx.json").write_text(json.dumps({"metadata": {"component": {
            "components": [{"bom-ref": "program", "licenses": [{"expression": "MIT AND ZPL-2.1"}]}]}}}))
        (self.folder / MSI).write_bytes(msi_bytes(self.work, b"MZ program"))
        subprocess.run([sys.executable, "-B", str(WRITER), "write", "--release-dir", str(self.folder),
                        "--version", VERSION, "--description", "Writes a fixed text",
                        "--manifest", str(self.publisher),
                        "--msiinfo", "msiinfo"], check=True)
        names = sorted(path.name for path in self.folder.iterdir())
        (self.folder / "SHA256SUMS").write_text("".join(
            f"{hashlib.sha256((self.folder / n).read_bytes()).hexdigest()}  {n}\n" for n in names))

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

    def test_accepts_a_download_folder_not_named_by_version(self):
        self.write_set(dict(PUBLISHER, QDV_DOWNLOAD_URL="https://example.org/qdv/all/"))
        self.assertIn("Example.qdv", self.check())
        scoop = json.loads((self.folder / "qdv.json").read_text(encoding="utf-8"))
        self.assertEqual(scoop["checkver"]["url"], "https://example.org/qdv/all/")

    def test_the_release_date_is_the_source_dates(self):
        installer = yaml.safe_load((self.folder / INSTALLER).read_text(encoding="utf-8"))
        self.assertEqual(installer["ReleaseDate"], RELEASE_DATE)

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

        def root(field, value):
            return lambda: self.edit_yaml(INSTALLER, lambda document: document.update(
                {field: value}))

        auto = ["autoupdate", "architecture", "64bit"]
        faults = {
            "another release date": (root("ReleaseDate", "2026-12-21"), "ReleaseDate"),
            "no command": (without(INSTALLER, "Commands"), "Commands"),
            "another command": (root("Commands", ["qdv", "qdv2"]), "Commands"),
            "upgrades refused": (root("UpgradeBehavior", "deny"), "UpgradeBehavior"),
            "an upgrade behaviour not in the schema": (root("UpgradeBehavior", "replace"),
                                                      "not valid"),
            "no autoupdate": (lambda: self.edit_scoop(lambda d: d.pop("autoupdate")),
                              "autoupdate has no 64bit entry"),
            "autoupdate not following the version":
                (scoop(auto + ["url"], PUBLISHER["QDV_DOWNLOAD_URL"] + ZIP),
                 "does not follow the version"),
            "autoupdate in another folder":
                (scoop(auto + ["url"], "https://example.org/qdv/$version/win/qdv-$version-x86_64-windows.zip"),
                 "at this version, not"),
            "autoupdate's folder in the zip not followed":
                (scoop(auto + ["extract_dir"], TOP), "extract_dir"),
            "autoupdate's hash from a file not there":
                (scoop(auto + ["hash"], {"url": "$baseurl/SHA512SUMS"}), "holds no SHA512SUMS"),
            "autoupdate's hash of another file":
                (scoop(auto + ["hash"], {"url": "$baseurl/SHA256SUMS", "regex": "$sha256\\s+"}),
                 "is not qdv-1.0.0-x86_64-windows.zip's"),
            "no checkver": (lambda: self.edit_scoop(lambda d: d.pop("checkver")), "checkver reads ''"),
            "checkver elsewhere": (scoop(["checkver", "url"], "https://example.com/qdv/"),
                                   "not a folder at or above"),
            "checkver in the version's own folder":
                (scoop(["checkver", "url"], PUBLISHER["QDV_DOWNLOAD_URL"]), "finds None"),
            "checkver's regex taking another part":
                (scoop(["checkver", "regex"], 'href="([0-9]+)'), "finds '1', not 1.0.0"),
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
