"""Each way an SBOM can be untrue, shown to sbom.py, which must reject it."""

import argparse
import copy
import hashlib
import json
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import sbom  # noqa: E402
from common import CheckFailed  # noqa: E402

MUSL = "/usr/lib/x86_64-linux-musl/libc.a"
PUBLISHER = {"QDV_VENDOR": "Zoë & Co", "QDV_HOMEPAGE": "https://example.org/",
             "QDV_CONTACT_NAME": "Zoë", "QDV_CONTACT_EMAIL": "z@example.org",
             "QDV_BUG_REPORT": "bugs+qdv@example.org"}
SUPPLIER = {"name": "Zoë & Co", "url": ["https://example.org/"],
            "contact": [{"name": "Zoë", "email": "z@example.org"}]}
COMMIT = "0123456789abcdef0123456789abcdef01234567"


def elf_program(interpreter=None, needed=0):
    """A 64-bit little-endian ELF program whose headers hold a PT_DYNAMIC
    (with <needed> DT_NEEDED entries) and, given one, a PT_INTERP: what
    the check reads of a program."""
    dynamic = b"".join(struct.pack("<qq", 1, 1) for _ in range(needed)) + struct.pack(
        "<qq", 0x6ffffffb, 0) + struct.pack("<qq", 0, 0)
    segments = [(2, dynamic)] + ([(3, interpreter + b"\0")] if interpreter else [])
    data_at = 64 + 56 * len(segments)
    headers, data = b"", b""
    for kind, content in segments:
        headers += struct.pack("<IIQQQQQQ", kind, 4, data_at + len(data), 0, 0, len(content),
                               len(content), 8)
        data += content
    header = b"\x7fELF\x02\x01\x01" + bytes(9) + struct.pack(
        "<HHIQQQIHHHHHH", 3, 62, 1, 0, 64, 0, 0, 64, 56, len(segments), 64, 0, 0)
    return header + headers + data


def pe_program(*dlls):
    """A PE32+ program, one section at RVA 0x1000 holding its import table
    of <dlls>."""
    table = 0x1000
    names_at = table + 20 * (len(dlls) + 1)
    descriptors, names = b"", b""
    for dll in dlls:
        descriptors += struct.pack("<5I", 0, 0, 0, names_at + len(names), 0)
        names += dll.encode() + b"\0"
    section = descriptors + bytes(20) + names
    optional = struct.pack("<H", 0x20B) + bytes(106) + struct.pack("<I", 16) + bytes(8) + \
        struct.pack("<II", table, len(section)) + bytes(8 * 14)
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, len(optional), 0x22)
    header_size = 0x40 + 4 + len(coff) + len(optional) + 40
    raw = (header_size + 0x1FF) // 0x200 * 0x200
    sections = b".idata\0\0" + struct.pack("<IIII12xI", len(section), table, len(section), raw,
                                             0xC0000040)
    image = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40) + b"PE\0\0" + coff + optional + sections
    return image + bytes(raw - len(image)) + section


def outside_imports():
    """A PE program whose import table's address is in none of its sections."""
    image = bytearray(pe_program("x.dll"))
    struct.pack_into("<I", image, 0x40 + 24 + 120, 0x9000)
    return bytes(image)


FILES = {"usr/bin/qdv": elf_program(), "usr/share/doc/qdv/README.md": b"readme",
         "usr/share/doc/qdv/copyright": b"Files: *\nLicense: Expat\n\nFiles: usr/bin/qdv\nLicense: Expat\n"}
PACKAGE = b"the package"


def hashes(data):
    return [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()},
            {"alg": "SHA-512", "content": hashlib.sha512(data).hexdigest()}]


def musl_component():
    version, arch = subprocess.run(
        ["dpkg-query", "--show", "--showformat=${Version}\n${Architecture}", "musl-dev:amd64"],
        capture_output=True, text=True, check=True).stdout.split("\n")
    return {"type": "library", "bom-ref": "musl", "name": "musl", "version": version,
            "purl": f"pkg:deb/debian/musl-dev@{sbom_encode(version)}?arch={arch}",
            "supplier": {"name": "Debian"}, "licenses": [{"expression": "MIT"}],
            "properties": [{"name": "qdv:linked-file", "value": MUSL}]}


def sbom_encode(value):
    return "".join(c if c.isalnum() or c in ".-_~" else "%%%02X" % ord(c) for c in value)


def good_bom(files_of_package=FILES):
    qdv = {"type": "library", "bom-ref": "qdv", "name": "qdv", "version": "1.0.0",
           "purl": "pkg:generic/qdv@1.0.0", "supplier": SUPPLIER,
           "licenses": [{"license": {"id": "MIT"}}],
           "externalReferences": [{"type": "vcs", "url": "https://example.org/",
                                   "comment": f"Built from git commit {COMMIT}",
                                   "hashes": [{"alg": "SHA-1", "content": COMMIT}]},
                                  {"type": "issue-tracker", "url": "mailto:bugs%2Bqdv@example.org"}]}
    files = []
    for name, data in files_of_package.items():
        ref = "program" if name == "usr/bin/qdv" else f"file:{name}"
        component = {"type": "file", "bom-ref": ref, "name": name, "hashes": hashes(data)}
        if ref == "program":
            component["licenses"] = [{"expression": "MIT"}]
            component["components"] = [qdv, musl_component()]
        files.append(component)
    package = {"type": "application", "bom-ref": "package", "name": "qdv", "version": "1.0.0",
               "purl": "pkg:deb/qdv@1.0.0?arch=amd64", "supplier": SUPPLIER,
               "hashes": hashes(PACKAGE), "components": files}
    refs = ["package", "program", "qdv", "musl",
            *(f"file:{name}" for name in files_of_package if name != "usr/bin/qdv")]
    return {"bomFormat": "CycloneDX", "specVersion": "1.6",
            "serialNumber": "urn:uuid:12345678-1234-5123-8123-123456789012",
            "metadata": {"timestamp": "2001-02-04T04:30:00Z", "supplier": SUPPLIER,
                         "tools": {"components": [{"name": "write_sbom.py", "version": "1.0.0"}]},
                         "component": package},
            "dependencies": [{"ref": r, "dependsOn": []} for r in refs],
            "compositions": [{"aggregate": "complete", "assemblies": ["package", "program"],
                              "dependencies": refs}]}


ARGS = argparse.Namespace(version="1.0.0", commit=COMMIT, architecture="amd64",
                          source_date_epoch="981261000", runtimes=["musl"])


def check(bom, files=FILES, args=ARGS):
    sbom.check_document(bom, "qdv_1.0.0_amd64.deb", PACKAGE, files, args, PUBLISHER)


def program(bom):
    return bom["metadata"]["component"]["components"][0]


def part(bom, ref):
    return next(c for c in program(bom)["components"] if c["bom-ref"] == ref)


@unittest.skipUnless(pathlib.Path(MUSL).exists(), "needs musl-dev")
class Document(unittest.TestCase):
    def test_true_sbom_passes(self):
        check(good_bom())

    def test_untrue_sboms(self):
        def edit(change):
            bom = good_bom()
            change(bom)
            return bom

        cases = {
            "a file left out": edit(lambda b: b["metadata"]["component"]["components"].pop()),
            "a wrong file hash": edit(lambda b: program(b)["hashes"][0].update(content="0" * 64)),
            "another package's hash": edit(lambda b: b["metadata"]["component"]["hashes"].pop()),
            "the placeholder supplier": edit(lambda b: b["metadata"].update(
                supplier={**SUPPLIER, "name": "The qdv developers"})),
            "no commit": edit(lambda b: part(b, "qdv").pop("externalReferences")),
            "another commit": edit(lambda b: part(b, "qdv")["externalReferences"][0]["hashes"][0].update(
                content="f" * 40)),
            "bugs reported to the contact": edit(lambda b: part(b, "qdv")["externalReferences"][1].update(
                url="mailto:z@example.org")),
            "no issue tracker": edit(lambda b: part(b, "qdv")["externalReferences"].pop(1)),
            "no tool": edit(lambda b: b["metadata"].pop("tools")),
            "musl's version the architecture": edit(lambda b: part(b, "musl").update(version="amd64")),
            "another Debian package": edit(lambda b: part(b, "musl").update(
                purl=part(b, "musl")["purl"].replace("musl-dev", "musl"))),
            "the GCC exception dropped": edit(lambda b: part(b, "musl").update(
                licenses=[{"expression": "GPL-3.0-or-later"}])),
            "a raw + in a purl": edit(lambda b: part(b, "musl").update(
                purl=re.sub(r"@([^?]*)-", r"@\1+", part(b, "musl")["purl"]))),
            "a program licence leaving out a part": edit(lambda b: program(b).update(
                licenses=[{"expression": "GPL-3.0-or-later WITH GCC-exception-3.1"}])),
            "a second after the source date": edit(lambda b: b["metadata"].update(
                timestamp="2001-02-04T04:30:01Z")),
            "a dangling reference": edit(lambda b: b["dependencies"].append({"ref": "nothing"})),
            "completeness for what is not listed": edit(
                lambda b: b["compositions"][0]["dependencies"].pop()),
            "CycloneDX 1.5": edit(lambda b: b.update(specVersion="1.5")),
            "a serial number that is no UUID": edit(lambda b: b.update(
                serialNumber="urn:uuid:qdv")),
            "the package under another bom-ref": edit(lambda b: b["metadata"]["component"].update(
                {"bom-ref": "pkg"})),
            "the program under another bom-ref": edit(lambda b: program(b).update(
                {"bom-ref": "file:usr/bin/qdv"})),
            "qdv's code under another licence": edit(lambda b: part(b, "qdv").update(
                licenses=[{"license": {"id": "ZPL-2.1"}}])),
            "a composition of a component not listed": edit(
                lambda b: b["compositions"][0]["assemblies"].append("nothing")),
            "the package's purl of another version": edit(lambda b: b["metadata"]["component"].update(
                purl="pkg:deb/qdv@2.0.0?arch=amd64")),
            "a library left out": edit(lambda b: program(b)["components"].pop()),
            "a library without its linked file": edit(lambda b: part(b, "musl").update(
                properties=[])),
            "a library without a purl": edit(lambda b: part(b, "musl").pop("purl")),
            "a bom-ref used twice": edit(lambda b: part(b, "musl").update({"bom-ref": "qdv"})),
        }
        for name, bom in cases.items():
            with self.subTest(name), self.assertRaises(CheckFailed):
                check(bom)

    def test_claims_of_completeness(self):
        def edit(change):
            bom = good_bom()
            change(bom)
            return bom

        def depends(bom, ref, on):
            next(d for d in bom["dependencies"] if d["ref"] == ref)["dependsOn"] = on
        cases = {  # the SBOM, the program, and what the check must say
            "no compositions": (edit(lambda b: b.pop("compositions")), None,
                                "says nothing of its completeness"),
            "an assembly without parts": (edit(lambda b: b["compositions"][0]["assemblies"].append(
                "qdv")), None, "calls 'qdv' a complete assembly, but it lists no parts"),
            "dependencies complete but not stated": (edit(lambda b: b["dependencies"].pop()), None,
                                                     "dependencies complete, but states none"),
            "one component's dependencies twice": (edit(lambda b: b["dependencies"].append(
                {"ref": "qdv", "dependsOn": []})), None, "names 'qdv' twice"),
            "a program with an interpreter": (good_bom, elf_program(b"/lib/ld-musl-x86_64.so.1"),
                                              "depends on nothing, but it loads \\['/lib/ld-musl"),
            "a program that needs a library": (good_bom, elf_program(needed=1),
                                               "loads \\['a library \\(DT_NEEDED"),
            "an .exe that needs a DLL": (good_bom, pe_program("KERNEL32.dll", "libgcc_s_seh-1.dll"),
                                         "loads \\['libgcc_s_seh-1.dll'\\]"),
            "a program of no known format": (good_bom, b"#!/bin/sh\n", "neither an ELF nor a PE"),
            "imports outside the .exe's sections": (good_bom, outside_imports(),
                                                    "import table points outside its sections"),
        }
        for name, (bom, program_data, said) in cases.items():
            files = dict(FILES, **{"usr/bin/qdv": program_data}) if program_data else FILES
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, said):
                check(bom(files) if callable(bom) else bom, files)
        # What Windows itself provides is no dependency; a stated one allows a library.
        for program_data, change in ((pe_program("KERNEL32.dll", "msvcrt.dll"), None),
                                     (elf_program(needed=1), lambda b: depends(b, "program", ["musl"]))):
            files = dict(FILES, **{"usr/bin/qdv": program_data})
            bom = good_bom(files)
            if change:
                change(bom)
            check(bom, files)

    def test_a_library_of_another_architecture(self):
        args = argparse.Namespace(**{**vars(ARGS), "architecture": "arm64"})
        with self.assertRaises(CheckFailed):
            check(good_bom(), args=args)

    def test_a_licence_document_that_disagrees(self):
        files = {**FILES, "usr/share/doc/qdv/copyright":
                 b"Files: usr/bin/qdv\nLicense: Expat and GPL-3+ with GCC-exception-3.1\n"}
        bom = good_bom()
        for component in bom["metadata"]["component"]["components"]:
            if component["name"] == "usr/share/doc/qdv/copyright":
                component["hashes"] = hashes(files["usr/share/doc/qdv/copyright"])
        with self.assertRaises(CheckFailed):
            check(bom, files=files)

    def test_licence_documents_that_say_too_little(self):
        # (what is wrong, the package's files, what the failure names)
        cases = [
            ("no paragraph for the program", {**FILES, "usr/share/doc/qdv/copyright":
                                              b"Files: *\nLicense: Expat\n"},
             "has no paragraph for usr/bin/qdv"),
            ("a second licence document", {**FILES, "usr/share/doc/qdv/THIRD-PARTY-NOTICES.txt":
                                           FILES["usr/share/doc/qdv/copyright"]},
             "not one licence document"),
        ]
        for name, files, message in cases:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                check(good_bom(files), files=files)

    def test_an_extra_file_in_the_package(self):
        with self.assertRaises(CheckFailed):
            check(good_bom(), files={**FILES, "usr/share/doc/qdv/extra": b"x"})


def identity_bom(kind):
    """A true SBOM of a package of kind deb, rpm or generic (the zip)."""
    bom = good_bom()
    bom["metadata"]["manufacturer"] = copy.deepcopy(SUPPLIER)
    package = bom["metadata"]["component"]
    package["purl"], package["version"] = {
        "deb": ("pkg:deb/qdv@1.0.0?arch=amd64", "1.0.0"),
        "rpm": ("pkg:rpm/qdv@1.0.0-1?arch=x86_64", "1.0.0-1"),
        "generic": (f"pkg:generic/qdv@1.0.0?file_name={ZIP}", "1.0.0")}[kind]
    return bom


ZIP = "qdv-1.0.0-x86_64-windows.zip"
IDENTITY_FACTS = {"deb": ("qdv_1.0.0_amd64.deb", ("deb", "1.0.0", "amd64")),
                  "rpm": ("qdv-1.0.0-1.x86_64.rpm", ("rpm", "1.0.0-1", "x86_64")),
                  "generic": (ZIP, ("generic", None, None))}


def check_identity(bom, kind):
    name, facts = IDENTITY_FACTS[kind]
    sbom.check_identity(bom, name, facts, ARGS.version, ARGS.source_date_epoch, PUBLISHER)


class Identity(unittest.TestCase):
    def test_true_sboms_pass(self):
        for kind in IDENTITY_FACTS:
            with self.subTest(kind):
                check_identity(identity_bom(kind), kind)

    def test_untrue_identities(self):
        def package(bom):
            return bom["metadata"]["component"]

        def qdv(bom):
            return program(bom)["components"][0]

        # (kind, what is wrong, the one change, what the failure names)
        cases = [
            ("deb", "qdv's part of the package's version", lambda b: qdv(b).update(
                version="1.0.0-1"), "upstream version"),
            ("deb", "qdv's purl of the package's version", lambda b: qdv(b).update(
                purl="pkg:generic/qdv@1.0.0-1"), "upstream version"),
            ("deb", "qdv's purl with a qualifier", lambda b: qdv(b).update(
                purl="pkg:generic/qdv@1.0.0?arch=amd64"), "upstream version"),
            ("deb", "the .deb in Debian's namespace", lambda b: package(b).update(
                purl="pkg:deb/debian/qdv@1.0.0?arch=amd64"), "no namespace"),
            ("deb", "the .deb of another architecture", lambda b: package(b).update(
                purl="pkg:deb/qdv@1.0.0?arch=arm64"), "as the package itself says"),
            ("deb", "the .deb without arch", lambda b: package(b).update(
                purl="pkg:deb/qdv@1.0.0"), "as the package itself says"),
            ("deb", "the .deb as an rpm", lambda b: package(b).update(
                purl="pkg:rpm/qdv@1.0.0?arch=amd64"), "as the package itself says"),
            ("deb", "the .deb's version field the RPM's", lambda b: package(b).update(
                version="1.0.0-1"), "not its own 1.0.0"),
            ("rpm", "the RPM's purl without its release", lambda b: package(b).update(
                purl="pkg:rpm/qdv@1.0.0?arch=x86_64"), "as the package itself says"),
            ("rpm", "the RPM's version without its release", lambda b: package(b).update(
                version="1.0.0"), "not its own 1.0.0-1"),
            ("rpm", "the RPM in Fedora's namespace", lambda b: package(b).update(
                purl="pkg:rpm/fedora/qdv@1.0.0-1?arch=x86_64"), "no namespace"),
            ("rpm", "the RPM of Debian's architecture name", lambda b: package(b).update(
                purl="pkg:rpm/qdv@1.0.0-1?arch=amd64"), "as the package itself says"),
            ("generic", "the zip without its file name", lambda b: package(b).update(
                purl="pkg:generic/qdv@1.0.0"), "as the package itself says"),
            ("generic", "the zip named as the MSI", lambda b: package(b).update(
                purl="pkg:generic/qdv@1.0.0?file_name=qdv-1.0.0-x86_64.msi"),
             "as the package itself says"),
            ("deb", "Debian as manufacturer", lambda b: b["metadata"].update(
                manufacturer={"name": "Debian"}), "metadata.manufacturer"),
            ("deb", "no manufacturer", lambda b: b["metadata"].pop("manufacturer"),
             "metadata.manufacturer"),
            ("deb", "the package made by Debian", lambda b: package(b).update(
                manufacturer={"name": "Debian"}), "the package's manufacturer"),
            ("deb", "a time a second after the source date", lambda b: b["metadata"].update(
                timestamp="2001-02-04T04:30:01Z"), "bom.metadata.timestamp"),
            ("deb", "an annotation dated by the build", lambda b: b.update(annotations=[
                {"subjects": ["package"], "annotator": {"organization": SUPPLIER},
                 "timestamp": "2026-12-20T19:00:00Z", "text": "built"}]),
             r"bom\.annotations\[0\]\.timestamp"),
        ]
        for kind, name, change, message in cases:
            with self.subTest(name):
                bom = identity_bom(kind)
                change(bom)
                with self.assertRaisesRegex(CheckFailed, message):
                    check_identity(bom, kind)


class Tools(unittest.TestCase):
    """What the check reads before it holds an SBOM to its package, given
    something its tools cannot read."""

    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="qdv-sbom-test-"))
        self.addCleanup(shutil.rmtree, self.work)

    def test_a_package_its_tool_cannot_read(self):
        for suffix, tool, message in ((".deb", "dpkg-deb", "dpkg-deb cannot read"),
                                      (".rpm", "rpm", "rpm cannot read")):
            with self.subTest(tool):
                if not shutil.which(tool):
                    self.skipTest(f"needs {tool}")
                package = self.work / f"qdv{suffix}"
                package.write_bytes(b"not a package")
                with self.assertRaisesRegex(CheckFailed, message):
                    sbom.package_facts(package)

    @unittest.skipUnless(pathlib.Path(MUSL).exists(), "needs musl-dev")
    def test_a_package_dpkg_does_not_know(self):
        self.assertEqual(sbom.dpkg_fields("musl-dev:amd64")[0], "musl-dev")
        with self.assertRaisesRegex(CheckFailed, "dpkg-query knows no qdv-no-such-package"):
            sbom.dpkg_fields("qdv-no-such-package")

    def test_an_sbom_that_is_not_json(self):
        package = self.work / "qdv_1.0.0_amd64.deb"
        package.write_bytes(PACKAGE)
        for name, text in (("cut short", json.dumps(good_bom())[:-1]), ("not there", None)):
            with self.subTest(name):
                document = self.work / "qdv.cdx.json"
                document.unlink(missing_ok=True)
                if text is not None:
                    document.write_text(text, encoding="utf-8")
                args = argparse.Namespace(**{**vars(ARGS), "sbom": str(document),
                                             "work_dir": str(self.work / "work"), "cmake": "cmake"})
                with self.assertRaisesRegex(CheckFailed, re.escape(f"{document}: ")):
                    sbom.check_one(args, PUBLISHER, package)

    def test_a_build_that_made_no_package(self):
        target = self.work / "build"
        target.mkdir()
        (target / "qdv-build.json").write_text(json.dumps(
            {"runtime": [{"library": "musl"}], "debian_architecture": "amd64", "packages": {}}),
            encoding="utf-8")
        args = argparse.Namespace(**{**vars(ARGS), "release_set": str(self.work), "sbom": None,
                                     "targets": [str(target)], "work_dir": str(self.work / "work"),
                                     "cmake": "cmake"})
        with self.assertRaisesRegex(CheckFailed, f"{re.escape(str(target))} made no package"):
            sbom.check_release_set(args, PUBLISHER)


class Grammars(unittest.TestCase):
    def test_purls(self):
        sbom.parse_purl("pkg:deb/debian/musl-dev@1.2.3-1?arch=arm64")
        sbom.parse_purl("pkg:generic/qdv@1.0.0?file_name=qdv-1.0.0-x86_64-windows.zip")
        for bad in ("pkg:deb/qdv@1.0+1?arch=amd64", "deb/qdv@1", "pkg:deb/qdv@1?b=1&a=2",
                    "pkg:deb/qdv@1?Arch=amd64", "pkg:deb/q dv@1", "pkg:deb/qdv@1?arch="):
            with self.subTest(bad), self.assertRaises(CheckFailed):
                sbom.parse_purl(bad)

    def test_spdx(self):
        sbom.parse_spdx("MIT AND GPL-3.0-or-later WITH GCC-exception-3.1")
        for bad in ("MIT and ZPL-2.1", "Expat", "GPL-3.0-or-later WITH", "MIT AND"):
            with self.subTest(bad), self.assertRaises(CheckFailed):
                sbom.parse_spdx(bad)


if __name__ == "__main__":
    unittest.main()
