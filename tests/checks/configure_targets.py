"""configure_targets.py --source-dir S --work-dir W --targets T [--cmake C]

Configures the target preset for every entry of the table T
(cmake/targets.json) whose packages are installed, with flags in the environment that no compiler
takes (CFLAGS, CXXFLAGS, CPPFLAGS, LDFLAGS, as a distribution's build sets
them for its own compiler): each must configure without a CMake Warning and
without a failed compiler check. Then configures a copy of the sources whose
table gives the first entry linked by GNU ld (s390x, MIPS) lld instead: that
must fail, naming the entry and suggesting "linker": "bfd". An entry whose
configure names packages as missing that dpkg has installed fails: its entry
does not match what they install, and it would otherwise pass untried.
"""

import argparse
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import subprocess

from common import fail, main

MISSING = "needs the Debian packages"
# A distribution's flags for its own compiler, in the environment, which no
# compiler takes: a target's build must not be handed them.
HOST_FLAGS = {name: f"-fno-such-flag-for-{name}" for name in ("CFLAGS", "CXXFLAGS", "CPPFLAGS")}
HOST_FLAGS["LDFLAGS"] = "-Wl,--no-such-option-for-LDFLAGS"
# A generous guard for a busy 2-core machine; one configure takes seconds.
TIMEOUT = 600


def configure(cmake, source, binary, entry):
    try:
        result = subprocess.run([cmake, "--preset", "target", "-S", source, "-B", binary,
                                 f"-DQDV_TARGET={entry}"],
                                cwd=source, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=TIMEOUT, env=dict(os.environ, **HOST_FLAGS))
    except subprocess.TimeoutExpired:
        fail(f"time ran out after {TIMEOUT} s waiting for the configure of {entry}")
    return result.returncode, result.stdout


def installed(packages):
    """Those of packages that dpkg has installed."""
    if shutil.which("dpkg-query") is None:
        return []
    return [package for package in packages
            if subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", package],
                              capture_output=True, text=True).stdout.startswith("ii")]


def judge(entry, status, output, installed=installed):
    """None when the entry configured quietly, the reason it was not tried
    when its packages are missing; fails otherwise."""
    # CMake wraps its error messages: the list of packages may span lines.
    missing = re.search(rf"{MISSING} ([^;]+)", " ".join(output.split()))
    if status != 0 and missing:
        named = missing[1].split()
        if named and installed(named) == named:
            fail(f"{entry} does not configure, naming the Debian packages {' '.join(named)} "
                 f"as missing, which are installed:\n{output}")
        return f"{entry} not tried: it {MISSING} {missing[1]}"
    if status != 0:
        fail(f"{entry} does not configure ({status}):\n{output}")
    noisy = [line for line in output.splitlines()
             if line.startswith("CMake Warning") or re.search(r" - failed$", line)]
    if noisy:
        fail(f"configuring {entry} is not quiet: {'; '.join(noisy)}\n{output}")
    return None


def check_linker_advice(cmake, source, work_dir, entries):
    entry = next((e for e in entries if e["linker"] == "bfd" and e["system"] == "Linux"), None)
    if entry is None:
        return "no entry is linked by GNU ld"
    # The linker is tried before project(): the presets and cmake/ are all it reads.
    copy = work_dir / "sources"
    shutil.copytree(pathlib.Path(source, "cmake"), copy / "cmake")
    for name in ("CMakeLists.txt", "CMakePresets.json"):
        shutil.copy(pathlib.Path(source, name), copy / name)
    table_file = copy / "cmake" / "targets.json"
    table = json.loads(table_file.read_text())
    for other in table["targets"]:
        if other["name"] == entry["name"]:
            other["linker"] = "lld"
    table_file.write_text(json.dumps(table))
    status, output = configure(cmake, str(copy), str(work_dir / "lld"), entry["name"])
    if status != 0 and MISSING in output:
        return f"the linker's advice not tried: {entry['name']} lacks packages"
    said = " ".join(output.split())
    if status == 0 or f"entry '{entry['name']}'" not in said or '"linker": "bfd"' not in said:
        fail(f"{entry['name']} given lld: the configure gave {status} without naming the entry "
             f"and suggesting \"linker\": \"bfd\":\n{output}")
    return None


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--targets", required=True)
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args(argv)
    entries = json.loads(pathlib.Path(args.targets).read_text())["targets"]
    work_dir = pathlib.Path(args.work_dir)
    shutil.rmtree(work_dir, ignore_errors=True)
    work_dir.mkdir(parents=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = {e["name"]: pool.submit(configure, args.cmake, args.source_dir,
                                          str(work_dir / e["name"]), e["name"])
                   for e in entries}
        notes = [judge(name, *result.result()) for name, result in results.items()]
    notes.append(check_linker_advice(args.cmake, args.source_dir, work_dir, entries))
    shutil.rmtree(work_dir, ignore_errors=True)
    notes = [note for note in notes if note]
    return "every published target configures without a warning or a failed check, and lld " \
           "where GNU ld is needed is named as the entry's" + \
           "".join(f"\n{note}" for note in notes)


if __name__ == "__main__":
    main(check)
