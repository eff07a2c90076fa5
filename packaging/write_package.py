"""write_package.py --kind DEB|TGZ|ZIP --tree T --output P --source-date-epoch N
       [--bsdtar B] [--dpkg-deb D --manifest M --name N --summary S --description D
       [--dpkg-shlibdeps L]]

Makes the package P, once, from the tree T staged for it
(cmake/cpack/QdvWritePackage.cmake, which cpack's External generator runs):
CPack 3.25's own .deb has a gzip control archive and counts Installed-Size by
what the filesystem gives each folder, and its archives record the builder as
owner and a zip entry's time in local time.

DEB: T is the staged root (usr/ and below). Its control file holds the name,
summary and description given, the version, architecture, maintainer and
home page of the build's manifest M, the Depends that dpkg-shlibdeps L finds
(a dynamic qdv only), and Installed-Size counted as dpkg-gencontrol counts it
(each file's size in KiB, rounded up, and 1 for each folder); dpkg-deb builds
the package, both archives in xz.
TGZ, ZIP: T is the archive's one top folder; bsdtar writes every entry below
it, sorted, with root as owner, the mode staged and the source date as time.
Every entry is dated by the source date. Run with Debian's /usr/bin/python3.
"""

import argparse
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

# What Debian's policy gives a program like qdv; Depends only for a dynamic one.
SECTION = "utils"
PRIORITY = "optional"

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


def description(summary, text):
    """The Description field's value: the summary, then each line of text
    indented by one space, an empty one written as " ."."""
    lines = text.rstrip("\n").split("\n")
    return "\n".join([summary.strip()] + [" " + line if line.strip() else " ." for line in lines])


def shlibs_depends(dpkg_shlibdeps, root, names, work):
    """What dpkg-shlibdeps says the ELF files among names need."""
    programs = [str(root / name) for name in names
                if (root / name).is_file() and not (root / name).is_symlink()
                and (root / name).read_bytes()[:4] == b"\x7fELF"]
    (work / "debian").mkdir(parents=True)
    (work / "debian" / "control").write_text("")  # dpkg-shlibdeps wants one, empty does
    result = subprocess.run([dpkg_shlibdeps, "--ignore-missing-info", "-O", *programs], cwd=work,
                            check=True, capture_output=True, text=True)
    found = re.search(r"^shlibs:Depends=(.*)$", result.stdout, flags=re.MULTILINE)
    return found.group(1).strip() if found else ""


def control_text(args, root, names):
    """The control file: its fields sorted by name, Installed-Size last."""
    manifest = json.loads(pathlib.Path(args.manifest).read_text(encoding="utf-8"))
    publisher = manifest["publisher"]
    fields = {"Package": args.name, "Version": manifest["version"],
              "Architecture": manifest["debian_architecture"],
              "Maintainer": publisher["QDV_PACKAGE_CONTACT"], "Homepage": publisher["QDV_HOMEPAGE"],
              "Section": SECTION, "Priority": PRIORITY,
              "Description": description(args.summary, args.description)}
    if args.dpkg_shlibdeps:
        work = args.output.parent / (args.output.name + ".shlibdeps")
        shutil.rmtree(work, ignore_errors=True)
        depends = shlibs_depends(args.dpkg_shlibdeps, root, names, work)
        shutil.rmtree(work)
        if depends:
            fields["Depends"] = depends
    lines = [f"{name}: {fields[name]}" for name in sorted(fields)]
    return "\n".join(lines + [f"Installed-Size: {installed_size(root, names)}", "", ""])


def md5sums(root, names):
    return "".join(f"{hashlib.md5((root / name).read_bytes()).hexdigest()}  {name}\n"
                   for name in names
                   if (root / name).is_file() and not (root / name).is_symlink())


def write_deb(args):
    root = pathlib.Path(args.tree)
    names = entries(root)
    if "DEBIAN" in names:
        raise Unusable(f"{root} holds a DEBIAN folder of its own")
    control = control_text(args, root, names)
    debian = root / "DEBIAN"
    debian.mkdir()
    (debian / "control").write_text(control, encoding="utf-8")
    (debian / "md5sums").write_text(md5sums(root, names), encoding="utf-8")
    # Made under the umask: the modes the package records are fixed here.
    for name in [".", "DEBIAN", *names]:
        path = root / name
        if path.is_dir() and not path.is_symlink():
            path.chmod(0o755)
    for name in ("control", "md5sums"):
        (debian / name).chmod(0o644)
    date_tree(root, args.source_date_epoch)
    # dpkg-deb dates the ar members by SOURCE_DATE_EPOCH, and lowers later times to it.
    subprocess.run([args.dpkg_deb, "--root-owner-group", "-Zxz", "-z9", "--build", str(root),
                    str(args.output)],
                   env={**os.environ, "SOURCE_DATE_EPOCH": str(args.source_date_epoch)},
                   check=True, stdout=subprocess.DEVNULL)


def mtree_name(name):
    """<name> as an mtree path: every byte outside printable ASCII, a space,
    and the characters mtree gives a meaning to, as a backslash and 3 octal digits."""
    return "".join(chr(b) if 32 < b < 127 and chr(b) not in "#\\=*?[" else f"\\{b:03o}"
                   for b in os.fsencode(name))


def write_archive(package_kind, tree, output, epoch, bsdtar):
    tree = pathlib.Path(tree)
    top = tree.name
    lines = ["#mtree", "/set uid=0 gid=0 uname=root gname=root"]
    for name in entries(tree):
        path = tree / name
        if path.is_symlink():  # an archive of qdv holds folders and files only
            raise Unusable(f"{path} is a symbolic link")
        mode = path.lstat().st_mode
        entry = "dir" if path.is_dir() else "file"
        lines.append(f"{mtree_name(top + '/' + name)} time={epoch}.0 mode={mode & 0o7777:o} "
                     f"type={entry}")
    mtree = output.parent / (output.name + ".mtree")
    mtree.write_text("\n".join(lines) + "\n", encoding="ascii")
    if package_kind == "ZIP":
        form = ["--format", "zip"]
    else:
        form = ["--format", "ustar", "-z", "--options", "gzip:!timestamp"]
    output.unlink(missing_ok=True)
    subprocess.run([bsdtar, *form, "-cf", str(output.resolve()), f"@{mtree.resolve()}"],
                   cwd=tree.parent, env={**os.environ, "TZ": "UTC"}, check=True)
    mtree.unlink()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1])
    parser.add_argument("--kind", required=True, choices=("DEB", "TGZ", "ZIP"))
    parser.add_argument("--tree", required=True)
    parser.add_argument("--output", required=True, type=pathlib.Path)
    parser.add_argument("--source-date-epoch", required=True, type=int)
    parser.add_argument("--dpkg-deb", default="dpkg-deb")
    parser.add_argument("--bsdtar", default="bsdtar")
    parser.add_argument("--dpkg-shlibdeps")
    for option in ("--manifest", "--name", "--summary", "--description"):
        parser.add_argument(option)
    args = parser.parse_args(argv)
    if args.kind == "DEB" and None in (args.manifest, args.name, args.summary, args.description):
        parser.error("a .deb needs --manifest, --name, --summary and --description")
    try:
        if args.kind == "DEB":
            write_deb(args)
        else:
            write_archive(args.kind, args.tree, args.output, args.source_date_epoch, args.bsdtar)
    except (Unusable, OSError, KeyError, ValueError, subprocess.CalledProcessError) as error:
        print(f"write_package.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
