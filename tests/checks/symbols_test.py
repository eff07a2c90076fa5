"""Shows symbols.py the calls a main may not make, each added to what a real
compile of main leaves undefined."""

import os
import sys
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
          "write", "fwrite", "exit", "_exit", "atexit", "signal", "isatty", "putchar"]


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


if __name__ == "__main__":
    unittest.main()
