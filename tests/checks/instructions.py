"""instructions.py --valgrind V --executable E --limit N --work-dir D

A guard, not a benchmark: fails when one start of E, output on a file,
executes N instructions or more by valgrind's count, which does not vary
from run to run. N stands far above a normal start, so that only a busy
loop or a stray initialisation reaches it; bench/ measures speed.
"""

import argparse
import pathlib
import re
import shutil
import subprocess

from common import fail, main


def instructions(status, report):
    """The count callgrind reports; fails unless the run went well."""
    found = re.search(r"^==[0-9]+== Collected : ([0-9]+)$", report, re.MULTILINE)
    if status != 0 or not found:
        fail(f"valgrind failed ({status}):\n{report}")
    return int(found[1])


def check_bound(count, limit):
    if count >= limit:
        fail(f"one start executes {count} instructions, at or above the bound of {limit}")


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--valgrind", required=True)
    parser.add_argument("--executable", required=True)
    parser.add_argument("--limit", type=int, required=True)
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args(argv)
    work = pathlib.Path(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    with open(work / "output", "wb") as output:
        result = subprocess.run([args.valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                 args.executable], stdin=subprocess.DEVNULL, stdout=output,
                                stderr=subprocess.PIPE, text=True, cwd=work)
    count = instructions(result.returncode, result.stderr)
    check_bound(count, args.limit)
    return f"one start of {args.executable} executes {count} instructions (bound {args.limit})"


if __name__ == "__main__":
    main(check)
