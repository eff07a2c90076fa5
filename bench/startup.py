#!/usr/bin/env python3
"""Startup cost of qdv beside /bin/true, printf(1) and the floor.

Builds the linux-musl and release presets (both static PIEs) and the
dynamically linked release build, and the floor: a program of two system
calls, write and exit_group, which is what any process that writes these 13
bytes costs at least. Then it measures each command four ways, side by side:
wall time over many starts (hyperfine), user-space instructions (callgrind,
repeatable from run to run), and peak resident memory and minor page faults
(GNU time). Run it from anywhere in the source tree:

    python3 bench/startup.py

It needs g++, hyperfine, valgrind and GNU time (Debian: g++ hyperfine valgrind
time), and musl-tools and libc++-dev for the musl build. It exits with status 1
when the musl or the glibc static build misses one of its targets.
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

FLOOR_SOURCE = SOURCE_DIR / "bench/floor.cpp"

# Targets for the musl build: ratios to /bin/true or the floor, and page
# faults beyond the floor's.
MUSL_TARGETS = {"wall_vs_floor": 1.3, "wall_vs_true": 0.35, "instructions_vs_true": 0.03,
                "extra_faults": 10}
# Targets for the glibc static build, as ratios to /bin/true.
GLIBC_TARGETS = {"instructions": 0.5, "memory": 0.65, "wall": 1.0}


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3000, help="timed starts per command")
    parser.add_argument("--warmup", type=int, default=200, help="untimed starts per command")
    parser.add_argument("--memory-runs", type=int, default=25,
                        help="starts per command for peak memory and page faults "
                             "(the medians are kept)")
    parser.add_argument("--no-build", action="store_true",
                        help="measure the qdv binaries already in build/")
    return parser.parse_args()


def require_tools():
    missing = [tool for tool in ("g++", "hyperfine", "valgrind") if shutil.which(tool) is None]
    if not os.access(GNU_TIME, os.X_OK):
        missing.append(GNU_TIME)
    if missing:
        sys.exit(f"missing: {', '.join(missing)} "
                 "(Debian: apt-get install g++ hyperfine valgrind time)")


def build(preset):
    subprocess.run(["cmake", "--workflow", "--preset", preset], cwd=SOURCE_DIR, check=True,
                   stdout=subprocess.DEVNULL)


def build_floor(scratch):
    """Compiles the floor: no C library, no start-up files, nothing to relocate."""
    floor = Path(scratch) / "floor"
    subprocess.run(["g++", "-O2", "-nostdlib", "-static", "-no-pie", "-fno-pie",
                    "-fno-stack-protector", "-fno-asynchronous-unwind-tables",
                    "-o", str(floor), str(FLOOR_SOURCE)], check=True)
    return floor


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


def memory_and_faults(command, runs):
    """Median peak resident set size in KiB and median minor page faults over several starts."""
    memories, faults = [], []
    for _ in range(runs):
        result = subprocess.run([GNU_TIME, "-f", "%M %R"] + command, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, check=True)
        memory, fault_count = result.stderr.strip().splitlines()[-1].split()
        memories.append(int(memory))
        faults.append(int(fault_count))
    return statistics.median(memories), statistics.median(faults)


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
        for preset in ("linux-musl", "release", "release-dynamic"):
            build(preset)

    with tempfile.TemporaryDirectory() as scratch:
        floor = build_floor(scratch)
        commands = [
            ("qdv (musl static PIE)", [str(SOURCE_DIR / "build/linux-musl/qdv")]),
            ("qdv (glibc static PIE)", [str(SOURCE_DIR / "build/release/qdv")]),
            ("qdv (glibc, dynamic)", [str(SOURCE_DIR / "build/release-dynamic/qdv")]),
            ("/bin/true", ["/bin/true"]),
            ("printf(1)", ["/usr/bin/printf", r"QDV.\nTomelvik"]),
            ("floor (write, exit_group)", [str(floor)]),
        ]
        argv = [command for _, command in commands]
        for command in argv:
            if not os.access(command[0], os.X_OK):
                sys.exit(f"{command[0]} is missing: build it, or drop --no-build")

        walls = wall_times(argv, args.runs, args.warmup)
        counts = [instructions(command) for command in argv]
        usage = [memory_and_faults(command, args.memory_runs) for command in argv]
    memories = [memory for memory, _ in usage]
    faults = [fault_count for _, fault_count in usage]
    musl, glibc, true, printf, floor_index = 0, 1, 3, 4, 5

    def ratio(values, i, base):
        return values[i] / values[base]

    def wall_ratio(i, base):
        """The ratio of medians to base's, with the range their intervals allow."""
        median, low, high = walls[i]
        base_median, base_low, base_high = walls[base]
        return median / base_median, low / base_high, high / base_low

    def wall_cell(i, base):
        wall, low, high = wall_ratio(i, base)
        return f"{wall:.2f}x ({low:.2f}-{high:.2f})"

    print(f"{datetime.date.today().isoformat()}, {machine_description()}")
    print(f"wall time: median of {args.runs} starts each (hyperfine -N), as a ratio with its "
          f"95% range; peak memory and minor page faults: medians of {args.memory_runs} starts\n")
    print("| command | wall time vs /bin/true | instructions | vs /bin/true | peak memory "
          "| vs /bin/true | minor page faults | vs /bin/true |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for i, (name, _) in enumerate(commands):
        print(f"| {name} | {wall_cell(i, true)} | {counts[i]:,} | {ratio(counts, i, true):.3f}x "
              f"| {memories[i]:,.0f} KiB | {ratio(memories, i, true):.2f}x | {faults[i]:.0f} "
              f"| {ratio(faults, i, true):.2f}x |")
    print("\n| command | wall time vs floor | instructions vs floor | peak memory vs floor "
          "| minor page faults vs floor |")
    print("|---|---:|---:|---:|---:|")
    for i, (name, _) in enumerate(commands):
        print(f"| {name} | {wall_cell(i, floor_index)} | {ratio(counts, i, floor_index):,.0f}x "
              f"| {ratio(memories, i, floor_index):.2f}x "
              f"| {faults[i] - faults[floor_index]:+.0f} |")

    targets = [
        ("musl build", [
            (f"wall time <= {MUSL_TARGETS['wall_vs_floor']}x the floor's",
             wall_ratio(musl, floor_index)[0] <= MUSL_TARGETS["wall_vs_floor"]),
            (f"wall time <= {MUSL_TARGETS['wall_vs_true']}x /bin/true's",
             wall_ratio(musl, true)[0] <= MUSL_TARGETS["wall_vs_true"]),
            (f"instructions <= {MUSL_TARGETS['instructions_vs_true']}x /bin/true's",
             ratio(counts, musl, true) <= MUSL_TARGETS["instructions_vs_true"]),
            (f"at most {MUSL_TARGETS['extra_faults']} minor page faults more than the floor",
             faults[musl] - faults[floor_index] <= MUSL_TARGETS["extra_faults"]),
        ]),
        ("glibc static build", [
            (f"instructions <= {GLIBC_TARGETS['instructions']}x /bin/true",
             ratio(counts, glibc, true) <= GLIBC_TARGETS["instructions"]),
            (f"peak memory <= {GLIBC_TARGETS['memory']}x /bin/true",
             ratio(memories, glibc, true) <= GLIBC_TARGETS["memory"]),
            ("wall time below /bin/true's", wall_ratio(glibc, true)[0] < GLIBC_TARGETS["wall"]),
            ("fewer instructions than printf(1)", counts[glibc] < counts[printf]),
            ("less peak memory than printf(1)", memories[glibc] < memories[printf]),
            ("faster than printf(1)", walls[glibc][0] < walls[printf][0]),
        ]),
    ]
    all_met = True
    for build_name, checks in targets:
        print(f"\n{build_name} targets:")
        for description, met in checks:
            print(f"  {'met   ' if met else 'MISSED'} {description}")
            all_met = all_met and met
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
