"""release_rebuild.py --release DIR [--rebuilt DIR] [--cmake CMAKE]
   release_rebuild.py --release DIR --commit

Verifies a published release set, DIR (its SHA256SUMS, packages and SBOMs),
against a rebuild from this checkout, which must be at the commit its SBOMs
name: configures the dist preset with the publisher's settings as the SBOMs
give them, builds it (or takes the release folder of an earlier rebuild,
--rebuilt) and compares the two SHA256SUMS line by line. Fails unless every
file in DIR matches its SHA256SUMS and the rebuild lists the same files with
the same hashes, except, in a signed release (SHA256SUMS.asc), the
signatures (.asc) and the in-toto layout and links, the RPMs, zips and MSIs and their SBOMs, which hold or
record signatures that a rebuild without the publisher's keys cannot make,
and files that differ only in the SHA-256 digests they record (the package
managers' manifests, which name the signed packages). The provenance
statement names the Debian packages of the machine that built it: the
rebuild's may name others, and in a signed release the signatures and the
digests of signed files too, but nothing else. With --commit it
prints only the commit the SBOMs name, the one to check out.

The publisher's six settings come from the release itself: the supplier,
contact, home page and bug address from its SBOMs, QDV_DOWNLOAD_URL from the
folder of Scoop's URLs in qdv.json and QDV_WINGET_PACKAGE_ID from the names
of winget's manifests. The commit is the SBOMs' rather than git
get-tar-commit-id's, which git 2.39 does not find in a folder whose path is
longer than about 130 characters.
"""

import argparse
import hashlib
import json
import pathlib
import re
import subprocess
from urllib.parse import unquote

from common import checksums, fail, main, run

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SIGNED_KINDS = (".rpm", ".zip", ".msi")
DIGEST = re.compile(rb"\b[0-9A-Fa-f]{64}\b")


def component(node, ref):
    """The first component whose bom-ref is ref, anywhere under node, or ends
    with :ref (the parts of each image, in the container images' SBOM)."""
    if node.get("bom-ref") == ref or node.get("bom-ref", "").endswith(f":{ref}"):
        return node
    for child in node.get("components", []):
        found = component(child, ref)
        if found:
            return found
    return None


def sbom_settings(path):
    """The publisher's settings and the version and commit that one SBOM gives."""
    bom = json.loads(path.read_text(encoding="utf-8"))
    supplier = bom["metadata"]["supplier"]
    qdv = component(bom["metadata"]["component"], "qdv")
    if qdv is None:
        fail(f"{path.name} names no component qdv")
    references = {ref["type"]: ref for ref in qdv.get("externalReferences", [])}
    tracker = references.get("issue-tracker", {}).get("url", "")
    if not tracker.startswith("mailto:"):
        fail(f"{path.name} names no address for bug reports")
    contact = supplier["contact"][0]
    commits = [h["content"] for h in references.get("vcs", {}).get("hashes", [])
               if h.get("alg") == "SHA-1"]
    if len(commits) != 1:
        fail(f"{path.name} names no commit")
    return (("QDV_PACKAGE_CONTACT", f"{contact['name']} <{contact['email']}>"),
            ("QDV_BUG_REPORT", unquote(tracker.removeprefix("mailto:"), errors="strict")),
            ("QDV_HOMEPAGE", supplier["url"][0]), ("QDV_VENDOR", supplier["name"]),
            ("version", qdv["version"]), ("commit", commits[0]))


def publisher_settings(release):
    """The publisher's settings and the version and commit, as the release's SBOMs give them;
    every SBOM must give the same."""
    found = set()
    for path in sorted(release.glob("*.cdx.json")):
        try:
            found.add(sbom_settings(path))
        except (UnicodeError, ValueError, KeyError, IndexError, TypeError, AttributeError) as error:
            fail(f"{path.name} is not an SBOM of a qdv release ({type(error).__name__}: "
                 f"{error}): download the release's folder again")
    if len(found) != 1:
        fail(f"the SBOMs of {release} name {len(found)} different publishers or commits, not one")
    return dict(found.pop())


def manifest_settings(release, names):
    """QDV_DOWNLOAD_URL and QDV_WINGET_PACKAGE_ID, which only the package
    managers' manifests name: the folder of Scoop's URLs, and the name of
    winget's three files."""
    installers = [name for name in names if name.endswith(".installer.yaml")]
    if len(installers) != 1:
        fail(f"the release lists {len(installers)} winget installer manifests, not one")
    package_id = installers[0].removesuffix(".installer.yaml")
    for name in (f"{package_id}.yaml", f"{package_id}.locale.en-US.yaml"):
        if name not in names:
            fail(f"the release lists {installers[0]} but not {name}")
    if "qdv.json" not in names:
        fail("the release lists no Scoop manifest qdv.json")
    scoop = json.loads((release / "qdv.json").read_text(encoding="utf-8"))
    folders = {entry["url"].rsplit("/", 1)[0] + "/"
               for entry in scoop.get("architecture", {}).values()}
    if len(folders) != 1:
        fail(f"qdv.json names {len(folders)} download folders, not one")
    return {"QDV_DOWNLOAD_URL": folders.pop(), "QDV_WINGET_PACKAGE_ID": package_id}


def only_digests_differ(first, second):
    """Whether two files are the same but for the SHA-256 digests they record, as
    the package managers' manifests of signed packages are."""
    def masked(path):
        return DIGEST.sub(b"<sha256>", path.read_bytes())
    return masked(first) == masked(second)


def statement_differs(first, second, signed):
    """What the rebuild's provenance statement says otherwise than the
    release's, if more than the machine's Debian packages (and, in a signed
    release, what signing adds): None, or the reason."""
    def comparable(path):
        data = path.read_bytes()
        document = json.loads(DIGEST.sub(b"<sha256>", data) if signed else data)
        if signed:  # signatures and the in-toto chain, which only the publisher's key makes
            document["subject"] = [subject for subject in document.get("subject", []) if not
                                   subject.get("name", "").endswith((".asc", ".layout", ".link"))]
        definition = document.get("predicate", {}).get("buildDefinition", {})
        definition["resolvedDependencies"] = [
            dependency for dependency in definition.get("resolvedDependencies", [])
            if not dependency.get("uri", "").startswith("pkg:deb/")]
        return document
    return None if comparable(first) == comparable(second) else "DIFFERS"


def check(argv=None, source_dir=SOURCE_DIR):
    """The check, of argv (else the command line's) against the checkout
    source_dir."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--release", type=pathlib.Path, required=True)
    parser.add_argument("--rebuilt", type=pathlib.Path)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--commit", action="store_true",
                        help="only print the commit that the release's SBOMs name")
    args = parser.parse_args(argv)
    release = args.release.resolve()
    if not release.is_dir():
        fail(f"{release} is not a folder: name the release's folder (qdv-<version>/), "
             "downloaded whole")
    if args.commit:
        return publisher_settings(release)["commit"]
    if not (release / "SHA256SUMS").is_file():
        fail(f"{release} holds no SHA256SUMS: download the release's whole folder")
    published = checksums(release / "SHA256SUMS")
    for name, digest in published.items():
        if not (release / name).is_file():
            fail(f"{name}, which the release's SHA256SUMS lists, is missing: download the "
                 "release's whole folder")
        if hashlib.sha256((release / name).read_bytes()).hexdigest() != digest:
            fail(f"{name} is not the file that the release's SHA256SUMS lists")

    settings = publisher_settings(release) | manifest_settings(release, published)
    head = run(["git", "-C", str(source_dir), "rev-parse", "HEAD"]).strip()
    if head != settings["commit"]:
        fail(f"the release was built from commit {settings['commit']}, but this checkout is at "
             f"{head}: check that commit out first")
    rebuilt = args.rebuilt
    if rebuilt is None:
        options = [f"-D{name}={value}" for name, value in settings.items()
                   if name.startswith("QDV_")]
        # The release's own route, which fails if any step or test did not run.
        for command in ([args.cmake, "--preset", "dist", *options],
                        [args.cmake, "-P", str(source_dir / "cmake/scripts/QdvWorkflow.cmake")]):
            if subprocess.run(command, cwd=source_dir, stdin=subprocess.DEVNULL).returncode:
                fail(f"{' '.join(command[:4])} failed")
        rebuilt = source_dir / "build" / "dist" / f"qdv-{settings['version']}"
    again = checksums(rebuilt / "SHA256SUMS")

    signed = (release / "SHA256SUMS.asc").exists()
    report, wrong = [], []
    for name in sorted(published.keys() | again.keys()):
        if signed and name.endswith(".asc") and name not in again:
            verdict = "the publisher's signature, which only their key makes"
        elif signed and name.endswith((".layout", ".link")) and name not in again:
            verdict = "the in-toto chain that only the publisher's key signs"
        elif name not in again or name not in published:
            verdict = "made only by the rebuild" if name in again else "not made by the rebuild"
            wrong.append(name)
        elif published[name] == again[name]:
            verdict = "the same"
        elif signed and name.removesuffix(".cdx.json").endswith(SIGNED_KINDS):
            verdict = "differs by the publisher's signature"
        elif signed and only_digests_differ(release / name, rebuilt / name):
            verdict = "differs only in the SHA-256 digests of signed files"
        elif name.endswith(".provenance.json") and not statement_differs(
                release / name, rebuilt / name, signed):
            verdict = "names another machine's Debian packages" + (
                " and the signed files otherwise" if signed else "")
        else:
            verdict = "DIFFERS"
            wrong.append(name)
        report.append(f"  {name}: {verdict}")
    print("\n".join(report))
    if wrong:
        fail(f"the rebuild does not give the release's {', '.join(wrong)}")
    return (f"The rebuild of commit {settings['commit']} gives the release's files"
            + (", signatures aside" if signed else ""))


if __name__ == "__main__":
    main(check)
