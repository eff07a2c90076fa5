"""pe.py --objdump O --executable E --format F --version V [--windows-version W]
         [--build DIR [--compiled-with FLAG]...]

Fails unless E is a PE image of objdump's format F (pei-x86-64, say) and a
console program (a GUI one's output never reaches the console it is started
from, though Wine's pipes carry it) with ASLR and DEP on, made for Windows
Vista's subsystem (6.0) or later, that imports nothing but KERNEL32 and the C
runtime: it runs from any folder, and a start loads no more DLLs than it
must. It must also carry a version resource whose numbers and strings all
give V, and a manifest that runs it as the invoker. Its header must carry
no time stamp (two links of one source are then the same), and, with
--windows-version, give W (6.0, say) as both its operating system and its
subsystem version, which the loader of every promised Windows accepts.
With --build, the build
tree DIR that made E compiles it optimised and with each --compiled-with flag.
"""

import argparse
import re
import struct

from common import fail, main, run
import build_flags

RUNTIME_DLL = re.compile(r"^(kernel32|msvcrt|ucrtbase)\.dll$|^api-ms-win-crt-", re.IGNORECASE)
# The fixed part of the version resource: its signature, the structure
# version 1.0, then FILEVERSION and PRODUCTVERSION, each two 32-bit words.
FIXED_VERSION = re.compile(rb"\xbd\x04\xef\xfe\x00\x00\x01\x00(.{16})", re.DOTALL)


def check_header(dump, image_format):
    if not re.search(rf"file format {re.escape(image_format)}\s*$", dump, re.MULTILINE):
        fail(f"not a PE image of the format {image_format}")
    for flag in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"):
        if not re.search(rf"^\s+{flag}\s*$", dump, re.MULTILINE):
            fail(f"lacks the {flag} characteristic")
    subsystem = re.search(r"^Subsystem\s+([0-9a-f]+)", dump, re.MULTILINE)
    if not subsystem or int(subsystem[1], 16) != 3:
        fail(f"not made for the console subsystem (3): {subsystem[1] if subsystem else 'none'}")
    version = re.search(r"^MajorSubsystemVersion\s+([0-9]+)", dump, re.MULTILINE)
    if not version or int(version[1]) < 6:
        fail("not marked for subsystem version 6.0 or later")
    # Resource types sit at the top of the resource tree: 0x10 a version, 0x18 a manifest.
    for kind, name in ((0x10, "version"), (0x18, "manifest")):
        if not re.search(rf"^[0-9a-f]+   Entry: ID: 0x0*{kind:x},", dump, re.MULTILINE):
            fail(f"no {name} resource (type {kind:#x})")


def check_imports(dump):
    dlls = re.findall(r"DLL Name:\s*(\S+)", dump)
    if not dlls:
        fail("no import table")
    foreign = [dll for dll in dlls if not RUNTIME_DLL.search(dll)]
    if foreign:
        fail(f"imports DLLs beyond KERNEL32 and the C runtime: {', '.join(foreign)}")
    return dlls


def utf16_strings(image):
    return [found.decode("utf-16-le") for found in re.findall(rb"(?:[A-Za-z0-9.]\x00)+", image)]


def check_version(image, version):
    fixed = FIXED_VERSION.findall(image)
    if len(fixed) != 1:
        fail(f"{len(fixed)} fixed version structures, not one")
    words = struct.unpack("<4I", fixed[0])
    for name, (high, low) in (("file version", words[0:2]), ("product version", words[2:4])):
        numbers = f"{high >> 16}.{high & 0xffff}.{low >> 16}.{low & 0xffff}"
        if numbers != f"{version}.0":
            fail(f"the {name} is {numbers}, not {version}.0")
    strings = utf16_strings(image)
    for name in ("FileVersion", "ProductVersion"):
        places = [i for i, string in enumerate(strings) if string == name]
        if not places:
            fail(f"the version resource has no {name}")
        for place in places:
            value = strings[place + 1] if place + 1 < len(strings) else ""
            if value != version:
                fail(f"the {name} is '{value}', not {version}")
    if b'requestedExecutionLevel level="asInvoker"' not in image:
        fail("the manifest does not run it as the invoker")


def check_identity(image, windows_version):
    """The COFF header's time stamp and the optional header's versions, read
    from the file itself."""
    if image[:2] != b"MZ" or len(image) < 0x40:
        fail("no MZ header")
    (offset,) = struct.unpack_from("<I", image, 0x3C)
    if image[offset:offset + 4] != b"PE\0\0" or len(image) < offset + 24 + 52:
        fail("no PE header where the MZ header points")
    (stamp,) = struct.unpack_from("<I", image, offset + 8)
    if stamp != 0:
        fail(f"linked with the time stamp {stamp}: two links of one source differ")
    optional = offset + 24
    os_major, os_minor, _, _, sub_major, sub_minor = struct.unpack_from("<6H", image,
                                                                       optional + 40)
    for name, found in (("operating system", f"{os_major}.{os_minor}"),
                        ("subsystem", f"{sub_major}.{sub_minor}")):
        if windows_version and found != windows_version:
            fail(f"the {name} version is {found}, not {windows_version}")


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--executable", required=True)
    parser.add_argument("--format", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--build")
    parser.add_argument("--compiled-with", action="append", default=[])
    parser.add_argument("--windows-version")
    args = parser.parse_args(argv)

    dump = run([args.objdump, "-p", args.executable])
    check_header(dump, args.format)
    dlls = check_imports(dump)
    with open(args.executable, "rb") as program:
        image = program.read()
    check_identity(image, args.windows_version)
    check_version(image, args.version)
    build_flags.check_build(args.build, args.compiled_with)
    return f"{args.executable} is a console program with ASLR and DEP, version {args.version}, " \
           f"importing only {', '.join(dlls)}"


if __name__ == "__main__":
    main(check)
