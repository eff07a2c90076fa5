"""package.py --mode install|tgz|deb|rpm|zip|msi --build-dir DIR --work-dir DIR
       --cmake CMAKE [--cpack CPACK] [--dpkg-deb DPKG_DEB] [--rpm RPM] [--groff GROFF]
       [--static-pie] [--runtimes LIBRARY...] --version V [--architecture DEB_ARCH]
       --publisher qdv-build.json
       [--newline lf|crlf] [--launcher COMMAND...]
   package.py --package FILE --work-dir DIR --cmake CMAKE ... (a package made already)

Installs the build into a fresh prefix (install), or makes its package with
cpack and unpacks it, then checks that it holds exactly the files it should;
that its licence documents give the program every licence of the libraries
RUNTIMES names (the .deb in its copyright file, with Debian's paths, the
others in the notices, with the texts whole, and the zip's and the MSI's
text files with CR LF line ends); that the texts packaging/runtime carries are those of the
Debian packages the linked files came from; that every document naming the
publisher (.deb control fields and changelog, the RPM's header and
changelog, the MSI's Installed-apps properties, copyright file, man page,
README) names exactly the settings in
PUBLISHER (JSON: a command line would split them at a ;); that the man page's example is what the program writes; and that the
program, started behind LAUNCHER, writes exactly its output.
"""

import argparse
import gzip
import json
import os
import pathlib
import re
import shutil
import subprocess

from common import expected_output, fail, main, run
import licences

DOCUMENTS = "share/doc/qdv"


def expected_files(kind, static_pie):
    """What the package holds, below its root (usr/ for .deb and .rpm)."""
    if kind == "zip":
        return {"bin/qdv.exe", "README.md", "LICENSE", "THIRD-PARTY-NOTICES.txt"}
    if kind == "msi":  # the README as Windows opens it
        return {"bin/qdv.exe", "README.txt", "LICENSE", "THIRD-PARTY-NOTICES.txt"}
    files = {"bin/qdv", "share/man/man1/qdv.1.gz", f"{DOCUMENTS}/README.md"}
    if kind == "deb":
        files |= {f"{DOCUMENTS}/copyright", f"{DOCUMENTS}/changelog.gz"}
        if static_pie:
            files.add("share/lintian/overrides/qdv")
    else:
        files |= {f"{DOCUMENTS}/LICENSE", f"{DOCUMENTS}/THIRD-PARTY-NOTICES.txt"}
    return files


def kind_of(path):
    for kind, suffix in (("deb", ".deb"), ("rpm", ".rpm"), ("tgz", ".tar.gz"), ("zip", ".zip"),
                         ("msi", ".msi")):
        if str(path).endswith(suffix):
            return kind
    fail(f"{path} is no package of qdv's kinds")


def check_tree(root, kind, static_pie):
    held = set(licences.regular_files(root))
    expected = expected_files(kind, static_pie)
    if held != expected:
        fail(f"{root} holds {sorted(held - expected)} too many and lacks {sorted(expected - held)}")


def check_crlf(path):
    data = pathlib.Path(path).read_bytes()
    if data.count(b"\n") != data.count(b"\r\n") or data.count(b"\r") != data.count(b"\r\n"):
        fail(f"{path} has line ends other than CR LF, which old Windows shows as one line")


def installed_size(root):
    """Installed-Size as dpkg-gencontrol counts a tree: each file's size in KiB,
    rounded up, and 1 for each folder, the root included, whatever the
    filesystem gives folders."""
    size = 1
    for path in pathlib.Path(root).rglob("*"):
        if path.is_symlink():
            size += -(-len(os.readlink(path)) // 1024)
        elif path.is_dir():
            size += 1
        else:
            size += -(-path.stat().st_size // 1024)
    return size


def check_control(control, version, architecture, maintainer, homepage, static_pie, size):
    fields = {}
    for line in control.splitlines():
        match = re.match(r"^([A-Za-z-]+): (.*)$", line)
        if match:
            fields[match.group(1)] = match.group(2)
    expected = {"Package": "qdv", "Version": version, "Architecture": architecture,
                "Section": "utils", "Priority": "optional", "Maintainer": maintainer,
                "Homepage": homepage, "Installed-Size": str(size)}
    for name, value in expected.items():
        if fields.get(name) != value:
            fail(f"control: {name} is {fields.get(name)!r}, not {value!r}")
    for name in ("Depends", "Pre-Depends"):
        if static_pie and name in fields:
            fail(f"control: a static program has {name}: {fields[name]}")


def check_debian_changelog(text, maintainer):
    trailers = [line for line in text.splitlines() if line.startswith(" -- ")]
    if not trailers or any(not line.startswith(f" -- {maintainer}  ") for line in trailers):
        fail(f"changelog: trailers {trailers} do not name {maintainer!r}")


def check_copyright_header(text, bug_report, homepage):
    header = text.split("\n\n", 1)[0]
    for field, value in (("Upstream-Contact", bug_report), ("Source", homepage)):
        if f"\n{field}: {value}\n" not in f"\n{header}\n":
            fail(f"copyright: {field} is not {value!r}:\n{header}")


def render_man_page(groff, page):
    """The page as a reader sees it, one line per paragraph; groff, with
    every warning on (but a long address that cannot be broken) and no input
    encoding given, must read it silently for a terminal."""
    if not groff:
        fail("checking the man page needs groff (Debian: groff-base)")
    result = subprocess.run([groff, "-ww", "-Wbreak", "-z", "-Tutf8", "-man", str(page)],
                            capture_output=True, text=True)
    if result.returncode != 0 or result.stderr:
        fail(f"groff warns about {page}:\n{result.stderr}")
    return run([groff, "-man", "-Tutf8", "-K", "utf8", "-rLL=4000n", "-rHY=0", "-P", "-cbou",
                str(page)])


def check_man_page(text, output, bug_report, homepage, vendor):
    for what, value in (("bug address", bug_report), ("home page", homepage), ("publisher", vendor)):
        if value not in text:
            fail(f"man page: the {what} {value!r} is not shown:\n{text}")
    # The example's od -c lines are those of the program's output.
    od = subprocess.run(["od", "-c"], input=output, capture_output=True, check=True).stdout
    for line in od.decode().splitlines():
        if not any(shown.strip() == line.strip() for shown in text.splitlines()):
            fail(f"man page: its od -c example lacks {line!r}:\n{text}")
    if f"exactly {len(output)} bytes" not in text:
        fail(f"man page: does not say the output is exactly {len(output)} bytes")


def check_readme(path, root, bug_report):
    text = pathlib.Path(path).read_text(encoding="utf-8")
    if bug_report not in text:
        fail(f"{path} does not say where to report bugs ({bug_report})")
    for target in re.findall(r"\]\(([^)]+)\)", text):
        if not re.match(r"^[a-z]+:", target) and not (pathlib.Path(root) / target).exists():
            fail(f"{path} links to {target}, which the package does not hold")
    for contributor_file in ("HACKING.md", "bench/", "CMakePresets.json"):
        if contributor_file in text:
            fail(f"{path} is the contributors' README: it names {contributor_file}")


def check_rpm(rpm, package, maintainer, vendor, homepage, expression):
    package = pathlib.Path(package)
    # rpm takes a path holding a quote for a pattern: the file goes by its name.
    header = run([rpm, "-qp", "--queryformat", "%{LICENSE}\n%{PACKAGER}\n%{VENDOR}\n%{URL}\n",
                  package.name], cwd=package.parent).split("\n")
    for name, got, value in zip(("License", "Packager", "Vendor", "URL"), header,
                                (expression, maintainer, vendor, homepage)):
        if got != value:
            fail(f"{package}: {name} is {got!r}, not {value!r}")
    changelog = run([rpm, "-qp", "--changelog", package.name], cwd=package.parent)
    entries = [line for line in changelog.splitlines() if line.startswith("* ")]
    if not entries or any(f" {maintainer} - " not in line for line in entries):
        fail(f"{package}: changelog entries {entries} do not name {maintainer!r}")


def check_msi(msiinfo, package, vendor, homepage, bug_report, maintainer):
    """What Installed apps shows of the MSI: its Property table's publisher rows."""
    rows = dict(line.split("\t", 1) for line in
                run([msiinfo, "export", str(package), "Property"]).splitlines()[3:])
    expected = {"Manufacturer": vendor, "ARPURLINFOABOUT": homepage,
                "ARPHELPLINK": f"mailto:{bug_report}", "ARPCONTACT": maintainer}
    for name, value in expected.items():
        if rows.get(name) != value:
            fail(f"{package}: {name} is {rows.get(name)!r}, not {value!r}")


def package_root(unpacked, kind, package):
    """The folder of an unpacked tgz or zip that holds its files: its only
    one, named after the package."""
    tops = list(unpacked.iterdir())
    if len(tops) != 1 or tops[0].name + {"tgz": ".tar.gz", "zip": ".zip"}[kind] != package.name:
        fail(f"{package} does not hold one folder named after it: {tops}")
    return tops[0]


def check_runtime_texts(build_dir, runtimes):
    """The texts carried for the libraries are Debian's, for the files linked."""
    manifest = json.loads((pathlib.Path(build_dir) / "qdv-build.json").read_text())
    linked = {entry["library"]: entry["file"] for entry in manifest["runtime"]}
    for library in runtimes:
        if library not in linked:
            fail(f"the build records no file of {library}, which it should link")
        licences.check_against_debian(library, linked[library])


# Far above a start under qemu or Wine on a busy machine; only a hang reaches it.
PROGRAM_TIMEOUT = 120


def check_program(launcher, program, output):
    """The program, started behind launcher, writes exactly output."""
    try:
        result = subprocess.run([*launcher, str(program)], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=PROGRAM_TIMEOUT)
    except subprocess.TimeoutExpired:
        fail(f"time ran out after {PROGRAM_TIMEOUT} s waiting for {program} to exit")
    if result.returncode != 0 or result.stdout != output or result.stderr:
        fail(f"{program}: status {result.returncode}, output {result.stdout!r} instead of "
             f"{output!r}, errors {result.stderr!r}")


def make_package(args, generator, suffix):
    out = pathlib.Path(args.work_dir) / "out"
    run([args.cpack, "--config", str(pathlib.Path(args.build_dir) / "CPackConfig.cmake"),
         "-G", generator, "-B", str(out)])
    packages = sorted(out.glob(f"*{suffix}"))
    if len(packages) != 1:
        fail(f"expected one {suffix} in {out}, found {packages}")
    return packages[0]


def check(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["install", "tgz", "deb", "rpm", "zip", "msi"])
    parser.add_argument("--package")
    parser.add_argument("--release-set", help="check every package in this folder that --targets made")
    parser.add_argument("--targets", nargs="*", default=[])
    parser.add_argument("--build-dir")
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cpack")
    parser.add_argument("--dpkg-deb", default="dpkg-deb")
    parser.add_argument("--rpm", default="rpm")
    parser.add_argument("--msiinfo", default="msiinfo")
    parser.add_argument("--groff", default=shutil.which("groff"))
    parser.add_argument("--static-pie", action="store_true")
    parser.add_argument("--runtimes", nargs="*", default=[])
    parser.add_argument("--version", required=True)
    parser.add_argument("--architecture")
    parser.add_argument("--publisher", required=True,
                        help="a build's manifest, qdv-build.json, whose publisher to expect")
    parser.add_argument("--newline", choices=["lf", "crlf"], default="lf")
    # Last on the command line: everything after it, options included.
    parser.add_argument("--launcher", nargs=argparse.REMAINDER, default=[])
    args = parser.parse_args(argv)
    publisher = json.loads(pathlib.Path(args.publisher).read_text(encoding="utf-8"))["publisher"]
    args.maintainer = publisher["QDV_PACKAGE_CONTACT"]
    args.bug_report = publisher["QDV_BUG_REPORT"]
    args.homepage = publisher["QDV_HOMEPAGE"]
    args.vendor = publisher["QDV_VENDOR"]
    if args.release_set:
        checked = []
        for target in args.targets:
            manifest = json.loads((pathlib.Path(target) / "qdv-build.json").read_text())
            for name in sorted(manifest["packages"].values()):
                one = argparse.Namespace(**vars(args))
                one.release_set, one.build_dir, one.mode = None, None, None
                one.package = str(pathlib.Path(args.release_set) / name)
                one.runtimes = [entry["library"] for entry in manifest["runtime"]]
                one.architecture = manifest["debian_architecture"]
                one.static_pie = True
                one.newline = "crlf" if name.endswith((".zip", ".msi")) else "lf"
                one.launcher = None  # the set's programs are foreign: their tests run them
                check_package(one)
                checked.append(name)
        return f"{', '.join(checked)} hold what they should and name the publisher"
    return check_package(args)


def check_package(args):

    work = pathlib.Path(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    unpacked = work / "unpacked"
    package = pathlib.Path(args.package) if args.package else None
    kind = args.mode or kind_of(package)
    if kind == "install":
        root = work / "prefix"
        run([args.cmake, "--install", args.build_dir, "--prefix", str(root)])
    else:
        if package is None:
            # cpack makes the .msi beside the zip.
            generator, suffix = {"tgz": ("TGZ", ".tar.gz"), "zip": ("ZIP", ".zip"),
                                 "msi": ("ZIP", ".msi"), "deb": ("DEB", ".deb"),
                                 "rpm": ("RPM", ".rpm")}[kind]
            package = make_package(args, generator, suffix)
        licences.unpack(args.cmake, package, unpacked)
        if kind in ("deb", "rpm"):
            root = unpacked / "usr"
        elif kind == "msi":  # its Program Files folder
            root = unpacked / "qdv"
        else:
            root = package_root(unpacked, kind, package)
    # Only what the package holds, beside the install's own record of it.
    windows = kind in ("zip", "msi")
    check_tree(root, kind if kind in ("deb", "zip", "msi") else "other", args.static_pie)

    program_name = "bin/qdv.exe" if windows else "bin/qdv"
    documents = root if windows else root / DOCUMENTS
    readme = documents / ("README.txt" if kind == "msi" else "README.md")
    if kind == "deb":
        copyright_text = (documents / "copyright").read_text(encoding="utf-8")
        licences.check_licence_paragraphs(copyright_text, "copyright", "usr/bin/qdv",
                                          args.runtimes, debian=True)
        check_copyright_header(copyright_text, args.bug_report, args.homepage)
        check_control(run([args.dpkg_deb, "--field", str(package)]), args.version,
                      args.architecture, args.maintainer, args.homepage, args.static_pie,
                      installed_size(unpacked))
        check_debian_changelog(gzip.decompress((documents / "changelog.gz").read_bytes()).decode(),
                               args.maintainer)
    else:
        notices = documents / "THIRD-PARTY-NOTICES.txt"
        licences.check_licence_paragraphs(notices.read_text(encoding="utf-8").replace("\r\n", "\n"),
                                          notices.name, program_name, args.runtimes, debian=False)
    if windows:
        for name in (readme.name, "LICENSE", "THIRD-PARTY-NOTICES.txt"):
            check_crlf(root / name)
    if kind == "msi":
        check_msi(args.msiinfo, package, args.vendor, args.homepage, args.bug_report,
                  args.maintainer)
    if kind == "rpm":
        check_rpm(args.rpm, package, args.maintainer, args.vendor, args.homepage,
                  licences.spdx_expression(args.runtimes))
    check_readme(readme, documents, args.bug_report)

    if args.build_dir:
        check_runtime_texts(args.build_dir, args.runtimes)

    program = root / program_name
    output = expected_output(b"\r\n" if args.newline == "crlf" else b"\n")
    if args.launcher is not None:
        check_program(args.launcher, program, output)
    if not windows:
        page = work / "qdv.1"
        page.write_bytes(gzip.decompress((root / "share/man/man1/qdv.1.gz").read_bytes()))
        check_man_page(render_man_page(args.groff, page), output, args.bug_report,
                       args.homepage, args.vendor)
    return (f"{program} works, and {package or root} holds what it should, the terms of "
            f"{' '.join(args.runtimes)} and the publisher's settings")


if __name__ == "__main__":
    main(check)
