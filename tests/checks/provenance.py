"""provenance.py --dist-tree DIR --work-dir W [--openpgp-key KEY.asc | --key FPR]
                [--gpg ...] [--gpgv ...] [--readme README.md]

Checks the release set's SLSA provenance, qdv-<version>.provenance.json, in
DIR's release folder, against DIR's manifest (qdv-build.json), its targets'
builds (DIR/targets/*), what dpkg reports and SHA256SUMS. Fails unless it is
an in-toto Statement v1 of the predicate https://slsa.dev/provenance/v1 and
the build type BUILD_TYPE; its subjects are exactly the files SHA256SUMS
lists but the statement and its signature, with the same SHA-256, which is
each file's own; its external parameters are the manifest's publisher
settings and source date, and nothing else; its resolved dependencies name
the manifest's commit, the source archive with its own digest, and Debian
packages each installed here at that version and architecture, among them
the owners of cmake, of every target's compiler and of every file its static
link put into the program; and it names no folder of the build. With a key
(the armoured public key, or a fingerprint in gpg's keyring) the statement's
and SHA256SUMS's signatures verify with gpgv, and fail once a byte of the
statement changes. With --readme, the README's commands for the statement
(Verify how it was built) run as written in a copy of the set and print
what the README shows.
"""

import argparse
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import checksums, console_steps, fail, follow_console_block, main, run  # noqa: E402

BUILD_TYPE = "https://qdv.invalid/slsa/release-set/v1"
STATEMENT_TYPE = "https://in-toto.io/Statement/v1"
PREDICATE_TYPE = "https://slsa.dev/provenance/v1"
PARAMETERS = {"workflow", "publisher", "source_date_epoch"}
DEBIAN_PACKAGE = re.compile(r"pkg:deb/debian/([^@/]+)@([^?]+)\?arch=([a-z0-9]+)")
SECTION, SUBSECTION = "## Verify how it was built", "### The provenance statement"


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def statement_name(version):
    return f"qdv-{version}.provenance.json"


def check_subjects(document, release, own):
    """The subjects are SHA256SUMS's files and digests, each the file's own."""
    listed = checksums(release / "SHA256SUMS")
    for name in own:
        if name in listed:
            del listed[name]
        elif name == own[0]:
            fail(f"SHA256SUMS does not list {name}: the checksums do not cover it")
    names = [subject.get("name") for subject in document["subject"]]
    if names != sorted(set(names)):
        fail(f"the subjects are not named once each, sorted: {names}")
    subjects = {s["name"]: s.get("digest", {}).get("sha256") for s in document["subject"]}
    if set(subjects) != set(listed):
        fail(f"the subjects are not the files SHA256SUMS lists: missing "
             f"{sorted(set(listed) - set(subjects))}, more {sorted(set(subjects) - set(listed))}")
    for name, digest in sorted(subjects.items()):
        if digest != listed[name]:
            fail(f"the subject {name} has the SHA-256 {digest}, SHA256SUMS {listed[name]}")
        if digest != sha256(release / name):
            fail(f"the subject {name} has the SHA-256 {digest}, not the file's own")


def check_parameters(definition, manifest):
    parameters = definition.get("externalParameters", {})
    if set(parameters) != PARAMETERS:
        fail(f"the external parameters are {sorted(parameters)}, not {sorted(PARAMETERS)}")
    if parameters["workflow"] != "dist":
        fail(f"the workflow is {parameters['workflow']!r}, not 'dist'")
    publisher = parameters["publisher"]
    for setting in sorted(set(manifest["publisher"]) | set(publisher)):
        if publisher.get(setting) != manifest["publisher"].get(setting):
            fail(f"the external parameter {setting} is {publisher.get(setting)!r}, the "
                 f"manifest's {manifest['publisher'].get(setting)!r}")
    if parameters["source_date_epoch"] != manifest["source_date_epoch"]:
        fail(f"the source date is {parameters['source_date_epoch']!r}, the manifest's "
             f"{manifest['source_date_epoch']!r}")


def installed(name, architecture):
    """dpkg's version of the installed package, or None."""
    result = subprocess.run(["dpkg-query", "--show", "--showformat=${Version}\t${db:Status-Status}",
                             "--", f"{name}:{architecture}"], capture_output=True, text=True)
    version, _, status = result.stdout.partition("\t")
    return version if result.returncode == 0 and status == "installed" else None


def owner(path):
    """The package:architecture that owns path, through its links and merged /usr."""
    real = os.path.realpath(path)
    for candidate in dict.fromkeys((real, re.sub(r"^/usr(?=/(s?bin|lib)/)", "", real), path)):
        result = subprocess.run(["dpkg-query", "--search", "--", candidate],
                                capture_output=True, text=True)
        match = re.match(r"^([^:, ]+)(?::([a-z0-9]+))?: ", result.stdout)
        if result.returncode == 0 and match:
            name = match[1]
            architecture = match[2] or run(["dpkg-query", "--show", "--showformat=${Architecture}",
                                            "--", name]).strip()
            return name, architecture
    fail(f"no Debian package owns {path}, which the build used")


def check_dependencies(definition, manifest, release, builds, cmake):
    resolved = definition.get("resolvedDependencies", [])
    commits = [d for d in resolved if "gitCommit" in d.get("digest", {})]
    if [d["digest"]["gitCommit"] for d in commits] != [manifest["commit"]]:
        fail(f"the resolved dependencies name the commits "
             f"{[d['digest']['gitCommit'] for d in commits]}, not the manifest's "
             f"{manifest['commit']}")
    archive = f"qdv-{manifest['version']}.tar.gz"
    sources = [d for d in resolved if d.get("name") == archive]
    if [d.get("digest", {}).get("sha256") for d in sources] != [sha256(release / archive)]:
        fail(f"the resolved dependencies do not name the source archive {archive} once, with "
             "its SHA-256")
    packages = set()
    for dependency in resolved:
        if dependency in commits or dependency in sources:
            continue
        match = DEBIAN_PACKAGE.fullmatch(dependency.get("uri", ""))
        if not match:
            fail(f"the resolved dependency {dependency} is neither the source nor a Debian package")
        name, version, architecture = (urllib.parse.unquote(part) for part in match.groups())
        if dependency.get("name") != name:
            fail(f"the resolved dependency {dependency['uri']} is named {dependency.get('name')!r}")
        if dependency.get("annotations") != {"architecture": architecture, "version": version}:
            fail(f"the resolved dependency {dependency['uri']} has the annotations "
                 f"{dependency.get('annotations')}, not its architecture and version")
        actual = installed(name, architecture)
        if actual != version:
            fail(f"the resolved dependency {name}:{architecture} is at {version}, dpkg says "
                 f"{actual or 'not installed'}")
        packages.add((name, architecture))
    used = [cmake]
    for build in builds:
        target = json.loads((build / "qdv-build.json").read_text(encoding="utf-8"))
        used += [entry["file"] for entry in target.get("runtime", [])]
        for compiler_file in build.glob("CMakeFiles/*/CMakeCXXCompiler.cmake"):
            used += re.findall(r'^set\(CMAKE_CXX_COMPILER "([^"]+)"\)$',
                               compiler_file.read_text(encoding="utf-8"), re.MULTILINE)
    for path in sorted(set(used)):
        if owner(path) not in packages:
            fail(f"the resolved dependencies lack {':'.join(owner(path))}, which owns {path}")
    return len(packages)


def check_statement(dist, cmake):
    manifest = json.loads((dist / "qdv-build.json").read_text(encoding="utf-8"))
    release = dist / f"qdv-{manifest['version']}"
    name = statement_name(manifest["version"])
    path = release / name
    if not path.is_file():
        fail(f"{release} holds no provenance statement {name}")
    text = path.read_text(encoding="utf-8")
    cache = (dist / "CMakeCache.txt").read_text(encoding="utf-8")
    source = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache, re.MULTILINE)[1]
    for folder in {str(dist.resolve()), str(dist.absolute()), source}:
        if folder in text:
            fail(f"{name} names the build's folder {folder}")
    document = json.loads(text)
    if document.get("_type") != STATEMENT_TYPE or document.get("predicateType") != PREDICATE_TYPE:
        fail(f"{name} is not an in-toto Statement v1 ({document.get('_type')}) of SLSA "
             f"provenance v1 ({document.get('predicateType')})")
    definition = document.get("predicate", {}).get("buildDefinition", {})
    if definition.get("buildType") != BUILD_TYPE:
        fail(f"{name} has the build type {definition.get('buildType')!r}, not {BUILD_TYPE}")
    if not document.get("predicate", {}).get("runDetails", {}).get("builder", {}).get("id"):
        fail(f"{name} names no builder")
    check_subjects(document, release, [name, name + ".asc"])
    check_parameters(definition, manifest)
    builds = sorted(path for path in (dist / "targets").iterdir() if path.is_dir())
    count = check_dependencies(definition, manifest, release, builds, cmake)
    return release, name, len(document["subject"]), count


def changed_copy(path, folder):
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 0x01
    copy = folder / path.name
    copy.write_bytes(data)
    return copy


def check_signatures(arguments, release, name):
    """The statement's and SHA256SUMS's signatures hold, and not for a changed
    statement."""
    keyring = arguments.work_dir / "publisher.gpg"
    if arguments.openpgp_key:
        run([arguments.gpg, "--batch", "--dearmor", "--output", str(keyring),
             str(arguments.openpgp_key)])
    else:
        run([arguments.gpg, "--batch", "--output", str(keyring), "--export", arguments.key])
    home = arguments.work_dir / "gnupg-verify"
    home.mkdir(mode=0o700)

    def verify(signature, data):
        return subprocess.run([arguments.gpgv, "--homedir", str(home), "--keyring", str(keyring),
                               str(signature), str(data)], capture_output=True, text=True)
    for data in (release / name, release / "SHA256SUMS"):
        signature = data.with_name(data.name + ".asc")
        if not signature.is_file():
            fail(f"{data.name} is not signed: the set holds no {signature.name}")
        result = verify(signature, data)
        if result.returncode != 0:
            fail(f"gpgv rejects {signature.name}:\n{result.stderr}")
    changed = arguments.work_dir / "changed"
    changed.mkdir()
    if verify(release / f"{name}.asc", changed_copy(release / name, changed)).returncode == 0:
        fail(f"gpgv accepts {name}.asc for {name} with a byte changed")


def readme_blocks(readme_text):
    """The console blocks of the README's part on the provenance statement,
    each as [(command, [lines it shows the command printing])]."""
    _, heading, after = readme_text.partition(f"\n{SECTION}\n")
    section = after.split("\n## ", 1)[0]
    _, subheading, part = section.partition(f"\n{SUBSECTION}\n")
    if not heading or not subheading:
        fail(f"the README has no {SUBSECTION} under {SECTION}")
    part = re.split(r"\n#{2,3} ", part, maxsplit=1)[0]
    blocks = console_steps(part)
    if not blocks:
        fail(f"the README's {SUBSECTION} shows no commands")
    return blocks


def readme_recipe(readme_text):
    """The commands of the README's part on the statement, as written."""
    return [command for block in readme_blocks(readme_text) for command, _ in block]


def follow_readme(arguments, release, version):
    """Each block run as written by bash (-e, pipefail) in a copy of the set
    that also holds publisher.gpg, as Verify a download makes it."""
    folder = arguments.work_dir / "downloads"
    shutil.copytree(release, folder)
    shutil.copyfile(arguments.work_dir / "publisher.gpg", folder / "publisher.gpg")
    home = arguments.work_dir / "home"
    home.mkdir(mode=0o700)
    environment = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                   "LANG": "C.UTF-8", "GNUPGHOME": str(home / ".gnupg")}
    for block in readme_blocks(arguments.readme.read_text(encoding="utf-8")):
        follow_console_block(block, folder, environment, version,
                             bash=("bash", "-e", "-o", "pipefail"))

def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dist-tree", type=pathlib.Path, required=True)
    parser.add_argument("--work-dir", type=pathlib.Path, required=True)
    parser.add_argument("--cmake", default=shutil.which("cmake"))
    parser.add_argument("--openpgp-key", type=pathlib.Path)
    parser.add_argument("--key", help="the fingerprint of the signing key in gpg's keyring")
    parser.add_argument("--gpg", default="gpg")
    parser.add_argument("--gpgv", default="gpgv")
    parser.add_argument("--readme", type=pathlib.Path)
    arguments = parser.parse_args(sys.argv[1:] if argv is None else argv)
    arguments.work_dir = arguments.work_dir.absolute()
    shutil.rmtree(arguments.work_dir, ignore_errors=True)
    arguments.work_dir.mkdir(parents=True)
    release, name, subjects, packages = check_statement(arguments.dist_tree, arguments.cmake)
    signed = arguments.openpgp_key or arguments.key
    if signed:
        check_signatures(arguments, release, name)
    if arguments.readme:
        if not signed:
            fail("the README's commands verify a signature: give the key")
        follow_readme(arguments, release, release.name.removeprefix("qdv-"))
    return (f"{name}: {subjects} subjects as in SHA256SUMS, the manifest's settings, "
            f"{packages} Debian packages as installed{', signed' if signed else ''}")


if __name__ == "__main__":
    main(check)
