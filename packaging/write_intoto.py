"""write_intoto.py names --targets targets.json --version V --key FINGERPRINT
write_intoto.py write --release-dir DIR --manifest qdv-build.json --source-dir DIR
                --targets targets.json --build-dir DIR... --source-archive FILE
                --git GIT --gpg GPG --key FINGERPRINT --signing-time SECONDS

The release's in-toto supply chain, for in-toto-verify: the layout
qdv-<version>.layout, which the publisher's key signs, and one link per
step, <step>.<first 8 digits of the key>.link, which it signs too. `write`
writes them into DIR, the release set being collected, and prints their
names; `names` prints the same names without making anything.

The steps, all the publisher's, each link one signature by its key:
- source: takes the files of the commit (each as git holds it) and makes the
  source archive;
- build-<name>, one a row of the table: builds and packages that target from
  the checkout's copies of those files, which must be the commit's, making
  its packages (RPMs and qdv.exe signed as they are made) and their SBOMs;
- sign: signs the source archive;
- package: collects those into the set, with the container images and the
  package managers' manifests made of them.
The layout's inspection records the verifier's folder with sha256sum, so
that each of the set's files there must be the one the package step made.
SHA256SUMS and its signature cover these files, so they stand outside it.

Every byte follows from the inputs: paths relative to the checkout or the
set, no command, environment or host recorded (as in-toto-record leaves
them), JSON with sorted keys, and each signature made by gpg dated by
--faked-system-time (intoto_gpg.py). The layout expires
EXPIRY_DAYS after that signing time.
Run with Debian's /usr/bin/python3, where python3-in-toto is.
"""

import argparse
import datetime
import hashlib
import json
import pathlib
import subprocess
import sys

from in_toto.models.layout import Inspection, Layout, Step
from in_toto.models.link import FILENAME_FORMAT, Link

from intoto_gpg import public_key, signed

# Five years: as long as a Debian release with its long-term support, in
# which a release of qdv may still be installed and checked.
EXPIRY_DAYS = 5 * 365 + 1
INSPECTION = ["sha256sum", "--check", "--quiet", "--ignore-missing", "SHA256SUMS"]


def layout_name(version):
    return f"qdv-{version}.layout"


def step_names(table):
    return ["source", *(f"build-{t['name']}" for t in table["targets"]), "sign", "package"]


def link_name(step, key):
    return FILENAME_FORMAT.format(step_name=step, keyid=key.lower())


def names(table, version, key):
    return [layout_name(version), *(link_name(step, key) for step in step_names(table))]


def sha256(data):
    return {"sha256": hashlib.sha256(data).hexdigest()}


def hashed(folder, files):
    return {name: sha256((folder / name).read_bytes()) for name in files}


def commit_files(git, source_dir, commit):
    """{path: digest} of every file of the commit, as git holds it (before
    export-subst, which only the archive applies)."""
    listing = subprocess.run([git, "-C", source_dir, "ls-tree", "-r", "-z", commit],
                             capture_output=True, check=True).stdout
    entries = [entry.decode().split("\t", 1) for entry in listing.split(b"\0") if entry]
    blobs = [(path, info.split()[2]) for info, path in entries if info.split()[1] == "blob"]
    batch = subprocess.run([git, "-C", source_dir, "cat-file", "--batch"],
                           input="".join(f"{blob}\n" for _, blob in blobs).encode(),
                           capture_output=True, check=True).stdout
    files, offset = {}, 0
    for path, _ in blobs:
        header_end = batch.index(b"\n", offset)
        size = int(batch[offset:header_end].split()[2])
        files[path] = sha256(batch[header_end + 1:header_end + 1 + size])
        offset = header_end + 1 + size + 1
    return files


def rules(*lines):
    return [line.split() for line in lines]


def write(args):
    table = json.loads(args.targets.read_text(encoding="utf-8"))
    manifest = json.loads(args.manifest.read_text(encoding="utf-8"))
    version, commit, key = manifest["version"], manifest["commit"], args.key.lower()
    builds = {build.name: build for build in args.build_dir}
    release = args.release_dir
    archive, signature = args.source_archive.name, f"{args.source_archive.name}.asc"

    links = {}
    source_files = commit_files(args.git, args.source_dir, commit)
    links["source"] = {"materials": {}, "products": {
        **source_files, **hashed(args.source_archive.parent, [archive])}}
    steps = [Step(name="source", pubkeys=[key], expected_materials=rules("DISALLOW *"),
                  expected_products=rules(f"REQUIRE {archive}", "CREATE *"))]
    # The checkout's copies of the commit's files, as the builds read them.
    tree = hashed(args.source_dir, [p for p in source_files if (args.source_dir / p).is_file()])
    made = {}
    for target in table["targets"]:
        step = f"build-{target['name']}"
        if target["name"] not in builds:
            sys.exit(f"no build of {target['name']} for the step {step}")
        build = builds[target["name"]]
        packages = json.loads((build / "qdv-build.json").read_text(encoding="utf-8"))["packages"]
        files = sorted(f for name in packages.values() for f in (name, f"{name}.cdx.json"))
        links[step] = {"materials": tree, "products": hashed(build / "packages", files)}
        made.update((name, step) for name in files)
        steps.append(Step(name=step, pubkeys=[key],
                          expected_materials=rules("MATCH * WITH PRODUCTS FROM source",
                                                   "DISALLOW *"),
                          expected_products=[*rules(*(f"CREATE {f}" for f in files)),
                                             ["DISALLOW", "*"]]))
    links["sign"] = {"materials": hashed(release, [archive]),
                     "products": hashed(release, [signature])}
    steps.append(Step(name="sign", pubkeys=[key],
                      expected_materials=rules(f"MATCH {archive} WITH PRODUCTS FROM source",
                                               "DISALLOW *"),
                      expected_products=rules(f"CREATE {signature}", "DISALLOW *")))
    made.update({archive: "source", signature: "sign"})
    collected = sorted(p.name for p in release.iterdir())
    missing = sorted(set(made) - set(collected))
    if missing:
        sys.exit(f"the release set lacks {', '.join(missing)}")
    links["package"] = {"materials": hashed(release, sorted(made)),
                        "products": hashed(release, collected)}
    matches = [f"MATCH {name} WITH PRODUCTS FROM {step}" for name, step in sorted(made.items())]
    created = [f"CREATE {name}" for name in collected if name not in made]
    steps.append(Step(name="package", pubkeys=[key],
                      expected_materials=rules(*matches, "DISALLOW *"),
                      expected_products=rules(*matches, *created, "DISALLOW *")))
    # Each file of the set in the verifier's folder must be the package step's;
    # what else is there (the key, SHA256SUMS, this metadata) is theirs to check.
    inspection = Inspection(name="files", run=INSPECTION, expected_materials=rules(
        "MATCH * WITH PRODUCTS FROM package", *(f"DISALLOW {name}" for name in collected)))

    expires = datetime.datetime.fromtimestamp(args.signing_time, datetime.timezone.utc) \
        + datetime.timedelta(days=EXPIRY_DAYS)
    layout = Layout(steps=steps, inspect=[inspection], keys={key: public_key(args.gpg, key)},
                    expires=expires.strftime("%Y-%m-%dT%H:%M:%SZ"),
                    readme=f"How qdv {version} was made from commit {commit}")
    written = {layout_name(version): signed(layout, args.gpg, key, args.signing_time)}
    for step in step_names(table):
        link = Link(name=step, command=[], byproducts={}, environment={}, **links[step])
        written[link_name(step, key)] = signed(link, args.gpg, key, args.signing_time)
    for name, metablock in written.items():
        metablock.dump(str(release / name))
        print(name)


def parse(argv=None):
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    listing = commands.add_parser("names")
    listing.add_argument("--targets", type=pathlib.Path, required=True)
    listing.add_argument("--version", required=True)
    listing.add_argument("--key", required=True)
    writing = commands.add_parser("write")
    writing.add_argument("--release-dir", type=pathlib.Path, required=True)
    writing.add_argument("--manifest", type=pathlib.Path, required=True)
    writing.add_argument("--source-dir", type=pathlib.Path, required=True)
    writing.add_argument("--targets", type=pathlib.Path, required=True)
    writing.add_argument("--build-dir", type=pathlib.Path, nargs="+", required=True)
    writing.add_argument("--source-archive", type=pathlib.Path, required=True)
    writing.add_argument("--git", required=True)
    writing.add_argument("--gpg", required=True)
    writing.add_argument("--key", required=True)
    writing.add_argument("--signing-time", type=int, required=True)
    return parser.parse_args(argv)


if __name__ == "__main__":
    arguments = parse()
    if arguments.command == "names":
        table = json.loads(arguments.targets.read_text(encoding="utf-8"))
        print("\n".join(names(table, arguments.version, arguments.key)))
    else:
        try:
            write(arguments)
        except ValueError as error:  # gpg's, named by intoto_gpg
            sys.exit(f"the in-toto metadata is not signed: {error}")
