"""write_package.py --generator DEB|TGZ|ZIP --tree T --output P
       --source-date-epoch N [--dpkg-deb D] [--bsdtar B]

Makes the published package P from the tree T that cpack staged for it, never
from a package: CPack's own .deb has a gzip control archive and counts
Installed-Size by what the filesystem gives each folder, and its archives
record the builder as owner and a zip entry's time in local time.

DEB: T is the staged root with the control and md5sums that CPack wrote
beside usr/; dpkg-deb builds the package, both archives in xz, with
Installed-Size counted as dpkg-gencontrol counts it (each file's size in KiB,
rounded up, and 1 for each folder).
TGZ, ZIP: T is the archive's one top folder; bsdtar writes every entry below
it, sorted, with root as owner, the mode staged and the source date as time.
Every entry is dated by the source date. Run by cpack's
cpack/QdvWritePackage.cmake, with Debian's /usr/bin/python3.
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys

# What CPack's DEB generator writes into the staged root beside the files.
DEB_CONTROL_FILES = ("control", "md5sums")
DEB_GENERATOR_FILES = ("control.tar.gz", "control.tar.xz", "data.tar.xz", "data.tar.gz",
                       "data.tar.zst", "data.tar.bz2", "data.tar.lzma", "data.tar",
                       "debian-binary")


class Unusable(Exception):
    """The staged tree is not one a package can be made of."""


def entries(root):
    """Every entry under <root>, folders included, as sorted relative paths."""
    found = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


def installed_size(root, names):
    """Installed-Size of the entries <names> under <root>, as dpkg-gencontrol
    counts it: 1 for the root and each folder, each file's size (a link's
    target's length) in KiB, rounded up."""
    size = 1
    for name in names:
        path = os.path.join(root, name)
        if os.path.islink(path):
            size += (len(os.fsencode(os.readlink(path))) + 1023) // 1024
        elif os.path.isdir(path):
            size += 1
        else:
            size += (os.path.getsize(path) + 1023) // 1024
    return size


def date_tree(root, epoch):
    """Dates <root> and every entry below it, links themselves, by <epoch>."""
    for name in [".", *entries(root)]:
        os.utime(os.path.join(root, name), (epoch, epoch), follow_symlinks=False)


def write_deb(tree, output, epoch, dpkg_deb):
    tree = pathlib.Path(tree)
    work = output.parent / (output.name + ".tree")
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    skipped = set(DEB_CONTROL_FILES + DEB_GENERATOR_FILES)
    for child in sorted(tree.iterdir()):
        if child.name in skipped:
            continue
        if child.is_dir() and not child.is_symlink():
            shutil.copytree(child, work / child.name, symlinks=True)
        else:
            shutil.copy2(child, work / child.name, follow_symlinks=False)
    names = entries(work)
    control = (tree / "control").read_text(encoding="utf-8")
    control, count = re.subn(r"^Installed-Size: [0-9]+$",
                             f"Installed-Size: {installed_size(work, names)}", control,
                             flags=re.MULTILINE)
    if count != 1:
        raise Unusable(f"{tree / 'control'} has no one Installed-Size:\n{control}")
    debian = work / "DEBIAN"
    debian.mkdir()
    (debian / "control").write_text(control, encoding="utf-8")
    shutil.copyfile(tree / "md5sums", debian / "md5sums")
    # Made under the umask: the modes the package records are fixed here.
    for name in [".", "DEBIAN", *names]:
        path = work / name
        if path.is_dir() and not path.is_symlink():
            path.chmod(0o755)
    for name in DEB_CONTROL_FILES:
        (debian / name).chmod(0o644)
    date_tree(work, epoch)
    # dpkg-deb dates the ar members by SOURCE_DATE_EPOCH, and lowers later times to it.
    subprocess.run([dpkg_deb, "--root-owner-group", "-Zxz", "-z9", "--build", str(work),
                    str(output)], env={**os.environ, "SOURCE_DATE_EPOCH": str(epoch)},
                   check=True, stdout=subprocess.DEVNULL)
    shutil.rmtree(work)


def mtree_name(name):
    """<name> as an mtree path: every byte outside printable ASCII, a space,
    and the characters mtree gives a meaning to, as a backslash and 3 octal digits."""
    return "".join(chr(b) if 32 < b < 127 and chr(b) not in "#\\=*?[" else f"\\{b:03o}"
                   for b in os.fsencode(name))


def write_archive(generator, tree, output, epoch, bsdtar):
    tree = pathlib.Path(tree)
    top = tree.name
    lines = ["#mtree", "/set uid=0 gid=0 uname=root gname=root"]
    for name in entries(tree):
        path = tree / name
        if path.is_symlink():  # an archive of qdv holds folders and files only
            raise Unusable(f"{path} is a symbolic link")
        mode = path.lstat().st_mode
        kind = "dir" if path.is_dir() else "file"
        lines.append(f"{mtree_name(top + '/' + name)} time={epoch}.0 mode={mode & 0o7777:o} "
                     f"type={kind}")
    mtree = output.parent / (output.name + ".mtree")
    mtree.write_text("\n".join(lines) + "\n", encoding="ascii")
    if generator == "ZIP":
        form = ["--format", "zip"]
    else:
        form = ["--format", "ustar", "-z", "--options", "gzip:!timestamp"]
    output.unlink(missing_ok=True)
    subprocess.run([bsdtar, *form, "-cf", str(output.resolve()), f"@{mtree.resolve()}"],
                   cwd=tree.parent, env={**os.environ, "TZ": "UTC"}, check=True)
    mtree.unlink()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1])
    parser.add_argument("--generator", required=True, choices=("DEB", "TGZ", "ZIP"))
    parser.add_argument("--tree", required=True)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    parser.add_argument("--source-date-epoch", required=True, type=int)
    parser.add_argument("--dpkg-deb", default="dpkg-deb")
    parser.add_argument("--bsdtar", default="bsdtar")
    args = parser.parse_args(argv)
    try:
        if args.generator == "DEB":
            write_deb(args.tree, args.output, args.source_date_epoch, args.dpkg_deb)
        else:
            write_archive(args.generator, args.tree, args.output, args.source_date_epoch,
                          args.bsdtar)
    except (Unusable, OSError, subprocess.CalledProcessError) as error:
        print(f"write_package.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
