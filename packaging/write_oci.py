"""write_oci.py --release-dir DIR --targets targets.json --build-dir DIR...
       --manifest qdv-build.json --description TEXT

Writes the release set's container images: qdv-<version>-oci.tar, an OCI
image layout in a tar archive, and its SBOM beside it (.cdx.json), and
prints the two names. Its
index.json names one image index, tagged with the version, which lists one
image for each entry of the table with an oci_architecture, with that
entry's platform. Each image is one layer holding /usr/bin/qdv and the
licence texts, byte for byte those of the entry's .tar.gz in DIR; it runs
/usr/bin/qdv as nobody (65534), by number, as the image has no passwd file.
The builds' manifests (qdv-build.json) say which archive is whose and what
is linked into each program; the set's manifest gives the version, commit,
source date and publisher.

Every byte follows from those: JSON with sorted keys and no spaces, tar
members sorted, owned by 0:0, modes 0755 and 0644, dated by the source date,
gzip without a name or a time. buildah's gzip headers hold a time (Go's zero
time cut to 32 bits, 2042), which is why the layout is written here.
Run with Debian's /usr/bin/python3, as the SBOM writer is.
"""

import argparse
import datetime
import gzip
import hashlib
import io
import json
import pathlib
import sys
import tarfile
import urllib.parse

import write_sbom

INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"
USER = "65534:65534"
PROGRAM = "usr/bin/qdv"
# Each file of an image, and where it is in the entry's .tar.gz, below its top folder.
FILES = {PROGRAM: "bin/qdv",
         "usr/share/doc/qdv/LICENSE": "share/doc/qdv/LICENSE",
         "usr/share/doc/qdv/THIRD-PARTY-NOTICES.txt": "share/doc/qdv/THIRD-PARTY-NOTICES.txt"}


def archive_name(version):
    return f"qdv-{version}-oci.tar"


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def descriptor(media_type, data, **fields):
    return {"mediaType": media_type, "digest": f"sha256:{hashlib.sha256(data).hexdigest()}",
            "size": len(data), **fields}


def tar_of(entries, mtime):
    """A tar archive of entries, {name: bytes, or None for a folder}, with
    every folder that leads to them: sorted, 0:0, 0755 and 0644."""
    names = dict(entries)
    for name in entries:
        parts = name.rstrip("/").split("/")
        for depth in range(1, len(parts)):
            names.setdefault("/".join(parts[:depth]) + "/", None)
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for name in sorted(names):
            data = names[name]
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime, info.uid, info.gid, info.uname, info.gname = mtime, 0, 0, "root", "root"
            if data is None:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                archive.addfile(info)
            else:
                info.size = len(data)
                info.mode = 0o755 if name == PROGRAM else 0o644
                archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def package_files(package):
    """FILES' bytes, as the .tar.gz package holds them."""
    with tarfile.open(package) as archive:
        members = {m.name.split("/", 1)[-1]: m for m in archive.getmembers() if m.isfile()}
        found = {}
        for name, member in FILES.items():
            if member not in members:
                sys.exit(f"{package} holds no {member}")
            found[name] = archive.extractfile(members[member]).read()
    return found


def images(table, build_dirs, release_dir):
    """[(entry, its build's manifest, its files)] for each entry with an image,
    in the table's order."""
    builds = {}
    for build_dir in build_dirs:
        path = pathlib.Path(build_dir) / "qdv-build.json"
        manifest = json.loads(path.read_text(encoding="utf-8"))
        if manifest.get("debian_architecture"):
            builds[manifest["debian_architecture"]] = manifest
    found = []
    for entry in table["targets"]:
        if not entry["oci_architecture"]:
            continue
        manifest = builds.get(entry["debian_architecture"])
        if manifest is None:
            sys.exit(f"no build of {entry['name']} among {build_dirs}: its image cannot be made")
        package = pathlib.Path(release_dir) / manifest["packages"]["TGZ"]
        found.append((entry, manifest, package_files(package)))
    if not found:
        sys.exit("no entry of the table has an oci_architecture: the image index would be empty")
    return found


def platform_of(entry):
    platform = {"architecture": entry["oci_architecture"], "os": "linux"}
    if entry["oci_variant"]:
        platform["variant"] = entry["oci_variant"]
    return platform


def platform_name(platform):
    return "/".join([platform["os"], platform["architecture"]]
                    + ([platform["variant"]] if "variant" in platform else []))


def layout(found, release, description):
    """{path in the layout: bytes}, and {platform name: manifest descriptor}."""
    epoch = int(release["source_date_epoch"])
    created = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    settings = release["publisher"]
    blobs, manifests, described = {}, [], {}

    def blob(media_type, data, **fields):
        blobs[f"blobs/sha256/{hashlib.sha256(data).hexdigest()}"] = data
        return descriptor(media_type, data, **fields)

    common = {"org.opencontainers.image.created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
              "org.opencontainers.image.version": release["version"],
              "org.opencontainers.image.revision": release["commit"],
              "org.opencontainers.image.source": settings["QDV_HOMEPAGE"],
              "org.opencontainers.image.url": settings["QDV_HOMEPAGE"],
              "org.opencontainers.image.vendor": settings["QDV_VENDOR"],
              "org.opencontainers.image.title": "qdv",
              "org.opencontainers.image.description": description}
    for entry, manifest, files in found:
        # Each program's own licence: what is linked into it may differ.
        annotations = dict(common, **{"org.opencontainers.image.licenses":
                                      write_sbom.program_parts(manifest)[1]})
        layer = tar_of(files, epoch)
        platform = platform_of(entry)
        config = {"created": common["org.opencontainers.image.created"], **platform,
                  "config": {"Entrypoint": [f"/{PROGRAM}"], "User": USER,
                             "Labels": annotations},
                  "rootfs": {"type": "layers",
                             "diff_ids": [f"sha256:{hashlib.sha256(layer).hexdigest()}"]}}
        image = {"schemaVersion": 2, "mediaType": MANIFEST,
                 "config": blob(CONFIG, canonical(config)),
                 "layers": [blob(LAYER, gzip.compress(layer, compresslevel=9, mtime=0))],
                 "annotations": annotations}
        described[platform_name(platform)] = blob(MANIFEST, canonical(image))
        manifests.append(dict(described[platform_name(platform)], platform=platform))
    index = blob(INDEX, canonical({"schemaVersion": 2, "mediaType": INDEX, "manifests": manifests,
                                   "annotations": common}))
    # The name podman load gives it: localhost/qdv:<version>.
    tag = f"qdv:{release['version']}"
    top = {"schemaVersion": 2, "mediaType": INDEX, "manifests": [
        dict(index, annotations={"org.opencontainers.image.ref.name": tag})]}
    return {"oci-layout": canonical({"imageLayoutVersion": "1.0.0"}),
            "index.json": canonical(top), **blobs}, described, index


def sbom(found, release, archive, described, index):
    """The SBOM of the archive: each image with its files, each program with its parts."""
    version = release["version"]
    publisher = write_sbom.supplier(release)
    encoded = write_sbom.encoded
    images_, refs, assemblies = [], [], ["package"]
    for entry, manifest, files in found:
        platform = platform_of(entry)
        name = platform_name(platform)
        prefix = f"{name}:"
        parts, licences = write_sbom.program_parts(manifest, prefix)
        contents = []
        for path, data in sorted(files.items()):
            ref = f"{prefix}program" if path == PROGRAM else f"{prefix}file:{path}"
            part = {"type": "file", "bom-ref": ref, "name": path,
                    "hashes": write_sbom.hashes_of(data)}
            if path == PROGRAM:
                part["licenses"] = [{"expression": licences}]
                part["components"] = parts
                refs.extend(p["bom-ref"] for p in parts)
                assemblies.append(ref)
            contents.append(part)
            refs.append(ref)
        image = write_sbom.component(
            "container", f"image:{name}", "qdv", version, f"The image of qdv for {name}",
            publisher, f"pkg:oci/qdv@{encoded(described[name]['digest'])}"
                       f"?arch={encoded(platform['architecture'])}&tag={encoded(version)}")
        image["components"] = contents
        images_.append(image)
        refs.append(image["bom-ref"])
        assemblies.append(image["bom-ref"])
    top = write_sbom.component("container", "package", "qdv", version,
                               f"The OCI image layout {archive.name}", publisher,
                               f"pkg:oci/qdv@{encoded(index['digest'])}?tag={encoded(version)}")
    top["hashes"] = write_sbom.hashes(archive)
    top["components"] = images_
    return write_sbom.bom_of(top, ["package", *refs], assemblies, "write_oci.py",
                             "qdv's writer of container images, from the commit built",
                             release, release["source_date_epoch"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--release-dir", required=True)
    parser.add_argument("--targets", required=True)
    parser.add_argument("--build-dir", nargs="+", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--description", required=True)
    args = parser.parse_args()
    table = json.loads(pathlib.Path(args.targets).read_text(encoding="utf-8"))
    release = json.loads(pathlib.Path(args.manifest).read_text(encoding="utf-8"))
    found = images(table, args.build_dir, args.release_dir)
    files, described, index = layout(found, release, args.description)
    archive = pathlib.Path(args.release_dir) / archive_name(release["version"])
    archive.write_bytes(tar_of(files, int(release["source_date_epoch"])))
    pathlib.Path(f"{archive}.cdx.json").write_text(
        write_sbom.text(sbom(found, release, archive, described, index)), encoding="utf-8")
    print(f"{archive.name}\n{archive.name}.cdx.json")


if __name__ == "__main__":
    main()
