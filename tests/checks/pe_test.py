"""Shows pe.py images it must reject, one per way a Windows program can
break a promise: objdump's description of a good image and the good
image's bytes, each spoiled in one place."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pe  # noqa: E402
from common import CheckFailed  # noqa: E402

DUMP = """\
qdv.exe:     file format pei-x86-64

Characteristics 0x26
MajorSubsystemVersion\t6
Subsystem\t\t00000003\t(Windows CUI)
DllCharacteristics\t00000160
\t\t\t\t\tHIGH_ENTROPY_VA
\t\t\t\t\tDYNAMIC_BASE
\t\t\t\t\tNX_COMPAT
\tDLL Name: KERNEL32.dll
\tDLL Name: msvcrt.dll
010   Entry: ID: 0x000010, Value: 0x80000020
018   Entry: ID: 0x000018, Value: 0x80000050
"""


def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"


def version_words(major, minor, patch, build):
    return struct.pack("<2I", major << 16 | minor, patch << 16 | build)


def image(file_version=(1, 0, 0, 0), product_version=(1, 0, 0, 0), strings=None,
          fixed_count=1, level="asInvoker"):
    strings = strings or [("FileVersion", "1.0.0"), ("ProductVersion", "1.0.0")]
    fixed = (b"\xbd\x04\xef\xfe\x00\x00\x01\x00" + version_words(*file_version)
             + version_words(*product_version))
    table = b"".join(utf16(name) + b"\0\0" + utf16(value) for name, value in strings)
    manifest = f'<requestedExecutionLevel level="{level}" uiAccess="false"/>'.encode()
    return b"MZ\x90\0" + fixed * fixed_count + b"\1\0" + table + manifest


def pe_header(stamp=0, os_version=(6, 0), subsystem_version=(6, 0), signature=b"PE\0\0"):
    """An MZ stub and the PE headers as far as check_identity reads them."""
    coff = struct.pack("<HHIIIHH", 0x8664, 1, stamp, 0, 0, 240, 0x22)
    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<6H", optional, 40, *os_version, 0, 0, *subsystem_version)
    return b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40) + signature + coff + bytes(optional)


IDENTITY_FAULTS = [
    ("a time stamp", pe_header(stamp=1767225600), "time stamp 1767225600"),
    ("a newer subsystem", pe_header(subsystem_version=(10, 0)), "subsystem version is 10.0"),
    ("a newer operating system", pe_header(os_version=(6, 2)),
     "operating system version is 6.2"),
    ("an older subsystem", pe_header(subsystem_version=(5, 2)), "subsystem version is 5.2"),
    ("no PE signature", pe_header(signature=b"NE\0\0"), "no PE header"),
    ("no MZ header", b"ZM" + pe_header()[2:], "no MZ header"),
]

HEADER_FAULTS = [
    ("another format", DUMP.replace("pei-x86-64", "pei-i386"), "format"),
    ("no ASLR", DUMP.replace("\t\t\t\t\tDYNAMIC_BASE\n", ""), "DYNAMIC_BASE"),
    ("low-entropy ASLR", DUMP.replace("\t\t\t\t\tHIGH_ENTROPY_VA\n", ""), "HIGH_ENTROPY_VA"),
    ("no DEP", DUMP.replace("\t\t\t\t\tNX_COMPAT\n", ""), "NX_COMPAT"),
    ("a GUI program", DUMP.replace("00000003\t(Windows CUI)", "00000002\t(Windows GUI)"),
     "console subsystem"),
    ("an old subsystem version", DUMP.replace("MajorSubsystemVersion\t6", "MajorSubsystemVersion\t5"),
     "6.0 or later"),
    ("no version resource", DUMP.replace("ID: 0x000010,", "ID: 0x000011,"), "version resource"),
    ("no manifest", DUMP.replace("ID: 0x000018,", "ID: 0x000019,"), "manifest resource"),
]

IMPORT_FAULTS = [
    ("another DLL", DUMP + "\tDLL Name: ADVAPI32.dll\n", "ADVAPI32"),
    ("no imports", DUMP.replace("DLL Name", "DLL"), "no import table"),
]

IMAGE_FAULTS = [
    ("another file version", image(file_version=(1, 0, 1, 0)), "file version is 1.0.1.0"),
    ("another product version", image(product_version=(2, 0, 0, 0)), "product version"),
    ("two version structures", image(fixed_count=2), "2 fixed version structures"),
    ("no version structure", image(fixed_count=0), "0 fixed version structures"),
    ("another FileVersion string",
     image(strings=[("FileVersion", "1.0.1"), ("ProductVersion", "1.0.0")]), "FileVersion"),
    ("no ProductVersion string", image(strings=[("FileVersion", "1.0.0")]), "no ProductVersion"),
    ("a second, wrong ProductVersion",
     image(strings=[("FileVersion", "1.0.0"), ("ProductVersion", "1.0.0"),
                    ("ProductVersion", "0.9")]), "ProductVersion is '0.9'"),
    ("run as administrator", image(level="requireAdministrator"), "invoker"),
]


class Identity(unittest.TestCase):
    def test_a_good_header_passes(self):
        pe.check_identity(pe_header(), "6.0")

    def test_each_fault_fails(self):
        for name, data, message in IDENTITY_FAULTS:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                pe.check_identity(data, "6.0")


class Header(unittest.TestCase):
    def test_a_good_image_passes(self):
        pe.check_header(DUMP, "pei-x86-64")
        self.assertEqual(pe.check_imports(DUMP), ["KERNEL32.dll", "msvcrt.dll"])
        pe.check_version(image(), "1.0.0")

    def test_each_fault_fails(self):
        for name, dump, message in HEADER_FAULTS:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                pe.check_header(dump, "pei-x86-64")
        for name, dump, message in IMPORT_FAULTS:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                pe.check_imports(dump)
        for name, data, message in IMAGE_FAULTS:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                pe.check_version(data, "1.0.0")


if __name__ == "__main__":
    unittest.main()
