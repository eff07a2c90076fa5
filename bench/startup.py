#!/usr/bin/env python3
"""Start-up cost of each published qdv build beside its platform's floor.

Builds the release (a static PIE) and release-dynamic presets and the musl
(a static PIE too), windows and musl-arm64 targets, then the floors: for
Linux a program of two system calls, write and exit_group; for Windows a PE
that calls only GetStdHandle, WriteFile and ExitProcess from KERNEL32. A floor
is what any process that writes qdv's output costs at least on its platform.

Wall time is taken by bench/interleave.c: every round starts each command once,
in a fresh random order, with stdout on a pipe that is drained, so that the
slow stretches of a shared machine fall on all commands alike. The rounds are
split into repeats; a ratio is the median of its values in the repeats, and
its spread their range. Beside it:
user-space instructions (callgrind), peak memory and minor page faults (GNU
time, stdout on a pipe), and the DLLs each Windows program loads. qdv.exe and
its floor run under Wine, with one wineserver kept for the run, all on one
processor. The arm64 build is counted only, in guest instructions under qemu,
never timed.

    python3 bench/startup.py [--json FILE]

It needs gcc, g++, valgrind and GNU time, musl-dev, libc++-dev and lld for the
musl build, MinGW-w64 and Wine for the Windows one, and the arm64 build's
packages (Debian: gcc g++ valgrind time musl-dev libc++-dev lld
g++-mingw-w64-x86-64-posix wine64 g++-aarch64-linux-gnu musl-dev:arm64
qemu-user). It
exits with status 1, naming them, when targets are missed.
"""

import argparse
import contextlib
import datetime
import json
import os
import platform
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent
BENCH_DIR = SOURCE_DIR / "bench"
WORK_DIR = SOURCE_DIR / "build/bench"
WINE_PREFIX = SOURCE_DIR / "build/bench-wine"
GNU_TIME = "/usr/bin/time"
WINE = "/usr/lib/wine/wine64"
# Wine's loader needs the page at 0x7ffe0000; the kernel's randomised placement
# of its heap takes it about once in 4,900 starts, and the start fails ("failed
# to map the shared user data"). Without address randomisation it never does.
# A process keeps this personality for all it starts.
NO_ASLR = ["setarch", "-R"]
WINESERVER = "/usr/lib/wine/wineserver"
MINGW_GCC = "x86_64-w64-mingw32-gcc"
ARM64_TARGET = "musl-arm64"

# The wall time's ratio rises as the floor itself gets faster (361 µs when the
# targets were set, 209 µs later on the same kind of machine), though what
# qdv adds stays the same; the page faults it adds, which dominate, do not drift.
MUSL_WALL_VS_FLOOR = 1.15
MUSL_EXTRA_FAULTS = 2
WINDOWS_WALL_VS_FLOOR = 1.12
# The published targets measured, each built with the target preset.
TARGETS = ["musl", "windows", ARM64_TARGET]
# DLLs that qdv.exe may load beyond its floor's: the C runtime, and no other.
C_RUNTIME_DLLS = {"msvcrt.dll", "ucrtbase.dll"}


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=1000,
                        help="interleaved rounds per repeat for the Linux commands")
    parser.add_argument("--wine-rounds", type=int, default=200,
                        help="interleaved rounds per repeat for the Windows commands")
    parser.add_argument("--repeats", type=int, default=5,
                        help="repeats, over which each ratio's spread is taken")
    parser.add_argument("--warmup", type=int, default=20, help="untimed rounds before each repeat")
    parser.add_argument("--memory-runs", type=int, default=51,
                        help="starts per command for peak memory and page faults "
                             "(the medians are kept)")
    parser.add_argument("--seed", type=int, help="seed for the order of the rounds")
    parser.add_argument("--no-build", action="store_true",
                        help="measure the qdv binaries already in build/")
    parser.add_argument("--use", action="append", default=[], metavar="BUILD=DIR",
                        help="measure the qdv built in DIR in place of BUILD's (a preset or a "
                             "target), and do not build BUILD (to try a flag before it goes "
                             "into a preset)")
    parser.add_argument("--json", type=Path, metavar="FILE", help="write every figure to FILE")
    return parser.parse_args()


def require_tools():
    missing = [tool for tool in ("gcc", "g++", "valgrind", "readelf", MINGW_GCC, NO_ASLR[0],
                                 emulator(ARM64_TARGET)) if shutil.which(tool) is None]
    missing += [tool for tool in (GNU_TIME, WINE, WINESERVER) if not os.access(tool, os.X_OK)]
    if missing:
        sys.exit(f"missing: {', '.join(missing)} (Debian: apt-get install gcc g++ valgrind "
                 "binutils time g++-mingw-w64-x86-64-posix wine64 qemu-user)")


def run(argv, **kwargs):
    return subprocess.run([str(arg) for arg in argv], check=True, **kwargs)


def emulator(target):
    """The emulator that runs the programs of target, as its entry names it."""
    table = json.loads((SOURCE_DIR / "cmake/targets.json").read_text(encoding="utf-8"))
    return next(entry["emulator"] for entry in table["targets"] if entry["name"] == target)


def build(name):
    """The preset name, or the target name with the target preset, in build/<name>."""
    print(f"building {name} ...", file=sys.stderr)
    if name in TARGETS:
        run(["cmake", "--preset", "target", "-B", SOURCE_DIR / "build" / name,
             f"-DQDV_TARGET={name}"], cwd=SOURCE_DIR, stdout=subprocess.DEVNULL)
        run(["cmake", "--build", SOURCE_DIR / "build" / name], stdout=subprocess.DEVNULL)
    else:
        run(["cmake", "--workflow", "--preset", name], cwd=SOURCE_DIR, stdout=subprocess.DEVNULL)


def build_tools():
    """The interleaving timer and the two floors, none with start-up code to run."""
    WORK_DIR.mkdir(parents=True, exist_ok=True)
    tools = {name: WORK_DIR / name for name in ("interleave", "floor", "floor.exe")}
    run(["gcc", "-O2", "-o", tools["interleave"], BENCH_DIR / "interleave.c"])
    run(["g++", "-O2", "-nostdlib", "-static", "-no-pie", "-fno-pie", "-fno-stack-protector",
         "-fno-asynchronous-unwind-tables", "-o", tools["floor"], BENCH_DIR / "floor.cpp"])
    run([MINGW_GCC, "-O2", "-nostdlib", "-nostartfiles", "-e", "entry", "-fno-stack-protector",
         "-fno-asynchronous-unwind-tables", "-Wl,--dynamicbase", "-Wl,--nxcompat",
         "-Wl,--high-entropy-va", "-o", tools["floor.exe"], BENCH_DIR / "floor_windows.c",
         "-lkernel32"])
    return tools


def quartiles(samples):
    q1, median, q3 = statistics.quantiles(samples, n=4, method="inclusive")
    return q1, median, q3


def interleaved(interleave, argvs, rounds, repeats, warmup, seed, env=None, launcher=()):
    """Per command, the wall times of every round of every repeat, in nanoseconds, grouped
    by repeat. The timer itself runs behind launcher."""
    commands = []
    for argv in argvs:
        commands += ["--"] + list(argv)
    per_repeat = []
    for repeat in range(repeats):
        command_line = list(launcher) + [interleave, rounds, warmup, seed + repeat] + commands
        output = run(command_line, stdout=subprocess.PIPE, text=True, env=env).stdout
        rows = [[int(field) for field in line.split()] for line in output.splitlines()]
        per_repeat.append(list(zip(*rows)))
    return per_repeat


def wall_figures(per_repeat, floor_index):
    """Median and quartiles of each command over all rounds; its ratio of medians to the
    floor's in each repeat, and the median and range of those ratios."""
    figures = []
    for i in range(len(per_repeat[0])):
        q1, median, q3 = quartiles([t for repeat in per_repeat for t in repeat[i]])
        ratios = [statistics.median(repeat[i]) / statistics.median(repeat[floor_index])
                  for repeat in per_repeat]
        figures.append({"wall_median_ns": median, "wall_q1_ns": q1, "wall_q3_ns": q3,
                        "wall_vs_floor": statistics.median(ratios),
                        "wall_vs_floor_low": min(ratios), "wall_vs_floor_high": max(ratios)})
    return figures


def instructions(argv):
    """User-space instructions that one start executes, as callgrind counts them."""
    result = run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    match = re.search(r"Collected : (\d+)", result.stderr)
    if match is None:
        sys.exit(f"no instruction count from callgrind for {argv}:\n{result.stderr}")
    return int(match.group(1))


def guest_instructions(qemu, argv):
    """Guest instructions that one start executes under qemu: one instruction per
    translation block, each logged as it runs."""
    with tempfile.TemporaryDirectory() as scratch:
        log = Path(scratch) / "exec.log"
        run([qemu, "-singlestep", "-d", "nochain,exec", "-D", log] + argv,
            stdout=subprocess.DEVNULL)
        with log.open() as lines:
            return sum(1 for line in lines if line.startswith("Trace "))


def memory_and_faults(argv, runs):
    """Median peak resident set size in KiB and median minor page faults, stdout on a pipe:
    on /dev/null a program never reads the text it writes, and skips a fault."""
    memories, faults = [], []
    for _ in range(runs):
        result = run([GNU_TIME, "-f", "%M %R"] + argv, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True)
        memory, fault_count = result.stderr.strip().splitlines()[-1].split()
        memories.append(int(memory))
        faults.append(int(fault_count))
    return statistics.median(memories), statistics.median(faults)


def elf_layout(path):
    """What the musl build's targets ask of its image, from readelf."""
    text = run(["readelf", "-hlSW", path], capture_output=True, text=True).stdout
    sections, segments_text = text.split("Program Headers:")
    executable = {match.group(1): "X" in match.group(2) for match in re.finditer(
        r"^\s+\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+"
        r"(\S*)", sections, re.MULTILINE)}
    headers, mapping = segments_text.split("Section to Segment mapping:")
    # lld writes an alignment of 0 as "0", GNU ld as "0x0".
    segments = re.findall(r"^\s+([A-Z_]+)\s+(0x[0-9a-f]+)\s.*?\s([RWE ]{3})"
                          r"\s+(?:0x[0-9a-f]+|0)$",
                          headers, re.MULTILINE)
    contents = dict(re.findall(r"^\s+(\d+)\s+(.*)$", mapping, re.MULTILINE))
    kinds = [kind for kind, _, _ in segments]
    loads = [(index, int(offset, 16), flags) for index, (kind, offset, flags)
             in enumerate(segments) if kind == "LOAD"]
    stack = [flags for kind, _, flags in segments if kind == "GNU_STACK"]
    return {
        "pie": "DYN (" in sections and "INTERP" not in kinds,
        "nx_stack": bool(stack) and "E" not in stack[0],
        "no_writable_code": all(not ("W" in flags and "E" in flags) for _, _, flags in loads),
        # The headers and every section that is not code stay out of executable pages.
        "code_apart": all(
            "E" not in flags or (offset != 0 and all(
                executable.get(section, False) for section in contents[f"{index:02d}"].split()))
            for index, offset, flags in loads),
    }


def loaded_dlls(argv, env):
    """The DLLs Wine loads for a program, from its loaddll trace (ntdll comes first, before
    the trace can see it)."""
    result = run(NO_ASLR + argv, env=dict(env, WINEDEBUG="+loaddll"), stdout=subprocess.DEVNULL,
                 stderr=subprocess.PIPE, text=True)
    names = re.findall(r'Loaded L"[^"]*\\\\([^"\\]+\.dll)"', result.stderr, re.IGNORECASE)
    return sorted({"ntdll.dll"} | {name.lower() for name in names})


def wine_server_root():
    """Where a Wine process looks for its server at start-up: /run/user/<uid> when that
    folder exists, else TMPDIR. Each start decides again."""
    run_user = Path(f"/run/user/{os.getuid()}")
    return run_user if run_user.is_dir() else None


@contextlib.contextmanager
def wine_server():
    """One persistent wineserver for the prefix, stopped on the way out whatever happens,
    with it and every Wine start on one processor. Nothing of Wine's inherits a pipe of
    ours: its output goes to log files."""
    # Without /run/user/<uid>, the server keeps its folder under TMPDIR, and
    # leaves it: one of the bench's own, the same for every start.
    tmpdir = WORK_DIR / "wine-tmp"
    tmpdir.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, TMPDIR=str(tmpdir), WINEPREFIX=str(WINE_PREFIX), WINEDEBUG="-all")
    WINE_PREFIX.mkdir(parents=True, exist_ok=True)

    def stop():
        # -k returns before the server has gone; a start meanwhile can fail, so wait (-w).
        for action in ("-k", "-w"):
            subprocess.run([WINESERVER, action], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    # Each start is a run of requests to the server; between processors of a
    # virtual machine every one of them waits for a wake-up, which made starts
    # cost twice as much and split into a fast and a slow group.
    affinity = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {max(affinity)})
    stop()  # a server left by an interrupted run would refuse a second one
    # A prefix that wineboot has not finished (a full disk, an interrupted run)
    # is made again.
    complete = WINE_PREFIX.with_name(WINE_PREFIX.name + ".complete")
    if not complete.exists():
        shutil.rmtree(WINE_PREFIX)
        WINE_PREFIX.mkdir()
    root = wine_server_root()
    finished = False
    try:
        with (WORK_DIR / "wineserver.log").open("w") as log:
            run([WINESERVER, "-p"], env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        complete.unlink(missing_ok=True)
        with (WORK_DIR / "wineboot.log").open("w") as log:
            run(NO_ASLR + [WINE, "wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                stdout=log, stderr=log)
        complete.touch()
        server = wine_servers(WINE_PREFIX)
        yield env
        finished = True
    finally:
        moved = wine_server_root() != root
        kept = finished and len(server) == 1 and wine_servers(WINE_PREFIX) == server
        stop()
        for pid in processes_of(WINE_PREFIX):  # what a server of its own left behind
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        os.sched_setaffinity(0, affinity)
    # A start that found no server where it looked (/run/user/<uid> came or
    # went, or the server had ended) paid for starting one: its times are not
    # comparable with the others.
    if finished and moved:
        sys.exit(f"/run/user/{os.getuid()} {'appeared' if root is None else 'went'} during "
                 "the Windows timing, so some Wine starts ran with a server of their own; "
                 "run the benchmark again")
    if finished and not kept:
        sys.exit("the Windows timing did not keep to the one wineserver it started, so some "
                 "Wine starts paid for a server of their own; run the benchmark again")


def processes_of(prefix):
    """The processes started with this Wine prefix: all of them are the bench's."""
    wanted = f"WINEPREFIX={prefix}".encode()
    pids = []
    for entry in Path("/proc").iterdir():
        with contextlib.suppress(OSError, ValueError):
            if wanted in (entry / "environ").read_bytes().split(b"\0"):
                pids.append(int(entry.name))
    return pids


def wine_servers(prefix):
    servers = set()
    for pid in processes_of(prefix):
        with contextlib.suppress(OSError):
            if os.readlink(f"/proc/{pid}/exe").startswith("/usr/lib/wine/wineserver"):
                servers.add(pid)
    return servers


def machine_description():
    cpu = "unknown CPU"
    with contextlib.suppress(OSError):
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return f"{platform.system()} {platform.release()}, {cpu}, {os.cpu_count()} cores"


def commands_to_measure(replaced, tools):
    """The Linux and the Windows commands, each list ending with its platform's floor."""
    def binary(build_name, name="qdv"):
        return Path(replaced.get(build_name, SOURCE_DIR / "build" / build_name)).resolve() / name

    linux = [
        ("qdv (musl static PIE, x86-64)", [binary("musl")]),
        ("qdv (glibc static PIE)", [binary("release")]),
        ("qdv (glibc, dynamic)", [binary("release-dynamic")]),
        ("/bin/true", ["/bin/true"]),
        ("printf(1)", ["/usr/bin/printf", r"QDV.\nTomelvik"]),
        ("floor (write, exit_group)", [tools["floor"]]),
    ]
    windows = [
        ("qdv.exe (windows, under Wine)", [WINE, binary("windows", "qdv.exe")]),
        ("floor.exe (GetStdHandle, WriteFile, ExitProcess)", [WINE, tools["floor.exe"]]),
    ]
    for _, argv in linux + windows:
        if not os.access(argv[-1] if argv[0] == WINE else argv[0], os.R_OK):
            sys.exit(f"{argv[-1]} is missing: build it, or drop --no-build")
    return linux, windows, binary(ARM64_TARGET)


def measure_linux(interleave, linux, args, seed):
    """Every figure of each Linux command, and each one's against the floor's (the last)."""
    floor = len(linux) - 1
    print(f"timing {len(linux)} Linux commands ...", file=sys.stderr)
    linux_argvs = [[str(arg) for arg in argv] for _, argv in linux]
    walls = wall_figures(interleaved(interleave, linux_argvs, args.rounds, args.repeats,
                                     args.warmup, seed), floor)
    commands = []
    for (name, argv), wall in zip(linux, walls):
        memory, faults = memory_and_faults(argv, args.memory_runs)
        commands.append(dict(name=name, platform="linux-x86_64", command=[str(a) for a in argv],
                             **wall, instructions=instructions(argv), peak_memory_kib=memory,
                             minor_faults=faults))
    for command in commands:
        command["instructions_vs_floor"] = (command["instructions"]
                                            / commands[floor]["instructions"])
        command["faults_vs_floor"] = command["minor_faults"] - commands[floor]["minor_faults"]
    return commands


def measure_windows(interleave, windows, args, seed):
    """The wall figures and loaded DLLs of each Windows command, under one wineserver."""
    print("timing the Windows commands under Wine ...", file=sys.stderr)
    commands = []
    with wine_server() as env:
        windows_argvs = [[str(arg) for arg in argv] for _, argv in windows]
        walls = wall_figures(interleaved(interleave, windows_argvs, args.wine_rounds,
                                         args.repeats, args.warmup, seed, env, NO_ASLR),
                             len(windows) - 1)
        for (name, argv), wall, argv_text in zip(windows, walls, windows_argvs):
            commands.append(dict(name=name, platform="windows-x86_64 (Wine)", command=argv_text,
                                 **wall, dlls=loaded_dlls(argv_text, env)))
    return commands


def measure_arm64(binary):
    argv = [str(binary)]
    return {"name": "qdv (aarch64 static PIE, under qemu)",
            "platform": "linux-aarch64 (qemu)", "command": argv,
            "guest_instructions": guest_instructions(emulator(ARM64_TARGET), argv)}


def targets_met(musl, exe, exe_floor):
    """Each target, described, and whether the figures meet it."""
    layout = elf_layout(musl["command"][0])
    extra_dlls = sorted(set(exe["dlls"]) - set(exe_floor["dlls"]) - C_RUNTIME_DLLS)
    return [
        (f"musl build: wall time <= {MUSL_WALL_VS_FLOOR}x the floor's",
         musl["wall_vs_floor"] <= MUSL_WALL_VS_FLOOR),
        (f"musl build: at most {MUSL_EXTRA_FAULTS} minor page faults more than the floor",
         musl["faults_vs_floor"] <= MUSL_EXTRA_FAULTS),
        ("musl build: a PIE with no interpreter", layout["pie"]),
        ("musl build: an NX stack", layout["nx_stack"]),
        ("musl build: no segment both writable and executable", layout["no_writable_code"]),
        ("musl build: code apart from data and headers", layout["code_apart"]),
        (f"qdv.exe: wall time <= {WINDOWS_WALL_VS_FLOOR}x the Windows floor's",
         exe["wall_vs_floor"] <= WINDOWS_WALL_VS_FLOOR),
        ("qdv.exe: no DLL beyond its floor's and the C runtime"
         + (f" (also loads {', '.join(extra_dlls)})" if extra_dlls else ""), not extra_dlls),
    ]


def print_report(rounds_text, replaced, linux_commands, windows_commands, arm64, targets):
    print(f"{datetime.date.today().isoformat()}, {machine_description()}")
    print(f"wall time: {rounds_text}; median and quartiles of all rounds; ratio of medians "
          f"to the floor's, the median and range of its value in each repeat")
    for build_name, directory in replaced.items():
        print(f"{build_name}: measured from {directory}")
    print("\n| command | wall time, median (quartiles) | vs floor (range) | instructions "
          "| vs floor | peak memory | minor page faults | vs floor |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for command in linux_commands:
        print(f"| {command['name']} | {command['wall_median_ns'] / 1e3:.0f} µs "
              f"({command['wall_q1_ns'] / 1e3:.0f}-{command['wall_q3_ns'] / 1e3:.0f}) "
              f"| {command['wall_vs_floor']:.3f}x ({command['wall_vs_floor_low']:.3f}-"
              f"{command['wall_vs_floor_high']:.3f}) | {command['instructions']:,} "
              f"| {command['instructions_vs_floor']:,.0f}x | {command['peak_memory_kib']:,.0f} KiB "
              f"| {command['minor_faults']:.0f} | {command['faults_vs_floor']:+.0f} |")
    print("\n| command under Wine | wall time, median (quartiles) | vs floor (range) "
          "| DLLs loaded |")
    print("|---|---:|---:|---|")
    for command in windows_commands:
        print(f"| {command['name']} | {command['wall_median_ns'] / 1e6:.1f} ms "
              f"({command['wall_q1_ns'] / 1e6:.1f}-{command['wall_q3_ns'] / 1e6:.1f}) "
              f"| {command['wall_vs_floor']:.3f}x ({command['wall_vs_floor_low']:.3f}-"
              f"{command['wall_vs_floor_high']:.3f}) | {len(command['dlls'])}: "
              f"{', '.join(command['dlls'])} |")
    print(f"\narm64 build: {arm64['guest_instructions']:,} guest instructions under "
          f"qemu (not timed)")

    print("\ntargets:")
    for description, met in targets:
        print(f"  {'met   ' if met else 'MISSED'} {description}")


def main():
    args = parse_arguments()
    require_tools()
    seed = args.seed if args.seed is not None else random.randrange(1 << 32)
    replaced = dict(item.split("=", 1) for item in args.use)
    if not args.no_build:
        for name in ["release", "release-dynamic", *TARGETS]:
            if name not in replaced:
                build(name)
    tools = build_tools()
    linux, windows, arm64_binary = commands_to_measure(replaced, tools)

    linux_commands = measure_linux(tools["interleave"], linux, args, seed)
    windows_commands = measure_windows(tools["interleave"], windows, args, seed)
    arm64 = measure_arm64(arm64_binary)
    commands = linux_commands + windows_commands + [arm64]
    targets = targets_met(linux_commands[0], windows_commands[0], windows_commands[-1])

    rounds_text = (f"{args.repeats} repeats of {args.rounds} interleaved rounds "
                   f"({args.wine_rounds} under Wine), seed {seed}")
    print_report(rounds_text, replaced, linux_commands, windows_commands, arm64, targets)
    missed = [description for description, met in targets if not met]
    if args.json:
        args.json.write_text(json.dumps({
            "date": datetime.date.today().isoformat(), "machine": machine_description(),
            "method": rounds_text, "replaced": replaced,
            "commands": commands,
            "targets": [{"description": d, "met": m} for d, m in targets]}, indent=2) + "\n")
    if missed:
        print(f"\nmissed: {'; '.join(missed)}", file=sys.stderr)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
