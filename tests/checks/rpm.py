"""rpm.py --rpmlint L --rpm R --config packaging/rpmlint.toml --package-dir D
          --architecture A --file-machine M [--source-date-epoch S] [--rpmlintrc F]

Fails if rpmlint, strict and with only the project's configuration (and the
filters of F), reports anything about an .rpm in D, or if an .rpm differs from what rpmlint does not
judge: it requires nothing but rpm's own features (no rtld(GNU_HASH) for a
static program), holds exactly qdv's files (the man page, whose check the
configuration has to filter out, included; no build-id links) with fixed
owners, modes and the licence and documentation marks, is for the
architecture A with a program that file(1) calls M, and, given the source
date S, has every time stamp at it.
"""

import argparse
import os
import pathlib
import re
import subprocess

from common import CheckFailed, fail, main, run

# Path, mode, owner and marks (d: documentation, l: licence) of each file.
EXPECTED_FILES = """\
/usr/bin/qdv 100755 root:root 
/usr/share/doc/qdv 40755 root:root 
/usr/share/doc/qdv/LICENSE 100644 root:root dl
/usr/share/doc/qdv/README.md 100644 root:root d
/usr/share/doc/qdv/THIRD-PARTY-NOTICES.txt 100644 root:root dl
/usr/share/man/man1/qdv.1.gz 100644 root:root d
"""
FILES_FORMAT = ("[%{FILENAMES} %{FILEMODES:octal} %{FILEUSERNAME}:%{FILEGROUPNAME} "
                "%{FILEFLAGS:fflags}\n]")
CLASSES_FORMAT = "%{ARCH}\n[%{FILECLASS}\n]"
TIMES_FORMAT = "%{BUILDTIME}[;%{FILEMTIMES}]"


def check_lint(status, report, errors):
    if status != 0 or " 0 errors, 0 warnings, " not in report or "W: " in errors:
        fail(f"rpmlint ({status}):\n{report}{errors}")


def check_requires(requires):
    extra = [line for line in requires.splitlines()
             if not re.fullmatch(r"rpmlib\([A-Za-z]+\)", line)]
    if extra:
        fail("requires more than rpm's own features:\n" + "\n".join(extra))


def check_files(files):
    if files != EXPECTED_FILES:
        fail(f"holds\n{files}instead of\n{EXPECTED_FILES}")


def check_architecture(classes, architecture, file_machine):
    lines = classes.splitlines()
    if not lines or lines[0] != architecture:
        fail(f"is for {lines[0] if lines else 'no architecture'}, not {architecture}")
    if not any(file_machine in line for line in lines[1:]):
        fail(f"holds no program for {file_machine}:\n{classes}")


def check_times(times, source_date_epoch):
    other = [time for time in times.split(";") if time != str(source_date_epoch)]
    if other:
        fail(f"has time stamps other than {source_date_epoch}: {', '.join(sorted(set(other)))}")


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for option in ("--rpmlint", "--rpm", "--config", "--package-dir", "--architecture",
                   "--file-machine"):
        parser.add_argument(option, required=True)
    parser.add_argument("--source-date-epoch")
    parser.add_argument("--rpmlintrc")
    args = parser.parse_args(argv)
    packages = sorted(str(path) for path in pathlib.Path(args.package_dir).glob("*.rpm"))
    if not packages:
        fail(f"no .rpm in {args.package_dir}")
    # Settings in the machine's /etc/xdg/rpmlint must not change the verdict.
    filters = ["--rpmlintrc", args.rpmlintrc] if args.rpmlintrc else []
    lint = subprocess.run([args.rpmlint, "--strict", "--config", args.config, *filters, *packages],
                          capture_output=True, text=True,
                          env=dict(os.environ, CONFIG_DISABLE_AUTOLOADING="1"))
    check_lint(lint.returncode, lint.stdout, lint.stderr)
    for package in packages:
        def query(query_format):
            # rpm takes a path holding a quote for a pattern: the file goes by its name.
            return run([args.rpm, "-qp", "--queryformat", query_format,
                        os.path.basename(package)], cwd=os.path.dirname(package) or ".")
        name = os.path.basename(package)
        try:
            check_requires(query("[%{REQUIRENAME}\n]"))
            check_files(query(FILES_FORMAT))
            check_architecture(query(CLASSES_FORMAT), args.architecture, args.file_machine)
            if args.source_date_epoch:
                check_times(query(TIMES_FORMAT), args.source_date_epoch)
        except CheckFailed as failure:
            fail(f"{name} {failure}")
    return f"rpmlint finds nothing to report in {', '.join(packages)}, and they hold what " \
           f"they should\n{lint.stdout}"


if __name__ == "__main__":
    main(check)
