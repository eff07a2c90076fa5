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
SOURCE_DATE_EPOCH = "1797768000"  # 2026-12-20 12:00 UTC
RELEASE_DATE = "2026-12-20"


def pe_program(machine=0x8664):
    """The start of a PE program for <machine>: what the check reads of one."""
    return b"MZ" + bytes(0x3A) + (0x40).to_bytes(4, "little") + b"PE\0\0" + \
        machine.to_bytes(2, "little") + bytes(18)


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
        self.write_publisher(publisher)
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr(f"{TOP}/bin/qdv.exe", pe_program())
        (self.folder / ZIP).write_bytes(buffer.getvalue())
        for name in (ZIP, MSI):
            self.sbom(name, "MIT AND ZPL-2.1")
        self.write(publisher["QDV_VENDOR"])

    def write_publisher(self, publisher):
        self.publisher.write_text(json.dumps({"publisher": publisher,
                                              "source_date_epoch": SOURCE_DATE_EPOCH}),
                                  encoding="utf-8")

    def write(self, manufacturer, version=VERSION):
        """The MSI of manufacturer and version, and the manifests written from it."""
        (self.folder / MSI).write_bytes(msi_bytes(self.work, pe_program(),
                                                  manufacturer=manufacturer, version=version))
        subprocess.run([sys.executable, "-B", str(WRITER), "write", "--release-dir", str(self.folder),
                        "--version", VERSION, "--description", "Writes a fixed text",
                        "--manifest", str(self.publisher),
                        "--msiinfo", "msiinfo"], check=True)
        self.write_sums()

    def write_sums(self):
        names = sorted(path.name for path in self.folder.iterdir() if path.name != "SHA256SUMS")
        (self.folder / "SHA256SUMS").write_text("".join(
            f"{hashlib.sha256((self.folder / n).read_bytes()).hexdigest()}  {n}\n" for n in names))

    def sbom(self, name, licence):
        (self.folder / f"{name}.cdx.json").write_text(json.dumps({"metadata": {"component": {
            "components": [{"bom-ref": "program", "licenses": [{"expression": licence}]}]}}}))

    def zip_program(self, machine, extra=None):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as archive:
            archive.writestr(f"{TOP}/bin/qdv.exe",
                             b"MZ program" if machine is None else pe_program(machine))
            if extra:
                archive.writestr(extra, b"")
        (self.folder / ZIP).write_bytes(buffer.getvalue())
        self.rehash()

    def rehash(self):
        """Gives the manifests the files' hashes again, after a file changed."""
        digest = hashlib.sha256((self.folder / ZIP).read_bytes()).hexdigest()
        self.edit_yaml(INSTALLER, lambda d: d["Installers"][1].update(InstallerSha256=digest.upper()))
        self.edit_scoop(lambda d: d["architecture"]["64bit"].update(hash=digest))
        self.write_sums()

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

    def test_the_readers_refuse_what_the_configure_refuses_for_them(self):
        """Each setting that the configure refuses for winget's or Scoop's sake
        (publisher.py's READERS_REFUSE) is refused by that reader's schema."""
        for setting, value, _ in publisher.READERS_REFUSE:
            with self.subTest(setting=setting, value=value):
                for made in [*self.folder.glob("*.yaml"), self.folder / "qdv.json"]:
                    made.unlink(missing_ok=True)
                settings = {**PUBLISHER, setting: value}
                self.write_publisher(settings)
                self.write(settings["QDV_VENDOR"])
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

        def root(field, value):
            return lambda: self.edit_yaml(INSTALLER, lambda document: document.update(
                {field: value}))

        def entry(field, value):
            return installer(0, "AppsAndFeaturesEntries", [
                dict(yaml.safe_load((self.folder / INSTALLER).read_text())["Installers"][0]
                     ["AppsAndFeaturesEntries"][0], **{field: value})])

        def locale(field, value):
            return lambda: self.edit_yaml(LOCALE, lambda d: d.update({field: value}))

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
            "an arm64 winget installer": (installer(1, "Architecture", "arm64"),
                                          "the zip installer is for arm64"),
            "an x86 MSI entry": (installer(0, "Architecture", "x86"), "the wix installer is for x86"),
            "a zip of an arm64 program": (lambda: self.zip_program(0xAA64),
                                          "is for the platform 'x64', but qdv.exe is for arm64"),
            "a zip of no PE program": (lambda: self.zip_program(0), "is for the PE machine 0x0000"),
            "a zip whose program is no PE": (lambda: self.zip_program(None), "is no PE program"),
            "a user-scoped winget entry": (installer(0, "Scope", "user"), "installs for machine"),
            "Installed apps under another name": (entry("DisplayName", "QDV"), "ProductName"),
            "Installed apps of another version": (entry("DisplayVersion", "1.0.1"), "ProductVersion"),
            "Installed apps of another publisher": (entry("Publisher", "m"), "Manufacturer"),
            "a licence that the SBOMs do not give": (locale("License", "MIT"), "the SBOMs say"),
            "Scoop's licence otherwise": (scoop(["license"], "MIT"), "qdv.json gives the licence"),
            "SBOMs that disagree": (lambda: self.sbom(MSI, "MIT"), "the SBOMs say"),
            "another PublisherUrl": (locale("PublisherUrl", "https://example.org/"), "PublisherUrl"),
            "another PackageUrl": (locale("PackageUrl", "https://example.org/"), "PackageUrl"),
            "Scoop's homepage otherwise": (scoop(["homepage"], "https://example.org/"), "homepage"),
            "another package name": (locale("PackageName", "QDV"), "the MSI 'qdv'"),
            "another description": (locale("ShortDescription", "Writes"), "ShortDescription"),
            "another moniker": (locale("Moniker", "qd"), "not one command"),
            "Scoop's arm64 entry beside 64bit": (lambda: self.edit_scoop(lambda d: d["architecture"].update(
                arm64=d["architecture"]["64bit"])), "for 64bit only"),
            "an MSI of another manufacturer": (lambda: self.write("m"), "Manufacturer is 'm'"),
            "an MSI of another version": (lambda: self.write(PUBLISHER["QDV_VENDOR"], "1.0.1"),
                                          f"{MSI} is of version 1.0.1, not 1.0.0"),
            "an SBOM without the program": (lambda: (self.folder / f"{MSI}.cdx.json").write_text(
                "{}"), f"{MSI}.cdx.json names no program"),
            "an SBOM that is not JSON": (lambda: (self.folder / f"{ZIP}.cdx.json").write_text(
                "{"), f"{ZIP}.cdx.json: Expecting"),
            "a zip of two top folders": (lambda: self.zip_program(0x8664, "other/README.md"),
                                         f"holds ['other', '{TOP}']"),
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
