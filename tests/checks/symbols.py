"""symbols.py --nm NM --build-dir B

Fails unless the objects compiled from qdv's own sources in the build tree
B (CMakeFiles/qdv.dir) call nothing but puts and printf, and what the
compiler itself adds for its target. A call to getenv, setlocale, fflush,
setvbuf or any other function would read or change what the output may not
depend on, and the same bytes on standard output would not show it.
"""

import argparse
import pathlib

from common import fail, main, run

# What a compile of main may leave undefined, beside puts, and why.
COMPILER_ADDED = {
    "printf": "the formatted print itself",
    "__printf_chk": "glibc's _FORTIFY_SOURCE form of printf",
    "__mingw_vfprintf": "MinGW-w64's printf, written inline in its <stdio.h>",
    "__imp___acrt_iob_func": "MinGW-w64's stdout, for that inline printf",
    "__main": "MinGW-w64 GCC's call of the static constructors from main",
    "__stack_chk_fail": "the stack protector's failure path",
    "__stack_chk_guard": "the stack protector's canary, where it is a global",
    "__aeabi_unwind_cpp_pr0": "ARM EHABI's personality routine for short frames",
    "__aeabi_unwind_cpp_pr1": "ARM EHABI's personality routine, as GCC names it",
    "_gp_disp": "MIPS o32 position-independent code's GOT pointer",
    ".TOC.": "the POWER ELFv2 table of contents pointer",
    "_GLOBAL_OFFSET_TABLE_": "i386 position-independent code's GOT",
}
# A sanitizer's instrumentation, in the asan preset's builds.
INSTRUMENTATION = ("__asan_", "__ubsan_", "__sanitizer_")
REQUIRED = "puts"


def undefined_symbols(nm_output):
    """The names that nm -u lists, one a line as "U name" or "name"."""
    names = set()
    for line in nm_output.splitlines():
        fields = line.split()
        if fields:
            names.add(fields[-1])
    return names


def judge(names):
    """The names that no allowance covers; fails when puts is not among
    names, as then the objects looked at are not the program's."""
    if REQUIRED not in names:
        fail(f"no call of {REQUIRED} among the undefined symbols {sorted(names)}: "
             "is this qdv's main?")
    return sorted(name for name in names - {REQUIRED} - set(COMPILER_ADDED)
                  if not name.startswith(INSTRUMENTATION))


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--nm", required=True)
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args(argv)
    folder = pathlib.Path(args.build_dir) / "CMakeFiles" / "qdv.dir"
    objects = sorted(p for p in folder.rglob("*") if p.suffix in (".o", ".obj"))
    if not objects:
        fail(f"no object files under {folder}: is {args.build_dir} a build of qdv?")
    names = set()
    for obj in objects:
        names |= undefined_symbols(run([args.nm, "-u", str(obj)]))
    extra = judge(names)
    if extra:
        fail(f"{', '.join(map(str, objects))} call {', '.join(extra)}: the program may call "
             f"only {REQUIRED} and printf")
    return f"{len(objects)} object(s) of qdv call only {', '.join(sorted(names))}"


if __name__ == "__main__":
    main(check)
