"""write_sbom.py --package P --generator G --manifest qdv-build.json --cmake C
       --work-dir W --source-date-epoch N [--output O]

Writes the CycloneDX 1.6 SBOM of one package, to O or else beside it as
<package>.cdx.json. It lists every file the package holds, with its hashes;
the program among them is made of qdv's own code and of each library that
the static link put into it, whose version and architecture are those of
the Debian package that owns the file the link used. The build's manifest,
written when it was configured, names the publisher (the supplier, and where
bugs are reported), the commit built, those files and the packages.
Everything in it follows from these, so the same package gives the same SBOM.
Run by cpack's cpack/QdvPackageSbom.cmake, with Debian's /usr/bin/python3.
"""

import argparse
import datetime
import hashlib
import json
import pathlib
import platform
import shutil
import sys
import urllib.parse
import uuid

import package_files

DEBIAN = {"name": "Debian", "url": ["https://www.debian.org/"]}


def encoded(value):
    """A package URL's version or qualifier value: all but the unreserved
    characters percent-encoded."""
    return urllib.parse.quote(value, safe="")


def hashes(path):
    return hashes_of(pathlib.Path(path).read_bytes())


def hashes_of(data):
    return [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()},
            {"alg": "SHA-512", "content": hashlib.sha512(data).hexdigest()}]


def component(kind, ref, name, version, description, supplier, purl):
    return {"type": kind, "bom-ref": ref, "name": name, "version": version,
            "description": description, "supplier": supplier, "purl": purl}


def package_identity(manifest, generator, file_name):
    """The package's version and package URL, by its kind."""
    version = manifest["version"]
    if generator == "DEB":
        arch = encoded(manifest["debian_architecture"])
        return version, f"pkg:deb/qdv@{encoded(version)}?arch={arch}"
    if generator == "RPM":
        release = file_name[len(f"qdv-{version}-"):].split(".")[0]
        if not file_name.startswith(f"qdv-{version}-") or not release.isdigit():
            sys.exit(f"{file_name} names no RPM release")
        arch = encoded(manifest["rpm_architecture"])
        return f"{version}-{release}", f"pkg:rpm/qdv@{encoded(f'{version}-{release}')}?arch={arch}"
    return version, f"pkg:generic/qdv@{encoded(version)}?file_name={encoded(file_name)}"


def linked_library(entry):
    """The part of the program that a library linked in makes, as the Debian
    package owning its file gives its version, with the licence of its notice."""
    owner = package_files.debian_package_of(entry["file"])
    name, version, arch = package_files.debian_package_fields(owner)
    part = component("library", entry["library"], entry["library"], version,
                     f"Linked into the program from the Debian package {name}", DEBIAN,
                     f"pkg:deb/debian/{name}@{encoded(version)}?arch={arch}")
    part["licenses"] = [{"expression": package_files.runtime(entry["library"])["spdx"]}]
    part["properties"] = [{"name": "qdv:linked-file", "value": entry["file"]}]
    return part


def supplier(manifest):
    """The publisher, as the SBOMs name a supplier."""
    settings = manifest["publisher"]
    return {"name": settings["QDV_VENDOR"], "url": [settings["QDV_HOMEPAGE"]],
            "contact": [{"name": settings["QDV_CONTACT_NAME"],
                         "email": settings["QDV_CONTACT_EMAIL"]}]}


def program_parts(manifest, ref_prefix=""):
    """The parts of the program, qdv's own code and each library linked in
    (their bom-refs prefixed by ref_prefix), and the program's licence."""
    version, settings = manifest["version"], manifest["publisher"]
    local, _, domain = settings["QDV_BUG_REPORT"].rpartition("@")
    bug_report = f"mailto:{encoded(local)}@{encoded(domain)}"
    qdv = component("library", f"{ref_prefix}qdv", "qdv", version, "qdv's own code",
                    supplier(manifest), f"pkg:generic/qdv@{encoded(version)}")
    qdv["licenses"] = [{"license": {"id": "MIT"}}]
    qdv["externalReferences"] = [
        {"type": "website", "url": settings["QDV_HOMEPAGE"]},
        {"type": "issue-tracker", "url": bug_report},
        {"type": "vcs", "url": settings["QDV_HOMEPAGE"],
         "comment": f"Built from git commit {manifest['commit']}",
         "hashes": [{"alg": "SHA-1", "content": manifest["commit"]}]}]
    parts = [qdv] + [linked_library(entry) for entry in manifest["runtime"]]
    for part in parts[1:]:
        part["bom-ref"] = ref_prefix + part["bom-ref"]
    licences = []
    for term in ["MIT"] + [part["licenses"][0]["expression"] for part in parts[1:]]:
        if term not in licences:
            licences.append(term)
    return parts, " AND ".join(licences)


def document(args, manifest):
    package = pathlib.Path(args.package)
    file_name = package.name
    if manifest["packages"].get(args.generator) != file_name:
        sys.exit(f"{file_name} is not the {args.generator} package that {args.manifest} names")
    version = manifest["version"]
    package_version, package_purl = package_identity(manifest, args.generator, file_name)
    publisher = supplier(manifest)

    work = pathlib.Path(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    tree = work / "tree"
    package_files.unpack(args.cmake, package, tree)
    files = package_files.regular_files(tree)
    program = [f for f in files if f"/{f}".endswith(f"/{manifest['program_file']}")]
    if not program:
        sys.exit(f"{file_name} holds no {manifest['program_file']}")

    parts, licences = program_parts(manifest)
    refs = [part["bom-ref"] for part in parts]
    contents = []
    for name in files:
        ref = "program" if name == program[-1] else f"file:{name}"
        entry = {"type": "file", "bom-ref": ref, "name": name, "hashes": hashes(tree / name)}
        if ref == "program":
            entry["licenses"] = [{"expression": licences}]
            entry["components"] = parts
        contents.append(entry)
        refs.append(ref)
    shutil.rmtree(work, ignore_errors=True)

    top = component("application", "package", "qdv", package_version,
                    f"The package {file_name}", publisher, package_purl)
    top["hashes"] = hashes(package)
    top["components"] = contents
    refs.insert(0, "package")
    return bom_of(top, refs, ["package", "program"], "write_sbom.py",
                  "qdv's SBOM writer, from the commit built", manifest, args.source_date_epoch)


def bom_of(top, refs, assemblies, tool, tool_description, manifest, source_date_epoch):
    """The SBOM whose component is top: the assemblies and their parts, refs,
    complete and depending on nothing; tool wrote it."""
    publisher = supplier(manifest)
    moment = datetime.datetime.fromtimestamp(int(source_date_epoch), datetime.timezone.utc)
    bom = {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX", "specVersion": "1.6", "version": 1,
        "metadata": {
            "timestamp": moment.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "tools": {"components": [
                {"type": "application", "name": tool, "version": manifest["version"],
                 "description": tool_description, "supplier": publisher},
                {"type": "application", "name": "python3", "version": platform.python_version(),
                 "description": "Python, which ran the writer"}]},
            "component": top, "supplier": publisher, "manufacturer": publisher},
        # A static program needs nothing at run time: every component depends on nothing.
        "dependencies": [{"ref": ref, "dependsOn": []} for ref in refs],
        # The package lists every file it holds, and the program holds only
        # qdv's code and these libraries.
        "compositions": [{"aggregate": "complete", "assemblies": assemblies,
                          "dependencies": refs}],
    }
    # A name-based UUID of everything else, so that it changes with the content and only with it.
    bom["serialNumber"] = f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, text(bom))}"
    return bom


def text(bom):
    return json.dumps(bom, indent=2, sort_keys=True, ensure_ascii=False) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--package", "--generator", "--manifest", "--cmake", "--work-dir",
                   "--source-date-epoch"):
        parser.add_argument(option, required=True)
    parser.add_argument("--output")
    args = parser.parse_args()
    manifest = json.loads(pathlib.Path(args.manifest).read_text(encoding="utf-8"))
    try:
        bom = document(args, manifest)
    except package_files.Unusable as error:
        sys.exit(str(error))
    pathlib.Path(args.output or f"{args.package}.cdx.json").write_text(text(bom), encoding="utf-8")


if __name__ == "__main__":
    main()
