"""Shows syscalls.py traces it must reject, one per way a start can make a
call it has no reason to make, against the project's own allow-lists."""

import os
import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import syscalls  # noqa: E402
from common import CheckFailed  # noqa: E402

LISTS = pathlib.Path(__file__).resolve().parent.parent / "syscalls"

# A start of the musl build as strace -f prints it, and as qemu -strace does.
MUSL_STRACE = """\
4242  execve("/build/qdv", ["/build/qdv"], 0x7ffd2a0e8f50 /* 20 vars */) = 0
4242  arch_prctl(ARCH_SET_FS, 0x7f7b2e9f9b48) = 0
4242  set_tid_address(0x7f7b2e9f9f90) = 4242
4242  ioctl(1, TIOCGWINSZ, 0x7ffd6a4c8c10) = -1 ENOTTY (Inappropriate ioctl for device)
4242  writev(1, [{iov_base="QDV.\\n", iov_len=5}, {iov_base="Tomelvik", iov_len=8}], 2) = 13
4242  exit_group(0)                     = ?
"""
MUSL_QEMU = """\
4243 set_tid_address(0x0000005500825f90) = 4243
4243 ioctl(1,TIOCGWINSZ,0x0000005502c0ebf8) = -1 errno=25 (Inappropriate ioctl for device)
4243 writev(1,0x5502c0eb90,0x2) = 13
4243 exit_group(0)
"""

# (name, the line added to or put in place of a line of MUSL_STRACE)
FAULTS = [
    ("a write to standard error", ("writev(1,", "writev(2,")),
    ("a write to descriptor 12", ("writev(1,", "writev(12,")),
    ("an open", "4242  openat(AT_FDCWD, \"/etc/qdv\", O_RDONLY) = 3"),
    ("a read of standard input", "4242  read(0, \"a line\", 1024) = 31"),
    ("a file made", "4242  creat(\"out\", 0644) = 3"),
    ("a file removed", "4242  unlink(\"out\") = 0"),
    ("a sleep", "4242  nanosleep({tv_sec=1, tv_nsec=0}, NULL) = 0"),
    ("a second program started", "4242  execve(\"/bin/sh\", [\"sh\"], 0x0 /* 0 vars */) = 0"),
    ("a failing exit", ("exit_group(0)", "exit_group(1)")),
    ("a signal", "4242  --- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER} ---"),
]


def spoiled(trace, fault):
    if isinstance(fault, tuple):
        return trace.replace(*fault)
    lines = trace.splitlines()
    return "\n".join(lines[:2] + [fault] + lines[2:]) + "\n"


class AllowList(unittest.TestCase):
    def setUp(self):
        self.musl = syscalls.parse_allow_list((LISTS / "musl.txt").read_text(), "x86_64")

    def test_good_starts_pass(self):
        self.assertEqual(syscalls.denied_calls(MUSL_STRACE, self.musl, "strace"), [])
        self.assertEqual(syscalls.denied_calls(MUSL_QEMU, self.musl, "qemu"), [])

    def test_each_stray_call_is_denied(self):
        for name, fault in FAULTS:
            with self.subTest(name):
                self.assertNotEqual(
                    syscalls.denied_calls(spoiled(MUSL_STRACE, fault), self.musl, "strace"), [])

    def test_qemu_traces_have_no_start_of_their_own(self):
        trace = '4243 execve("/bin/sh",0x1,0x2) = 0\n' + MUSL_QEMU
        self.assertEqual(len(syscalls.denied_calls(trace, self.musl, "qemu")), 1)

    def test_an_empty_trace_fails(self):
        with self.assertRaisesRegex(CheckFailed, "is strace working"):
            syscalls.denied_calls("4242  execve(\"/build/qdv\") = 0\n", self.musl, "strace")

    def test_an_empty_allow_list_fails(self):
        with self.assertRaisesRegex(CheckFailed, "allows nothing"):
            syscalls.parse_allow_list("# nothing\n\n", "x86_64")
        with self.assertRaisesRegex(CheckFailed, "allows nothing"):
            syscalls.parse_allow_list("i686: set_thread_area\n", "x86_64")

    def test_the_glibc_list_allows_writes_to_standard_output_only(self):
        glibc = syscalls.parse_allow_list((LISTS / "glibc.txt").read_text(), "x86_64")
        write = '4242  write(1, "QDV.\\nTomelvik", 13) = 13\n'
        start = '4242  execve("/build/qdv") = 0\n'
        self.assertEqual(syscalls.denied_calls(start + write, glibc, "strace"), [])
        for fd in ("2", "12", "3"):
            with self.subTest(fd):
                trace = start + write.replace("write(1,", f"write({fd},")
                self.assertNotEqual(syscalls.denied_calls(trace, glibc, "strace"), [])

    def test_a_processors_entries_hold_for_it_only(self):
        text = (LISTS / "musl.txt").read_text()
        start = MUSL_QEMU
        thread_pointer = {"x86_64": "4243 arch_prctl(ARCH_SET_FS,0x7f7b2e9f9b48) = 0\n",
                          "i686": "4243 set_thread_area(0xffd0c9d0) = 0\n"}
        for processor in ("x86_64", "i686", "aarch64", "s390x"):
            entries = syscalls.parse_allow_list(text, processor)
            for owner, call in thread_pointer.items():
                with self.subTest(processor=processor, call=owner):
                    denied = syscalls.denied_calls(call + start, entries, "qemu")
                    self.assertEqual(denied == [], owner == processor, denied)


# The writes of a start as each C library makes them, traced here: musl's
# under strace and under qemu, glibc's, and the C runtime's under Wine, which
# writes through a descriptor of its own while other threads run.
OUTPUT = "QDV.\nTomelvik"
WRITES = {
    "musl": ("""\
27669 ioctl(1, TIOCGWINSZ, 0x7fff1e9b4020) = -1 ENOTTY (Inappropriate ioctl for device)
27669 writev(1, [{iov_base="QDV.", iov_len=4}, {iov_base="\\n", iov_len=1}], 2) = 5
27669 writev(1, [{iov_base="Tomelvik", iov_len=8}, {iov_base=NULL, iov_len=0}], 2) = 8
27669 exit_group(0)                     = ?
""", OUTPUT, True),
    "musl, qemu": ("""\
4243 ioctl(1,TIOCGWINSZ,0x0000005502c0ebf8) = -1 errno=25 (Inappropriate ioctl for device)
4243 writev(1,0x5502c0eb90,0x2) = 5
4243 writev(1,0x5502c0eb90,0x2) = 8
4243 exit_group(0)
""", OUTPUT, False),
    "glibc": ("""\
4242  newfstatat(1, "", {st_mode=S_IFIFO|0600, st_size=0, ...}, AT_EMPTY_PATH) = 0
4242  write(1, "QDV.\\nTomelvik", 13) = 13
4242  exit_group(0)                     = ?
""", OUTPUT, True),
    "mingw-w64": ("""\
29163 pread64(8, "QDV.\\0Tomelvik\\0\\0"..., 3584, 30208) = 3584
29163 write(11, "QDV.\\r\\nTomelvik", 14 <unfinished ...>
29170 write(4, "\\1\\0\\0\\0", 4) = 4
29163 <... write resumed>) = 14
29170 write(11, "\\1", 1) = 1
""", "QDV.\r\nTomelvik", True),
}
class Writes(unittest.TestCase):
    def test_each_c_librarys_own_writes_pass(self):
        for kind, (trace, output, shows_data) in WRITES.items():
            library = kind.split(",")[0]
            with self.subTest(kind):
                counts = syscalls.output_writes(trace, output if shows_data else None)
                syscalls.judge_writes(counts, output, "pipe", library)

    def test_writes_that_are_not_the_c_librarys_fail(self):
        cases = {
            "musl": ([13], [4, 1, 8], [5], [5, 8, 0]),
            "glibc": ([5, 8], [4, 1, 8], [5], [13, 0]),
            "mingw-w64": ([6, 8], [4, 2, 8], [6], []),
        }
        output = {"musl": OUTPUT, "glibc": OUTPUT, "mingw-w64": "QDV.\r\nTomelvik"}
        for library, wrong in cases.items():
            for counts in wrong:
                with self.subTest(library=library, counts=counts):
                    with self.assertRaisesRegex(CheckFailed, "buffering of standard output"):
                        syscalls.judge_writes(list(counts), output[library], "file", library)

    def test_nothing_written_fails(self):
        with self.assertRaisesRegex(CheckFailed, "nothing reached the pipe"):
            syscalls.judge_writes([], "", "pipe", "glibc")

    def test_an_unknown_c_library_fails(self):
        with self.assertRaisesRegex(CheckFailed, "not known here"):
            syscalls.judge_writes([13], OUTPUT, "pipe", "uclibc")

    def test_the_outputs_descriptor_is_found_by_its_data(self):
        trace = WRITES["mingw-w64"][0]
        # A write of the output's first bytes through another descriptor,
        # then the rest through the first: both are the program's.
        split = trace.replace('write(11, "QDV.\\r\\nTomelvik", 14 <unfinished ...>',
                              'write(11, "QDV.\\r\\n", 6 <unfinished ...>').replace(
            ") = 14", ") = 6") + '29163 write(11, "Tomelvik", 8) = 8\n'
        self.assertEqual(syscalls.output_writes(split, "QDV.\r\nTomelvik"), [6, 8])
        # Another process's writes to its own descriptor 11 do not count.
        self.assertEqual(syscalls.output_writes(trace, "QDV.\r\nTomelvik"), [14])

    def test_qemu_counts_fd_1_only(self):
        trace = WRITES["musl, qemu"][0] + "4243 writev(2,0x5502c0eb90,0x2) = 3\n"
        self.assertEqual(syscalls.output_writes(trace), [5, 8])



# A start of the musl build with its writes as musl makes them, which a fake
# strace writes where -o says and the output with it.
MUSL_START = "\n".join(MUSL_STRACE.splitlines()[:3]) + "\n" + WRITES["musl"][0]
FAKE_STRACE = """#!/bin/sh
# strace -f -qq -o TRACE [launcher] program
cp "${0%/*}/trace" "$4"
printf 'QDV.\\nTomelvik'
"""
MUSL_LIST = str(LISTS / "musl.txt")
WAITS = "#!/bin/sh\nexec sleep 30\n"

# (name, the fake strace, the trace it gives, the check's arguments, what the
# failure must say, or None where it must pass); the one that waits is given
# a guard of 1 s, the others keep the check's own.
RUNS = [
    ("a start the list allows", FAKE_STRACE, MUSL_START,
     ["--allow-list", MUSL_LIST, "--processor", "x86_64"], None),
    ("an open the list denies", FAKE_STRACE, spoiled(MUSL_START, FAULTS[2][1]),
     ["--allow-list", MUSL_LIST, "--processor", "x86_64"], "made calls that .* does not allow"),
    ("an allow-list without a processor", FAKE_STRACE, MUSL_START, ["--allow-list", MUSL_LIST],
     "give --processor"),
    ("the qemu tracer without the emulator", FAKE_STRACE, MUSL_START, ["--tracer", "qemu"],
     "needs the emulator as --launcher"),
    ("a start that fails", FAKE_STRACE.replace("printf", "exit 3; printf"), MUSL_START, [],
     r"with its output on a pipe: exit statuses \[3, 0\]"),
    ("a start that waits", WAITS, MUSL_START, [],
     "time ran out after 1 s waiting for .* pipe"),
]


class Runs(unittest.TestCase):
    """Whole checks, each of a start that a fake strace makes up."""

    def test_each_start_is_judged(self):
        self.addCleanup(setattr, syscalls, "GUARD", syscalls.GUARD)
        guard = syscalls.GUARD
        for name, script, trace, arguments, message in RUNS:
            syscalls.GUARD = 1 if script == WAITS else guard
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                work = pathlib.Path(folder)
                tracer = work / "strace"
                tracer.write_text(script)
                tracer.chmod(0o755)
                (work / "trace").write_text(trace)
                command = ["--executable", "/bin/true", "--c-library", "musl",
                           "--work-dir", str(work / "w"), "--strace", str(tracer), *arguments]
                if message is None:
                    self.assertIn("only calls that", syscalls.check(command))
                else:
                    with self.assertRaisesRegex(CheckFailed, message):
                        syscalls.check(command)


if __name__ == "__main__":
    unittest.main()
