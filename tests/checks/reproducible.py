"""reproducible.py --source-dir S --work-dir W --preset P... [--cmake C] [--cpack C]
                  [--signing-keys K] [--second-folder NAME]

Fails unless two builds of one commit are the same, made as two publishers
would make them. The first side is a checkout of S (changes in its working
tree included), built by the caller under umask 022 in UTC; then its working
tree is committed, later, and its build trees are built again, so that every
date must follow the new HEAD. The second side is a fresh clone
of that checkout with every file dated 2001, in the folder NAME of W/second
(the tests name it with a space, a quote, non-ASCII and over 200 characters), built from
scratch under umask 027 (installed under 077), in a time zone 13 h 45 min
east, in the Turkish locale (where i upper-cases to İ and tools speak
Turkish; made for the run with localedef, so no installed locale is needed)
and, when run as root, by nobody on another host name (setpriv and a
UTS namespace) in a tmpfs mounted for it (whose folders have other sizes
than ext4's); leftovers wait where a build might pick them up: an old
package in each target's packages folder and a stray private file in the
release folder.

Each preset is built, packaged (the release set packages every published
target in targets/) and installed on both sides; the programs, packages,
SBOMs, the release folder with SHA256SUMS (and the container images, in
it), and the install trees must have
the same names and bytes on both, and the release folder and the install
trees the same modes. The release set has a publisher's own settings. With
the throwaway keys K (tests/signing_keys.cmake),
the release set is signed on both sides, the second with a copy of them
that its user can read.
"""

import argparse
import concurrent.futures
import hashlib
import os
import pathlib
import shutil
import stat
import tempfile
import time

import gnupg_home
from common import fail, main, run

FIRST_UMASK, FIRST_INSTALL_UMASK = "022", "022"
SECOND_UMASK, SECOND_INSTALL_UMASK = "027", "077"
OLD_DATE = "@978307200"  # 2001-01-01, as a checkout made then would be dated
# A publisher's own settings, not the placeholders, for the release set.
PUBLISHER = ["-DQDV_PACKAGE_CONTACT=Zoë Ådahl-O'Brien <zoe.ob@example.org>",
             "-DQDV_BUG_REPORT=qdv-bugs+releases@example.org",
             "-DQDV_HOMEPAGE=https://example.org/~zoe/qdv/",
             "-DQDV_VENDOR=Ådahl & \"Söner\" 100%",
             # Only the manifests name these two; the rebuild recipe must find them there.
             "-DQDV_DOWNLOAD_URL=https://example.org/~zoe/qdv/%C3%A5/releases/",
             "-DQDV_WINGET_PACKAGE_ID=Ådahl.qdv"]
BUILT = ["qdv", "qdv.exe", "packages/*", "qdv-*/*", "targets/*/qdv", "targets/*/qdv.exe",
         "targets/*/packages/*"]


class Side:
    """How one side's commands are run: umask, user, host name, environment."""

    def __init__(self, root, umask, install_umask, environment, user=None, host=None,
                 folder=None):
        self.root = root
        self.base = root / folder if folder else root  # of the checkout and the build trees
        self.signing = []  # the release set's signing settings, for cmake
        self.source = self.base / "source"
        self.umask, self.install_umask = umask, install_umask
        self.environment = environment
        self.user, self.host = user, host

    def run(self, command, install=False):
        mask = self.install_umask if install else self.umask
        wrapped = ["/bin/sh", "-c", f'umask {mask} && exec "$@"', "sh", *command]
        if self.user:
            wrapped = ["setpriv", f"--reuid={self.user[0]}", f"--regid={self.user[1]}",
                       "--clear-groups", "--", *wrapped]
        if self.host:
            wrapped = ["unshare", "--uts", "/bin/sh", "-c", 'hostname "$0" && exec "$@"',
                       self.host, *wrapped]
        return run(wrapped, env=self.environment, cwd=self.root)


def check_out(source_dir, origin, checkout, git_options=()):
    """A clone of origin in checkout holding the files of source_dir's working
    tree, changes included."""
    wanted = run(["git", "-C", source_dir, "ls-files", "--cached", "--others",
                  "--exclude-standard", "-z"]).split("\0")
    wanted = {name for name in wanted if name and os.path.lexists(os.path.join(source_dir, name))}
    run(["git", "clone", "--quiet", *git_options, str(origin), str(checkout)])
    for name in run(["git", "-C", str(checkout), "ls-files", "-z"]).split("\0"):
        if name and name not in wanted:
            (checkout / name).unlink()  # removed in the working tree, not yet committed
    for name in wanted:
        target = checkout / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(os.path.join(source_dir, name), target, follow_symlinks=False)


def build(side, args, preset, fresh):
    tree = side.base / preset
    if fresh:
        publisher = side.signing + PUBLISHER if preset == "dist" else []
        side.run([args.cmake, "--preset", preset, "-S", str(side.source), "-B", str(tree),
                  "-DBUILD_TESTING=OFF", *publisher])
    side.run([args.cmake, "--build", str(tree)])
    if (tree / "CPackConfig.cmake").exists():
        side.run([args.cpack, "--config", str(tree / "CPackConfig.cmake"), "-B",
                  str(tree / "packages")])


def install(side, args, preset):
    tree = side.base / preset
    for build_tree in [tree, *sorted(tree.glob("targets/*"))]:
        if (build_tree / "CPackConfig.cmake").exists():
            shutil.rmtree(build_tree / "installed", ignore_errors=True)
            side.run([args.cmake, "--install", str(build_tree), "--prefix",
                      str(build_tree / "installed")], install=True)


def plant_leftovers(first_tree, second_tree):
    """An old package where each target's packages are made, and a stray
    private file in the release folder, before the second side builds."""
    for target in sorted(first_tree.glob("targets/*")):
        packages = second_tree / target.relative_to(first_tree) / "packages"
        packages.mkdir(parents=True, exist_ok=True)
        (packages / "qdv-0.0.1-leftover.tar.gz").write_text("an earlier build's package\n")
    for release in release_folders(first_tree):
        folder = second_tree / release.relative_to(first_tree)
        folder.mkdir(parents=True, exist_ok=True)
        stray = folder / "qdv_0.0.1_leftover.deb"
        stray.write_text("left by an earlier build\n")
        stray.chmod(0o600)


def sign_with(side, keys):
    """Signs side's release set with the keys in the folder keys."""
    side.environment["GNUPGHOME"] = str(keys / "gnupg")
    side.signing = ["-C", str(keys / "signing.cmake")]


def copy_keys(keys, copy):
    """The keys in copy, its keyring's sockets in a folder of their own, their
    settings naming the copies; returns that folder."""
    shutil.copytree(keys, copy, ignore=shutil.ignore_patterns("S.*"))
    settings = copy / "signing.cmake"
    settings.write_text(settings.read_text().replace(str(keys), str(copy)))
    return gnupg_home.make(copy / "gnupg")


def reachable_by_anyone(folder):
    """Whether a user who owns none of folder's parents can go through each."""
    return all(path.stat().st_mode & stat.S_IXOTH for path in [folder, *folder.parents])


def turkish_locale(folder):
    """The environment of the Turkish locale, made in folder with localedef;
    LANGUAGE asks for Turkish messages too."""
    run(["localedef", "-i", "tr_TR", "-f", "UTF-8", str(folder / "tr_TR.UTF-8")])
    return {"LOCPATH": str(folder), "LC_ALL": "tr_TR.UTF-8", "LANGUAGE": "tr"}


def unmount(folder):
    if os.path.ismount(folder):
        run(["umount", "--lazy", str(folder)])


def release_folders(tree):
    return [path for path in tree.glob("qdv-*") if path.is_dir()]


def describe(root, patterns):
    """{path: (sha256 or 'directory', mode)} of the files patterns name under root."""
    found = {}
    for pattern in patterns:
        for path in root.glob(pattern):
            if "_CPack_Packages" in path.parts or path.is_dir():
                continue
            found[str(path.relative_to(root))] = (
                hashlib.sha256(path.read_bytes()).hexdigest(), stat.S_IMODE(path.lstat().st_mode))
    return found


def describe_tree(root):
    found = {}
    for path in sorted(root.rglob("*")):
        digest = "directory" if path.is_dir() else hashlib.sha256(path.read_bytes()).hexdigest()
        found[str(path.relative_to(root))] = (digest, stat.S_IMODE(path.lstat().st_mode))
    return found


def differences(what, first, second, modes):
    found = []
    for name in sorted(first.keys() | second.keys()):
        if name not in second:
            found.append(f"{what}/{name}: made only by the first build")
        elif name not in first:
            found.append(f"{what}/{name}: made only by the second build")
        elif first[name][0] != second[name][0]:
            found.append(f"{what}/{name}: different bytes")
        elif modes and first[name][1] != second[name][1]:
            found.append(f"{what}/{name}: mode {first[name][1]:o}, then {second[name][1]:o}")
    return found


def second_side_root(work, as_root, temporary=None):
    """Where the second side is built: work/second, unless root's nobody
    cannot reach work (a checkout under a private home); then in a folder of
    the temporary directory (temporary, if given), that work/second leads to."""
    second_root = work / "second"
    if as_root and not reachable_by_anyone(work):
        elsewhere = pathlib.Path(tempfile.mkdtemp(prefix="qdv-reproducible-", dir=temporary))
        elsewhere.chmod(0o755)
        if not reachable_by_anyone(elsewhere):
            fail(f"neither {work} nor {elsewhere} can be reached by nobody")
        second_root.symlink_to(elsewhere / "second")
        second_root = elsewhere / "second"
    return second_root


def verdict(found, compared, as_root):
    """Fails on the differences found; else says what was compared, and how."""
    if found:
        fail("Two builds of one commit differ:\n  " + "\n  ".join(found))
    who = ("as nobody on another host, on a tmpfs" if as_root
           else "by the same user on the same filesystem (only root can change them)")
    return f"The same in both builds, the second {who}: {compared} files and install trees"


def compare(first_root, second_root, presets):
    found, compared = [], 0
    for preset in presets:
        first, second = first_root / preset, second_root / preset
        made = describe(first, BUILT), describe(second, BUILT)
        if not made[0]:
            fail(f"the {preset} build made nothing to compare")
        found += differences(preset, *made, modes=False)
        releases = [str(path.relative_to(first)) for path in release_folders(first)]
        found += differences(preset, *(describe(side, [f"{r}/*" for r in releases])
                                       for side in (first, second)), modes=True)
        trees = sorted(str(path.relative_to(first))
                       for pattern in ("installed", "targets/*/installed")
                       for path in first.glob(pattern))
        for tree in trees:
            found += differences(f"{preset}/{tree}", describe_tree(first / tree),
                                 describe_tree(second / tree), modes=True)
        compared += len(made[0]) + len(trees)
    return found, compared


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--preset", action="append", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--signing-keys")
    parser.add_argument("--second-folder")
    args = parser.parse_args(argv)
    work = pathlib.Path(args.work_dir).resolve()
    earlier = work / "second"
    if earlier.is_symlink():  # a stopped run's second side, built elsewhere
        unmount(earlier.resolve())
        shutil.rmtree(earlier.resolve().parent, ignore_errors=True)
    unmount(earlier)  # left by a run that was stopped
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    work.chmod(0o755)

    base = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
    first = Side(work / "first", FIRST_UMASK, FIRST_INSTALL_UMASK,
                 dict(base, TZ="UTC", LC_ALL="C"))
    as_root = os.geteuid() == 0
    # nobody must reach the second side.
    second_root = second_side_root(work, as_root)
    home = second_root / "home"
    second = Side(second_root, SECOND_UMASK, SECOND_INSTALL_UMASK,
                  dict(base, TZ="XST-13:45", HOME=str(home),
                       TMPDIR=str(second_root / "tmp"), XDG_CACHE_HOME=str(home / ".cache"),
                       npm_config_cache=str(home / ".npm"), CCACHE_DIR=str(home / ".ccache")),
                  user=("nobody", "nogroup") if as_root else None,
                  host="qdv-elsewhere" if as_root else None, folder=args.second_folder)

    if args.signing_keys:
        sign_with(first, pathlib.Path(args.signing_keys).resolve())

    first.root.mkdir()
    check_out(args.source_dir, args.source_dir, first.source, ["--shared"])
    with concurrent.futures.ThreadPoolExecutor() as pool:
        list(pool.map(lambda preset: build(first, args, preset, fresh=True), args.preset))

    # A later commit, now (a date in the future would leave the files that
    # are made later than it undated): the first side's trees must date
    # everything by it.
    head_time = int(run(["git", "-C", str(first.source), "log", "-1", "--format=%ct"]))
    while time.time() < head_time + 2:
        time.sleep(1)
    later = f"@{int(time.time())} +0000"
    # It holds the working tree's changes, so that the release set names a
    # commit that builds it.
    run(["git", "-C", str(first.source), "add", "--all"])
    run(["git", "-C", str(first.source), "-c", "user.name=qdv", "-c", "user.email=qdv@invalid",
         "commit", "--quiet", "--allow-empty", "-m", "A later commit"],
        env=dict(base, GIT_AUTHOR_DATE=later, GIT_COMMITTER_DATE=later))

    second.root.mkdir()
    if as_root:
        run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=4g", "qdv-reproducible", str(second.root)])
    try:
        build_second(args, base, first, second, home, as_root)
        found, compared = compare(first.base, second.base, args.preset)
        if as_root:  # kept on disk, for the checks that look at it after
            run(["cp", "-a", str(second.root), str(work / "second-kept")])
    finally:
        unmount(second.root)
    if as_root:
        second.root.rmdir()
        if (work / "second").is_symlink():  # its copy is for root only: into the work folder
            (work / "second").unlink()
            shutil.rmtree(second.root.parent)
        (work / "second-kept").rename(work / "second")
    return verdict(found, compared, as_root)


def build_second(args, base, first, second, home, as_root):
    for folder in (home, second.root / "tmp", second.root / "locales", second.base):
        folder.mkdir()
    second.environment.update(turkish_locale(second.root / "locales"))
    check_out(args.source_dir, first.source, second.source, ["--no-local"])
    run(["find", str(second.source), "-path", str(second.source / ".git"), "-prune", "-o",
         "-exec", "touch", "-h", "-d", OLD_DATE, "{}", "+"])
    for preset in args.preset:
        plant_leftovers(first.base / preset, second.base / preset)
    if args.signing_keys:
        sockets = copy_keys(pathlib.Path(args.signing_keys).resolve(), second.base / "keys")
        sign_with(second, second.base / "keys")
    if as_root:
        run(["chown", "-R", "nobody:nogroup", str(second.root)])
        if args.signing_keys:
            run(["chown", "nobody:nogroup", str(sockets)])

    def again(preset):
        build(first, args, preset, fresh=False)
        install(first, args, preset)

    def afresh(preset):
        build(second, args, preset, fresh=True)
        install(second, args, preset)

    try:
        with concurrent.futures.ThreadPoolExecutor() as pool:
            jobs = [pool.submit(job, preset) for preset in args.preset for job in (again, afresh)]
            for job in jobs:
                job.result()
    finally:
        if args.signing_keys:  # the agent that the copy's keyring started
            second.run(["gpgconf", "--kill", "gpg-agent"])
            gnupg_home.end(second.base / "keys" / "gnupg")


if __name__ == "__main__":
    main(check)
