"""What the SBOM writer and the checks of packages both need to know of a
package and of Debian: how a package is unpacked, which files it holds, which
Debian package owns a file, and the terms of each library in
packaging/runtime. Reading these is no judgement; what a check then compares
with them stays in the check."""

import pathlib
import re
import shutil
import subprocess

from debian import deb822

RUNTIME_DIR = pathlib.Path(__file__).resolve().parent / "runtime"


class Unusable(Exception):
    """A package, a file or a notice is not what it must be to be read."""


def run(command, **options):
    """Runs command and returns its standard output; raises Unusable, with all
    it printed, unless it exits with status 0."""
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise Unusable(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
                       f"{result.stdout}{result.stderr}")
    return result.stdout


def runtime(library, runtime_dir=RUNTIME_DIR):
    """The fields of packaging/runtime/<library>.dep5, its License split
    into the name and the text."""
    path = pathlib.Path(runtime_dir) / f"{library}.dep5"
    if not path.is_file():
        raise Unusable(f"no notice for the library {library} ({path})")
    paragraph = deb822.Deb822(path.read_text(encoding="utf-8"))
    for field in ("Library", "Copyright", "License", "SPDX"):
        if not paragraph.get(field):
            raise Unusable(f"{path} has no {field}")
    name, _, text = paragraph["License"].partition("\n")
    return {"name": name.strip(), "text": text, "spdx": paragraph["SPDX"],
            "full_text": paragraph.get("Full-Text"), "copyright": paragraph["Copyright"]}


def unpack(cmake, package, destination):
    """Unpacks <package> (.deb data, .rpm payload, .tar.gz, .zip) into
    <destination> with cmake -E tar, which reads them all, or an .msi's files
    with msiextract."""
    destination = pathlib.Path(destination)
    destination.mkdir(parents=True, exist_ok=True)
    archive = pathlib.Path(package).resolve()
    if archive.name.endswith(".msi"):
        msiextract = shutil.which("msiextract")
        if not msiextract:
            raise Unusable(f"unpacking {archive.name} needs msiextract (Debian: msitools)")
        run([msiextract, "--directory", str(destination), str(archive)])
        return
    if archive.name.endswith(".deb"):
        members = destination.parent / (destination.name + ".ar")
        members.mkdir(parents=True, exist_ok=True)
        run([cmake, "-E", "tar", "xf", str(archive)], cwd=members)
        data = sorted(members.glob("data.tar.*"))
        if len(data) != 1:
            raise Unusable(f"{package} holds no one data.tar.*")
        archive = data[0]
    run([cmake, "-E", "tar", "xf", str(archive)], cwd=destination)


def regular_files(root):
    """Every file under <root>, as paths relative to it, sorted."""
    root = pathlib.Path(root)
    return sorted(str(p.relative_to(root)) for p in root.rglob("*")
                  if p.is_file() or p.is_symlink())


def debian_package_of(path):
    """The Debian package (name:arch as dpkg names it) that owns <path>."""
    result = subprocess.run(["dpkg-query", "--search", str(path)], capture_output=True, text=True)
    match = re.match(r"^([^:, ]+(?::[a-z0-9]+)?): ", result.stdout)
    if result.returncode != 0 or not match:
        raise Unusable(f"no Debian package owns {path}: {result.stderr.strip()}")
    return match.group(1)


def debian_package_fields(package):
    """The name, version and architecture of the installed Debian <package>."""
    fields = run(["dpkg-query", "--show", "--showformat=${Package}\n${Version}\n${Architecture}",
                  package]).split("\n")
    return fields[0], fields[1], fields[2]
