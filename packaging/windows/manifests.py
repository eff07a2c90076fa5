"""The package managers' manifests of a release set (cmake/scripts/QdvCollectReleaseSet.cmake
runs it, before SHA256SUMS is written):

python3 -B manifests.py names --manifest BUILD_MANIFEST
    Prints the names of the files that write makes, one a line.
python3 -B manifests.py write --release-dir DIR --version V --description TEXT
                              --manifest qdv-build.json --msiinfo MSIINFO
    Writes into DIR, from the MSI and the zip there, winget's multi-file
    manifest (version, installer and default locale, schema 1.9.0), naming
    the MSI as a wix installer with its ProductCode and UpgradeCode and the
    zip as a portable program, dated by the source date, the command qdv,
    an upgrade that installs over the older version; and Scoop's qdv.json for
    the zip. Each names its file at QDV_DOWNLOAD_URL with the file's SHA-256;
    the licence is the one the zip's SBOM gives its program. qdv.json's
    checkver and autoupdate let a bucket follow later releases: the same
    names with the version as $version, in the same folder or, where the
    folder is named by the version, in the folder of that name beside it.
"""

import argparse
import hashlib
import json
import re
import subprocess
import sys
import time
from pathlib import Path

import yaml

WINGET_SCHEMA_VERSION = "1.9.0"
LOCALE = "en-US"
SCOOP = "qdv.json"


def winget_names(package_id):
    return {kind: f"{package_id}{suffix}.yaml" for kind, suffix in
            (("version", ""), ("installer", ".installer"), ("defaultLocale", f".locale.{LOCALE}"))}


def names(package_id):
    return sorted([*winget_names(package_id).values(), SCOOP])


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest().upper()


def msi_properties(msiinfo, msi):
    result = subprocess.run([msiinfo, "export", str(msi), "Property"], capture_output=True,
                            text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"msiinfo could not read {msi}: {result.stderr}")
    return dict(line.split("\t", 1) for line in result.stdout.splitlines()[3:])


def program_licence(zip_sbom):
    bom = json.loads(zip_sbom.read_text(encoding="utf-8"))
    for component in bom["metadata"]["component"].get("components", []):
        if component.get("bom-ref") == "program":
            return component["licenses"][0]["expression"]
    sys.exit(f"{zip_sbom} names no licence of the program")


def scoop_followers(url, version, name, extract_dir):
    """checkver and autoupdate of qdv.json, for the file name at url (a folder
    ending in /): autoupdate writes $version wherever the URL, the name and
    extract_dir hold the version. checkver reads the folder that lists the
    versions: the one above the version's own folder where a segment of url
    is the version, else the folder itself; it takes the last version named."""
    segments = url.split("/")
    number = r"([0-9]+(?:\.[0-9]+)+)"
    if version in segments:
        index = len(segments) - 1 - segments[::-1].index(version)
        listing = "/".join(segments[:index]) + "/"
        regex = r'href="(?:[^"]*/)?' + number + '/"'
    else:
        listing = url
        regex = re.escape(name).replace(re.escape(version), number, 1)
    checkver = {"url": listing, "regex": regex, "reverse": True}
    autoupdate = {"architecture": {"64bit": {
        "url": (url + name).replace(version, "$version"),
        "hash": {"url": "$baseurl/SHA256SUMS", "regex": "$sha256\\s+$basename"},
        "extract_dir": extract_dir.replace(version, "$version")}}}
    return checkver, autoupdate


def release_date(source_date_epoch):
    return time.strftime("%Y-%m-%d", time.gmtime(int(source_date_epoch)))


def dump(path, document, kind):
    header = (f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{kind}."
              f"{WINGET_SCHEMA_VERSION}.schema.json\n")
    path.write_text(header + yaml.safe_dump(document, sort_keys=False, allow_unicode=True,
                                            width=1000), encoding="utf-8")


def write(arguments):
    release = Path(arguments.release_dir)
    build = json.loads(Path(arguments.manifest).read_text(encoding="utf-8"))
    publisher = build["publisher"]
    version = arguments.version
    package_id = publisher["QDV_WINGET_PACKAGE_ID"]
    url = publisher["QDV_DOWNLOAD_URL"]
    msis = sorted(release.glob(f"qdv-{version}-*.msi"))
    zips = sorted(release.glob(f"qdv-{version}-*-windows.zip"))
    if len(msis) != 1 or len(zips) != 1:
        sys.exit(f"{release} holds the MSIs {msis} and the zips {zips}, not one of each")
    msi, archive = msis[0], zips[0]
    properties = msi_properties(arguments.msiinfo, msi)
    licence = program_licence(release / f"{archive.name}.cdx.json")
    top = archive.name[:-len(".zip")]
    common = {"PackageIdentifier": package_id, "PackageVersion": version}

    files = winget_names(package_id)
    dump(release / files["version"], {**common, "DefaultLocale": LOCALE, "ManifestType": "version",
                                      "ManifestVersion": WINGET_SCHEMA_VERSION}, "version")
    dump(release / files["installer"], {
        **common, "UpgradeBehavior": "install", "Commands": ["qdv"],
        "ReleaseDate": release_date(build["source_date_epoch"]), "Installers": [
        {"Architecture": "x64", "InstallerType": "wix", "Scope": "machine",
         "InstallerUrl": url + msi.name, "InstallerSha256": sha256(msi),
         "ProductCode": properties["ProductCode"],
         "AppsAndFeaturesEntries": [{"DisplayName": properties["ProductName"],
                                     "Publisher": properties["Manufacturer"],
                                     "DisplayVersion": properties["ProductVersion"],
                                     "ProductCode": properties["ProductCode"],
                                     "UpgradeCode": properties["UpgradeCode"]}]},
        {"Architecture": "x64", "InstallerType": "zip", "NestedInstallerType": "portable",
         "NestedInstallerFiles": [{"RelativeFilePath": f"{top}\\bin\\qdv.exe",
                                   "PortableCommandAlias": "qdv"}],
         "InstallerUrl": url + archive.name, "InstallerSha256": sha256(archive)},
    ], "ManifestType": "installer", "ManifestVersion": WINGET_SCHEMA_VERSION}, "installer")
    dump(release / files["defaultLocale"], {
        **common, "PackageLocale": LOCALE, "Publisher": publisher["QDV_VENDOR"],
        "PublisherUrl": publisher["QDV_HOMEPAGE"], "PackageName": "qdv",
        "PackageUrl": publisher["QDV_HOMEPAGE"], "License": licence,
        "ShortDescription": arguments.description, "Moniker": "qdv",
        "ManifestType": "defaultLocale", "ManifestVersion": WINGET_SCHEMA_VERSION},
        "defaultLocale")

    scoop = {"version": version, "description": arguments.description, "homepage": publisher["QDV_HOMEPAGE"],
             "license": licence, "architecture": {"64bit": {
                 "url": url + archive.name, "hash": sha256(archive).lower(), "extract_dir": top}},
             "bin": "bin\\qdv.exe"}
    scoop["checkver"], scoop["autoupdate"] = scoop_followers(url, version, archive.name, top)
    (release / SCOOP).write_text(json.dumps(scoop, indent=4, ensure_ascii=False) + "\n",
                                 encoding="utf-8")


def main(argv=None):
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    listing = commands.add_parser("names")
    listing.add_argument("--manifest", required=True)
    writing = commands.add_parser("write")
    writing.add_argument("--release-dir", required=True)
    writing.add_argument("--version", required=True)
    writing.add_argument("--description", required=True)
    writing.add_argument("--manifest", required=True)
    writing.add_argument("--msiinfo", required=True)
    arguments = parser.parse_args(argv)
    if arguments.command == "names":
        build = json.loads(Path(arguments.manifest).read_text(encoding="utf-8"))
        print("\n".join(names(build["publisher"]["QDV_WINGET_PACKAGE_ID"])))
    else:
        write(arguments)


if __name__ == "__main__":
    main()
