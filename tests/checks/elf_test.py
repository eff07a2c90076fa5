"""Shows elf.py programs it must reject, one per way a program can break a
promise: tiny programs linked here with the host's C compiler, and
disassemblies and build trees where a link cannot show the fault."""

import os
import pathlib
import platform
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_flags  # noqa: E402
import elf  # noqa: E402
from common import CheckFailed  # noqa: E402

PROGRAM = r"""#include <stdio.h>
#ifdef WRITABLE_CODE
__asm__(".section .writable_code,\"awx\",@progbits\n.byte 0\n.previous");
#endif
int main(int argc, char **argv) { printf("%d", argc); return 0; }
"""
HARDENED = ["-O2", "-static-pie", "-Wl,-z,noexecstack", "-Wl,-z,relro", "-Wl,-z,now"]


def hardened_but(flag, *instead):
    """HARDENED with flag replaced by instead."""
    index = HARDENED.index(flag)
    return HARDENED[:index] + list(instead) + HARDENED[index + 1:]


FORTIFIED = HARDENED + ["-D_FORTIFY_SOURCE=2"]
MACHINE = {"x86_64": "Advanced Micro Devices X86-64", "aarch64": "AArch64"}[platform.machine()]

# (name, link flags, check arguments, what the failure must say)
LINKED = [
    ("executable stack", HARDENED + ["-Wl,-z,execstack"], [], "executable stack"),
    ("headers in the code segment", HARDENED + ["-Wl,-z,noseparate-code"], [], "first page"),
    ("writable code", HARDENED + ["-DWRITABLE_CODE"], [], "writable and executable"),
    ("not position independent", hardened_but("-static-pie", "-static", "-no-pie"),
     ["--static-pie"], "not position independent"),
    ("dynamically linked", hardened_but("-static-pie", "-pie"), ["--static-pie"], "interpreter"),
    ("no RELRO", hardened_but("-Wl,-z,relro", "-Wl,-z,norelro"), ["--relro", "full"],
     "lacks full RELRO"),
    ("lazy binding", hardened_but("-Wl,-z,now", "-Wl,-z,lazy"), ["--relro", "full"],
     "lacks full RELRO"),
    ("a RELRO header never applied", HARDENED, ["--relro", "none"], "RELRO header"),
    ("glibc linked in", HARDENED, ["--forbid-glibc"], "contains glibc"),
    ("another processor", HARDENED, ["--machine", "Nonesuch 42"], "not Nonesuch 42"),
    ("another pointer size", HARDENED, ["--bits", "32"], "not ELF32 as 32-bit pointers need"),
    ("not fortified", HARDENED,
     ["--objdump", "objdump", "--main-calls", "__printf_chk"], "does not call __printf_chk"),
    ("no such disassembler", HARDENED, ["--objdump", "no-such-objdump", "--main-calls", "x"],
     "not installed"),
    ("stripped", HARDENED + ["-s"], ["--objdump", "objdump", "--main-calls", "printf"],
     "no function main"),
    ("flags without the build", HARDENED, ["--compiled-with=-fstack-protector-strong"],
     "needs --build"),
]

ARM64_MAIN = """\
   102d0:\td503233f \tpaciasp
   102d4:\ta9bf7bfd \tstp\tx29, x30, [sp, #-16]!
   102e4:\t94000227 \tbl\t10b80 <puts>
   102f0:\t940001d0 \tbl\t10a30 <printf>
   102f4:\ta8c17bfd \tldp\tx29, x30, [sp], #16
   102f8:\td50323bf \tautiasp
   10300:\td65f03c0 \tret
"""

# Program headers as readelf -lW prints them, code sharing a page with data.
SHARED_PAGE = """\
  Type           Offset   VirtAddr           PhysAddr           FileSiz  MemSiz   Flg Align
  LOAD           0x000000 0x0000000000000000 0x0000000000000000 0x000fe4 0x000fe4 R   0x1000
  LOAD           0x001000 0x0000000000001000 0x0000000000001000 0x003f9b 0x003f9b R E 0x1000
  LOAD           0x004f9b 0x0000000000005f9b 0x0000000000005f9b 0x000280 0x000908 RW  0x1000
  GNU_STACK      0x000000 0x0000000000000000 0x0000000000000000 0x000000 0x000000 RW  0
"""


class LinkedPrograms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.source = pathlib.Path(cls.directory.name) / "program.c"
        cls.source.write_text(PROGRAM)

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def link(self, name, flags):
        output = pathlib.Path(self.directory.name) / name.replace(" ", "-")
        subprocess.run([shutil.which("cc") or "gcc", *flags, str(self.source), "-o", str(output)],
                       check=True, capture_output=True)
        return str(output)

    def check(self, executable, arguments):
        return elf.check(["--readelf", "readelf", "--executable", executable, *arguments])

    def test_a_hardened_program_passes(self):
        program = self.link("good", FORTIFIED)
        self.check(program, ["--machine", MACHINE, "--static-pie", "--relro", "full",
                             "--objdump", "objdump", "--main-calls", "__printf_chk"])

    def test_each_broken_promise_fails(self):
        for name, flags, arguments, message in LINKED:
            with self.subTest(name):
                program = self.link(name, flags)
                with self.assertRaisesRegex(CheckFailed, message):
                    self.check(program, arguments)

    @unittest.skipUnless(platform.machine() == "x86_64", "x86's ISA levels")
    def test_an_object_of_the_build_for_a_newer_cpu_fails(self):
        # The program says nothing of the object's level: only the build's objects can.
        program = self.link("baseline", HARDENED)
        for flags, message in (("-mneeded", None),
                               ("-march=x86-64-v3 -mneeded", "main.cpp.o: needs the x86 ISA level")):
            with self.subTest(flags), tempfile.TemporaryDirectory() as directory:
                pathlib.Path(directory, "main.cpp").write_text("int twice(int x) { return 2 * x; }\n")
                build_tree(directory, f"-O2 {flags}")
                subprocess.run(["ninja", "-C", directory, "main.cpp.o"], check=True,
                               capture_output=True)
                arguments = ["--isa", "x86-64-baseline", "--build", directory]
                if message is None:
                    self.check(program, arguments)
                else:
                    with self.assertRaisesRegex(CheckFailed, message):
                        self.check(program, arguments)


# An object of each processor from its Debian cross compiler, checked against
# an entry's processor facts: (name, compiler, flags, --isa, --abi, what the
# failure must say, or None where it must pass).
CROSS = [
    ("armel", "arm-linux-gnueabi-gcc", [], "v5TE", "soft-float", None),
    ("armel entry built by the armhf compiler", "arm-linux-gnueabihf-gcc", [], "v5TE",
     "soft-float", "newer than v5TE"),
    ("armel entry given ARMv7 code", "arm-linux-gnueabi-gcc", ["-march=armv7-a"], "v5TE",
     "soft-float", "v7 .Tag_CPU_arch., newer"),
    ("armel entry with hard float", "arm-linux-gnueabi-gcc", ["-mfloat-abi=hard", "-mfpu=vfp"],
     "v5TE", "soft-float", "not the soft-float ABI"),
    ("armel entry using the FPU", "arm-linux-gnueabi-gcc", ["-mfloat-abi=softfp", "-mfpu=vfp"],
     "v5TE", "soft-float", "uses a floating-point unit"),
    ("armhf", "arm-linux-gnueabihf-gcc", [], "v7", "hard-float", None),
    ("armhf entry given NEON", "arm-linux-gnueabihf-gcc", ["-mfpu=neon"], "v7", "hard-float",
     "NEON"),
    ("armhf entry given VFPv4", "arm-linux-gnueabihf-gcc", ["-mfpu=vfpv4-d16"], "v7",
     "hard-float", "more than VFPv3-D16"),
    ("armhf entry built by the armel compiler", "arm-linux-gnueabi-gcc", [], "v7", "hard-float",
     "not the hard-float ABI"),
    ("mipsel", "mipsel-linux-gnu-gcc", [], "mips32r2", "o32", None),
    ("mipsel entry given release 6", "mipsel-linux-gnu-gcc", ["-march=mips32r6"], "mips32r2",
     "o32", "mips32r6"),
    ("mipsel entry with the 2008 NaN", "mipsel-linux-gnu-gcc", ["-mnan=2008"], "mips32r2", "o32",
     "nan2008"),
    ("mips64el", "mips64el-linux-gnuabi64-gcc", [], "mips64r2", "n64", None),
    ("ppc64el", "powerpc64le-linux-gnu-gcc", [], None, "elfv2", None),
    ("mips64el entry given n32", "mips64el-linux-gnuabi64-gcc", ["-mabi=n32"], "mips64r2", "n64",
     "not the n64 ABI"),
    ("mips64el entry given release 6", "mips64el-linux-gnuabi64-gcc", ["-march=mips64r6"],
     "mips64r2", "n64", "mips64r6"),
    ("mipsel entry built by the mips64el compiler", "mips64el-linux-gnuabi64-gcc", [],
     "mips32r2", "o32", "mips64r2"),
    ("x86-64 baseline", "gcc", ["-mneeded"], "x86-64-baseline", None, None),
    ("x86-64 entry needing x86-64-v3", "gcc", ["-march=x86-64-v3", "-mneeded"],
     "x86-64-baseline", None, "ISA level x86-64-v"),
]


class ProcessorFacts(unittest.TestCase):
    """What each entry's compiler makes passes its entry's facts, and a file
    for a newer CPU or another ABI fails them."""

    def test_each_compile_is_judged_by_its_facts(self):
        with tempfile.TemporaryDirectory() as directory:
            source = pathlib.Path(directory, "cpu.c")
            source.write_text("double half(double x) { return x / 2; }\n")
            for name, compiler, flags, isa, abi, message in CROSS:
                with self.subTest(name):
                    if not shutil.which(compiler):
                        self.skipTest(f"{compiler} is not installed")
                    output = pathlib.Path(directory, name.replace(" ", "-") + ".o")
                    subprocess.run([compiler, "-O2", "-c", *flags, str(source), "-o", str(output)],
                                   check=True, capture_output=True)
                    dump = subprocess.run(["readelf", "-hW", str(output)], check=True,
                                          capture_output=True, text=True).stdout
                    attributes = subprocess.run(["readelf", "-AnW", str(output)], check=True,
                                                capture_output=True, text=True).stdout
                    if message is None:
                        elf.check_cpu(dump, attributes, isa, abi)
                    else:
                        with self.assertRaisesRegex(CheckFailed, message):
                            elf.check_cpu(dump, attributes, isa, abi)


# What readelf -h and -A print of an ARM and a MIPS program, with a fact
# that a rejection is about, which each row of READELF takes out.
ARM_HEADER = "  Machine:                           ARM\n" \
             "  Flags:                             0x5000200, Version5 EABI, soft-float ABI\n"
ARM_ATTRIBUTES = "Attribute Section: aeabi\nFile Attributes\n  Tag_CPU_name: \"5TE\"\n" \
                 "  Tag_CPU_arch: v5TE\n  Tag_ARM_ISA_use: Yes\n"
MIPS_HEADER = "  Class:                             ELF32\n" \
              "  Machine:                           MIPS R3000\n" \
              "  Flags:                             0x70001007, noreorder, pic, cpic, o32, mips32r2\n"
PPC_HEADER = "  Class:                             ELF64\n" \
             "  Machine:                           PowerPC64\n" \
             "  Flags:                             0x2, abiv2\n"
S390_HEADER = "  Class:                             ELF64\n" \
              "  Machine:                           IBM S/390\n"

# (name, readelf -h, readelf -A, --isa, --abi, the text taken out (None: the
# fault is asking for an ISA or ABI at all), what the failure must say)
READELF = [
    ("ARM without Tag_CPU_arch", ARM_HEADER, ARM_ATTRIBUTES, "v5TE", "soft-float",
     "  Tag_CPU_arch: v5TE\n", "no Tag_CPU_arch attribute"),
    ("MIPS flags without the architecture", MIPS_HEADER, "", "mips32r2", "o32", ", mips32r2",
     "e_flags name no MIPS architecture: noreorder, pic, cpic, o32"),
    ("MIPS flags without the ABI", MIPS_HEADER, "", "mips32r2", "o32", " o32,",
     "not the o32 ABI"),
    ("POWER flags without the ABI version", PPC_HEADER, "", None, "elfv2", ", abiv2",
     "not the ELFv2 ABI .e_flags: none."),
    ("POWER given an instruction set", PPC_HEADER, "", "power8", None, None,
     "no instruction set facts are known for PowerPC64"),
    ("a processor with no facts given an ISA", S390_HEADER, "", "z900", None, None,
     "no processor facts are known for IBM S/390"),
]


class ReadelfOutput(unittest.TestCase):
    def test_a_fact_left_out_fails(self):
        for name, header, attributes, isa, abi, taken_out, message in READELF:
            with self.subTest(name):
                if taken_out is None:
                    elf.check_cpu(header, attributes, None, None)
                else:
                    elf.check_cpu(header, attributes, isa, abi)
                    self.assertIn(taken_out, header + attributes, "the row no longer fits")
                    header = header.replace(taken_out, "")
                    attributes = attributes.replace(taken_out, "")
                with self.assertRaisesRegex(CheckFailed, message):
                    elf.check_cpu(header, attributes, isa, abi)


LITTLE64 = "  Class:                             ELF64\n" \
           "  Data:                              2's complement, little endian\n"


class Ident(unittest.TestCase):
    def test_objects_of_another_byte_order_or_class_fail(self):
        elf.check_ident(LITTLE64, 64, {"main.cpp.o": LITTLE64})
        for name, header, message in (
                ("big endian", LITTLE64.replace("little", "big"), "main.cpp.o is ELF64, 2's "
                 "complement, big endian, the program ELF64, 2's complement, little endian"),
                ("32-bit", LITTLE64.replace("ELF64", "ELF32"), "main.cpp.o is ELF32"),
                ("no class", LITTLE64.replace("Class", "Kind"), "main.cpp.o is no class")):
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                elf.check_ident(LITTLE64, 64, {"main.cpp.o": header})


class Layout(unittest.TestCase):
    def test_code_sharing_a_page_with_data_fails(self):
        with self.assertRaisesRegex(CheckFailed, "code is not apart"):
            elf.check_layout(SHARED_PAGE)

    def test_code_apart_passes(self):
        elf.check_layout(SHARED_PAGE.replace("0x004f9b 0x0000000000005f9b 0x0000000000005f9b",
                                             "0x005000 0x0000000000006000 0x0000000000006000"))

    def test_no_stack_header_fails(self):
        with self.assertRaisesRegex(CheckFailed, "no GNU_STACK"):
            elf.check_layout("\n".join(line for line in SHARED_PAGE.splitlines()
                                       if "GNU_STACK" not in line))

    def test_a_needed_library_without_an_interpreter_fails(self):
        dump = "  Type:                              DYN (Position-Independent Executable file)\n"
        elf.check_static_pie(dump)
        with self.assertRaisesRegex(CheckFailed, "needs a shared library"):
            elf.check_static_pie(dump + " 0x0000000000000001 (NEEDED)  Shared library: [libc.so]\n")

    def test_no_loadable_segment_fails(self):
        with self.assertRaisesRegex(CheckFailed, "no loadable segments"):
            elf.check_layout("\n".join(line for line in SHARED_PAGE.splitlines()
                                       if "LOAD" not in line))


class PointerAuthentication(unittest.TestCase):
    def test_signed_and_authenticated_passes(self):
        elf.check_pointer_authentication(ARM64_MAIN)
        elf.check_pointer_authentication(ARM64_MAIN.replace("paciasp", "hint\t#25")
                                         .replace("autiasp", "hint\t#29"))

    def test_each_missing_half_fails(self):
        for name, disassembly in [
                ("neither", ARM64_MAIN.replace("\tpaciasp", "\tnop").replace("\tautiasp", "\tnop")),
                ("not signed", ARM64_MAIN.replace("\tpaciasp", "\tnop")),
                ("not authenticated", ARM64_MAIN.replace("\tautiasp", "\tnop"))]:
            with self.subTest(name), self.assertRaises(CheckFailed):
                elf.check_pointer_authentication(disassembly)

    def test_signed_late_or_returning_unauthenticated_fails(self):
        early_return = ARM64_MAIN.replace("   102e4:\t94000227 \tbl\t10b80 <puts>\n",
                                          "   102e4:\td65f03c0 \tret\n")
        late = ARM64_MAIN.replace("   102d0:\td503233f \tpaciasp\n", "") + \
            "   10304:\td503233f \tpaciasp\n"
        for name, disassembly, message in [
                ("a return before the check", early_return, "returns unauthenticated: 102e4"),
                ("signed only after the frame is saved", late, "on entry: it begins with 102d4")]:
            self.assertNotEqual(disassembly, ARM64_MAIN, "the row no longer fits")
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, message):
                elf.check_pointer_authentication(disassembly)
        elf.check_pointer_authentication("   102cc:\td503245f \tbti\tc\n" + ARM64_MAIN)

    def test_calls_are_read_from_the_disassembly(self):
        elf.check_calls(ARM64_MAIN, ["puts", "printf"])
        with self.assertRaisesRegex(CheckFailed, "does not call __printf_chk"):
            elf.check_calls(ARM64_MAIN, ["__printf_chk"])


def write_tree(directory, flags, source="main.cpp", output="-o $out"):
    """A Ninja tree in directory that compiles source with flags into qdv."""
    pathlib.Path(directory, "build.ninja").write_text(textwrap.dedent(f"""\
        rule cxx
          command = c++ {flags} -c $in {output}
        rule link
          command = c++ $in -o $out
        build {source}.o: cxx {source}
        build qdv: link {source}.o
        """))


def build_tree(directory, flags):
    write_tree(directory, flags)
    return build_flags.compile_commands(directory, "qdv")


class Optimised(unittest.TestCase):
    def test_unoptimised_compiles_fail(self):
        for flags in ["-O0", "", "-Og", "-O2 -DNDEBUG -O0"]:
            with self.subTest(flags), tempfile.TemporaryDirectory() as directory:
                with self.assertRaisesRegex(CheckFailed, "not optimised"):
                    build_flags.check_optimised(build_tree(directory, flags))

    def test_optimised_compiles_pass(self):
        for flags in ["-O2 -DNDEBUG", "-O0 -Os", "-O"]:
            with self.subTest(flags), tempfile.TemporaryDirectory() as directory:
                build_flags.check_optimised(build_tree(directory, flags))

    def test_a_compile_without_a_promised_flag_fails(self):
        with tempfile.TemporaryDirectory() as directory:
            compiles = build_tree(directory, "-O2 -fstack-clash-protection")
            build_flags.check_compiled_with(compiles, ["-fstack-clash-protection"])
            with self.assertRaisesRegex(CheckFailed, "without -fstack-protector-strong"):
                build_flags.check_compiled_with(compiles, ["-fstack-clash-protection",
                                                           "-fstack-protector-strong"])

    def test_a_compile_through_the_analysers_is_the_compilers(self):
        with tempfile.TemporaryDirectory() as directory:
            compiles = build_tree(directory, "-O2")
            # The same tree, its compile run through the analysers' wrapper.
            text = pathlib.Path(directory, "build.ninja").read_text()
            pathlib.Path(directory, "build.ninja").write_text(text.replace(
                "command = c++ -O2", "command = cmake -E __run_co_compile --tidy=clang-tidy "
                                     "--source=$in -- c++ -O2"))
            self.assertEqual(build_flags.compile_commands(directory, "qdv"), compiles)

    def test_a_tree_without_a_compile_fails(self):
        with tempfile.TemporaryDirectory() as directory:
            with self.assertRaisesRegex(CheckFailed, "neither a Ninja nor a Makefile"):
                build_flags.compile_commands(directory, "qdv")

    def test_a_tree_without_what_the_checks_read_fails(self):
        cases = [  # (what differs from a good tree, build_tree's arguments, the failure)
            ("a C source, not C++", {"source": "main.c"}, "no C\\+\\+ compile of qdv"),
            ("no -o", {"output": ""}, "no compile of qdv .* names its object file"),
        ]
        with tempfile.TemporaryDirectory() as directory:
            write_tree(directory, "-O2")
            self.assertEqual(build_flags.compiled_objects(directory, "qdv"),
                             [pathlib.Path(directory, "main.cpp.o")])
        for what, arguments, failure in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as directory:
                write_tree(directory, "-O2", **arguments)
                with self.assertRaisesRegex(CheckFailed, failure):
                    build_flags.compiled_objects(directory, "qdv")


IDENTITY_SOURCE = "#include <cstdio>\nint main() { std::printf(\"x\"); }\n"


def identity_tree(directory, flags="-O2", link_flags="", extra="", compiler="c++"):
    """A Ninja tree of qdv that a link can make again; extra, if given, is a
    C++ source compiled in the build tree, not by its rules, and linked in too. The compiler
    "no-ident" is c++ that never writes an ident."""
    pathlib.Path(directory, "main.cpp").write_text(IDENTITY_SOURCE)
    if compiler == "no-ident":
        compiler = pathlib.Path(directory, "no-ident")
        compiler.write_text('#!/bin/sh\nexec c++ -fno-ident "$@"\n')
        compiler.chmod(0o755)
    rules = textwrap.dedent(f"""\
        rule cxx
          command = {compiler} {flags} -o $out -c $in
        rule link
          command = : && c++ {link_flags} $in -o $out && :
        build main.cpp.o: cxx main.cpp
        """)
    inputs = "main.cpp.o"
    if extra:
        # Made outside the tree's compiles, as a prebuilt object would be.
        pathlib.Path(directory, "extra.cpp").write_text(extra)
        subprocess.run(["c++", "-c", "-o", "extra.o", "extra.cpp"], cwd=directory, check=True,
                       capture_output=True)
        inputs += " extra.o"
    pathlib.Path(directory, "build.ninja").write_text(rules + f"build qdv: link {inputs}\n")
    subprocess.run(["ninja", "-C", directory, "qdv"], check=True, capture_output=True)
    return str(pathlib.Path(directory, "qdv"))


# (what is wrong, identity_tree's arguments, elf.py's arguments, the failure;
# None where it must pass)
IDENTITY = [
    ("as built", {}, ["--build-id", "--comment"], None),
    ("no build ID", {"link_flags": "-Wl,--build-id=none"}, ["--build-id"], "no build ID"),
    ("a build ID of the moment", {"link_flags": "-Wl,--build-id=uuid"}, ["--build-id"],
     "linked again, the build ID is"),
    ("a build ID of the content", {"link_flags": "-Wl,--build-id=sha1"}, ["--build-id"], None),
    ("a build ID of four bytes", {"link_flags": "-Wl,--build-id=0x01020304"}, ["--build-id"],
     "the build ID 01020304 is no hash"),
    ("compiled by a compiler that marks nothing", {"compiler": "no-ident"}, ["--comment"],
     "writes no ident into .comment"),
    ("compiled without an ident", {"flags": "-O2 -fno-ident"}, ["--comment"],
     "the objects of qdv say \\[\\] in .comment"),
    ("an object that adds to .comment",
     {"extra": '__asm__(".ident \\"built by jane on host42\\"");\n'}, ["--comment"],
     ".comment holds .'built by jane on host42'.,"),
    ("fortified at 3", {"flags": "-O2 -D_FORTIFY_SOURCE=3"}, ["--fortify-level", "3"], None),
    ("fortify cancelled later on the line", {"flags": "-O2 -D_FORTIFY_SOURCE=3 -U_FORTIFY_SOURCE"},
     ["--fortify-level", "3"], "__USE_FORTIFY_LEVEL at 0, not 3"),
    ("fortified at 2", {"flags": "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2"},
     ["--fortify-level", "3"], "__USE_FORTIFY_LEVEL at 2, not 3"),
    ("fortify without the optimiser", {"flags": "-O2 -D_FORTIFY_SOURCE=3 -O0"},
     ["--fortify-level", "3"], "not optimised"),
]


class Identity(unittest.TestCase):
    def test_each_identity_is_read_from_the_build(self):
        for what, tree, arguments, message in IDENTITY:
            with self.subTest(what), tempfile.TemporaryDirectory() as directory:
                program = identity_tree(directory, **tree)
                check = ["--readelf", "readelf", "--executable", program, "--build", directory,
                         *arguments]
                if message is None:
                    elf.check(check)
                else:
                    with self.assertRaisesRegex(CheckFailed, message):
                        elf.check(check)

    def test_the_fortify_level_as_the_compiler_sees_it(self):
        # check_optimised would stop -O0 first: the level itself falls to 0 too.
        with tempfile.TemporaryDirectory() as directory:
            identity_tree(directory, flags="-O2 -D_FORTIFY_SOURCE=3 -O0")
            with self.assertRaisesRegex(CheckFailed, "__USE_FORTIFY_LEVEL at 0, not 3"):
                build_flags.check_fortify_level(directory, 3)

    def test_claims_on_the_build_need_it(self):
        with tempfile.TemporaryDirectory() as directory:
            program = identity_tree(directory)
            for arguments in (["--comment"], ["--fortify-level", "3"]):
                with self.subTest(arguments), self.assertRaisesRegex(CheckFailed, "need --build"):
                    elf.check(["--readelf", "readelf", "--executable", program, *arguments])

    def test_a_program_without_the_compilers_ident_fails(self):
        with tempfile.TemporaryDirectory() as directory:
            program = identity_tree(directory)
            bare = pathlib.Path(directory, "bare")
            subprocess.run(["objcopy", "--remove-section=.comment", program, str(bare)],
                           check=True)
            with self.assertRaisesRegex(CheckFailed, ".comment lacks .*the compiler's ident"):
                elf.check_comment("readelf", str(bare), directory)

    def test_both_readelfs_strings_are_read(self):
        with tempfile.TemporaryDirectory() as directory:
            for name, listing in (("GNU", "  [     0]  GCC: (Debian 12.2.0-14) 12.2.0\n"),
                                  ("LLVM", "[     0] GCC: (Debian 12.2.0-14) 12.2.0\n")):
                with self.subTest(name):
                    fake = pathlib.Path(directory, "readelf")
                    fake.write_text("#!/bin/sh\nprintf '\\nString dump of section "
                                    f"\\047.comment\\047:\\n{listing}\\n'\n")
                    fake.chmod(0o755)
                    self.assertEqual(elf.comment_strings(str(fake), "qdv"),
                                     {"GCC: (Debian 12.2.0-14) 12.2.0"})

    def test_attributes_that_readelf_cannot_read_at_all_fail(self):
        with tempfile.TemporaryDirectory() as directory:
            fake = pathlib.Path(directory, "readelf")
            fake.write_text("#!/bin/sh\necho 'readelf: Error: not an ELF file' >&2\nexit 1\n")
            fake.chmod(0o755)
            with self.assertRaisesRegex(CheckFailed, "-AnW qdv failed .1.:\nreadelf: Error"):
                elf.attributes_of(str(fake), "qdv")

    def test_a_tree_that_links_nothing_fails(self):
        with tempfile.TemporaryDirectory() as directory:
            with self.assertRaisesRegex(CheckFailed, "neither a Ninja nor a Makefile build"):
                build_flags.link_command(directory, "qdv")
            pathlib.Path(directory, "CMakeFiles/qdv.dir").mkdir(parents=True)
            pathlib.Path(directory, "CMakeFiles/qdv.dir/link.txt").write_text(
                "/usr/bin/c++ -O2 main.o -o qdv\n")
            self.assertEqual(build_flags.link_command(directory, "qdv"),
                             ["/usr/bin/c++", "-O2", "main.o", "-o", "qdv"])

    def test_a_link_that_is_not_one_fails(self):
        with tempfile.TemporaryDirectory() as directory:
            identity_tree(directory,
                          link_flags="main.cpp.o -o qdv.tmp && mv qdv.tmp qdv.old && c++")
            with self.assertRaisesRegex(CheckFailed, "no single link"):
                build_flags.link_command(directory, "qdv")


if __name__ == "__main__":
    unittest.main()
