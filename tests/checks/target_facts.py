"""target_facts.py --targets targets.json --work-dir DIR

Holds each entry of the table of published targets to the tools that own
its facts, not to the table itself, where a wrong value would agree with
everything made from it:
- Debian's architecture among dpkg-architecture -L, its compiler the cross
  compiler of that architecture's GNU type, its triple and musl folder that
  type with musl's ABI name for it (and the folder the one that the
  installed musl-dev fills), its packages (and their architecture
  qualifiers) ones that apt knows, the compiler and emulator files of them;
- the RPM architecture one that rpm's table knows (rpm --target), of the
  processor's family;
- the OCI platform of its image Go's name for Debian's CPU (i386 is 386, a
  little-endian "el" is "le"), with the variant of the processor's ARM
  architecture (arm64 is v8, armv7l v7) and none for any other processor;
- where the compiler is installed, a small program built with it: what
  readelf and file(1) call its machine, its ELF class and byte order
  (dpkg-architecture's bits and endianness, which the pointer size must
  match too), and what uname() says under the entry's emulator, on its
  oldest CPU (the processor, as uname -m names it);
- the oldest CPU the compiler's default architecture (Debian's baseline,
  which -Q --help=target or its macros give), the ELF facts (elf_isa,
  elf_abi) what its default compile says of itself, and pointer
  authentication promised wherever the compiler can sign return addresses.
What is not installed is not built, and the result says so.
"""

import argparse
import json
import pathlib
import re
import shutil
import subprocess

from common import fail, main

# musl's name for each GNU ABI: musl has only the 64-bit ABI on mips64.
MUSL_ABI = {"gnu": "musl", "gnueabihf": "musleabihf", "gnueabi": "musleabi", "gnuabi64": "musl"}
UNAME = r"""#include <sys/utsname.h>
#include <cstdio>
int main()
{
    struct utsname name;
    if (uname(&name) != 0)
        return 1;
    std::fputs(name.machine, stdout);
    return 0;
}
"""


def output(command):
    """Standard output of command, or None when it fails or is missing."""
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=600)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return result.stdout if result.returncode == 0 else None


def installed(package):
    status = output(["dpkg-query", "--show", "--showformat=${db:Status-Status}", package])
    return status == "installed"


def owner(path):
    """The Debian package that owns path (or what it resolves to)."""
    for candidate in (path, str(pathlib.Path(path).resolve())):
        found = output(["dpkg-query", "--search", candidate])
        if found:
            return found.split(":")[0] if found.count(":") == 1 else \
                found.split(": ", 1)[0].split(":")[0]
    return None


def musl_name(gnu_name):
    """A GNU type or multiarch folder with musl's ABI in place of GNU's."""
    head, _, abi = gnu_name.rpartition("-")
    if abi not in MUSL_ABI:
        fail(f"{gnu_name} has an ABI that musl has no name for")
    return f"{head}-{MUSL_ABI[abi]}"


def rpm_family(architecture):
    """rpm's %{_arch} of an architecture, None where rpm knows none; MIPS
    without its byte order, which uname -m does not name."""
    arch = output(["rpm", f"--target={architecture}-linux", "--eval", "%{_arch}"])
    arch = (arch or "").strip()
    if not arch or arch.startswith("%"):
        return None
    return re.sub(r"^(mips(?:64)?)el$", r"\1", arch)


def rpmrc():
    """rpm's own table of architectures."""
    folder = (output(["rpm", "--eval", "%{_rpmconfigdir}"]) or "").strip()
    path = pathlib.Path(folder) / "rpmrc"
    if not folder or not path.is_file():
        fail("rpm's table of architectures (rpmrc) is not found")
    return path.read_text()


def rpm_canonical(architecture):
    """Whether rpm's own table (rpmrc's arch_canon) names architecture."""
    return re.search(rf"^arch_canon:\s+{re.escape(architecture)}:", rpmrc(),
                     re.MULTILINE) is not None


def rpm_hard_float(architecture):
    """Whether rpm builds for architecture with the floating-point ABI in
    registers (its optflags), as Debian's ...hf architectures do."""
    return re.search(rf"^optflags:\s+{re.escape(architecture)}\s.*-mfloat-abi=hard", rpmrc(),
                     re.MULTILINE) is not None


def check_debian(entry, faults):
    """The entry's Debian names against dpkg-architecture and apt."""
    name, arch = entry["name"], entry["debian_architecture"]
    known = set((output(["dpkg-architecture", "-L"]) or "").split())
    if not known:
        fail("dpkg-architecture -L lists no architecture")
    if arch not in known:
        faults.append(f"{name}: Debian has no architecture {arch!r}")
        return None
    query = {v: (output(["dpkg-architecture", f"-a{arch}", f"-q{v}"]) or "").strip()
             for v in ("DEB_HOST_GNU_TYPE", "DEB_HOST_GNU_CPU", "DEB_HOST_ARCH_CPU",
                       "DEB_HOST_MULTIARCH", "DEB_HOST_ARCH_ABI",
                       "DEB_BUILD_ARCH", "DEB_HOST_ARCH_BITS", "DEB_HOST_ARCH_ENDIAN")}
    gnu_type = query["DEB_HOST_GNU_TYPE"]
    host = arch == query["DEB_BUILD_ARCH"]
    if entry["compiler"] != f"{gnu_type}-g++" and not (host and entry["compiler"] == "g++"):
        faults.append(f"{name}: the compiler {entry['compiler']} is not {gnu_type}-g++, "
                      f"Debian's for {arch}")
    if entry["multiarch"] != musl_name(query["DEB_HOST_MULTIARCH"]):
        faults.append(f"{name}: musl's folder {entry['multiarch']} is not "
                      f"{musl_name(query['DEB_HOST_MULTIARCH'])}, Debian's {arch} folder for musl")
    system = musl_name(gnu_type).split("-", 1)[1]
    cpu, _, rest = entry["triple"].partition("-")
    if rest != system:
        faults.append(f"{name}: the triple {entry['triple']} does not end in {system}, "
                      f"{gnu_type} with musl's ABI")
    return {"cpu": query["DEB_HOST_GNU_CPU"], "arch_cpu": query["DEB_HOST_ARCH_CPU"],
            "triple_cpu": cpu, "host": host, "abi": query["DEB_HOST_ARCH_ABI"],
            "bits": query["DEB_HOST_ARCH_BITS"], "endian": query["DEB_HOST_ARCH_ENDIAN"]}


def known_packages(table):
    """The names among the table's packages that apt knows, asked at once:
    each start of apt-cache reads every list of every architecture."""
    names = sorted({p.partition(":")[0] for e in table["targets"]
                    for p in [*e["packages"], e["emulator_package"]] if p})
    result = subprocess.run(["apt-cache", "show", "--no-all-versions", *names],
                            capture_output=True, text=True, timeout=600)
    known = set(re.findall(r"^Package: (\S+)$", result.stdout, re.MULTILINE))
    if not known:
        fail(f"apt-cache knows none of {names}: {result.stderr.strip()}")
    return known


def check_packages(entry, known, faults):
    """Each package apt knows, of the entry's architecture where qualified;
    the compiler and the emulator files of the entry's packages."""
    name = entry["name"]
    packages = list(entry["packages"])
    if entry["emulator_package"]:
        packages.append(entry["emulator_package"])
    for package in packages:
        base, _, qualifier = package.partition(":")
        if qualifier and qualifier != entry["debian_architecture"]:
            faults.append(f"{name}: {package} is not of the entry's {entry['debian_architecture']}")
        if base not in known:
            faults.append(f"{name}: apt knows no package {base}")
    names = {p.partition(":")[0] for p in entry["packages"]}
    compiler = shutil.which(entry["compiler"])
    if compiler:
        owned_by = owner(compiler)
        if owned_by not in names and entry["compiler"] != "g++":
            faults.append(f"{name}: {compiler} comes from {owned_by}, not from {sorted(names)}")
    if entry["emulator"] and installed(entry["emulator_package"]):
        files = (output(["dpkg-query", "--listfiles", entry["emulator_package"]]) or "").split()
        if not any(f.endswith(f"/{entry['emulator']}") for f in files):
            faults.append(f"{name}: {entry['emulator_package']} has no {entry['emulator']}")
    return compiler


def musl_package(entry):
    return next((p for p in entry["packages"] if p.partition(":")[0] == "musl-dev"), None)


# GCC's names of s390x's architecture levels, as its manual gives them.
S390_LEVELS = {"arch5": "z900", "arch6": "z990", "arch7": "z9-109", "arch8": "z10",
               "arch9": "z196", "arch10": "zec12", "arch11": "z13", "arch12": "z14",
               "arch13": "z15", "arch14": "z16"}
# x86's default architecture as elf.py names the instruction set it allows.
X86_ISA = {"x86-64": "x86-64-baseline", "i686": "i686"}


def default_architecture(compiler):
    """The architecture the compiler targets when given none, in the words a
    CPU's documentation uses (armv7-a, power8, z196, mips64r2), or None."""
    listing = output([compiler, "-Q", "--help=target"]) or ""
    march = re.search(r"^\s*-march=(?:ISA)?\s+(\S+)", listing, re.MULTILINE)
    if march:
        name = march[1].split("+")[0].lower()
        return S390_LEVELS.get(name, name)
    macros = output([compiler, "-dM", "-E", "-x", "c", "/dev/null"]) or ""
    power = [int(n) for n in re.findall(r"^#define _ARCH_PWR(\d+) 1$", macros, re.MULTILINE)]
    return f"power{max(power)}" if power else None


def names_architecture(oldest_cpu, architecture):
    """Whether the text of oldest_cpu begins with architecture: "MIPS64
    release 2" names mips64r2, "ARMv7-A with VFPv3-D16" armv7-a."""
    words = re.sub(r" release (\d+)", r"r\1", oldest_cpu.lower())
    return re.match(rf"{re.escape(architecture)}\b", words) is not None


def default_elf_facts(compiler, architecture, work):
    """(elf_isa, elf_abi) as a default compile's object says them, in
    elf.py's words; empty where elf.py knows no such fact of the processor."""
    source = work / "facts.c"
    source.write_text("double half(double x) { return x / 2; }\n")
    obj = work / "facts.o"
    if output([compiler, "-O2", "-c", str(source), "-o", str(obj)]) is None:
        return None
    header = output(["readelf", "-hW", str(obj)]) or ""
    attributes = output(["readelf", "-AW", str(obj)]) or ""
    machine = re.search(r"Machine:\s+(.*?)\s*$", header, re.MULTILINE)
    machine = machine[1] if machine else ""
    flags = re.search(r"Flags:\s+0x[0-9a-f]+,?\s*(.*?)\s*$", header, re.MULTILINE)
    flags = [f.strip() for f in flags[1].split(",")] if flags and flags[1] else []
    if machine == "ARM":
        tag = re.search(r"Tag_CPU_arch:\s+(\S+)", attributes)
        return (tag[1] if tag else "?",
                "hard-float" if "hard-float ABI" in flags
                or re.search(r"Tag_ABI_VFP_args:\s+VFP registers", attributes) else "soft-float")
    if machine.startswith("MIPS"):
        isa = next((f for f in flags if re.fullmatch(r"mips\d+(r\d+)?", f)), "?")
        return isa, "n64" if re.search(r"Class:\s+ELF64", header) else "o32"
    if machine.endswith("X86-64") or machine == "Intel 80386":
        return X86_ISA.get(architecture, "?"), ""
    if machine == "PowerPC64":
        return "", "elfv2" if "abiv2" in flags else "?"
    return "", ""


def signs_return_addresses(compiler, work):
    """Whether the compiler takes -mbranch-protection=pac-ret."""
    source = work / "signed.c"
    source.write_text("int f(void) { return 0; }\n")
    return output([compiler, "-mbranch-protection=pac-ret", "-c", str(source), "-o",
                   str(work / "signed.o")]) is not None


def check_cpu_facts(entry, compiler, work, faults):
    """The entry's oldest CPU, ELF facts and pointer authentication against
    what its compiler does by default."""
    name = entry["name"]
    architecture = default_architecture(compiler)
    if architecture is None:
        faults.append(f"{name}: {entry['compiler']} names no default architecture")
    elif not names_architecture(entry["oldest_cpu"], architecture):
        faults.append(f"{name}: the oldest CPU {entry['oldest_cpu']!r} is not {architecture}, "
                      f"what {entry['compiler']} builds for")
    facts = default_elf_facts(compiler, architecture, work)
    if facts is None:
        faults.append(f"{name}: {entry['compiler']} cannot compile an object here")
    elif facts != (entry["elf_isa"], entry["elf_abi"]):
        faults.append(f"{name}: elf_isa and elf_abi are {entry['elf_isa']!r} and "
                      f"{entry['elf_abi']!r}, but what {entry['compiler']} makes says "
                      f"{facts[0]!r} and {facts[1]!r}")
    signs = signs_return_addresses(compiler, work)
    if signs != entry["pointer_authentication"]:
        faults.append(f"{name}: pointer_authentication is {entry['pointer_authentication']}, but "
                      f"{entry['compiler']} {'can' if signs else 'cannot'} sign return addresses")


def check_built(entry, debian, compiler, work, faults):
    """A program built with the entry's compiler: its machine as readelf and
    file(1) name it, and the processor that uname() reports on the entry's
    oldest CPU. Returns whether it could be built and run here."""
    name = entry["name"]
    musl = musl_package(entry)
    if musl and installed(musl):
        files = output(["dpkg-query", "--listfiles", musl]) or ""
        if f"/usr/lib/{entry['multiarch']}/libc.a" not in files.split():
            faults.append(f"{name}: {musl} has no /usr/lib/{entry['multiarch']}/libc.a")
    emulator = shutil.which(entry["emulator"]) if entry["emulator"] else None
    if not compiler or (entry["emulator"] and not emulator):
        return False
    if debian and debian["cpu"] == "arm":
        # The ARM GNU type names no architecture version: the compiler's default does.
        listing = output([compiler, "-Q", "--help=target"]) or ""
        march = re.search(r"^\s*-march=\s+(\S+)", listing, re.MULTILINE)
        expected_cpu = re.sub(r"-a$", "", march[1].split("+")[0]) if march else None
    else:
        expected_cpu = debian["cpu"] if debian else None
    if debian and debian["triple_cpu"] != expected_cpu:
        faults.append(f"{name}: the triple {entry['triple']} is not of {expected_cpu}, what "
                      f"{entry['compiler']} makes")
    source = work / f"{name}.cpp"
    program = work / name
    source.write_text(UNAME)
    if output([compiler, "-static", "-O2", "-o", str(program), str(source)]) is None:
        faults.append(f"{name}: {compiler} cannot build a static program here")
        return True
    header = output(["readelf", "-h", str(program)]) or ""
    if not re.search(rf"Machine:\s+(.*\s)?{re.escape(entry['readelf_machine'])}\n", header):
        faults.append(f"{name}: readelf does not call the machine {entry['readelf_machine']!r}:"
                      f"\n{header}")
    if debian:
        elf_class = re.search(r"Class:\s+ELF(\d+)", header)
        data = re.search(r"Data:\s+2's complement, (\w+) endian", header)
        said = (elf_class[1] if elf_class else None, data[1] if data else None)
        if said != (debian["bits"], debian["endian"]):
            faults.append(f"{name}: the program is ELF{said[0]}, {said[1]} endian; Debian's "
                          f"{entry['debian_architecture']} is {debian['bits']}-bit, "
                          f"{debian['endian']} endian")
        if str(entry["pointer_size"] * 8) != debian["bits"]:
            faults.append(f"{name}: pointer_size {entry['pointer_size']} is not of a "
                          f"{debian['bits']}-bit architecture")
    check_cpu_facts(entry, compiler, work, faults)
    described = output(["file", "-b", str(program)]) or ""
    if f", {entry['file_machine']}," not in described and \
            f", {entry['file_machine']} " not in described:
        faults.append(f"{name}: file(1) does not call the machine {entry['file_machine']!r}: "
                      f"{described.strip()}")
    launcher = [emulator, "-cpu", entry["qemu_cpu"]] if emulator else []
    machine = output(launcher + [str(program)])
    if machine != entry["processor"]:
        faults.append(f"{name}: uname() says {machine!r} on {' '.join(launcher) or 'this host'}, "
                      f"not the processor {entry['processor']!r}")
    return True


def check_rpm(entry, debian, faults):
    name, arch = entry["name"], entry["rpm_architecture"]
    if not rpm_canonical(arch):
        faults.append(f"{name}: rpm's table has no architecture {arch!r}")
        return
    family, processor_family = rpm_family(arch), rpm_family(entry["processor"])
    if family is None or family != processor_family:
        faults.append(f"{name}: rpm puts {arch} in the family {family}, and the processor "
                      f"{entry['processor']} in {processor_family}")
    # armv7l and armv7hl are one family: only the float ABI tells them apart.
    if debian and rpm_hard_float(arch) != debian["abi"].endswith("hf"):
        faults.append(f"{name}: rpm's {arch} and Debian's {entry['debian_architecture']} "
                      f"(ABI {debian['abi']}) pass floating-point values differently")


def check_oci(entry, debian, faults):
    """The entry's OCI platform, by Go's and the image index's naming rule."""
    cpu = debian["arch_cpu"]
    arch = "386" if cpu == "i386" else re.sub(r"el$", "le", cpu)
    variant = ""
    if cpu == "arm64":
        variant = "v8"
    elif cpu == "arm":
        version = re.match(r"armv(\d+)", entry["processor"])
        variant = f"v{version[1]}" if version else "?"
    said = (entry["oci_architecture"], entry["oci_variant"])
    if said != (arch, variant):
        faults.append(f"{entry['name']}: the OCI platform {'/'.join(filter(None, said))!r} is not "
                      f"{'/'.join(filter(None, (arch, variant)))!r}, Go's name for Debian's {cpu} "
                      f"and {entry['processor']}")


def check_windows(entry, known, faults):
    """The MinGW-w64 entry: a compiler of its triplet folder, from its
    packages, and the emulator from its own."""
    name = entry["name"]
    if not entry["compiler"].startswith(f"{entry['multiarch']}-"):
        faults.append(f"{name}: the compiler {entry['compiler']} is not of {entry['multiarch']}")
    check_packages({**entry, "emulator": ""}, known, faults)
    if installed(entry["emulator_package"]):
        files = (output(["dpkg-query", "--listfiles", entry["emulator_package"]]) or "").split()
        if not any(f.endswith(f"/{entry['emulator']}") for f in files):
            faults.append(f"{name}: {entry['emulator_package']} has no {entry['emulator']}")


def check_entry(entry, known, work):
    """The faults of one entry, and whether a program of it was built and run."""
    faults = []
    if entry["system"] == "Windows":
        check_windows(entry, known, faults)
        return faults, False
    debian = check_debian(entry, faults)
    if debian:
        check_oci(entry, debian, faults)
    compiler = check_packages(entry, known, faults)
    check_rpm(entry, debian, faults)
    return faults, check_built(entry, debian, compiler, work, faults)


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--targets", required=True)
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args(argv)
    table = json.loads(pathlib.Path(args.targets).read_text(encoding="utf-8"))
    work = pathlib.Path(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    faults = []
    built, not_built = [], []
    known = known_packages(table)
    for entry in table["targets"]:
        entry_faults, was_built = check_entry(entry, known, work)
        faults += entry_faults
        if entry["system"] != "Windows":
            (built if was_built else not_built).append(entry["name"])
    if faults:
        fail("the table of targets disagrees with the tools that own its facts:\n  " +
             "\n  ".join(faults))
    shutil.rmtree(work, ignore_errors=True)
    message = f"every entry agrees with dpkg-architecture, apt and rpm; built and run: " \
              f"{', '.join(built) or 'none'}"
    if not_built:
        message += f"; not built, as their compiler or emulator is not installed: " \
                   f"{', '.join(not_built)}"
    return message


if __name__ == "__main__":
    main(check)
