"""syscalls.py --executable E --c-library C [--allow-list L --processor P] --work-dir D
              [--tracer strace|qemu] [--strace S] [--launcher COMMAND...]

Runs E with its standard output on a pipe and then on a file, traces every
system call it makes, and fails on any call that the allow-list L does not
allow: a program that writes only to fd 1 has no reason to open, create or
remove a file, read a descriptor, sleep or start a process.

The strace tracer (the default) runs strace -f on the launcher and E, so it
suits programs the host runs; qemu passes -strace to the launcher, a qemu
user emulator, which then logs the guest's calls itself, as the guest makes
them. --launcher takes the rest of the command line.

It also fails unless the output reaches the pipe or file in the write calls
(write, writev or their p- forms) that the buffering of the C library
(--c-library) alone makes: one, or for musl, the first line and the rest. A
flush or an unbuffered stream of the program's own writes it in more.
strace names the pipe or file that each descriptor is (-y), so the writes
are found through whatever descriptor a launcher such as Wine gives them;
qemu's trace is the guest's own, whose standard output is fd 1. Without
--allow-list only the writes are checked: Wine's own calls are its own.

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


# Far above a traced start under qemu or Wine on a busy machine of two cores.
GUARD = 600
WRITES = ("write", "writev", "pwrite64", "pwritev", "pwritev2")
TRACED = re.compile(r"^(?:([0-9]+) +)?([a-z_0-9]+)\( *([0-9]+) *,(.*)\) += +(-?[0-9]+)(?: .*)?$")
RESUMED = re.compile(r"^([0-9]+) +<\.\.\. [a-z_0-9]+ resumed>(.*)$")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
ESCAPES = {"\t": "\\t", "\n": "\\n", "\v": "\\v", "\f": "\\f", "\r": "\\r", '"': '\\"',
           "\\": "\\\\"}


def strace_escaped(text):
    """text as strace prints a buffer of it, for plain ASCII text."""
    return "".join(ESCAPES.get(c, c) if " " <= c <= "~" or c in ESCAPES else f"\\{ord(c):o}"
                   for c in text)


def joined(trace):
    """The lines of an strace -f trace, each call that another process's
    calls interrupted (<unfinished ...>) joined with its resumption."""
    lines = []
    unfinished = {}
    for line in trace.splitlines():
        line = line.strip()
        resumed = RESUMED.match(line)
        if line.endswith("<unfinished ...>"):
            unfinished[line.split(" ", 1)[0]] = line[:-len("<unfinished ...>")].rstrip()
        elif resumed and resumed[1] in unfinished:
            lines.append(unfinished.pop(resumed[1]) + resumed[2])
        else:
            lines.append(line)
    return lines


def output_writes(trace, output=None):
    """The results of the write calls in trace that reach the output. Where
    strace shows the data (output given), the output's descriptor is the one
    that its first bytes were written to, in the process that wrote them,
    whatever its number; in qemu's trace, which shows no data, it is fd 1."""
    escaped = strace_escaped(output) if output is not None else None
    target = None if escaped is not None else (None, "1")
    counts = []
    for line in joined(trace):
        found = TRACED.match(line)
        if not found or found[2] not in WRITES:
            continue
        descriptor = (found[1], found[3]) if escaped is not None else (None, found[3])
        if target is None:
            data = QUOTED.search(found[4])
            if data and data[1] and escaped.startswith(data[1]):
                target = descriptor
        if descriptor == target:
            counts.append(int(found[5]))
    return counts


def expected_writes(output, c_library):
    """The writes in which a C library's standard output, buffered as the
    program leaves it, hands output to a pipe or file. musl's stdout starts
    line-buffered and asks whether fd 1 is a terminal only at its first
    write, which the first line's newline makes; glibc and Microsoft's C
    runtime know that before the first byte, and write once, at exit."""
    if c_library == "musl" and "\n" in output[:-1]:
        first = output.index("\n") + 1
        return [first, len(output) - first]
    if c_library in ("musl", "glibc", "mingw-w64"):
        return [len(output)]
    fail(f"how {c_library} buffers standard output is not known here")


def judge_writes(counts, output, where, c_library):
    """Fails unless counts are the writes that c_library makes of output."""
    if not output:
        fail(f"nothing reached the {where}: is the program working?")
    expected = expected_writes(output, c_library)
    if counts != expected:
        fail(f"the {len(output)} bytes of output reached the {where} in write calls of "
             f"{counts} bytes, where {c_library}'s buffering alone writes {expected}: the "
             "program flushes or changes the buffering of standard output itself")


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--executable", required=True)
    parser.add_argument("--allow-list")
    parser.add_argument("--processor")
    parser.add_argument("--c-library", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--tracer", choices=["strace", "qemu"], default="strace")
    parser.add_argument("--strace", default="strace")
    parser.add_argument("--launcher", nargs=argparse.REMAINDER, default=[])
    args = parser.parse_args(argv)
    entries = None
    if args.allow_list:
        if not args.processor:
            fail("an allow-list holds for a processor: give --processor")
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
            try:
                if output == "pipe":
                    program = subprocess.Popen(command, stdin=stdin, stdout=subprocess.PIPE,
                                               stderr=errors)
                    reader = subprocess.run(["cat"], stdin=program.stdout, stdout=out,
                                            timeout=GUARD)
                    program.stdout.close()
                    statuses = [program.wait(timeout=GUARD), reader.returncode]
                else:
                    statuses = [subprocess.run(command, stdin=stdin, stdout=out, stderr=errors,
                                               timeout=GUARD).returncode]
            except subprocess.TimeoutExpired:
                if output == "pipe":
                    program.kill()
                    program.wait()
                fail(f"time ran out after {GUARD} s waiting for {' '.join(command)} to end, "
                     f"its output on a {output}")
        if any(statuses):
            fail(f"{' '.join(command)} with its output on a {output}: exit statuses {statuses}")
        trace = trace_file.read_text(errors="replace")
        written = (work / f"{output}.out").read_bytes().decode("ascii", errors="replace")
        judge_writes(output_writes(trace, written if args.tracer == "strace" else None),
                     written, output, args.c_library)
        if entries is None:
            continue
        denied = denied_calls(trace, entries, args.tracer)
        if denied:
            fail(f"{args.executable}, its output on a {output}, made calls that "
                 f"{args.allow_list} does not allow:\n  " + "\n  ".join(denied))
    if entries is None:
        return f"{args.executable} writes its output as {args.c_library} buffers it"
    return f"{args.executable} writes its output as {args.c_library} buffers it and makes " \
           f"only calls that the {len(entries)} entries of {args.allow_list} allow on {args.processor}"


if __name__ == "__main__":
    main(check)
