"""The repository preset's apt and dnf repositories, used as apt and dnf use them.

repository.py build --source-dir DIR --work-dir DIR --cmake CMAKE --cpack CPACK
              --keys DIR --version X.Y.Z --target ENTRY... --upgrade-target ENTRY
              [--gpg GPG] [--gpgconf GPGCONF]
repository.py apt|dnf --work-dir DIR --targets cmake/targets.json --readme README.md
              [--gpg GPG] [--gpgconf GPGCONF]

build: fails unless the configure refuses bad URLs (REFUSED_URLS) and a
repository without a key. It makes release sets of the entries of
cmake/targets.json (each with the target preset) as version
X.Y.Z (from the checkout) and of the upgrade entry as the next patch
version (from a copy of the checkout with only the project's version and a
changelog entry for it new), packages, SBOMs and SHA256SUMS signed with the
throwaway keys in --keys; fails unless the repository preset's build refuses
each of HOSTILE_SETS, made from a copy of the first, saying why in one line
without a traceback and publishing nothing; then makes the repositories of the first set alone and of both, the latter
twice in two folders and two seconds: those must be the same bytes, and dated by the newest
set's source date.

apt: in a root of its own (APT_CONFIG sets Dir, and dpkg gets --root),
follows the README's lines (class Recipe), and fails unless the key they show
is the signing key, apt-get update over a file: URL with the keyring of
qdv.sources succeeds and lists qdv for every architecture built, installing
gives a program that writes the program's 13 bytes, after the next version is
added apt-get upgrade brings it, and the README's undo removes it, the
keyring and qdv.sources; or unless update fails for a repository signed by
another key and for one whose Packages changed after signing.

dnf: the same with --installroot and the repository's own qdv.repo,
gpgcheck and repo_gpgcheck on: the README's lines, makecache, upgrade, the
README's undo, and a refusal of a repomd.xml signed by another key or
changed after signing.

Both also install a downloaded .deb or .rpm as the README does; fail if
apt reads the machine's configuration or hooks, or if the undo leaves the
root otherwise than before the set-up (their own logs, locks and caches
aside), the RPM database's gpg-pubkey included; and fail if the machine's
own apt or rpm state differs afterwards.

The build step also reads the repositories as the clients read them: the
Release file by apt's own parser (apt_pkg), InRelease and Release.gpg each
verified by gpgv with the exported keyring, and InRelease's text the
Release file's; its Architectures those of the packages in the pool, as
dpkg-deb reads them; every index (Packages, .gz, .xz) listed with its
size and SHA-256, the three the same list, each of whose entries names a
package of the pool with its size, hash and architecture; qdv.sources as
apt-get indextargets reads it; and qdv.repo as dnf's own module reads it;
repomd.xml signed, with the size and SHA-256 of each metadata file, stored
and unpacked, and primary.xml those of each RPM, and its architecture.
apt also updates from Release and Release.gpg alone (no InRelease), and
refuses that pair signed by another key.
"""

import argparse
import fnmatch
import gzip
import hashlib
import json
import lzma
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gnupg_home  # noqa: E402
from common import expected_output, fail, main  # noqa: E402

# Far above a normal run (seconds), only so that a hung tool ends the test.
TIMEOUT = 900
URL = "https://repository.qdv.invalid/qdv/"
README_URL = "https://<repository>/"
OUTPUT = expected_output()


def run(command, expect_failure=False, **options):
    """Standard output of command; fails unless it exits 0 (or, expecting a
    failure, unless it does not)."""
    try:
        result = subprocess.run([str(word) for word in command], capture_output=True, text=True,
                                timeout=TIMEOUT, **options)
    except subprocess.TimeoutExpired:
        fail(f"time ran out ({TIMEOUT} s) waiting for {' '.join(map(str, command))}")
    if (result.returncode != 0) != expect_failure:
        fail(f"{' '.join(map(str, command))} {'succeeded' if expect_failure else 'failed'} "
             f"({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout + result.stderr


def next_version(version):
    major, minor, patch = version.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def copy_with_version(source, target, version, new, date):
    """A copy of source as version new (write_version)."""
    # Build trees may sit anywhere in the checkout (Debian's obj-<triple>, say),
    # and the copy may go inside one: neither is copied, nor the history.
    target = pathlib.Path(target).absolute()

    def left_out(folder, names):
        paths = {name: pathlib.Path(folder, name).absolute() for name in names}
        return [name for name, path in paths.items()
                if name == ".git" or (path / "CMakeCache.txt").exists()
                or path == target or path in target.parents]

    shutil.copytree(source, target, symlinks=True, ignore=left_out)
    write_version(target, version, new, date)


def write_version(target, version, new, date):
    """Makes the checkout target version new, as HACKING's steps for the next
    version say: the project's version, and the changelog entry that the
    build wants for it, dated date."""
    lists = target / "CMakeLists.txt"
    text, count = re.subn(rf"(project\(\s*qdv\s+VERSION\s+){re.escape(version)}\b",
                          rf"\g<1>{new}", lists.read_text(encoding="utf-8"))
    if count != 1:
        fail(f"{lists} has no project(qdv VERSION {version})")
    lists.write_text(text, encoding="utf-8")
    changelog = target / "packaging/changelog"
    when = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(date))
    changelog.write_text(f"qdv ({new}) unstable; urgency=medium\n\n  * An upgrade.\n\n"
                         f" -- @QDV_PACKAGE_CONTACT@  {when}\n\n"
                         + changelog.read_text(encoding="utf-8"), encoding="utf-8")


def release_set(args, source, entry, folder, date):
    """Builds the entry from source, dated date and signed, into folder."""
    build = folder.parent / f"build-{folder.name}-{entry}"
    env = dict(os.environ, GNUPGHOME=str(args.keys / "gnupg"), SOURCE_DATE_EPOCH=str(date))
    run([args.cmake, "--preset", "target", f"-DQDV_TARGET={entry}", "-S", source, "-B", build,
         "-C", args.keys / "signing.cmake", "-DQDV_SBOM=ON"], env=env)
    run([args.cmake, "--build", build], env=env)
    run([args.cpack, "--config", build / "CPackConfig.cmake", "-B", build / "packages"], env=env)
    return sorted(build.joinpath("packages").glob("*.deb")) + sorted(
        build.joinpath("packages").glob("*.rpm"))


def sign_sums(folder, gpg, home, key, write=True):
    """SHA256SUMS over the release folder's files (unless not to write it),
    and its signature by key."""
    if write:
        lines = [f"{hashlib.sha256(path.read_bytes()).hexdigest()}  {path.name}\n"
                 for path in sorted(folder.iterdir())
                 if path.name not in ("SHA256SUMS", "SHA256SUMS.asc") and path.is_file()]
        (folder / "SHA256SUMS").write_text("".join(lines))
    run([gpg, "--batch", "--yes", "--local-user", f"{key}!", "--armor", "--detach-sign",
         "--output", folder / "SHA256SUMS.asc", folder / "SHA256SUMS"],
        env=dict(os.environ, GNUPGHOME=str(home)))


def write_release_set(folder, packages, gpg, home, key):
    """A release folder of packages with their SBOMs, as the dist preset makes
    one, signed by key."""
    folder.mkdir(parents=True)
    for package in packages:
        for path in (package, package.with_name(package.name + ".cdx.json")):
            shutil.copyfile(path, folder / path.name)
    sign_sums(folder, gpg, home, key)


class Hostile:
    """What the hostile release sets are made with: the publisher's keyring
    and key, another publisher's, and a signed RPM of other contents."""

    def __init__(self, gpg, home, key, other_home, other_key, other_rpm):
        self.gpg, self.home, self.key = gpg, home, key
        self.other_home, self.other_key, self.other_rpm = other_home, other_key, other_rpm

    def resum(self, folder):
        sign_sums(folder, self.gpg, self.home, self.key)



def rpmsign(gpg, home, key, *words):
    # rpm runs gpg by its absolute path alone.
    run(["rpmsign", "--define", f"__gpg {shutil.which(gpg) or gpg}", "--define",
         f"_gpg_name {key}", "--define", "_gpg_sign_cmd_extra_args --batch", *words],
        env=dict(os.environ, GNUPGHOME=str(home)))


def first(folder, suffix):
    found = sorted(folder.glob(f"*{suffix}"))
    if not found:
        fail(f"the release set {folder} holds no {suffix} to make a hostile one of")
    return found[0]


def rpm_sections(data):
    """The ends of an RPM's lead and signature header, and where its header starts."""
    if data[96:100] != b"\x8e\xad\xe8\x01":
        fail("not an RPM with a signature header after its lead")
    count, size = struct.unpack(">II", data[104:112])
    end = 112 + 16 * count + size
    return count, size, end, end + (-end) % 8


def rpm_signature_entries(data):
    """[(tag, type, offset, count)] and the data store of an RPM's signature header."""
    count, size, end, _ = rpm_sections(data)
    index = [struct.unpack(">iiii", data[112 + 16 * i:128 + 16 * i]) for i in range(count)]
    return index, data[112 + 16 * count:end]


def rpm_signature_packet(data):
    index, store = rpm_signature_entries(data)
    for tag, _, offset, count in index:
        if tag in (267, 268):  # DSAHEADER (EdDSA too), RSAHEADER
            return tag, store[offset:offset + count]
    fail("the RPM has no header signature to copy")


def with_signature_packet(data, packet):
    """data, an RPM, with its header signature replaced by packet: the
    signature header rebuilt, each entry aligned as rpm wants it."""
    tag, _ = rpm_signature_packet(data)
    index, store = rpm_signature_entries(data)
    ends = sorted(offset for _, _, offset, _ in index) + [len(store)]
    alignment = {3: 2, 4: 4, 5: 8}
    rebuilt, entries, region = b"", [], None
    for entry_tag, kind, offset, count in index:
        raw = store[offset:ends[ends.index(offset) + 1]]
        if entry_tag == 62:  # the region's trailer goes last
            region = raw[:16]
            continue
        if kind == 7:
            raw = raw[:count]
        elif kind == 6:
            raw = raw[:raw.index(b"\0") + 1]
        if entry_tag == tag:
            raw, count = packet, len(packet)
        rebuilt += b"\0" * (-len(rebuilt) % alignment.get(kind, 1))
        entries.append((entry_tag, kind, len(rebuilt), count))
        rebuilt += raw
    entries.insert(0, (62, 7, len(rebuilt), 16))
    rebuilt += region
    header = (b"\x8e\xad\xe8\x01\0\0\0\0" + struct.pack(">II", len(entries), len(rebuilt))
              + b"".join(struct.pack(">iiii", *entry) for entry in entries) + rebuilt)
    header += b"\0" * (-len(header) % 8)
    return data[:96] + header + data[rpm_sections(data)[3]:]


def unlisted(folder, hostile):
    sums = folder / "SHA256SUMS"
    sums.write_text("".join(line for line in sums.read_text().splitlines(True)
                            if not line.rstrip().endswith(".deb")))
    sign_sums(folder, hostile.gpg, hostile.home, hostile.key, write=False)


def sums_outside(folder, hostile):
    deb = first(folder, ".deb")
    digest = hashlib.sha256(deb.read_bytes()).hexdigest()
    with (folder / "SHA256SUMS").open("a") as sums:
        sums.write(f"{digest}  ../{deb.name}\n")
    sign_sums(folder, hostile.gpg, hostile.home, hostile.key, write=False)


def extra(folder, hostile):
    (folder / "notes.txt").write_text("not released\n")


def changed(folder, hostile):
    deb = first(folder, ".deb")
    deb.write_bytes(deb.read_bytes() + b"\n")


def sums_changed(folder, hostile):
    changed(folder, hostile)
    signature = (folder / "SHA256SUMS.asc").read_bytes()
    hostile.resum(folder)
    (folder / "SHA256SUMS.asc").write_bytes(signature)


def sums_other_key(folder, hostile):
    sign_sums(folder, hostile.gpg, hostile.other_home, hostile.other_key)


def sums_unsigned(folder, hostile):
    (folder / "SHA256SUMS.asc").unlink()


def deb_rebuilt(deb, change):
    """deb made again by dpkg-deb with its control file changed."""
    tree = deb.with_suffix(".tree")
    run(["dpkg-deb", "--raw-extract", deb, tree])
    control = tree / "DEBIAN/control"
    control.write_text(change(control.read_text()))
    run(["dpkg-deb", "--root-owner-group", "--build", tree, deb])
    shutil.rmtree(tree)


def foreign(folder, hostile):
    deb = first(folder, ".deb")
    architecture = deb.stem.rsplit("_", 1)[1]
    tree = folder.parent / "foreign"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN/control").write_text(
        f"Package: apt\nVersion: 99.0\nArchitecture: {architecture}\n"
        "Maintainer: Someone Else <else@qdv.invalid>\nDescription: not qdv\n")
    run(["dpkg-deb", "--root-owner-group", "--build", tree, deb])
    hostile.resum(folder)


def relabelled(folder, hostile):
    deb = first(folder, ".deb")
    other = "i386" if deb.stem.endswith("_s390x") else "s390x"
    deb_rebuilt(deb, lambda text: re.sub(r"(?m)^Architecture: .*$", f"Architecture: {other}",
                                         text))
    hostile.resum(folder)


def unknown_architecture(folder, hostile):
    deb = first(folder, ".deb")
    name = deb.name.rsplit("_", 1)[0] + "_riscv64.deb"
    deb.rename(folder / name)
    deb.with_name(deb.name + ".cdx.json").rename(folder / f"{name}.cdx.json")
    hostile.resum(folder)


def rpm_resigned(folder, hostile):
    rpmsign(hostile.gpg, hostile.other_home, hostile.other_key, "--addsign",
            first(folder, ".rpm"))
    hostile.resum(folder)


def rpm_copied_signature(folder, hostile):
    rpm = first(folder, ".rpm")
    _, packet = rpm_signature_packet(hostile.other_rpm.read_bytes())
    rpm.write_bytes(with_signature_packet(rpm.read_bytes(), packet))
    hostile.resum(folder)


def rpm_unsigned(folder, hostile):
    run(["rpmsign", "--delsign", first(folder, ".rpm")])
    hostile.resum(folder)


def rpm_renamed(folder, hostile):
    rpm = first(folder, ".rpm")
    name = re.sub(r"^qdv-[^-]+-", "qdv-0.0.1-", rpm.name)
    rpm.rename(folder / name)
    rpm.with_name(rpm.name + ".cdx.json").rename(folder / f"{name}.cdx.json")
    hostile.resum(folder)


def not_a_deb(folder, hostile):
    first(folder, ".deb").write_bytes(b"!<arch>\nnot a package\n")
    hostile.resum(folder)


def sbom_not_json(folder, hostile):
    first(folder, ".deb.cdx.json").write_text("{")
    hostile.resum(folder)


def symlinked(folder, hostile):
    deb = first(folder, ".deb")
    outside = folder.parent / deb.name
    deb.rename(outside)
    deb.symlink_to(outside)


def fifo(folder, hostile):
    os.mkfifo(folder / "qdv.fifo")


def sbom_of_another(folder, hostile):
    sbom = first(folder, ".deb.cdx.json")
    sbom.write_text(sbom.read_text().replace('"version": "', '"version": "9'))
    hostile.resum(folder)


# Release sets that the repository builder must refuse, each for one thing
# and saying so: (what the set is, how it is made from a good one, what the
# refusal must say, as a regular expression over its one line).
HOSTILE_SETS = (
    ("a package not in SHA256SUMS", unlisted, r"_[a-z0-9]+\.deb: is not in SHA256SUMS"),
    ("a file not in SHA256SUMS", extra, r"notes\.txt: is not in SHA256SUMS"),
    ("a SHA256SUMS naming a file outside the folder", sums_outside,
     r"SHA256SUMS: line \d+ is not '<SHA-256>  <file name>' of a file named once"),
    ("a package changed after SHA256SUMS", changed, r"\.deb: has SHA-256 \w+, not \w+ as"),
    ("SHA256SUMS changed after signing", sums_changed,
     r"SHA256SUMS\.asc: is not the signature of SHA256SUMS by \w+ \(it does not match"),
    ("SHA256SUMS signed by another key", sums_other_key,
     r"SHA256SUMS\.asc: is not the signature .* \(another key signed it\)"),
    ("an unsigned release set", sums_unsigned, r": holds no SHA256SUMS\.asc: it is not a"),
    ("a foreign .deb renamed to qdv's name", foreign,
     r"\.deb: its control file gives .* \['apt', '99\.0', '\w+'\], but its name says"),
    ("a .deb of another architecture under this one's name", relabelled,
     r"\.deb: its control file gives .* '(s390x|i386)'\], but its name says"),
    ("a .deb of an architecture the table lacks", unknown_architecture,
     r"_riscv64\.deb: is for riscv64, which no target of cmake/targets\.json is"),
    ("an RPM re-signed by another key", rpm_resigned,
     r"\.rpm: rpmkeys --checksig does not find it signed by \w+: another key signed it"),
    ("an RPM whose signature was copied from another RPM", rpm_copied_signature,
     r"\.rpm: .*: its signature is not of its header, as one copied from another RPM is"),
    ("an unsigned RPM", rpm_unsigned, r"\.rpm: rpmkeys .*: it is not signed"),
    ("an RPM renamed to another version", rpm_renamed,
     r"qdv-0\.0\.1-\S+\.rpm: its header gives .* \['qdv', '[0-9.]+', '\w+', '\w+'\], but its "
     r"name says \['qdv', '0\.0\.1'"),
    ("a .deb that is not one", not_a_deb, r"\.deb: is not a \.deb that dpkg-deb can read"),
    ("an SBOM that is not JSON", sbom_not_json, r"\.deb\.cdx\.json: is not an SBOM the build wrote"),
    ("a symbolic link in the release folder", symlinked, r"\.deb: is a symbolic link"),
    ("a FIFO in the release folder", fifo, r"qdv\.fifo: is a FIFO"),
    ("a .deb whose SBOM names another version", sbom_of_another,
     r"\.deb: its SBOM names \('qdv', '9"),
)


def check_refusal(name, said, returncode, output, published):
    """The builder refused the hostile set name with a line matching said,
    without a traceback and without publishing."""
    if returncode == 0 or published:
        fail(f"the repository builder published {name}:\n{output}")
    if "Traceback" in output or not re.search(said, output):
        fail(f"the repository builder refused {name}, but not saying /{said}/:\n{output}")


def check_refused_sets(folder, release_set, hostile, build, rows=HOSTILE_SETS):
    """Each hostile set, made in folder from a copy of release_set, is refused
    by build() -> (status, output, published) with its own reason."""
    for name, change, said in rows:
        shutil.rmtree(folder.parent, ignore_errors=True)
        shutil.copytree(release_set, folder, symlinks=True)
        change(folder, hostile)
        check_refusal(name, said, *build())
    shutil.rmtree(folder.parent, ignore_errors=True)


def refused_by_preset(args, work, release_set, hostile):
    """The hostile sets, each handed to the repository preset's build."""
    env = dict(os.environ, GNUPGHOME=str(args.keys / "gnupg"))
    folder, tree = work / "hostile" / "set", work / "hostile-repository"
    repository(args, [folder], tree, build=False)

    def build():
        for name in ("apt", "rpm"):
            shutil.rmtree(tree / name, ignore_errors=True)
        result = subprocess.run([str(args.cmake), "--build", str(tree)], capture_output=True,
                                text=True, env=env, timeout=TIMEOUT)
        return (result.returncode, result.stdout + result.stderr,
                (tree / "apt").exists() or (tree / "rpm").exists())
    check_refused_sets(folder, release_set, hostile, build)
    shutil.rmtree(tree)


def repository(args, release_sets, folder, build=True):
    env = dict(os.environ, GNUPGHOME=str(args.keys / "gnupg"))
    run([args.cmake, "--preset", "repository", "-S", args.source_dir, "-B", folder,
         "-C", args.keys / "signing.cmake", f"-DQDV_REPOSITORY_URL={URL}",
         "-DQDV_RELEASE_SETS=" + ";".join(map(str, release_sets))], env=env)
    if build:
        run([args.cmake, "--build", folder], env=env)


# QDV_REPOSITORY_URL values that the configure must refuse, naming it: each
# would be split, expanded or read as another URL by apt, dnf or CMake.
REFUSED_URLS = ("http://example.org/qdv/", "https://example.org/qdv", "https://example.org/q dv/",
                "https://example.org/$basearch/", "https://example.org/a,b/",
                "https://example.org/a;b/", "https://example.org/q'dv/",
                "https://example.org/a\nb/", "https://example.org/100%/")


def check_refusals(args, work):
    """The configure refuses a URL that is not what it must be, and a repository without a key."""
    env = dict(os.environ, GNUPGHOME=str(args.keys / "gnupg"))
    folder = work / "refused"
    for url in REFUSED_URLS:
        said = run([args.cmake, "--preset", "repository", "-S", args.source_dir, "-B", folder,
                    "-C", args.keys / "signing.cmake", f"-DQDV_REPOSITORY_URL={url}"],
                   expect_failure=True, env=env)
        if "QDV_REPOSITORY_URL must be" not in said:
            fail(f"the configure refused QDV_REPOSITORY_URL={url!r} without naming it:\n{said}")
        shutil.rmtree(folder)
    said = run([args.cmake, "--preset", "repository", "-S", args.source_dir, "-B", folder,
                f"-DQDV_REPOSITORY_URL={URL}"], expect_failure=True, env=env)
    if "cannot be made unsigned" not in said:
        fail(f"the configure refused a repository without a key, but not saying so:\n{said}")
    shutil.rmtree(folder)


def tree(folder):
    return {path.relative_to(folder).as_posix(): path.read_bytes()
            for path in sorted(folder.rglob("*")) if path.is_file()}


def check_repositories(work, first_date, second_date):
    """Both runs of the repository preset made the same bytes, and each
    repository is dated by the newest source date of its sets."""
    for name in ("apt", "rpm"):
        one, other = tree(work / "both" / name), tree(work / "both-again" / name)
        if one != other:
            differ = sorted(n for n in one.keys() | other.keys() if one.get(n) != other.get(n))
            fail(f"two runs of the repository preset differ in {name}/: {', '.join(differ)}")
    for folder, date in ((work / "first", first_date), (work / "both", second_date)):
        release = (folder / "apt/dists/stable/Release").read_text()
        expected = time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime(date))
        if f"\nDate: {expected}\n" not in release:
            fail(f"{folder}'s Release is not dated {expected}, the newest source date:\n{release}")


def gpgv(keyring, *words):
    """gpgv's verdict on a signature with only keyring trusted, and what it
    printed (the signed text for an inline signature)."""
    result = subprocess.run(["gpgv", "--keyring", str(keyring), "--output", "-", *map(str, words)],
                            capture_output=True, timeout=TIMEOUT)
    return result.returncode == 0, result.stdout


def tag_file(data, what):
    """The stanzas of a deb822 file as apt's own parser reads them."""
    import apt_pkg  # python3-apt, for /usr/bin/python3
    path = pathlib.Path(tempfile.mkdtemp()) / "index"
    try:
        path.write_bytes(data)
        with apt_pkg.TagFile(str(path)) as stanzas:
            return [{key: stanza[key] for key in stanza.keys()} for stanza in stanzas]
    except (SystemError, UnicodeDecodeError) as error:
        fail(f"apt cannot read {what}: {error}")
    finally:
        shutil.rmtree(path.parent)


def check_apt_repository(apt, keyring):
    """The apt repository at apt/ as apt reads it, signatures and indices."""
    dist = apt / "dists/stable"
    release = (dist / "Release").read_bytes()
    verified, signed = gpgv(keyring, dist / "InRelease")
    if not verified:
        fail("gpgv does not find InRelease signed by the repository's key")
    if signed != release:
        fail("InRelease does not sign the text of Release")
    if not gpgv(keyring, dist / "Release.gpg", dist / "Release")[0]:
        fail("gpgv does not find Release.gpg signed by the repository's key")
    stanzas = tag_file(release, "Release")
    if len(stanzas) != 1:
        fail(f"Release holds {len(stanzas)} stanzas, not one")
    fields = stanzas[0]
    for name, value in (("Suite", "stable"), ("Codename", "stable"), ("Components", "main")):
        if fields.get(name) != value:
            fail(f"Release gives {name} {fields.get(name)!r}, not {value!r}")
    pool = {path.relative_to(apt).as_posix(): path for path in apt.glob("pool/**/*.deb")}
    architectures = {}
    for name, path in pool.items():
        architecture = subprocess.run(["dpkg-deb", "--field", path, "Architecture"],
                                      capture_output=True, text=True).stdout.strip()
        architectures.setdefault(architecture, []).append(name)
    if fields.get("Architectures", "").split() != sorted(architectures):
        fail(f"Release lists the architectures {fields.get('Architectures')!r}; the pool holds "
             f"packages of {' '.join(sorted(architectures))}")
    listed = {}
    for line in fields.get("SHA256", "").strip().splitlines():
        digest, size, name = line.split()
        listed[name] = (digest, int(size))
    held = {path.relative_to(dist).as_posix(): path.read_bytes() for path in dist.rglob("*")
            if path.is_file() and path.name not in ("Release", "InRelease", "Release.gpg")}
    if set(listed) != set(held):
        fail(f"Release lists {sorted(set(listed) - set(held))} that dists/ lacks and leaves out "
             f"{sorted(set(held) - set(listed))}")
    for name, data in held.items():
        if listed[name] != (hashlib.sha256(data).hexdigest(), len(data)):
            fail(f"Release gives {name} another SHA-256 or size than its own")
    for architecture, debs in sorted(architectures.items()):
        folder = f"main/binary-{architecture}"
        plain = held.get(f"{folder}/Packages")
        if plain is None:
            fail(f"the repository has no index for {architecture}")
        if gzip.decompress(held[f"{folder}/Packages.gz"]) != plain or \
                lzma.decompress(held[f"{folder}/Packages.xz"]) != plain:
            fail(f"{folder}'s Packages.gz or Packages.xz is not its Packages")
        entries = tag_file(plain, f"{folder}/Packages")
        if sorted(entry.get("Filename") for entry in entries) != sorted(debs):
            fail(f"{folder}/Packages lists {sorted(e.get('Filename') for e in entries)}, "
                 f"not the pool's {sorted(debs)}")
        for entry in entries:
            data = pool[entry["Filename"]].read_bytes()
            if (entry.get("SHA256"), entry.get("Size"), entry.get("Architecture")) != (
                    hashlib.sha256(data).hexdigest(), str(len(data)), architecture):
                fail(f"{folder}/Packages gives {entry['Filename']} another hash, size or "
                     "architecture than its own")


REPO = "{http://linux.duke.edu/metadata/repo}"
COMMON = "{http://linux.duke.edu/metadata/common}"


def xml_root(data, what):
    try:
        return ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        fail(f"{what} is no XML dnf reads: {error}")


def check_rpm_repository(rpm, keyring):
    """The dnf repository at rpm/ as dnf reads it: repomd.xml signed by the
    key; each metadata file it names there with its size and SHA-256, as
    stored and unpacked, and no other; primary.xml listing each RPM once,
    with its size, SHA-256 and architecture as rpm reads them."""
    repodata = rpm / "repodata"
    if not gpgv(keyring, repodata / "repomd.xml.asc", repodata / "repomd.xml")[0]:
        fail("gpgv does not find repomd.xml.asc signed by the repository's key")
    repomd = xml_root((repodata / "repomd.xml").read_bytes(), "repomd.xml")
    named, primary = set(), None
    for data in repomd.iter(f"{REPO}data"):
        kind = data.get("type")
        location = data.find(f"{REPO}location").get("href")
        path = rpm / location
        if not path.is_file():
            fail(f"repomd.xml names {location}, which the repository lacks")
        named.add(path.name)
        stored = path.read_bytes()
        unpacked = gzip.decompress(stored) if path.name.endswith(".gz") else stored
        for tag, content in (("checksum", stored), ("open-checksum", unpacked)):
            checksum = data.find(f"{REPO}{tag}")
            if checksum is None or checksum.get("type") != "sha256" or \
                    checksum.text != hashlib.sha256(content).hexdigest():
                fail(f"repomd.xml gives {kind} another {tag} than its own")
        for tag, content in (("size", stored), ("open-size", unpacked)):
            if data.findtext(f"{REPO}{tag}") != str(len(content)):
                fail(f"repomd.xml gives {kind} another {tag} than its own")
        if kind == "primary":
            primary = unpacked
    held = {path.name for path in repodata.iterdir()} - {"repomd.xml", "repomd.xml.asc"}
    if held != named:
        fail(f"repodata/ holds {sorted(held - named)}, which repomd.xml does not name")
    if primary is None:
        fail("repomd.xml names no primary metadata")
    listed = {}
    for package in xml_root(primary, "primary.xml").iter(f"{COMMON}package"):
        location = package.find(f"{COMMON}location").get("href")
        if location in listed:
            fail(f"primary.xml lists {location} twice")
        checksum = package.find(f"{COMMON}checksum")
        listed[location] = (checksum.get("type") if checksum is not None else None,
                            checksum.text if checksum is not None else None,
                            package.find(f"{COMMON}size").get("package"),
                            package.findtext(f"{COMMON}arch"))
    rpms = sorted(path.name for path in rpm.glob("*.rpm"))
    if sorted(listed) != rpms:
        fail(f"primary.xml lists {sorted(listed)}, not the repository's {rpms}")
    for name, stated in sorted(listed.items()):
        data = (rpm / name).read_bytes()
        architecture = run(["rpm", "-qp", "--nosignature", "--qf", "%{ARCH}", rpm / name])
        if stated != ("sha256", hashlib.sha256(data).hexdigest(), str(len(data)), architecture):
            fail(f"primary.xml gives {name} another hash, size or architecture than its own")


def check_sources_parsed(sources, architectures, work):
    """qdv.sources as apt reads it (apt-get indextargets in a root of its
    own): one repository at URL's apt/, suite stable, component main,
    binary packages of each architecture."""
    root = work / "sources-root"
    shutil.rmtree(root, ignore_errors=True)
    for folder in ("etc/apt/sources.list.d", "etc/apt/apt.conf.d", "etc/apt/preferences.d",
                   "var/lib/apt/lists", "var/lib/dpkg"):
        (root / folder).mkdir(parents=True)
    (root / "var/lib/dpkg/status").touch()
    (root / "etc/apt/sources.list.d/qdv.sources").write_text(sources)
    listed = "".join(f'"{a}"; ' for a in architectures)
    (root / "apt.conf").write_text(
        f'Dir "{root}/";\nDir::State::status "{root}/var/lib/dpkg/status";\n'
        f'APT::Architecture "{architectures[0]}";\nAPT::Architectures {{ {listed}}};\n')
    env = dict(os.environ, APT_CONFIG=str(root / "apt.conf"))
    listing = subprocess.run(["apt-get", "indextargets", "--no-release-info"], env=env,
                             capture_output=True, timeout=TIMEOUT)
    if listing.returncode != 0 or listing.stderr:
        fail(f"apt cannot read qdv.sources:\n{listing.stderr.decode(errors='replace')}")
    targets = tag_file(listing.stdout, "apt-get indextargets")
    shutil.rmtree(root)
    sites = {(t.get("Repo-URI"), t.get("Release"), t.get("Component"), t.get("Target-Of"))
             for t in targets}
    if sites != {(f"{URL}apt/", "stable", "main", "deb")}:
        fail(f"apt reads qdv.sources as {sorted(sites, key=str)}, not {URL}apt/ stable main")
    # apt asks every repository for binary-all too; Release says whether it has it.
    packages = sorted(t.get("Architecture") for t in targets
                      if t.get("Identifier") == "Packages" and t.get("Architecture") != "all")
    if packages != sorted(architectures):
        fail(f"apt reads qdv.sources as the packages of {packages}, not of {architectures}")


# Run apart (python -I), where this folder's rpm.py cannot stand for rpm's own module.
DNF_READER = """
import json, sys
import dnf
conf = dnf.conf.Conf()
conf.reposdir = [sys.argv[1]]
conf.cachedir = sys.argv[2]
conf.substitutions["releasever"] = "1"
base = dnf.Base(conf)
try:
    base.read_all_repos()
except dnf.exceptions.Error as error:
    sys.exit(f"dnf cannot read qdv.repo: {error}")
print(json.dumps({repo.id: [list(repo.baseurl), repo.enabled, repo.gpgcheck, repo.repo_gpgcheck,
                            list(repo.gpgkey), repo.metalink, repo.mirrorlist]
                  for repo in base.repos.all()}))
base.close()
"""


def check_repo_parsed(text, work):
    """qdv.repo as dnf reads it, through its own module: one repository,
    enabled, at URL's rpm/, both signature checks on, the key beside it."""
    folder = work / "repo-parsed"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "repos").mkdir(parents=True)
    (folder / "repos/qdv.repo").write_text(text)
    read = subprocess.run([sys.executable, "-I", "-c", DNF_READER, folder / "repos",
                           folder / "cache"], capture_output=True, text=True, timeout=TIMEOUT)
    shutil.rmtree(folder)
    if read.returncode != 0:
        fail(f"dnf cannot read qdv.repo: {read.stderr}")
    repos = json.loads(read.stdout)
    expected = {"qdv": [[f"{URL}rpm/"], True, True, True, [f"{URL}rpm/RPM-GPG-KEY-qdv"], None, None]}
    if repos != expected:
        fail(f"dnf reads qdv.repo as {repos}, not {expected}")


def check_as_clients_read(folder, work):
    """The repositories in folder as apt, gpgv and dnf read them."""
    keyring = work / "keyring.gpg"
    # gpgv reads a keyring file only in GnuPG's binary format, as the exported one is.
    shutil.copyfile(folder / "apt/qdv-archive-keyring.gpg", keyring)
    check_apt_repository(folder / "apt", keyring)
    check_rpm_repository(folder / "rpm", keyring)
    release = tag_file((folder / "apt/dists/stable/Release").read_bytes(), "Release")[0]
    check_sources_parsed((folder / "apt/qdv.sources").read_text(),
                         release["Architectures"].split(), work)
    check_repo_parsed((folder / "rpm/qdv.repo").read_text(), work)
    keyring.unlink()


def build(args):
    work = args.work_dir
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    check_refusals(args, work)
    new = next_version(args.version)
    # Two days and one day ago: dates that the key and the clock allow.
    first_date = int(time.time()) // 86400 * 86400 - 2 * 86400
    second_date = first_date + 86400
    copy = work / "source-next"
    copy_with_version(args.source_dir, copy, args.version, new, second_date)
    jobs = [(args.source_dir, entry, work / args.version, first_date) for entry in args.target]
    jobs.append((copy, args.upgrade_target, work / new, second_date))
    with ThreadPoolExecutor(max_workers=4) as pool:
        built = list(pool.map(lambda job: release_set(args, *job), jobs))
    fingerprint, home = signing_fingerprint(args.keys), args.keys / "gnupg"
    sets = [work / "sets" / args.version, work / "sets" / new]
    write_release_set(sets[0], [p for b in built[:-1] for p in b], args.gpg, home, fingerprint)
    write_release_set(sets[1], built[-1], args.gpg, home, fingerprint)
    shutil.rmtree(copy)
    other_home = work / "other-gnupg"
    try:
        hostile = Hostile(args.gpg, home, fingerprint, other_home,
                          make_key(args.gpg, other_home, "another publisher <other@qdv.invalid>"),
                          first(sets[1], ".rpm"))
        refused_by_preset(args, work, sets[0], hostile)
    finally:
        gnupg_home.end(other_home, args.gpgconf)
    shutil.rmtree(other_home)
    repository(args, sets[:1], work / "first")
    repository(args, sets, work / "both")
    # In a later second of the clock than all of the first, so that a time taken from it shows.
    ended = int(time.time())
    while int(time.time()) == ended:
        time.sleep(0.1)
    repository(args, sets, work / "both-again")
    check_repositories(work, first_date, second_date)
    for folder in ("first", "both"):
        check_as_clients_read(work / folder, work)
    (work / "versions.json").write_text(json.dumps(
        {"first": args.version, "next": new, "fingerprint": fingerprint}))
    return (f"repositories of {len(args.target)} targets at {args.version} and "
            f"{args.upgrade_target} at {new}, the same bytes twice; {len(HOSTILE_SETS)} "
            "hostile release sets refused")


def machine_state():
    """What apt, dpkg, rpm and dnf keep of the machine's own that this test
    could change. Others may install packages meanwhile, so of dpkg's status
    and apt's lists only what names qdv or this test's repositories counts."""
    state = {}
    roots = ["/etc/apt", "/etc/dnf", "/etc/yum.repos.d", "/var/lib/rpm", "/var/lib/dnf",
             "/var/cache/dnf", os.path.expanduser("~/.rpmdb")]
    for root in map(pathlib.Path, roots):
        paths = sorted(root.rglob("*")) if root.is_dir() else [root]
        for path in paths:
            if path.is_file():
                state[str(path)] = hashlib.sha256(path.read_bytes()).hexdigest()
    status = pathlib.Path("/var/lib/dpkg/status").read_text(encoding="utf-8", errors="replace")
    state["dpkg qdv"] = [p for p in status.split("\n\n") if re.match(r"Package: qdv\n", p)]
    for folder in ("/var/lib/apt/lists", "/var/cache/apt/archives"):
        state[folder] = sorted(n for n in os.listdir(folder) if "qdv" in n)
    return state


def check_machine_unchanged(before, after):
    if before != after:
        differ = sorted(k for k in before.keys() | after.keys() if before.get(k) != after.get(k))
        fail(f"the machine's own apt or rpm state changed: {', '.join(differ)}")


def serve(work, source, served, change=None):
    """Puts the repositories of source where the file: URLs point; change
    (a function of the served folder) then alters them."""
    shutil.rmtree(served, ignore_errors=True)
    for name in ("apt", "rpm"):
        shutil.copytree(work / source / name, served / name)
    if change:
        change(served)


def make_key(gpg, home, uid):
    """A throwaway signing key in a new keyring home; its fingerprint."""
    shutil.rmtree(home, ignore_errors=True)
    gnupg_home.make(home)
    env = dict(os.environ, GNUPGHOME=str(home))
    run([gpg, "--batch", "--passphrase", "", "--quick-gen-key", uid, "ed25519", "sign", "never"],
        env=env)
    listing = run([gpg, "--batch", "--with-colons", "--list-secret-keys"], env=env)
    return re.search(r"\nfpr:+([0-9A-F]+):", listing).group(1)


def other_key(args, work):
    """A throwaway key of another publisher, and a function that signs with it."""
    home = work / "other-gnupg"
    make_key(args.gpg, home, "another publisher <other@qdv.invalid>")
    env = dict(os.environ, GNUPGHOME=str(home))

    def sign(path, target, mode):
        run([args.gpg, "--batch", "--yes", "--armor", mode, "--output", target, path], env=env)
    return home, sign


def recompress(packages_file, change):
    data = change(packages_file.read_bytes())
    packages_file.write_bytes(data)
    packages_file.with_suffix(".gz").write_bytes(gzip.compress(data, mtime=0))
    packages_file.with_suffix(".xz").write_bytes(lzma.compress(data))


class Recipe:
    """Follows the README's lines for the repositories in a scratch root: the
    system's folders (/etc/apt/, /etc/yum.repos.d/) are the root's, apt and dnf
    are run on the root, and curl fetches from the served copy. The files
    fetched name the publisher's https URL, and qdv.sources the keyring's
    system path, which apt reads as given: in the fetched copy both name the
    served copy and the root instead, and nothing else changes."""

    def __init__(self, args, work, served, folders, run_manager, fingerprint):
        self.args, self.work, self.served = args, work, served
        self.folders, self.run_manager = folders, run_manager
        self.downloads = work / "downloads"
        self.downloads.mkdir(exist_ok=True)
        self.fingerprint = fingerprint

    def path(self, word):
        for system, scratch in self.folders.items():
            if word.startswith(system):
                return scratch / word[len(system):]
        if word.startswith("/"):
            fail(f"the README's recipe names {word}, outside the folders the test maps")
        return self.downloads / word

    def fetch(self, url, target):
        if not url.startswith(README_URL):
            fail(f"the README's recipe fetches {url}, not from {README_URL}")
        source = self.served / url[len(README_URL):]
        if not source.is_file():
            fail(f"the README's recipe fetches {url}, which the repository lacks")
        data = source.read_bytes()
        if source.name in ("qdv.sources", "qdv.repo"):
            data = data.replace(URL.encode(), f"file://{self.served}/".encode())
        if source.name == "qdv.sources":
            data = data.replace(b"Signed-By: /etc/apt/keyrings/",
                                f"Signed-By: {self.folders['/etc/apt/']}/keyrings/".encode())
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)

    def follow(self, line):
        # rpm names a key by the last eight hexadecimal digits of its fingerprint.
        words = line.replace("<keyid>", self.fingerprint[-8:].lower()).split()
        if words[0] == "sudo":
            words = words[1:]
        if words[:2] == ["curl", "-fsSLO"] and len(words) == 3:
            self.fetch(words[2], self.downloads / words[2].rsplit("/", 1)[1])
        elif words[:3] == ["curl", "-fsSL", "-o"] and len(words) == 5:
            self.fetch(words[4], self.path(words[3]))
        elif words[:2] == ["gpg", "--show-keys"] and len(words) == 3:
            home = self.work / "show-keys"
            gnupg_home.make(home)
            try:
                shown = run([self.args.gpg, "--homedir", home, "--batch", "--with-colons",
                             "--show-keys", self.path(words[2])])
            finally:
                gnupg_home.end(home, self.args.gpgconf)
            if f":{self.fingerprint}:" not in shown:
                fail(f"{line} does not show the signing key {self.fingerprint}:\n{shown}")
        elif words[0] == "install":
            run(words[:-2] + [self.path(words[-2]), self.path(words[-1])])
        elif words[0] == "rm" and len(words) > 1:
            options = [word for word in words[1:] if word.startswith("-")]
            paths = []
            for word in words[1 + len(options):]:
                path = self.path(word)
                # The shell's expansion of a name ending in *, which must match.
                matched = sorted(path.parent.glob(path.name)) if "*" in path.name else [path]
                if not matched:
                    fail(f"{line} names {word}, which matches nothing")
                paths += matched
            run(["rm", *options, *paths])
        elif words[0] in ("apt", "dnf", "rpm") and len(words) >= 2:
            # A package downloaded beside the README's other files.
            self.run_manager(words[0], [str(self.downloads / word[2:]) if word.startswith("./")
                                        else word for word in words[1:]])
        else:
            fail(f"the README's recipe has a line this test cannot follow: {line}")


def readme_blocks(readme, manager):
    """The command lines of each console block of the README's repository
    section that runs manager."""
    text = readme.read_text(encoding="utf-8")
    heading = "### From the publisher's repository\n"
    if heading not in text:
        fail(f"{readme} has no section {heading.strip()}")
    section = text.split(heading, 1)[1].split("\n## ", 1)[0]
    blocks = []
    for block in re.findall(r"```console\n(.*?)```", section, re.S):
        lines = [line[2:] for line in block.splitlines() if line.startswith("$ ")]
        if any(re.search(rf"(^|\s){manager}\s", line) for line in lines):
            blocks.append(lines)
    if len(blocks) != 2:
        fail(f"the README's repository section has {len(blocks)} console blocks that run "
             f"{manager}, not two: one to install, one to undo")
    return blocks


def readme_local_install(readme, manager):
    """The README's command that installs a downloaded package with manager
    (sudo apt install ./qdv_….deb), its comment dropped."""
    text = readme.read_text(encoding="utf-8").split("\n### From the publisher's repository\n")[0]
    lines = [re.sub(r"\s+#\s.*$", "", line[2:]) for line in text.splitlines()
             if re.match(rf"^\$ sudo {manager} install \./", line)]
    if len(lines) != 1:
        fail(f"the README shows {len(lines)} commands that install a downloaded package with "
             f"{manager}, not one")
    return lines


def follow_local_install(recipe, readme, manager, version, sets):
    """The README's install of a downloaded package, followed with the
    package of the first set that it names; returns the line followed."""
    line = readme_local_install(readme, manager)[0].replace("<version>", version)
    name = line.split("./", 1)[1].split()[0]
    if not (sets / name).is_file():
        fail(f"the README installs ./{name}, which the release set lacks")
    shutil.copyfile(sets / name, recipe.downloads / name)
    recipe.follow(line)
    return line


def signing_fingerprint(keys):
    found = re.search(r'QDV_SIGNING_KEY "([0-9A-F]+)"', (keys / "signing.cmake").read_text())
    if not found:
        fail(f"{keys}/signing.cmake names no signing key")
    return found.group(1)


def check_lines(name, text, lines):
    for line in lines:
        if line not in text.splitlines():
            fail(f"{name} lacks the line {line}:\n{text}")


def check_undone(manager, paths):
    left = [p for p in paths if p.exists()]
    if left:
        fail(f"the README's {manager} undo leaves {', '.join(map(str, left))}")


def root_state(root, own):
    """{path: its hash, 'folder' or its link} of everything under root, but for
    the paths (relative, as fnmatch patterns) that the package manager keeps
    of its own on any machine: its logs, locks and caches of itself."""
    state = {}
    for path in sorted(root.rglob("*")):
        name = path.relative_to(root).as_posix()
        if any(fnmatch.fnmatch(name, pattern) for pattern in own):
            continue
        if path.is_symlink():
            state[name] = "-> " + os.readlink(path)
        elif path.is_dir():
            state[name] = "folder"
        else:
            state[name] = hashlib.sha256(path.read_bytes()).hexdigest()
    return state


def check_root_restored(manager, before, after):
    """The README's undo leaves the root as it was before its set-up."""
    if before != after:
        made = sorted(after.keys() - before.keys())
        gone = sorted(before.keys() - after.keys())
        changed = sorted(k for k in before.keys() & after.keys() if before[k] != after[k])
        fail(f"after the README's {manager} set-up and undo, the root is not as it was: "
             + "; ".join(f"{what} {', '.join(names)}" for what, names in
                         (("left", made), ("removed", gone), ("changed", changed)) if names))


def check_scratch_config(dump):
    """apt-config dump in the scratch root names none of the machine's
    configuration folders or hooks."""
    hooks = [line for line in dump.splitlines()
             if "Invoke" in line or "Dir::Etc::parts \"/" in line]
    if hooks:
        fail("apt in the scratch root reads the machine's configuration: " + "; ".join(hooks))


def check_madison(shown, version, architecture):
    if version not in shown:
        fail(f"apt lists no qdv {version} for {architecture}:\n{shown}")


def check_deb_upgraded(installed, version):
    if installed != version:
        fail(f"apt-get upgrade left qdv {installed}, not {version}")


def check_rpm_upgraded(listed, version):
    if not re.search(rf"\bqdv\.\S+\s+{re.escape(version)}-", listed):
        fail(f"dnf upgrade did not install qdv {version}:\n{listed}")


def check_update_clean(output, architectures):
    """apt-get update said nothing against the repository: no warning, and
    no architecture built that the Release file does not list."""
    complaints = [line for line in output.splitlines() if line.startswith(("W:", "E:"))
                  or any(f"doesn't support architecture '{a}'" in line for a in architectures)]
    if complaints:
        fail("apt-get update complains:\n" + "\n".join(complaints))


def check_refused(manager, name, said, output):
    if said not in output:
        fail(f"{manager} refused the repository {name}, but not saying {said}:\n{output}")


# What apt and dpkg keep of their own in any root, whatever was installed:
# logs, locks, the caches of apt's own indices, dpkg's backups and triggers,
# apt's marks of packages installed as dependencies (which must not name qdv).
APT_OWN = ("var/log/*", "*/lock", "*/lock-frontend", "var/cache/apt/*.bin",
           "var/lib/apt/lists/auxfiles", "var/lib/apt/extended_states", "var/lib/dpkg/*-old",
           "var/lib/dpkg/info/format", "var/lib/dpkg/triggers", "var/lib/dpkg/triggers/*")
# And dnf and rpm: rpm's database (compared as rpm lists it), dnf's own
# settings, history, logs and the bookkeeping of its cache.
DNF_OWN = ("var/log/*", "var/lib/dnf", "var/lib/dnf/*", "etc/dnf", "etc/dnf/*", "var/cache/dnf",
           "var/cache/dnf/expired_repos.json", "var/cache/dnf/tempfiles.json")
# The folders of a system's filesystem package that qdv's RPM installs into.
SYSTEM_FOLDERS = ("etc", "usr/bin", "usr/share/doc", "usr/share/man/man1", "var/cache", "var/lib",
                  "var/log")


def check_apt(args, work, versions, sign_other):
    # Short and plain, wherever the checkout is: apt splits a source's URIs
    # and Signed-By at spaces.
    short = pathlib.Path(tempfile.mkdtemp(prefix="qdv-apt.", dir=gnupg_home.socket_parent()))
    # apt downloads as its user _apt, who must reach the lists in the root.
    short.chmod(0o755)
    try:
        apt_cases(args, work, versions, sign_other, short)
    finally:
        shutil.rmtree(short)


def apt_cases(args, work, versions, sign_other, short):
    root = short / "root"
    served = short / "served"
    # The folders of Debian's apt and dpkg packages.
    for folder in ("etc/apt/sources.list.d", "etc/apt/apt.conf.d", "etc/apt/preferences.d",
                   "etc/apt/trusted.gpg.d", "etc/apt/keyrings", "var/lib/apt/lists/partial",
                   "var/cache/apt/archives/partial", "var/lib/dpkg/updates", "var/lib/dpkg/info",
                   "var/log/apt"):
        (root / folder).mkdir(parents=True)
    for name in ("status", "available"):
        (root / "var/lib/dpkg" / name).touch()
    table = json.loads(args.targets.read_text(encoding="utf-8"))["targets"]
    architectures = sorted({t["debian_architecture"] for t in table if t["system"] == "Linux"})
    listed = "".join(f'"{a}"; ' for a in architectures)
    (root / "apt.conf").write_text(
        f'Dir "{root}/";\nDir::State::status "{root}/var/lib/dpkg/status";\n'
        f'DPkg::Options {{ "--root={root}"; "--log={root}/var/log/dpkg.log"; }};\n'
        f'APT::Architecture "amd64";\nAPT::Architectures {{ {listed}}};\n')
    env = dict(os.environ, APT_CONFIG=str(root / "apt.conf"), DEBIAN_FRONTEND="noninteractive")
    apt_get = ["apt-get", "-q", "-y"]
    # APT_CONFIG is read before the configuration folder, which Dir then puts
    # in the root: none of the machine's hooks (DPkg::Post-Invoke and the like) may run.
    check_scratch_config(run(["apt-config", "dump"], env=env))

    def apt(_, words):
        # apt, unlike apt-get, removes the packages it has downloaded once installed.
        run(apt_get + ["-o", "APT::Keep-Downloaded-Packages=false"] + words, env=env)
    serve(work, "first", served)
    sources = (served / "apt/qdv.sources").read_text()
    check_lines("qdv.sources", sources, (
        f"URIs: {URL}apt/", "Signed-By: /etc/apt/keyrings/qdv-archive-keyring.gpg",
        "Suites: stable", "Components: main", "Types: deb"))
    recipe = Recipe(args, work, served, {"/etc/apt/": root / "etc/apt"}, apt,
                    versions["fingerprint"])
    install, undo = readme_blocks(args.readme, "apt")
    before = root_state(root, APT_OWN)
    for line in install:
        recipe.follow(line)
    debs = (work / "sets" / versions["first"]).glob("*.deb")
    built = {deb.name.rsplit("_", 1)[1][:-len(".deb")] for deb in debs}
    for architecture in sorted(built):
        check_madison(run(["apt-cache", "madison", f"qdv:{architecture}"], env=env),
                      versions["first"], architecture)
    check_program(root / "usr/bin/qdv", "the README's apt install")

    serve(work, "both", served)
    check_update_clean(run(apt_get + ["update"], env=env), built)
    run(apt_get + ["upgrade"], env=env)
    version = run(["dpkg-query", f"--admindir={root}/var/lib/dpkg", "-W", "-f", "${Version}",
                   "qdv"])
    check_deb_upgraded(version, versions["next"])
    check_program(root / "usr/bin/qdv", "apt-get upgrade")

    def resigned(folder):
        dist = folder / "apt/dists/stable"
        sign_other(dist / "Release", dist / "InRelease", "--clearsign")
        sign_other(dist / "Release", dist / "Release.gpg", "--detach-sign")

    def changed(folder):
        recompress(folder / "apt/dists/stable/main/binary-amd64/Packages",
                   lambda data: data.replace(b"\nPriority: optional\n", b"\nPriority: extra\n"))

    def detached_only(folder):
        (folder / "apt/dists/stable/InRelease").unlink()

    def detached_by_another_key(folder):
        detached_only(folder)
        resigned(folder)
        (folder / "apt/dists/stable/InRelease").unlink()

    def update(change, expect_failure):
        serve(work, "both", served, change)
        shutil.rmtree(root / "var/lib/apt/lists")
        (root / "var/lib/apt/lists/partial").mkdir(parents=True)
        return run(apt_get + ["update"], expect_failure=expect_failure, env=env)
    # Without InRelease apt reads Release and its detached Release.gpg.
    check_update_clean(update(detached_only, False), built)
    for name, change, said in (("signed by another key", resigned, "NO_PUBKEY"),
                               ("with Packages changed", changed, "Hash Sum mismatch"),
                               ("with Release.gpg by another key", detached_by_another_key,
                                "NO_PUBKEY")):
        check_refused("apt-get update", name, said, update(change, True))
    # The repository as published again, before the undo.
    serve(work, "both", served)
    run(apt_get + ["update"], env=env)

    for line in undo:
        recipe.follow(line)
    check_undone("apt", (root / "usr/bin/qdv", root / "etc/apt/sources.list.d/qdv.sources",
                         root / "etc/apt/keyrings/qdv-archive-keyring.gpg"))
    check_root_restored("apt", before, root_state(root, APT_OWN))
    marks = root / "var/lib/apt/extended_states"
    check_marks(marks.read_text(encoding="utf-8") if marks.exists() else "")
    follow_local_install(recipe, args.readme, "apt", versions["first"],
                         work / "sets" / versions["first"])
    check_program(root / "usr/bin/qdv", "the README's apt install of a download")
    run(apt_get + ["remove", "qdv"], env=env)
    shutil.rmtree(root)
    shutil.rmtree(served)


def check_program(program, how):
    output = subprocess.run([program], capture_output=True, timeout=TIMEOUT).stdout
    if output != OUTPUT:
        fail(f"qdv as {how} installed it writes {output!r}")


def check_marks(text):
    if re.search(r"^Package: qdv$", text, re.MULTILINE):
        fail(f"after the README's apt undo, apt's marks still name qdv:\n{text}")


def check_rpm_restored(before, after):
    if after != before:
        fail("after the README's dnf set-up and undo, rpm's database holds "
             f"{', '.join(sorted(set(after) - set(before))) or 'nothing more'} and lacks "
             f"{', '.join(sorted(set(before) - set(after))) or 'nothing'}")


def rpm_packages(root):
    """The packages, public keys included, that rpm's database in root holds."""
    listed = run(["rpm", f"--root={root}", "-qa", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}\\n"])
    return sorted(listed.split())


def end_agents(root):
    """Ends the gpg-agent that dnf's signature checks start for each
    repository's keyring in the root."""
    for keyring in root.glob("var/cache/dnf/*/pubring"):
        subprocess.run(["gpgconf", "--homedir", keyring, "--kill", "gpg-agent"],
                       capture_output=True, timeout=TIMEOUT)


def end_dnf_root(root):
    """Ends the agents of the root's keyrings, then removes the root."""
    end_agents(root)
    shutil.rmtree(root, ignore_errors=True)


def check_dnf(args, work, versions, sign_other):
    # Short, wherever the checkout is: dnf's keyrings in the roots hold gpg-agent's sockets.
    short = pathlib.Path(tempfile.mkdtemp(prefix="qdv-dnf.", dir=gnupg_home.socket_parent()))
    try:
        dnf_cases(args, work, versions, sign_other, short)
    finally:
        for root in (short / "root", short / "refused"):
            end_dnf_root(root)
        shutil.rmtree(short)


def dnf_cases(args, work, versions, sign_other, short):
    # In the short folder too: dnf splits its reposdir and baseurl at spaces.
    served = short / "served"
    config = short / "dnf.conf"
    config.write_text("[main]\n")
    repos = short / "dnf-repos"
    repos.mkdir()

    def dnf(root, *words, expect_failure=False):
        return run(["dnf", "-y", f"--installroot={root}", "--releasever=1", f"--config={config}",
                    "--noplugins", f"--setopt=reposdir={repos}"] + list(words),
                   expect_failure=expect_failure)
    root = short / "root"

    serve(work, "first", served)
    text = (served / "rpm/qdv.repo").read_text()
    check_lines("qdv.repo", text, (f"baseurl={URL}rpm/", "gpgcheck=1", "repo_gpgcheck=1",
                                   f"gpgkey={URL}rpm/RPM-GPG-KEY-qdv"))
    def manager(name, words):
        if name == "rpm":
            return run(["rpm", f"--root={root}", *words])
        return dnf(root, *words)
    recipe = Recipe(args, work, served, {"/etc/yum.repos.d/": repos,
                                         "/var/cache/dnf/": root / "var/cache/dnf"}, manager,
                    versions["fingerprint"])
    install, undo = readme_blocks(args.readme, "dnf")
    # A root as a system's: its folders and its rpm database, with nothing in it.
    for folder in SYSTEM_FOLDERS:
        (root / folder).mkdir(parents=True)
    run(["rpm", f"--root={root}", "--initdb"])
    database = run(["rpm", "--eval", "%{_dbpath}"]).strip().lstrip("/")
    own = DNF_OWN + (database, f"{database}/*")
    before = root_state(root, own), root_state(repos, ()), rpm_packages(root)
    for line in install:
        recipe.follow(line)
    dnf(root, "makecache")
    check_program(root / "usr/bin/qdv", "the README's dnf install")
    serve(work, "both", served)
    dnf(root, "--refresh", "upgrade")
    listed = dnf(root, "list", "--installed", "qdv")
    check_rpm_upgraded(listed, versions["next"])
    check_program(root / "usr/bin/qdv", "dnf upgrade")
    # dnf's checks of the repository's signature left an agent for its keyring,
    # which the undo removes.
    end_agents(root)
    for line in undo:
        recipe.follow(line)
    check_undone("dnf", (root / "usr/bin/qdv", repos / "qdv.repo"))
    check_root_restored("dnf", before[0], root_state(root, own))
    check_root_restored("dnf", before[1], root_state(repos, ()))
    check_rpm_restored(before[2], rpm_packages(root))
    follow_local_install(recipe, args.readme, "dnf", versions["first"],
                         work / "sets" / versions["first"])
    check_program(root / "usr/bin/qdv", "the README's dnf install of a download")
    dnf(root, "remove", "qdv")

    (repos / "qdv.repo").write_text(text.replace(URL, f"file://{served}/"))

    def resigned(folder):
        metadata = folder / "rpm/repodata/repomd.xml"
        sign_other(metadata, metadata.with_suffix(".xml.asc"), "--detach-sign")

    def changed(folder):
        metadata = folder / "rpm/repodata/repomd.xml"
        metadata.write_bytes(metadata.read_bytes().replace(b"<revision>", b"<revision>1"))
    for name, change in (("signed by another key", resigned), ("changed after signing", changed)):
        serve(work, "both", served, change)
        fresh = short / "refused"
        output = dnf(fresh, "makecache", expect_failure=True)
        check_refused("dnf", name, "GPG signature verification error", output)
        end_dnf_root(fresh)
    end_dnf_root(root)
    shutil.rmtree(served)
    shutil.rmtree(repos)


def check(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("step", choices=("build", "apt", "dnf"))
    parser.add_argument("--work-dir", required=True, type=pathlib.Path)
    parser.add_argument("--source-dir", type=pathlib.Path)
    parser.add_argument("--cmake")
    parser.add_argument("--cpack")
    parser.add_argument("--keys", type=pathlib.Path)
    parser.add_argument("--version")
    parser.add_argument("--target", nargs="+")
    parser.add_argument("--upgrade-target")
    parser.add_argument("--targets", type=pathlib.Path)
    parser.add_argument("--readme", type=pathlib.Path)
    parser.add_argument("--gpg", default="gpg")
    parser.add_argument("--gpgconf", default="gpgconf")
    args = parser.parse_args(argv)
    if args.step == "build":
        return build(args)
    work = args.work_dir
    versions = json.loads((work / "versions.json").read_text())
    before = machine_state()
    scratch = work / args.step
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir()
    for name in ("first", "both", "sets"):
        (scratch / name).symlink_to(work / name)
    home, sign_other = other_key(args, scratch)
    try:
        (check_apt if args.step == "apt" else check_dnf)(args, scratch, versions, sign_other)
    finally:
        gnupg_home.end(home, args.gpgconf)
    check_machine_unchanged(before, machine_state())
    shutil.rmtree(scratch)
    return f"{args.step}: installed {versions['first']}, upgraded to {versions['next']}, " \
           "refused another key and a change after signing"


if __name__ == "__main__":
    main(check)
