"""static_required.py --source-dir S --work-dir W --generator G [--cmake C]

Configures the sources with a link that cannot be static (it asks for
libgcc_s, which exists only as a shared library, as on a toolchain that
lacks static libraries): with QDV_STATIC_REQUIRED on that must fail, and
with it off succeed with a warning; either way configure must say why.
"""

import argparse
import shutil
import subprocess

from common import fail, main

MESSAGE = "cannot link a static PIE"


def judge(required, status, output):
    said_so = MESSAGE in output
    if required and (status == 0 or not said_so):
        fail(f"QDV_STATIC_REQUIRED=ON: configure gave {status} instead of failing on the static "
             f"PIE:\n{output}")
    if not required and (status != 0 or not said_so):
        fail(f"QDV_STATIC_REQUIRED=OFF: configure gave {status} instead of warning:\n{output}")


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args(argv)
    shutil.rmtree(args.work_dir, ignore_errors=True)
    for required in (True, False):
        setting = "ON" if required else "OFF"
        result = subprocess.run(
            [args.cmake, "-S", args.source_dir, "-B", f"{args.work_dir}/{setting}", "-G",
             args.generator, "-DBUILD_TESTING=OFF", "-DQDV_STATIC=ON",
             f"-DQDV_STATIC_REQUIRED={setting}", "-DCMAKE_EXE_LINKER_FLAGS=-lgcc_s"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        judge(required, result.returncode, result.stdout)
    shutil.rmtree(args.work_dir, ignore_errors=True)
    return "a static PIE that cannot be linked fails the configure only with QDV_STATIC_REQUIRED"


if __name__ == "__main__":
    main(check)
