"""folders.py --source-dir S --work-dir W --generator G [--cmake C]

Configures the sources in build folders of a table of names, as users name
folders. Fails unless those with a space, a single quote, non-ASCII, a $ or
over 200 characters configure, and those CMake cannot build in (a double
quote or a semicolon in the path) are refused before the compiler checks,
with an error that names the folder and says what to do.
"""

import argparse
import pathlib
import shutil
import subprocess

from common import fail, main

REFUSAL = "CMake cannot build from or in a folder whose path holds"


def cases():
    """(what the name holds, the folder's name, whether it configures)."""
    return [("a space, a quote, non-ASCII, over 200 characters",
             "tree 'ünïcødé' " + "l" * 200, True),
            ("a dollar", "tree $HOME", True),
            ("a double quote", 'tree "q"', False),
            ("a semicolon", "tree a;b", False)]


def judge(what, accepted, status, output, folder):
    said = " ".join(output.split())
    if accepted and status != 0:
        fail(f"a build folder with {what} did not configure ({status}):\n{output}")
    if not accepted:
        if status == 0:
            fail(f"a build folder with {what} configured, though CMake cannot build there")
        if REFUSAL not in said or f"'{folder}'" not in said:
            fail(f"a build folder with {what} was refused without naming it:\n{output}")
        if "compiler identification" in said:
            fail(f"a build folder with {what} was refused only after the compiler checks")


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args(argv)
    work = pathlib.Path(args.work_dir).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    for what, name, accepted in cases():
        folder = work / name
        result = subprocess.run([args.cmake, "-S", args.source_dir, "-B", str(folder), "-G",
                                 args.generator, "-DBUILD_TESTING=OFF"],
                                capture_output=True, text=True)
        judge(what, accepted, result.returncode, result.stdout + result.stderr, folder)
    shutil.rmtree(work, ignore_errors=True)
    return f"{len(cases())} build folders: each configured, or was refused naming it, as it should"


if __name__ == "__main__":
    main(check)
