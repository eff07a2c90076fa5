"""What the SBOM writer and the checks of packages both need to know of a
package and of Debian: how a package is unpacked, which files it holds, which
Debian package owns a file, and the terms of each library in
packaging/runtime. Reading these is no judgement; what a check then compares
with them stays in the check."""

import json
import pathlib
import re
import shutil
import subprocess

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
    """The terms of <library> in packaging/runtime/<library>.json: its
    licence's name and text (lines joined, an empty one between paragraphs),
    SPDX expression, full-text file (or None) and copyright (one a line)."""
    path = pathlib.Path(runtime_dir) / f"{library}.json"
    if not path.is_file():
        raise Unusable(f"no notice for the library {library} ({path})")
    try:
        notice = json.loads(path.read_text(encoding="utf-8"))
    except ValueError as error:
        raise Unusable(f"{path} is not JSON: {error}") from None
    kinds = {"library": str, "copyright": list, "licence": str, "spdx": str, "text": list}
    for field, kind in kinds.items():
        if not isinstance(notice.get(field), kind) or not notice[field]:
            raise Unusable(f"{path} has no {field}")
    for field in ("copyright", "text"):
        if not all(isinstance(line, str) for line in notice[field]):
            raise Unusable(f"{path}: a line of its {field} is not a string")
    return {"name": notice["licence"], "text": "\n".join(notice["text"]),
            "spdx": notice["spdx"], "full_text": notice.get("full-text"),
            "copyright": "\n".join(notice["copyright"])}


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
