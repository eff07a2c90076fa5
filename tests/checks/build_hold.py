"""build_hold.py --source-dir S --work-dir W --generator G [--cmake C]

Configures the sources in one build tree from a stand-in for a workflow that
stays alive (a process in the source folder whose command line says
--workflow, as `cmake --workflow` is, or one elsewhere whose command line names
the sources' cmake/scripts/QdvWorkflow.cmake, by its full or a relative path),
then from outside it, for each kind. Fails unless the workflow may configure
its tree again, another configure there stops at once naming the workflow's
process and leaves every value in the tree's cache as it was (CMake still
writes the cache of a failed configure, taking the types of its -D values),
a build there (cmake --build) stops the same way before it builds anything,
and one configure after the workflow has ended configures.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys

from common import CheckFailed, fail, main

# Runs the configure given after --workflow once per line it reads, and
# writes each status; ends at the end of its input.
HOLDER = """
import subprocess, sys
command = sys.argv[2:]
for line in sys.stdin:
    print(subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode,
          flush=True)
"""


def cache_values(text):
    """{name: value} of a CMakeCache.txt's text, without the types and help texts."""
    values = {}
    for line in text.splitlines():
        if line and not line.startswith(("#", "//")):
            name, _, value = line.partition("=")
            values[name.partition(":")[0]] = value
    return values


def check_cache_kept(before, after):
    """Fails unless after, the cache's bytes once a configure was refused, are
    those before it: a cache written again, even with the same values, is newer
    than the build files, and the workflow's build would configure again."""
    if after == before:
        return
    old, new = cache_values(before.decode()), cache_values(after.decode())
    changed = sorted(name for name in old.keys() | new.keys() if old.get(name) != new.get(name))
    fail(f"the refused configure wrote the workflow's cache again, changing {changed or 'nothing'}")


def check_nothing_built(tree):
    """Fails if the tree holds a program, which a refused build must not make."""
    if (tree / "qdv").exists():
        fail("the refused build built qdv all the same")


def judge(case, status, output, holder):
    """case: 'again' (the workflow itself), 'meanwhile' (another, while it runs)
    or 'after' (another, once it has ended)."""
    said = " ".join(output.split())
    if case == "meanwhile":
        if status == 0:
            fail("a second configure or build ran while a workflow held the tree")
        if f"Another run (process {holder}" not in said:
            fail(f"the second configure or build stopped without naming process {holder}:\n{output}")
    elif status != 0:
        fail(f"{case}: the configure failed ({status}):\n{output}")


def holders(source, work):
    """(what it stands in for, the word of its command line that says so, its
    folder): a workflow in the source folder, and the workflow script started
    from another folder, by its full path and by a relative one."""
    script = pathlib.Path(source) / "cmake/scripts/QdvWorkflow.cmake"
    return [("cmake --workflow", "--workflow", source),
            ("QdvWorkflow.cmake from another folder", str(script), work),
            ("QdvWorkflow.cmake by a relative path", os.path.relpath(script, work), work)]


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args(argv)
    work = pathlib.Path(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    cases = holders(args.source_dir, work)
    for index, (name, word, folder) in enumerate(cases):
        # A folder's name as a user may have it.
        tree = work / f"tree {index} 'ünï'"
        configure = [args.cmake, "-S", args.source_dir, "-B", str(tree), "-G", args.generator,
                     "-DBUILD_TESTING=OFF"]
        try:
            hold(configure, tree, word, folder)
        except CheckFailed as failure:  # the same rejection, saying which kind
            raise CheckFailed(f"held by a stand-in for {name}: {failure}") from None
    shutil.rmtree(work, ignore_errors=True)
    return (f"{len(cases)} kinds of workflow ({', '.join(case[0] for case in cases)}) each "
            "configured its tree twice; another configure meanwhile stopped, naming it, and left "
            "the cache's values alone, and so did a build, building nothing; one after it "
            "configured")


def hold(configure, tree, word, folder):
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, word, *configure], cwd=folder,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        for case in ("first", "again"):
            holder.stdin.write("\n")
            holder.stdin.flush()
            judge(case, int(holder.stdout.readline()), "(its output is not kept)", holder.pid)
        # A build started by hand meanwhile, which builds nothing; first, while
        # the tree needs no new configure, which would stop it anyway.
        result = subprocess.run([configure[0], "--build", str(tree)], capture_output=True,
                                text=True)
        judge("meanwhile", result.returncode, result.stdout + result.stderr, holder.pid)
        check_nothing_built(tree)
        # With a setting of its own, which must not reach the tree either.
        cache = (tree / "CMakeCache.txt").read_bytes()
        result = subprocess.run([*configure, "-DQDV_VENDOR=Another Ltd"], capture_output=True,
                                text=True)
        judge("meanwhile", result.returncode, result.stdout + result.stderr, holder.pid)
        check_cache_kept(cache, (tree / "CMakeCache.txt").read_bytes())
    finally:
        holder.stdin.close()
        holder.wait(timeout=600)
    result = subprocess.run(configure, capture_output=True, text=True)
    judge("after", result.returncode, result.stdout + result.stderr, holder.pid)


if __name__ == "__main__":
    main(check)
