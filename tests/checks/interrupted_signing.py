"""interrupted_signing.py --collect QdvCollectReleaseSet.cmake --cmake CMAKE --gpg GPG
                         --gpgv GPGV --keys DIR --work-dir DIR

Collects a small release set, as the release set's build does, and signs it
with the throwaway key in --keys: once with gpg as it is, which must publish
the folder with SHA256SUMS.asc and leave nothing else, and then, each after a
published one, with a signing that fails, a gpg killed part-way through its
signature and a run killed while gpg signs (as Ctrl-C or a lost session ends
it). None of these may leave a folder that looks published, the earlier set
included: only the private folder that the run worked in, whose name starts
with a dot, may stay.
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

from common import fail, main, run

# Far above a normal run (seconds), only so that a hung run ends the test.
TIMEOUT = 300
RELEASE = "qdv-1.0.0"
FILES = ("qdv_1.0.0_amd64.deb", "qdv_1.0.0_amd64.deb.cdx.json")
# A gpg that writes the start of a signature, then stops as its row says.
FAKE_GPG = """
import os, pathlib, signal, sys, time
words = sys.argv[1:]
pathlib.Path(words[words.index("--output") + 1]).write_text("-----BEGIN PGP SIGNATURE-----\\n")
pathlib.Path(STARTED).touch()
if HOW == "fails":
    sys.exit(2)
if HOW == "killed":
    os.kill(os.getpid(), signal.SIGKILL)
time.sleep(600)
"""
# (what stops the signing, how the fake gpg ends, whether the run is killed
# once gpg has started).
INTERRUPTIONS = (("a signing that fails", "fails", False),
                 ("gpg killed part-way", "killed", False),
                 ("the run killed while gpg signs", "waits", True))


def fixture(work):
    """A build folder whose qdv-build.json names one package, with its SBOM."""
    build = work / "build"
    (build / "packages").mkdir(parents=True)
    (build / "qdv-build.json").write_text(json.dumps({"packages": {"DEB": FILES[0]}}))
    for name in FILES:
        (build / "packages" / name).write_text(f"{name}\n")
    return build


def fake_gpg(work, how):
    path = work / f"gpg-{how}"
    started = work / f"gpg-{how}.started"
    path.write_text(f"#!{sys.executable}\nHOW = {how!r}\nSTARTED = {str(started)!r}\n{FAKE_GPG}")
    path.chmod(0o755)
    return path, started


def collect(args, build, output, gpg, started=None):
    """Runs the collection; with started, kills it (its whole process group)
    once that file shows that gpg is signing. Returns its status and output."""
    key = re.search(r'QDV_SIGNING_KEY "([0-9A-F]+)"', (args.keys / "signing.cmake").read_text())
    command = [args.cmake, f"-DBUILD_DIRS={build}", f"-DOUTPUT={output}", f"-DGPG={gpg}",
               f"-DKEY={key.group(1)}", f"-DSIGNING_TIME={int(time.time())}",
               "-P", args.collect]
    env = dict(os.environ, GNUPGHOME=str(args.keys / "gnupg"))
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, env=env, start_new_session=True)
    try:
        if started:
            ends = time.monotonic() + TIMEOUT
            while not started.exists() and process.poll() is None and time.monotonic() < ends:
                time.sleep(0.05)
            if not started.exists():
                fail(f"the collection never started gpg:\n{process.communicate()[0]}")
            os.killpg(process.pid, signal.SIGKILL)
        output_text = process.communicate(timeout=TIMEOUT)[0]
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    return process.returncode, output_text


def check_published(parent, status, said):
    """The run published the whole set, signature included, and left nothing else."""
    folder = parent / RELEASE
    names = sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []
    if status != 0 or names != sorted([*FILES, "SHA256SUMS", "SHA256SUMS.asc"]):
        fail(f"a signed collection ended with {status} and {folder} holding {names}:\n{said}")
    left = sorted(p.name for p in parent.iterdir() if p.name != RELEASE)
    if left:
        fail(f"a signed collection left {', '.join(left)} beside {folder}")


def check_unpublished(parent, name, status, said):
    """A run stopped by name published nothing: nothing but a private folder
    whose name starts with a dot is left where the set goes."""
    if status == 0:
        fail(f"the collection succeeded with {name}:\n{said}")
    shown = sorted(p.name for p in parent.iterdir() if not p.name.startswith("."))
    if shown:
        fail(f"with {name}, the collection leaves {', '.join(shown)} in {parent}, which looks "
             "published")


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for name in ("--collect", "--cmake", "--gpg", "--gpgv"):
        parser.add_argument(name, required=True)
    parser.add_argument("--keys", required=True, type=pathlib.Path)
    parser.add_argument("--work-dir", required=True, type=pathlib.Path)
    args = parser.parse_args(argv)
    work = args.work_dir
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    build = fixture(work)
    parent = work / "release"
    parent.mkdir()
    for name, how, kill in INTERRUPTIONS:
        check_published(parent, *collect(args, build, parent / RELEASE, args.gpg))
        run([args.gpgv, "--keyring", args.keys / "openpgp.pgp", parent / RELEASE / "SHA256SUMS.asc",
             parent / RELEASE / "SHA256SUMS"])
        gpg, started = fake_gpg(work, how)
        check_unpublished(parent, name, *collect(args, build, parent / RELEASE, gpg,
                                                 started if kill else None))
    check_published(parent, *collect(args, build, parent / RELEASE, args.gpg))
    shutil.rmtree(work)
    return (f"{len(INTERRUPTIONS)} interrupted signings left nothing that looks published, "
            "and the next run published the set")


if __name__ == "__main__":
    main(check)
