"""syscalls.py --executable E --allow-list L --processor P --work-dir D
              [--tracer strace|qemu] [--strace S] [--launcher COMMAND...]

Runs E with its standard output on a pipe and then on a file, traces every
system call it makes, and fails on any call that the allow-list L does not
allow: a program that writes only to fd 1 has no reason to open, create or
remove a file, read a descriptor, sleep or start a process.

The strace tracer (the default) runs strace -f on the launcher and E, so it
suits programs the host runs; qemu passes -strace to the launcher, a qemu
user emulator, which then logs the guest's calls itself, as the guest makes
them. --launcher takes the rest of the command line.

An entry of L is a call's name and, optionally, the opening of its
arguments; spaces do not count, since strace and qemu space arguments
differently, and the opening must end where an argument ends. An entry
that names processors before a colon holds for those only (P, as CMake
names it: x86_64, i686, aarch64...).
"""

import argparse
import pathlib
import re
import shutil
import subprocess

from common import fail, main

CALL = re.compile(r"^(?:[0-9]+ +)?([a-z_0-9]+)(\(.*)$")


def parse_allow_list(text, processor):
    """The entries that apply to processor: those for every processor, and
    those that name it before a colon ("x86_64,i686: entry")."""
    entries = []
    for line in text.splitlines():
        entry = line.split("#", 1)[0].replace(" ", "").strip()
        qualified = re.match(r"^([a-z0-9_,]+):(.*)$", entry)
        if qualified:
            if processor not in qualified[1].split(","):
                continue
            entry = qualified[2]
        if entry:
            entries.append(entry)
    if not entries:
        fail("the allow-list allows nothing")
    return entries


def allows(entry, name, call):
    if "(" not in entry:
        return name == entry
    if not call.startswith(entry):
        return False
    rest = call[len(entry):]
    return entry.endswith(")") or rest[:1] in (",", ")")


def denied_calls(trace, entries, tracer):
    """The lines of trace that no entry allows; fails when it holds no calls."""
    denied = []
    calls = 0
    for line in trace.splitlines():
        if not line.strip():
            continue
        found = CALL.match(line)
        if not found:
            denied.append(line)  # a signal, say
            continue
        name = found[1]
        call = (found[1] + found[2]).replace(" ", "")
        calls += 1
        # strace's own start of the program, once, before anything else.
        if tracer == "strace" and calls == 1 and name == "execve":
            continue
        if not any(allows(entry, name, call) for entry in entries):
            denied.append(line)
    if calls < 2:
        fail(f"no system calls traced: is {tracer} working?")
    return denied


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--executable", required=True)
    parser.add_argument("--allow-list", required=True)
    parser.add_argument("--processor", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--tracer", choices=["strace", "qemu"], default="strace")
    parser.add_argument("--strace", default="strace")
    parser.add_argument("--launcher", nargs=argparse.REMAINDER, default=[])
    args = parser.parse_args(argv)
    entries = parse_allow_list(pathlib.Path(args.allow_list).read_text(), args.processor)

    work = pathlib.Path(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    # Something to read, so that a read would find data rather than wait.
    (work / "input").write_text("a line that nobody should read\n")
    if args.tracer == "qemu" and not args.launcher:
        fail("the qemu tracer needs the emulator as --launcher")

    for output in ("pipe", "file"):
        trace_file = work / f"{output}.trace"
        if args.tracer == "strace":
            command = [args.strace, "-f", "-qq", "-o", str(trace_file), *args.launcher,
                       args.executable]
        else:
            # -D keeps the trace apart from the program's standard error.
            command = [args.launcher[0], "-D", str(trace_file), "-strace", *args.launcher[1:],
                       args.executable]
        with open(work / "input") as stdin, open(work / f"{output}.out", "wb") as out, \
                open(work / f"{output}.errors", "wb") as errors:
            if output == "pipe":
                program = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE,
                                           stderr=errors)
                reader = subprocess.run(["cat"], stdin=program.stdout, stdout=out)
                program.stdout.close()
                statuses = [program.wait(), reader.returncode]
            else:
                statuses = [subprocess.run(command, stdin=stdin, stdout=out,
                                           stderr=errors).returncode]
        if any(statuses):
            fail(f"{' '.join(command)} with its output on a {output}: exit statuses {statuses}")
        denied = denied_calls(trace_file.read_text(errors="replace"), entries, args.tracer)
        if denied:
            fail(f"{args.executable}, its output on a {output}, made calls that "
                 f"{args.allow_list} does not allow:\n  " + "\n  ".join(denied))
    return f"{args.executable} makes only calls that the {len(entries)} entries of " \
           f"{args.allow_list} allow on {args.processor}"


if __name__ == "__main__":
    main(check)
