"""python3 installer.py --msi FILE --work-dir DIR --wine WINE [--launcher=WORD...]
       --msiinfo MSIINFO --msiextract MSIEXTRACT --make-msi COMMAND...

Installs the MSI under Wine, started behind the launcher's words, in the
prefix that WINEPREFIX names (a new one), as `msiexec /i ... /qn` does, and
fails unless: it puts exactly its files into C:\\Program Files\\qdv; the
system PATH is then what it was with bin put first, once, and no empty
entry; a new process finds qdv on it, started by Wine's loader and by
`cmd /c qdv`, and it writes the program's output; Installed apps (the
Uninstall key) shows its name, version, publisher, home page and help link
as its Property table gives them; a second MSI of the next version, which
--make-msi builds from the same files (the cmake command after it, ending in
-P QdvMsi.cmake, given -DTREE=, -DVERSION= and -DOUTPUT= besides), with
another ProductCode and PackageCode and the same UpgradeCode, replaces it
as cleanly, leaving one copy; the first, installed again, is refused; and
`msiexec /x` leaves no file, folder or registry key of qdv's, and the system
PATH as it was, byte for byte. The tables are read with msiinfo first: they
must hold the PATH entry, its actions, the removal of an older version
before the PATH is written, and the refusal of a downgrade.
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess

from common import expected_output, fail, main, run

INSTALL_DIR = "C:\\Program Files\\qdv"
FILES = {"bin/qdv.exe", "README.txt", "LICENSE", "THIRD-PARTY-NOTICES.txt"}
OUTPUT = expected_output(b"\r\n")
ENVIRONMENT = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
UNINSTALL = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# Far above a start of msiexec on a busy machine; only a hang reaches it.
TIMEOUT = 600


def table(msiinfo, msi, name):
    """The rows of table <name>, each a list of its columns."""
    return [line.split("\t") for line in run([msiinfo, "export", str(msi), name]).splitlines()[3:]]


def check_tables(msiinfo, msi):
    properties = dict(row[:2] for row in table(msiinfo, msi, "Property"))
    environment = table(msiinfo, msi, "Environment")
    # Put first: Wine leaves the ";" before a last entry that it takes out.
    if [row[1:3] for row in environment] != [["=-*PATH", "[BINDIR];[~]"]]:
        fail(f"{msi.name}: the Environment table {environment} does not put bin first on the "
             "system PATH and take it off on removal")
    actions = {row[0]: int(row[2]) for row in table(msiinfo, msi, "InstallExecuteSequence")}
    for action in ("WriteEnvironmentStrings", "RemoveEnvironmentStrings", "FindRelatedProducts",
                   "RemoveExistingProducts"):
        if action not in actions:
            fail(f"{msi.name}: InstallExecuteSequence lacks {action}")
    # Removed later, the old version would take out the entry that the new
    # one found there and kept.
    if actions["RemoveExistingProducts"] > actions["WriteEnvironmentStrings"]:
        fail(f"{msi.name}: RemoveExistingProducts ({actions['RemoveExistingProducts']}) comes "
             f"after WriteEnvironmentStrings ({actions['WriteEnvironmentStrings']})")
    summary = run([msiinfo, "suminfo", str(msi)])
    match = re.search(r"^Revision number \(UUID\): (\{[0-9A-F-]{36}\})$", summary, re.M)
    if not match:
        fail(f"{msi.name}: its summary information gives no PackageCode:\n{summary}")
    properties["PackageCode"] = match.group(1)
    conditions = [row[0] for row in table(msiinfo, msi, "LaunchCondition")]
    if "NOT WIX_DOWNGRADE_DETECTED" not in conditions:
        fail(f"{msi.name}: no launch condition refuses a downgrade: {conditions}")
    return properties


class Wine:
    def __init__(self, wine, launcher):
        self.command = [*launcher, wine]

    def run(self, *arguments, check=True, cwd=None):
        what = " ".join(arguments)
        try:
            result = subprocess.run([*self.command, *arguments], stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=TIMEOUT, cwd=cwd)
        except subprocess.TimeoutExpired:
            fail(f"time ran out after {TIMEOUT} s waiting for Wine's {what} to end")
        if check and result.returncode != 0:
            fail(f"{what} under Wine failed ({result.returncode}):\n"
                 f"{result.stdout.decode(errors='replace')}{result.stderr.decode(errors='replace')}")
        return result

    def query(self, key):
        """The values of <key> as {name: data}, or None when it is absent."""
        result = self.run("reg", "query", key, check=False)
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.decode("utf-8", errors="replace").splitlines():
            match = re.match(r"^    (\S+)    REG_\w+    ?(.*)$", line)
            if match:
                values[match.group(1)] = match.group(2).strip()
        return values

    def path(self):
        """The system PATH as the registry holds it."""
        return (self.query(ENVIRONMENT) or {}).get("PATH", "")

    def registry_keys(self, work):
        """Every key under HKLM\\Software and HKLM\\System, as reg export writes them."""
        keys = set()
        for root in ("HKLM\\Software", "HKLM\\System"):
            out = work / "export.reg"
            out.unlink(missing_ok=True)
            self.run("reg", "export", root, str(out).replace("/", "\\"), "/y")
            text = out.read_bytes().decode("utf-16")
            keys |= {line for line in text.splitlines() if line.startswith("[")}
        return keys


def installed_files(prefix):
    root = pathlib.Path(prefix) / "drive_c/Program Files/qdv"
    if not root.exists():
        return None
    return {str(p.relative_to(root)) for p in root.rglob("*") if p.is_file()}


def packed(code):
    """A GUID as Windows Installer keys its registry entries: each part reversed."""
    parts = code.strip("{}").split("-")
    swapped = [p[::-1] for p in parts[:3]]
    swapped += ["".join(p[i:i + 2][::-1] for i in range(0, len(p), 2)) for p in parts[3:]]
    return "".join(swapped)


def parse_arguments(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--msi", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--launcher", action="append", default=[])
    parser.add_argument("--msiinfo", required=True)
    parser.add_argument("--msiextract", required=True)
    parser.add_argument("--make-msi", nargs=argparse.REMAINDER, required=True)
    return parser.parse_args(argv)


def make_next_msi(args, first, work, higher):
    """The second MSI: the first's files, of a higher version. Leaves the first's files
    in <work>/extracted."""
    run([args.msiextract, "--directory", str(work / "extracted"), str(first)])
    tree = work / "tree"
    (tree / "bin").mkdir(parents=True)
    for name in FILES:
        source = work / "extracted/qdv" / name
        shutil.copyfile(source, tree / ("README.md" if name == "README.txt" else name))
    second = work / f"qdv-{higher}.msi"
    if args.make_msi[-2:-1] != ["-P"]:
        fail(f"--make-msi must end in -P <script>: {args.make_msi}")
    run([*args.make_msi[:-2], f"-DTREE={tree}", f"-DVERSION={higher}", f"-DOUTPUT={second}",
         *args.make_msi[-2:]])
    return second


def check_codes(properties, upgraded, higher):
    """The two versions' ProductCodes, once the second is seen to be an upgrade of the first."""
    version = properties["ProductVersion"]
    codes = {properties["ProductCode"], upgraded["ProductCode"]}
    if len(codes) != 2 or upgraded["UpgradeCode"] != properties["UpgradeCode"]:
        fail(f"{version} and {higher} have the ProductCodes {codes} and the UpgradeCodes "
             f"{properties['UpgradeCode']}, {upgraded['UpgradeCode']}: a new version needs a "
             "new ProductCode and the same UpgradeCode")
    if upgraded["PackageCode"] == properties["PackageCode"]:
        fail(f"{version} and {higher} have the same PackageCode {properties['PackageCode']}: "
             "another package needs another")
    return codes


def check_installed_files(prefix, work, msi):
    files = installed_files(prefix)
    if files != FILES:
        fail(f"after installing {msi.name}, {INSTALL_DIR} holds {sorted(files or [])}, "
             f"not {sorted(FILES)}")
    program = pathlib.Path(prefix) / "drive_c/Program Files/qdv/bin/qdv.exe"
    if program.read_bytes() != (work / "extracted/qdv/bin/qdv.exe").read_bytes():
        fail(f"the installed qdv.exe is not the one in {msi.name}")


def check_installed_path(wine, msi, path_before):
    """The system PATH is the one before, with bin put first, once."""
    path = wine.path()
    entries = path.split(";")
    ours = [e for e in entries if e.rstrip("\\").lower() == f"{INSTALL_DIR}\\bin".lower()]
    if len(ours) != 1:
        fail(f"after installing {msi.name}, the system PATH holds {INSTALL_DIR}\\bin "
             f"{len(ours)} times, not once: {path!r}")
    # Wine's cmd stops searching at an empty entry.
    if "" in entries:
        fail(f"after installing {msi.name}, the system PATH holds an empty entry: {path!r}")
    if entries[0] not in ours or ";".join(entries[1:]) != path_before:
        fail(f"after installing {msi.name}, the system PATH is {path!r}, not {path_before!r} "
             f"with {INSTALL_DIR}\\bin put first")


def check_found_on_path(wine, empty):
    # Found as CreateProcess searches and as a command prompt does; an
    # empty folder keeps either search off the current one.
    for command in (["qdv"], ["cmd", "/c", "qdv"]):
        result = wine.run(*command, cwd=empty)
        if result.stdout != OUTPUT:
            fail(f"{' '.join(command)}, found on the PATH of a new process, wrote "
                 f"{result.stdout!r}, not {OUTPUT!r}")


def check_installed_apps(wine, msi, values, codes):
    """Installed apps shows <msi> as its Property table gives it, and no other of <codes>."""
    shown = wine.query(f"{UNINSTALL}\\{values['ProductCode']}")
    if shown is None:
        fail(f"Installed apps does not show {msi.name}")
    for name, value in {"DisplayName": "qdv", "DisplayVersion": values["ProductVersion"],
                        "Publisher": values["Manufacturer"],
                        "URLInfoAbout": values["ARPURLINFOABOUT"],
                        "HelpLink": values["ARPHELPLINK"]}.items():
        if shown.get(name) != value:
            fail(f"Installed apps shows {name} {shown.get(name)!r} for {msi.name}, not {value!r}")
    for code in codes - {values["ProductCode"]}:
        if wine.query(f"{UNINSTALL}\\{code}") is not None:
            fail(f"after installing {msi.name}, Installed apps still shows {code}")


def stage_packages(prefix, msis):
    """Each MSI's path from C:. A Windows path holds at most 260 characters, and Wine's
    msiexec quietly installs nothing from a package deeper than that."""
    packages = pathlib.Path(prefix) / "drive_c/qdv-packages"
    packages.mkdir(exist_ok=True)
    for msi in msis:
        shutil.copyfile(msi, packages / msi.name)
    return [f"C:\\qdv-packages\\{msi.name}" for msi in msis]


def check_removed(wine, prefix, work, path_before, keys_before, codes, upgrade_code):
    """No file, PATH entry or registry key of qdv's is left."""
    if installed_files(prefix) is not None:
        fail(f"msiexec /x left {INSTALL_DIR} with {sorted(installed_files(prefix))}")
    if wine.path() != path_before:
        fail(f"msiexec /x left the system PATH {wine.path()!r}, not {path_before!r}")
    marks = {"qdv", *(packed(c).lower() for c in codes | {upgrade_code}),
             *(c.strip("{}").lower() for c in codes | {upgrade_code})}
    left = sorted(k for k in wine.registry_keys(work) - keys_before
                  if any(m in k.lower() for m in marks))
    if left:
        fail(f"msiexec /x left the registry keys {left}")


def check(argv=None):
    args = parse_arguments(argv)
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        fail("WINEPREFIX names no Wine prefix")
    work = pathlib.Path(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    first = pathlib.Path(args.msi).resolve()
    wine = Wine(args.wine, args.launcher)

    properties = check_tables(args.msiinfo, first)
    fields = properties["ProductVersion"].split(".")
    higher = ".".join(fields[:-1] + [str(int(fields[-1]) + 1)])
    second = make_next_msi(args, first, work, higher)
    upgraded = check_tables(args.msiinfo, second)
    codes = check_codes(properties, upgraded, higher)

    empty = work / "empty"
    empty.mkdir()
    path_before = wine.path()
    keys_before = wine.registry_keys(work)
    if installed_files(prefix) is not None:
        fail(f"{INSTALL_DIR} is there before qdv is installed")

    def expect_installed(msi, values):
        check_installed_files(prefix, work, msi)
        check_installed_path(wine, msi, path_before)
        check_found_on_path(wine, empty)
        check_installed_apps(wine, msi, values, codes)

    first_c, second_c = stage_packages(prefix, (first, second))
    wine.run("msiexec", "/i", first_c, "/qn")
    expect_installed(first, properties)
    wine.run("msiexec", "/i", second_c, "/qn")
    expect_installed(second, upgraded)
    if wine.run("msiexec", "/i", first_c, "/qn", check=False).returncode == 0:
        fail(f"{first.name} installed over {second.name}, a newer version")
    expect_installed(second, upgraded)

    wine.run("msiexec", "/x", second_c, "/qn")
    check_removed(wine, prefix, work, path_before, keys_before, codes, properties["UpgradeCode"])
    return (f"{first.name} installs, puts qdv first on the PATH, shows in Installed apps, gives "
            f"way to {higher}, is refused over it, and leaves nothing once removed, the PATH as "
            "it was")


if __name__ == "__main__":
    main(check)
