"""harness_self_test.py QDV_TESTS WORK_DIR

Shows the case table (qdv_tests) fake programs that each get one thing
wrong, and fails unless every case that can see that thing fails, saying
why: a program that exits with 1, writes one byte more, writes to standard
error, reads standard input or waits, or that goes wrong for one argument
count, one argument length or one size of environment only, or parses its
environment itself or minds its size. A harness that passes them would pass
a broken qdv too.
"""

import json
import pathlib
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

OUTPUT = r"QDV.\nTomelvik"
NOT_CAPTURED = ("OutputClosed", "OutputToFullDevice", "OutputToBrokenPipe",
                "OutputToBrokenPipeDefaultSigpipe")
WAITING_INPUTS = ("InputSilentPipe", "InputSilentTerminal")


def everything(case):
    return True


# (fake, its shell script, the cases that must fail, what each failure must say)
FAKES = [
    ("exits-1", f"printf '{OUTPUT}'\nexit 1\n",
     # Where SIGPIPE keeps its default action, dying of it is allowed, and the
     # shell's printf does.
     lambda case: case != "OutputToBrokenPipeDefaultSigpipe", "exit status 1"),
    ("one-byte-more", f"printf '{OUTPUT}!'\n", lambda case: case not in NOT_CAPTURED,
     "Tomelvik!"),
    ("writes-standard-error", f"printf 'x' >&2\nprintf '{OUTPUT}'\n", everything,
     "nothing may reach standard error"),
    ("reads-standard-input", f"cat >/dev/null\nprintf '{OUTPUT}'\n",
     lambda case: case in ("InputHoldsData", "InputTerminalHoldsData", *WAITING_INPUTS),
     "standard input must be left unread|it must never wait"),
    # Faults that fire for one step of a sweep only: a count, a length, a size.
    ("fails-for-131-arguments", f"printf '{OUTPUT}'\n[ $# -ne 131 ] || exit 1\n",
     lambda case: case == "ArgumentCountSweep", "exit status 1(.|\n)*131 arguments"),
    ("misreads-an-argument-of-4097-bytes",
     f"extra=\nfor a; do [ ${{#a}} -ne 4097 ] || extra='!'; done\nprintf '{OUTPUT}%s' \"$extra\"\n",
     lambda case: case == "ArgumentLengthSweep", "Tomelvik!(.|\n)*4097 bytes"),
    # env lists the shell's own PWD besides what it was given.
    ("fails-for-113-variables",
     f"printf '{OUTPUT}'\n[ \"$(/usr/bin/env | /usr/bin/wc -l)\" -ne 114 ] || exit 1\n",
     lambda case: case == "EnvironmentCountSweep", "exit status 1(.|\n)*113 environment variables"),
    # What execve gave the shell, before it kept only the entries it understands.
    ("parses-its-environment",
     f"! /usr/bin/grep -qzv = /proc/$$/environ || printf 'x' >&2\nprintf '{OUTPUT}'\n",
     lambda case: case == "OddEnvironmentEntries", "nothing may reach standard error"),
    ("minds-a-huge-environment",
     f"printf '{OUTPUT}'\n[ \"$(/usr/bin/wc -c < /proc/$$/environ)\" -lt 1048576 ] || exit 1\n",
     lambda case: case == "EnvironmentToTheLimit", "exit status 1"),
    # Each such case waits for the hang guard: two of them show it.
    ("waits", f"sleep 600\nprintf '{OUTPUT}'\n",
     lambda case: case in ("NoArguments", "OutputToFile"), "it must never wait"),
]


def cases(harness):
    listing = subprocess.run([harness, "--gtest_list_tests", "--", "/bin/true"],
                             capture_output=True, text=True, check=True).stdout
    names, suite = [], ""
    for line in listing.splitlines():
        if not line.startswith(" "):
            suite = line.strip()
        elif line.strip():
            names.append(suite + line.split("#")[0].strip())
    return names


def outcome(harness, work, fake, test):
    """(passed, the failure messages) of test against the fake."""
    report = work / f"{fake.name}-{test.replace('/', '_')}.json"
    subprocess.run([harness, f"--gtest_filter={test}", f"--gtest_output=json:{report}", "--",
                    str(fake)], capture_output=True, timeout=900)
    if not report.exists():
        return False, [f"qdv_tests wrote no report for {test}"]
    result = json.loads(report.read_text())["testsuites"][0]["testsuite"][0]
    failures = [f["failure"] for f in result.get("failures", [])]
    return not failures, failures


def main(harness, work_dir):
    work = pathlib.Path(work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    names = cases(harness)
    if not names:
        sys.exit("qdv_tests lists no cases")
    jobs, faults = [], []
    for fake_name, script, must_fail, reason in FAKES:
        fake = work / fake_name
        fake.write_text("#!/bin/sh\n" + script)
        fake.chmod(0o755)
        seen_by = [test for test in names if must_fail(test.rsplit("/", 1)[-1])]
        # A case that has left the table sees nothing.
        if not seen_by:
            faults.append(f"no case sees a program that {fake_name.replace('-', ' ')}")
        jobs += [(fake, test, reason) for test in seen_by]
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda job: outcome(harness, work, job[0], job[1]), jobs))
    for (fake, test, reason), (passed, failures) in zip(jobs, results):
        if passed:
            faults.append(f"{test} passes a program that {fake.name.replace('-', ' ')}")
        elif not any(re.search(reason, failure) for failure in failures):
            faults.append(f"{test} fails a program that {fake.name.replace('-', ' ')}, but not "
                          f"saying /{reason}/:\n    " + "\n    ".join(failures))
    if faults:
        sys.exit("the case table does not catch what it must:\n  " + "\n  ".join(faults))
    shutil.rmtree(work, ignore_errors=True)
    print(f"every case fails each of the fakes {', '.join(f[0] for f in FAKES)} that it can see")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("\n")[0])
    main(sys.argv[1], sys.argv[2])
