"""claims.py --program P --readme R --hacking H --man-page M --deb DEB
            --presets CMakePresets.json --project-name N
            --publisher qdv-build.json --work-dir D [--release-dir DIR] [--launcher COMMAND...]

Holds what the documents state as fact to the program and the build, one row
of CLAIMS for each kind of fact: the stream and exit status that the man
page, the README and the package's summary and description give, the byte
counts and the od -c example against the program's own output, --help,
the presets, package and file names that README and HACKING name against
the project's presets and (where a release set has been made, with <version>
as the build's manifest gives it) the release folder, and no version of qdv
written out in them (they say <version>), the copyright file's header against the project
and publisher, each runtime's Copyright years against Debian's own copyright
file, and the README's check of a download, run as written (no shell) in a
folder that holds only some of the files SHA256SUMS lists.
"""

import argparse
import io
import json
import pathlib
import re
import shlex
import shutil
import subprocess

from debian import deb822

from common import fail, main
import licences

NEGATION = re.compile(r"\b(nothing|no|not|never|without)\b", re.IGNORECASE)


def sentences(text):
    return [s.strip() for s in re.split(r"(?<=[.:;])\s+", " ".join(text.split())) if s.strip()]


def man_text(source):
    """The words of a man page's roff source, by section."""
    sections = {}
    name = ""
    for line in source.splitlines():
        if line.startswith(".SH"):
            name = line[3:].strip().strip('"')
            continue
        font = re.match(r"^\.(?:B|I|BR|RI|IR|BI|IB|RB)\s+(.*)$", line)
        if font:
            line = " ".join(w.strip('"') for w in shlex.split(font[1]))
        elif line.startswith((".", "'")):
            continue
        line = line.replace("\\-", "-").replace("\\&", "").replace("\\(em", "-")
        sections[name] = sections.get(name, "") + " " + line
    return sections


def stream_claims(text, where):
    """Faults of a text about qdv's streams: it must say that qdv writes to
    standard output, and may name standard error only to deny it."""
    faults = []
    if "standard output" not in " ".join(text.split()):
        faults.append(f"{where} does not say that qdv writes to standard output")
    for sentence in sentences(text):
        if "standard error" in sentence and not NEGATION.search(sentence):
            faults.append(f"{where} claims something on standard error: {sentence!r}")
    return faults


def status_claims(text, where):
    """Every exit status a text gives, outside what it says of signals, is 0."""
    faults = []
    for sentence in sentences(text):
        if "signal" in sentence.lower() or "SIGPIPE" in sentence:
            continue
        for status in re.findall(r"(?:status|exits? with)\s+(\d+)", sentence):
            if status != "0":
                faults.append(f"{where} gives the exit status {status}: {sentence!r}")
    return faults


# Far above a start under an emulator on a busy machine of two cores.
GUARD = 300


def run_program(launcher, program, arguments=(), stdout=subprocess.PIPE):
    guard = GUARD
    try:
        return subprocess.run([*launcher, program, *arguments], stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE, timeout=guard)
    except subprocess.TimeoutExpired:
        fail(f"time ran out after {guard} s waiting for {program} {' '.join(arguments)} to end")


def program_facts(args):
    """What the program does, as the documents' claims are checked against."""
    plain = run_program(args.launcher, args.program)
    helped = run_program(args.launcher, args.program, ["--help"])
    with open("/dev/full", "wb") as full:
        failed_write = run_program(args.launcher, args.program, stdout=full)
    return {"output": plain.stdout, "errors": plain.stderr + helped.stderr, "status": plain.returncode,
            "help": helped.stdout, "full_status": failed_write.returncode}


def check_program_claims(args, readme, man, deb_fields, facts):
    faults = []
    if facts["errors"] or facts["status"] != 0 or facts["full_status"] != 0:
        faults.append(f"the program wrote {facts['errors']!r} to standard error or exited with "
                      f"{facts['status']} ({facts['full_status']} on a full device): the "
                      "documents say it does neither")
    sections = man_text(man)
    faults += stream_claims(sections.get("DESCRIPTION", ""), "the man page's DESCRIPTION")
    faults += status_claims(sections.get("EXIT STATUS", ""), "the man page's EXIT STATUS")
    if not sections.get("EXIT STATUS"):
        faults.append("the man page has no EXIT STATUS")
    intro = readme.split("\n## ", 1)[0]
    faults += stream_claims(intro, "the README's opening")
    faults += status_claims(intro, "the README's opening")
    faults += stream_claims(deb_fields.get("Description", ""), "the .deb's description")
    summary = deb_fields.get("Description", "").split("\n")[0]
    faults += stream_claims(summary, "the .deb's summary")
    output = facts["output"]
    counted = {"13 bytes": len(output), "14 bytes": len(output) + output.count(b"\n")}
    for where, text in (("README", readme), ("the man page", man)):
        for stated in re.findall(r"(?:output is (?:exactly )?|makes )(\d+) bytes", text):
            if int(stated) not in counted.values():
                faults.append(f"{where} gives {stated} bytes; the output is {len(output)} "
                              f"bytes, {counted['14 bytes']} with CR LF")
    # The README's run of qdv, whose output has no line end before the next prompt.
    plain = re.search(EXAMPLE, readme, re.DOTALL)
    if not plain or plain[1].encode() != output:
        faults.append(f"the README's `$ qdv` example does not show what qdv writes, {output!r}")
    # The README's od -c example, as od prints the output.
    example = re.search(r"\$ qdv \| od -c\n(.*?)```", readme, re.DOTALL)
    shown = subprocess.run(["od", "-c"], input=output, capture_output=True).stdout.decode()
    if not example or example[1] != shown:
        faults.append(f"the README's od -c example is not what od -c prints of the output:\n"
                      f"{shown}")
    if facts["help"] != output:
        faults.append("the documents say --help writes the same text; it writes "
                      f"{facts['help']!r}")
    return faults


VERSION = "<version>"
EXAMPLE = r"```console\n\$ qdv\n(.*?)\$ qdv \| od -c\n"
DOWNLOAD = r"```console\n\$ (sha256sum [^\n]*)\n([^\n]*): OK\n```"


def followed_commands(readme):
    """The README's commands that this check runs as written: qdv and its od
    -c example, whose output it compares, and the check of a download."""
    commands = []
    if re.search(EXAMPLE, readme, re.DOTALL):
        commands += ["qdv", "qdv | od -c"]
    commands += [block[1] for block in re.finditer(DOWNLOAD, readme)][:1]
    return commands


def check_names(args, readme, hacking):
    """Versions, presets and file names that README and HACKING name. The
    documents hold for every version, so they write none out."""
    faults = []
    presets = json.loads(pathlib.Path(args.presets).read_text(encoding="utf-8"))
    names = {p["name"] for kind in ("configurePresets", "workflowPresets", "buildPresets")
             for p in presets.get(kind, [])}
    for where, text in (("README", readme), ("HACKING", hacking)):
        for preset in re.findall(r"--preset[ =]([A-Za-z0-9_-]+)", text):
            if preset not in names:
                faults.append(f"{where} names the preset {preset}, which CMakePresets.json lacks")
        for version in re.findall(r"qdv[-_ /:]([0-9]+\.[0-9]+\.[0-9]+)", text):
            faults.append(f"{where} names qdv {version}; it must say {VERSION}, as only "
                          "CMakeLists.txt and the changelog hold the version")
    release = pathlib.Path(args.release_dir) if args.release_dir else None
    if release and release.is_dir():
        made = set(p.name for p in release.iterdir())
        files = [name.replace(VERSION, args.version) for name in re.findall(
            rf"`(qdv[-_]{VERSION}[^`\s/]*?\.(?:deb|rpm|tar\.gz|tar|zip|msi|json|asc))`", readme)]
        signed = any(name.endswith(".asc") for name in made)
        for name in sorted(set(files)):
            # The signatures are there when the publisher has signed, as it says.
            if name not in made and (signed or not name.endswith(".asc")):
                faults.append(f"the README names {name}, which the release set lacks")
    return faults


def check_copyright(args, deb_tree):
    """The .deb's copyright file: its header names the project and the
    publisher's home page, and each runtime's Copyright years are those
    Debian's copyright file of the library gives the same holder."""
    faults = []
    copyright_files = list(deb_tree.rglob("usr/share/doc/qdv/copyright"))
    if len(copyright_files) != 1:
        return [f"the .deb holds {len(copyright_files)} copyright files, not one"]
    text = copyright_files[0].read_text(encoding="utf-8")
    header = next(deb822.Deb822.iter_paragraphs(io.StringIO(text)))
    publisher = json.loads(pathlib.Path(args.publisher).read_text(encoding="utf-8"))["publisher"]
    for field, expected in (("Upstream-Name", args.project_name),
                            ("Source", publisher["QDV_HOMEPAGE"])):
        if header.get(field) != expected:
            faults.append(f"the copyright file's {field} is {header.get(field)!r}, not "
                          f"{expected!r}")
    return faults


def years(text):
    """The years a Copyright statement covers, ranges expanded."""
    found = set()
    for first, last in re.findall(r"\b(\d{4})(?:\s*-\s*(\d{4}))?\b", text):
        found.update(range(int(first), int(last or first) + 1))
    return found


def runtime_copyright_faults(library, debian_text):
    """A runtime's Copyright lines whose holder Debian's copyright file of
    the library names with other years, or not at all."""
    faults = []
    notice = licences.runtime(library)
    statements = re.split(r"\n(?=\S)|(?<=\n)\s*\n", debian_text)
    for line in notice["copyright"].splitlines():
        holder = re.sub(r"^[\d,\s-]+", "", line).split(",")[0].split("<")[0].strip()
        if not holder:
            continue
        stated = [years(s) for s in statements if holder in " ".join(s.split())]
        if years(line) not in stated:
            faults.append(f"packaging/runtime/{library}.json gives {holder} the years "
                          f"{line.split(holder)[0].strip()}, which Debian's copyright file "
                          "does not")
    return faults


def check_download_recipe(readme, release, work, version):
    """The README's check of a download, run as written in a folder holding
    SHA256SUMS and one of the files it lists (which the README may name by
    <version>)."""
    block = re.search(DOWNLOAD, readme)
    if not block:
        return ["the README shows no sha256sum check of a download"]
    command, shown = block[1], block[2].replace(VERSION, version)
    folder = work / "download"
    folder.mkdir(parents=True)
    shutil.copy(release / "SHA256SUMS", folder)
    if not (release / shown).is_file():
        return [f"the README shows {shown} checked, which the release set lacks"]
    shutil.copy(release / shown, folder)
    result = subprocess.run(shlex.split(command), cwd=folder, capture_output=True, text=True)
    if result.returncode != 0 or result.stdout != f"{shown}: OK\n":
        return [f"{command}, in a folder with SHA256SUMS and {shown} only, exits with "
                f"{result.returncode} and prints {result.stdout[:200]!r}..., not '{shown}: OK'"]
    return []


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("--program", "--readme", "--hacking", "--man-page", "--deb", "--presets",
                 "--project-name", "--publisher", "--work-dir"):
        parser.add_argument(name, required=True)
    parser.add_argument("--release-dir")
    parser.add_argument("--launcher", nargs=argparse.REMAINDER, default=[])
    args = parser.parse_args(argv)
    args.version = json.loads(pathlib.Path(args.publisher).read_text(encoding="utf-8"))["version"]
    work = pathlib.Path(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    readme = pathlib.Path(args.readme).read_text(encoding="utf-8")
    hacking = pathlib.Path(args.hacking).read_text(encoding="utf-8")
    man = pathlib.Path(args.man_page).read_text(encoding="utf-8")
    deb = pathlib.Path(args.deb)
    fields = deb822.Deb822(subprocess.run(["dpkg-deb", "--field", str(deb)], capture_output=True,
                                          text=True, check=True).stdout)
    tree = work / "deb"
    subprocess.run(["dpkg-deb", "--extract", str(deb), str(tree)], check=True)
    faults = check_program_claims(args, readme, man, fields, program_facts(args))
    faults += check_names(args, readme, hacking)
    faults += check_copyright(args, tree)
    # The one runtime whose Debian copyright file names its holders by year.
    for library, linked in (("musl", "/usr/lib/x86_64-linux-musl/libc.a"),):
        if not pathlib.Path(linked).is_file():
            continue
        owner = licences.debian_package_of(linked).split(":")[0]
        debian = pathlib.Path("/usr/share/doc") / owner / "copyright"
        if debian.is_file():
            faults += runtime_copyright_faults(library, debian.read_text(errors="replace"))
    release = pathlib.Path(args.release_dir) if args.release_dir else None
    recipe = "not run, as no release set was made here"
    if release and release.is_dir():
        faults += check_download_recipe(readme, release, work, args.version)
        recipe = "run as written"
    if faults:
        fail("the documents state what the program or the build does not:\n  " +
             "\n  ".join(faults))
    shutil.rmtree(work, ignore_errors=True)
    return f"the documents' claims hold; the README's check of a download: {recipe}"


if __name__ == "__main__":
    main(check)
