"""What the package and SBOM checks share about licences and packages: the
terms of each library in packaging/runtime, the licence fields the packages
must hold, and how a package is unpacked. Reading a package, a notice or
dpkg's records is packaging/package_files.py's, which the SBOM writer uses
too; what the checks compare those with is theirs alone."""

import io
import pathlib
import re
import sys

from debian import deb822

from common import fail

sys.path.append(str(pathlib.Path(__file__).resolve().parents[2] / "packaging"))
import package_files  # noqa: E402

RUNTIME_DIR = package_files.RUNTIME_DIR

# Debian's short names and SPDX's, for the licences qdv's programs hold.
SPDX = {
    "Expat": "MIT",
    "GPL-3+ with GCC-exception-3.1": "GPL-3.0-or-later WITH GCC-exception-3.1",
    "ZPL-2.1": "ZPL-2.1",
    "LGPL-2.1+": "LGPL-2.1-or-later",
}


def runtime(library, runtime_dir=RUNTIME_DIR):
    """The terms of <library> in packaging/runtime, as
    package_files.runtime reads them."""
    return read(package_files.runtime, library, runtime_dir)


def read(reader, *arguments):
    """What reader reads; the check fails where it cannot."""
    try:
        return reader(*arguments)
    except package_files.Unusable as error:
        fail(str(error))


def words(text):
    """A licence text as its words: deb822's indent and empty-line dots and
    the wrapping do not count."""
    return [w for w in text.split() if w != "."]


def contains_words(haystack, needle):
    h, n = " ".join(words(haystack)), " ".join(words(needle))
    return n in h


def program_licences(runtimes, runtime_dir=RUNTIME_DIR):
    """Debian's names of the licences of a program holding qdv's code and
    these libraries, in order, each once."""
    names = ["Expat"]
    for library in runtimes:
        name = runtime(library, runtime_dir)["name"]
        if name not in names:
            names.append(name)
    return names


def spdx_expression(runtimes, runtime_dir=RUNTIME_DIR):
    terms = ["MIT"]
    for library in runtimes:
        term = runtime(library, runtime_dir)["spdx"]
        if term not in terms:
            terms.append(term)
    return " AND ".join(terms)


def check_licence_paragraphs(text, what, program, runtimes, debian, runtime_dir=RUNTIME_DIR):
    """The Files paragraph of <program> in <text> (deb822) names every
    licence of qdv and the libraries, and a License paragraph for each holds
    its text: with a Debian path to the full text when <debian>, else with
    the full text itself and no Debian path."""
    paragraphs = list(deb822.Deb822.iter_paragraphs(io.StringIO(text)))
    files = [p for p in paragraphs if "Files" in p]
    patterns = [pattern for p in files for pattern in p["Files"].split()]
    if len(patterns) != len(set(patterns)):
        fail(f"{what}: a file pattern in two paragraphs: {patterns}")
    own = [p for p in files if program in p["Files"].split()]
    if len(own) != 1:
        fail(f"{what}: {len(own)} paragraphs name {program}, not one")
    expected = program_licences(runtimes, runtime_dir)
    stated = [name.strip() for name in own[0]["License"].split("\n")[0].split(" and ")]
    if sorted(stated) != sorted(expected):
        fail(f"{what}: {program} is under {' and '.join(stated)}, not {' and '.join(expected)}")
    standalone = {p["License"].split("\n")[0].strip(): p["License"].partition("\n")[2]
                  for p in paragraphs if "License" in p and "Files" not in p}
    for library in runtimes:
        notice = runtime(library, runtime_dir)
        if notice["name"] not in standalone:
            fail(f"{what}: no License paragraph for {notice['name']} ({library})")
        licence_text = standalone[notice["name"]]
        if not contains_words(licence_text, notice["text"]):
            fail(f"{what}: the {notice['name']} paragraph does not hold {library}'s licence text")
        if notice["full_text"]:
            full = (pathlib.Path(runtime_dir) / notice["full_text"]).read_text(encoding="utf-8")
            common = f"/usr/share/common-licenses/{notice['full_text']}"
            if debian and common not in licence_text:
                fail(f"{what}: the {notice['name']} paragraph does not point to {common}")
            if not debian and not contains_words(licence_text, full):
                fail(f"{what}: the {notice['name']} paragraph lacks the full text of "
                     f"{notice['full_text']}")
        copyright_lines = own[0].get("Copyright", "")
        if notice["copyright"].strip() not in copyright_lines:
            fail(f"{what}: {program}'s Copyright leaves out {library}'s {notice['copyright']}")
    if "Expat" not in standalone:
        fail(f"{what}: no License paragraph for Expat, qdv's own licence")
    if not debian and "/usr/share/" in text:
        fail(f"{what}: names a Debian path, which other systems lack")


def unpack(cmake, package, destination):
    """Unpacks <package> into <destination>, as package_files.unpack does."""
    read(package_files.unpack, cmake, package, destination)


regular_files = package_files.regular_files


def debian_package_of(path):
    """The Debian package (name:arch as dpkg names it) that owns <path>."""
    return read(package_files.debian_package_of, path)


def check_against_debian(library, linked_file, runtime_dir=RUNTIME_DIR, doc_dir="/usr/share/doc",
                         common_licenses="/usr/share/common-licenses"):
    """The text packaging/runtime carries for <library> is the one in the
    copyright file of the Debian package that <linked_file> came from, and
    its full text the one Debian keeps."""
    notice = runtime(library, runtime_dir)
    package = debian_package_of(linked_file).split(":")[0]
    debian_copyright = pathlib.Path(doc_dir) / package / "copyright"
    if not debian_copyright.is_file():
        fail(f"{package}, which holds {linked_file}, has no {debian_copyright}")
    debian_text = debian_copyright.read_text(encoding="utf-8", errors="replace")
    # Paragraph by paragraph: Debian's file may have other text between them.
    paragraphs = notice["text"].split("\n\n")
    if not all(contains_words(debian_text, paragraph) for paragraph in paragraphs):
        fail(f"packaging/runtime/{library}.json: its {notice['name']} text is not the one in "
             f"{debian_copyright}")
    if notice["full_text"]:
        carried = (pathlib.Path(runtime_dir) / notice["full_text"]).read_bytes()
        if carried != (pathlib.Path(common_licenses) / notice["full_text"]).read_bytes():
            fail(f"packaging/runtime/{notice['full_text']} differs from "
                 f"{common_licenses}/{notice['full_text']}")
