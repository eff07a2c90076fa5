"""Writes the signed apt and dnf repositories of one or more release sets.

repository.py --release-set DIR [--release-set DIR...] --output DIR --url URL
              --targets cmake/targets.json --signing-key FINGERPRINT
              [--gpg gpg] [--gpgv gpgv] [--apt-ftparchive apt-ftparchive]
              [--createrepo createrepo_c] [--rpm rpm] [--rpmkeys rpmkeys] [--dpkg-deb dpkg-deb]
              [--rebuilder-key FINGERPRINT --rebuilder-url URL...] [--rebuilder-threshold N]

Into OUTPUT/apt: pool/main/q/qdv/ with every .deb, dists/stable/ with
main/binary-<arch>/Packages (and .gz, .xz) for every Debian architecture of
the table, Release, InRelease and Release.gpg, the public key as
qdv-archive-keyring.gpg and qdv.sources naming URL/apt/; with rebuilders'
keys, also the in-toto layout qdv.layout that apt-transport-in-toto checks
each .deb against, dated as the rest, qdv-intoto.conf that configures the
method for those rebuilders, and qdv-intoto.sources. Into OUTPUT/rpm:
every .rpm, repodata/ with repomd.xml.asc, the public key as RPM-GPG-KEY-qdv
and qdv.repo naming URL/rpm/.

The repositories name nothing but what was released: first each release
folder is verified, and nothing is published unless all of it holds. Its
SHA256SUMS.asc must be the key's signature of its SHA256SUMS (gpgv, with
that key alone), and every entry a regular file (no link, folder or device)
that SHA256SUMS lists with its hash. Every .deb's Package, Version and
Architecture (dpkg-deb) and every RPM's Name, Version, Release and Arch must
be those of its file name, for an architecture of the table, and what its
SBOM, which the build wrote from its manifest, names; every RPM's header and
signature must pass rpmkeys --checksig with an rpm database of its own that
holds only the key. The files are copied as they are checked, and the copies
are what is published. Each refusal is one line naming the file, the reason
and what to do, and so is any other bad input. Everything is dated by the
newest package's source date, and signed then (or at the key's creation, if
later), so that two runs give the same bytes. OUTPUT/apt and OUTPUT/rpm are
replaced whole.
"""

import argparse
import gzip
import hashlib
import io
import json
import lzma
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
from urllib.parse import quote

SUITE = "stable"
COMPONENT = "main"
KEYRING = "qdv-archive-keyring.gpg"
KEYRING_INSTALLED = "/etc/apt/keyrings/" + KEYRING
RPM_KEY = "RPM-GPG-KEY-qdv"
INTOTO_LAYOUT, INTOTO_CONFIG, INTOTO_SOURCES = "qdv.layout", "qdv-intoto.conf", "qdv-intoto.sources"


class Refused(Exception):
    """Nothing is published; each argument is one line that says why and what to do."""


def call(command, **options):
    try:
        return subprocess.run(command, capture_output=True, **options)
    except OSError as error:
        raise Refused(f"cannot run {command[0]} ({error.strerror}): install it, or name it "
                      "to the configure") from None


def run(command, **options):
    result = call(command, **options)
    if result.returncode != 0:
        said = (result.stdout + result.stderr).decode(errors="replace").strip()
        said = said.splitlines()[-1] if said else "no message"
        raise Refused(f"{' '.join(map(str, command))} failed ({result.returncode}): {said}")
    return result.stdout


# A release folder holds SHA256SUMS, its signature and the files it lists.
SUMS, SUMS_SIGNATURE = "SHA256SUMS", "SHA256SUMS.asc"
# A name of the folder's own: winget's manifests are named by the publisher's
# identifier, which may hold any character but these.
SUMS_LINE = re.compile(r"([0-9a-f]{64})  ([^/\\\x00-\x1f\x7f]+)")
DEB_NAME = re.compile(r"qdv_([0-9]+(?:\.[0-9]+)*)_([a-z0-9]+)\.deb")
RPM_NAME = re.compile(r"qdv-([0-9]+(?:\.[0-9]+)*)-([0-9]+)\.([a-z0-9_]+)\.rpm")
KINDS = {stat.S_IFLNK: "a symbolic link", stat.S_IFDIR: "a folder",
         stat.S_IFCHR: "a character device", stat.S_IFBLK: "a block device",
         stat.S_IFIFO: "a FIFO", stat.S_IFSOCK: "a socket"}
AGAIN = "take the release folder again as the dist preset made it"


class Faults(list):
    """The refusals of one release set, each naming its file."""

    def add(self, path, reason, remedy=AGAIN):
        self.append(f"{path}: {reason}: {remedy}")


def copy_regular(path, target):
    """Copies the regular file at path (never through a link) to target, and
    returns its SHA-256; the checks and the repositories then read the copy,
    which nothing can change after it was checked."""
    try:
        source = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise Refused(f"{path}: cannot be read ({error.strerror}): {AGAIN}") from None
    digest = hashlib.sha256()
    with os.fdopen(source, "rb") as reader:
        mode = os.fstat(reader.fileno()).st_mode
        if not stat.S_ISREG(mode):
            raise Refused(f"{path}: is {KINDS.get(stat.S_IFMT(mode), 'not a regular file')} "
                          f"now: {AGAIN}")
        with open(target, "xb") as writer:
            while block := reader.read(1 << 20):
                digest.update(block)
                writer.write(block)
    return digest.hexdigest()


def publisher_keyring(tools, key, scratch):
    """A keyring of the publisher's public key alone, for gpgv."""
    keyring = scratch / "publisher.gpg"
    keyring.write_bytes(run([tools.gpg, "--batch", "--export", "--", key]))
    if keyring.stat().st_size == 0:
        raise Refused(f"the keyring of GNUPGHOME has no key {key}: set QDV_SIGNING_KEY to the "
                      "publisher's key")
    return keyring


def rpm_keyring(tools, key, scratch):
    """An rpm database of its own that trusts the publisher's key alone, not
    the machine's."""
    database = scratch / "rpmdb"
    database.mkdir()
    armoured = scratch / "publisher.asc"
    armoured.write_bytes(run([tools.gpg, "--batch", "--armor", "--export", "--", key]))
    run([tools.rpmkeys, "--dbpath", str(database), "--import", str(armoured)])
    return database


def check_sums_signature(folder, copies, tools, keyring, key):
    """SHA256SUMS.asc, as gpgv finds it with the publisher's key alone."""
    home = copies.with_name(f"{copies.name}.gpgv")  # no name of the set's own
    home.mkdir(mode=0o700)
    result = call([tools.gpgv, "--homedir", str(home), "--keyring", str(keyring), "--status-fd",
                   "1", str(copies / SUMS_SIGNATURE), str(copies / SUMS)], text=True,
                  errors="replace")
    valid = re.search(r"^\[GNUPG:\] VALIDSIG (?:\S+ ){9}([0-9A-F]+)$", result.stdout, re.M)
    if result.returncode != 0 or not valid or valid.group(1) != key:
        why = "another key signed it" if "NO_PUBKEY" in result.stdout else (
            "it does not match SHA256SUMS" if "BADSIG" in result.stdout else
            "it holds no signature gpgv can read")
        raise Refused(f"{folder / SUMS_SIGNATURE}: is not the signature of SHA256SUMS by "
                      f"{key} ({why}): {AGAIN}")


def listed_hashes(folder, copies):
    """{name: SHA-256} of the release folder's SHA256SUMS, line by line."""
    listed = {}
    text = (copies / SUMS).read_bytes().decode("utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), 1):
        match = SUMS_LINE.fullmatch(line)
        if (not match or match.group(2) in (SUMS, SUMS_SIGNATURE, ".", "..")
                or match.group(2) in listed):
            raise Refused(f"{folder / SUMS}: line {number} is not '<SHA-256>  <file name>' of "
                          f"a file named once: {AGAIN}")
        listed[match.group(2)] = match.group(1)
    return listed


def check_sbom(faults, path, copies, verified, digest, version, purl):
    """The package's SBOM, which the build wrote from its manifest, names this package."""
    sbom = path.with_name(path.name + ".cdx.json")
    if sbom.name not in verified:
        return faults.add(path, f"has no SBOM {sbom.name} beside it in SHA256SUMS")
    try:
        component = json.loads((copies / sbom.name).read_bytes())["metadata"]["component"]
        shown = (component["name"], component["version"], component["purl"],
                 {h["alg"]: h["content"] for h in component["hashes"]}.get("SHA-256"))
    except (ValueError, KeyError, TypeError, AttributeError):
        return faults.add(sbom, "is not an SBOM the build wrote (no metadata.component with "
                                "name, version, purl and hashes)")
    expected = ("qdv", version, purl, digest)
    if shown != expected:
        faults.add(path, f"its SBOM names {shown[:3]} with SHA-256 {shown[3]}, not "
                         f"{expected[:3]} with its SHA-256 {digest}")


def check_deb(faults, path, copy, tools, architectures):
    match = DEB_NAME.fullmatch(path.name)
    if not match:
        return faults.add(path, "is not named qdv_<version>_<architecture>.deb")
    version, architecture = match.groups()
    if architecture not in architectures:
        return faults.add(path, f"is for {architecture}, which no target of cmake/targets.json is")
    try:
        shown = run([tools.dpkg_deb, "--show", "--showformat",
                     "${Package}\n${Version}\n${Architecture}\n", str(copy)])
    except Refused:
        return faults.add(path, "is not a .deb that dpkg-deb can read")
    expected = ["qdv", version, architecture]
    fields = shown.decode(errors="replace").split("\n")[:-1]
    if fields != expected:
        faults.add(path, f"its control file gives Package, Version and Architecture "
                         f"{fields}, but its name says {expected}")
    return version, f"pkg:deb/qdv@{quote(version, safe='')}?arch={quote(architecture, safe='')}"


def check_rpm(faults, path, copy, tools, architectures, database, key):
    match = RPM_NAME.fullmatch(path.name)
    if not match:
        return faults.add(path, "is not named qdv-<version>-<release>.<architecture>.rpm")
    version, release, architecture = match.groups()
    if architecture not in architectures:
        return faults.add(path, f"is for {architecture}, which no target of cmake/targets.json is")
    # With the publisher's key alone, and a signature required (level all):
    # an unsigned RPM would otherwise pass on its digests. rpm takes a path
    # holding a quote for a pattern, so the file goes by its name, in its folder.
    checked = call([tools.rpmkeys, "--dbpath", str(database), "--define", "_pkgverify_level all",
                    "--checksig", "--verbose", copy.name], cwd=copy.parent, text=True,
                   errors="replace")
    said = checked.stdout + checked.stderr
    if checked.returncode != 0:
        if re.search(r"Signature, key ID \w+: NOKEY", said):
            why = "another key signed it"
        elif re.search(r"Signature, key ID \w+: BAD", said):
            why = "its signature is not of its header, as one copied from another RPM is"
        elif re.search(r"digest: BAD", said):
            why = "its digests do not match its contents"
        elif "Signature, key ID" not in said:
            why = "it is not signed"
        else:
            why = " ".join(said.split())
        return faults.add(path, f"rpmkeys --checksig does not find it signed by {key}: {why}")
    try:
        shown = rpm_query(tools, copy, "%{NAME}\n%{VERSION}\n%{RELEASE}\n%{ARCH}\n")
    except Refused:
        return faults.add(path, "is not an RPM that rpm can read")
    expected = ["qdv", version, release, architecture]
    fields = shown.decode(errors="replace").split("\n")[:-1]
    if fields != expected:
        faults.add(path, f"its header gives Name, Version, Release and Arch {fields}, but its "
                         f"name says {expected}")
    full = f"{version}-{release}"
    return full, f"pkg:rpm/qdv@{quote(full, safe='')}?arch={quote(architecture, safe='')}"


def listing(folder):
    try:
        return sorted(os.listdir(folder))
    except OSError as error:
        raise Refused(f"{folder}: cannot be read as a release folder ({error.strerror}): name "
                      "the folder that the dist preset made") from None


def verified_set(folder, copies, tools, key, table, keyring, database):
    """{file name: verified copy} of the .deb and .rpm files of the release
    folder, once everything in it is what its signed SHA256SUMS, the build's
    SBOMs and the table say; Refused otherwise."""
    faults = Faults()
    copies.mkdir()
    names = listing(folder)
    regular = []
    for name in names:
        mode = os.lstat(folder / name).st_mode
        if stat.S_ISREG(mode):
            regular.append(name)
        else:
            faults.add(folder / name, f"is {KINDS.get(stat.S_IFMT(mode), 'not a regular file')}, "
                                      "which no release folder holds",
                       "remove it, or take the release folder again")
    for name in (SUMS, SUMS_SIGNATURE):
        if name not in regular:
            raise Refused(*faults, f"{folder}: holds no {name}: it is not a release set signed by "
                                   f"{key}; make it with the dist preset and QDV_SIGNING_KEY")
        copy_regular(folder / name, copies / name)
    check_sums_signature(folder, copies, tools, keyring, key)
    listed = listed_hashes(folder, copies)
    for name in regular:
        if name not in listed and name not in (SUMS, SUMS_SIGNATURE):
            faults.add(folder / name, "is not in SHA256SUMS, so not part of the release",
                       "remove it, or take the release folder again")
    verified = {}
    for name, listed_digest in listed.items():
        path = folder / name
        if name not in regular:
            if name not in names:
                faults.add(path, "is in SHA256SUMS, but missing")
            continue
        digest = copy_regular(path, copies / name)
        if digest != listed_digest:
            faults.add(path, f"has SHA-256 {digest}, not {listed_digest} as SHA256SUMS says")
        else:
            verified[name] = digest
    packages = {}
    for name, digest in verified.items():
        path = folder / name
        if name.endswith(".deb"):
            identity = check_deb(faults, path, copies / name, tools, table["deb"])
        elif name.endswith(".rpm"):
            identity = check_rpm(faults, path, copies / name, tools, table["rpm"], database, key)
        else:
            continue
        if identity:
            check_sbom(faults, path, copies, verified, digest, *identity)
        packages[name] = copies / name
    if faults:
        raise Refused(*faults)
    return packages


def packages(release_sets, tools, key, table, scratch):
    """{file name: verified copy} of every .deb and .rpm of the release sets;
    one name in two sets must be one file."""
    unreadable = []
    for release_set in release_sets:
        try:
            listing(release_set)
        except Refused as refusal:
            unreadable.extend(refusal.args)
    if unreadable:
        raise Refused(*unreadable)
    scratch.mkdir()
    keyring = publisher_keyring(tools, key, scratch)
    database = rpm_keyring(tools, key, scratch)
    found, origin, faults = {}, {}, []
    for number, release_set in enumerate(release_sets):
        try:
            verified = verified_set(release_set, scratch / f"set-{number}", tools, key, table,
                                    keyring, database)
        except Refused as refusal:
            faults.extend(refusal.args)
            continue
        for name, copy in verified.items():
            if name in found and found[name].read_bytes() != copy.read_bytes():
                faults.append(f"{release_set / name}: differs from {origin[name]}: two release "
                              "sets hold different packages of one name; publish one of them")
            found.setdefault(name, copy)
            origin.setdefault(name, release_set / name)
    if faults:
        raise Refused(*faults)
    if not found:
        raise Refused("the release sets hold no .deb or .rpm: name in QDV_RELEASE_SETS the "
                      "folders that the dist preset made")
    return found


def rpm_query(tools, path, query_format):
    """rpm -qp's answer for path. rpm takes a path holding a quote for a
    pattern, so the file goes by its name, in its folder."""
    return run([tools.rpm, "-qp", "--nosignature", "--qf", query_format, path.name],
               cwd=path.parent)


def source_date(path, tools):
    """When the package's sources were dated: the RPM's build time, the .deb's control entries'."""
    if path.suffix == ".rpm":
        return int(rpm_query(tools, path, "%{BUILDTIME}"))
    control = run([tools.dpkg_deb, "--ctrl-tarfile", str(path)])
    with tarfile.open(fileobj=io.BytesIO(control)) as archive:
        return max(member.mtime for member in archive.getmembers())


def signing_time(tools, key, date):
    """The earliest time from date on at which a valid signing key of key's can sign."""
    listing = run([tools.gpg, "--batch", "--with-colons", "--fixed-list-mode",
                   "--list-secret-keys", "--", key]).decode()
    times = []
    for line in listing.splitlines():
        fields = line.split(":")
        if fields[0] in ("sec", "ssb") and "s" in fields[11] and not re.search("[deir]", fields[1]):
            moment = max(date, int(fields[5]))
            if not fields[6] or int(fields[6]) > moment:
                times.append(moment)
    if not times:
        raise Refused(f"the key {key} has no signing key valid at {date}")
    return min(times)


def sign(tools, key, when, source, target, mode):
    run([tools.gpg, "--batch", "--yes", "--no-tty", f"--faked-system-time={when}!",
         "--local-user", f"{key}!", "--digest-algo", "SHA512", "--armor", mode,
         "--output", str(target), str(source)])


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def write_apt(out, debs, tools, args, architectures, date, when):
    pool = out / "pool" / COMPONENT / "q" / "qdv"
    pool.mkdir(parents=True)
    for name, path in debs.items():
        shutil.copyfile(path, pool / name)
    dist = out / "dists" / SUITE
    indices = []
    for architecture in architectures:
        listing = run([tools.apt_ftparchive, "--arch", architecture,
                       "-o", "APT::FTPArchive::MD5=false", "-o", "APT::FTPArchive::SHA1=false",
                       "packages", f"pool/{COMPONENT}"], cwd=out).decode()
        # In the order of the files, not of the folder's entries.
        stanzas = sorted(s.strip("\n") for s in listing.split("\n\n") if s.strip())
        data = "".join(s + "\n\n" for s in stanzas).encode()
        folder = pathlib.Path(COMPONENT) / f"binary-{architecture}"
        compressed = {"": data, ".gz": gzip.compress(data, 9, mtime=0),
                      ".xz": lzma.compress(data, preset=9)}
        for suffix, content in compressed.items():
            name = folder / f"Packages{suffix}"
            write(dist / name, content)
            indices.append((name.as_posix(), content))
    # Written here rather than by apt-ftparchive release, which lists files in
    # the order the filesystem gives them.
    release = (f"Origin: qdv\nLabel: qdv\nSuite: {SUITE}\nCodename: {SUITE}\n"
               f"Date: {time.strftime('%a, %d %b %Y %H:%M:%S UTC', time.gmtime(date))}\n"
               f"Architectures: {' '.join(architectures)}\nComponents: {COMPONENT}\n"
               "Description: qdv, from its publisher\nSHA256:\n")
    for name, content in sorted(indices):
        release += f" {hashlib.sha256(content).hexdigest()} {len(content):>16} {name}\n"
    write(dist / "Release", release.encode())
    sign(tools, args.signing_key, when, dist / "Release", dist / "InRelease", "--clearsign")
    sign(tools, args.signing_key, when, dist / "Release", dist / "Release.gpg", "--detach-sign")
    write(out / KEYRING, run([tools.gpg, "--batch", "--export", "--", args.signing_key]))
    # deb822: one field per line; the configure let through no URL with white
    # space or a line end (cmake/QdvPublisher.cmake).
    write(out / "qdv.sources",
          (f"Types: deb\nURIs: {args.url}apt/\nSuites: {SUITE}\nComponents: {COMPONENT}\n"
           f"Signed-By: {KEYRING_INSTALLED}\n").encode())


def write_intoto(out, tools, args, date, when):
    """What apt-transport-in-toto reads to install only what the rebuilders
    built (packaging/intoto_apt.py): the layout, signed by the publisher's
    key, the method's configuration, and a source of the repository over
    the method (intoto:// fetches by plain http; apt checks every file
    against the signed Release all the same)."""
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
    import intoto_apt  # Debian's in-toto, only for a repository that rebuilders check
    import intoto_gpg
    try:
        keys = [intoto_gpg.public_key(tools.gpg, key) for key in args.rebuilder_key]
        layout = intoto_apt.apt_layout(keys, args.rebuilder_threshold, date)
        block = intoto_gpg.signed(layout, tools.gpg, args.signing_key, when)
    except ValueError as error:
        raise Refused(f"cannot write the in-toto layout: {error}: import each of "
                      "QDV_REBUILDER_KEYS into GNUPGHOME's keyring, and set "
                      "QDV_REBUILDER_THRESHOLD to at most their number") from None
    write(out / INTOTO_LAYOUT, str(block).encode())
    write(out / INTOTO_CONFIG, intoto_apt.apt_config(args.signing_key.upper(),
                                                     args.rebuilder_url).encode())
    write(out / INTOTO_SOURCES,
          (f"Types: deb\nURIs: intoto://{args.url.removeprefix('https://')}apt/\n"
           f"Suites: {SUITE}\nComponents: {COMPONENT}\nSigned-By: {KEYRING_INSTALLED}\n").encode())


def write_rpm(out, rpms, tools, args, date, when):
    out.mkdir(parents=True)
    for name, path in rpms.items():
        shutil.copyfile(path, out / name)
        os.utime(out / name, (date, date))  # primary.xml records the file's time
    run([tools.createrepo, "--no-database", "--workers", "1", "--revision", str(date),
         "--set-timestamp-to-revision", str(out)])
    sign(tools, args.signing_key, when, out / "repodata" / "repomd.xml",
         out / "repodata" / "repomd.xml.asc", "--detach-sign")
    write(out / RPM_KEY, run([tools.gpg, "--batch", "--armor", "--export", "--", args.signing_key]))
    # An ini file that dnf and yum read; the configure let through no
    # URL with $, a comma, white space or a line end, which they expand or split at.
    write(out / "qdv.repo",
          (f"[qdv]\nname=qdv\nbaseurl={args.url}rpm/\nenabled=1\ngpgcheck=1\n"
           f"repo_gpgcheck=1\ngpgkey={args.url}rpm/{RPM_KEY}\n").encode())


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--release-set", action="append", required=True, type=pathlib.Path)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    parser.add_argument("--url", required=True)
    parser.add_argument("--targets", required=True, type=pathlib.Path)
    parser.add_argument("--signing-key", required=True)
    parser.add_argument("--gpg", default="gpg")
    parser.add_argument("--gpgv", default="gpgv")
    parser.add_argument("--apt-ftparchive", default="apt-ftparchive")
    parser.add_argument("--createrepo", default="createrepo_c")
    parser.add_argument("--rpm", default="rpm")
    parser.add_argument("--rpmkeys", default="rpmkeys")
    parser.add_argument("--dpkg-deb", default="dpkg-deb")
    parser.add_argument("--rebuilder-key", action="append", default=[])
    parser.add_argument("--rebuilder-url", action="append", default=[])
    parser.add_argument("--rebuilder-threshold", type=int, default=1)
    args = parser.parse_args(argv)
    tools = args
    key = args.signing_key.upper()
    try:
        if not re.fullmatch(r"[0-9A-F]{40}|[0-9A-F]{64}", key):
            raise Refused(f"--signing-key {args.signing_key!r} is not the fingerprint of an "
                          "OpenPGP key: give its 40 (or 64) hexadecimal digits")
        try:
            table = json.loads(args.targets.read_text(encoding="utf-8"))["targets"]
            linux = [t for t in table if t["system"] == "Linux"]
            architectures = {"deb": {t["debian_architecture"] for t in linux},
                             "rpm": {t["rpm_architecture"] for t in linux}}
        except (OSError, ValueError, KeyError, TypeError) as error:
            raise Refused(f"{args.targets}: is not a table of targets ({error}): name the "
                          "checkout's cmake/targets.json") from None
        args.output.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=args.output, prefix=".repository.") as scratch:
            scratch = pathlib.Path(scratch)
            found = packages(args.release_set, tools, key, architectures, scratch / "verified")
            date = max(source_date(path, tools) for path in found.values())
            when = signing_time(tools, key, date)
            debs = {n: p for n, p in sorted(found.items()) if p.suffix == ".deb"}
            rpms = {n: p for n, p in sorted(found.items()) if p.suffix == ".rpm"}
            made = scratch / "made"
            write_apt(made / "apt", debs, tools, args, sorted(architectures["deb"]), date, when)
            if args.rebuilder_key:
                write_intoto(made / "apt", tools, args, date, when)
            write_rpm(made / "rpm", rpms, tools, args, date, when)
            for path in sorted(made.rglob("*"), reverse=True):
                os.utime(path, (date, date), follow_symlinks=False)
            for name in ("apt", "rpm"):
                shutil.rmtree(args.output / name, ignore_errors=True)
                (made / name).rename(args.output / name)
    except Refused as refusal:
        for line in refusal.args:
            print(f"repository.py: {line}", file=sys.stderr)
        print("repository.py: nothing was published", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"repository.py: {error.filename or args.output}: {error.strerror}: make it "
              "readable, or the output folder writable, and run again", file=sys.stderr)
        print("repository.py: nothing was published", file=sys.stderr)
        return 1
    print(f"apt and rpm repositories of {len(debs)} .deb and {len(rpms)} .rpm, dated "
          f"{time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(date))}, in {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
