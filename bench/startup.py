#!/usr/bin/env python3
"""Startup cost of qdv beside /bin/true and printf(1), as ratios to /bin/true.

Builds the release presets (static PIE and dynamically linked), then measures
each command three ways: wall time over many starts (hyperfine), user-space
instructions (callgrind, repeatable from run to run) and peak resident memory
(GNU time). Run it from anywhere in the source tree:

    python3 bench/startup.py

It needs hyperfine, valgrind and GNU time (Debian: hyperfine valgrind time).
It exits with status 1 when the static build misses one of its targets.
"""

import argparse
import datetime
import json
import math
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
GNU_TIME = "/usr/bin/time"

# Targets for the static build, as ratios to /bin/true.
TARGETS = {"instructions": 0.5, "memory": 0.65, "wall": 1.0}


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3000, help="timed starts per command")
    parser.add_argument("--warmup", type=int, default=200, help="untimed starts per command")
    parser.add_argument("--memory-runs", type=int, default=25,
                        help="starts per command for peak memory (the median is kept)")
    parser.add_argument("--no-build", action="store_true",
                        help="measure the binaries already in build/release*")
    return parser.parse_args()


def require_tools():
    missing = [tool for tool in ("hyperfine", "valgrind") if shutil.which(tool) is None]
    if not os.access(GNU_TIME, os.X_OK):
        missing.append(GNU_TIME)
    if missing:
        sys.exit(f"missing: {', '.join(missing)} (Debian: apt-get install hyperfine valgrind time)")


def build(preset):
    subprocess.run(["cmake", "--workflow", "--preset", preset], cwd=SOURCE_DIR, check=True,
                   stdout=subprocess.DEVNULL)


def median_interval(samples):
    """The median and a distribution-free 95% confidence interval for it."""
    ordered = sorted(samples)
    n = len(ordered)
    half_width = math.ceil(1.96 * math.sqrt(n) / 2)
    low = max(n // 2 - half_width, 0)
    high = min(n // 2 + half_width, n - 1)
    return statistics.median(ordered), ordered[low], ordered[high]


def wall_times(argvs, runs, warmup):
    """(median, low, high) wall time of each command in seconds, from one hyperfine run."""
    with tempfile.TemporaryDirectory() as scratch:
        report = Path(scratch) / "hyperfine.json"
        result = subprocess.run(
            ["hyperfine", "--shell=none", "--style=none", f"--runs={runs}", f"--warmup={warmup}",
             f"--export-json={report}"] + [shlex.join(argv) for argv in argvs],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
        if result.returncode != 0:
            sys.exit(f"hyperfine failed:\n{result.stderr}")
        results = json.loads(report.read_text())["results"]
    return [median_interval(result["times"]) for result in results]


def instructions(command):
    """User-space instructions that one start executes, as callgrind counts them."""
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + command,
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=True)
    match = re.search(r"Collected : (\d+)", result.stderr)
    if match is None:
        sys.exit(f"no instruction count from callgrind for {command}:\n{result.stderr}")
    return int(match.group(1))


def peak_memory(command, runs):
    """Median peak resident set size in KiB over several starts."""
    samples = []
    for _ in range(runs):
        result = subprocess.run([GNU_TIME, "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, check=True)
        samples.append(int(result.stderr.strip().splitlines()[-1]))
    return statistics.median(samples)


def machine_description():
    cpu = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{platform.system()} {platform.release()}, {cpu}, {os.cpu_count()} cores"


def main():
    args = parse_arguments()
    require_tools()
    if not args.no_build:
        build("release")
        build("release-dynamic")

    commands = [
        ("qdv (static PIE)", [str(SOURCE_DIR / "build/release/qdv")]),
        ("qdv (dynamic)", [str(SOURCE_DIR / "build/release-dynamic/qdv")]),
        ("/bin/true", ["/bin/true"]),
        ("printf(1)", ["/usr/bin/printf", r"QDV.\nTomelvik"]),
    ]
    argv = [command for _, command in commands]
    for command in argv:
        if not os.access(command[0], os.X_OK):
            sys.exit(f"{command[0]} is missing: build it, or drop --no-build")

    walls = wall_times(argv, args.runs, args.warmup)
    counts = [instructions(command) for command in argv]
    memories = [peak_memory(command, args.memory_runs) for command in argv]
    true_index = 2

    def ratio(values, i):
        return values[i] / values[true_index]

    def wall_ratio(i):
        """The ratio of medians to /bin/true's, with the range its intervals allow."""
        median, low, high = walls[i]
        true_median, true_low, true_high = walls[true_index]
        return median / true_median, low / true_high, high / true_low

    print(f"{datetime.date.today().isoformat()}, {machine_description()}")
    print(f"wall time: median of {args.runs} starts each (hyperfine -N), as a ratio to "
          f"/bin/true's with its 95% range; peak memory: median of {args.memory_runs} starts\n")
    print("| command | wall time vs /bin/true | instructions | vs /bin/true "
          "| peak memory | vs /bin/true |")
    print("|---|---:|---:|---:|---:|---:|")
    for i, (name, _) in enumerate(commands):
        wall, wall_low, wall_high = wall_ratio(i)
        print(f"| {name} | {wall:.2f}x ({wall_low:.2f}-{wall_high:.2f}) | {counts[i]:,} "
              f"| {ratio(counts, i):.2f}x | {memories[i]:,.0f} KiB | {ratio(memories, i):.2f}x |")

    static, printf = 0, 3
    checks = [
        (f"instructions <= {TARGETS['instructions']}x /bin/true",
         ratio(counts, static) <= TARGETS["instructions"]),
        (f"peak memory <= {TARGETS['memory']}x /bin/true",
         ratio(memories, static) <= TARGETS["memory"]),
        ("wall time below /bin/true's", wall_ratio(static)[0] < TARGETS["wall"]),
        ("fewer instructions than printf(1)", counts[static] < counts[printf]),
        ("less peak memory than printf(1)", memories[static] < memories[printf]),
        ("faster than printf(1)", walls[static][0] < walls[printf][0]),
    ]
    print("\nstatic build targets:")
    for description, met in checks:
        print(f"  {'met   ' if met else 'MISSED'} {description}")
    return 0 if all(met for _, met in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
