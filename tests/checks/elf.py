"""elf.py --readelf R --executable E [what the build promises]

Fails unless the ELF program E has a non-executable stack, no segment both
writable and executable, and no executable segment that shares a page with
the headers or with anything that is not code (mapped executable, the
read-only data would be code an attacker can reach). Beyond that the caller
states what the build promises:

  --machine NAME           built for that processor, as readelf names it
                           (the name's last word is enough)
  --isa ISA                for that instruction set or an older one, as the
                           file itself says: ARM's Tag_CPU_arch (v5TE, v7),
                           MIPS's architecture in e_flags (mips32r2,
                           mips64r2), x86's ISA level property where present
                           (x86-64-baseline; i686 allows no level at all)
  --abi ABI                for that calling convention: soft-float or
                           hard-float (ARM's EABI flags and VFP argument tag:
                           soft float is the EABI's default, and uses no FPU;
                           hard float no more than VFPv3-D16; neither NEON),
                           o32 or n64 (MIPS's e_flags, with the legacy NaN),
                           elfv2 (64-bit POWER's e_flags: ABI version 2,
                           the only one little-endian POWER has);
                           with --build, each object it compiles says the
                           same (lld gives an ARM program only the attributes
                           of its first object)
  --bits N                 of the ELF class of N-bit pointers and, with
                           --build, of the class and byte order of the
                           objects it compiles (what the compiler made for
                           the processor's ABI)
  --static-pie             position independent (so ASLR applies), with
                           neither a program interpreter nor a shared library
  --relro full|none        full RELRO (relocations resolved at start, their
                           table made read-only), or no RELRO header at all
                           (where the start-up would not apply one)
  --forbid-glibc           nothing of glibc linked in (its symbol versions and
                           tunables all carry the name)
  --objdump O              the disassembler of E's processor, for:
  --pointer-authentication main signs its return address and checks it
  --main-calls NAME        main calls NAME (a checking function, say)
  --build-id               a build ID note, of the content: with --build, the
                           same one when the build's link is run again
  --build DIR              DIR is the build tree that made E: it compiles
                           qdv optimised, and with each flag of
  --compiled-with FLAG     (a hardening flag, say)
  --comment                with --build, .comment holds the ident of the
                           compiler that compiled qdv (as it marks an empty
                           compile), and beside it only what the system's
                           files that the link reads hold and lld's own line
  --fortify-level N        with --build, every compile leaves glibc's
                           __USE_FORTIFY_LEVEL at N, as the compiler sees it
"""

import argparse
import dataclasses
import pathlib
import re
import shutil
import subprocess
import tempfile

from common import CheckFailed, fail, main, run
import build_flags


@dataclasses.dataclass
class Segment:
    kind: str
    offset: int
    address: int
    file_size: int
    memory_size: int
    flags: str
    align: int


SEGMENT = re.compile(
    r"^\s+([A-Z_0-9]+)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)\s+"
    r"(0x[0-9a-f]+)\s+([RWE ]+?)\s+(0x[0-9a-f]+|0)$", re.MULTILINE)


def segments(dump):
    found = [Segment(m[1], int(m[2], 16), int(m[3], 16), int(m[4], 16), int(m[5], 16),
                     m[6].replace(" ", ""), int(m[7], 16))
             for m in SEGMENT.finditer(dump)]
    if not any(segment.kind == "LOAD" for segment in found):
        fail("no loadable segments in the program headers")
    return found


def pages(start, size, page):
    """The page numbers that [start, start + size) touches."""
    if size == 0:
        return set()
    return set(range(start // page, (start + size - 1) // page + 1))


def check_layout(dump):
    """The stack, the writable and the executable segments. A segment's pages
    are counted by its alignment, the largest page its processor may use."""
    found = segments(dump)
    stacks = [s for s in found if s.kind == "GNU_STACK"]
    if not stacks or stacks[0].flags != "RW":
        fail("an executable stack, or no GNU_STACK header: "
             f"{stacks[0].flags if stacks else 'none'}")
    loads = [s for s in found if s.kind == "LOAD"]
    for segment in loads:
        if "W" in segment.flags and "E" in segment.flags:
            fail(f"a writable and executable segment at offset {segment.offset:#x}")
    for code in (s for s in loads if "E" in s.flags):
        file_pages = pages(code.offset, code.file_size, code.align)
        memory_pages = pages(code.address, code.memory_size, code.align)
        if 0 in file_pages:
            fail(f"the executable segment at offset {code.offset:#x} maps the file's first "
                 "page, which holds the headers")
        for other in loads:
            if other is code:
                continue
            if (file_pages & pages(other.offset, other.file_size, code.align)
                    or memory_pages & pages(other.address, other.memory_size, code.align)):
                fail(f"the executable segment at offset {code.offset:#x} shares a page with "
                     f"the {other.flags} segment at offset {other.offset:#x}: code is not apart")


def check_machine(dump, machine):
    found = re.search(r"^\s+Machine:\s+(.*?)\s*$", dump, re.MULTILINE)
    # readelf names x86-64 "Advanced Micro Devices X86-64".
    if not found or not (found[1] == machine or found[1].endswith(" " + machine)):
        fail(f"built for {found[1] if found else 'no machine'}, not {machine}")


# Each ARM architecture after the ones it can run the programs of; an
# M-profile or unknown name is never older.
ARM_ARCHITECTURES = ["Pre-v4", "v4", "v4T", "v5T", "v5TE", "v5TEJ", "v6", "v6KZ", "v6T2", "v6K",
                     "v7"]
# The floating-point units that hard float may need: Debian's armhf promises
# no more than VFPv3 with 16 double registers.
ARM_FPUS = ["VFPv1", "VFPv2", "VFPv3-D16"]
# What each MIPS architecture also runs: release 6 is no superset of release 2.
MIPS_ARCHITECTURES = {
    "mips32r2": ["mips1", "mips2", "mips32", "mips32r2"],
    "mips64r2": ["mips1", "mips2", "mips3", "mips4", "mips5", "mips32", "mips32r2", "mips64",
                 "mips64r2"],
}
# The x86 ISA levels a program may need on each oldest CPU: the baseline level
# includes SSE2, which an i686 may lack.
X86_LEVELS = {"x86-64-baseline": ["x86-64-baseline"], "i686": []}
MIPS_ABIS = {"o32", "o64", "eabi32", "eabi64", "abi2"}


def elf_flags(dump):
    found = re.search(r"^\s+Flags:\s+0x[0-9a-f]+,?\s*(.*?)\s*$", dump, re.MULTILINE)
    return [word.strip() for word in found[1].split(",")] if found and found[1] else []


def check_cpu(dump, attributes, isa, abi):
    """dump: readelf -h; attributes: readelf -A -n. Fails unless the file says
    it needs no newer instruction set than isa, and uses the calling
    convention abi."""
    machine = re.search(r"^\s+Machine:\s+(.*?)\s*$", dump, re.MULTILINE)
    machine = machine[1] if machine else ""
    flags = elf_flags(dump)
    if machine == "ARM":
        tag = re.search(r"^\s+Tag_CPU_arch:\s+(\S+)", attributes, re.MULTILINE)
        if isa:
            if not tag:
                fail("no Tag_CPU_arch attribute: the file does not say which ARM it needs")
            allowed = ARM_ARCHITECTURES[:ARM_ARCHITECTURES.index(isa) + 1]
            if tag[1] not in allowed:
                fail(f"built for ARM {tag[1]} (Tag_CPU_arch), newer than {isa}")
        hard = "hard-float ABI" in flags or re.search(r"Tag_ABI_VFP_args:\s+VFP registers",
                                                       attributes)
        if abi == "soft-float" and hard:
            fail(f"not the soft-float ABI (EABI flags: {', '.join(flags) or 'none'})")
        if abi == "hard-float" and not hard:
            fail(f"not the hard-float ABI (EABI flags: {', '.join(flags) or 'none'})")
        if abi and re.search(r"^\s+Tag_Advanced_SIMD_arch:", attributes, re.MULTILINE):
            fail("uses NEON (Tag_Advanced_SIMD_arch), which not every ARMv7 has")
        fpu = re.search(r"^\s+Tag_FP_arch:\s+(\S+)", attributes, re.MULTILINE)
        if abi == "soft-float" and fpu:
            fail(f"uses a floating-point unit (Tag_FP_arch: {fpu[1]}), which soft float must not")
        if abi == "hard-float" and fpu and fpu[1] not in ARM_FPUS:
            fail(f"needs {fpu[1]} (Tag_FP_arch), more than VFPv3-D16")
    elif machine.startswith("MIPS"):
        if isa:
            built = [flag for flag in flags if re.fullmatch(r"mips\d+(r\d+)?", flag)]
            if not built:
                fail(f"e_flags name no MIPS architecture: {', '.join(flags) or 'none'}")
            if built[0] not in MIPS_ARCHITECTURES[isa]:
                fail(f"built for {built[0]} (e_flags), which {isa} does not run")
        if "nan2008" in flags:
            fail("the 2008 NaN encoding (e_flags nan2008), which Debian's MIPS ports do not use")
        elf64 = re.search(r"^\s+Class:\s+ELF64", dump, re.MULTILINE) is not None
        said = [flag for flag in flags if flag in MIPS_ABIS]
        if abi == "o32" and (said != ["o32"] or elf64):
            fail(f"not the o32 ABI (e_flags: {', '.join(flags) or 'none'})")
        if abi == "n64" and (said or not elf64):
            fail(f"not the n64 ABI (e_flags: {', '.join(flags) or 'none'}, "
                 f"{'ELF64' if elf64 else 'ELF32'})")
    elif machine == "PowerPC64":
        if isa:
            fail(f"no instruction set facts are known for {machine}")
        if abi == "elfv2" and "abiv2" not in flags:
            fail(f"not the ELFv2 ABI (e_flags: {', '.join(flags) or 'none'})")
    elif machine.endswith("X86-64") or machine == "Intel 80386":
        needed = re.search(r"x86 ISA needed:\s*(.*?)\s*$", attributes, re.MULTILINE)
        if isa and needed:
            for level in (word.strip() for word in needed[1].split(",")):
                if level not in X86_LEVELS[isa]:
                    fail(f"needs the x86 ISA level {level}, which {isa} lacks")
    elif isa or abi:
        fail(f"no processor facts are known for {machine or 'this machine'}")


def ident(dump):
    """The ELF class and byte order of a readelf -h dump."""
    elf_class = re.search(r"^\s+Class:\s+(\S+)", dump, re.MULTILINE)
    data = re.search(r"^\s+Data:\s+(.*?)\s*$", dump, re.MULTILINE)
    return (elf_class[1] if elf_class else "no class", data[1] if data else "no byte order")


def check_ident(dump, bits, objects):
    """dump: readelf -h of the program; objects: {name: readelf -h} of the
    build's own objects."""
    found = ident(dump)
    if found[0] != f"ELF{bits}":
        fail(f"an {found[0]} file, not ELF{bits} as {bits}-bit pointers need")
    for name, header in objects.items():
        if ident(header) != found:
            fail(f"{name} is {', '.join(ident(header))}, the program {', '.join(found)}")


def attributes_of(readelf, path):
    """readelf -A -n of path. readelf fails on a GNU attribute section it
    cannot parse (lld's on 64-bit POWER) yet prints the rest, which is read."""
    result = subprocess.run([readelf, "-AnW", str(path)], capture_output=True, text=True)
    if result.returncode != 0 and not result.stdout:
        fail(f"{readelf} -AnW {path} failed ({result.returncode}):\n{result.stderr}")
    return result.stdout


def check_static_pie(dump):
    if not re.search(r"^\s+Type:\s+DYN\b", dump, re.MULTILINE):
        fail("not position independent")
    if re.search(r"^\s+INTERP\s", dump, re.MULTILINE):
        fail("a program interpreter: it is dynamically linked")
    if "(NEEDED)" in dump:
        fail("needs a shared library: it is dynamically linked")


def check_relro(dump, relro):
    has_header = re.search(r"^\s+GNU_RELRO\s", dump, re.MULTILINE) is not None
    binds_now = re.search(r"\(BIND_NOW\)|\(FLAGS\)\s.*\bBIND_NOW\b|\(FLAGS_1\)\s.*\bNOW\b",
                          dump) is not None
    if relro == "full" and not (has_header and binds_now):
        fail("lacks full RELRO (a GNU_RELRO header and BIND_NOW)")
    if relro == "none" and has_header:
        fail("a RELRO header, which its start-up never applies")


def main_disassembly(objdump, executable):
    text = run([objdump, "-d", "--disassemble=main", executable])
    body = re.search(r"^[0-9a-f]+ <main>:\n(.*?)(?:\n\n|\Z)", text, re.MULTILINE | re.DOTALL)
    if not body or not body[1].strip():
        fail(f"{objdump} finds no function main in {executable} (is it stripped?)")
    return body[1]


# paciasp/pacibsp and autiasp/autibsp, or the hint forms older tools print,
# or an authenticating return.
SIGNS = re.compile(r"\s(paci[ab]sp|hint\s+#(25|27|0x19|0x1b))\b")
AUTHENTICATES = re.compile(r"\s(auti[ab]sp|reta[ab]|hint\s+#(29|31|0x1d|0x1f))\b")


def check_pointer_authentication(disassembly):
    """Signed on entry, before anything can change the link register, and
    authenticated before each return."""
    instructions = [line for line in disassembly.splitlines() if re.match(r"\s*[0-9a-f]+:", line)]
    if not SIGNS.search(disassembly):
        fail("main does not sign its return address (no paciasp): no pointer authentication")
    if not AUTHENTICATES.search(disassembly):
        fail("main does not authenticate its return address (no autiasp)")
    # A BTI landing pad may come first.
    first = next((line for line in instructions if not re.search(r"\s(bti\b|hint\s+#(34|0x22))",
                                                                   line)), "")
    if not SIGNS.search(first):
        fail(f"main does not sign its return address on entry: it begins with {first.strip()}")
    authenticated = False
    for line in instructions:
        if AUTHENTICATES.search(line):
            authenticated = True
        elif SIGNS.search(line):
            authenticated = False
        if re.search(r"\sret\b", line) and not authenticated:
            fail(f"main returns unauthenticated: {line.strip()}")
        if re.search(r"\sret\b|\sreta[ab]\b", line):
            authenticated = False


def called_names(disassembly):
    """The functions main calls, leading underscores dropped (glibc's
    internal aliases add one)."""
    return {name.lstrip("_") for name in
            re.findall(r"\s(?:call|callq|bl|blr|brasl|jmp|b)\s+[0-9a-f]+\s+<([^>+]+)", disassembly)}


def check_calls(disassembly, names):
    calls = called_names(disassembly)
    for name in names:
        if name.lstrip("_") not in calls:
            fail(f"main does not call {name}; it calls {', '.join(sorted(calls)) or 'nothing'}")


def build_id(readelf, executable):
    found = re.search(r"Build ID:\s*([0-9a-f]+)", run([readelf, "-nW", executable]))
    return found[1] if found else None


def check_build_id(readelf, executable, build):
    """Present, of 8 bytes (lld's fast hash) to 64, not zero; and, with the
    build tree, the same when its link runs again: a build ID of the
    content, not of the moment (--build-id=uuid)."""
    found = build_id(readelf, executable)
    if not found:
        fail("no build ID (NT_GNU_BUILD_ID): debuggers and crash reports cannot find its symbols")
    if not 16 <= len(found) <= 128 or set(found) == {"0"}:
        fail(f"the build ID {found} is no hash of the content")
    if build:
        link = build_flags.link_command(build, "qdv")
        with tempfile.TemporaryDirectory() as directory:
            again = f"{directory}/qdv"
            run(build_flags.with_output(link, again), cwd=build)
            second = build_id(readelf, again)
        if second != found:
            fail(f"linked again, the build ID is {second}, not {found}: it is not of the content")
    return f"build ID {found}"


def comment_strings(readelf, path):
    """The strings of the .comment sections of a file or of every member of
    an archive (readelf says so on standard error where there is none)."""
    result = subprocess.run([readelf, "-p", ".comment", str(path)], capture_output=True,
                            text=True)
    # GNU readelf indents each string; LLVM's does not.
    return set(re.findall(r"^\s*\[\s*[0-9a-f]+\]\s+(.*?)\s*$", result.stdout, re.MULTILINE))


def compiler_ident(readelf, compiler):
    """What compiler writes into .comment of an empty compile."""
    with tempfile.TemporaryDirectory() as directory:
        run([compiler, "-x", "c++", "-c", "-o", f"{directory}/empty.o", "/dev/null"])
        return comment_strings(readelf, f"{directory}/empty.o")


def linked_files(build):
    """The files that the build's link reads, as the linker lists them
    (--trace): the start files and libraries the compiler driver adds
    besides those the link names."""
    link = build_flags.link_command(build, "qdv")
    with tempfile.TemporaryDirectory() as directory:
        listing = run([*build_flags.with_output(link, f"{directory}/qdv"), "-Wl,--trace"],
                      cwd=build)
    # An archive's member follows it in parentheses.
    paths = {pathlib.Path(build, re.sub(r"\([^()]*\)$", "", line.strip())).resolve()
             for line in listing.splitlines() if line.strip()}
    return {path for path in paths if path.is_file()}


def check_comment(readelf, executable, build):
    compiles = build_flags.compile_commands(build, "qdv")
    ident = compiler_ident(readelf, compiles[0][0])
    if not ident:
        fail(f"{compiles[0][0]} writes no ident into .comment")
    own = set()
    for obj in build_flags.compiled_objects(build, "qdv"):
        own |= comment_strings(readelf, obj)
    if own != ident:
        fail(f"the objects of qdv say {sorted(own)} in .comment, not {sorted(ident)}, the ident of "
             f"{compiles[0][0]}")
    program = comment_strings(readelf, executable)
    if not ident <= program:
        fail(f".comment lacks {sorted(ident - program)}, the compiler's ident: {sorted(program)}")
    # The system's start files and libraries; not what the build tree holds
    # besides qdv's own objects.
    linked = set()
    tree = pathlib.Path(build).resolve()
    for path in linked_files(build):
        if not path.is_relative_to(tree):
            linked |= comment_strings(readelf, path)
    lld = "-fuse-ld=lld" in build_flags.link_command(build, "qdv")
    foreign = sorted(s for s in program - ident - linked
                     if not (lld and re.fullmatch(r"Linker: (\S+ )?LLD [0-9.]+", s)))
    if foreign:
        fail(f".comment holds {foreign}, which neither the compiler, the linked files nor the "
             "linker wrote")
    return ".comment of its compiler and linked files"


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--executable", required=True)
    parser.add_argument("--machine")
    parser.add_argument("--static-pie", action="store_true")
    parser.add_argument("--bits", type=int, choices=[32, 64])
    parser.add_argument("--relro", choices=["full", "none"])
    parser.add_argument("--isa")
    parser.add_argument("--abi", choices=["soft-float", "hard-float", "o32", "n64", "elfv2"])
    parser.add_argument("--forbid-glibc", action="store_true")
    parser.add_argument("--objdump")
    parser.add_argument("--pointer-authentication", action="store_true")
    parser.add_argument("--main-calls", action="append", default=[])
    parser.add_argument("--build")
    parser.add_argument("--compiled-with", action="append", default=[])
    parser.add_argument("--build-id", action="store_true")
    parser.add_argument("--comment", action="store_true")
    parser.add_argument("--fortify-level", type=int)
    args = parser.parse_args(argv)
    if (args.comment or args.fortify_level is not None) and not args.build:
        fail("--comment and --fortify-level need --build")

    dump = run([args.readelf, "-hldW", args.executable])
    if args.machine:
        check_machine(dump, args.machine)
    claims = []
    if args.isa or args.abi:
        check_cpu(dump, attributes_of(args.readelf, args.executable), args.isa, args.abi)
        # lld gives an ARM program the attributes of its first object, musl's
        # start file: the compiler's own objects say what it made.
        for obj in build_flags.compiled_objects(args.build, "qdv") if args.build else []:
            try:
                check_cpu(run([args.readelf, "-hW", obj]), attributes_of(args.readelf, obj),
                          args.isa, args.abi)
            except CheckFailed as failure:
                fail(f"{obj}: {failure}")
        claims.append(f"built for {' '.join(filter(None, [args.isa, args.abi]))}")
    if args.bits:
        compiled = build_flags.compiled_objects(args.build, "qdv") if args.build else []
        objects = {str(obj): run([args.readelf, "-hW", obj]) for obj in compiled}
        check_ident(dump, args.bits, objects)
        claims.append(f"ELF{args.bits}")
    check_layout(dump)
    if args.static_pie:
        check_static_pie(dump)
    if args.relro:
        check_relro(dump, args.relro)
    if args.forbid_glibc:
        with open(args.executable, "rb") as program:
            if b"GLIBC" in program.read():
                fail("contains glibc (the string GLIBC)")
    if args.pointer_authentication or args.main_calls:
        objdump = shutil.which(args.objdump or "") if args.objdump else None
        if not objdump:
            fail(f"the disassembler '{args.objdump}' is not installed")
        disassembly = main_disassembly(objdump, args.executable)
        if args.pointer_authentication:
            check_pointer_authentication(disassembly)
            claims.append("pointer authentication in main")
        check_calls(disassembly, args.main_calls)
        claims += [f"main calls {name}" for name in args.main_calls]
    claims += build_flags.check_build(args.build, args.compiled_with)
    if args.build_id:
        claims.append(check_build_id(args.readelf, args.executable, args.build))
    if args.comment:
        claims.append(check_comment(args.readelf, args.executable, args.build))
    if args.fortify_level is not None:
        build_flags.check_fortify_level(args.build, args.fortify_level)
        claims.append(f"glibc's fortify level {args.fortify_level}")
    return f"{args.executable}: the image holds what the build promises " \
           f"({', '.join(['headers and data not executable'] + claims)})"


if __name__ == "__main__":
    main(check)
