"""python3 installer_identity.py --msi FILE --version V --msiinfo MSIINFO
       --msiextract MSIEXTRACT --work-dir DIR --make-msi COMMAND...

Holds the MSI to what Windows Installer knows qdv by, which no version may
change: a new UpgradeCode, scope or language would install a second qdv
beside the first instead of replacing it, and a component's GUID that moves
would leave its files behind on an upgrade. They are written down here
once, from the first release, not read from the code that makes the MSI.
Then the codes that must change: --make-msi (the cmake command after it,
ending in -P QdvMsi.cmake, given -DTREE=, -DVERSION= and -DOUTPUT=) makes
the MSI again of its own files, of the same files with one changed, and of
a higher version; the ProductCode must be the same for the same version and
another for another, and the PackageCode another for any other package and
the same for the same one.
"""

import argparse
import pathlib
import re
import shutil

from common import fail, main, run
import installer

# What no version of qdv may change.
PINNED_PROPERTIES = {
    "UpgradeCode": "{68A3A34E-0385-4A09-A32E-CF7CF66626C1}",
    "ALLUSERS": "1",  # for every user, into Program Files
    "ProductLanguage": "1033",
    "ProductName": "qdv",
}
# The summary information: a 64-bit package in US English, compressed, of
# Windows Installer 5.0, opened read-only.
PINNED_SUMMARY = {"Template": "x64;1033", "Version": "500", "Source": "2", "Security": "2"}
# The Installed apps properties set, and so the switches not set: no
# ARPSYSTEMCOMPONENT (which hides it), ARPNOREMOVE, ARPNOMODIFY or ARPNOREPAIR.
PINNED_ARP = {"ARPCONTACT", "ARPHELPLINK", "ARPURLINFOABOUT"}
# component: (its GUID, its folder, its key file)
PINNED_COMPONENTS = {
    "Program": ("{74C6158A-F590-5E13-AE29-C75FC49585D4}", "BINDIR", "qdv.exe"),
    "Documents": ("{7776489E-25CA-531E-AE06-0692F27F7D68}", "INSTALLDIR", "README.txt"),
}
# folder: (its parent, its name)
PINNED_DIRECTORIES = {"INSTALLDIR": ("ProgramFiles64Folder", "qdv"),
                      "BINDIR": ("INSTALLDIR", "bin")}
GUID = re.compile(r"\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}")


def summary(text):
    """msiinfo suminfo's fields, each value without msiinfo's "(hex)"."""
    fields = {}
    for line in text.splitlines():
        name, _, value = line.partition(": ")
        fields[name.strip()] = re.sub(r" \([0-9a-f]+\)$", "", value.strip())
    return fields


def identity(msiinfo, msi):
    """What Windows Installer knows the package by, as msiinfo reads it."""
    fields = summary(run([msiinfo, "suminfo", str(msi)]))
    return {
        "properties": dict(row[:2] for row in installer.table(msiinfo, msi, "Property")),
        "summary": fields,
        "package_code": fields.get("Revision number (UUID)", ""),
        "components": {row[0]: (row[1], row[2], row[5]) for row in
                       installer.table(msiinfo, msi, "Component") if len(row) >= 6},
        "directories": {row[0]: (row[1], row[2]) for row in
                        installer.table(msiinfo, msi, "Directory") if len(row) >= 3},
        "upgrade_codes": {row[0] for row in installer.table(msiinfo, msi, "Upgrade") if row},
    }


def check_pins(name, found):
    properties = found["properties"]
    for key, value in PINNED_PROPERTIES.items():
        if properties.get(key) != value:
            fail(f"{name}: the property {key} is {properties.get(key)!r}, not {value!r}, which "
                 "every version of qdv has")
    for key, value in PINNED_SUMMARY.items():
        if found["summary"].get(key) != value:
            fail(f"{name}: the summary's {key} is {found['summary'].get(key)!r}, not {value!r}")
    arp = {key for key in properties if key.startswith("ARP")}
    if arp != PINNED_ARP:
        fail(f"{name}: the Installed apps properties are {sorted(arp)}, not {sorted(PINNED_ARP)}")
    if found["components"] != PINNED_COMPONENTS:
        fail(f"{name}: the components are {found['components']}, not {PINNED_COMPONENTS}: a "
             "component's GUID, folder and key file stay from version to version")
    directories = {key: value for key, value in found["directories"].items()
                   if key in PINNED_DIRECTORIES}
    if directories != PINNED_DIRECTORIES:
        fail(f"{name}: the folders are {directories}, not {PINNED_DIRECTORIES}")
    if found["upgrade_codes"] != {PINNED_PROPERTIES["UpgradeCode"]}:
        fail(f"{name}: the Upgrade table looks for {sorted(found['upgrade_codes'])}, not qdv's "
             "UpgradeCode alone")


def codes(found):
    return found["properties"].get("ProductCode", ""), found["package_code"]


def check_codes(version, packages):
    """packages: {"first", "same", "changed", "higher"} -> identity: the
    first as built, then made again of the same files, with one file
    changed, and of a higher version."""
    first = packages["first"]
    if first["properties"].get("ProductVersion") != version:
        fail(f"the ProductVersion is {first['properties'].get('ProductVersion')!r}, not {version}")
    for name, found in packages.items():
        product, package = codes(found)
        for what, code in (("ProductCode", product), ("PackageCode", package)):
            if not GUID.fullmatch(code):
                fail(f"{name}: the {what} {code!r} is not a GUID in braces, in capitals")
        if len({product, package, PINNED_PROPERTIES["UpgradeCode"]}) != 3:
            fail(f"{name}: the ProductCode, PackageCode and UpgradeCode are not three codes")
    (product, package), same = codes(first), codes(packages["same"])
    if same != (product, package):
        fail(f"made again of the same files, the ProductCode and PackageCode are {same}, not "
             f"{(product, package)}")
    changed = codes(packages["changed"])
    if changed[0] != product:
        fail(f"with one file changed, the ProductCode is {changed[0]}, not {product}: it is the "
             "version's")
    if changed[1] == package:
        fail(f"with one file changed, the PackageCode is still {package}: Windows Installer "
             "would take the cached package for the new one")
    higher = codes(packages["higher"])
    if higher[0] == product:
        fail(f"a higher version keeps the ProductCode {product}: it would not replace the older")
    if higher[1] in (package, changed[1]):
        fail(f"a higher version keeps the PackageCode {higher[1]}")


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--msi", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--msiinfo", required=True)
    parser.add_argument("--msiextract", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--make-msi", nargs=argparse.REMAINDER, required=True)
    args = parser.parse_args(argv)
    work = pathlib.Path(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    first = pathlib.Path(args.msi)
    packages = {"first": identity(args.msiinfo, first)}
    check_pins(first.name, packages["first"])

    run([args.msiextract, "--directory", str(work / "extracted"), str(first)])
    fields = args.version.split(".")
    higher = ".".join(fields[:-1] + [str(int(fields[-1]) + 1)])
    for name, version, changed in (("same", args.version, False), ("changed", args.version, True),
                                   ("higher", higher, False)):
        tree = work / f"{name}-tree"
        (tree / "bin").mkdir(parents=True)
        for file in installer.FILES:
            target = tree / ("README.md" if file == "README.txt" else file)
            shutil.copyfile(work / "extracted/qdv" / file, target)
        if changed:
            with open(tree / "LICENSE", "a", encoding="utf-8") as licence:
                licence.write("\n")
        output = work / f"{name}.msi"
        run([*args.make_msi[:-2], f"-DTREE={tree}", f"-DVERSION={version}", f"-DOUTPUT={output}",
             *args.make_msi[-2:]])
        packages[name] = identity(args.msiinfo, output)
        check_pins(f"{name}.msi", packages[name])
    check_codes(args.version, packages)
    shutil.rmtree(work, ignore_errors=True)
    return (f"{first.name} keeps qdv's UpgradeCode, scope, language, components and folders; its "
            "ProductCode is the version's and its PackageCode the package's")


if __name__ == "__main__":
    main(check)
