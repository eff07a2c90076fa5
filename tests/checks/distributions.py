"""distributions.py debian|rpm|arch --source-dir S --work-dir W --version V --cmake C
                    --recipes R [--readelf E] [--required]

Builds qdv as a distribution does, from the source archive of S's working
tree (made as a release makes it), with a recipe of the distribution's that
names no qdv option (R holds them: debian/, arch/ and rpm/'s build flags;
the archive's own qdv.spec for rpmbuild -ta), as an
unprivileged user:

- debian: dpkg-buildpackage in a new Debian 12 root made by mmdebstrap,
  without network, hardening=+all, tests run; blhc finds no flag missing;
- rpm: rpmbuild -ta, with Fedora's build flags;
- arch: makepkg, with Arch Linux's build flags.

Fails unless the packaged program is a PIE with full RELRO (the dynamic
loader binds it at once), whose compile and link took every flag the distribution
gave, that calls glibc's checking printf (the fortify flags took effect), and
that writes the exact bytes. Exits with status 77 (ctest's skip) when a tool
is missing or, for debian, when not run as root; with --required, fails
instead.
"""

import argparse
import gzip
import os
import pathlib
import pwd
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

from common import expected_output, fail, main, run
import elf
import reproducible

SKIPPED = 77
# Who builds, when the check runs as root.
BUILDER = "nobody"
FEDORA_MACROS = "fedora-flags.macros"
FLAG_VARIABLES = ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS")


def skip(message, required=False):
    """Ends the check as skipped, or, where it is required (CI=true), fails."""
    if required:
        fail(f"this check is required, but {message}")
    print(f"[  SKIPPED ] {message}")
    sys.exit(SKIPPED)


def need(tool, package, required=False):
    path = shutil.which(tool)
    if path is None:
        skip(f"building as this distribution does needs the Debian package {package}", required)
    return path


def source_archive(args, work):
    """The release's source archive of the working tree: its changes
    committed in a scratch clone dated as HEAD, archived by the release's
    own script."""
    checkout = work / "checkout"
    environment = dict(os.environ, GIT_CEILING_DIRECTORIES=str(work))
    date = run(["git", "-C", args.source_dir, "log", "-1", "--format=%ct"]).strip()
    reproducible.check_out(args.source_dir, args.source_dir, checkout, ["--shared"])
    environment.update(GIT_AUTHOR_DATE=f"@{date} +0000", GIT_COMMITTER_DATE=f"@{date} +0000")
    identity = ["-c", "user.name=qdv-test", "-c", "user.email=test@qdv.invalid"]
    run(["git", "-C", checkout, "add", "--all"], env=environment)
    run(["git", "-C", checkout, *identity, "commit", "--quiet", "--allow-empty", "--no-verify",
         "-m", "The working tree under test"], env=environment)
    archive = work / f"qdv-{args.version}.tar.gz"
    run([args.cmake, "-DGIT=git", f"-DSOURCE_DIR={checkout}", f"-DPREFIX=qdv-{args.version}",
         f"-DOUTPUT={archive}", "-P", pathlib.Path(args.source_dir, "cmake/QdvSourceArchive.cmake")])
    shutil.rmtree(checkout)
    return archive


def as_builder(command, home):
    """command run as an unprivileged user with home as its home: root becomes
    nobody, anyone else stays who they are."""
    # The distribution's recipe and configuration give the flags, not the caller's.
    environment = ["env", *(f"--unset={name}" for name in FLAG_VARIABLES), f"HOME={home}"]
    if os.geteuid() != 0:
        return [*environment, *command]
    return ["setpriv", f"--reuid={BUILDER}", f"--regid={pwd.getpwnam(BUILDER).pw_gid}",
            "--clear-groups", *environment, *command]


def give_to_builder(folder):
    if os.geteuid() == 0:
        entry = pwd.getpwnam(BUILDER)
        for path in [folder, *folder.rglob("*")]:
            os.lchown(path, entry.pw_uid, entry.pw_gid)


def copy_recipe(recipe, copy, version):
    """The recipe at copy, of this version: a packager gives it the version of the
    sources they package, which the recipes here leave as @VERSION@."""
    copy.write_text(recipe.read_text(encoding="utf-8").replace("@VERSION@", version),
                    encoding="utf-8")


def build_log(command, cwd):
    """What command printed, both streams as one log, as a build log shows
    them; fails with it unless command succeeds."""
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, errors="replace", check=False)
    if result.returncode != 0:
        fail(f"{shlex.join(map(str, command))} failed ({result.returncode}):\n{result.stdout}")
    return result.stdout


def check_flags(log, compile_flags, link_flags):
    """Fails unless the log's compile of main.cpp has every word of
    compile_flags and its link of qdv every word of link_flags."""
    lines = log.splitlines()
    compiles = [line for line in lines if re.search(r" -c \S*src/main\.cpp\b", line)]
    links = [line for line in lines if re.search(r" -o qdv\b", line) and " -c " not in line]
    for what, found, flags in (("compile of src/main.cpp", compiles, compile_flags),
                               ("link of qdv", links, link_flags)):
        if len(found) != 1:
            fail(f"the build log has {len(found)} lines for the {what}, not one:\n{log}")
        missing = [flag for flag in shlex.split(flags) if flag not in shlex.split(found[0])]
        if missing:
            fail(f"the {what} lacks the distribution's flags {missing}: {found[0]}")


def check_tests_ran(log, step):
    """Fails unless the log shows ctest passing every test after step began."""
    if not re.search(r"^100% tests passed, 0 tests failed out of [1-9]", log.partition(step)[2],
                     re.MULTILINE):
        fail(f"the build ran no tests in {step}, or not all passed:\n{log}")


def check_program(program, readelf):
    """Fails unless program is a dynamically linked PIE with full RELRO (bound
    at once), calls __printf_chk and writes the exact bytes."""
    headers = run([readelf, "-hldW", "--dyn-syms", program])
    facts = {
        "a position-independent executable": r"Type:\s+DYN\b",
        "dynamically linked (a program interpreter)": r"Requesting program interpreter",
        "fortified (it calls __printf_chk)": r"\b__printf_chk\b",
    }
    lacking = [fact for fact, pattern in facts.items() if not re.search(pattern, headers)]
    if lacking:
        fail(f"{program} is not {', '.join(lacking)}:\n{headers}")
    elf.check_relro(headers, "full")  # bound at once, as the distributions' flags ask
    result = subprocess.run([program], capture_output=True, timeout=60, check=False)
    if (result.returncode, result.stdout, result.stderr) != (0, expected_output(), b""):
        fail(f"{program} exited with {result.returncode} and wrote {result.stdout!r}, "
             f"{result.stderr!r} on standard error")


def check_documents(root):
    """Fails if a document installed under root says the program was linked
    statically: these builds link it dynamically."""
    documents = sorted((root / "usr/share/doc/qdv").glob("*"))
    if not documents:
        fail("the package installs no documents in /usr/share/doc/qdv")
    for path in documents:
        data = path.read_bytes()
        text = (gzip.decompress(data) if path.suffix == ".gz" else data).decode("utf-8")
        if re.search(r"\bstatic(ally)?\b", text, re.IGNORECASE):
            fail(f"{path.name}, installed by a dynamically linked build, speaks of a static "
                 "link:\n" + text)


def built(folder, pattern):
    """The one file under folder matching pattern."""
    found = sorted(folder.rglob(pattern))
    if len(found) != 1:
        fail(f"the build made {[str(path) for path in found]}, not one {pattern}")
    return found[0]


def rpm(args, work, archive):
    rpmbuild = need("rpmbuild", "rpm", args.required)
    need("bsdtar", "libarchive-tools", args.required)
    # The builder may not read the checkout (root's home, say): its own copy.
    macros = pathlib.Path(shutil.copy(args.recipes / "rpm" / FEDORA_MACROS, work))
    flags = {name: run(["rpm", "--load", macros, "--eval", f"%{{{name}}}"]).strip()
             for name in ("build_cxxflags", "build_ldflags")}
    give_to_builder(work)
    command = [rpmbuild, "-ta", "--nodeps", "--load", str(macros),
               "--define", f"_topdir {work / 'rpmbuild'}", str(archive)]
    log = build_log(as_builder(command, work), work)
    check_tests_ran(log, "%check")
    check_flags(log, flags["build_cxxflags"], flags["build_ldflags"])
    package = built(work / "rpmbuild" / "RPMS", f"qdv-{args.version}-1*.rpm")
    unpacked = work / "unpacked"
    unpacked.mkdir()
    run(["bsdtar", "-xf", package, "-C", unpacked])
    return unpacked / "usr/bin/qdv", log


def arch(args, work, archive):
    makepkg = need("makepkg", "makepkg", args.required)
    need("pacman", "pacman-package-manager", args.required)  # makepkg stops without it
    need("fakeroot", "fakeroot", args.required)
    need("bsdtar", "libarchive-tools", args.required)
    copy_recipe(args.recipes / "arch" / "PKGBUILD", work / "PKGBUILD", args.version)
    config = pathlib.Path(shutil.copy(args.recipes / "arch" / "makepkg.conf", work))
    flags = run(["bash", "-c", 'source "$1" && printf "%s %s\\n%s" "$CPPFLAGS" "$CXXFLAGS" '
                 '"$LDFLAGS"', "-", config]).split("\n")
    give_to_builder(work)
    # Make's own switch for CMake's Makefiles to show each command.
    environment = ["env", f"MAKEPKG_CONF={config}", "VERBOSE=1", "PKGDEST=" + str(work / "out")]
    log = build_log(as_builder([*environment, makepkg, "--nodeps", "--noconfirm",
                                "--noprogressbar"], work), work)
    check_tests_ran(log, "Starting check()")
    check_flags(log, flags[0], flags[1])
    package = built(work / "out", f"qdv-{args.version}-1-*.pkg.tar*")
    unpacked = work / "unpacked"
    unpacked.mkdir()
    run(["bsdtar", "-xf", package, "-C", unpacked])
    return unpacked / "usr/bin/qdv", log


def build_depends(args):
    """The packages the recipe's debian/control builds with, as apt names them."""
    from debian.deb822 import Deb822, PkgRelation  # python3-debian, for /usr/bin/python3

    with open(args.recipes / "debian" / "control", encoding="utf-8") as control:
        source = next(Deb822.iter_paragraphs(control))
    return [alternatives[0]["name"]
            for alternatives in PkgRelation.parse_relations(source["Build-Depends"])]


def debian(args, work, archive):
    mmdebstrap = need("mmdebstrap", "mmdebstrap", args.required)
    blhc = need("blhc", "blhc", args.required)
    need("unshare", "util-linux", args.required)
    if os.geteuid() != 0:
        skip("a Debian build root is made by mmdebstrap as root here", args.required)
    source = f"qdv-{args.version}"
    build = work / "build"
    build.mkdir()
    shutil.copy(archive, build / f"qdv_{args.version}.orig.tar.gz")
    run(["tar", "-xzf", archive, "-C", build])
    shutil.copytree(args.recipes / "debian", build / source / "debian")
    changelog = build / source / "debian" / "changelog"
    copy_recipe(changelog, changelog, args.version)
    # The build runs as a user of the new root's own, with no network, and
    # with terminals of its own, as a build daemon gives it: mmdebstrap's
    # devpts gives each terminal to user 5 (uid=5 where gid=5 is meant). The
    # mounts stay in a namespace of the hook's, whose root may be no mount
    # point (a chroot's), so the mount that holds the new root is made private.
    script = (f"cd /build/{source} && dpkg-buildpackage -us -uc > /build/build.log 2>&1; "
              "status=$?; cat /build/build.log; exit $status")
    inside = ('mount --make-rprivate "$(findmnt --noheadings --output TARGET --target "$1")" '
              '&& mount -t devpts -o newinstance,gid=5,mode=620,ptmxmode=0666 devpts "$1/dev/pts" '
              '&& mount --bind "$1/dev/pts/ptmx" "$1/dev/ptmx" '
              f'&& chroot "$1" runuser -u builder -- sh -c {shlex.quote(script)}')
    hooks = [
        '--customize-hook=chroot "$1" useradd --create-home builder',
        f"--customize-hook=copy-in {shlex.quote(str(build))} /",
        '--customize-hook=chroot "$1" chown -R builder: /build',
        "--customize-hook=unshare --net --mount --propagation unchanged "
        f'sh -c {shlex.quote(inside)} sh "$1"',
        f"--customize-hook=copy-out /build {shlex.quote(str(work / 'out'))}",
    ]
    run([mmdebstrap, "--quiet", "--variant=buildd", "--include=" + ",".join(build_depends(args)),
         *hooks, "--format=null", "bookworm", "/dev/null"])
    out = work / "out" / "build"
    log = (out / "build.log").read_text(encoding="utf-8", errors="replace")
    check_tests_ran(log, "dh_auto_test")
    # PIE is GCC's default on Debian: blhc, which looks for the flags, would miss them.
    run([blhc, "--all", "--ignore-flag", "-fPIE", "--ignore-flag", "-pie", out / "build.log"])
    package = built(out, f"qdv_{args.version}-1_*.deb")
    unpacked = work / "unpacked"
    run(["dpkg-deb", "-x", package, unpacked])
    return unpacked / "usr/bin/qdv", log


def check():
    parser = argparse.ArgumentParser()
    parser.add_argument("distribution", choices=["debian", "rpm", "arch"])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work-dir", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--recipes", required=True, type=pathlib.Path)
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--required", action="store_true", help="fail where it would skip")
    args = parser.parse_args()
    need("git", "git", args.required)
    shutil.rmtree(args.work_dir, ignore_errors=True)
    args.work_dir.mkdir(parents=True)
    # Outside the build tree: a distribution's build user may not enter it.
    with tempfile.TemporaryDirectory(prefix="qdv-distribution-") as scratch:
        work = pathlib.Path(scratch)
        os.chmod(work, 0o755)
        archive = source_archive(args, work)
        program, log = globals()[args.distribution](args, work, archive)
        (args.work_dir / "build.log").write_text(log, encoding="utf-8")
        check_program(program, args.readelf)
        check_documents(program.parents[2])
    return f"{args.distribution}: built, tested and packaged from {archive.name}"


if __name__ == "__main__":
    main(check)
