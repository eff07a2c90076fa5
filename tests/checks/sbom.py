"""sbom.py --package FILE [--sbom FILE] --work-dir DIR --cmake CMAKE --publisher qdv-build.json
       --version V --commit SHA --architecture DEB_ARCH --source-date-epoch N
       --runtimes LIBRARY...
   sbom.py --release-set DIR --targets BUILD_DIR... --work-dir ... --cmake ... --publisher ...
       --version V --commit SHA --source-date-epoch N
       (each package in DIR that a target's build made, as its manifest
       qdv-build.json names them, with that build's libraries and Debian
       architecture)

Holds the SBOM of one package (by default <package>.cdx.json) to what it
must say and the package shows: every file of the package, with its hashes,
and nothing else; the program's parts, qdv and the RUNTIMES libraries, with
the licence each one's notice gives, and the program's licence as the RPM
states it; each library's version and architecture those of the Debian
package that owns the file linked, which must be of the target's
architecture (or all; for Windows, of the build machine's); the commit built, the tool that wrote it, the
publisher as supplier; every purl by the purl grammar, every licence by
SPDX's; every reference resolved.

And against what owns each fact: qdv's own part of the upstream version,
the package of the version and architecture that dpkg-deb or rpm read in
it, its purl by the package-URL rules for its type (deb and rpm:
no distribution's namespace, as the publisher is none, the whole version,
an RPM's with its release, and an arch qualifier; generic: the file_name
qualifier); the publisher's settings as manufacturer and supplier; every
time the source date, to the second.
"""

import argparse
import hashlib
import io
import json
import pathlib
import re
import shutil
import struct
import subprocess
from datetime import datetime, timezone
from urllib.parse import quote

from debian import deb822

from common import fail, main
import licences

UNRESERVED = r"[A-Za-z0-9.\-_~]|%[0-9A-F]{2}"


def parse_purl(purl):
    """pkg:type/namespace/name@version?qualifiers#subpath, strictly: every
    part percent-encoded, qualifier keys lower case, sorted and unique.
    Returns (type, namespace, name, version, qualifiers)."""
    match = re.fullmatch(r"pkg:([a-z.+-][a-z0-9.+-]*)/([^?#@]+)(?:@([^?#]+))?(?:\?([^#]*))?(?:#(.*))?",
                         purl)
    if not match:
        fail(f"{purl!r} is no package URL")
    kind, path, version, query, subpath = match.groups()
    segments = path.split("/")
    for part in [*segments, *([version] if version else []), *(subpath.split("/") if subpath else [])]:
        if not part or not re.fullmatch(f"(?:{UNRESERVED})+", part):
            fail(f"{purl!r}: {part!r} is not percent-encoded")
    qualifiers = {}
    if query is not None:
        keys = []
        for pair in query.split("&"):
            key, equals, value = pair.partition("=")
            if not equals or not re.fullmatch(r"[a-z][a-z0-9.\-_]*", key) or key in qualifiers:
                fail(f"{purl!r}: bad qualifier {pair!r}")
            if not value or not re.fullmatch(f"(?:{UNRESERVED})+", value):
                fail(f"{purl!r}: qualifier value {value!r} is not percent-encoded")
            qualifiers[key] = value
            keys.append(key)
        if keys != sorted(keys):
            fail(f"{purl!r}: qualifiers not sorted")
    return kind, "/".join(segments[:-1]), segments[-1], version, qualifiers


def decode(part):
    return re.sub(r"%([0-9A-F]{2})", lambda m: chr(int(m.group(1), 16)), part)


LICENCE_IDS = {"MIT", "GPL-3.0-or-later", "ZPL-2.1", "LGPL-2.1-or-later"}
EXCEPTION_IDS = {"GCC-exception-3.1"}


def parse_spdx(expression):
    """The terms of an SPDX expression of the licences qdv's programs can
    hold, joined by AND or OR, each <id> or <id> WITH <exception>."""
    terms = []
    for term in re.split(r" (?:AND|OR) ", expression):
        match = re.fullmatch(r"([A-Za-z0-9.+-]+)(?: WITH ([A-Za-z0-9.+-]+))?", term)
        if not match or match.group(1) not in LICENCE_IDS or (
                match.group(2) and match.group(2) not in EXCEPTION_IDS):
            fail(f"{expression!r}: {term!r} is no SPDX licence of qdv's parts")
        terms.append(term)
    return terms


def hashes_of(data):
    return {"SHA-256": hashlib.sha256(data).hexdigest(), "SHA-512": hashlib.sha512(data).hexdigest()}


def check_hashes(component, data, what):
    stated = {h.get("alg"): h.get("content") for h in component.get("hashes", [])}
    if stated != hashes_of(data):
        fail(f"{what}: hashes {stated} are not those of its content")


def check_supplier(organisation, publisher, what):
    expected = {"name": publisher["QDV_VENDOR"], "url": [publisher["QDV_HOMEPAGE"]],
                "contact": [{"name": publisher["QDV_CONTACT_NAME"],
                             "email": publisher["QDV_CONTACT_EMAIL"]}]}
    if organisation != expected:
        fail(f"{what} is {organisation}, not the publisher {expected}")


# Asked of dpkg here, not through packaging/package_files.py as the writer
# asks: it is the writer's answer that this holds to dpkg's. The package URLs
# are parsed here by the package-URL rules, not by the writer's encoding.
def dpkg_fields(package):
    out = subprocess.run(["dpkg-query", "--show", "--showformat=${Package}\n${Version}\n${Architecture}",
                          package], capture_output=True, text=True)
    if out.returncode != 0:
        fail(f"dpkg-query knows no {package}: {out.stderr.strip()}")
    return out.stdout.split("\n")


def check_header(bom, args, publisher):
    """The document's format, serial number, date, supplier and writer."""
    if bom.get("bomFormat") != "CycloneDX" or bom.get("specVersion") != "1.6":
        fail("not a CycloneDX 1.6 document")
    if not re.fullmatch(r"urn:uuid:[0-9a-f-]{36}", bom.get("serialNumber", "")):
        fail(f"serialNumber {bom.get('serialNumber')!r} is no UUID URN")
    metadata = bom.get("metadata", {})
    expected_time = datetime.fromtimestamp(int(args.source_date_epoch), timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")
    if metadata.get("timestamp") != expected_time:
        fail(f"timestamp {metadata.get('timestamp')}, not the source date {expected_time}")
    check_supplier(metadata.get("supplier"), publisher, "metadata.supplier")
    tools = metadata.get("tools", {}).get("components", [])
    if not any(t.get("name") == "write_sbom.py" and t.get("version") == args.version
               for t in tools):
        fail(f"the tools {tools} do not name qdv's writer at {args.version}")


def components_by_ref(bom, publisher):
    """Every component, the package first, by its bom-ref, each checked for a unique
    bom-ref, a well-formed purl and licences, and the publisher as supplier of qdv's own."""
    refs = {}

    def walk(component, where):
        ref = component.get("bom-ref")
        if not ref or ref in refs:
            fail(f"{where}: bom-ref {ref!r} missing or used twice")
        refs[ref] = component
        if component.get("type") != "file":
            if "purl" not in component:
                fail(f"{where} has no purl")
            parse_purl(component["purl"])
            check_supplier(component.get("supplier"), publisher, f"{where}.supplier") \
                if ref in ("package", "qdv") else None
        for licence in component.get("licenses", []):
            parse_spdx(licence.get("expression") or licence.get("license", {}).get("id", ""))
        for index, child in enumerate(component.get("components", [])):
            walk(child, f"{where}.components[{index}]")

    package = bom.get("metadata", {}).get("component")
    if not package or package.get("bom-ref") != "package":
        fail("metadata.component is not the package")
    walk(package, "package")
    for index, component in enumerate(bom.get("components", [])):
        walk(component, f"components[{index}]")
    return refs


def check_package_files(package, package_name, package_data, files, args):
    """The package's hashes and version, and every file of it once, with its hashes."""
    check_hashes(package, package_data, package_name)
    version = decode(parse_purl(package["purl"])[3] or "")
    if not version.startswith(args.version):
        fail(f"the package's purl is of version {version}, not {args.version}")
    listed = {c["name"]: c for c in package.get("components", []) if c.get("type") == "file"}
    if set(listed) != set(files):
        fail(f"the SBOM lists {sorted(set(listed) - set(files))} not in the package and leaves "
             f"out {sorted(set(files) - set(listed))}")
    for name, component in listed.items():
        check_hashes(component, files[name], name)


def check_own_part(qdv, args, publisher):
    """qdv's own code: its licence, where its bugs go and the commit it was built from."""
    if [lic.get("license", {}).get("id") for lic in qdv.get("licenses", [])] != ["MIT"]:
        fail("qdv's own code is not under MIT")
    trackers = [r.get("url") for r in qdv.get("externalReferences", [])
                if r.get("type") == "issue-tracker"]
    local, _, domain = publisher["QDV_BUG_REPORT"].rpartition("@")
    if trackers != [f"mailto:{quote(local, safe='')}@{quote(domain, safe='')}"]:
        fail(f"qdv's bugs are reported to {trackers}, not to the publisher's "
             f"{publisher['QDV_BUG_REPORT']}")
    vcs = [r for r in qdv.get("externalReferences", []) if r.get("type") == "vcs"]
    if not vcs or {"alg": "SHA-1", "content": args.commit} not in vcs[0].get("hashes", []) \
            or args.commit not in vcs[0].get("comment", ""):
        fail(f"qdv's source is not named as commit {args.commit}: {vcs}")


def check_library_part(library, component, args):
    """A linked library: the licence of its notice, and the Debian package that owns the
    file linked, of the target's architecture, as its purl and version."""
    notice = licences.runtime(library)
    expressions = [lic.get("expression") for lic in component.get("licenses", [])]
    if expressions != [notice["spdx"]] or licences.SPDX.get(notice["name"]) != notice["spdx"]:
        fail(f"{library} is under {expressions}, but its notice says {notice['name']} "
             f"({licences.SPDX.get(notice['name'])})")
    linked = [p.get("value") for p in component.get("properties", [])
              if p.get("name") == "qdv:linked-file"]
    if len(linked) != 1:
        fail(f"{library} names no file that was linked")
    owner = licences.debian_package_of(linked[0])
    name, debian_version, architecture = dpkg_fields(owner)
    kind, namespace, purl_name, purl_version, qualifiers = parse_purl(component["purl"])
    stated = (kind, namespace, purl_name, decode(purl_version or ""),
              decode(qualifiers.get("arch", "")), component.get("version"))
    if stated != ("deb", "debian", name, debian_version, architecture, debian_version):
        fail(f"{library}: {component['purl']} version {component.get('version')} is not "
             f"{name} {debian_version} {architecture}, which owns {linked[0]}")
    # Windows has no Debian architecture: its libraries come with the
    # cross compiler, a package of the build machine's.
    target = args.architecture or subprocess.run(
        ["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    if architecture not in (target, "all"):
        fail(f"{library} comes from {owner}, of {architecture}, not of the target's {target}")


def check_program_licence(program, files, args):
    """The program's licence, of its parts, as the package's own licence document says."""
    expression = " AND ".join(parse_spdx(program["licenses"][0]["expression"])) \
        if program.get("licenses") else ""
    if expression != licences.spdx_expression(args.runtimes):
        fail(f"the program is under {expression!r}, not {licences.spdx_expression(args.runtimes)!r}")
    documents = [name for name in files if name.endswith(("/copyright", "THIRD-PARTY-NOTICES.txt"))]
    if len(documents) != 1:
        fail(f"the package holds {documents}, not one licence document")
    text = files[documents[0]].decode("utf-8").replace("\r\n", "\n")
    paragraphs = list(deb822.Deb822.iter_paragraphs(io.StringIO(text)))
    stated = [p["License"].split("\n")[0] for p in paragraphs
              if "Files" in p and program["name"].endswith(tuple(p["Files"].split()))]
    if not stated:
        fail(f"{documents[0]} has no paragraph for {program['name']}")
    terms = [licences.SPDX.get(name.strip(), name) for name in stated[-1].split(" and ")]
    if sorted(terms) != sorted(parse_spdx(expression)):
        fail(f"{documents[0]} puts the program under {stated[-1]}, the SBOM under {expression}")


def check_references(bom, refs):
    """Dependencies and compositions name only components, and completeness only of all."""
    for index, dependency in enumerate(bom.get("dependencies", [])):
        for ref in [dependency.get("ref"), *dependency.get("dependsOn", [])]:
            if ref not in refs:
                fail(f"dependencies[{index}] names {ref!r}, which is no component")
    for composition in bom.get("compositions", []):
        for ref in [*composition.get("assemblies", []), *composition.get("dependencies", [])]:
            if ref not in refs:
                fail(f"a composition names {ref!r}, which is no component")
        if composition.get("aggregate") == "complete" and set(composition.get("dependencies", [])) != set(refs):
            fail("a composition claims completeness for other components than it lists")


def check_document(bom, package_name, package_data, files, args, publisher):
    """<files>: path in the package -> content."""
    check_header(bom, args, publisher)
    refs = components_by_ref(bom, publisher)
    check_package_files(refs["package"], package_name, package_data, files, args)
    program = refs.get("program")
    if not program or program.get("type") != "file":
        fail("no file component is the program")

    # The program's parts: qdv and each library, with their licences.
    parts = {c.get("bom-ref"): c for c in program.get("components", [])}
    if set(parts) != {"qdv", *args.runtimes}:
        fail(f"the program's parts are {sorted(parts)}, not qdv and {args.runtimes}")
    check_own_part(parts["qdv"], args, publisher)
    for library in args.runtimes:
        check_library_part(library, parts[library], args)
    check_program_licence(program, files, args)
    check_references(bom, refs)
    check_completeness(bom, refs, files[program["name"]])


# What Windows itself provides, which no package carries: a program that
# loads only these needs nothing at run time that the SBOM could list.
WINDOWS_SYSTEM = re.compile(r"(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll", re.I)


def loaded_libraries(program):
    """What the system must give a program before it runs, read from the file:
    an ELF program's interpreter and DT_NEEDED entries, a PE program's
    imported DLLs. None when the file is neither."""
    if program[:4] == b"\x7fELF":
        wide, order = program[4] == 2, "<" if program[5] == 1 else ">"
        header = struct.unpack_from(order + ("QQQIHHH" if wide else "IIIIHHH"), program, 24)
        phoff, phentsize, phnum = header[1], header[5], header[6]
        loaded, dynamic = [], None
        for index in range(phnum):
            at = phoff + index * phentsize
            kind = struct.unpack_from(order + "I", program, at)[0]
            if wide:
                offset, _, _, size = struct.unpack_from(order + "QQQQ", program, at + 8)
            else:
                offset, _, _, size = struct.unpack_from(order + "IIII", program, at + 4)
            if kind == 3:  # PT_INTERP
                loaded.append(program[offset:offset + size].rstrip(b"\0").decode())
            elif kind == 2:  # PT_DYNAMIC
                dynamic = (offset, size)
        if dynamic:
            entry = "qq" if wide else "ii"
            entries = [struct.unpack_from(order + entry, program, dynamic[0] + at)
                       for at in range(0, dynamic[1], struct.calcsize(entry))]
            # DT_NEEDED; up to DT_NULL, as the loader reads them
            ends = [index for index, (tag, _) in enumerate(entries) if tag == 0]
            loaded += [f"a library (DT_NEEDED, name at {value:#x})"
                       for tag, value in entries[:ends[0] if ends else None] if tag == 1]
        return loaded
    if program[:2] == b"MZ" and len(program) >= 0x40:
        pe = struct.unpack_from("<I", program, 0x3C)[0]
        if program[pe:pe + 4] != b"PE\0\0":
            return None
        sections_count, optional_size = struct.unpack_from("<H12xH", program, pe + 6)
        optional = pe + 24
        wide = struct.unpack_from("<H", program, optional)[0] == 0x20B
        imports_rva = struct.unpack_from("<I", program, optional + (120 if wide else 104))[0]
        sections = [struct.unpack_from("<8xIIII", program, optional + optional_size + 40 * i)
                    for i in range(sections_count)]

        def offset(rva):
            for size, address, raw_size, raw in sections:
                if address <= rva < address + max(size, raw_size):
                    return raw + rva - address
            fail(f"the program's import table points outside its sections ({rva:#x})")
        names, at = [], offset(imports_rva) if imports_rva else None
        while at is not None:
            descriptor = struct.unpack_from("<5I", program, at)
            if not any(descriptor):
                break
            start = offset(descriptor[3])
            names.append(program[start:program.index(b"\0", start)].decode())
            at += 20
        return [name for name in names if not WINDOWS_SYSTEM.fullmatch(name)]
    return None


def check_completeness(bom, refs, program_data):
    """What the SBOM says of its completeness is true: a complete
    composition's assemblies are components with parts, its dependencies
    each stated in bom.dependencies; and a program said to depend on nothing
    loads nothing from the system (no interpreter, no DT_NEEDED, no DLL
    beyond Windows's own)."""
    stated = {}
    for dependency in bom.get("dependencies", []):
        if dependency.get("ref") in stated:
            fail(f"dependencies names {dependency.get('ref')!r} twice")
        stated[dependency.get("ref")] = dependency.get("dependsOn", [])
    compositions = bom.get("compositions", [])
    if not compositions:
        fail("the SBOM says nothing of its completeness (no compositions)")
    for composition in compositions:
        if composition.get("aggregate") != "complete":
            continue
        for ref in composition.get("assemblies", []):
            if not refs[ref].get("components"):
                fail(f"a composition calls {ref!r} a complete assembly, but it lists no parts")
        for ref in composition.get("dependencies", []):
            if ref not in stated:
                fail(f"a composition calls {ref!r}'s dependencies complete, but states none")
    loaded = loaded_libraries(program_data)
    if loaded is None:
        fail("the program is neither an ELF nor a PE program")
    if loaded and not stated.get("program"):
        fail(f"the SBOM says the program depends on nothing, but it loads {loaded}")


TIME = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(Z|[+-][0-9:]+)?")


def package_facts(package):
    """(purl type, version, architecture) of a package as its own tools read
    it: dpkg-deb for a .deb, rpm for an .rpm; an archive or MSI is generic,
    of the upstream version, with no architecture."""
    if package.suffix == ".deb":
        fields = subprocess.run(["dpkg-deb", "--showformat=${Version}\n${Architecture}",
                                 "--show", str(package)], capture_output=True, text=True)
        if fields.returncode != 0:
            fail(f"dpkg-deb cannot read {package.name}: {fields.stderr.strip()}")
        version, architecture = fields.stdout.split("\t", 1)[-1].split("\n")[:2]
        return "deb", version, architecture
    if package.suffix == ".rpm":
        # rpm takes a path holding a quote for a pattern: the file goes by its name.
        fields = subprocess.run(["rpm", "-qp", "--nosignature", "--qf",
                                 "%{VERSION}-%{RELEASE}\n%{ARCH}", package.name],
                                capture_output=True, text=True, cwd=package.parent)
        if fields.returncode != 0:
            fail(f"rpm cannot read {package.name}: {fields.stderr.strip()}")
        version, architecture = fields.stdout.split("\n")[:2]
        return "rpm", version, architecture
    return "generic", None, None


def check_identity(bom, package_name, facts, upstream_version, source_date_epoch, publisher):
    """The SBOM's names, versions, makers and times against their owners:
    facts as package_facts gives them for the file package_name."""
    metadata = bom.get("metadata", {})
    check_supplier(metadata.get("manufacturer"), publisher, "metadata.manufacturer")
    package = metadata.get("component", {})
    program = next((c for c in package.get("components", []) if c.get("bom-ref") == "program"),
                   {})
    qdv = next((c for c in program.get("components", []) if c.get("bom-ref") == "qdv"), {})
    for component, where in ((package, "the package"), (qdv, "qdv's own part")):
        if "manufacturer" in component:
            check_supplier(component["manufacturer"], publisher, f"{where}'s manufacturer")
    if qdv.get("version") != upstream_version or parse_purl(qdv.get("purl", "")) != (
            "generic", "", "qdv", upstream_version, {}):
        fail(f"qdv's own part is {qdv.get('purl')} version {qdv.get('version')}, not "
             f"pkg:generic/qdv@{upstream_version}, the upstream version")
    kind, version, architecture = facts
    version = version or upstream_version
    purl = package.get("purl", "")
    stated = parse_purl(purl)
    qualifiers = {"arch": architecture} if architecture else {"file_name": package_name}
    expected = (kind, "", "qdv", version, qualifiers)
    decoded = (stated[0], decode(stated[1]), decode(stated[2]), decode(stated[3] or ""),
               {key: decode(value) for key, value in stated[4].items()})
    if decoded != expected:
        fail(f"the package's purl {purl} is not pkg:{kind}/qdv@{version} with {qualifiers} "
             "and no namespace, as the package itself says")
    if package.get("version") != version:
        fail(f"the package is of version {package.get('version')}, not its own {version}")
    expected_time = datetime.fromtimestamp(int(source_date_epoch), timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")

    def times(node, where):
        if isinstance(node, dict):
            for key, value in node.items():
                yield from times(value, f"{where}.{key}")
        elif isinstance(node, list):
            for index, value in enumerate(node):
                yield from times(value, f"{where}[{index}]")
        elif isinstance(node, str) and TIME.fullmatch(node):
            yield where, node
    for where, value in times(bom, "bom"):
        if value != expected_time:
            fail(f"{where} is {value}, not the source date {expected_time}")


def check(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--package")
    parser.add_argument("--release-set")
    parser.add_argument("--targets", nargs="*", default=[])
    parser.add_argument("--sbom")
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--publisher", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--architecture")
    parser.add_argument("--source-date-epoch", required=True)
    parser.add_argument("--runtimes", nargs="*", default=[])
    args = parser.parse_args(argv)
    publisher = json.loads(pathlib.Path(args.publisher).read_text(encoding="utf-8"))["publisher"]
    if args.release_set:
        return check_release_set(args, publisher)
    return check_one(args, publisher, pathlib.Path(args.package))


def check_release_set(args, publisher):
    release = pathlib.Path(args.release_set)
    checked = []
    for target in args.targets:
        manifest = json.loads((pathlib.Path(target) / "qdv-build.json").read_text(encoding="utf-8"))
        args.runtimes = [entry["library"] for entry in manifest["runtime"]]
        args.architecture = manifest["debian_architecture"]
        made = sorted(manifest["packages"].values())
        if not made:
            fail(f"{target} made no package")
        for name in made:
            args.sbom = None
            check_one(args, publisher, release / name)
            checked.append(name)
    return f"the SBOMs of {', '.join(checked)} are true to their packages"


def check_one(args, publisher, package):
    sbom = pathlib.Path(args.sbom or f"{package}.cdx.json")
    try:
        bom = json.loads(sbom.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        fail(f"{sbom}: {error}")
    work = pathlib.Path(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    tree = work / "tree"
    licences.unpack(args.cmake, package, tree)
    files = {name: (tree / name).read_bytes() for name in licences.regular_files(tree)}
    check_document(bom, package.name, package.read_bytes(), files, args, publisher)
    check_identity(bom, package.name, package_facts(package), args.version,
                   args.source_date_epoch, publisher)
    shutil.rmtree(work, ignore_errors=True)
    return f"{sbom} is true to {package.name}: its {len(files)} files, parts, licences and publisher"


if __name__ == "__main__":
    main(check)
