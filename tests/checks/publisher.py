"""publisher.py --source-dir DIR --work-dir DIR --cmake CMAKE --cpack CPACK
       --target ENTRY --runtimes LIBRARY... --architecture DEB_ARCH
       [--windows-target ENTRY ...] [--msiinfo MSIINFO --make-msi COMMAND...]

Configures these sources with the publisher settings of a table, ordinary and
hostile (the packages with the target preset for ENTRY of cmake/targets.json). A value that is not what its setting is (a name with an address, an
address, an https URL, a name) must stop the configure with an error that
names the setting; the others must come out of every package, its documents
and its SBOM exactly as given (package.py and sbom.py judge them), and out
of the Property table of an MSI that --make-msi (the cmake command of
QdvMsi.cmake, ending in -P <script>) makes of a few files. None may
run a command: each hostile value would create a file that must not appear.
A configure without a preset (the plain build, which runs no Python) must
refuse every value that some format would quote, saying so, and name the
values it takes in its man page and README as given.
A SOURCE_DATE_EPOCH that is not a time from 1970 to this machine's clock and
below 2^32 must be refused too, naming it, and so must one that differs from
the configure's when cpack runs (late), before cpack makes anything.
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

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
        # No command, but a reader that took them for names would rewrite them.
        "names": "@CMAKE_COMMAND@ @CPACK_PACKAGE_VENDOR@ ${CMAKE_COMMAND} $ENV{HOME}",
    }


def accepted(canary):
    h = hostile(canary)
    return {
        # rpmbuild drops a packager that starts with %.
        "QDV_PACKAGE_CONTACT": f'{h["rpm"]} Zoë % %% %{{ {h["lua"]} \\b\\ "q" [x; y] {h["names"]} <zoe.o\'b+%x@example.org>',
        "QDV_BUG_REPORT": "bugs+%25{x}%%{$HOME'q@example.org",
        "QDV_HOMEPAGE": "https://example.org/%25(touch%20x)/%7Blua:os.execute('x')%7D/$(id);a=1/@CMAKE_COMMAND@/@CPACK_PACKAGE_VENDOR@",
        "QDV_VENDOR": f'%{{ Söner 🦊 & {h["shell"]} \\ \\n 100% %% [Ltd; AB] {h["cmake"]} {h["names"]}',
    }


# Values that would pass for what their setting is, but that a reader of the
# release set refuses: winget's Publisher holds two characters or more and its
# PackageIdentifier no space of any kind (\s), and Scoop's url no $.
# manifests_test.py shows each to those readers' schemas.
READERS_REFUSE = [
    ("QDV_VENDOR", "X", "two characters or more"),
    ("QDV_VENDOR", "ö", "two characters or more"),
    ("QDV_DOWNLOAD_URL", "https://example.org/$version/", "with quotes, $ and any"),
    ("QDV_WINGET_PACKAGE_ID", "Example\u00a0Ltd.qdv", "spaces (of any kind)"),
    ("QDV_WINGET_PACKAGE_ID", "Example.q\u3000dv", "spaces (of any kind)"),
]


def refused(canary):
    """(setting, value, what the error must say besides the setting's name)."""
    h = hostile(canary)
    rows = [
        ("QDV_PACKAGE_CONTACT", "Jane Doe", ""),
        ("QDV_PACKAGE_CONTACT", "", ""),
        ("QDV_PACKAGE_CONTACT", f"{h['cmake_newline']} <a@example.org>", "U+000A"),
        ("QDV_PACKAGE_CONTACT", "Jane\n -- Doe <a@example.org>", "U+000A"),
        ("QDV_PACKAGE_CONTACT", "Jane <a@example.org>\n%post\n" + f"touch {canary}", "U+000A"),
        ("QDV_BUG_REPORT", "b\\ug@example.org", ""),
        ("QDV_BUG_REPORT", 'b"ug@example.org', ""),
        ("QDV_BUG_REPORT", "zoë@example.org", ""),
        ("QDV_BUG_REPORT", "", ""),
        ("QDV_BUG_REPORT", f"{h['rpm']}@example.org", ""),
        ("QDV_BUG_REPORT", "<SOURCE_DIR>@example.org", ""),
        ("QDV_BUG_REPORT", "$<1:x>@example.org", ""),
        ("QDV_BUG_REPORT", "@CMAKE_COMMAND@", ""),
        ("QDV_HOMEPAGE", "http://example.org/", ""),
        ("QDV_HOMEPAGE", f"https://example.org/{h['rpm']}", ""),
        ("QDV_HOMEPAGE", f"https://example.org/{h['lua']}", ""),
        ("QDV_HOMEPAGE", f"https://example.org/{h['cmake_newline']}", "U+000A"),
        ("QDV_HOMEPAGE", "https://example.org/100%", ""),
        ("QDV_HOMEPAGE", "https://example.org/%%", ""),
        ("QDV_HOMEPAGE", "https://example.org/%{x}", ""),
        ("QDV_HOMEPAGE", "https://example.org/a\\b", ""),
        ("QDV_HOMEPAGE", 'https://example.org/"q"', ""),
        ("QDV_HOMEPAGE", "https://example.org/zoë", ""),
        ("QDV_HOMEPAGE", "https://example.org/<SOURCE_DIR>", ""),
        ("QDV_HOMEPAGE", "https://example.org/$<1:x>", ""),
        ("QDV_HOMEPAGE", "", ""),
        ("QDV_VENDOR", "", ""),
        ("QDV_VENDOR", f"Example{h['cmake_newline']}", "U+000A"),
        ("QDV_VENDOR", "Example\tLtd", "U+0009"),
        ("QDV_VENDOR", "Example\x7fLtd", "U+007F"),
        # A man page line that would read another file.
        ("QDV_VENDOR", "Example\n.so /etc/passwd", "U+000A"),
        ("QDV_VENDOR", "ö" * 257, "at most 256 characters"),
        ("QDV_PACKAGE_CONTACT", "x" * 242 + " <a@example.org>", "at most 256 characters"),
        ("QDV_DOWNLOAD_URL", "http://example.org/qdv/", ""),
        ("QDV_DOWNLOAD_URL", "https://example.org/qdv", ""),
        ("QDV_DOWNLOAD_URL", "https://example.org/q dv/", ""),
        ("QDV_DOWNLOAD_URL", "https://example.org/q'dv/", ""),
        ("QDV_DOWNLOAD_URL", f"https://example.org/{h['cmake_newline']}/", "U+000A"),
        ("QDV_WINGET_PACKAGE_ID", "qdv", ""),
        ("QDV_WINGET_PACKAGE_ID", "Example.q dv", ""),
        ("QDV_WINGET_PACKAGE_ID", "Example/qdv.qdv", ""),
        ("QDV_WINGET_PACKAGE_ID", "Example..qdv", ""),
        ("QDV_WINGET_PACKAGE_ID", "A" * 33 + ".qdv", ""),
        ("QDV_WINGET_PACKAGE_ID", ".".join("abcdefghi"), ""),
    ]
    rows += READERS_REFUSE
    # Not text, or characters some readers take for the end of a line or field;
    # \udcXX is the byte XX (written with surrogateescape).
    for setting in SETTINGS:
        rows += [
            (setting, "Ex\udcffample", "FF at byte 2"),
            (setting, "\udc80", "80 at byte 0"),
            (setting, "Ex\udce2\udc82", "E2 82 at byte 2"),
        ]
    # Angle brackets delimit the contact's address, so no name holds them:
    # ExternalProject's <SOURCE_DIR> and generator expressions never reach it.
    for name in ("<SOURCE_DIR>", "<BINARY_DIR>", "$<1:x>"):
        rows += [("QDV_VENDOR", f"Example {name}", ""),
                 ("QDV_PACKAGE_CONTACT", f"Jane {name} <a@example.org>", "")]
    for setting, make in (("QDV_VENDOR", "Ex{}ample"), ("QDV_PACKAGE_CONTACT", "Ex{}ample <a@example.org>")):
        for char in ("\u0085", "\u009b", "\u2028", "\u2029", "\ufeff"):
            rows.append((setting, make.format(char), f"U+{ord(char):04X}"))
    # The source date, from the environment, dates every package and signature.
    now = int(time.time())
    rows += [
        ("SOURCE_DATE_EPOCH", "-1", "whole number of seconds"),
        ("SOURCE_DATE_EPOCH", "1e9", "whole number of seconds"),
        ("SOURCE_DATE_EPOCH", "1700000000 ", "whole number of seconds"),
        ("SOURCE_DATE_EPOCH", str(now + 3600), "later than this machine's clock"),
        ("SOURCE_DATE_EPOCH", str(now + 10**8), "later than this machine's clock"),
        ("SOURCE_DATE_EPOCH", str(2**32), "below 2^32"),
        ("SOURCE_DATE_EPOCH", str(2**32 + 1), "below 2^32"),
        ("SOURCE_DATE_EPOCH", "1" + "0" * 20, "below 2^32"),
    ]
    return rows


# A build without the factory's options runs no Python: it takes only values
# that no format quotes but for roff's hyphen, and refuses every other,
# saying so.
PLAIN_REFUSED = [
    ("QDV_VENDOR", "Söner"), ("QDV_VENDOR", "Example\\Ltd"),
    ("QDV_VENDOR", "100%"), ("QDV_VENDOR", '"q"'), ("QDV_VENDOR", "$HOME"),
    ("QDV_VENDOR", "[Ltd; AB]"), ("QDV_VENDOR", "`id`"), ("QDV_VENDOR", ".so /etc/passwd"),
    ("QDV_BUG_REPORT", "bugs@example.org\n.so /etc/passwd"),
    ("QDV_HOMEPAGE", "https://example.org/%7Bx%7D/"),
]
PLAIN_ACCEPTED = {"QDV_VENDOR": "Example-Sons & Co (AB)", "QDV_BUG_REPORT": "bugs+qdv@example.org",
                  "QDV_HOMEPAGE": "https://example-sons.org/qdv/"}


def check_plain(args, work):
    """The plain build's refusals, and the values it takes in its documents as given."""
    for index, (setting, value) in enumerate(PLAIN_REFUSED):
        script = work / f"plain-refused-{index}.cmake"
        settings_script(script, {setting: value})
        result = subprocess.run([args.cmake, "-S", args.source_dir, "-B", str(work / f"plain-{index}"),
                                 "-C", str(script)], capture_output=True, text=True, errors="replace")
        check_refused(result, setting, value, "plain ASCII")
        shutil.rmtree(work / f"plain-{index}", ignore_errors=True)
    script = work / "plain-accepted.cmake"
    settings_script(script, PLAIN_ACCEPTED)
    build = work / "plain"
    run([args.cmake, "-S", args.source_dir, "-B", str(build), "-C", str(script)])
    check_plain_documents(build / "documents", PLAIN_ACCEPTED)
    shutil.rmtree(build, ignore_errors=True)


def check_plain_documents(documents, values):
    # roff's hyphen is the one character the plain build quotes.
    for document, form in (("qdv.1", lambda value: value.replace("-", "\\-")),
                           ("README.md", lambda value: value)):
        text = (documents / document).read_text(encoding="utf-8")
        for setting, value in values.items():
            if form(value) not in text:
                fail(f"the plain build's {document} does not name {setting} {value!r}")


def cmake_bracket(value):
    """<value> as a CMake bracket argument, which holds any text as it is."""
    equals = ""
    while f"]{equals}]" in value or value.endswith("]" + equals):
        equals += "="
    # A newline right after the opening bracket would be dropped.
    return f"[{equals}[\n{value}]{equals}]"


def settings_script(path, values):
    lines = [f"set({name} {cmake_bracket(value)} CACHE STRING \"\" FORCE)" for name, value in values.items()]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8", errors="surrogateescape")


def expected_manifest(path, values):
    """What the checks read of a build's manifest: its publisher, from the values given."""
    contact = values["QDV_PACKAGE_CONTACT"]
    name, _, email = contact.rpartition(" <")
    data = {**values, "QDV_CONTACT_NAME": name, "QDV_CONTACT_EMAIL": email.rstrip(">")}
    path.write_text(json.dumps({"publisher": data}, ensure_ascii=False), encoding="utf-8")


def check_refused(result, setting, value, reason=""):
    if result.returncode == 0:
        fail(f"{setting}={value!r} was accepted")
    said = " ".join(result.stderr.split())  # messages are wrapped
    if f"{setting} must" not in said or reason not in said:
        fail(f"{setting}={value!r} was refused without an error naming it and {reason!r}:\n{result.stderr}")


def late_dates(epoch):
    """SOURCE_DATE_EPOCH values that cpack must refuse after a configure dated
    epoch: each would date the packages otherwise than their documents."""
    return ["", str(epoch - 1), str(epoch + 1), str(2**32), "0", f"{epoch} ", "soon"]


def check_late_refused(result, value, out):
    """result: cpack's, given SOURCE_DATE_EPOCH=value, making packages in out."""
    said = " ".join((result.stdout + result.stderr).split())
    if result.returncode == 0 or f"SOURCE_DATE_EPOCH is '{value}' here" not in said:
        fail(f"cpack took SOURCE_DATE_EPOCH={value!r}, later than the configure, without "
             f"refusing it by name ({result.returncode}):\n{result.stdout}{result.stderr}")
    made = sorted(path.name for path in out.glob("qdv*")) if out.is_dir() else []
    if made:
        fail(f"cpack refused SOURCE_DATE_EPOCH={value!r} but made {made}")


def check_late_dates(args, build, work):
    epoch = int(json.loads((build / "qdv-build.json").read_text())["source_date_epoch"])
    for index, value in enumerate(late_dates(epoch)):
        out = work / f"late-{index}"
        result = subprocess.run([args.cpack, "--config", str(build / "CPackConfig.cmake"),
                                 "-G", "External", "-B", str(out)], capture_output=True, text=True,
                                env=dict(os.environ, SOURCE_DATE_EPOCH=value))
        check_late_refused(result, value, out)
        shutil.rmtree(out, ignore_errors=True)


def check(argv=None):
    parser = argparse.ArgumentParser()
    for option in ("--source-dir", "--work-dir", "--cmake", "--cpack", "--target", "--architecture"):
        parser.add_argument(option, required=True)
    parser.add_argument("--runtimes", nargs="*", default=[])
    parser.add_argument("--windows-target")
    parser.add_argument("--windows-architecture")
    parser.add_argument("--windows-runtimes", nargs="*", default=[])
    # One word each (--windows-launcher=WORD), as --make-msi takes the rest of the line.
    parser.add_argument("--windows-launcher", action="append", default=[])
    parser.add_argument("--version", required=True)
    parser.add_argument("--msiinfo")
    # Last on the command line: everything after it, options included.
    parser.add_argument("--make-msi", nargs=argparse.REMAINDER, default=[])
    args = parser.parse_args(argv)
    work = pathlib.Path(args.work_dir).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    # Short, so that the values stay within their length wherever the checkout is.
    canary_dir = pathlib.Path(tempfile.mkdtemp(prefix="qdv-"))
    canary = canary_dir / "pwned"
    try:
        return run_cases(args, work, canary)
    finally:
        shutil.rmtree(canary_dir, ignore_errors=True)


def run_cases(args, work, canary):

    for index, (setting, value, reason) in enumerate(refused(canary)):
        values = accepted(canary)
        env = dict(os.environ)
        if setting.startswith("QDV_"):  # a setting; the rest come from the environment
            values[setting] = value
        else:
            env[setting] = value
        script = work / f"refused-{index}.cmake"
        settings_script(script, values)
        result = subprocess.run([args.cmake, "--preset", "release", "-S", args.source_dir,
                                 "-B", str(work / f"refused-{index}"), "-C", str(script)],
                                capture_output=True, text=True, errors="replace", env=env)
        check_refused(result, setting, value, reason)
        shutil.rmtree(work / f"refused-{index}", ignore_errors=True)

    check_plain(args, work)
    values = accepted(canary)
    script = work / "accepted.cmake"
    settings_script(script, values)
    expected = work / "expected-build.json"
    expected_manifest(expected, values)
    build = work / "build"
    run([args.cmake, "--preset", "target", f"-DQDV_TARGET={args.target}", "-S", args.source_dir,
         "-B", str(build), "-C", str(script), "-DQDV_SBOM=ON"])
    run([args.cmake, "--build", str(build)])
    check_late_dates(args, build, work)
    commit = run(["git", "-C", args.source_dir, "rev-parse", "HEAD"]).strip()
    epoch = run(["git", "-C", args.source_dir, "log", "-1", "--format=%ct"]).strip()
    common = ["--cmake", args.cmake, "--version", args.version, "--publisher", str(expected)]
    for mode, suffix in (("deb", ".deb"), ("rpm", ".rpm"), ("tgz", ".tar.gz")):
        package_check.check(["--mode", mode, "--build-dir", str(build), "--work-dir",
                             str(work / mode), "--cpack", args.cpack, "--static-pie",
                             "--runtimes", *args.runtimes, f"--architecture={args.architecture}",
                             *common])
        sbom_check.check(["--package", one_sbom(work / mode / "out", suffix), "--work-dir",
                          str(work / f"{mode}-sbom"), f"--architecture={args.architecture}",
                          "--commit", commit, "--source-date-epoch", epoch,
                          "--runtimes", *args.runtimes, *common])
    kinds = ".deb, .rpm, .tar.gz and their SBOMs"
    if args.make_msi:
        tree = work / "msi-tree"
        (tree / "bin").mkdir(parents=True)
        for name in ("bin/qdv.exe", "README.md", "LICENSE", "THIRD-PARTY-NOTICES.txt"):
            (tree / name).write_bytes(b"a file of the package\r\n")
        msi = work / "qdv.msi"
        run([*args.make_msi[:-2], f"-DTREE={tree}", f"-DVERSION={args.version}",
             f"-DOUTPUT={msi}", f"-DMANIFEST={expected}", *args.make_msi[-2:]])
        package_check.check_msi(args.msiinfo, msi, values["QDV_VENDOR"], values["QDV_HOMEPAGE"],
                                values["QDV_BUG_REPORT"], values["QDV_PACKAGE_CONTACT"])
        kinds += ", an MSI"
    if args.windows_target:
        check_zip(args, work, script, common, values["QDV_VENDOR"])
        kinds += ", the .zip with its version resource"
    check_no_command_ran(canary, work)
    return (f"{len(refused(canary))} values refused, each naming its setting, "
            f"{len(PLAIN_REFUSED)} more by the plain build, and "
            f"{len(late_dates(0))} late source dates; the others come out of the {kinds} as "
            f"given, and none ran a command")


def one_sbom(folder, suffix):
    """The package whose SBOM is the one of a <suffix> package that cpack made in folder."""
    made = sorted(folder.glob(f"*{suffix}.cdx.json"))
    if len(made) != 1:
        fail(f"cpack made {made}, not one SBOM of a {suffix}")
    return str(made[0])[:-len(".cdx.json")]


def check_no_command_ran(canary, work):
    """Fails if the canary, or anything beside it or named like it in work, is there."""
    if canary.exists() or any(work.rglob(canary.name)) or any(canary.parent.iterdir()):
        fail("a publisher setting ran a command: it made " + str(canary))


def check_zip(args, work, script, common, vendor):
    """The .zip made with the accepted values, and the CompanyName of its qdv.exe."""
    build = work / "windows-build"
    run([args.cmake, "--preset", "target", f"-DQDV_TARGET={args.windows_target}", "-S",
         args.source_dir, "-B", str(build), "-C", str(script)])
    run([args.cmake, "--build", str(build)])
    package_check.check(["--mode", "zip", "--build-dir", str(build), "--work-dir",
                         str(work / "zip"), "--cpack", args.cpack, "--static-pie",
                         "--runtimes", *args.windows_runtimes,
                         f"--architecture={args.windows_architecture}", "--newline", "crlf",
                         *common, "--launcher", *args.windows_launcher])
    check_company_name(work / "zip" / "unpacked", vendor)


def check_company_name(unpacked, vendor):
    """The CompanyName of the version resource of the one qdv.exe in unpacked."""
    programs = list(unpacked.rglob("qdv.exe"))
    if len(programs) != 1:
        fail(f"the zip's unpacked tree holds {programs}, not one qdv.exe")
    image = programs[0].read_bytes()
    company = "CompanyName\0".encode("utf-16-le")
    start = image.find(company)
    if start < 0:
        fail("qdv.exe's version resource has no CompanyName")
    value = image[start + len(company):]
    while value[:2] == b"\0\0":  # the padding to the value's 4-byte boundary
        value = value[2:]
    expected = vendor.encode("utf-16-le") + b"\0\0"
    if not value.startswith(expected):
        got = value[:len(expected)].decode("utf-16-le", errors="replace")
        fail(f"qdv.exe's CompanyName is {got!r}, not {vendor!r}")


if __name__ == "__main__":
    main(check)
