"""package.py --mode install|tgz|deb|rpm|zip|msi --build-dir DIR --work-dir DIR
       --cmake CMAKE [--cpack CPACK] [--dpkg-deb DPKG_DEB] [--rpm RPM] [--groff GROFF]
       [--static-pie] [--runtimes LIBRARY...] --version V [--architecture DEB_ARCH]
       --publisher qdv-build.json
       [--newline lf|crlf] [--launcher COMMAND...]
   package.py --package FILE --work-dir DIR --cmake CMAKE ... (a package made already)

Installs the build into a fresh prefix (install), or makes its package with
cpack and unpacks it, then checks that it holds exactly the files it should
(the .deb's and the .tar.gz's owned by root and, like the .deb's ar members
and the zip's entries, dated by the build's source date; the .deb's two
archives in xz);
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

Each package is also read whole as dpkg and rpm read it: a .deb's control
file (each field once, only qdv's fields and relations, a description that
names the output and its missing line end), its control archive (control
and md5sums only: no maintainer script), its changelog (readable by
python3-debian, of this version, not UNRELEASED, in order); an RPM's header
(name, version, release, epoch, group, source package and provides, no
relation or script); every archive member root's, 0755 for folders and the
program, 0644 else; LICENSE the project's, and the copyright file's
Files: * and Expat paragraphs saying the same. The contributors' files
(HACKING.md, bench/, CMakePresets.json) are in no package.
"""

import argparse
import gzip
import hashlib
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import tarfile
import time
import zipfile

from debian import changelog, deb822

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


# Every field dpkg-deb writes for qdv, and no other; the relations (Depends
# and the rest) only where the program loads a library.
CONTROL_FIELDS = {"Package", "Version", "Architecture", "Section", "Priority", "Maintainer",
                  "Homepage", "Installed-Size", "Description"}
RELATIONS = ("Pre-Depends", "Depends", "Recommends", "Suggests", "Enhances", "Breaks",
             "Conflicts", "Provides", "Replaces")


def check_control(control, version, architecture, maintainer, homepage, static_pie, size,
                  output=None):
    """The control file as dpkg reads it (deb822): each field once, exactly
    these, with these values; the relations parsed as apt parses them."""
    paragraphs = list(deb822.Deb822.iter_paragraphs(io.StringIO(control)))
    if len(paragraphs) != 1:
        fail(f"control: {len(paragraphs)} paragraphs, not one:\n{control}")
    fields = paragraphs[0]
    names = [line.split(":", 1)[0] for line in control.splitlines()
             if line and not line[0].isspace()]
    if len(names) != len(set(names)):
        fail(f"control: a field given twice: {names}")
    expected = {"Package": "qdv", "Version": version, "Architecture": architecture,
                "Section": "utils", "Priority": "optional", "Maintainer": maintainer,
                "Homepage": homepage, "Installed-Size": str(size)}
    for name, value in expected.items():
        if fields.get(name) != value:
            fail(f"control: {name} is {fields.get(name)!r}, not {value!r}")
    allowed = CONTROL_FIELDS if static_pie else CONTROL_FIELDS | {"Depends"}
    extra = sorted(set(fields) - allowed)
    if extra:
        fail(f"control: fields {extra} that a {'static ' if static_pie else ''}qdv does not have")
    for name in RELATIONS:
        if name in fields:
            relations = deb822.PkgRelation.parse_relations(fields[name])
            if not relations or any(not alternative.get("name") for group in relations
                                    for alternative in group):
                fail(f"control: {name}: {fields[name]!r} is no list of packages apt can read")
    check_description(fields.get("Description", ""), output or expected_output(), "control")


def check_description(value, output, what):
    """A package's description as dpkg and rpm show it: a synopsis, then a
    long text (deb822's continuation lines), which names each piece of the
    output and says whether a line end follows the last."""
    synopsis, _, long = value.partition("\n")
    if not synopsis.strip() or len(synopsis) > 80 or synopsis.rstrip().endswith("."):
        fail(f"{what}: the synopsis {synopsis!r} is not one short line without a full stop")
    lines = long.split("\n")
    if not long.strip() or any(not line.startswith(" ") or line.strip() == "" for line in lines):
        fail(f"{what}: the long description is missing or not as dpkg reads it:\n{long}")
    text = " ".join(" ".join(line.strip() for line in lines if line.strip() != ".").split())
    for piece in output.decode().split("\n"):
        if piece and not re.search(rf"(?<!\S){re.escape(piece)}(?=[\s,;:]|$)", text):
            fail(f"{what}: the description does not name {piece!r}, which qdv writes")
    says_no_end = "no line end" in text
    if says_no_end == output.endswith(b"\n"):
        fail(f"{what}: the description {'says' if says_no_end else 'does not say'} that no line "
             f"end follows the output, which ends with {output[-1:]!r}")


# Owner, group and mode of each member of a Linux package, as dpkg and tar
# read them: everything root's, folders and the program 0755, the rest 0644.
EXECUTABLES = ("usr/bin/qdv", "bin/qdv")


def check_members(members, what, epoch):
    """members: tarfile.TarInfo of a package's archive. Only folders and
    regular files, root:root (0:0), with the modes above, each dated by the
    source date <epoch>."""
    for member in members:
        name = member.name[2:] if member.name.startswith("./") else member.name
        name = name.rstrip("/")
        if not (member.isdir() or member.isreg()):
            fail(f"{what}: {member.name} is neither a folder nor a regular file")
        if (member.uid, member.gid, member.uname, member.gname) != (0, 0, "root", "root"):
            fail(f"{what}: {member.name} belongs to {member.uname}({member.uid}):"
                 f"{member.gname}({member.gid}), not root:root")
        executable = member.isdir() or name in EXECUTABLES or name.endswith(EXECUTABLES)
        mode = 0o755 if executable else 0o644
        if member.mode != mode:
            fail(f"{what}: {member.name} has mode {member.mode:04o}, not {mode:04o}")
        if member.mtime != epoch:
            fail(f"{what}: {member.name} is dated {member.mtime}, not the source date {epoch}")


# The .deb's members as dpkg-deb writes them, both archives in xz.
DEB_MEMBERS = ["debian-binary", "control.tar.xz", "data.tar.xz"]


def check_ar_members(data, what, epoch):
    """data: a .deb's bytes. Its ar members are DEB_MEMBERS, in that order,
    owned by 0:0 and dated by the source date <epoch>."""
    if not data.startswith(b"!<arch>\n"):
        fail(f"{what} is no ar archive")
    offset, names = 8, []
    while offset < len(data):
        header = data[offset:offset + 60]
        size = int(header[48:58]) if header[48:58].strip().isdigit() else -1
        if len(header) != 60 or header[58:60] != b"`\n" or not 0 <= size <= len(data) - offset - 60:
            fail(f"{what}: a broken ar header or a member cut short at byte {offset}")
        name = header[:16].decode("ascii", "replace").rstrip(" ").rstrip("/")
        fields = header[16:48].split()
        if fields[:3] != [str(epoch).encode(), b"0", b"0"]:
            fail(f"{what}: its member {name} is dated and owned {fields[:3]}, not "
                 f"{epoch} 0 0")
        names.append(name)
        offset += 60 + size + size % 2
    if names != DEB_MEMBERS:
        fail(f"{what} holds the members {names}, not {DEB_MEMBERS}")


def check_zip_times(path, epoch):
    """Each entry of the zip at <path> is dated by the source date <epoch> in
    UTC, as a zip's two-second times can hold it."""
    moment = time.gmtime(epoch - epoch % 2)[:6]
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            if info.date_time != moment:
                fail(f"{path.name}: {info.filename} is dated {info.date_time}, not the source "
                     f"date {moment} (UTC)")


def tar_members(data, what):
    try:
        with tarfile.open(fileobj=io.BytesIO(data)) as archive:
            return archive.getmembers()
    except tarfile.TarError as error:
        fail(f"{what} is no archive tar reads: {error}")


def check_control_archive(members, md5sums, data_files, what, epoch):
    """The control archive holds only control and md5sums (qdv needs no
    maintainer script), and md5sums lists each file of the data once, with
    the MD5 that dpkg --verify expects."""
    names = sorted(m.name for m in members if not m.isdir())
    if names != ["./control", "./md5sums"]:
        fail(f"{what}: the control archive holds {names}, not ./control and ./md5sums")
    check_members(members, f"{what}'s control archive", epoch)
    listed = {}
    for line in md5sums.splitlines():
        digest, _, name = line.partition("  ")
        if name in listed or not re.fullmatch(r"[0-9a-f]{32}", digest):
            fail(f"{what}: md5sums line {line!r} is not as dpkg reads it, or lists a file twice")
        listed[name] = digest
    actual = {name: hashlib.md5(content).hexdigest() for name, content in data_files.items()}
    if listed != actual:
        differ = sorted(n for n in listed.keys() | actual.keys() if listed.get(n) != actual.get(n))
        fail(f"{what}: md5sums does not match the files for {differ}")


def check_deb_archives(dpkg_deb, package, epoch):
    data = subprocess.run([dpkg_deb, "--fsys-tarfile", str(package)], capture_output=True,
                          check=False)
    control = subprocess.run([dpkg_deb, "--ctrl-tarfile", str(package)], capture_output=True,
                             check=False)
    if data.returncode or control.returncode:
        fail(f"dpkg-deb cannot read {package}: {data.stderr}{control.stderr}")
    check_ar_members(package.read_bytes(), package.name, epoch)
    members = tar_members(data.stdout, f"{package.name}'s data")
    check_members(members, package.name, epoch)
    with tarfile.open(fileobj=io.BytesIO(data.stdout)) as archive:
        files = {m.name[2:]: archive.extractfile(m).read() for m in members if m.isreg()}
    control_members = tar_members(control.stdout, f"{package.name}'s control")
    with tarfile.open(fileobj=io.BytesIO(control.stdout)) as archive:
        md5sums = next((archive.extractfile(m).read().decode() for m in control_members
                        if m.name == "./md5sums"), "")
    check_control_archive(control_members, md5sums, files, package.name, epoch)


URGENCIES = {"low", "medium", "high", "emergency", "critical"}


def check_debian_changelog(text, maintainer, version=None):
    """The changelog as dpkg-parsechangelog reads it: every trailer naming
    the maintainer; the newest entry of the package's version; versions
    falling entry by entry; each entry released (not UNRELEASED, dch's mark
    of work in progress) to one distribution, with an urgency dpkg knows."""
    trailers = [line for line in text.splitlines() if line.startswith(" -- ")]
    if not trailers or any(not line.startswith(f" -- {maintainer}  ") for line in trailers):
        fail(f"changelog: trailers {trailers} do not name {maintainer!r}")
    try:
        entries = list(changelog.Changelog(text, strict=True))
    except changelog.ChangelogParseError as error:
        fail(f"changelog: dpkg-parsechangelog cannot read it: {error}")
    if version is not None and str(entries[0].version) != version:
        fail(f"changelog: the newest entry is of {entries[0].version}, not the package's {version}")
    for newer, older in zip(entries, entries[1:]):
        if not newer.version > older.version:
            fail(f"changelog: {newer.version} follows {older.version}, which is not older")
    for entry in entries:
        if entry.distributions.split() != [entry.distributions] or \
                entry.distributions == "UNRELEASED":
            fail(f"changelog: {entry.version} is for {entry.distributions!r}, not one released "
                 "distribution")
        if entry.urgency not in URGENCIES:
            fail(f"changelog: {entry.version} has the urgency {entry.urgency!r}")


PROJECT_LICENSE = pathlib.Path(__file__).resolve().parents[2] / "LICENSE"


def check_licence_file(path, licence, crlf):
    """The LICENSE a package holds is the project's, line ends aside."""
    expected = licence.replace(b"\n", b"\r\n") if crlf else licence
    if path.read_bytes() != expected:
        fail(f"{path.name} is not qdv's LICENSE")


def check_expat_paragraph(text, licence):
    """The copyright file's Files: * and Expat paragraphs say what LICENSE
    says: its copyright line and its terms, word for word."""
    paragraphs = list(deb822.Deb822.iter_paragraphs(io.StringIO(text)))
    everything = [p for p in paragraphs if p.get("Files", "").split() == ["*"]]
    notice = re.search(r"^Copyright \(c\) (.+)$", licence, re.M)
    if len(everything) != 1 or not notice or everything[0].get("Copyright") != notice.group(1) \
            or everything[0].get("License") != "Expat":
        fail(f"copyright: the Files: * paragraph does not give LICENSE's copyright and Expat")
    expat = [p["License"].partition("\n")[2] for p in paragraphs
             if "Files" not in p and p.get("License", "").split("\n")[0].strip() == "Expat"]
    terms = licence[notice.end():]
    if len(expat) != 1 or licences.words(expat[0]) != licences.words(terms):
        fail("copyright: the Expat paragraph's text is not LICENSE's")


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


def code_span(value):
    """value as a Markdown code span that shows it as it is: its fence longer
    than any run of backticks in it."""
    fence = "`" * (max(map(len, re.findall("`+", value)), default=0) + 1)
    return f"{fence} {value} {fence}"


def check_readme(path, root, bug_report, spans=()):
    """spans: values that the README must show as code spans."""
    text = pathlib.Path(path).read_text(encoding="utf-8")
    if bug_report not in text:
        fail(f"{path} does not say where to report bugs ({bug_report})")
    for value in spans:
        if not re.search(f"(?<!`){re.escape(code_span(value))}(?!`)", text):
            fail(f"{path} does not show {value!r} as a code span ({code_span(value)})")
    for target in re.findall(r"\]\(([^)]+)\)", text):
        if not re.match(r"^[a-z]+:", target) and not (pathlib.Path(root) / target).exists():
            fail(f"{path} links to {target}, which the package does not hold")
    for contributor_file in ("HACKING.md", "bench/", "CMakePresets.json"):
        if contributor_file in text:
            fail(f"{path} is the contributors' README: it names {contributor_file}")


# The RPM header as rpm -qp reads it, tag by tag: what it must hold, then what
# it must not (relations, scripts, triggers: a static qdv needs none).
RPM_TAGS = ("NAME", "VERSION", "RELEASE", "EPOCH", "OS", "GROUP", "SOURCERPM", "LICENSE",
            "PACKAGER", "VENDOR", "URL", "SUMMARY", "DESCRIPTION")
RPM_ABSENT = ("CONFLICTNAME", "OBSOLETENAME", "RECOMMENDNAME", "SUGGESTNAME", "SUPPLEMENTNAME",
              "ENHANCENAME", "ORDERNAME", "PREIN", "POSTIN", "PREUN", "POSTUN", "PRETRANS",
              "POSTTRANS", "VERIFYSCRIPT", "TRIGGERNAME", "FILETRIGGERNAME", "TRANSFILETRIGGERNAME",
              "PREFIXES")
SEPARATOR = "\x1e"  # ASCII record separator: no field holds it


def check_rpm(rpm, package, maintainer, vendor, homepage, expression, version="1.0.0",
              output=None):
    package = pathlib.Path(package)
    query = "".join(f"%{{{tag}}}{SEPARATOR}" for tag in RPM_TAGS)
    query += "[%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\n]"
    query += "".join(f"{SEPARATOR}[%{{{tag}}}]" for tag in RPM_ABSENT)
    # rpm takes a path holding a quote for a pattern: the file goes by its name.
    values = run([rpm, "-qp", "--queryformat", query, package.name],
                 cwd=package.parent).split(SEPARATOR)
    if len(values) != len(RPM_TAGS) + 1 + len(RPM_ABSENT):
        fail(f"{package}: rpm's header reads as {values}")
    header = dict(zip(RPM_TAGS, values))
    expected = {"NAME": "qdv", "VERSION": version, "RELEASE": "1", "EPOCH": "(none)",
                "OS": "linux", "GROUP": "Applications/Text", "SOURCERPM": f"qdv-{version}-1.src.rpm",
                "LICENSE": expression, "PACKAGER": maintainer, "VENDOR": vendor, "URL": homepage}
    for tag, value in expected.items():
        if header[tag] != value:
            name = tag.capitalize() if tag != "URL" else tag
            fail(f"{package}: {name} is {header[tag]!r}, not {value!r}")
    check_description(f"{header['SUMMARY']}\n" + "\n".join(
        f" {line}" if line.strip() else " ." for line in header["DESCRIPTION"].split("\n")),
        output or expected_output(), f"{package}")
    provides = sorted(values[len(RPM_TAGS)].splitlines())
    own = f"{version}-1"
    if [re.sub(r"^qdv\([^)]+\) ", "qdv(ISA) ", line) for line in provides] != \
            [f"qdv = {own}", f"qdv(ISA) = {own}"]:
        fail(f"{package}: provides {provides}, not qdv and its processor's qdv at {own}")
    for tag, value in zip(RPM_ABSENT, values[len(RPM_TAGS) + 1:]):
        if value not in ("", "(none)"):
            fail(f"{package}: has {tag} {value!r}, which qdv needs none of")
    changelog = run([rpm, "-qp", "--changelog", package.name], cwd=package.parent)
    entries = [line for line in changelog.splitlines() if line.startswith("* ")]
    if not entries or any(f" {maintainer} - " not in line for line in entries):
        fail(f"{package}: changelog entries {entries} do not name {maintainer!r}")
    if not entries[0].endswith(f" - {own}"):
        fail(f"{package}: the newest changelog entry {entries[0]!r} is not of {own}")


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
    # The packages' own build dates them; a package alone, the publisher's.
    dating = pathlib.Path(args.build_dir) / "qdv-build.json" if args.build_dir else args.publisher
    args.source_date_epoch = int(json.loads(pathlib.Path(dating).read_text())["source_date_epoch"])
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
                one.source_date_epoch = int(manifest["source_date_epoch"])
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
            # The writers make all but the .rpm, through cpack's External generator.
            generator, suffix = {"tgz": ("External", ".tar.gz"), "zip": ("External", ".zip"),
                                 "msi": ("External", ".msi"), "deb": ("External", ".deb"),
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
        check_deb_archives(args.dpkg_deb, package, args.source_date_epoch)
        check_debian_changelog(gzip.decompress((documents / "changelog.gz").read_bytes()).decode(),
                               args.maintainer, args.version)
        check_expat_paragraph(copyright_text, PROJECT_LICENSE.read_text(encoding="utf-8"))
    else:
        notices = documents / "THIRD-PARTY-NOTICES.txt"
        licences.check_licence_paragraphs(notices.read_text(encoding="utf-8").replace("\r\n", "\n"),
                                          notices.name, program_name, args.runtimes, debian=False)
        check_licence_file(documents / "LICENSE", PROJECT_LICENSE.read_bytes(), windows)
    if kind == "tgz":
        check_members(tar_members(package.read_bytes(), package.name), package.name,
                      args.source_date_epoch)
    if kind == "zip":
        check_zip_times(package, args.source_date_epoch)
    if windows:
        for name in (readme.name, "LICENSE", "THIRD-PARTY-NOTICES.txt"):
            check_crlf(root / name)
    if kind == "msi":
        check_msi(args.msiinfo, package, args.vendor, args.homepage, args.bug_report,
                  args.maintainer)
    if kind == "rpm":
        check_rpm(args.rpm, package, args.maintainer, args.vendor, args.homepage,
                  licences.spdx_expression(args.runtimes), args.version)
    check_readme(readme, documents, args.bug_report,
                 spans=(args.bug_report, args.homepage, args.vendor))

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
