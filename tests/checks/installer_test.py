"""Shows installer.py Windows installers that it must reject, one per way an
install, an upgrade or a removal can go wrong: Wine, msiinfo, msiextract and
the MSI maker are stand-ins that keep the registry and the files in a JSON
file and a folder, and each row makes one of them do one thing wrong."""

import json
import os
import pathlib
import shutil
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import installer  # noqa: E402
from common import CheckFailed  # noqa: E402

CHECKS = os.path.dirname(os.path.abspath(__file__))

# Wine, as far as the check drives it, behind the launcher: reg query and
# export, msiexec /i and /x of a package that is a JSON file, changing PATH as
# Wine does (an entry taken out with the ";" after it), and qdv found on the
# PATH by the loader and by cmd, which stops at an empty entry (a program here
# is the bytes it writes). faults.json, beside it, says what to get wrong.
WINE = r'''
import json, os, pathlib, sys, time
sys.path.insert(0, CHECKS)
from installer import ENVIRONMENT, INSTALL_DIR, UNINSTALL, packed
if os.environ.get("LAUNCHED") != "yes":
    sys.exit("not started behind the launcher")
prefix = pathlib.Path(os.environ["WINEPREFIX"])
faults = json.loads(pathlib.Path(sys.argv[0]).with_name("faults.json").read_text())
state_file = prefix / "registry.json"
keys = json.loads(state_file.read_text()) if state_file.exists() else {
    ENVIRONMENT: {"PATH": "C:\\windows\\system32;C:\\windows"}}
folder = prefix / "drive_c/Program Files/qdv"
bin_dir = INSTALL_DIR + "\\bin"


def save():
    state_file.write_text(json.dumps(keys))


def path(entries=None):
    if entries is None:
        return keys[ENVIRONMENT]["PATH"].split(";")
    keys[ENVIRONMENT]["PATH"] = ";".join(entries)


def write_path(value):
    if "no PATH entry" in faults or bin_dir in path():
        return
    entries = [bin_dir] * (2 if "PATH twice" in faults else 1)
    if "a PATH entry dropped" in faults:
        path(path()[1:])
    if value == "[~];[BINDIR]" or "a PATH entry appended" in faults:
        path(path() + entries)
    elif value == "[BINDIR];[~]":
        path(entries + path())


def remove_path():
    text = keys[ENVIRONMENT]["PATH"]
    start = 0
    for entry in text.split(";"):
        if entry == bin_dir:
            end = start + len(entry)
            if "x leaves a ;" not in faults and text[end:end + 1] == ";":
                end += 1
            keys[ENVIRONMENT]["PATH"] = text[:start] + text[end:]
            return
        start += len(entry) + 1


def product_keys(code):
    return [f"{UNINSTALL}\\{code}", f"HKLM\\Software\\Classes\\Installer\\Products\\{packed(code)}"]


def remove(code, leave):
    if "x leaves files" not in leave:
        for file in sorted(folder.rglob("*"), reverse=True):
            file.rmdir() if file.is_dir() else file.unlink()
        folder.rmdir()
    if "x leaves PATH" not in leave:
        remove_path()
    for key in product_keys(code)[("x leaves a key" in leave):]:
        keys.pop(key, None)


command, arguments = sys.argv[1], sys.argv[2:]
if command == "reg" and arguments[0] == "query":
    if arguments[1] not in keys:
        sys.exit(1)
    print(arguments[1])
    for name, value in keys[arguments[1]].items():
        print(f"    {name}    REG_SZ    {value}")
elif command == "reg" and arguments[0] == "export":
    root = arguments[1].lower()
    text = "".join(f"[{key}]\r\n" for key in keys if key.lower().startswith(root))
    pathlib.Path(arguments[2].replace("\\", "/")).write_bytes(text.encode("utf-16"))
elif command == "msiexec":
    if f"{arguments[0]} hangs" in faults:
        time.sleep(60)
    if f"{arguments[0]} fails" in faults:
        sys.exit(1)
    msi = json.loads((prefix / "drive_c" / arguments[1][3:].replace("\\", "/")).read_text())
    properties = dict(msi["tables"]["Property"])
    code, version = properties["ProductCode"], properties["ProductVersion"]
    installed = {key.rpartition("\\")[2]: values for key, values in keys.items()
                 if key.startswith(UNINSTALL + "\\")}
    if arguments[0] == "/x":
        remove(code, faults)
        save()
        sys.exit(0)

    def number(version):
        return [int(part) for part in version.split(".")]
    if any(number(values["DisplayVersion"]) > number(version) for values in installed.values()) \
            and "a downgrade" not in faults:
        sys.exit(1603)
    for old in installed:
        if old != code:
            remove(old, ["x leaves a key"] if "an old version left shown" in faults else [])
    for name, text in msi["files"].items():
        (folder / name).parent.mkdir(parents=True, exist_ok=True)
        (folder / name).write_text(text if name != "bin/qdv.exe" or "another program" not in faults
                                   else text + "!")
    if "a file too many" in faults:
        (folder / "install.log").write_text("")
    write_path(msi["tables"]["Environment"][0][2] if msi["tables"]["Environment"] else "")
    shown = {"DisplayName": "qdv", "DisplayVersion": version,
             "Publisher": properties["Manufacturer"],
             "URLInfoAbout": properties["ARPURLINFOABOUT"], "HelpLink": properties["ARPHELPLINK"]}
    for name in shown:
        if f"another {name}" in faults:
            shown[name] = "Wine"
    for key in product_keys(code)[("not shown" in faults):]:
        keys[key] = shown
    save()
elif command == "qdv" or command == "cmd" and arguments == ["/c", "qdv"]:
    for entry in path():
        if command == "cmd" and (entry == "" or "cmd misses qdv" in faults):
            break
        if entry.startswith("C:\\"):
            program = prefix / "drive_c" / entry[3:].replace("\\", "/") / "qdv.exe"
            if program.exists():
                output = program.read_bytes().replace(b"\n", b"\r\n")
                sys.stdout.buffer.write(output if "other output" not in faults else output + b"!")
                break
'''.replace("CHECKS", repr(CHECKS))

# msiinfo export and suminfo, msiextract --directory D, and the MSI maker
# given -DTREE=, -DVERSION= and -DOUTPUT=, for packages that are JSON files.
MSIINFO = """
import json, pathlib, sys
msi = json.load(open(sys.argv[2]))
if sys.argv[1] == "suminfo":
    faults = json.loads(pathlib.Path(sys.argv[0]).with_name("faults.json").read_text())
    print("Title: Installation Database")
    if "no PackageCode" not in faults:
        print("Revision number (UUID): " + msi["PackageCode"])
    sys.exit()
print("Name\\tValue\\ns72\\tl0\\nTable\\tName")
for row in msi["tables"].get(sys.argv[3], []):
    print("\\t".join(row))
"""
MSIEXTRACT = """
import json, pathlib, sys
for name, text in json.load(open(sys.argv[3]))["files"].items():
    path = pathlib.Path(sys.argv[2], "qdv", name)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
"""
MAKE_MSI = """
import json, pathlib, sys
settings = dict(argument[2:].split("=", 1) for argument in sys.argv[1:]
                if argument.startswith("-D"))
msi = json.loads(pathlib.Path(sys.argv[0]).with_name("first.msi").read_text())
tree = pathlib.Path(settings["TREE"])
msi["files"] = {("README.txt" if p.name == "README.md" else str(p.relative_to(tree))): p.read_text()
                for p in tree.rglob("*") if p.is_file()}
properties = dict(msi["tables"]["Property"], ProductVersion=settings["VERSION"])
faults = json.loads(pathlib.Path(sys.argv[0]).with_name("faults.json").read_text())
if "the same ProductCode" not in faults:
    properties["ProductCode"] = "{22222222-3333-4444-5555-666666666666}"
if "the same PackageCode" not in faults:
    msi["PackageCode"] = "{44444444-3333-4444-5555-666666666666}"
msi["tables"]["Property"] = [list(row) for row in properties.items()]
pathlib.Path(settings["OUTPUT"]).write_text(json.dumps(msi))
"""

FIRST = {
    "PackageCode": "{33333333-3333-4444-5555-666666666666}",
    "files": {"bin/qdv.exe": "QDV.\nTomelvik", "README.txt": "qdv\n", "LICENSE": "Expat\n",
              "THIRD-PARTY-NOTICES.txt": "none\n"},
    "tables": {
        "Property": [["ProductCode", "{11111111-3333-4444-5555-666666666666}"],
                     ["ProductVersion", "1.0.0"],
                     ["UpgradeCode", "{99999999-3333-4444-5555-666666666666}"],
                     ["Manufacturer", "Zoë AB"], ["ARPURLINFOABOUT", "https://example.org/qdv/"],
                     ["ARPHELPLINK", "mailto:b@example.org"]],
        "Environment": [["PATH", "=-*PATH", "[BINDIR];[~]", "qdv.exe"]],
        "InstallExecuteSequence": [[action, "", sequence] for action, sequence in (
            ("FindRelatedProducts", "25"), ("RemoveExistingProducts", "1401"),
            ("RemoveEnvironmentStrings", "3300"), ("WriteEnvironmentStrings", "5200"))],
        "LaunchCondition": [["NOT WIX_DOWNGRADE_DETECTED", "A newer version is installed."]],
    },
}


def without(rows, first):
    return [row for row in rows if row[0] != first]


# (what is wrong, faults of the stand-ins, a change to the first MSI's tables,
# what the failure must say)
FAULTS = [
    ("no PATH entry in the tables", [], {"Environment": []},
     "the Environment table \\[\\] does not put bin first"),
    ("a PATH entry kept on removal", [], {"Environment": [["PATH", "=*PATH", "[BINDIR];[~]",
                                                          "qdv.exe"]]},
     "the Environment table .*'=\\*PATH'.* does not put bin first"),
    ("a PATH entry appended", [], {"Environment": [["PATH", "=-*PATH", "[~];[BINDIR]",
                                                     "qdv.exe"]]},
     "the Environment table .*\\[~\\];\\[BINDIR\\].* does not put bin first"),
    ("no removal of the old version", [],
     {"InstallExecuteSequence": without(FIRST["tables"]["InstallExecuteSequence"],
                                        "RemoveExistingProducts")},
     "InstallExecuteSequence lacks RemoveExistingProducts"),
    ("the old version removed after the PATH is written", [],
     {"InstallExecuteSequence": without(FIRST["tables"]["InstallExecuteSequence"],
                                        "RemoveExistingProducts")
      + [["RemoveExistingProducts", "", "6700"]]},
     "RemoveExistingProducts \\(6700\\) comes after WriteEnvironmentStrings \\(5200\\)"),
    ("no PackageCode", ["no PackageCode"], {}, "qdv.msi: its summary information gives no "
     "PackageCode"),
    ("no refusal of a downgrade", [], {"LaunchCondition": []},
     "no launch condition refuses a downgrade"),
    ("the new version keeps the ProductCode", ["the same ProductCode"], {},
     "have the ProductCodes .* a new version needs a new ProductCode"),
    ("a new version of another UpgradeCode", [], "another UpgradeCode",
     "and the UpgradeCodes \\{88888888-.*, \\{99999999-"),
    ("the new version keeps the PackageCode", ["the same PackageCode"], {},
     "1.0.0 and 1.0.1 have the same PackageCode \\{33333333-"),
    ("a file too many", ["a file too many"], {},
     "after installing qdv.msi, .* holds \\['LICENSE', 'README.txt', 'THIRD-PARTY-NOTICES.txt', "
     "'bin/qdv.exe', 'install.log'\\]"),
    ("another program installed", ["another program"], {},
     "the installed qdv.exe is not the one in qdv.msi"),
    ("no PATH entry", ["no PATH entry"], {}, "the system PATH holds .*bin 0 times"),
    ("the PATH entry twice", ["PATH twice"], {}, "the system PATH holds .*bin 2 times"),
    ("the PATH entry appended", ["a PATH entry appended"], {},
     "after installing qdv.msi, the system PATH is 'C:.*windows;C:.*qdv.*bin', not "
     "'C:.*windows' with C:.*bin put first"),
    ("another PATH entry dropped", ["a PATH entry dropped"], {},
     "after installing qdv.msi, the system PATH is 'C:.*qdv.*bin;C:.*windows', not "
     "'C:.*system32;C:.*windows' with"),
    ("an empty PATH entry after the upgrade", ["x leaves a ;"], {},
     "after installing qdv-1.0.1.msi, the system PATH holds an empty entry: "
     "'C:.*bin;;C:.*system32"),
    ("qdv writes other output", ["other output"], {},
     "^qdv, found on the PATH of a new process, wrote b'QDV.\\\\r\\\\nTomelvik!'"),
    ("cmd does not find qdv", ["cmd misses qdv"], {},
     "cmd /c qdv, found on the PATH of a new process, wrote b'', not"),
    ("not in Installed apps", ["not shown"], {}, "Installed apps does not show qdv.msi"),
    *((f"another {name} in Installed apps", [f"another {name}"], {},
       f"Installed apps shows {name} 'Wine' for qdv.msi, not '{value}'")
      for name, value in (("DisplayName", "qdv"), ("DisplayVersion", "1.0.0"),
                          ("Publisher", "Zoë AB"), ("URLInfoAbout", "https://example.org/qdv/"),
                          ("HelpLink", "mailto:b@example.org"))),
    ("the old version still in Installed apps", ["an old version left shown"], {},
     "after installing qdv-1.0.1.msi, Installed apps still shows \\{11111111"),
    ("a downgrade installed", ["a downgrade"], {}, "qdv.msi installed over qdv-1.0.1.msi"),
    ("the removal fails", ["/x fails"], {}, "msiexec /x .* under Wine failed \\(1\\)"),
    ("the removal leaves files", ["x leaves files"], {}, "msiexec /x left C:.*qdv with \\["),
    ("the removal leaves the PATH entry", ["x leaves PATH"], {},
     "msiexec /x left the system PATH .*qdv.*, not"),
    ("the removal leaves a key", ["x leaves a key"], {},
     "msiexec /x left the registry keys \\['\\[HKLM.*Uninstall.+\\{22222222"),
    ("the folder there before the install", ["a folder before"], {},
     "qdv is there before qdv is installed"),
]


class Installer(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.prefix = self.folder / "prefix"
        (self.prefix / "drive_c").mkdir(parents=True)
        tools = self.folder / "tools"
        tools.mkdir()
        self.tools = {}
        for name, text in (("wine", WINE), ("msiinfo", MSIINFO), ("msiextract", MSIEXTRACT),
                           ("make-msi", MAKE_MSI)):
            self.tools[name] = tools / name
            self.tools[name].write_text(f"#!{sys.executable}\n{text}")
            self.tools[name].chmod(0o755)
        self.tools["launcher"] = tools / "launcher"
        self.tools["launcher"].write_text('#!/bin/sh\n[ "$1" = -R ] && shift\nLAUNCHED=yes exec "$@"\n')
        self.tools["launcher"].chmod(0o755)
        self.msi = self.folder / "qdv.msi"

    def run_check(self, faults=(), tables=None, make_msi=None, prefix=None):
        msi = json.loads(json.dumps(FIRST))
        if tables == "another UpgradeCode":
            # The maker's copy keeps the code; the first MSI built has another.
            (self.tools["make-msi"].with_name("first.msi")).write_text(json.dumps(msi))
            other = "{88888888-3333-4444-5555-666666666666}"
            msi["tables"]["Property"] = [row if row[0] != "UpgradeCode" else [row[0], other]
                                         for row in msi["tables"]["Property"]]
        else:
            msi["tables"].update(tables or {})
            (self.tools["make-msi"].with_name("first.msi")).write_text(json.dumps(msi))
        self.msi.write_text(json.dumps(msi))
        self.tools["wine"].with_name("faults.json").write_text(json.dumps(list(faults)))
        if "a folder before" in faults:
            (self.prefix / "drive_c/Program Files/qdv").mkdir(parents=True)
        arguments = ["--msi", str(self.msi), "--work-dir", str(self.folder / "work"),
                     "--wine", str(self.tools["wine"]), f"--launcher={self.tools['launcher']}",
                     "--launcher=-R",
                     "--msiinfo", str(self.tools["msiinfo"]),
                     "--msiextract", str(self.tools["msiextract"]), "--make-msi",
                     *(make_msi or [str(self.tools["make-msi"]), "-P", "QdvMsi.cmake"])]
        with mock.patch.dict(os.environ, {"WINEPREFIX": str(self.prefix if prefix is None
                                                            else prefix)}):
            return installer.check(arguments)

    def test_a_good_installer_passes(self):
        self.assertIn("leaves nothing once removed", self.run_check())

    def test_each_fault_fails(self):
        for name, faults, tables, failure in FAULTS:
            with self.subTest(name):
                shutil.rmtree(self.prefix)
                (self.prefix / "drive_c").mkdir(parents=True)
                with self.assertRaisesRegex(CheckFailed, failure):
                    self.run_check(faults, tables)

    def test_each_wrong_setting_fails(self):
        for name, settings, failure in [
                ("no WINEPREFIX", {"prefix": ""}, "WINEPREFIX names no Wine prefix"),
                ("a maker without -P", {"make_msi": ["cmake", "QdvMsi.cmake"]},
                 "--make-msi must end in -P <script>: \\['cmake', 'QdvMsi.cmake'\\]")]:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, failure):
                self.run_check(**settings)

    def test_a_hanging_msiexec_fails_saying_so(self):
        with mock.patch.object(installer, "TIMEOUT", 1), self.assertRaisesRegex(
                CheckFailed, "time ran out after 1 s waiting for Wine's msiexec /i .* to end"):
            self.run_check(["/i hangs"])


if __name__ == "__main__":
    unittest.main()
