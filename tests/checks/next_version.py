"""next_version.py --source-dir S --work-dir W --manifest qdv-build.json [--cmake C]
                  [--signing-keys K]

Follows HACKING's steps for making the next version in a clone of the
checkout S (its working tree's changes included): the version of the build's
manifest is raised by one patch level in CMakeLists.txt and a changelog entry
for it added, both committed, and the release set made with a publisher's
six settings (the download folder named by the new version) and, with the
throwaway keys K, signed, by cmake/scripts/QdvWorkflow.cmake, which fails
unless every one of the set's tests ran and passed.

Then fails unless every file name of the set that holds a version holds the
new one; each package, SBOM and manifest names it, in ASCII or, as Windows
resources hold it, UTF-16; each package's man page and qdv.exe name it; and
nothing there names the version before, but for the changelogs' entries of
earlier versions. The source archive holds the commit, whose tests name
versions of their own: only its name and its top folder are held to it.
"""

import argparse
import gzip
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import time

sys.path.append(str(pathlib.Path(__file__).resolve().parents[2] / "packaging"))
import package_files  # noqa: E402
import repository  # noqa: E402
import reproducible  # noqa: E402
from common import fail, main, run  # noqa: E402

# Files of the set that are no package and hold no version in their names.
UNVERSIONED = re.compile(r"^(SHA256SUMS(\.asc)?|qdv\.json|.*\.yaml|.*\.link)$")
# A version in a file name, as the packages' names write it.
NAMED_VERSION = re.compile(r"(?<![0-9.])[0-9]+\.[0-9]+\.[0-9]+(?![0-9])")


def occurrences(version):
    """The ways a file holds the version: as text, and as Windows's UTF-16."""
    return [version.encode(), version.encode("utf-16-le")]


def history_removed(data, old):
    """data without the changelogs' headings of the entry of old: Debian's
    "qdv (old)", RPM's "<address> - old-release" at the end of a line (or of
    a string of the RPM's header)."""
    data = data.replace(f"qdv ({old})".encode(), b"")
    return re.sub(rb"> - " + re.escape(old.encode()) + rb"-[0-9]+(?=[\0\n]|$)", b">", data,
                  flags=re.MULTILINE)


def names_version(data, version):
    return any(form in data for form in occurrences(version))


# A version of a format rather than of qdv: the OCI image layout's, in its oci-layout file.
FORMAT_VERSIONS = re.compile(rb'"imageLayoutVersion": ?"[0-9]+\.[0-9]+\.[0-9]+"')


def names_old(data, old):
    """Whether data names old, as a whole version (not 11.0.0 or 1.0.0.1.2),
    but for the versions of formats."""
    cleaned = FORMAT_VERSIONS.sub(b"", history_removed(data, old))
    ascii_form = rb"(?<![0-9.])" + re.escape(old.encode()) + rb"(?![0-9])"
    return bool(re.search(ascii_form, cleaned)) or old.encode("utf-16-le") in cleaned


def contents(cmake, package, folder):
    """{name: bytes} of what package holds, gzip members opened, with the
    package's own bytes (an RPM's header and an MSI's tables are not
    compressed) as the name ''."""
    found = {"": package.read_bytes()}
    package_files.unpack(cmake, package, folder)
    members = [folder]
    if package.name.endswith(".deb"):
        control = folder.parent / (folder.name + ".control")
        run(["dpkg-deb", "--control", str(package), str(control)])
        members.append(control)
    for root in members:
        for path in sorted(root.rglob("*")):
            if path.is_file() and not path.is_symlink():
                data = path.read_bytes()
                if path.name.endswith(".gz"):
                    data = gzip.decompress(data)
                found[str(path.relative_to(root))] = data
    return found


def release_faults(release, old, new, cmake, work):
    """What of the release folder does not name new, or names old."""
    faults = []
    for path in sorted(release.iterdir()):
        name = path.name
        versions = NAMED_VERSION.findall(name)
        if not UNVERSIONED.match(name) and versions != [new]:
            faults.append(f"{name} is not named by {new}")
        if old in versions:
            faults.append(f"{name} is named by {old}")
        if name == f"qdv-{new}.tar.gz":
            with tarfile.open(path) as archive:
                tops = {member.name.split("/")[0] for member in archive.getmembers()}
            if tops != {f"qdv-{new}"}:
                faults.append(f"{name} holds {', '.join(sorted(tops))}, not qdv-{new}/")
            continue
        if name.endswith(".asc"):
            continue
        if name.endswith((".json", ".yaml", ".layout", ".link")) or name == "SHA256SUMS":
            files = {"": path.read_bytes()}
        else:
            files = contents(cmake, path, work / name)
        if not any(names_version(data, new) for data in files.values()):
            faults.append(f"{name} does not name {new}")
        for member, data in files.items():
            where = f"{name}: {member}" if member else name
            if names_old(data, old) or names_old(member.encode(), old):
                faults.append(f"{where} names {old}")
            is_page = re.search(r"man1/qdv\.1(\.gz)?$", member)
            if (is_page or member.endswith("qdv.exe")) and not names_version(data, new):
                faults.append(f"{where} does not name {new}")
    return faults


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work-dir", required=True, type=pathlib.Path)
    parser.add_argument("--manifest", required=True, type=pathlib.Path)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--signing-keys")
    args = parser.parse_args(argv)
    old = json.loads(args.manifest.read_text(encoding="utf-8"))["version"]
    new = repository.next_version(old)
    work = args.work_dir.resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    source = work / "source"
    reproducible.check_out(args.source_dir, args.source_dir, source, ["--shared"])
    git = ["git", "-C", str(source), "-c", "user.name=qdv", "-c", "user.email=qdv@invalid"]
    run(git + ["add", "--all"])
    run(git + ["commit", "--quiet", "--allow-empty", "-m", "The checkout as it is"])

    # HACKING's steps: the two files, committed, then the release set.
    now = int(time.time())
    repository.write_version(source, old, new, now)
    run(git + ["commit", "--quiet", "--all", "-m", f"qdv {new}"])
    environment = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
    settings = [option for option in reproducible.PUBLISHER
                if not option.startswith("-DQDV_DOWNLOAD_URL=")]
    settings.append(f"-DQDV_DOWNLOAD_URL=https://example.org/~zoe/qdv/{new}/")
    if args.signing_keys:
        keys = pathlib.Path(args.signing_keys).resolve()
        environment["GNUPGHOME"] = str(keys / "gnupg")
        settings += ["-C", str(keys / "signing.cmake")]
    for command in ([args.cmake, "--preset", "dist", *settings],
                    [args.cmake, "-P", str(source / "cmake/scripts/QdvWorkflow.cmake")]):
        result = subprocess.run(command, cwd=source, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode:
            fail(f"making {new} as HACKING says, {' '.join(command[:3])} failed "
                 f"({result.returncode}):\n{result.stdout[-6000:]}")

    release = source / "build" / "dist" / f"qdv-{new}"
    if not release.is_dir():
        fail(f"the release set of {new} is not in {release}")
    faults = release_faults(release, old, new, args.cmake, work / "unpacked")
    if faults:
        fail(f"the release set of {new}, made as HACKING says, is not all {new}:\n  "
             + "\n  ".join(faults))
    count = len(list(release.iterdir()))
    shutil.rmtree(work)
    return f"{new}, made as HACKING says from {old}: its {count} files name {new} and none {old}"


if __name__ == "__main__":
    main(check)
