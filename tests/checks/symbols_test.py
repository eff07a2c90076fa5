"""Shows symbols.py the calls a main may not make, each added to what a real
compile of main leaves undefined."""

import os
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import symbols  # noqa: E402
from common import CheckFailed  # noqa: E402

# nm -u of main's object as each kind of target's compile left it.
GOOD = {
    "glibc, fortified": "                 U __printf_chk\n                 U puts\n",
    "musl x86-64": "                 U printf\n                 U puts\n",
    "musl armhf": "         U __aeabi_unwind_cpp_pr1\n         U printf\n         U puts\n",
    "musl mipsel": "         U _gp_disp\n         U printf\n         U puts\n",
    "musl ppc64el": "                 U .TOC.\n                 U printf\n                 U puts\n",
    "clang, AddressSanitizer": "                 U __asan_init\n                 U __asan_report_load8\n"
                               "                 U printf\n                 U puts\n",
    "MinGW-w64": "                 U __imp___acrt_iob_func\n                 U __main\n"
                 "                 U __mingw_vfprintf\n                 U puts\n",
}

FAULTS = ["getenv", "secure_getenv", "setlocale", "fflush", "setvbuf", "setbuf", "fputs",
          "write", "fwrite", "exit", "_exit", "atexit", "signal", "isatty", "putchar",
          # the environment, read without getenv
          "environ", "__environ", "_environ", "getauxval", "__libc_stack_end"]


class Symbols(unittest.TestCase):
    def test_real_compiles_pass(self):
        for kind, listing in GOOD.items():
            with self.subTest(kind):
                self.assertEqual(symbols.judge(symbols.undefined_symbols(listing)), [])

    def test_every_other_call_is_named(self):
        for kind, listing in GOOD.items():
            for name in FAULTS:
                with self.subTest(kind=kind, call=name):
                    spoiled = listing + f"                 U {name}\n"
                    self.assertEqual(symbols.judge(symbols.undefined_symbols(spoiled)), [name])

    def test_a_main_without_puts_is_not_taken_for_qdv(self):
        with self.assertRaisesRegex(CheckFailed, "no call of puts"):
            symbols.judge(symbols.undefined_symbols(GOOD["musl x86-64"].replace("puts", "")))



class BuildTree(unittest.TestCase):
    """The check on a build tree, with an nm that prints a listing."""

    def setUp(self):
        self.tree = pathlib.Path(tempfile.mkdtemp())
        self.nm = self.tree / "nm"

    def tearDown(self):
        for path in sorted(self.tree.rglob("*"), reverse=True):
            path.rmdir() if path.is_dir() else path.unlink()
        self.tree.rmdir()

    def run_check(self, listing):
        self.nm.write_text(f"#!/bin/sh\nprintf '%s' '{listing}'\n")
        self.nm.chmod(0o755)
        return symbols.check(["--nm", str(self.nm), "--build-dir", str(self.tree)])

    def put_object(self):
        folder = self.tree / "CMakeFiles" / "qdv.dir" / "src"
        folder.mkdir(parents=True)
        (folder / "main.cpp.o").write_bytes(b"")

    def test_a_tree_with_main_passes(self):
        self.put_object()
        self.assertIn("call only printf, puts", self.run_check(GOOD["musl x86-64"]))

    def test_a_call_of_getenv_fails(self):
        self.put_object()
        with self.assertRaisesRegex(CheckFailed, "call getenv"):
            self.run_check(GOOD["musl x86-64"] + "  U getenv\n")

    def test_a_tree_without_objects_fails(self):
        with self.assertRaisesRegex(CheckFailed, "no object files"):
            self.run_check(GOOD["musl x86-64"])


if __name__ == "__main__":
    unittest.main()
