"""Checks the signatures of a signed release set against the publisher's keys.

signatures.py --set DIR --work-dir DIR --openpgp-key KEY.asc --certificate CERT.pem
              --rpmlint-config packaging/rpmlint.toml [--gpgv ...] [--sqv ...]
              [--rpm ...] [--rpmlint ...] [--osslsigncode ...] [--launcher COMMAND...]

Fails unless SHA256SUMS.asc and the source archive's .asc verify with gpgv
and with sqv against the OpenPGP key, dated by the source date (that of the
archive's entries) or the signing key's creation, whichever is later; every RPM's signature verifies with
rpm -K against a scratch database holding that key, and rpmlint, strict,
finds nothing in it; every MSI, and qdv.exe in every zip and MSI, verifies
with osslsigncode against the certificate, and qdv.exe, started behind the launcher (Wine), writes exactly its
output; SHA256SUMS and the SBOMs record the signed RPMs, zips, MSIs and
programs; and neither the set nor a --build-tree holds a private key or a
line of a --secret-file. Each verifier must also reject a copy with one byte changed, so
that a verifier that accepts anything fails the check too.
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
import tarfile
import zipfile
from datetime import datetime, timezone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import (checksums, console_steps, expected_output, fail,  # noqa: E402
                    follow_console_block, main, run)

WINDOWS_OUTPUT = expected_output(b"\r\n")


def changed_copy(path, work_dir, offset=None):
    """A copy of path in work_dir with one byte changed: the one at offset,
    or the middle one."""
    data = bytearray(path.read_bytes())
    if not data:
        fail(f"{path} is empty")
    position = len(data) // 2 if offset is None else offset
    data[position] ^= 0x01
    copy = work_dir / f"changed-{path.name}"
    copy.write_bytes(data)
    return copy


def accepts(command, **options):
    return subprocess.run(command, capture_output=True, **options).returncode == 0


def creation_times(gpg, home, keyring):
    """{fingerprint: creation time} of the keys and subkeys in keyring."""
    times, created = {}, None
    for line in run([gpg, "--homedir", str(home), "--batch", "--with-colons", "--fixed-list-mode",
                     "--show-keys", str(keyring)]).splitlines():
        fields = line.split(":")
        if fields[0] in ("pub", "sub"):
            created = int(fields[5])
        elif fields[0] == "fpr" and created is not None:
            times[fields[9]] = created
            created = None
    return times


def check_openpgp(arguments, signed_files, source_date):
    work = arguments.work_dir / "openpgp"
    work.mkdir()
    # gpgv reads binary keys; the publisher hands out the armoured one.
    keyring = work / "publisher.pgp"
    run([arguments.gpg, "--batch", "--dearmor", "--output", str(keyring),
         str(arguments.openpgp_key)])
    verify_home = work / "gnupg-verify"
    verify_home.mkdir(mode=0o700)
    created = creation_times(arguments.gpg, verify_home, keyring)
    verifiers = {
        "gpgv": lambda signature, data: [arguments.gpgv, "--status-fd=1", "--homedir",
                                         str(verify_home),
                                         "--keyring", str(keyring), str(signature), str(data)],
        "sqv": lambda signature, data: [arguments.sqv, "--keyring", str(keyring),
                                        str(signature), str(data)],
    }
    for data in signed_files:
        signature = data.with_name(data.name + ".asc")
        if not signature.is_file():
            fail(f"{data.name} has no signature {signature.name}")
        if not signature.read_text(errors="replace").startswith("-----BEGIN PGP SIGNATURE-----"):
            fail(f"{signature.name} is not an armoured OpenPGP signature")
        changed = changed_copy(data, work)
        valid = re.findall(r"^\[GNUPG:\] VALIDSIG (\S+) \S+ (\d+) ",
                           run(verifiers["gpgv"](signature, data)), re.MULTILINE)
        if len(valid) != 1:
            fail(f"gpgv reports {len(valid)} valid signatures in {signature.name}, not one")
        fingerprint, date = valid[0]
        made = created[fingerprint]
        if int(date) != max(source_date, made):
            fail(f"{signature.name} is dated {date}, not by the source date {source_date} or its "
                 f"key's creation {made}, whichever is later")
        for name, command in verifiers.items():
            run(command(signature, data))
            if accepts(command(signature, changed)):
                fail(f"{name} accepts {signature.name} for {data.name} with a byte changed")


def check_rpms(arguments, rpms):
    work = arguments.work_dir / "rpm"
    database = work / "database"
    database.mkdir(parents=True)
    rpm = [arguments.rpm, "--dbpath", str(database)]
    run(rpm + ["--initdb"])
    run(rpm + ["--import", str(arguments.openpgp_key)])
    for package in rpms:
        # rpm takes a path holding a quote for a pattern: each file goes by its name.
        report = run(rpm + ["-K", package.name], cwd=package.parent)
        if not re.search(r": digests signatures OK$", report.strip()):
            fail(f"rpm -K does not find {package.name} signed by the publisher:\n{report}")
        # Past the header, in the payload that the signed digests cover.
        changed = changed_copy(package, work, offset=package.stat().st_size - 100)
        if accepts(rpm + ["-K", changed.name], cwd=changed.parent):
            fail(f"rpm -K accepts {package.name} with a byte changed")
    # rpmlint asks rpm -K, which takes its database from the home's macros.
    home = work / "home"
    home.mkdir()
    (home / ".rpmmacros").write_text(f"%_dbpath {database}\n")
    environment = dict(os.environ, HOME=str(home), CONFIG_DISABLE_AUTOLOADING="1")
    result = subprocess.run(
        [arguments.rpmlint, "--strict", "--config", str(arguments.rpmlint_config)]
        + [str(package) for package in rpms],
        capture_output=True, text=True, env=environment)
    if result.returncode != 0 or not re.search(r" 0 errors, 0 warnings", result.stdout):
        fail(f"rpmlint ({result.returncode}):\n{result.stdout}{result.stderr}")


def check_authenticode_time(report, what, source_date):
    """The signature in osslsigncode's report must be dated by the source date or
    the start of its certificate's validity, whichever is later."""
    def when(label):
        found = re.findall(rf"^\s*{label}\s*:\s*(\w{{3}} +\d+ [\d:]+ \d{{4}}) GMT$", report,
                           re.MULTILINE)
        if not found:
            fail(f"osslsigncode does not say the {label} of {what}:\n{report}")
        return int(datetime.strptime(found[0], "%b %d %H:%M:%S %Y").replace(
            tzinfo=timezone.utc).timestamp())
    signed, valid_from = when("Signing time"), when("notBefore")
    if signed != max(source_date, valid_from):
        fail(f"{what} is signed at {signed}, not at the source date {source_date} or the start of "
             f"its certificate's validity {valid_from}, whichever is later")


def check_authenticode_digest(report, what):
    """Every digest of the signature in osslsigncode's report is SHA-256:
    Windows no longer trusts SHA-1 code signatures."""
    algorithms = re.findall(r"^\s*Message digest algorithm\s*:\s*(\S+)\s*$", report, re.MULTILINE)
    if not algorithms:
        fail(f"osslsigncode does not say the digest algorithm of {what}:\n{report}")
    if set(algorithms) != {"SHA256"}:
        fail(f"{what} is signed with the digests {algorithms}, not SHA-256")


def check_programs(arguments, zips, source_date):
    """Returns each zip's program, by zip."""
    work = arguments.work_dir / "authenticode"
    work.mkdir()
    programs = {}
    for archive in zips:
        with zipfile.ZipFile(archive) as contents:
            names = [name for name in contents.namelist() if name.endswith("/bin/qdv.exe")]
            if len(names) != 1:
                fail(f"{archive.name} holds {names}, not one bin/qdv.exe")
            program = work / archive.stem / "qdv.exe"
            program.parent.mkdir()
            program.write_bytes(contents.read(names[0]))
        programs[archive] = program.read_bytes()

        def verify(path):
            return [arguments.osslsigncode, "verify", "-CAfile", str(arguments.certificate),
                    "-in", str(path)]
        report = run(verify(program))
        check_authenticode_time(report, f"qdv.exe of {archive.name}", source_date)
        check_authenticode_digest(report, f"qdv.exe of {archive.name}")
        # What the README says it prints.
        for line in ("Signature verification: ok", "Succeeded"):
            if line not in report.splitlines():
                fail(f"osslsigncode verify of {archive.name}'s qdv.exe does not say {line!r}:\n"
                     f"{report}")
        changed = changed_copy(program, program.parent, offset=0x400)
        if accepts(verify(changed)):
            fail(f"osslsigncode accepts qdv.exe of {archive.name} with a byte changed")
        if arguments.launcher:
            result = subprocess.run(arguments.launcher + [str(program)], stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=300)
            if result.returncode != 0 or result.stdout != WINDOWS_OUTPUT or result.stderr:
                fail(f"signed qdv.exe of {archive.name}: status {result.returncode}, output "
                     f"{result.stdout!r} instead of {WINDOWS_OUTPUT!r}, errors {result.stderr!r}")
    return programs


def check_installers(arguments, msis, source_date):
    """Each MSI's own signature verifies, and fails with a byte of its
    cabinet changed (which the signature covers, unlike the file's padding);
    its qdv.exe verifies as the zip's does."""
    work = arguments.work_dir / "installers"
    work.mkdir()
    for msi in msis:
        def verify(path):
            return [arguments.osslsigncode, "verify", "-CAfile", str(arguments.certificate),
                    "-in", str(path)]
        report = run(verify(msi))
        check_authenticode_time(report, msi.name, source_date)
        check_authenticode_digest(report, msi.name)
        cabinet = msi.read_bytes().find(b"MSCF")
        if cabinet < 0:
            fail(f"{msi.name} holds no cabinet")
        if accepts(verify(changed_copy(msi, work, offset=cabinet + 0x40))):
            fail(f"osslsigncode accepts {msi.name} with a byte changed")
        unpacked = work / msi.stem
        run([arguments.msiextract, "--directory", str(unpacked), str(msi)])
        check_authenticode_digest(run(verify(unpacked / "qdv/bin/qdv.exe")),
                                  f"qdv.exe of {msi.name}")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def components(node):
    """Every object of an SBOM, however deep its components are nested."""
    if isinstance(node, dict):
        yield node
        node = list(node.values())
    if isinstance(node, list):
        for child in node:
            yield from components(child)


def check_records(release_set, packages, programs):
    """SHA256SUMS and each package's SBOM record the signed bytes: signing came
    before them."""
    sums = checksums(release_set / "SHA256SUMS")
    for package in packages:
        if sums.get(package.name) != sha256(package.read_bytes()):
            fail(f"SHA256SUMS does not hold the hash of the signed {package.name}")
        sbom = json.loads(package.with_name(package.name + ".cdx.json").read_text())
        recorded = [entry["content"] for entry in sbom["metadata"]["component"]["hashes"]
                    if entry["alg"] == "SHA-256"]
        if recorded != [sha256(package.read_bytes())]:
            fail(f"The SBOM of {package.name} records {recorded}, not the signed package")
    for archive, program in programs.items():
        sbom = json.loads(archive.with_name(archive.name + ".cdx.json").read_text())
        recorded = [entry["content"] for component in components(sbom)
                    if component.get("name", "").endswith("/bin/qdv.exe")
                    for entry in component.get("hashes", []) if entry["alg"] == "SHA-256"]
        if recorded != [sha256(program)]:
            fail(f"The SBOM of {archive.name} records the program {recorded}, not the signed one")


def check_secrets_stay_out(trees, secret_files):
    """No file under the trees holds a line of a secret key's file, or any
    private key at all."""
    # A folder stands for the files in it: a keyring's private keys, say.
    secret_files = [file for path in secret_files
                    for file in (sorted(path.iterdir()) if path.is_dir() else [path])]
    secrets = {line.strip() for path in secret_files
               for line in path.read_bytes().splitlines() if len(line.strip()) >= 40}
    if not secrets:
        fail(f"{[str(path) for path in secret_files]} hold no lines to look for")
    for tree in trees:
        files = [path for path in tree.rglob("*") if path.is_file() and not path.is_symlink()]
        if not files:
            fail(f"{tree} holds no file to look at")
        for path in files:
            data = path.read_bytes()
            if b"PRIVATE KEY-----" in data or any(secret in data for secret in secrets):
                fail(f"{path} holds a private key")


def readme_blocks(readme_text):
    """The console blocks of the README's section on verifying a download,
    each as [(command, [lines it shows the command printing])]."""
    _, heading, after = readme_text.partition("\n## Verify a download\n")
    if not heading:
        fail("the README has no section ## Verify a download")
    section = after.split("\n## ", 1)[0]
    blocks = console_steps(section)
    return blocks


def readme_recipe(readme_text):
    """The commands of the README's verification, as written."""
    return [command for block in readme_blocks(readme_text) for command, _ in block]


def follow_readme(arguments, readme, version):
    """Each block of the README's verification, run as written by bash in a
    folder holding the release set, the key as publisher.asc and the
    certificate as publisher.pem: sudo dropped, and rpm's database in a
    home of its own (its ~/.rpmmacros) rather than the machine's. Each block
    must succeed and print every line the README shows it print."""
    work = arguments.work_dir / "readme"
    folder, home = work / "downloads", work / "home"
    shutil.copytree(arguments.set, folder)
    shutil.copyfile(arguments.openpgp_key, folder / "publisher.asc")
    shutil.copyfile(arguments.certificate, folder / "publisher.pem")
    home.mkdir(mode=0o700)
    (home / ".rpmmacros").write_text(f"%_dbpath {work / 'rpmdb'}\n")
    environment = {"HOME": str(home), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                   "LANG": "C.UTF-8", "GNUPGHOME": str(home / ".gnupg")}
    blocks = readme_blocks(readme.read_text(encoding="utf-8"))
    if not blocks:
        fail("the README's section on verifying a download shows no commands")
    for block in blocks:
        follow_console_block([(re.sub(r"^sudo ", "", command), shown) for command, shown in block],
                             folder, environment, version)

def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--set", type=pathlib.Path, required=True)
    parser.add_argument("--work-dir", type=pathlib.Path, required=True)
    parser.add_argument("--openpgp-key", type=pathlib.Path, required=True)
    parser.add_argument("--certificate", type=pathlib.Path, required=True)
    parser.add_argument("--rpmlint-config", type=pathlib.Path, required=True)
    parser.add_argument("--build-tree", type=pathlib.Path, action="append", default=[],
                        help="a build tree that must hold no line of a --secret-file")
    parser.add_argument("--secret-file", type=pathlib.Path, action="append", default=[])
    parser.add_argument("--gpg", default="gpg")
    parser.add_argument("--gpgv", default="gpgv")
    parser.add_argument("--sqv", default="sqv")
    parser.add_argument("--rpm", default="rpm")
    parser.add_argument("--rpmlint", default="rpmlint")
    parser.add_argument("--osslsigncode", default="osslsigncode")
    parser.add_argument("--msiextract", default="msiextract")
    parser.add_argument("--readme", type=pathlib.Path,
                        help="whose section on verifying a download is followed as written")
    parser.add_argument("--manifest", type=pathlib.Path,
                        help="the set's build manifest, qdv-build.json: its version is the "
                             "README's <version>")
    parser.add_argument("--launcher", nargs=argparse.REMAINDER, default=[],
                        help="the command that starts qdv.exe (Wine); none: not started")
    return parser.parse_args(argv)


def check(argv=None):
    arguments = parse(sys.argv[1:] if argv is None else argv)
    arguments.work_dir = arguments.work_dir.absolute()
    shutil.rmtree(arguments.work_dir, ignore_errors=True)
    arguments.work_dir.mkdir(parents=True)
    release_set = arguments.set
    archives = sorted(path for path in release_set.glob("*.tar.gz")
                      if re.fullmatch(r"qdv-[^-]+\.tar\.gz", path.name))
    if len(archives) != 1:
        fail(f"{release_set} holds {[path.name for path in archives]}, not one source archive")
    rpms = sorted(release_set.glob("*.rpm"))
    zips = sorted(release_set.glob("*.zip"))
    if not rpms or not zips:
        fail(f"{release_set} holds no RPM or no zip to check")
    # git dates every entry of the source archive by the commit.
    with tarfile.open(archives[0]) as archive:
        source_date = archive.next().mtime
    check_openpgp(arguments, [release_set / "SHA256SUMS", archives[0]], source_date)
    check_rpms(arguments, rpms)
    msis = sorted(release_set.glob("*.msi"))
    check_installers(arguments, msis, source_date)
    check_records(release_set, rpms + zips + msis, check_programs(arguments, zips, source_date))
    if arguments.build_tree:
        check_secrets_stay_out([release_set, *arguments.build_tree], arguments.secret_file)
    if arguments.readme:
        version = json.loads(arguments.manifest.read_text(encoding="utf-8"))["version"]
        follow_readme(arguments, arguments.readme, version)
    names = [path.name for path in [release_set / "SHA256SUMS", *archives, *rpms, *zips, *msis]]
    return f"Signed by the publisher, and rejected once changed: {', '.join(names)}"


if __name__ == "__main__":
    main(check)
