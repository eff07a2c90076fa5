"""Each way a package, its licence documents or its publisher fields can be
wrong, shown to package.py's checks, which must reject it."""

import argparse
import hashlib
import json
import pathlib
import shlex
import shutil
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import licences  # noqa: E402
import package  # noqa: E402
from common import CheckFailed  # noqa: E402

RUNTIMES = ["musl", "libgcc"]
MAINTAINER = 'Zoë "%(x)" <z@example.org>'
HOMEPAGE = "https://example.org/qdv/"
EPOCH = 1798000000


def deb822_lines(text):
    """A text as a deb822 field's lines after the first."""
    return "\n".join(" " + (line if line.strip() else ".") for line in text.split("\n"))


def licence_paragraph(library, full):
    notice = licences.runtime(library)
    text = notice["text"]
    if notice["full_text"]:
        path = licences.RUNTIME_DIR / notice["full_text"]
        text += ("\n\nOn Debian systems, the full text of the licence is in\n"
                 f"/usr/share/common-licenses/{notice['full_text']}." if not full else
                 "\n\n" + path.read_text().strip())
    return f"License: {notice['name']}\n{deb822_lines(text)}\n"


def document(program="usr/bin/qdv", full=False, licence=None, drop=None, extra="",
             runtimes=RUNTIMES):
    names = licences.program_licences(runtimes)
    copyrights = "\n           ".join(
        ["2026 the qdv authors"] + [licences.runtime(lib)["copyright"] for lib in runtimes])
    expat = deb822_lines(licences.runtime("musl")["text"])
    paragraphs = [f"Files: {program}\nCopyright: {copyrights}\nLicense: {licence or ' and '.join(names)}\n",
                  f"License: Expat\n{expat}\n"]
    paragraphs += [licence_paragraph(lib, full) for lib in runtimes if lib != "musl"]
    if drop is not None:
        paragraphs = [p for p in paragraphs if drop not in p]
    return "\n".join(paragraphs) + extra


def debian_copyright(library):
    """A Debian package's copyright file that holds <library>'s notice."""
    notice = licences.runtime(library)
    return (f"Files: *\nCopyright: {notice['copyright']}\nLicense: {notice['name']}\n"
            f"{deb822_lines(notice['text'])}\n")


class LicenceDocuments(unittest.TestCase):
    def test_true_documents_pass(self):
        licences.check_licence_paragraphs(document(), "copyright", "usr/bin/qdv", RUNTIMES, True)
        licences.check_licence_paragraphs(document("bin/qdv", full=True), "notices", "bin/qdv",
                                          RUNTIMES, False)
        licences.check_licence_paragraphs(document(runtimes=["libgcc"]), "copyright",
                                          "usr/bin/qdv", ["libgcc"], True)

    def test_bad_documents(self):
        gpl = "GPL-3+ with GCC-exception-3.1"
        cases = {
            "libgcc's licence left out of the program": (document(licence="Expat"), True),
            "Expat renamed MIT": (document(licence=f"MIT and {gpl}"), True),
            "the exception dropped": (document(licence="Expat and GPL-3+"), True),
            "a second paragraph for the program": (
                document(extra="\nFiles: usr/bin/qdv\nCopyright: x\nLicense: Expat\n"), True),
            "no text for the GPL": (document(drop=f"License: {gpl}\n"), True),
            "a changed exception text": (document().replace("Eligible Compilation", "Any"), True),
            "no pointer to common-licenses": (
                document().replace("/usr/share/common-licenses/GPL-3", "elsewhere"), True),
            "notices without the full GPL": (document("bin/qdv"), False),
            "notices naming a Debian path": (
                document("bin/qdv", full=True) + "\nComment: see /usr/share/doc/x\n", False),
            "a library's copyright left out": (document().replace("Rich Felker", "Someone"), True),
        }
        # Rows that also say what the check must say, and which libraries
        # the program holds and where their notices are.
        with tempfile.TemporaryDirectory() as no_notices:
            rows = {
                "no paragraph names the program": (
                    document("usr/bin/other"), True, RUNTIMES, licences.RUNTIME_DIR,
                    "0 paragraphs name usr/bin/qdv, not one"),
                "no Expat paragraph, where no library is Expat either": (
                    document(runtimes=["libgcc"], drop="License: Expat\n"), True, ["libgcc"],
                    licences.RUNTIME_DIR, "no License paragraph for Expat, qdv's own licence"),
                "no notice of a library": (document(), True, RUNTIMES, no_notices,
                                           "no notice for the library musl"),
            }
            for name, (text, debian, runtimes, runtime_dir, said) in rows.items():
                with self.subTest(name), self.assertRaisesRegex(CheckFailed, said):
                    licences.check_licence_paragraphs(text, name, "usr/bin/qdv", runtimes, debian,
                                                      runtime_dir)
        for name, (text, debian) in cases.items():
            with self.subTest(name), self.assertRaises(CheckFailed):
                program = "usr/bin/qdv" if debian else "bin/qdv"
                licences.check_licence_paragraphs(text, name, program, RUNTIMES, debian)


class CarriedTexts(unittest.TestCase):
    def test_each_text_is_debian_s(self):
        # libgcc's notice, as if dpkg's own copyright file held it, so that
        # any file dpkg owns can stand for the library.
        owned = "/usr/bin/dpkg-query"

        def change(path, old, new):
            path.write_text(path.read_text().replace(old, new))

        cases = {  # what differs, and what the check must say
            "nothing": (lambda tmp: None, None),
            "the notice's text": (lambda tmp: change(tmp / "runtime/libgcc.json", "Everyone",
                                                     "No one"),
                                  "its GPL-3[+] with GCC-exception-3.1 text is not the one in"),
            "no copyright file": (lambda tmp: (tmp / "doc/dpkg/copyright").unlink(),
                                  "dpkg, which holds /usr/bin/dpkg-query, has no .*/doc/dpkg/copyright"),
            "the full text": (lambda tmp: change(tmp / "common-licenses/GPL-3", "Preamble",
                                                 "Foreword"),
                              "packaging/runtime/GPL-3 differs from .*/common-licenses/GPL-3"),
        }
        for name, (make, said) in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                tmp = pathlib.Path(directory)
                shutil.copytree(licences.RUNTIME_DIR, tmp / "runtime")
                (tmp / "doc/dpkg").mkdir(parents=True)
                (tmp / "doc/dpkg/copyright").write_text(debian_copyright("libgcc"))
                (tmp / "common-licenses").mkdir()
                shutil.copy(licences.RUNTIME_DIR / "GPL-3", tmp / "common-licenses")
                make(tmp)
                arguments = ("libgcc", owned, tmp / "runtime", tmp / "doc", tmp / "common-licenses")
                if said is None:
                    licences.check_against_debian(*arguments)
                    continue
                with self.assertRaisesRegex(CheckFailed, said):
                    licences.check_against_debian(*arguments)

    def test_a_changed_text_is_not_debian_s(self):
        with tempfile.TemporaryDirectory() as tmp:
            runtime_dir = pathlib.Path(tmp)
            original = (licences.RUNTIME_DIR / "musl.json").read_text()
            (runtime_dir / "musl.json").write_text(original.replace("free of charge", "for a fee"))
            doc = runtime_dir / "doc" / "musl-dev"
            doc.mkdir(parents=True)
            (doc / "copyright").write_text(debian_copyright("musl"))
            libc = "/usr/lib/x86_64-linux-musl/libc.a"
            if not pathlib.Path(libc).exists():
                self.skipTest("needs musl-dev")
            with self.assertRaisesRegex(CheckFailed, "its Expat text is not the one in"):
                licences.check_against_debian("musl", libc, runtime_dir, runtime_dir / "doc")


LONG_DESCRIPTION = (" qdv writes the line QDV. and then the word Tomelvik,\n .\n"
                    " with no line end after it.")


class Fields(unittest.TestCase):
    control = (f"Package: qdv\nVersion: 1.0.0\nArchitecture: arm64\nSection: utils\n"
               f"Priority: optional\nMaintainer: {MAINTAINER}\nHomepage: {HOMEPAGE}\n"
               f"Installed-Size: 45\nDescription: Writes a fixed text\n{LONG_DESCRIPTION}\n")

    def check_control(self, control):
        package.check_control(control, "1.0.0", "arm64", MAINTAINER, HOMEPAGE, True, 45)

    def test_installed_size(self):
        # root 1, two folders 2, 1 byte, 1024 bytes and 1025 bytes: 1 + 1 + 2 KiB
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            (root / "usr/bin").mkdir(parents=True)
            (root / "usr/bin/a").write_bytes(b"a")
            (root / "usr/b").write_bytes(b"b" * 1024)
            (root / "usr/c").write_bytes(b"c" * 1025)
            self.assertEqual(package.installed_size(root), 7)

    def test_true_control_passes(self):
        self.check_control(self.control)

    def test_bad_control(self):
        cases = {
            "the placeholder maintainer": self.control.replace(MAINTAINER, "The qdv developers <m@qdv.invalid>"),
            "a maintainer mangled by quoting": self.control.replace('"%(x)"', '\\"%%(x)\\"'),
            "another architecture": self.control.replace("arm64", "amd64"),
            "another home page": self.control.replace(HOMEPAGE, "https://qdv.invalid/"),
            "a dependency": self.control + "Depends: libc6\n",
            "the size of the folders on disk": self.control.replace("Installed-Size: 45", "Installed-Size: 67"),
        }
        for name, control in cases.items():
            with self.subTest(name), self.assertRaises(CheckFailed):
                self.check_control(control)
        said = {  # and what the check must say
            "two paragraphs": (self.control + "\nPackage: qdv2\n", "2 paragraphs, not one"),
            "a field twice": (self.control.replace("Section: utils\n", "Section: utils\nSection: x\n"),
                              "a field given twice"),
            "a field no qdv has": (self.control + "Essential: yes\n", "fields \\['Essential'\\]"),
            "a Recommends": (self.control + "Recommends: less\n", "fields \\['Recommends'\\]"),
            "no description": (self.control.split("Description")[0], "synopsis '' is not"),
            "a synopsis with a full stop": (self.control.replace("fixed text\n", "fixed text.\n"),
                                            "without a full stop"),
            "no long description": (self.control.split("\n qdv")[0] + "\n",
                                    "long description is missing"),
            "an output the description does not name": (
                self.control.replace("Tomelvik", "Tomelvig"), "the description does not name 'Tomelvik'"),
            "a line end said to follow the output": (
                self.control.replace("no line end", "a line end"), "does not say that no line end"),
        }
        for name, (control, message) in said.items():
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                self.check_control(control)

    def test_relations_of_a_dynamic_program(self):
        def check(control):
            package.check_control(control, "1.0.0", "arm64", MAINTAINER, HOMEPAGE, False, 45)
        check(self.control + "Depends: libc6 (>= 2.34)\n")
        with self.assertRaisesRegex(CheckFailed, "no list of packages apt can read"):
            check(self.control + "Depends: , (>= 2)\n")
        with self.assertRaisesRegex(CheckFailed, "a line end said|that no line end follows"):
            package.check_description("qdv\n with no line end after it: QDV.", b"QDV.\n", "x")

    def test_members(self):
        def member(name, kind=tarfile.REGTYPE, mode=0o644, owner=(0, 0, "root", "root"),
                   mtime=EPOCH):
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.mtime = kind, mode, mtime
            info.uid, info.gid, info.uname, info.gname = owner
            return info
        good = [member("./", tarfile.DIRTYPE, 0o755), member("./usr/bin/qdv", mode=0o755),
                member("./usr/share/doc/qdv/copyright")]
        package.check_members(good, "qdv.deb", EPOCH)
        for name, bad, message in [
                ("a file of the builder's", member("./usr/share/doc/qdv/README.md",
                                                   owner=(1000, 1000, "zoe", "zoe")),
                 "belongs to zoe\\(1000\\):zoe\\(1000\\)"),
                ("an owner by number only", member("./x", owner=(0, 0, "", "")), "belongs to"),
                ("a writable file", member("./x", mode=0o664), "mode 0664, not 0644"),
                ("a program that cannot run", member("./usr/bin/qdv"), "mode 0644, not 0755"),
                ("a folder without search", member("./usr/", tarfile.DIRTYPE, 0o754), "0754"),
                ("a symbolic link", member("./usr/bin/q", tarfile.SYMTYPE, 0o777), "neither"),
                ("a set-user-ID program", member("./usr/bin/qdv", mode=0o4755), "mode 4755"),
                ("a file dated by the build", member("./x", mtime=EPOCH + 1),
                 f"dated {EPOCH + 1}, not the source date {EPOCH}"),
                ("the root dated by the build", member("./", tarfile.DIRTYPE, 0o755, mtime=0),
                 "./ is dated 0")]:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                package.check_members(good + [bad], "qdv.deb", EPOCH)
        with self.assertRaisesRegex(CheckFailed, "no archive tar reads"):
            package.tar_members(b"not an archive", "qdv.deb's data")
        with tempfile.TemporaryDirectory() as tmp:
            not_a_deb = pathlib.Path(tmp, "qdv.deb")
            not_a_deb.write_text("not a package")
            with self.assertRaisesRegex(CheckFailed, "dpkg-deb cannot read .*qdv.deb"):
                package.check_deb_archives("dpkg-deb", not_a_deb, EPOCH)

    def test_control_archive(self):
        files = {"usr/bin/qdv": b"program", "usr/share/doc/qdv/copyright": b"terms"}
        md5sums = "".join(f"{hashlib.md5(data).hexdigest()}  {name}\n" for name, data in files.items())
        members = [tarfile.TarInfo("./control"), tarfile.TarInfo("./md5sums")]
        for info in members:
            info.uname = info.gname = "root"
            info.mode, info.mtime = 0o644, EPOCH
        package.check_control_archive(members, md5sums, files, "qdv.deb", EPOCH)
        script = tarfile.TarInfo("./postinst")
        for name, arguments, message in [
                ("a maintainer script", (members + [script], md5sums, files), "holds \\['./control'"),
                ("a file left out", (members, md5sums.split("\n")[0] + "\n", files),
                 "md5sums does not match the files for \\['usr/share/doc/qdv/copyright'\\]"),
                ("a wrong sum", (members, md5sums.replace(md5sums[:4], "0000"), files), "usr/bin/qdv"),
                ("a file twice", (members, md5sums + md5sums.split("\n")[0] + "\n", files), "twice"),
                ("a line dpkg cannot read", (members, "x usr/bin/qdv\n", files), "not as dpkg reads")]:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                package.check_control_archive(*arguments, "qdv.deb", EPOCH)

    def test_ar_members(self):
        def ar(*members, mtime=EPOCH, owner=0):
            data = b"!<arch>\n"
            for name in members:
                body = b"2.0\n" if name == "debian-binary" else b"odd"
                data += (f"{name:<16}{mtime:<12}{owner:<6}{owner:<6}{'100644':<8}"
                         f"{len(body):<10}`\n").encode() + body + b"\n" * (len(body) % 2)
            return data
        package.check_ar_members(ar(*package.DEB_MEMBERS), "qdv.deb", EPOCH)
        for name, data, message in [
                ("a gzip control archive", ar("debian-binary", "control.tar.gz", "data.tar.xz"),
                 "control.tar.gz"),
                ("a gzip data archive", ar("debian-binary", "control.tar.xz", "data.tar.gz"),
                 "data.tar.gz"),
                ("the members out of order", ar("debian-binary", "data.tar.xz", "control.tar.xz"),
                 "holds the members"),
                ("a member dated by the build", ar(*package.DEB_MEMBERS, mtime=EPOCH + 7),
                 f"dated and owned .*{EPOCH + 7}"),
                ("a member of the builder's", ar(*package.DEB_MEMBERS, owner=1000), "1000"),
                ("a member cut short", ar(*package.DEB_MEMBERS)[:-3], "cut short"),
                ("no ar archive", b"PK\x03\x04", "no ar archive")]:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                package.check_ar_members(data, "qdv.deb", EPOCH)

    def test_zip_times(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp, "qdv.zip")
            for name, moment, message in [
                    ("the source date", time.gmtime(EPOCH)[:6], None),
                    ("local time an hour east", time.gmtime(EPOCH + 3600)[:6], "not the source"),
                    ("a later day", time.gmtime(EPOCH + 86400)[:6], "bin/qdv.exe is dated")]:
                with zipfile.ZipFile(path, "w") as archive:
                    archive.writestr(zipfile.ZipInfo("qdv/bin/qdv.exe", moment), b"MZ")
                with self.subTest(name):
                    if message is None:
                        package.check_zip_times(path, EPOCH)
                    else:
                        with self.assertRaisesRegex(CheckFailed, message):
                            package.check_zip_times(path, EPOCH)

    def test_licence_texts(self):
        licence = package.PROJECT_LICENSE.read_text(encoding="utf-8")
        with tempfile.TemporaryDirectory() as tmp:
            path = pathlib.Path(tmp, "LICENSE")
            path.write_bytes(licence.replace("\n", "\r\n").encode())
            package.check_licence_file(path, licence.encode(), True)
            with self.assertRaisesRegex(CheckFailed, "LICENSE is not qdv's LICENSE"):
                package.check_licence_file(path, licence.encode(), False)
        terms = licence.split("authors\n", 1)[1]
        expat = "\n".join(f" {line}" if line.strip() else " ." for line in terms.strip().split("\n"))
        good = (f"Files: *\nCopyright: 2026 the qdv authors\nLicense: Expat\n\n"
                f"License: Expat\n{expat}\n")
        package.check_expat_paragraph(good, licence)
        for name, text, message in [
                ("another copyright", good.replace("2026 the", "2025 the"), "Files: \\* paragraph"),
                ("another licence for the rest", good.replace("Expat\n\n", "MIT\n\n"),
                 "Files: \\* paragraph"),
                ("changed terms", good.replace("free of charge", "for a fee"), "not LICENSE's"),
                ("no terms", good.split("\n\n")[0] + "\n", "not LICENSE's")]:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                package.check_expat_paragraph(text, licence)

    def test_changelog_trailer(self):
        good = f"qdv (1.0.0) unstable; urgency=medium\n\n  * x\n\n -- {MAINTAINER}  Sun, 20 Dec 2026 12:00:00 +0000\n"
        package.check_debian_changelog(good, MAINTAINER, "1.0.0")
        with self.assertRaises(CheckFailed):
            package.check_debian_changelog(good.replace("Zoë", "Zoe"), MAINTAINER)
        older = good.replace("1.0.0", "0.9.0").replace("20 Dec", "10 Dec")
        package.check_debian_changelog(good + "\n" + older, MAINTAINER, "1.0.0")
        for name, text, message in [
                ("another version", good, "newest entry is of 1.0.0, not the package's 1.0.1"),
                ("work in progress", good.replace("unstable", "UNRELEASED"), "not one released"),
                ("two distributions", good.replace("unstable", "unstable experimental"),
                 "not one released"),
                ("an urgency dpkg does not know", good.replace("medium", "soon"), "urgency 'soon'"),
                ("versions out of order", older + "\n" + good, "0.9.0 follows 1.0.0"),
                ("no entry dpkg reads", good.replace("(1.0.0) unstable;", "1.0.0 unstable"),
                 "dpkg-parsechangelog cannot read")]:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                package.check_debian_changelog(text, MAINTAINER,
                                               "1.0.1" if name == "another version" else None)

    def test_copyright_header(self):
        header = f"Format: x\nUpstream-Name: qdv\nUpstream-Contact: b@example.org\nSource: {HOMEPAGE}\n\nFiles: *\n"
        package.check_copyright_header(header, "b@example.org", HOMEPAGE)
        for bad in (header.replace("b@example.org", "bugs@qdv.invalid"), header.replace(HOMEPAGE, "x")):
            with self.subTest(bad), self.assertRaises(CheckFailed):
                package.check_copyright_header(bad, "b@example.org", HOMEPAGE)


class ManPage(unittest.TestCase):
    output = b"QDV.\nTomelvik"
    page = ("The output is exactly 13 bytes.\n$ qdv | od -c\n"
            "0000000   Q   D   V   .  \\n   T   o   m   e   l   v   i   k\n0000015\n"
            "Report bugs to <b@example.org>. Home page https://example.org/qdv/; "
            "published by Zoë \\ AB.\n")

    def check(self, page):
        package.check_man_page(page, self.output, "b@example.org", HOMEPAGE, "Zoë \\ AB")

    def test_true_page_passes(self):
        self.check(self.page)

    def test_bad_pages(self):
        cases = {
            "another byte count": self.page.replace("exactly 13", "exactly 14"),
            "an example of other output": self.page.replace("   l   v", "   l   w"),
            "the placeholder bug address": self.page.replace("b@example.org", "bugs@qdv.invalid"),
            "a backslash eaten by roff": self.page.replace("Zoë \\ AB", "Zoë  AB"),
            "no home page": self.page.replace(HOMEPAGE, ""),
        }
        for name, page in cases.items():
            with self.subTest(name), self.assertRaises(CheckFailed):
                self.check(page)


class Files(unittest.TestCase):
    def test_trees_and_line_ends(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            for name in package.expected_files("zip", True):
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_bytes(b"a\r\nb\r\n")
            package.check_tree(root, "zip", True)
            package.check_crlf(root / "LICENSE")
            (root / "LICENSE").write_bytes(b"a\r\nb\n")
            with self.assertRaises(CheckFailed):
                package.check_crlf(root / "LICENSE")
            (root / "HACKING.md").write_text("x")
            with self.assertRaises(CheckFailed):
                package.check_tree(root, "zip", True)
            (root / "HACKING.md").unlink()
            (root / "LICENSE").unlink()
            with self.assertRaises(CheckFailed):
                package.check_tree(root, "zip", True)

    def test_readme(self):
        with tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            readme = root / "README.md"
            readme.write_text("Report bugs to b@example.org.\n")
            package.check_readme(readme, root, "b@example.org")
            for bad in ("Report bugs to b@example.org. See [HACKING](HACKING.md).\n",
                        "Report bugs to someone.\n",
                        "Report bugs to b@example.org; bench/README.md measures it.\n"):
                readme.write_text(bad)
                with self.subTest(bad), self.assertRaises(CheckFailed):
                    package.check_readme(readme, root, "b@example.org")
            vendor = "Ex `a` ``mple"
            readme.write_text("Report bugs to ` b@example.org `, of ``` Ex `a` ``mple ```.\n")
            package.check_readme(readme, root, "b@example.org", spans=("b@example.org", vendor))
            for bad in ("Report bugs to b@example.org, of ``` Ex `a` ``mple ```.\n",
                        "Report bugs to ` b@example.org `, of ` Ex `a` ``mple `.\n",
                        "Report bugs to ` b@example.org `, of ```` Ex `a` ``mple ````.\n",
                        "Report bugs to ` b@example.org `, of ``` Ex `a` `mple ```.\n"):
                readme.write_text(bad)
                with self.subTest(bad), self.assertRaises(CheckFailed):
                    package.check_readme(readme, root, "b@example.org",
                                         spans=("b@example.org", vendor))


def tool(folder, name, *answers):
    """A program at folder/name that writes the first answer, or the second
    when its second argument is --changelog (as rpm's query of it)."""
    paths = []
    for number, answer in enumerate(answers):
        paths.append(folder / f"{name}.{number}")
        paths[-1].write_text(answer)
    said = [shlex.quote(str(path)) for path in paths]
    program = folder / name
    program.write_text(f'#!/bin/sh\nif [ "$2" = --changelog ]; then cat {said[-1]}; '
                       f"else cat {said[0]}; fi\n")
    program.chmod(0o755)
    return str(program)


class Tools(unittest.TestCase):
    """The steps that read a package through a tool, with the tool replaced."""

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def test_kinds(self):
        self.assertEqual(package.kind_of("out/qdv-1.0.0-x86_64-linux-gnu.tar.gz"), "tgz")
        with self.assertRaisesRegex(CheckFailed, "qdv.tar.xz is no package of qdv's kinds"):
            package.kind_of("out/qdv.tar.xz")

    def test_rpm_headers(self):
        fields = {"NAME": "qdv", "VERSION": "1.0.0", "RELEASE": "1", "EPOCH": "(none)",
                  "OS": "linux", "GROUP": "Applications/Text", "SOURCERPM": "qdv-1.0.0-1.src.rpm",
                  "LICENSE": "Expat", "PACKAGER": MAINTAINER, "VENDOR": "Zoë AB", "URL": HOMEPAGE,
                  "SUMMARY": "Writes a fixed text",
                  "DESCRIPTION": "qdv writes the line QDV. and then the word Tomelvik,\n\n"
                                 "with no line end after it."}
        provides = "qdv = 1.0.0-1\nqdv(x86-64) = 1.0.0-1\n"
        changelog = f"* Sun Dec 20 2026 {MAINTAINER} - 1.0.0-1\n- First release\n"

        def check(fields=fields, provides=provides, absent=None, changelog=changelog):
            values = [fields[tag] for tag in package.RPM_TAGS] + [provides]
            values += [absent.get(tag, "") if absent else "" for tag in package.RPM_ABSENT]
            package.check_rpm(tool(self.folder, "rpm", package.SEPARATOR.join(values), changelog),
                              "qdv.rpm", MAINTAINER, "Zoë AB", HOMEPAGE, "Expat", "1.0.0")
        check()

        def field(name, value):
            return {"fields": dict(fields, **{name: value})}
        for name, changed, failure in [
                ("another licence", field("LICENSE", "MIT"), "License is 'MIT', not 'Expat'"),
                ("another packager", field("PACKAGER", MAINTAINER.replace("Zoë", "Zoe")),
                 "Packager is 'Zoe"),
                ("another vendor", field("VENDOR", "Zoë"), "Vendor is 'Zoë', not 'Zoë AB'"),
                ("another URL", field("URL", "https://qdv.invalid/"), "URL is 'https://qdv.invalid/'"),
                ("another name", field("NAME", "qdv-bin"), "Name is 'qdv-bin'"),
                ("another version", field("VERSION", "1.0"), "Version is '1.0'"),
                ("an epoch", field("EPOCH", "1"), "Epoch is '1'"),
                ("another group", field("GROUP", "Unspecified"), "Group is 'Unspecified'"),
                ("another source package", field("SOURCERPM", "x-1.src.rpm"), "Sourcerpm"),
                ("no summary", field("SUMMARY", ""), "the synopsis '' is not"),
                ("a description of other output", field("DESCRIPTION", "qdv writes QDV."),
                 "the description does not name 'Tomelvik'"),
                ("a relation", {"absent": {"CONFLICTNAME": "qdv-old"}},
                 "has CONFLICTNAME 'qdv-old'"),
                ("a script", {"absent": {"POSTIN": "/bin/sh"}}, "has POSTIN"),
                ("provides no processor", {"provides": "qdv = 1.0.0-1\n"}, "provides \\['qdv"),
                ("provides another version", {"provides": provides.replace("1.0.0-1", "1.0.0-2")},
                 "provides"),
                ("a changelog naming another", {"changelog": changelog.replace("Zoë", "Zoe")},
                 "changelog entries .* do not name"),
                ("a changelog without entries", {"changelog": changelog.replace("* ", "")},
                 "changelog entries \\[\\] do not name"),
                ("a changelog of another release", {"changelog": changelog.replace("0-1", "0-2")},
                 "the newest changelog entry .* is not of 1.0.0-1")]:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, f"^qdv.rpm: {failure}"):
                check(**changed)
        with self.assertRaisesRegex(CheckFailed, "rpm's header reads as"):
            package.check_rpm(tool(self.folder, "rpm", "qdv", changelog), "qdv.rpm", MAINTAINER,
                              "Zoë AB", HOMEPAGE, "Expat", "1.0.0")

    def test_msi_properties(self):
        rows = {"Manufacturer": "Zoë AB", "ARPURLINFOABOUT": HOMEPAGE,
                "ARPHELPLINK": "mailto:b@example.org", "ARPCONTACT": MAINTAINER,
                "ProductName": "qdv"}

        def check(rows):
            table = "Property\tValue\ns72\tl0\nProperty\tProperty\n" + "".join(
                f"{name}\t{value}\n" for name, value in rows.items())
            package.check_msi(tool(self.folder, "msiinfo", table), "qdv.msi", "Zoë AB", HOMEPAGE,
                              "b@example.org", MAINTAINER)
        check(rows)
        for name, value in [("Manufacturer", "Zoë"), ("ARPURLINFOABOUT", "https://qdv.invalid/"),
                            ("ARPHELPLINK", "b@example.org"), ("ARPCONTACT", "Zoë"),
                            ("ARPCONTACT", None)]:
            changed = dict(rows, **{name: value})
            if value is None:
                del changed[name]
            with self.subTest(name=name, value=value), self.assertRaisesRegex(
                    CheckFailed, f"^qdv.msi: {name} is {value!r}, not"):
                check(changed)

    def test_cpack_makes_one_package(self):
        config = pathlib.Path(self.folder, "build")
        for name, made, failure in [
                ("one", ["qdv.deb"], None),
                ("none", [], "found \\[\\]"),
                ("two", ["qdv.deb", "qdv-dbgsym.deb"], "found \\[PosixPath")]:
            cpack = self.folder / "cpack"
            cpack.write_text('#!/bin/sh\nmkdir -p "$6" && cd "$6" && touch /dev/null '
                             + " ".join(made) + "\n")
            cpack.chmod(0o755)
            args = argparse.Namespace(cpack=str(cpack), build_dir=str(config),
                                      work_dir=str(self.folder / name))
            with self.subTest(name):
                if failure is None:
                    self.assertEqual(package.make_package(args, "DEB", ".deb").name, "qdv.deb")
                    continue
                with self.assertRaisesRegex(CheckFailed, f"expected one .deb in .*, {failure}"):
                    package.make_package(args, "DEB", ".deb")

    def test_man_page_needs_groff_and_no_warning(self):
        page = self.folder / "qdv.1"
        good = ".TH QDV 1 2026-12-20 qdv\n.SH NAME\nqdv \\- writes two lines\n"
        page.write_text(good)
        groff = shutil.which("groff")
        if groff is None:
            self.skipTest("needs groff")
        self.assertIn("writes two lines", package.render_man_page(groff, page))
        with self.assertRaisesRegex(CheckFailed, "needs groff"):
            package.render_man_page(None, page)
        page.write_text(good + ".XY\n")
        with self.assertRaisesRegex(CheckFailed, "(?s)groff warns about .*macro 'XY' not defined"):
            package.render_man_page(groff, page)


class Steps(unittest.TestCase):
    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)

    def test_one_folder_named_after_the_package(self):
        name = "qdv-1.0.0-x86_64-linux-gnu"
        (self.folder / name).mkdir()
        self.assertEqual(package.package_root(self.folder, "tgz", pathlib.Path(f"{name}.tar.gz")),
                         self.folder / name)
        for what, change in [("another name", lambda: (self.folder / name).rename(
                                  self.folder / "qdv-1.0.0")),
                             ("a second folder", lambda: (self.folder / "other").mkdir())]:
            with self.subTest(what), tempfile.TemporaryDirectory() as tmp:
                self.folder = pathlib.Path(tmp)
                (self.folder / name).mkdir()
                change()
                with self.assertRaisesRegex(CheckFailed, "does not hold one folder named after"):
                    package.package_root(self.folder, "zip", pathlib.Path(f"{name}.zip"))

    def test_each_linked_runtime_is_recorded(self):
        runtime = [{"library": "musl", "file": "/usr/lib/x86_64-linux-musl/libc.a"},
                   {"library": "libgcc", "file": "/usr/lib/gcc/x86_64-linux-gnu/12/libgcc.a"}]
        for name, recorded, failure in [
                ("both recorded", runtime, None),
                ("libgcc not recorded", runtime[:1], "records no file of libgcc")]:
            (self.folder / "qdv-build.json").write_text(json.dumps({"runtime": recorded}))
            with self.subTest(name), mock.patch.object(licences, "check_against_debian") as seen:
                if failure is None:
                    package.check_runtime_texts(self.folder, ["musl", "libgcc"])
                    self.assertEqual([call.args for call in seen.call_args_list],
                                     [(entry["library"], entry["file"]) for entry in runtime])
                    continue
                with self.assertRaisesRegex(CheckFailed, failure):
                    package.check_runtime_texts(self.folder, ["musl", "libgcc"])

    def test_the_program_writes_exactly_its_output(self):
        program = self.folder / "qdv"
        for name, body, failure in [
                ("its output", "printf 'QDV.\\nTomelvik'", None),
                ("status 1", "printf 'QDV.\\nTomelvik'; exit 1", "status 1, "),
                ("a byte more", "printf 'QDV.\\nTomelvik\\n'", "output b'QDV.\\\\nTomelvik\\\\n'"),
                ("an error", "printf 'QDV.\\nTomelvik'; echo x >&2", "errors b'x\\\\n'")]:
            program.write_text(body + "\n")
            with self.subTest(name):
                if failure is None:
                    package.check_program(["/bin/sh"], program, b"QDV.\nTomelvik")
                    continue
                with self.assertRaisesRegex(CheckFailed, failure):
                    package.check_program(["/bin/sh"], program, b"QDV.\nTomelvik")

    def test_a_program_that_hangs_is_said_to_have_run_out_of_time(self):
        program = self.folder / "qdv"
        program.write_text("printf 'QDV.\\nTomelvik'; exec sleep 30\n")
        with mock.patch.object(package, "PROGRAM_TIMEOUT", 0.5), \
                self.assertRaisesRegex(CheckFailed, "time ran out after 0.5 s waiting for .*qdv"):
            package.check_program(["/bin/sh"], program, b"QDV.\nTomelvik")


if __name__ == "__main__":
    unittest.main()
