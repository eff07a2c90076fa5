"""python3 manifests.py --dir DIR --schemas DIR --publisher qdv-build.json --version V
       --msiinfo MSIINFO

Fails unless the release folder DIR holds winget's manifest of qdv (version,
installer and defaultLocale) and Scoop's qdv.json, each valid against its
schema in --schemas, of this version and the publisher's PackageIdentifier,
and true to the files beside them: each URL is QDV_DOWNLOAD_URL and the name
of a file in DIR, each hash that file's SHA-256, the MSI's ProductCode and
UpgradeCode those of its Property table, and the program that the zip's
entries name (winget's portable command, Scoop's bin) is in the zip. winget's
installer manifest must give the source date as ReleaseDate, the command qdv
and an upgrade that installs; Scoop's checkver and autoupdate, read as Scoop
reads them, must find this version in a listing of the folder checkver names
and give back this release's URL, folder and hash at this version.
Read from the artefacts themselves: each installer's architecture is the
processor of the qdv.exe it installs (its PE header) and the MSI's
platform (its summary's Template); winget's scope is the MSI's (ALLUSERS);
the Installed-apps entry is the MSI's name, publisher, version and codes;
the MSI's version is the manifests'; the licence is the one both SBOMs give
the program; the home pages are the publisher's; Scoop extracts the zip's
one top folder, and its command is winget's.
"""

import argparse
import hashlib
import json
import pathlib
import re
import struct
import time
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


def check_winget_upgrades(installer, source_date_epoch):
    date = time.strftime("%Y-%m-%d", time.gmtime(int(source_date_epoch)))
    for field, value in (("ReleaseDate", date), ("Commands", ["qdv"]),
                         ("UpgradeBehavior", "install")):
        if installer.get(field) != value:
            fail(f"the installer manifest gives {field} {installer.get(field)!r}, not {value!r}")


# What Scoop puts for the variables of a hash's regex.
SCOOP_HASH_VARIABLES = {"$sha256": "([a-fA-F0-9]{64})"}


def check_scoop_autoupdate(scoop, folder, download_url, version):
    """Each architecture's autoupdate entry, with $version this version, is
    its entry: URL and extract_dir, and a hash found where Scoop looks."""
    followed = scoop.get("autoupdate", {}).get("architecture", {})
    for bits, entry in scoop["architecture"].items():
        follow = followed.get(bits)
        what = f"qdv.json's autoupdate {bits} entry"
        if not follow:
            fail(f"qdv.json's autoupdate has no {bits} entry")
        for field in ("url", "extract_dir"):
            template = follow.get(field, "")
            if "$version" not in template:
                fail(f"{what} gives the {field} {template!r}, which does not follow the version")
            if template.replace("$version", version) != entry[field]:
                fail(f"{what} gives the {field} {template.replace('$version', version)!r} at "
                     f"this version, not {entry[field]!r}")
        baseurl, basename = entry["url"].rsplit("/", 1)
        extraction = follow.get("hash", {})
        sums_url = extraction.get("url", "").replace("$baseurl", baseurl).replace("$url", entry["url"])
        sums = named_file(folder, sums_url, download_url, f"{what}'s hash")
        regex = extraction.get("regex", "").replace("$basename", re.escape(basename))
        for variable, pattern in SCOOP_HASH_VARIABLES.items():
            regex = regex.replace(variable, pattern)
        found = re.search(regex, sums.read_text(encoding="utf-8"), re.MULTILINE)
        if not found or not found.groups() or found.group(1).lower() != entry["hash"]:
            fail(f"{what}'s hash, read from {sums.name} with {regex!r}, is not {basename}'s")


def check_scoop_checkver(scoop, folder, download_url, version):
    """checkver's regex, on a listing of its folder (at or above the download
    folder: the files, or the folder below it that leads to them), finds
    this version."""
    checkver = scoop.get("checkver")
    url = checkver.get("url", "") if isinstance(checkver, dict) else ""
    if not url.endswith("/") or not download_url.startswith(url):
        fail(f"qdv.json's checkver reads {url!r}, not a folder at or above {download_url}")
    rest = download_url[len(url):]
    links = [rest.split("/")[0] + "/"] if rest else sorted(p.name for p in folder.iterdir())
    listing = "".join(f'<a href="{link}">{link}</a>\n' for link in links)
    matches = re.findall(checkver.get("regex", "^$"), listing)
    found = (matches[-1] if checkver.get("reverse") else matches[0]) if matches else None
    if found != version:
        fail(f"qdv.json's checkver finds {found!r}, not {version}, in a listing of {url}: "
             f"{', '.join(links)}")


# PE machine numbers, and what winget's Architecture, Scoop's and an MSI's
# Template call them.
MACHINES = {0x8664: ("x64", "64bit", "x64"), 0x014C: ("x86", "32bit", "Intel"),
            0xAA64: ("arm64", "arm64", "Arm64")}


def pe_machine(data, what):
    """The processor a PE program is for, from its COFF header."""
    offset = struct.unpack_from("<I", data, 0x3C)[0] if len(data) >= 0x40 else 0
    if data[:2] != b"MZ" or data[offset:offset + 4] != b"PE\0\0":
        fail(f"{what} is no PE program")
    machine = struct.unpack_from("<H", data, offset + 4)[0]
    if machine not in MACHINES:
        fail(f"{what} is for the PE machine {machine:#06x}, which no manifest names")
    return MACHINES[machine]


def zip_program(archive, member):
    with zipfile.ZipFile(archive) as contents:
        return contents.read(member)


def msi_summary(msiinfo, msi):
    return dict(line.split(": ", 1) for line in run([msiinfo, "suminfo", str(msi)]).splitlines()
                if ": " in line)


def sbom_licence(path):
    """The licence that an SBOM gives the program it lists."""
    try:
        bom = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        fail(f"{path.name}: {error}")
    for component in bom.get("metadata", {}).get("component", {}).get("components", []):
        if component.get("bom-ref") == "program":
            return component.get("licenses", [{}])[0].get("expression")
    fail(f"{path.name} names no program")


def check_against_artefacts(documents, scoop, folder, msi, archive, properties, summary, publisher,
                            version):
    """What the manifests say of scope, processor, version, licence, names
    and commands, against what the MSI, the zip and the SBOMs hold."""
    installers = {entry["InstallerType"]: entry for entry in documents["installer"]["Installers"]}
    wix, portable = installers["wix"], installers["zip"]
    zip_member = portable["NestedInstallerFiles"][0]["RelativeFilePath"].replace("\\", "/")
    program = zip_program(archive, zip_member)
    machine = pe_machine(program, f"{archive.name}'s {zip_member}")
    template = summary.get("Template", "").split(";")[0]
    if template != machine[2]:
        fail(f"{msi.name} is for the platform {template!r}, but qdv.exe is for {machine[0]}")
    for kind, entry in installers.items():
        if entry.get("Architecture") != machine[0]:
            fail(f"the {kind} installer is for {entry.get('Architecture')}, but qdv.exe is for "
                 f"{machine[0]}")
    if sorted(scoop.get("architecture", {})) != [machine[1]]:
        fail(f"qdv.json has the entries {sorted(scoop.get('architecture', {}))}, but qdv.exe is "
             f"for {machine[1]} only")
    scope = "machine" if properties.get("ALLUSERS") == "1" else "user"
    if wix.get("Scope") != scope:
        fail(f"the wix installer's scope is {wix.get('Scope')!r}; {msi.name} installs for {scope}")
    entry = wix.get("AppsAndFeaturesEntries", [{}])[0]
    for field, name in (("DisplayName", "ProductName"), ("Publisher", "Manufacturer"),
                        ("DisplayVersion", "ProductVersion"), ("ProductCode", "ProductCode"),
                        ("UpgradeCode", "UpgradeCode")):
        if entry.get(field) != properties.get(name):
            fail(f"Installed apps shows {name} {properties.get(name)!r}; the wix installer says "
                 f"{field} {entry.get(field)!r}")
    if properties.get("ProductVersion") != version:
        fail(f"{msi.name} is of version {properties.get('ProductVersion')}, not {version}")
    if properties.get("Manufacturer") != publisher["QDV_VENDOR"]:
        fail(f"{msi.name}'s Manufacturer is {properties.get('Manufacturer')!r}, not the publisher")
    locale = documents["defaultLocale"]
    licences = {sbom_licence(folder / f"{name}.cdx.json") for name in (msi.name, archive.name)}
    for what, given in (("the locale manifest", locale.get("License")),
                        ("qdv.json", scoop.get("license"))):
        if {given} != licences:
            fail(f"{what} gives the licence {given!r}; the SBOMs say {sorted(licences)}")
    for what, given in (("PublisherUrl", locale.get("PublisherUrl")),
                        ("PackageUrl", locale.get("PackageUrl")),
                        ("qdv.json's homepage", scoop.get("homepage"))):
        if given != publisher["QDV_HOMEPAGE"]:
            fail(f"{what} is {given!r}, not the publisher's home page")
    if locale.get("PackageName") != properties.get("ProductName"):
        fail(f"the locale manifest names {locale.get('PackageName')!r}, the MSI "
             f"{properties.get('ProductName')!r}")
    if locale.get("ShortDescription") != scoop.get("description"):
        fail("winget's ShortDescription and Scoop's description differ")
    with zipfile.ZipFile(archive) as contents:
        tops = {name.split("/", 1)[0] for name in contents.namelist()}
    entry64 = scoop["architecture"][machine[1]]
    if tops != {entry64.get("extract_dir")}:
        fail(f"qdv.json extracts {entry64.get('extract_dir')!r}; {archive.name} holds {sorted(tops)}")
    command = scoop["bin"].replace("\\", "/").rsplit("/", 1)[-1]
    if command.removesuffix(".exe") != portable["NestedInstallerFiles"][0].get("PortableCommandAlias") \
            or locale.get("Moniker") != command.removesuffix(".exe"):
        fail(f"Scoop's command {command!r}, winget's alias and its moniker are not one command")


def check(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True, type=pathlib.Path)
    parser.add_argument("--schemas", required=True, type=pathlib.Path)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--msiinfo", required=True)
    args = parser.parse_args(argv)
    build = json.loads(pathlib.Path(args.publisher).read_text(encoding="utf-8"))
    publisher = build["publisher"]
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

    check_winget_upgrades(documents["installer"], build["source_date_epoch"])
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
    check_against_artefacts(documents, scoop, folder, msi, archive, properties,
                            msi_summary(args.msiinfo, msi), publisher, args.version)
    check_scoop_autoupdate(scoop, folder, download_url, args.version)
    check_scoop_checkver(scoop, folder, download_url, args.version)
    return f"the winget manifest of {package_id} and qdv.json are valid and name {msi.name} " \
           f"and {archive.name} as they are"


if __name__ == "__main__":
    main(check)
