"""Rebuilds qdv's packages from a source archive alone and records what it
made as an in-toto link, signed with the rebuilder's own key, where
apt-transport-in-toto fetches it.

rebuilder.py --source-archive qdv-<version>.tar.gz --key FINGERPRINT --output DIR
             [--setting NAME=VALUE...] [--target NAME...]
             [--cmake cmake] [--cpack cpack] [--gpg gpg]

Unpacks the archive in a folder of its own, builds each target (every Linux
entry of the archive's cmake/targets.json unless named) with the
publisher's settings given (the six the release carries; the configure
checks each) and packages it, then writes DIR/sources/qdv/<version>/metadata:
the link of the step rebuild, whose material is the archive and whose
products are the .deb and .tar.gz packages made, signed by FINGERPRINT's
key in GNUPGHOME's keyring. Serve DIR at the rebuilder's URL. The build
folder is removed; nothing is written into DIR unless every build passed.
SOURCE_DATE_EPOCH, when set, dates the packages as it dates any build.
"""

import argparse
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import intoto_apt
import intoto_gpg

ARCHIVE = re.compile(r"qdv-([0-9]+(?:\.[0-9]+)*)\.tar\.gz")
SETTINGS = ("QDV_PACKAGE_CONTACT", "QDV_BUG_REPORT", "QDV_HOMEPAGE", "QDV_VENDOR",
            "QDV_DOWNLOAD_URL", "QDV_WINGET_PACKAGE_ID")


class Refused(Exception):
    """Nothing is written; the message says why and what to do."""


def run(command, **options):
    result = subprocess.run([str(word) for word in command], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, check=False, **options)
    if result.returncode != 0:
        raise Refused(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
                      f"{result.stdout}{result.stderr}")


def settings(pairs):
    """-D options of the publisher's settings NAME=VALUE."""
    options = []
    for pair in pairs:
        name, equals, value = pair.partition("=")
        if name not in SETTINGS or not equals:
            raise Refused(f"--setting {pair!r} is not NAME=VALUE for one of {', '.join(SETTINGS)}")
        options.append(f"-D{name}={value}")
    return options


def linux_targets(source):
    table = json.loads((source / "cmake/targets.json").read_text(encoding="utf-8"))["targets"]
    return [target["name"] for target in table if target["system"] == "Linux"]


def rebuild(args, version, work):
    """The packages that each target makes from the unpacked archive."""
    run([args.cmake, "-E", "tar", "xzf", args.source_archive.resolve()], cwd=work)
    source = work / f"qdv-{version}"
    if not (source / "CMakePresets.json").is_file():
        raise Refused(f"{args.source_archive} holds no qdv-{version}/CMakePresets.json: "
                      "name qdv's source archive, as the release has it")
    packages = []
    for target in args.target or linux_targets(source):
        build = work / f"build-{target}"
        run([args.cmake, "--preset", "target", "-S", source, "-B", build, f"-DQDV_TARGET={target}",
             "-DBUILD_TESTING=OFF", *settings(args.setting)])
        run([args.cmake, "--build", build])
        run([args.cpack, "--config", build / "CPackConfig.cmake", "-B", build / "packages"])
        made = sorted(build.joinpath("packages").glob("*.deb"))
        made += sorted(build.joinpath("packages").glob("qdv-*.tar.gz"))
        if not made:
            raise Refused(f"the {target} build made no .deb or .tar.gz")
        packages += made
    return packages


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-archive", required=True, type=pathlib.Path)
    parser.add_argument("--key", required=True)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    parser.add_argument("--setting", action="append", default=[])
    parser.add_argument("--target", action="append", default=[])
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--gpg", default="gpg")
    args = parser.parse_args(argv)
    try:
        match = ARCHIVE.fullmatch(args.source_archive.name)
        if not match:
            raise Refused(f"{args.source_archive} is not named qdv-<version>.tar.gz")
        if not re.fullmatch(r"[0-9A-Fa-f]{40}", args.key):
            raise Refused(f"--key {args.key!r} is not the fingerprint of an OpenPGP key")
        settings(args.setting)
        version = match.group(1)
        args.output.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=args.output, prefix=".rebuild.") as work:
            packages = rebuild(args, version, pathlib.Path(work))
            link = intoto_apt.rebuild_link(args.source_archive, packages)
            try:
                block = intoto_gpg.signed(link, args.gpg, args.key.upper())
            except ValueError as error:
                raise Refused(f"cannot sign the link with {args.key}: {error}") from None
        target = intoto_apt.link_path(args.output, version)
        target.parent.mkdir(parents=True, exist_ok=True)
        partial = target.with_name(".metadata.partial")
        partial.write_text(str(block), encoding="utf-8")
        os.replace(partial, target)
    except Refused as refusal:
        print(f"rebuilder.py: {refusal}", file=sys.stderr)
        return 1
    print(f"rebuilder.py: {target}: the link of {', '.join(p.name for p in packages)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
