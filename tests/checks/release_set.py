"""python3 release_set.py --dir DIR --targets targets.json
       --version V [--also NAME]... [--readelf PATH] [--cmake PATH]

Fails unless DIR holds exactly the release set of the table of published
targets, and nothing else: for each entry the packages that PACKAGES names
for its system (for Linux its archive, .deb and .rpm, for Windows its zip
and .msi), an SBOM
beside each package, the archive of container images with its SBOM where an
entry has an OCI platform, SHA256SUMS, and the
files named by --also. SHA256SUMS must list every other file once, sorted,
with its true hash. The folder must be 0755 and each file a regular file
of 0644, whatever the umask that made them, so that a web server or a
mirror serves all of them to everyone. The packages of one target must hold the same program,
made for that target's processor.
"""

import argparse
import hashlib
import json
import os
import re
import stat
import tempfile
from pathlib import Path

import licences
from common import fail, main, run

CHECKSUMS = "SHA256SUMS"
# The packages of an entry of cmake/targets.json, named by Debian's, RPM's
# and the archives' conventions from the entry's own facts, as a user finds
# them; the RPMs' release is the "-1". Whether those facts are Debian's and
# RPM's is targets.facts' to judge, the names in the README documents.targets'.
PACKAGES = {
    "Linux": ["qdv-{version}-{triple}.tar.gz", "qdv_{version}_{debian_architecture}.deb",
              "qdv-{version}-1.{rpm_architecture}.rpm"],
    "Windows": ["qdv-{version}-{triple}.zip", "qdv-{version}-{processor}.msi"],
}
# The container images of every entry with an OCI platform, in one archive.
IMAGES = "qdv-{version}-oci.tar"


def expected_packages(table, version):
    """Each package of the release set, by target name."""
    unknown = [t["name"] for t in table["targets"] if t["system"] not in PACKAGES]
    if unknown:
        fail(f"release_set.py names no packages for the system of the entries {unknown} of "
             "the table: add the names its packages must have to PACKAGES")
    return {t["name"]: [name.format(version=version, **t) for name in PACKAGES[t["system"]]]
            for t in table["targets"]}


def program_in(package, cmake, work_dir):
    """The path of bin/qdv or bin/qdv.exe in <package>, unpacked into <work_dir>."""
    licences.unpack(cmake, package, work_dir)
    programs = [p for p in Path(work_dir).rglob("*")
                if p.is_file() and re.search(r"(^|/)bin/qdv(\.exe)?$", p.as_posix())]
    if len(programs) != 1:
        fail(f"{os.path.basename(package)} holds {len(programs)} programs, not one")
    return programs[0]


def check_checksums(folder, names):
    """SHA256SUMS lists every other file once, sorted, with its hash."""
    lines = Path(os.path.join(folder, CHECKSUMS)).read_text(encoding="utf-8").splitlines()
    listed = []
    for line in lines:
        match = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        if not match:
            fail(f"{CHECKSUMS} has a line not in sha256sum's format: {line!r}")
        digest, name = match.groups()
        listed.append(name)
        path = os.path.join(folder, name)
        if os.path.isfile(path) and hashlib.sha256(Path(path).read_bytes()).hexdigest() != digest:
            fail(f"{CHECKSUMS} gives {name} a hash that is not its own")
    if listed != sorted(names):
        fail(f"{CHECKSUMS} lists {listed}, not every other file once, sorted: {sorted(names)}")


def check_modes(folder, names):
    """The folder is 0755 and every file in it a regular file of 0644."""
    mode = os.stat(folder).st_mode & 0o7777
    if mode != 0o755:
        fail(f"{folder} has mode {mode:04o}, not 0755")
    for name in sorted(names):
        status = os.lstat(os.path.join(folder, name))
        if not stat.S_ISREG(status.st_mode):
            fail(f"{name} is not a regular file")
        if stat.S_IMODE(status.st_mode) != 0o644:
            fail(f"{name} has mode {stat.S_IMODE(status.st_mode):04o}, not 0644")


def check(arguments):
    table = json.loads(Path(arguments.targets).read_text(encoding="utf-8"))
    packages = expected_packages(table, arguments.version)
    expected = {CHECKSUMS, *arguments.also}
    for names in packages.values():
        expected.update(names)
        expected.update(f"{n}.cdx.json" for n in names)
    if any(t.get("oci_architecture") for t in table["targets"]):
        images = IMAGES.format(version=arguments.version)
        expected.update([images, f"{images}.cdx.json"])
    present = set(os.listdir(arguments.dir))
    if present != expected:
        fail(f"{arguments.dir} is not the release set: it lacks {sorted(expected - present)} "
             f"and holds {sorted(present - expected)} besides")
    check_modes(arguments.dir, present)
    # Everything but SHA256SUMS and its own signature.
    check_checksums(arguments.dir, [n for n in present if not n.startswith(CHECKSUMS)])

    machines = {t["name"]: t["readelf_machine"] for t in table["targets"]}
    with tempfile.TemporaryDirectory() as work_dir:
        for target, names in packages.items():
            programs = {n: program_in(os.path.join(arguments.dir, n), arguments.cmake,
                                      os.path.join(work_dir, n)) for n in names}
            first = names[0]
            for name, program in programs.items():
                if program.read_bytes() != programs[first].read_bytes():
                    fail(f"{name} holds another program than {first}")
            if machines[target]:
                header = run([arguments.readelf, "-h", str(programs[first])])
                if not re.search(rf"Machine:\s+(.*\s)?{re.escape(machines[target])}\n", header):
                    fail(f"the program of {first} is not for {machines[target]}")
    total = sum(len(n) for n in packages.values())
    return f"{arguments.dir} is the release set of {len(packages)} targets: {total} packages, " \
           f"each with its SBOM, and {CHECKSUMS}"


def parse(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--targets", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--also", action="append", default=[])
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--cmake", default="cmake")
    return parser.parse_args(argv)


if __name__ == "__main__":
    main(lambda: check(parse()))
