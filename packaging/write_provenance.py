"""write_provenance.py --release-dir DIR --manifest qdv-build.json --build-dir D...
       [--program P...]

Writes DIR/qdv-<version>.provenance.json, the release set's SLSA provenance:
an in-toto Statement v1 whose predicate (https://slsa.dev/provenance/v1) has
the build type BUILD_TYPE (HACKING.md, Provenance), every file now in DIR as a
subject with its SHA-256, the publisher's settings and source date of the
set's manifest as external parameters, and as resolved dependencies the
commit, the source archive and the Debian packages that built the set.

Those packages are the owners, as dpkg knows them, of what the builds in D
(each target's) ran and read: every program their CMake caches name; their
C++ compiler, with the programs it runs (cc1plus, as, collect2) and the
linker it is told to use; every system file that their Ninja rules name
(start files, libraries) and every header Ninja recorded a compile reading;
the files their manifests
say the static link put into the program, and the signing programs they
name; and the programs P that packaged and collected the set (cmake,
python3, gpg, msiinfo, dpkg-deb, bsdtar). A path inside a build or the source
tree is the project's own, and no package's. Each package is named once,
with its architecture and installed version, sorted; nothing names a folder,
user, host or time, so the same machine makes the same statement from any
folder. Prints the statement's file name.
"""

import argparse
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import urllib.parse

BUILD_TYPE = "https://qdv.invalid/slsa/release-set/v1"
STATEMENT_TYPE = "https://in-toto.io/Statement/v1"
PREDICATE_TYPE = "https://slsa.dev/provenance/v1"
SOURCE_DIR = pathlib.Path(__file__).resolve().parent.parent
# Where a command line names something of the system: a path standing alone
# or glued to an option (-B/usr/lib/llvm-14/bin/, -isystem /usr/include/...).
SYSTEM_PATH = re.compile(r"(?<![\w.$/-])(/(?:usr|bin|lib|lib32|lib64|libx32|sbin|etc|opt)/"
                         r"[A-Za-z0-9._+/-]*)")


def statement_name(version):
    return f"qdv-{version}.provenance.json"


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def encoded(value):
    return urllib.parse.quote(value, safe="")


def package_url(name, version, architecture):
    """The Debian package's URL, as the SBOMs write one."""
    return f"pkg:deb/debian/{name}@{encoded(version)}?arch={encoded(architecture)}"


def cache_programs(build_dir):
    """The existing files that the build's CMake cache names as FILEPATH."""
    found = []
    for line in (build_dir / "CMakeCache.txt").read_text(encoding="utf-8").splitlines():
        match = re.fullmatch(r"[A-Za-z0-9_.+-]+:FILEPATH=(/.*)", line)
        if match and os.path.isfile(match[1]):
            found.append(match[1])
    return found


def compilers(build_dir):
    """The C++ compiler that CMake found for the build."""
    found = []
    for path in sorted(build_dir.glob("CMakeFiles/*/CMakeCXXCompiler.cmake")):
        match = re.search(r'^set\(CMAKE_CXX_COMPILER "([^"]+)"\)$',
                          path.read_text(encoding="utf-8"), re.MULTILINE)
        if match:
            found.append(match[1])
    if not found:
        sys.exit(f"{build_dir} names no C++ compiler (CMakeFiles/*/CMakeCXXCompiler.cmake)")
    return found


def program_of(compiler, name):
    """The program the compiler runs by that name, or None where it has none."""
    result = subprocess.run([compiler, f"-print-prog-name={name}"], capture_output=True,
                            text=True, check=True)
    path = result.stdout.strip()
    return path if os.path.isabs(path) and os.path.isfile(path) else None


def read_headers(build_dir):
    """The files that each compile read, as Ninja recorded them from the
    compiler's own list."""
    cache = (build_dir / "CMakeCache.txt").read_text(encoding="utf-8")
    ninja = re.search(r"^CMAKE_MAKE_PROGRAM:FILEPATH=(.+)$", cache, re.MULTILINE)
    if not ninja:
        sys.exit(f"{build_dir} names no CMAKE_MAKE_PROGRAM")
    listing = subprocess.run([ninja[1], "-C", str(build_dir), "-t", "deps"], capture_output=True,
                             text=True, check=True).stdout
    # Ninja splits a path at a quote (a build folder named so): such a piece
    # names no file, and a path of the project's own is no package's anyway.
    return [line.strip() for line in listing.splitlines()
            if line.startswith("    /") and os.path.isfile(line.strip())]


def rule_paths(build_dir, compiler):
    """The system's files that the build's Ninja rules name, and
    the programs its compiler runs for them: the linker that -fuse-ld names,
    from a -B folder where one is given."""
    rules = (build_dir / "CMakeFiles" / "rules.ninja").read_text(encoding="utf-8")
    paths = [path for path in SYSTEM_PATH.findall(rules) if os.path.isfile(path)]
    for name in ("cc1plus", "as", "collect2"):
        paths.append(program_of(compiler, name))
    for command in re.findall(r"^\s*command = (.*)$", rules, re.MULTILINE):
        if compiler not in command or "-o $TARGET_FILE" not in command:
            continue
        linker = re.search(r"-fuse-ld=(\w+)", command)
        name = f"ld.{linker[1]}" if linker else "ld"
        in_folders = [os.path.join(folder, name)
                      for folder in re.findall(r"(?<!\S)-B(/\S+)", command)]
        paths.extend([p for p in in_folders if os.path.isfile(p)][:1]
                     or [program_of(compiler, name)])
    return [path for path in paths if path]


def used_paths(build_dirs, programs):
    """Every path of the system that the builds and the collection used."""
    paths = list(programs)
    for build_dir in build_dirs:
        manifest = json.loads((build_dir / "qdv-build.json").read_text(encoding="utf-8"))
        paths += cache_programs(build_dir)
        paths += [entry["file"] for entry in manifest.get("runtime", [])]
        signing = manifest.get("signing", {})
        paths += [signing[tool] for tool in ("gpg", "rpmsign", "osslsigncode") if signing.get(tool)]
        for compiler in compilers(build_dir):
            paths.append(compiler)
            paths += rule_paths(build_dir, compiler)
        paths += read_headers(build_dir)
    own = [SOURCE_DIR.resolve()] + [d.resolve() for d in build_dirs]
    used = set()
    for path in paths:
        # A program is often a link to another name (an alternative, g++ to
        # g++-12): the names are one file, which a package owns.
        names = tuple(dict.fromkeys((path, str(pathlib.Path(path).resolve()))))
        if not any(pathlib.Path(name).is_relative_to(root) for name in names for root in own):
            used.add(names)
    return sorted(used)


def usrmerge_twin(path):
    """The other name of a path that merged /usr gives two (/bin/gzip and
    /usr/bin/gzip): dpkg knows each file by the one its package ships."""
    match = re.fullmatch(r"(/usr)?(/(?:bin|sbin|lib|lib32|lib64|libx32)/.*)", path)
    if not match:
        return None
    return match[2] if match[1] else "/usr" + match[2]


def owners(used):
    """The packages (dpkg's names: name or name:arch) that own the files,
    each given by its names."""
    paths = sorted({path for names in used for path in names})
    for path in paths:
        # dpkg-query takes a pattern: a path holding one is no system file here.
        if re.search(r"[*?\[\]\\]", path):
            sys.exit(f"{path} holds a pattern character: dpkg cannot be asked who owns it")
    asked = sorted({name for path in paths for name in (path, usrmerge_twin(path)) if name})
    # Status 1 where some name is not dpkg's: its twin may be.
    result = subprocess.run(["dpkg-query", "--search", "--"] + asked, capture_output=True,
                            text=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    known = {}
    for line in result.stdout.splitlines():
        match = re.fullmatch(r"([^:, ]+(?::[a-z0-9]+)?(?:, [^:, ]+(?::[a-z0-9]+)?)*): (/.*)",
                             line)
        if match:
            known.setdefault(match[2], []).extend(match[1].split(", "))
    found = set()
    for names in used:
        packages = {package for path in names for name in (path, usrmerge_twin(path))
                    for package in known.get(name, [])}
        if not packages:
            sys.exit(f"{names[0]}, which the build used, belongs to no Debian package: the "
                     "provenance cannot name what made it")
        found |= packages
    return found


def installed(packages):
    """(name, architecture, version) of each installed package, sorted."""
    listing = subprocess.run(
        ["dpkg-query", "--show", "--showformat=${Package}\t${Architecture}\t${Version}\n", "--"]
        + sorted(packages), capture_output=True, text=True, check=True).stdout
    return sorted({tuple(line.split("\t")) for line in listing.splitlines() if line})


def dependencies(build_dirs, programs):
    """The resolved dependencies that are Debian packages."""
    packages = owners(used_paths(build_dirs, programs))
    return [{"uri": package_url(name, version, architecture), "name": name,
             "annotations": {"architecture": architecture, "version": version}}
            for name, architecture, version in installed(packages)]


def statement(release_dir, manifest, build_dirs, programs):
    version = manifest["version"]
    own = statement_name(version)
    files = sorted(p.name for p in release_dir.iterdir() if p.is_file() and p.name != own)
    archive = f"qdv-{version}.tar.gz"
    if archive not in files:
        sys.exit(f"{release_dir} holds no source archive {archive}")
    settings = manifest["publisher"]
    source = [
        {"name": "qdv", "digest": {"gitCommit": manifest["commit"]},
         "annotations": {"description": "the commit the set was built from"}},
        {"name": archive, "uri": settings["QDV_DOWNLOAD_URL"] + encoded(archive),
         "digest": {"sha256": sha256(release_dir / archive)},
         "annotations": {"description": "the commit's files, as git archive writes them"}},
    ]
    return {
        "_type": STATEMENT_TYPE,
        "subject": [{"name": name, "digest": {"sha256": sha256(release_dir / name)}}
                    for name in files],
        "predicateType": PREDICATE_TYPE,
        "predicate": {
            "buildDefinition": {
                "buildType": BUILD_TYPE,
                "externalParameters": {
                    "workflow": "dist",
                    "publisher": settings,
                    "source_date_epoch": manifest["source_date_epoch"],
                },
                "internalParameters": {"version": version},
                "resolvedDependencies": source + dependencies(build_dirs, programs),
            },
            "runDetails": {
                "builder": {"id": settings["QDV_HOMEPAGE"]},
            },
        },
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--release-dir", type=pathlib.Path, required=True)
    parser.add_argument("--manifest", type=pathlib.Path, required=True)
    parser.add_argument("--build-dir", type=pathlib.Path, nargs="+", required=True)
    parser.add_argument("--program", nargs="*", default=[],
                        help="a program that collected the set; empty ones are left out")
    args = parser.parse_args()
    manifest = json.loads(args.manifest.read_text(encoding="utf-8"))
    programs = [p for p in args.program if p]
    document = statement(args.release_dir, manifest, args.build_dir, programs)
    name = statement_name(manifest["version"])
    text = json.dumps(document, indent=2, sort_keys=True, ensure_ascii=False) + "\n"
    (args.release_dir / name).write_text(text, encoding="utf-8")
    print(name)


if __name__ == "__main__":
    main()
