"""publisher.py --source-dir DIR --work-dir DIR --cmake CMAKE --cpack CPACK
       --preset PRESET --runtimes LIBRARY... --architecture DEB_ARCH
       [--msiinfo MSIINFO --make-msi COMMAND...]

Configures these sources with the publisher settings of a table, ordinary and
hostile. A value that is not what its setting is (a name with an address, an
address, an https URL, a name) must stop the configure with an error that
names the setting; the others must come out of every package, its documents
and its SBOM exactly as given (package.py and sbom.py judge them), and out
of the Property table of an MSI that --make-msi (the cmake command of
QdvMsi.cmake, ending in -P <script>) makes of a few files. None may
run a command: each hostile value would create a file that must not appear.
"""

import argparse
import json
import pathlib
import shutil
import subprocess

from common import fail, main, run
import package as package_check
import sbom as sbom_check

SETTINGS = ("QDV_PACKAGE_CONTACT", "QDV_BUG_REPORT", "QDV_HOMEPAGE", "QDV_VENDOR")


def hostile(canary):
    """Values that would run `touch <canary>` if a format let them."""
    touch = f"touch {canary}"
    return {
        "rpm": f"%({touch})",
        "lua": f'%{{lua: os.execute("{touch}")}}',
        "cmake": f'") execute_process(COMMAND {touch}) #',
        "cmake_newline": f'")\nexecute_process(COMMAND {touch})\n#',
        "shell": f"$({touch}) `{touch}`",
    }


def accepted(canary):
    h = hostile(canary)
    return {
        "QDV_PACKAGE_CONTACT": f'Zoë {h["rpm"]} {h["lua"]} \\b\\ "q" [x; y] {h["cmake"]} <zoe.o\'b+%x@example.org>',
        "QDV_BUG_REPORT": "bugs+%25{x}$HOME'q@example.org",
        "QDV_HOMEPAGE": "https://example.org/%25(touch%20x)/%7Blua:os.execute('x')%7D/$(id);a=1",
        "QDV_VENDOR": f'Ådahl & Söner 🦊 {h["rpm"]} {h["shell"]} \\ 100% [Ltd; AB] {h["cmake"]}',
    }


def refused(canary):
    h = hostile(canary)
    return [
        ("QDV_PACKAGE_CONTACT", "Jane Doe"),
        ("QDV_PACKAGE_CONTACT", ""),
        ("QDV_PACKAGE_CONTACT", f"{h['cmake_newline']} <a@example.org>"),
        ("QDV_PACKAGE_CONTACT", "Jane\n -- Doe <a@example.org>"),
        ("QDV_BUG_REPORT", "b\\ug@example.org"),
        ("QDV_BUG_REPORT", ""),
        ("QDV_BUG_REPORT", f"{h['rpm']}@example.org"),
        ("QDV_HOMEPAGE", "http://example.org/"),
        ("QDV_HOMEPAGE", f"https://example.org/{h['rpm']}"),
        ("QDV_HOMEPAGE", f"https://example.org/{h['lua']}"),
        ("QDV_HOMEPAGE", f"https://example.org/{h['cmake_newline']}"),
        ("QDV_HOMEPAGE", ""),
        ("QDV_VENDOR", ""),
        ("QDV_VENDOR", f"Example{h['cmake_newline']}"),
        ("QDV_VENDOR", "Example\tLtd"),
        ("QDV_DOWNLOAD_URL", "http://example.org/qdv/"),
        ("QDV_DOWNLOAD_URL", "https://example.org/qdv"),
        ("QDV_DOWNLOAD_URL", "https://example.org/q dv/"),
        ("QDV_DOWNLOAD_URL", "https://example.org/q'dv/"),
        ("QDV_DOWNLOAD_URL", f"https://example.org/{h['cmake_newline']}/"),
        ("QDV_WINGET_PACKAGE_ID", "qdv"),
        ("QDV_WINGET_PACKAGE_ID", "Example.q dv"),
        ("QDV_WINGET_PACKAGE_ID", "Example/qdv.qdv"),
        ("QDV_WINGET_PACKAGE_ID", "Example..qdv"),
        ("QDV_WINGET_PACKAGE_ID", "A" * 33 + ".qdv"),
        ("QDV_WINGET_PACKAGE_ID", ".".join("abcdefghi")),
    ]


def cmake_bracket(value):
    """<value> as a CMake bracket argument, which holds any text as it is."""
    equals = ""
    while f"]{equals}]" in value or value.endswith("]" + equals):
        equals += "="
    # A newline right after the opening bracket would be dropped.
    return f"[{equals}[\n{value}]{equals}]"


def settings_script(path, values):
    lines = [f"set({name} {cmake_bracket(value)} CACHE STRING \"\" FORCE)" for name, value in values.items()]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


def publisher_json(path, values):
    contact = values["QDV_PACKAGE_CONTACT"]
    name, _, email = contact.rpartition(" <")
    data = {**values, "QDV_CONTACT_NAME": name, "QDV_CONTACT_EMAIL": email.rstrip(">")}
    path.write_text(json.dumps(data, ensure_ascii=False), encoding="utf-8")


def check_refused(result, setting, value):
    if result.returncode == 0:
        fail(f"{setting}={value!r} was accepted")
    if f"{setting} must be" not in result.stderr:
        fail(f"{setting}={value!r} was refused without an error naming it:\n{result.stderr}")


def check(argv=None):
    parser = argparse.ArgumentParser()
    for option in ("--source-dir", "--work-dir", "--cmake", "--cpack", "--preset", "--architecture"):
        parser.add_argument(option, required=True)
    parser.add_argument("--runtimes", nargs="*", default=[])
    parser.add_argument("--version", required=True)
    parser.add_argument("--msiinfo")
    # Last on the command line: everything after it, options included.
    parser.add_argument("--make-msi", nargs=argparse.REMAINDER, default=[])
    args = parser.parse_args(argv)
    work = pathlib.Path(args.work_dir).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    canary = work / "pwned"

    for index, (setting, value) in enumerate(refused(canary)):
        values = {**accepted(canary), setting: value}
        script = work / f"refused-{index}.cmake"
        settings_script(script, values)
        result = subprocess.run([args.cmake, "--preset", "release", "-S", args.source_dir,
                                 "-B", str(work / f"refused-{index}"), "-C", str(script)],
                                capture_output=True, text=True)
        check_refused(result, setting, value)
        shutil.rmtree(work / f"refused-{index}", ignore_errors=True)

    values = accepted(canary)
    script = work / "accepted.cmake"
    settings_script(script, values)
    expected = work / "publisher.json"
    publisher_json(expected, values)
    build = work / "build"
    run([args.cmake, "--preset", args.preset, "-S", args.source_dir, "-B", str(build),
         "-C", str(script), "-DQDV_SBOM=ON"])
    run([args.cmake, "--build", str(build)])
    commit = run(["git", "-C", args.source_dir, "rev-parse", "HEAD"]).strip()
    epoch = run(["git", "-C", args.source_dir, "log", "-1", "--format=%ct"]).strip()
    common = ["--cmake", args.cmake, "--version", args.version, "--publisher", str(expected)]
    for mode in ("deb", "rpm", "tgz"):
        package_check.check(["--mode", mode, "--build-dir", str(build), "--work-dir",
                             str(work / mode), "--cpack", args.cpack, "--static-pie",
                             "--runtimes", *args.runtimes, f"--architecture={args.architecture}",
                             *common])
        made = sorted((work / mode / "out").glob("*.cdx.json"))
        if len(made) != 1:
            fail(f"cpack made {made}, not one SBOM")
        sbom_check.check(["--package", str(made[0])[:-len(".cdx.json")], "--work-dir",
                          str(work / f"{mode}-sbom"), f"--architecture={args.architecture}",
                          "--commit", commit, "--source-date-epoch", epoch,
                          "--runtimes", *args.runtimes, *common])
    if args.make_msi:
        tree = work / "msi-tree"
        (tree / "bin").mkdir(parents=True)
        for name in ("bin/qdv.exe", "README.md", "LICENSE", "THIRD-PARTY-NOTICES.txt"):
            (tree / name).write_bytes(b"a file of the package\r\n")
        msi = work / "qdv.msi"
        run([*args.make_msi[:-2], f"-DTREE={tree}", f"-DVERSION={args.version}",
             f"-DOUTPUT={msi}", f"-DPUBLISHER={expected}", *args.make_msi[-2:]])
        package_check.check_msi(args.msiinfo, msi, values["QDV_VENDOR"], values["QDV_HOMEPAGE"],
                                values["QDV_BUG_REPORT"], values["QDV_PACKAGE_CONTACT"])
    if canary.exists() or any(work.rglob("pwned")):
        fail("a publisher setting ran a command: it made " + str(canary))
    made = ".deb, .rpm, .tar.gz, their SBOMs" + (" and an MSI" if args.make_msi else "")
    return (f"{len(refused(canary))} values refused, each naming its setting; the others come "
            f"out of the {made} as given, and none ran a command")


if __name__ == "__main__":
    main(check)
