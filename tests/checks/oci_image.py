"""oci_image.py images --release-dir DIR --targets targets.json --publisher qdv-build.json
                 --version V --work-dir W [--skopeo P] [--umoci P] [--cmake P]
   oci_image.py registry --release-dir DIR --version V --work-dir W --readme README.md
                 [--registry P] [--podman P] [--skopeo P]

images: holds the release set's qdv-<version>-oci.tar to what it must be.
The archive and each image's layer are tar archives sorted by name, owned
by 0:0, of modes 0755 (folders, the program) and 0644, dated by the source
date; each layer's gzip header has no name and no time. skopeo reads its
index, which lists one image for each Linux entry of the table, with the
entry's OCI platform (which targets.facts holds to Go's names). Each is taken out with
skopeo copy --override-arch/--override-variant and unpacked by umoci: its
configuration is that platform's, runs /usr/bin/qdv alone, as 65534:65534
(nobody), and carries the annotations (created at the source date, version,
revision, source, licences as the program's SBOM states them); it holds
/usr/bin/qdv, the same bytes as the entry's .deb holds, the licence texts
of its .tar.gz and nothing else, and its program, run under the entry's
emulator on its oldest CPU (natively for the host's), writes exactly what
qdv writes. The archive's SBOM (.cdx.json) gives its hash, and lists each
image by its manifest's digest with the hashes of the files it holds.

registry: the images, pushed by skopeo to a docker-registry started on
127.0.0.1 (a free port) for this run, of which podman pulls and runs the
host's, write exactly what qdv writes; and the README's podman load and
podman run, run as written (but for what podman needs here), print what the
README shows. podman keeps its images in a folder of /tmp of its own, made
and removed by the check; running needs root here
(a mount namespace, where crun does without the hybrid cgroup mount), or
the check reports itself skipped (status 77).
"""

import argparse
import gzip
import hashlib
import io
import json
import os
import pathlib
import re
import shlex
import shutil
import socket
import subprocess
import tarfile
import tempfile
import time
import urllib.error
import urllib.request
from datetime import datetime, timezone

import licences
import release_set
from common import expected_output, fail, main, run

SKIPPED = 77
ARCHIVE = "qdv-{version}-oci.tar"
PROGRAM = "usr/bin/qdv"
USER = "65534:65534"  # nobody, as the README says, by number: the image has no passwd file
TEXTS = {"usr/share/doc/qdv/LICENSE": "share/doc/qdv/LICENSE",
         "usr/share/doc/qdv/THIRD-PARTY-NOTICES.txt": "share/doc/qdv/THIRD-PARTY-NOTICES.txt"}
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"
GUARD = 600  # seconds; only against a hang


def tar_faults(what, data, mtime):
    """What is wrong with the tar archive data: order, owners, modes, times, kinds."""
    faults = []
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        members = archive.getmembers()
    names = [m.name for m in members]
    if names != sorted(names):
        faults.append(f"{what}: members not sorted by name: {names}")
    for member in members:
        mode = 0o755 if member.isdir() or member.name == PROGRAM else 0o644
        if not (member.isdir() or member.isfile()):
            faults.append(f"{what}: {member.name} is neither a file nor a folder")
        if (member.uid, member.gid, member.mode, member.mtime) != (0, 0, mode, mtime):
            faults.append(f"{what}: {member.name} is {member.uid}:{member.gid}, mode "
                          f"{member.mode:04o}, dated {member.mtime}, not 0:0, {mode:04o}, {mtime}")
    return faults


def form_faults(archive, mtime):
    """The archive's and every layer's form."""
    data = archive.read_bytes()
    faults = tar_faults(archive.name, data, mtime)
    with tarfile.open(fileobj=io.BytesIO(data)) as layout:
        blobs = {m.name: layout.extractfile(m).read() for m in layout.getmembers() if m.isfile()}
    layers = set()
    for name, blob in blobs.items():
        if name.startswith("blobs/sha256/") and blob.startswith(b"{"):
            layers.update(layer["digest"] for layer in json.loads(blob).get("layers", [])
                          if layer["mediaType"] == LAYER)
    for digest in sorted(layers):
        blob = blobs[f"blobs/{digest.replace(':', '/')}"]
        # ID1 ID2 CM FLG MTIME(4): no FNAME flag and a time of 0.
        if blob[3] & 0x08 or blob[4:8] != b"\0\0\0\0":
            faults.append(f"layer {digest}: its gzip header holds a name or a time")
        faults += tar_faults(f"layer {digest}", gzip.decompress(blob), mtime)
    return faults, len(layers)


def expected_platforms(table):
    """{name "linux/arch[/variant]": entry} of the table's Linux entries."""
    expected = {}
    for entry in table["targets"]:
        if entry["system"] != "Linux":
            continue
        arch, variant = entry["oci_architecture"], entry["oci_variant"]
        if not arch:
            fail(f"the Linux entry {entry['name']} of the table has no OCI platform")
        expected["/".join(["linux", arch] + ([variant] if variant else []))] = entry
    return expected


def platform_name(platform):
    return "/".join([platform.get("os", ""), platform.get("architecture", "")]
                    + ([platform["variant"]] if platform.get("variant") else []))


def program_licence(sbom):
    """The program's licence as an SBOM of a package states it."""
    def walk(component):
        if component.get("bom-ref") == "program":
            return component["licenses"][0]["expression"]
        for part in component.get("components", []):
            found = walk(part)
            if found:
                return found
        return None
    return walk(json.loads(sbom.read_text(encoding="utf-8"))["metadata"]["component"])


def launcher(entry):
    emulator = entry["emulator"]
    return [emulator, "-cpu", entry["qemu_cpu"]] if emulator else []


def prints_qdv(command, what, **options):
    """Fails unless command writes exactly what qdv writes and exits with 0."""
    result = subprocess.run(command, capture_output=True, timeout=GUARD, **options)
    if result.returncode != 0 or result.stdout != expected_output():
        fail(f"{what} exits with {result.returncode} and writes {result.stdout!r}, not "
             f"{expected_output()!r} ({result.stderr.decode(errors='replace').strip()})")


def check_sbom_image(sbom, name, digest, files):
    """The SBOM's image of the platform name: its manifest's digest, and its files' hashes."""
    images = [c for c in sbom["metadata"]["component"].get("components", [])
              if c.get("bom-ref") == f"image:{name}"]
    listed = {f.get("name"): [h["content"] for h in f.get("hashes", []) if h["alg"] == "SHA-256"]
              for image in images for f in image.get("components", [])}
    held = {path: [hashlib.sha256(data).hexdigest()] for path, data in files.items()}
    purl = f"pkg:oci/qdv@{digest.replace(':', '%3A')}?"
    if len(images) != 1 or listed != held or not images[0].get("purl", "").startswith(purl):
        fail(f"the SBOM of the images lists {len(images)} images for {name}, with the files "
             f"{listed}, not the one of {digest} with its files {held}")


def check_image(args, work, name, entry, publisher, packages, sbom, digest):
    """One platform's image, taken out of the archive and unpacked."""
    _, arch, variant = (name.split("/") + [""])[:3]
    tool = {"cwd": work}
    layout = f"layout-{arch}{variant}"
    overrides = ["--override-os", "linux", "--override-arch", arch] + (
        ["--override-variant", variant] if variant else [])
    run([args.skopeo, "copy", "--quiet", *overrides, "oci-archive:images.tar",
         f"oci:{layout}:qdv"], **tool)
    manifest = json.loads(run([args.skopeo, "inspect", "--raw", f"oci:{layout}:qdv"], **tool))
    config = json.loads(run([args.skopeo, "inspect", "--config", "--raw", f"oci:{layout}:qdv"],
                            **tool))
    if platform_name(config) != name:
        fail(f"the image skopeo took out for {name} is for {platform_name(config)}")
    settings = config.get("config", {})
    if (settings.get("Entrypoint") != [f"/{PROGRAM}"] or settings.get("Cmd")
            or settings.get("User") != USER):
        fail(f"the image for {name} runs {settings.get('Entrypoint')} {settings.get('Cmd')} as "
             f"{settings.get('User')!r}, not /{PROGRAM} alone as {USER} (nobody)")
    deb, tgz = packages
    moment = datetime.fromtimestamp(int(publisher["source_date_epoch"]), timezone.utc)
    wanted = {"created": moment.strftime("%Y-%m-%dT%H:%M:%SZ"), "version": args.version,
              "revision": publisher["commit"], "source": publisher["publisher"]["QDV_HOMEPAGE"],
              "licenses": program_licence(pathlib.Path(f"{tgz}.cdx.json"))}
    annotations = manifest.get("annotations", {})
    wrong = {key: annotations.get(f"org.opencontainers.image.{key}")
             for key, value in wanted.items()
             if annotations.get(f"org.opencontainers.image.{key}") != value}
    if wrong or config.get("created") != wanted["created"]:
        fail(f"the image for {name} is annotated {wrong} and created {config.get('created')}, "
             f"not {wanted}")

    run([args.umoci, "unpack", "--image", f"{layout}:qdv", f"bundle-{arch}{variant}"], **tool)
    rootfs = work / f"bundle-{arch}{variant}" / "rootfs"
    files = {path: (rootfs / path).read_bytes() for path in licences.regular_files(rootfs)}
    unpacked = work / f"packages-{arch}{variant}"
    licences.unpack(args.cmake, deb, unpacked / "deb")
    licences.unpack(args.cmake, tgz, unpacked / "tgz")
    top = next((unpacked / "tgz").iterdir())
    expected = {PROGRAM: (unpacked / "deb" / PROGRAM).read_bytes(),
                **{path: (top / member).read_bytes() for path, member in TEXTS.items()}}
    differ = sorted(p for p in files.keys() | expected.keys() if files.get(p) != expected.get(p))
    if differ:
        fail(f"the image for {name} holds {sorted(files)}, and {differ} are not the bytes of "
             f"{deb.name} and {tgz.name}")
    prints_qdv(launcher(entry) + [str(rootfs / PROGRAM)], f"/{PROGRAM} of the image for {name}")
    check_sbom_image(sbom, name, digest, files)


def check_images(args):
    table = json.loads(pathlib.Path(args.targets).read_text(encoding="utf-8"))
    publisher = json.loads(pathlib.Path(args.publisher).read_text(encoding="utf-8"))
    release = pathlib.Path(args.release_dir)
    archive = release / ARCHIVE.format(version=args.version)
    work = fresh(args.work_dir)
    faults, layers = form_faults(archive, int(publisher["source_date_epoch"]))
    if faults:
        fail("\n".join(faults))
    # By a name without a colon, which skopeo's and umoci's references would split.
    os.symlink(archive.resolve(), work / "images.tar")
    index = json.loads(run([args.skopeo, "inspect", "--raw", "oci-archive:images.tar"], cwd=work))
    # What the README shows users: this machine's image, with the annotations as its labels.
    labels = json.loads(run([args.skopeo, "inspect", "oci-archive:images.tar"],
                            cwd=work)).get("Labels") or {}
    if labels.get("org.opencontainers.image.revision") != publisher["commit"]:
        fail(f"skopeo inspect shows the labels {labels}, without the commit {publisher['commit']}")
    listed = {platform_name(m.get("platform", {})): m["digest"] for m in index.get("manifests", [])}
    expected = expected_platforms(table)
    if sorted(listed) != sorted(expected) or len(listed) != len(index["manifests"]):
        every = [platform_name(m.get("platform", {})) for m in index["manifests"]]
        fail(f"the image index lists {every}, not one image of each {sorted(expected)}")
    sbom = json.loads(pathlib.Path(f"{archive}.cdx.json").read_text(encoding="utf-8"))
    names = release_set.expected_packages(table, args.version)
    for name, entry in expected.items():
        deb, tgz = (next(release / n for n in names[entry["name"]] if n.endswith(suffix))
                    for suffix in (".deb", ".tar.gz"))
        check_image(args, work, name, entry, publisher, (deb, tgz), sbom, listed[name])
    hashes = [h["content"] for h in sbom["metadata"]["component"].get("hashes", [])
              if h["alg"] == "SHA-256"]
    if hashes != [hashlib.sha256(archive.read_bytes()).hexdigest()]:
        fail(f"the SBOM of the images gives {archive.name} the SHA-256 {hashes}, not its own")
    shutil.rmtree(work)
    return f"{archive.name}: {len(expected)} images ({', '.join(expected)}), {layers} layers, " \
           "each the packages' program and licence texts, writing what qdv writes"


def fresh(folder):
    work = pathlib.Path(folder).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    return work


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_registry(args, work):
    """A docker-registry on a free port of 127.0.0.1, storing in work; (process, address)."""
    port = free_port()
    config = work / "registry.yml"
    # YAML reads JSON's strings, whatever the folder's name holds.
    config.write_text(f"version: 0.1\nlog:\n  level: error\nstorage:\n  filesystem:\n"
                      f"    rootdirectory: {json.dumps(str(work / 'registry'))}\n"
                      f"http:\n  addr: 127.0.0.1:{port}\n", encoding="utf-8")
    with (work / "registry.log").open("wb") as log:
        process = subprocess.Popen([args.registry, "serve", str(config)], stdout=log, stderr=log)
    deadline = time.monotonic() + GUARD
    while process.poll() is None and time.monotonic() < deadline:
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/v2/", timeout=10) as answer:
                if answer.status == 200:
                    return process, f"127.0.0.1:{port}"
        except (urllib.error.URLError, OSError):
            time.sleep(0.2)
    stop(process)
    fail(f"docker-registry did not answer on 127.0.0.1:{port}:\n"
         f"{(work / 'registry.log').read_text(errors='replace')}")


def stop(process):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def podman(args, storage, *words):
    """podman with its images in storage, in a mount namespace of its own where the
    hybrid cgroup mount, which stops crun, is gone."""
    return ["unshare", "--mount", "sh", "-c",
            "mount --make-rprivate / && { ! mountpoint -q /sys/fs/cgroup/unified || "
            'umount /sys/fs/cgroup/unified; } && exec "$@"', "sh",
            args.podman, "--root", f"{storage}/root", "--runroot", f"{storage}/run",
            "--storage-driver", "vfs", *words]


def run_options():
    """What podman run needs here: no cgroups and no network, limits within the hard ones."""
    return ["--cgroups=disabled", "--network=none", "--ulimit", "nofile=1024:1024",
            "--ulimit", "nproc=1024:1024"]


def readme_steps(readme, version):
    """[(the words of a command, what the README shows it print)] of the README's
    console block that loads the images with podman and runs them, its
    <version> this version."""
    block = re.search(r"```console\n(\$ podman load .*?)```", readme, re.DOTALL)
    if not block:
        fail("the README shows no console block that begins with podman load")
    steps = []
    for line in block.group(1).replace("<version>", version).splitlines():
        if line.startswith("$ "):
            steps.append((shlex.split(line[2:]), []))
        else:
            steps[-1][1].append(line)
    if [words[:2] for words, _ in steps] != [["podman", "load"], ["podman", "run"]]:
        fail(f"the README's podman block runs {[words for words, _ in steps]}, "
             "not podman load, then podman run")
    return [(words, "\n".join(shown)) for words, shown in steps]


def follow_readme(steps, podman_words, cwd):
    """Runs each step with podman_words for its podman and what podman needs
    here after podman run's own word; fails unless each prints what the README
    shows (a last line that does not end shown with the prompt, $, after it)."""
    for words, shown in steps:
        extra = ["--pull=never", *run_options()] if words[1] == "run" else []
        command = [*podman_words, words[1], *extra, *words[2:]]
        result = subprocess.run(command, capture_output=True, text=True, timeout=GUARD, cwd=cwd)
        printed = result.stdout[:-1] if result.stdout.endswith("\n") else result.stdout + "$"
        if result.returncode != 0 or printed != shown:
            fail(f"the README's {shlex.join(words)} exits with {result.returncode} and prints "
                 f"{printed!r}, not {shown!r} ({result.stderr.strip()})")


def check_registry(args):
    if os.geteuid() != 0:
        print("[  SKIPPED ] running a container here needs root, for a mount namespace")
        raise SystemExit(SKIPPED)
    release = pathlib.Path(args.release_dir)
    archive = release / ARCHIVE.format(version=args.version)
    steps = readme_steps(pathlib.Path(args.readme).read_text(encoding="utf-8"), args.version)
    work = fresh(args.work_dir)
    os.symlink(archive.resolve(), work / "images.tar")
    os.symlink(archive.resolve(), work / archive.name)  # as the README names it
    # Not in the work folder, wherever it is: podman refuses a run root of more
    # than 50 characters, and conmon a path that is not ASCII in the C locale.
    storage = tempfile.mkdtemp(prefix="qdv-podman-", dir="/tmp")
    process = None
    try:
        process, address = start_registry(args, work)
        image = f"{address}/qdv:{args.version}"
        run([args.skopeo, "copy", "--quiet", "--all", "--dest-tls-verify=false",
             "oci-archive:images.tar", f"docker://{image}"], cwd=work)
        prints_qdv(podman(args, storage, "run", "--rm", "--tls-verify=false",
                          *run_options(), image), f"podman run {image}", cwd=work)
        stop(process)
        follow_readme(steps, podman(args, storage), work)
    finally:
        if process:
            stop(process)
        shutil.rmtree(storage, ignore_errors=True)
    shutil.rmtree(work)
    return f"the host's image of {archive.name}, from a registry and from the README's " \
           "podman load, run by podman, writes what qdv writes"


def parse(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["images", "registry"])
    parser.add_argument("--release-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--targets")
    parser.add_argument("--publisher")
    parser.add_argument("--readme")
    parser.add_argument("--skopeo", default="skopeo")
    parser.add_argument("--umoci", default="umoci")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--registry", default="docker-registry")
    parser.add_argument("--podman", default="podman")
    return parser.parse_args(argv)


def check(argv=None):
    args = parse(argv)
    return check_images(args) if args.mode == "images" else check_registry(args)


if __name__ == "__main__":
    main(check)
