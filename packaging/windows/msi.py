"""The documents of qdv's Windows Installer package, for wixl and msibuild
(cmake/scripts/QdvMsi.cmake runs them):

python3 -B msi.py source --version V --tree DIR --manifest qdv-build.json
                        --date SECONDS --work-dir DIR
    Copies the files of DIR (the zip's tree: README.md, LICENSE,
    THIRD-PARTY-NOTICES.txt, bin/qdv.exe) into files/ under the work folder,
    dated SECONDS, as the cabinet records their times; writes qdv.wxs, the
    WiX source of them, relative to files/, and the tables
    that wixl 0.101 cannot write: Environment.idt, which puts bin on the
    system PATH, and _ForceCodepage.idt.
python3 -B msi.py properties --table Property.idt --manifest qdv-build.json
    Writes the values of the build's publisher into the Property table that
    msiinfo exported, in place.
python3 -B msi.py package-code --version V --tree DIR --msi FILE --msiinfo MSIINFO
    Prints the PackageCode of the package FILE, whose tables are complete,
    made from the files of DIR.

Every code is a name-based UUID: the ProductCode of the version, the
PackageCode of the version, every file's bytes and every table as msiinfo
exports it, so the same inputs give the same package and another package,
even of the same version, another code.
"""

import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import uuid
import xml.etree.ElementTree as ET
from pathlib import Path

# The identity of qdv to Windows Installer: every version of qdv carries it,
# which is how a newer one replaces an older. It must never change.
UPGRADE_CODE = uuid.UUID("68a3a34e-0385-4a09-a32e-cf7cf66626c1")

# Where each file goes: (component, folder under qdv\, source in the tree, installed name).
FILES = [
    ("Program", "bin", "bin/qdv.exe", "qdv.exe"),
    ("Documents", "", "README.md", "README.txt"),
    ("Documents", "", "LICENSE", "LICENSE"),
    ("Documents", "", "THIRD-PARTY-NOTICES.txt", "THIRD-PARTY-NOTICES.txt"),
]
PATH_COMPONENT = "Program"
# "=-*": set when installing, removed when uninstalling, in the system's
# environment. "[BINDIR];[~]" puts bin before what PATH holds, not after it:
# Wine takes an entry out together with the ";" that follows it, so the last
# entry would leave its ";" behind, and an upgrade, which removes the old
# version before it installs the new, would then append after an empty entry,
# where Wine's cmd stops searching. The first entry leaves nothing. bin holds
# qdv.exe alone, so it shadows no other command.
PATH_NAME = "=-*PATH"
PATH_VALUE = "[BINDIR];[~]"
# The publisher's values that Windows shows under Installed apps. They are
# set in the Property table after wixl has run: wixl's preprocessor would
# expand a "$(...)" in them.
PUBLISHER_PROPERTIES = {
    "Manufacturer": lambda p: p["QDV_VENDOR"],
    "ARPURLINFOABOUT": lambda p: p["QDV_HOMEPAGE"],
    "ARPHELPLINK": lambda p: "mailto:" + p["QDV_BUG_REPORT"],
    "ARPCONTACT": lambda p: p["QDV_PACKAGE_CONTACT"],
}
# What wixl writes until the Property table is rewritten.
PLACEHOLDER = "qdv-publisher"


def code(*parts):
    """A name-based UUID of <parts>, in qdv's namespace, as MSI writes GUIDs."""
    return "{" + str(uuid.uuid5(UPGRADE_CODE, "\0".join(parts))).upper() + "}"


def product_code(version):
    # Windows Installer compares only three fields, each with its limit.
    fields = version.split(".")
    if (len(fields) != 3 or not all(f.isdigit() for f in fields)
            or not (int(fields[0]) < 256 and int(fields[1]) < 256 and int(fields[2]) < 65536)):
        sys.exit(f"{version} is no Windows Installer version (major.minor.build, below 256.256.65536)")
    return code("ProductCode", version)


def exported(msiinfo, *arguments):
    result = subprocess.run([msiinfo, *arguments], capture_output=True)
    if result.returncode != 0:
        sys.exit(f"msiinfo {' '.join(arguments)} failed ({result.returncode}):\n"
                 f"{result.stderr.decode(errors='replace')}")
    return result.stdout


def package_code(version, tree, msiinfo, msi):
    digest = hashlib.sha256()
    for _, _, source, name in FILES:
        digest.update(f"{name}\0{hashlib.sha256((tree / source).read_bytes()).hexdigest()}\0".encode())
    # Not the summary information, which wixl fills with a random code and
    # the clock, and which will hold this one.
    tables = set(exported(msiinfo, "tables", msi).decode().split()) - {"_SummaryInformation"}
    for table in sorted(tables):
        digest.update(table.encode() + b"\0" + exported(msiinfo, "export", msi, table) + b"\0")
    return code("PackageCode", version, digest.hexdigest())


def wix_source(version):
    """The WiX source; Source paths are relative, as wixl runs in files/."""
    wix = ET.Element("Wix", xmlns="http://schemas.microsoft.com/wix/2006/wi")
    product = ET.SubElement(wix, "Product", Id=product_code(version), Name="qdv", Language="1033",
                            Codepage="65001", Version=version, Manufacturer=PLACEHOLDER,
                            UpgradeCode="{" + str(UPGRADE_CODE).upper() + "}")
    ET.SubElement(product, "Package", InstallerVersion="500", Compressed="yes",
                  InstallScope="perMachine", Manufacturer=PLACEHOLDER,
                  Description=f"qdv {version}")
    ET.SubElement(product, "MajorUpgrade",
                  DowngradeErrorMessage="A newer version of qdv is already installed.")
    ET.SubElement(product, "Media", Id="1", Cabinet="qdv.cab", EmbedCab="yes")
    root = ET.SubElement(product, "Directory", Id="TARGETDIR", Name="SourceDir")
    program_files = ET.SubElement(root, "Directory", Id="ProgramFiles64Folder")
    folders = {"": ET.SubElement(program_files, "Directory", Id="INSTALLDIR", Name="qdv")}
    folders["bin"] = ET.SubElement(folders[""], "Directory", Id="BINDIR", Name="bin")
    components = {}
    for component, folder, source, name in FILES:
        if component not in components:
            # A component's GUID stays with it from version to version.
            components[component] = ET.SubElement(folders[folder], "Component", Id=component,
                                                  Guid=code("Component", component), Win64="yes")
        ET.SubElement(components[component], "File", Id=name.replace("-", "_"), Name=name,
                      Source=source, KeyPath="yes" if len(components[component]) == 0 else "no")
    feature = ET.SubElement(product, "Feature", Id="Complete", Level="1")
    for component in components:
        ET.SubElement(feature, "ComponentRef", Id=component)
    ET.indent(wix)
    return '<?xml version="1.0" encoding="utf-8"?>\n' + ET.tostring(wix, encoding="unicode") + "\n"


def idt(columns, types, table, keys, rows):
    """A table in msibuild's import format: tab-separated, CR LF."""
    lines = ["\t".join(columns), "\t".join(types), "\t".join([table, *keys])]
    for row in rows:
        if any(c in value for value in row for c in "\t\r\n"):
            sys.exit(f"a value of the {table} table holds a tab or a line end: {row!r}")
        lines.append("\t".join(row))
    return "\r\n".join(lines) + "\r\n"


def write_source(arguments):
    tree = Path(arguments.tree)
    work = Path(arguments.work_dir)
    files = work / "files"
    for _, _, source, _ in FILES:
        if not (tree / source).is_file():
            sys.exit(f"{tree} lacks {source}")
        (files / source).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(tree / source, files / source)
        os.utime(files / source, (arguments.date, arguments.date))
    (work / "qdv.wxs").write_text(wix_source(arguments.version), encoding="utf-8")
    (work / "Environment.idt").write_bytes(idt(
        ["Environment", "Name", "Value", "Component_"], ["s72", "l255", "L255", "s72"],
        "Environment", ["Environment"], [["qdvPath", PATH_NAME, PATH_VALUE, PATH_COMPONENT]]
    ).encode())
    # UTF-8, so that a publisher's name may hold any character.
    (work / "_ForceCodepage.idt").write_bytes(b"\r\n\r\n65001\t_ForceCodepage\r\n")


def write_properties(arguments):
    table = Path(arguments.table)
    publisher = json.loads(Path(arguments.manifest).read_text(encoding="utf-8"))["publisher"]
    lines = table.read_bytes().decode("utf-8").split("\r\n")
    if len(lines) < 3 or lines[0] != "Property\tValue" or lines[-1] != "":
        sys.exit(f"{table} is not an exported Property table")
    rows = dict(line.split("\t", 1) for line in lines[3:-1])
    for name, value in PUBLISHER_PROPERTIES.items():
        rows[name] = value(publisher)
    table.write_bytes(idt(["Property", "Value"], ["s72", "l0"], "Property", ["Property"],
                          [[name, value] for name, value in sorted(rows.items())]).encode("utf-8"))


def main(argv=None):
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    source = commands.add_parser("source")
    source.add_argument("--version", required=True)
    source.add_argument("--tree", required=True)
    source.add_argument("--manifest", required=True)
    source.add_argument("--date", type=int, required=True)
    source.add_argument("--work-dir", required=True)
    properties = commands.add_parser("properties")
    properties.add_argument("--table", required=True)
    properties.add_argument("--manifest", required=True)
    packaged = commands.add_parser("package-code")
    packaged.add_argument("--version", required=True)
    packaged.add_argument("--tree", required=True)
    packaged.add_argument("--msi", required=True)
    packaged.add_argument("--msiinfo", required=True)
    arguments = parser.parse_args(argv)
    if arguments.command == "source":
        write_source(arguments)
    elif arguments.command == "properties":
        write_properties(arguments)
    else:
        print(package_code(arguments.version, Path(arguments.tree), arguments.msiinfo,
                           arguments.msi))


if __name__ == "__main__":
    main()
