"""rejections.py --checks-dir DIR --work-dir WORK

Runs every self-test in DIR (<name>_test.py) under python3-coverage, with
branch coverage, and fails unless every rejection of the checks in DIR (a
call of fail(), or faults.append() in a check that gathers its faults) is
reached by a self-test: a rejection that no bad input reaches could be
deleted, with nothing to notice. A self-test that fails fails this check; one that skips some of its cases (a tool missing)
ends it with status 77, as ctest's skip, naming it.
"""

import argparse
import ast
import collections
import json
import os
import pathlib
import shutil
import subprocess
import sys

from common import fail, main

SKIPPED = 77


def rejections(path):
    """{line number: the rejection's first line} of the check at path."""
    source = path.read_text(encoding="utf-8")
    lines = source.splitlines()
    found = {}
    for node in ast.walk(ast.parse(source)):
        if not isinstance(node, ast.Call):
            continue
        function = node.func
        if (isinstance(function, ast.Name) and function.id == "fail") or (
                isinstance(function, ast.Attribute) and function.attr == "append"
                and isinstance(function.value, ast.Name) and function.value.id == "faults"):
            found[node.lineno] = lines[node.lineno - 1].strip()
    return found


def unreached(checks_dir, executed):
    """Counter of "<file>: <line>" for each rejection not in executed, which
    maps a file name to the lines that ran."""
    missing = collections.Counter()
    for path in sorted(checks_dir.glob("*.py")):
        if path.name.endswith("_test.py"):
            continue
        ran = executed.get(path.name, set())
        for number, text in rejections(path).items():
            if number not in ran:
                missing[f"{path.name}: {text}"] += 1
    return missing


def judge(missing):
    """Fails on each unreached rejection, a Counter of "<file>: <line>"."""
    if missing:
        fail("rejections that no self-test reaches (give each a bad input that differs from a "
             "good one only there):\n  " + "\n  ".join(sorted(missing)))


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--checks-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args(argv)
    checks_dir = pathlib.Path(args.checks_dir).resolve()
    work = pathlib.Path(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    skipped = []
    for test in sorted(checks_dir.glob("*_test.py")):
        environment = dict(os.environ, COVERAGE_FILE=str(work / f".coverage.{test.stem}"))
        result = subprocess.run(
            [sys.executable, "-B", "-m", "coverage", "run", "--branch",
             f"--source={checks_dir}", str(test)],
            capture_output=True, text=True, env=environment, cwd=work, timeout=1800)
        if result.returncode != 0:
            fail(f"the self-test {test.name} fails under coverage:\n{result.stdout}{result.stderr}")
        if "skipped=" in result.stderr or "skipped=" in result.stdout:
            skipped.append(test.name)
    environment = dict(os.environ, COVERAGE_FILE=str(work / ".coverage"))
    for command in (["combine", "-q"], ["json", "-q", "-o", str(work / "coverage.json")]):
        result = subprocess.run([sys.executable, "-m", "coverage", *command], capture_output=True,
                                text=True, env=environment, cwd=work)
        if result.returncode != 0:
            fail(f"coverage {command[0]} failed:\n{result.stdout}{result.stderr}")
    files = json.loads((work / "coverage.json").read_text(encoding="utf-8"))["files"]
    executed = {pathlib.Path(name).name: set(data["executed_lines"])
                for name, data in files.items()}
    if skipped:
        print(f"[  SKIPPED ] {', '.join(skipped)} skipped cases, whose tools are missing: the "
              "rejections they reach cannot be judged here")
        sys.exit(SKIPPED)
    judge(unreached(checks_dir, executed))
    shutil.rmtree(work, ignore_errors=True)
    return f"the self-tests reach every rejection of {checks_dir}"


if __name__ == "__main__":
    main(check)
