"""uninstall.py --cmake C --source S --work-dir W [--generator G] [--uninstall U]

Builds the sources S in W/build and installs that build as the README says,
several times over: twice into a new prefix (with a space, a quote and
non-ASCII in its name), into a prefix whose folders
partly exist already and hold a file of the user's, and into a staging
folder (DESTDIR) that exists, and into a prefix whose share folder is then
made a symlink to a copy of it elsewhere. Then the user adds a file to a
folder that the install made and changes a file that it installed. A prefix
holding a ;, a bracket or a line end must be refused, with nothing installed. Fails unless one undo
(`cmake -DBUILD_DIR=W/build -P U`, by default S/cmake/scripts/QdvUninstall.cmake)
then removes every file and folder the installs made and nothing else:
every folder that was there before stays, even empty, and so do the user's
files, changed or new, and the folders that hold them.
"""

import argparse
import hashlib
import os
import shutil
import subprocess
from pathlib import Path

from common import fail, main, run

# What every install of the build writes under its prefix.
INSTALLED = [
    "bin/qdv",
    "share/man/man1/qdv.1.gz",
    "share/doc/qdv/README.md",
    "share/doc/qdv/LICENSE",
    "share/doc/qdv/THIRD-PARTY-NOTICES.txt",
]


def tree(root):
    """Every entry under root, relative, folders ending in '/', with each file's hash."""
    entries = {}
    for folder, folders, files in os.walk(root):
        for name in folders:
            path = Path(folder, name)
            entries[f"{path.relative_to(root)}/"] = None
        for name in files:
            path = Path(folder, name)
            entries[str(path.relative_to(root))] = hashlib.sha256(path.read_bytes()).hexdigest()
    return entries


def describe(entries):
    return "\n  ".join(sorted(entries)) or "(nothing)"


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--work-dir", type=Path, required=True)
    parser.add_argument("--generator", default="Ninja")
    parser.add_argument("--uninstall", type=Path)
    return parser.parse_args()


def build_project(args, build):
    # The man page compressed, as the release preset of the README's route installs it.
    run([args.cmake, "-S", args.source, "-B", build, "-G", args.generator,
         "-DBUILD_TESTING=OFF", "-DQDV_COMPRESS_MAN_PAGE=ON"])
    run([args.cmake, "--build", build])
    (build / "install_record.txt").unlink(missing_ok=True)


def make_prefixes(routes):
    """A new prefix, one in use and a DESTDIR stage."""
    # Its name as a user may have it: a space, a quote, non-ASCII, long.
    new_prefix = routes / "new prefix 'ünïcødé'"
    # A prefix like /usr/local: some of the folders are there, one empty, one
    # holding a page of another program.
    old_prefix = routes / ("old-" + "o" * 200)
    (old_prefix / "bin").mkdir(parents=True)
    (old_prefix / "share/man/man1").mkdir(parents=True)
    (old_prefix / "share/man/man1/other.1").write_text("another program's page\n")
    stage = routes / "stage"
    stage.mkdir()
    return new_prefix, old_prefix, stage


def check_odd_prefixes_refused(cmake, build, routes):
    for name in ("semi;colon", "open[bracket", "close]bracket", "line\nend"):
        odd = routes / "odd" / name
        result = subprocess.run([cmake, "--install", build, "--prefix", odd],
                                capture_output=True, text=True)
        if result.returncode == 0 or "Not installing into" not in result.stderr:
            fail(f"an install into {odd!r} was not refused:\n{result.stdout}{result.stderr}")
        if (routes / "odd").exists():
            fail(f"the refused install into {odd!r} made {describe(tree(routes / 'odd'))}")


def install_then_swap(install, routes):
    """An install one of whose folders is then made a symlink to another, which holds
    the same files and folders (one of them empty): the undo must not follow it."""
    swapped = routes / "swapped"
    elsewhere = routes / "elsewhere"
    install(swapped)
    shutil.copytree(swapped / "share", elsewhere)
    for document in (elsewhere / "doc/qdv").iterdir():  # a folder there, empty
        document.unlink()
    shutil.rmtree(swapped / "share")
    (swapped / "share").symlink_to(elsewhere)
    return swapped, elsewhere


def check_installed(roots):
    for root in roots:
        missing = [path for path in INSTALLED if not (root / path).is_file()]
        if missing:
            fail(f"the install into {root} did not write {', '.join(missing)}")


def add_users_own(new_prefix, old_prefix):
    """After the install, the user's own: a note in a folder the install made, and a
    changed document."""
    note = new_prefix / "share/doc/qdv/notes.txt"
    note.write_text("the user's\n")
    changed = old_prefix / "share/doc/qdv/README.md"
    with changed.open("a") as readme:
        readme.write("the user's addition\n")


def check_left_as_expected(expected):
    """Each root holds what <expected> says of it, and nothing else."""
    wrong = []
    for root, wanted in expected.items():
        if not root.is_dir():
            wrong.append(f"{root} is gone; it should hold:\n  {describe(wanted)}")
            continue
        left = tree(root)
        if left != wanted:
            extra = sorted(set(left) - set(wanted))
            lost = sorted(set(wanted) - set(left))
            altered = sorted(path for path in set(left) & set(wanted)
                             if left[path] != wanted[path])
            wrong.append(f"{root}: left behind {extra or 'nothing'}, removed {lost or 'nothing'}"
                         f", altered {altered or 'nothing'}")
    if wrong:
        fail("the undo of four installs went wrong:\n" + "\n".join(wrong))


def check():
    args = parse_arguments()
    uninstall = args.uninstall or args.source / "cmake/scripts/QdvUninstall.cmake"
    build = args.work_dir / "build"
    routes = args.work_dir / "routes"
    shutil.rmtree(routes, ignore_errors=True)
    build_project(args, build)
    new_prefix, old_prefix, stage = make_prefixes(routes)
    before = {root: tree(root) for root in (old_prefix, stage)}
    before[new_prefix] = {}

    def install(prefix, **env):
        run([args.cmake, "--install", build, "--prefix", prefix], env=dict(os.environ, **env))

    install(new_prefix)
    install(new_prefix)  # again: one undo still undoes it
    check_odd_prefixes_refused(args.cmake, build, routes)
    swapped, elsewhere = install_then_swap(install, routes)
    before[elsewhere] = tree(elsewhere)
    install(old_prefix)
    install("/usr/local", DESTDIR=str(stage))
    check_installed((new_prefix, old_prefix, stage / "usr/local"))

    add_users_own(new_prefix, old_prefix)
    expected = {
        new_prefix: {"share/": None, "share/doc/": None, "share/doc/qdv/": None,
                     "share/doc/qdv/notes.txt": tree(new_prefix)["share/doc/qdv/notes.txt"]},
        old_prefix: dict(before[old_prefix], **{
            "share/doc/": None, "share/doc/qdv/": None,
            "share/doc/qdv/README.md": tree(old_prefix)["share/doc/qdv/README.md"]}),
        stage: before[stage],
        swapped: {"share/": None},
        elsewhere: before[elsewhere],
    }
    run([args.cmake, f"-DBUILD_DIR={build}", "-P", uninstall])
    check_left_as_expected(expected)
    shutil.rmtree(routes)
    return ("one undo removed what five installs made (two into one new prefix, one into a "
            "prefix in use, one with DESTDIR, one whose folder became a symlink), and only "
            "that; prefixes with ; [ ] or a line end were refused")


if __name__ == "__main__":
    main(check)
