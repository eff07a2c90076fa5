"""The flags a CMake build tree compiles a target's C++ sources with, as its
generator would run them: the checks of built programs hold the build to
what it claims (an optimised release, say) from these."""

import pathlib
import re
import shlex

from common import fail, run


def unwrapped(arguments):
    """The compiler's own command: CMake runs clang-tidy and cppcheck as
    `cmake -E __run_co_compile ... -- <compiler> ...`, which then compiles."""
    if "__run_co_compile" in arguments[:3] and "--" in arguments:
        return arguments[arguments.index("--") + 1:]
    return arguments


def compile_commands(build_dir, target, ninja="ninja"):
    """The argument vectors that compile <target>'s C++ sources in
    <build_dir>, a Ninja or Makefile build tree."""
    build_dir = pathlib.Path(build_dir)
    if (build_dir / "build.ninja").exists():
        commands = run([ninja, "-C", str(build_dir), "-t", "commands", target]).splitlines()
        # Split first: the source's path may hold spaces.
        compiles = [arguments for arguments in map(unwrapped, map(shlex.split, commands))
                    if any(flag == "-c" and source.endswith(".cpp")
                           for flag, source in zip(arguments, arguments[1:]))]
    else:
        flags_file = build_dir / "CMakeFiles" / f"{target}.dir" / "flags.make"
        if not flags_file.exists():
            fail(f"{build_dir} is neither a Ninja nor a Makefile build of {target}")
        compiles = [shlex.split(line.split("=", 1)[1])
                    for line in flags_file.read_text().splitlines()
                    if line.startswith("CXX_FLAGS")]
    if not compiles:
        fail(f"no C++ compile of {target} in {build_dir}")
    return compiles


def compiled_objects(build_dir, target, ninja="ninja"):
    """The object files that <build_dir>'s compiles of <target> write."""
    objects = []
    for arguments in compile_commands(build_dir, target, ninja):
        if "-o" in arguments[:-1]:
            objects.append(pathlib.Path(build_dir, arguments[arguments.index("-o") + 1]))
    if not objects:
        fail(f"no compile of {target} in {build_dir} names its object file")
    return objects


def optimisation_level(arguments):
    """The level the last -O option gives (the compilers' own rule), '0' without one."""
    level = "0"
    for argument in arguments:
        if argument.startswith("-O"):
            level = argument[2:] or "1"
    return level


def check_optimised(compiles):
    """Fails unless every compile optimises for speed or size: at -O0 or -Og
    fortification does nothing and the program is not what a release is."""
    for arguments in compiles:
        level = optimisation_level(arguments)
        if level not in ("1", "2", "3", "s", "z", "fast"):
            fail(f"compiled at -O{level}, not optimised: {shlex.join(arguments)}")


def check_compiled_with(compiles, flags):
    """Fails unless every compile has each of flags (a hardening flag, say)."""
    for arguments in compiles:
        for flag in flags:
            if flag not in arguments:
                fail(f"compiled without {flag}: {shlex.join(arguments)}")


def check_build(build_dir, flags):
    """What the image checks hold a build to: with build_dir, every compile
    of qdv optimised and with each of flags; the claims made, for the report."""
    if not build_dir:
        if flags:
            fail("--compiled-with needs --build")
        return []
    compiles = compile_commands(build_dir, "qdv")
    check_optimised(compiles)
    check_compiled_with(compiles, flags)
    return ["optimised"] + flags


def link_command(build_dir, target, ninja="ninja"):
    """The argument vector that links <target> in <build_dir>, to be run there."""
    build_dir = pathlib.Path(build_dir)
    if (build_dir / "build.ninja").exists():
        commands = run([ninja, "-C", str(build_dir), "-t", "commands", target]).splitlines()
        line = commands[-1] if commands else ""
    else:
        link_file = build_dir / "CMakeFiles" / f"{target}.dir" / "link.txt"
        if not link_file.exists():
            fail(f"{build_dir} is neither a Ninja nor a Makefile build of {target}")
        line = link_file.read_text().splitlines()[0]
    words = shlex.split(line)
    # CMake's Ninja generator wraps the link in ": && ... && :".
    while words[:2] == [":", "&&"]:
        words = words[2:]
    while words[-2:] == ["&&", ":"]:
        words = words[:-2]
    if "-o" not in words[:-1] or "&&" in words:
        fail(f"the last command that makes {target} in {build_dir} is no single link: {line}")
    return words


def with_output(arguments, output):
    """A compile or link command that writes output instead."""
    arguments = list(arguments)
    arguments[arguments.index("-o") + 1] = str(output)
    return arguments


def predefined_macros(arguments, cwd):
    """{name: value} of the macros that a compile command leaves defined
    (-E -dM), as the compiler itself sees the source with those flags."""
    kept, skip = [], False
    for argument in arguments:
        if skip:
            skip = False
        elif argument in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
        elif argument not in ("-c", "-MD", "-MMD"):
            kept.append(argument)
    listing = run([*kept, "-E", "-dM"], cwd=cwd)
    return dict(re.findall(r"^#define (\w+) ?(.*)$", listing, re.MULTILINE))


def check_fortify_level(build_dir, level):
    """Fails unless every compile of qdv leaves glibc's fortify level at level,
    whatever cancels it later on the line (-U_FORTIFY_SOURCE, -O0)."""
    for arguments in compile_commands(build_dir, "qdv"):
        found = predefined_macros(arguments, build_dir).get("__USE_FORTIFY_LEVEL")
        if found != str(level):
            fail(f"the compile leaves glibc's __USE_FORTIFY_LEVEL at {found or 'nothing'}, "
                 f"not {level}: {shlex.join(arguments)}")
