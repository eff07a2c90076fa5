"""The container images' check against the archive that packaging/write_oci.py
writes for a small release set of two Linux entries, which it must accept,
and one broken way per fault it must catch: the writer changed for the one
row, or the archive written again with one thing changed (and every digest
that leads to it)."""

import io
import json
import os
import pathlib
import shutil
import sys
import tarfile
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "packaging"))
import write_oci  # noqa: E402

import oci_image  # noqa: E402
import release_set  # noqa: E402
from common import CheckFailed  # noqa: E402
from release_set_test import deb_bytes  # noqa: E402

VERSION = "1.0.0"
EPOCH = 1797802616
COMMIT = "0123456789abcdef0123456789abcdef01234567"
PUBLISHER = {"QDV_VENDOR": "Ådahl & Söner", "QDV_HOMEPAGE": "https://example.org/qdv/",
             "QDV_BUG_REPORT": "bugs@example.org", "QDV_CONTACT_NAME": "Zoë",
             "QDV_CONTACT_EMAIL": "zoe@example.org"}
RELEASE = {"version": VERSION, "commit": COMMIT, "source_date_epoch": str(EPOCH),
           "publisher": PUBLISHER}
# Each entry's program: a script that writes what qdv writes, and names its processor.
ENTRIES = {"linux": ("amd64", "amd64", "", "x86_64-linux-musl"),
           "linux-arm64": ("arm64", "arm64", "v8", "aarch64-linux-musl")}
EMULATOR = '#!/bin/sh\n[ "$1" = -cpu ] && shift 2 && exec /bin/sh "$@"\nexit 9\n'
TEXTS = {"share/doc/qdv/LICENSE": b"MIT licence\n",
         "share/doc/qdv/THIRD-PARTY-NOTICES.txt": b"notices\n",
         "share/doc/qdv/README.md": b"not in the image\n"}


def program(arch, text="QDV.\\nTomelvik"):
    return f"#!/bin/sh\n# {arch}\nprintf '{text}'\n".encode()


def tgz_bytes(top, files):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as archive:
        for name, data in files.items():
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size, info.mode = len(data), 0o755 if name == "bin/qdv" else 0o644
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def retar(data, change=lambda members: members):
    """The tar archive data written again, its members as change leaves them."""
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        members = [(m, archive.extractfile(m).read() if m.isfile() else None)
                   for m in archive.getmembers()]
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for member, content in change(members):
            archive.addfile(member, io.BytesIO(content) if content is not None else None)
    return buffer.getvalue()


@unittest.skipUnless(shutil.which("skopeo") and shutil.which("umoci"), "needs skopeo umoci")
class ImagesCheck(unittest.TestCase):
    def setUp(self):
        original = release_set.PACKAGES
        release_set.PACKAGES = {
            "Linux": ["qdv-{version}-{triple}.tar.gz", "qdv_{version}_{debian_architecture}.deb"],
            "Windows": ["qdv-{version}-x86_64-windows.zip"]}
        self.addCleanup(setattr, release_set, "PACKAGES", original)
        self.work = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.work)
        self.folder = self.work / "set"
        self.folder.mkdir()
        emulator = self.work / "qemu-stand-in"
        emulator.write_text(EMULATOR)
        emulator.chmod(0o755)
        self.table = {"targets": [
            {"name": name, "system": "Linux", "debian_architecture": deb, "triple": triple,
             "oci_architecture": arch, "oci_variant": variant,
             "emulator": "" if deb == "amd64" else str(emulator), "qemu_cpu": "old"}
            for name, (deb, arch, variant, triple) in ENTRIES.items()] + [
            {"name": "windows", "system": "Windows", "debian_architecture": "",
             "oci_architecture": "", "oci_variant": "", "emulator": "wine64", "qemu_cpu": ""}]}
        self.check_table = self.table
        self.release = dict(RELEASE)
        self.build_dirs = []
        for name, (deb, _, _, triple) in ENTRIES.items():
            self.put_packages(deb, triple, program(deb), program(deb))
            build = self.work / "targets" / name
            build.mkdir(parents=True)
            (build / "qdv-build.json").write_text(json.dumps(dict(
                RELEASE, debian_architecture=deb, runtime=[],
                packages={"TGZ": f"qdv-{VERSION}-{triple}.tar.gz",
                          "DEB": f"qdv_{VERSION}_{deb}.deb"})))
            self.build_dirs.append(build)

    def put_packages(self, deb, triple, tgz_program, deb_program, licence="MIT"):
        tgz = f"qdv-{VERSION}-{triple}.tar.gz"
        (self.folder / tgz).write_bytes(tgz_bytes(f"qdv-{VERSION}-{triple}",
                                                  {"bin/qdv": tgz_program, **TEXTS}))
        (self.folder / f"{tgz}.cdx.json").write_text(json.dumps({"metadata": {"component": {
            "components": [{"bom-ref": "program", "licenses": [{"expression": licence}]}]}}}))
        (self.folder / f"qdv_{VERSION}_{deb}.deb").write_bytes(deb_bytes(deb_program))

    def archive(self):
        return self.folder / f"qdv-{VERSION}-oci.tar"

    def write(self):
        found = write_oci.images(self.table, self.build_dirs, self.folder)
        files, described, index = write_oci.layout(found, RELEASE, "Writes a fixed text")
        self.archive().write_bytes(write_oci.tar_of(files, EPOCH))
        self.sbom = write_oci.sbom(found, RELEASE, self.archive(), described, index)
        self.write_sbom()

    def write_sbom(self):
        pathlib.Path(f"{self.archive()}.cdx.json").write_text(json.dumps(self.sbom))

    def rewrite(self, platform, config=lambda c: None, manifest=lambda m: None):
        """The archive with one image's configuration and manifest edited, and
        the digests that lead to them."""
        with tarfile.open(self.archive()) as archive:
            files = {m.name: archive.extractfile(m).read()
                     for m in archive.getmembers() if m.isfile()}

        def blob(descriptor):
            return f"blobs/{descriptor['digest'].replace(':', '/')}"

        def put(media_type, value, **fields):
            data = write_oci.canonical(value)
            described = write_oci.descriptor(media_type, data, **fields)
            files[blob(described)] = data
            return described

        top = json.loads(files["index.json"])
        index = json.loads(files[blob(top["manifests"][0])])
        for entry in index["manifests"]:
            if oci_image.platform_name(entry["platform"]) == platform:
                image = json.loads(files[blob(entry)])
                settings = json.loads(files[blob(image["config"])])
                config(settings)
                image["config"] = put(write_oci.CONFIG, settings)
                manifest(image)
                entry.update(put(write_oci.MANIFEST, image, platform=entry["platform"]))
        top["manifests"][0].update(put(write_oci.INDEX, index))
        files["index.json"] = write_oci.canonical(top)
        self.archive().write_bytes(write_oci.tar_of(files, EPOCH))

    def check(self, mode="images", **options):
        targets = self.work / "targets.json"
        targets.write_text(json.dumps(self.check_table))
        publisher = self.work / "qdv-build.json"
        publisher.write_text(json.dumps(self.release))
        argv = [mode, "--release-dir", str(self.folder), "--version", VERSION,
                "--work-dir", str(self.work / "check"), "--targets", str(targets),
                "--publisher", str(publisher)]
        for option, value in options.items():
            argv += [f"--{option}", value]
        return oci_image.check(argv)

    def test_accepts_the_images_written(self):
        self.write()
        self.assertIn("2 images (linux/amd64, linux/arm64/v8), 2 layers", self.check())

    def test_rejects(self):
        real_tar_of, real_compress = write_oci.tar_of, write_oci.gzip.compress

        def program_at_0775(entries, mtime):
            def loosen(members):
                for member, content in members:
                    if member.name == write_oci.PROGRAM:
                        member.mode = 0o775
                    yield member, content
            data = real_tar_of(entries, mtime)
            return retar(data, loosen) if write_oci.PROGRAM in entries else data

        def archive_changed(change):
            def make():
                self.write()
                self.archive().write_bytes(retar(self.archive().read_bytes(), change))
            return make

        def owned_by_1000(members):
            for member, content in members:
                member.uid = 1000
                yield member, content

        def with_a_symlink(members):
            link = tarfile.TarInfo("latest")
            link.type, link.linkname, link.mtime = tarfile.SYMTYPE, "index.json", EPOCH
            return [*members, (link, None)]

        def with_writer(target, value):
            def make():
                with mock.patch.object(write_oci, target, value):
                    self.write()
            return make

        def with_table(field, value, of_check_only=False):
            def make():
                table = json.loads(json.dumps(self.table))
                table["targets"][1][field] = value
                if of_check_only:
                    self.check_table = table
                else:
                    self.table = table
                self.write()
            return make

        def rewritten(config=lambda c: None, manifest=lambda m: None):
            def make():
                self.write()
                self.rewrite("linux/arm64/v8", config, manifest)
            return make

        def without_labels():
            self.write()
            for platform in ("linux/amd64", "linux/arm64/v8"):  # whichever this machine is
                self.rewrite(platform, lambda config: config["config"].pop("Labels"))

        def setting(key, value):
            return lambda config: config["config"].__setitem__(key, value)

        def released(**changes):
            def make():
                self.write()
                self.release.update(changes)
            return make

        def packages(tgz_program, deb_program, licence="MIT"):
            def make():
                self.put_packages("arm64", "aarch64-linux-musl", tgz_program, deb_program, licence)
                self.write()
            return make

        def sbom_changed(change):
            def make():
                self.write()
                change(self.sbom["metadata"]["component"])
                self.write_sbom()
            return make

        def wrong_hash(top):
            top["hashes"][0]["content"] = "0" * 64

        def without_the_arm64_image(top):
            top["components"] = top["components"][:1]

        def another_file_hash(top):
            top["components"][1]["components"][0]["hashes"][0]["content"] = "0" * 64

        def another_digest(top):
            top["components"][1]["purl"] = top["components"][0]["purl"]

        faults = {
            "an SBOM with another hash of the archive": (sbom_changed(wrong_hash),
                                                         "not its own"),
            "an SBOM without an image": (sbom_changed(without_the_arm64_image),
                                         "lists 0 images for linux/arm64/v8"),
            "an SBOM with another hash of an image's file": (
                sbom_changed(another_file_hash), "lists 1 images for linux/arm64/v8"),
            "an SBOM that names an image by another digest": (
                sbom_changed(another_digest), "lists 1 images for linux/arm64/v8"),
            "the archive's members unsorted": (
                archive_changed(lambda members: members[::-1]), "members not sorted by name"),
            "a member owned by 1000": (archive_changed(owned_by_1000), "is 1000:0, mode"),
            "a symlink in the archive": (archive_changed(with_a_symlink),
                                         "latest is neither a file nor a folder"),
            "a layer's program at 0775": (with_writer("tar_of", program_at_0775),
                                          "usr/bin/qdv is 0:0, mode 0775"),
            "a layer's gzip header with a time": (
                with_writer("gzip", mock.Mock(compress=lambda data, compresslevel, mtime:
                                              real_compress(data, compresslevel, mtime=EPOCH))),
                "its gzip header holds a name or a time"),
            "a Linux entry without an OCI platform": (
                with_table("oci_architecture", "", of_check_only=True),
                "linux-arm64 of the table has no OCI platform"),
            "an image of another variant than its entry's": (
                with_table("oci_variant", "v7", of_check_only=True), "not one image of each"),
            "an image configured for another platform": (
                rewritten(lambda config: config.__setitem__("variant", "v7")),
                "is for linux/arm64/v7"),
            "an image run as root": (rewritten(setting("User", "0:0")),
                                     "as 65534:65534 (nobody)"),
            "an image run as a user by the name nobody": (rewritten(setting("User", "nobody")),
                                                          "as 65534:65534 (nobody)"),
            "an image without labels": (without_labels, "skopeo inspect shows the labels {}"),
            "an image with a command after its entrypoint": (
                rewritten(setting("Cmd", ["--version"])), "not /usr/bin/qdv alone"),
            "an image running another program": (
                rewritten(setting("Entrypoint", ["/bin/sh"])), "not /usr/bin/qdv alone"),
            "an image created at another time": (
                rewritten(lambda config: config.__setitem__("created", "2001-01-01T00:00:00Z")),
                "created 2001-01-01T00:00:00Z"),
            "an image without its version annotation": (
                rewritten(manifest=lambda m: m["annotations"].pop(
                    "org.opencontainers.image.version")), "'version': None"),
            "an image of another commit": (released(commit="f" * 40),
                                           f"without the commit {'f' * 40}"),
            "an image annotated with another commit": (
                rewritten(manifest=lambda m: m["annotations"].__setitem__(
                    "org.opencontainers.image.revision", "HEAD")), "'revision': 'HEAD'"),
            "an image whose licences are not its program's SBOM's": (
                packages(program("arm64"), program("arm64"), licence="MIT AND Zlib"),
                "'licenses': 'MIT'"),
            "an image with a file more": (
                with_writer("FILES", dict(write_oci.FILES, **{
                    "usr/share/doc/qdv/README.md": "share/doc/qdv/README.md"})),
                "['usr/share/doc/qdv/README.md'] are not the bytes"),
            "an image whose program is not the .deb's": (
                packages(program("arm64"), program("armhf")), "['usr/bin/qdv'] are not the bytes"),
            "a program that writes a line end more": (
                packages(program("arm64", "QDV.\\nTomelvik\\n"),
                         program("arm64", "QDV.\\nTomelvik\\n")), "exits with 0 and writes"),
        }
        for fault, (make, message) in faults.items():
            with self.subTest(fault):
                self.setUp()
                make()
                with self.assertRaises(CheckFailed) as caught:
                    self.check()
                self.assertIn(message, str(caught.exception))

    def test_rejects_a_registry_that_does_not_answer(self):
        self.write()
        readme = self.work / "README.md"
        readme.write_text(README_BLOCK)
        made = []
        real_mkdtemp = tempfile.mkdtemp

        def mkdtemp(**options):
            made.append(real_mkdtemp(**options))
            return made[-1]

        with mock.patch("os.geteuid", return_value=0), self.assertRaises(CheckFailed) as caught, \
                mock.patch("tempfile.mkdtemp", mkdtemp):
            self.check("registry", registry=shutil.which("false"), readme=str(readme))
        self.assertIn("docker-registry did not answer on 127.0.0.1:", str(caught.exception))
        self.assertEqual([os.path.exists(folder) for folder in made], [False])  # none left



README_BLOCK = """Load it:

```console
$ podman load --input qdv-<version>-oci.tar
Loaded image: localhost/qdv:<version>
$ podman run --rm localhost/qdv:<version>
QDV.
Tomelvik$
```
"""
# podman as the README's steps drive it: load prints the image's name, run what qdv writes.
PODMAN = r"""
case "$1" in
load) printf 'Loaded image: localhost/qdv:1.0.0\n' ;;
run) [ "$2" = --pull=never ] && printf 'QDV.\nTomelvik' ;;
esac
"""


class ReadmeSteps(unittest.TestCase):
    def follow(self, readme, podman=PODMAN):
        with tempfile.TemporaryDirectory() as work:
            oci_image.follow_readme(oci_image.readme_steps(readme, VERSION),
                                    ["sh", "-c", podman, "podman"], work)

    def test_follows_the_readme(self):
        self.follow(README_BLOCK)

    def test_reads_the_version_as_the_builds(self):
        steps = oci_image.readme_steps(README_BLOCK, "1.0.1")
        self.assertEqual([words for words, _ in steps],
                         [["podman", "load", "--input", "qdv-1.0.1-oci.tar"],
                          ["podman", "run", "--rm", "localhost/qdv:1.0.1"]])
        self.assertEqual(steps[0][1], "Loaded image: localhost/qdv:1.0.1")

    def test_rejects(self):
        faults = {
            "no podman block": (README_BLOCK.replace("podman load", "podman pull"), PODMAN,
                                "shows no console block that begins with podman load"),
            "a step more": (README_BLOCK.replace("$ podman run", "$ podman pull qdv\n$ podman run"),
                            PODMAN, "not podman load, then podman run"),
            "another name shown": (README_BLOCK.replace("image: localhost/", "image: "), PODMAN,
                                   "prints 'Loaded image: localhost/qdv:1.0.0', not"),
            "a line end more shown": (README_BLOCK.replace("Tomelvik$", "Tomelvik\n$"), PODMAN,
                                      "prints 'QDV.\\nTomelvik$'"),
            "a podman that fails": (README_BLOCK, "exit 125", "exits with 125"),
        }
        for fault, (readme, podman, message) in faults.items():
            with self.subTest(fault):
                with self.assertRaises(CheckFailed) as caught:
                    self.follow(readme, podman)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
