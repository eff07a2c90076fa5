"""intoto_chain.py --set DIR (--openpgp-key publisher.asc | --export-key FINGERPRINT)
                --readme README.md --work-dir DIR [--faketime PATH]

The release set's in-toto supply chain, checked as a user checks it: the
console block of the README's section on how it was built, under its
subsection on the release's chain, run as written by bash in a folder that
holds only the set's files and the publisher's key as publisher.asc
(<version> and <fingerprint> filled in from the layout and the key, which
--export-key takes from GNUPGHOME's keyring, as the publisher's), must
succeed; and the same block must fail, naming in-toto's reason, for each
case of REJECTIONS: a file of the set changed (with SHA256SUMS made to
match, so that only in-toto's rules can tell), a link missing, a link signed
by another key, and the layout past its expiry (the clock moved by faketime,
which also shows, a day before, that the expiry is what fails it).
Run with Debian's /usr/bin/python3, where python3-in-toto is.
"""

import argparse
import datetime
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

from common import fail, main
import gnupg_home

SECTION, SUBSECTION = "## Verify how it was built", "### The release's supply chain"
PASSED = "passed"


def readme_block(readme_text):
    """The commands of the subsection's console block, as written."""
    _, heading, after = readme_text.partition(f"\n{SECTION}\n")
    section = after.split("\n## ", 1)[0]
    _, subheading, after = section.partition(f"\n{SUBSECTION}\n")
    if not heading or not subheading:
        fail(f"the README has no {SUBSECTION!r} in {SECTION!r}")
    blocks = re.findall(r"```console\n(.*?)```", after.split("\n### ", 1)[0], re.DOTALL)
    if len(blocks) != 1:
        fail(f"the README's {SUBSECTION!r} shows {len(blocks)} console blocks, not one")
    return [line[2:] for line in blocks[0].splitlines() if line.startswith("$ ")]


def the_layout(folder):
    layouts = sorted(folder.glob("*.layout"))
    if len(layouts) != 1:
        fail(f"the set holds {len(layouts)} in-toto layouts, not one")
    return layouts[0]


def fingerprint(key_file):
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--show-keys", str(key_file)],
                             capture_output=True, text=True, check=True).stdout
    return re.search(r"^fpr:+([0-9A-F]{40,64}):", listing, re.MULTILINE)[1]


def verify(folder, script, work, clock=None):
    """The README's commands run in folder; (status, what they printed)."""
    # Short, as a user's /tmp is: without /run/user/<uid> the agent of
    # mktemp -d's keyring puts its sockets there, 107 bytes at most.
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="qdv-intoto.", dir="/tmp"))
    environment = {"HOME": str(work), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                   "LANG": "C.UTF-8", "TMPDIR": str(tmp)}
    command = ["bash", "-e", "-c", script]
    if clock is not None:
        command = [clock[0], f"@{clock[1]}", *command]
    try:
        result = subprocess.run(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=600)
    finally:
        for home in tmp.iterdir():  # the keyrings of mktemp -d, whose agent may run
            gnupg_home.end(home)
        shutil.rmtree(tmp, ignore_errors=True)
    return result.returncode, result.stdout + result.stderr


def rewrite_sums(folder, names=None):
    """SHA256SUMS made to match the files it lists (or names), as a mirror could."""
    sums = folder / "SHA256SUMS"
    if names is None:
        names = [line.partition("  ")[2] for line in sums.read_text(encoding="utf-8").splitlines()]
    sums.write_text("".join(f"{hashlib.sha256((folder / n).read_bytes()).hexdigest()}  {n}\n"
                            for n in names), encoding="utf-8")


def change_file(folder, context):
    package = sorted(folder.glob("*.deb"))[0]
    package.write_bytes(package.read_bytes() + b"\0")
    rewrite_sums(folder)


def change_sbom(folder, context):
    sbom = sorted(folder.glob("*.cdx.json"))[0]
    sbom.write_bytes(sbom.read_bytes() + b"\n")  # still the same JSON
    rewrite_sums(folder)


def drop_link(folder, context):
    sorted(folder.glob("build-*.link"))[0].unlink()


def resign_link(folder, context):
    """The package step's link, its products changed to another file's
    digest, signed again, under its own name, by a key not the layout's."""
    from in_toto.models.metadata import Metablock
    link_file = sorted(folder.glob("package.*.link"))[0]
    link = Metablock.load(str(link_file))
    package = sorted(folder.glob("*.deb"))[0]
    package.write_bytes(package.read_bytes() + b"\0")
    link.signed.products[package.name] = {
        "sha256": hashlib.sha256(package.read_bytes()).hexdigest()}
    rewrite_sums(folder)
    link.signatures = []
    # securesystemslib splits its gpg command at spaces: the keyring from the environment.
    before = os.environ.get("GNUPGHOME")
    os.environ["GNUPGHOME"] = str(context["other_home"])
    try:
        link.sign_gpg(context["other_key"])
    finally:
        os.environ.pop("GNUPGHOME")
        if before is not None:
            os.environ["GNUPGHOME"] = before
    link.dump(str(link_file))


def unchanged(folder, context):
    pass


def expired(context):
    return context["faketime"], context["expires"] + 86400


def before_expiry(context):
    return context["faketime"], context["expires"] - 86400


# (case, what it does to the folder, the clock, what in-toto-verify must say
# or PASSED).
REJECTIONS = [
    ("a changed package, SHA256SUMS made to match", change_file, None, "RuleVerificationError"),
    ("a changed SBOM, SHA256SUMS made to match", change_sbom, None, "RuleVerificationError"),
    ("a missing link", drop_link, None, "LinkNotFoundError"),
    ("a link signed by another key", resign_link, None, "ThresholdVerificationError"),
    ("the layout past its expiry", unchanged, expired, "LayoutExpiredError"),
    ("a day before the layout's expiry", unchanged, before_expiry, PASSED),
]


def other_key(work):
    """A key of the attacker's, in a keyring of its own; (fingerprint, home)."""
    home = work / "other-gnupg"
    gnupg_home.end(home)
    shutil.rmtree(home, ignore_errors=True)
    gnupg_home.make(home)
    environment = dict(os.environ, GNUPGHOME=str(home))
    subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
                    "someone else <else@qdv.invalid>", "ed25519", "sign", "never"],
                   env=environment, capture_output=True, check=True)
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys"],
                             env=environment, capture_output=True, text=True, check=True).stdout
    return re.search(r"^fpr:+([0-9A-F]+):", listing, re.MULTILINE)[1], home


def check(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--set", type=pathlib.Path, required=True)
    key = parser.add_mutually_exclusive_group(required=True)
    key.add_argument("--openpgp-key", type=pathlib.Path)
    key.add_argument("--export-key")
    parser.add_argument("--readme", type=pathlib.Path, required=True)
    parser.add_argument("--work-dir", type=pathlib.Path, required=True)
    parser.add_argument("--faketime", default="")
    args = parser.parse_args(argv)
    shutil.rmtree(args.work_dir, ignore_errors=True)
    args.work_dir.mkdir(parents=True)
    if args.export_key:
        args.openpgp_key = args.work_dir / "publisher.asc"
        args.openpgp_key.write_bytes(subprocess.run(
            ["gpg", "--batch", "--armor", "--export", args.export_key], capture_output=True,
            check=True).stdout)
    downloads = args.work_dir / "downloads"
    shutil.copytree(args.set, downloads)
    shutil.copyfile(args.openpgp_key, downloads / "publisher.asc")
    layout = the_layout(downloads)
    version = layout.name.removeprefix("qdv-").removesuffix(".layout")
    script = "\n".join(readme_block(args.readme.read_text(encoding="utf-8")))
    script = script.replace("<version>", version)
    script = script.replace("<fingerprint>", fingerprint(args.openpgp_key))
    status, printed = verify(downloads, script, args.work_dir / "user")
    if status != 0:
        fail(f"in-toto-verify refuses the release set, with the README's commands\n{script}\n"
             f"({status}):\n{printed}")
    expires = json.loads(layout.read_text(encoding="utf-8"))["signed"]["expires"]
    context = {"expires": int(datetime.datetime.strptime(expires, "%Y-%m-%dT%H:%M:%S%z")
                              .timestamp()), "faketime": args.faketime}
    context["other_key"], context["other_home"] = other_key(args.work_dir)
    faults = []
    try:
        for number, (case, change, clock, says) in enumerate(REJECTIONS):
            if clock is not None and not args.faketime:
                fail(f"{case}: moving the clock needs faketime (Debian: faketime)")
            folder = args.work_dir / f"case-{number}"
            shutil.copytree(args.set, folder)
            shutil.copyfile(args.openpgp_key, folder / "publisher.asc")
            change(folder, context)
            status, printed = verify(folder, script, args.work_dir / f"user-{number}",
                                     clock and clock(context))
            if says == PASSED and status != 0:
                faults.append(f"{case}: refused ({status}):\n{printed}")
            elif says != PASSED and (status == 0 or says not in printed):
                faults.append(f"{case}: {'accepted' if status == 0 else 'refused'} ({status}) "
                              f"without {says}:\n{printed}")
    finally:
        gnupg_home.end(context["other_home"])
    if faults:
        fail("\n".join(faults))
    return (f"in-toto-verify accepts {args.set.name} with the README's commands, and refuses "
            f"it in {len(REJECTIONS) - 1} cases, each for its reason")


if __name__ == "__main__":
    main(check)
