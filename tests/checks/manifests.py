"""python3 manifests.py --dir DIR --schemas DIR --publisher qdv-build.json --version V
       --msiinfo MSIINFO

Fails unless the release folder DIR holds winget's manifest of qdv (version,
installer and defaultLocale) and Scoop's qdv.json, each valid against its
schema in --schemas, of this version and the publisher's PackageIdentifier,
and true to the files beside them: each URL is QDV_DOWNLOAD_URL and the name
of a file in DIR, each hash that file's SHA-256, the MSI's ProductCode and
UpgradeCode those of its Property table, and the program that the zip's
entries name (winget's portable command, Scoop's bin) is in the zip.
"""

import argparse
import hashlib
import json
import pathlib
import zipfile

import jsonschema
import yaml

from common import fail, main, run

WINGET = "winget-1.9.0"
LOCALE = "en-US"


def validate(document, schema_file, name):
    schema = json.loads(schema_file.read_text(encoding="utf-8"))
    errors = sorted(jsonschema.Draft7Validator(schema).iter_errors(document), key=str)
    if errors:
        fail(f"{name} is not valid against {schema_file.name}: {errors[0].message}")


def load_yaml(path):
    if not path.is_file():
        fail(f"{path.parent} lacks {path.name}")
    return yaml.safe_load(path.read_text(encoding="utf-8"))


def named_file(folder, url, download_url, what):
    if not url.startswith(download_url) or "/" in url[len(download_url):]:
        fail(f"{what} names {url}, which is not a file at {download_url}")
    path = folder / url[len(download_url):]
    if not path.is_file():
        fail(f"{what} names {url}, but {folder} holds no {path.name}")
    return path


def check_hash(path, digest, what):
    if digest.lower() != hashlib.sha256(path.read_bytes()).hexdigest():
        fail(f"{what} gives {path.name} the SHA-256 {digest}, which is not its own")


def check_in_zip(archive, member, what):
    with zipfile.ZipFile(archive) as contents:
        if member not in contents.namelist():
            fail(f"{what} names {member}, which {archive.name} does not hold")


def check(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, type=pathlib.Path)
    parser.add_argument("--schemas", required=True, type=pathlib.Path)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--msiinfo", required=True)
    args = parser.parse_args(argv)
    publisher = json.loads(pathlib.Path(args.publisher).read_text(encoding="utf-8"))["publisher"]
    package_id = publisher["QDV_WINGET_PACKAGE_ID"]
    download_url = publisher["QDV_DOWNLOAD_URL"]
    folder = args.dir

    documents = {kind: load_yaml(folder / f"{package_id}{suffix}.yaml") for kind, suffix in
                 (("version", ""), ("installer", ".installer"),
                  ("defaultLocale", f".locale.{LOCALE}"))}
    for kind, document in documents.items():
        validate(document, args.schemas / WINGET / f"manifest.{kind}.1.9.0.json", f"the {kind} manifest")
        for field, value in (("PackageIdentifier", package_id), ("PackageVersion", args.version),
                             ("ManifestType", kind), ("ManifestVersion", "1.9.0")):
            if document.get(field) != value:
                fail(f"the {kind} manifest gives {field} {document.get(field)!r}, not {value!r}")
    if documents["version"]["DefaultLocale"] != documents["defaultLocale"]["PackageLocale"]:
        fail("the version manifest names another default locale than the locale manifest's")
    if documents["defaultLocale"]["Publisher"] != publisher["QDV_VENDOR"]:
        fail(f"the locale manifest names the publisher {documents['defaultLocale']['Publisher']!r}")

    installers = {entry.get("InstallerType"): entry for entry in documents["installer"]["Installers"]}
    if sorted(installers) != ["wix", "zip"]:
        fail(f"the installer manifest has the installers {sorted(installers)}, not wix and zip")
    msi = named_file(folder, installers["wix"]["InstallerUrl"], download_url, "the wix installer")
    check_hash(msi, installers["wix"]["InstallerSha256"], "the wix installer")
    properties = dict(line.split("\t", 1) for line in
                      run([args.msiinfo, "export", str(msi), "Property"]).splitlines()[3:])
    entries = installers["wix"].get("AppsAndFeaturesEntries", [{}])
    for field, given in (("ProductCode", installers["wix"].get("ProductCode")),
                         ("UpgradeCode", entries[0].get("UpgradeCode"))):
        if given != properties[field]:
            fail(f"the wix installer gives the {field} {given!r}; {msi.name} has {properties[field]!r}")
    portable = installers["zip"]
    archive = named_file(folder, portable["InstallerUrl"], download_url, "the zip installer")
    check_hash(archive, portable["InstallerSha256"], "the zip installer")
    files = portable.get("NestedInstallerFiles", [])
    if portable.get("NestedInstallerType") != "portable" or len(files) != 1 \
            or files[0].get("PortableCommandAlias") != "qdv":
        fail(f"the zip installer is not the portable command qdv: {portable}")
    check_in_zip(archive, files[0]["RelativeFilePath"].replace("\\", "/"), "the zip installer")

    scoop_file = folder / "qdv.json"
    if not scoop_file.is_file():
        fail(f"{folder} lacks qdv.json")
    scoop = json.loads(scoop_file.read_text(encoding="utf-8"))
    validate(scoop, args.schemas / "scoop/schema.json", "qdv.json")
    if scoop["version"] != args.version:
        fail(f"qdv.json is of version {scoop['version']}, not {args.version}")
    if "bin" not in scoop:
        fail("qdv.json names no program (bin)")
    for bits, entry in scoop.get("architecture", {}).items():
        path = named_file(folder, entry["url"], download_url, f"qdv.json's {bits} entry")
        check_hash(path, entry["hash"], f"qdv.json's {bits} entry")
        check_in_zip(path, f"{entry['extract_dir']}/{scoop['bin'].replace(chr(92), '/')}",
                     f"qdv.json's {bits} entry")
    if "64bit" not in scoop.get("architecture", {}):
        fail("qdv.json has no 64bit entry")
    return f"the winget manifest of {package_id} and qdv.json are valid and name {msi.name} " \
           f"and {archive.name} as they are"


if __name__ == "__main__":
    main(check)
