"""Writes the signed apt and dnf repositories of one or more release sets.

repository.py --release-set DIR [--release-set DIR...] --output DIR --url URL
              --targets cmake/targets.json --signing-key FINGERPRINT
              [--gpg gpg] [--apt-ftparchive apt-ftparchive] [--createrepo createrepo_c]
              [--rpm rpm] [--dpkg-deb dpkg-deb]

Into OUTPUT/apt: pool/main/q/qdv/ with every .deb, dists/stable/ with
main/binary-<arch>/Packages (and .gz, .xz) for every Debian architecture of
the table, Release, InRelease and Release.gpg, the public key as
qdv-archive-keyring.gpg and qdv.sources naming URL/apt/. Into OUTPUT/rpm:
every .rpm, repodata/ with repomd.xml.asc, the public key as RPM-GPG-KEY-qdv
and qdv.repo naming URL/rpm/. Every package must be in its release set's
SHA256SUMS with that hash, and every RPM signed by the key, so that the
repositories name nothing but what was released. Everything is dated by the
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
import subprocess
import sys
import tarfile
import tempfile
import time

SUITE = "stable"
COMPONENT = "main"
KEYRING = "qdv-archive-keyring.gpg"
KEYRING_INSTALLED = "/etc/apt/keyrings/" + KEYRING
RPM_KEY = "RPM-GPG-KEY-qdv"


class Refused(Exception):
    pass


def run(command, **options):
    result = subprocess.run(command, capture_output=True, **options)
    if result.returncode != 0:
        said = (result.stdout + result.stderr).decode(errors="replace")
        raise Refused(f"{' '.join(map(str, command))} failed ({result.returncode}):\n{said}")
    return result.stdout


def listed_hashes(release_set):
    sums = release_set / "SHA256SUMS"
    if not sums.is_file():
        raise Refused(f"{release_set} holds no SHA256SUMS: it is not a release set")
    listed = {}
    for line in sums.read_text(encoding="utf-8").splitlines():
        digest, _, name = line.partition("  ")
        listed[name] = digest
    return listed


def packages(release_sets):
    """{file name: path} of every .deb and .rpm of the release sets, each
    checked against its SHA256SUMS; one name in two sets must be one file."""
    found = {}
    for release_set in release_sets:
        listed = listed_hashes(release_set)
        for path in sorted(release_set.iterdir()):
            if path.suffix not in (".deb", ".rpm"):
                continue
            digest = hashlib.sha256(path.read_bytes()).hexdigest()
            if listed.get(path.name) != digest:
                raise Refused(f"{path} is not in its SHA256SUMS with its hash {digest}")
            if path.name in found and found[path.name].read_bytes() != path.read_bytes():
                raise Refused(f"{path} and {found[path.name]} differ")
            found.setdefault(path.name, path)
    if not found:
        raise Refused("the release sets hold no .deb or .rpm")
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


def deb_architecture(path):
    return path.stem.rsplit("_", 1)[1]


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


def write_rpm(out, rpms, tools, args, date, when):
    out.mkdir(parents=True)
    key_id = args.signing_key[-16:].lower()
    for name, path in rpms.items():
        signature = rpm_query(tools, path, "%{RSAHEADER:pgpsig}|%{DSAHEADER:pgpsig}").decode()
        if f"key id {key_id}" not in signature.lower():
            raise Refused(f"{path} is not signed by {args.signing_key} ({signature}): dnf "
                          "would refuse it")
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
    parser.add_argument("--apt-ftparchive", default="apt-ftparchive")
    parser.add_argument("--createrepo", default="createrepo_c")
    parser.add_argument("--rpm", default="rpm")
    parser.add_argument("--dpkg-deb", default="dpkg-deb")
    args = parser.parse_args(argv)
    tools = args
    try:
        table = json.loads(args.targets.read_text(encoding="utf-8"))["targets"]
        architectures = sorted({t["debian_architecture"] for t in table if t["system"] == "Linux"})
        found = packages(args.release_set)
        date = max(source_date(path, tools) for path in found.values())
        when = signing_time(tools, args.signing_key, date)
        debs = {n: p for n, p in sorted(found.items()) if p.suffix == ".deb"}
        rpms = {n: p for n, p in sorted(found.items()) if p.suffix == ".rpm"}
        unknown = sorted({deb_architecture(p) for p in debs.values()} - set(architectures))
        if unknown:
            raise Refused(f"packages for architectures the table lacks: {', '.join(unknown)}")
        args.output.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=args.output) as scratch:
            scratch = pathlib.Path(scratch)
            write_apt(scratch / "apt", debs, tools, args, architectures, date, when)
            write_rpm(scratch / "rpm", rpms, tools, args, date, when)
            for path in sorted(scratch.rglob("*"), reverse=True):
                os.utime(path, (date, date), follow_symlinks=False)
            for name in ("apt", "rpm"):
                shutil.rmtree(args.output / name, ignore_errors=True)
                (scratch / name).rename(args.output / name)
    except Refused as refusal:
        print(f"repository.py: {refusal}", file=sys.stderr)
        return 1
    print(f"apt and rpm repositories of {len(debs)} .deb and {len(rpms)} .rpm, dated "
          f"{time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(date))}, in {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
