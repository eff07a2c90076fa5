"""The apt repository through apt-transport-in-toto, against a rebuilder's links.

apt_intoto.py --work-dir DIR --source-dir DIR --keys DIR --readme README.md --version X.Y.Z
              --target NAME [--cmake CMAKE] [--cpack CPACK] [--git GIT]
              [--gpg GPG] [--gpgconf GPGCONF]

Takes repository.build's release set of version X.Y.Z (DIR/sets/X.Y.Z).
The repository preset's configure must refuse each of REFUSED_SETTINGS,
naming the setting. A rebuilder with a throwaway key of its own (a second OpenPGP key, in a
keyring of its own) runs packaging/rebuilder.py on the source archive of
the working tree, committed in a scratch clone, for the target NAME, dated as the
set; the repository preset then makes the repository of the set with that
key as QDV_REBUILDER_KEYS, twice, which must be the same bytes; its layout
must be signed by the publisher's key, name the rebuilder's key alone,
expire a year after the set's date and run no inspection but
/usr/bin/true, and its configuration of the method must leave NoFail off.

Then, in a root of its own (APT_CONFIG sets Dir), holding Debian's configuration
of the method (DEBIAN_DEFAULTS), with the repository and
the rebuilder served over http on 127.0.0.1, it follows the README's lines
(Verify how it was built): apt-get install qdv over the intoto method must
install a program that writes qdv's 13 bytes when the rebuilder's link
names the package, and must refuse, with apt's error naming the in-toto
verification and nothing installed, when the link names other bytes
(a rebuild that differs), when the rebuilder has no link, and when its
link is signed by another key. The README's undo must remove what the
lines installed, and the machine's own apt and rpm state must be as before.
"""

import argparse
import functools
import http.server
import io
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "packaging"))
import gnupg_home  # noqa: E402
import repository  # noqa: E402
from common import fail, main  # noqa: E402
from repository import run  # noqa: E402

SECTION = "## Verify how it was built\n"
SUBSECTION = "### Rebuilt by others, checked by apt\n"
REBUILDER_URL = "https://rebuilder.qdv.invalid/"
# What Debian's apt-transport-in-toto 0.1.1 puts in /etc/apt/apt.conf.d/intoto,
# with its rebuilders' addresses made a closed port here and its layout the
# root's: the README's configuration must replace all of it.
DEBIAN_DEFAULTS = """APT::Intoto {
  LogLevel {"20"};
  Rebuilders {
    "http://127.0.0.1:9";
  };
  Layout {"{root}/etc/intoto/root.layout"};
  Keyids {
    "88876A89E3D4698F83D3DB0E72E33CA3E0E04E46"
  };
  NoFail {"true"}
};
"""
METHOD = pathlib.Path("/usr/lib/apt/methods/intoto")


def readme_blocks(readme):
    """The command lines of the README's two console blocks of apt through
    in-toto: one to set it up, one to undo it."""
    text = readme.read_text(encoding="utf-8")
    if SECTION not in text or SUBSECTION not in text.split(SECTION, 1)[1]:
        fail(f"{readme} has no section {SECTION.strip()} with {SUBSECTION.strip()}")
    section = text.split(SECTION, 1)[1].split(SUBSECTION, 1)[1].split("\n#", 1)[0]
    blocks = [[line[2:] for line in block.splitlines() if line.startswith("$ ")]
              for block in re.findall(r"```console\n(.*?)```", section, re.S)]
    if len(blocks) != 2:
        fail(f"the README's {SUBSECTION.strip()} has {len(blocks)} console blocks, not two: "
             "one to set it up, one to undo it")
    return blocks


def check_layout(layout, publisher, rebuilder, date):
    """The layout apt checks against: the publisher's signature, the rebuilder's
    key alone, expiry a year after date, and nothing run but /usr/bin/true."""
    signed = layout["signed"]
    signers = [signature["keyid"] for signature in layout["signatures"]]
    if signers != [publisher.lower()]:
        fail(f"the layout is signed by {signers}, not by the publisher's key {publisher} alone")
    steps = [(step["name"], step["pubkeys"], step["threshold"]) for step in signed["steps"]]
    keys = list(signed["keys"])
    if steps != [("rebuild", [rebuilder.lower()], 1)] or keys != [rebuilder.lower()]:
        fail(f"the layout's steps {steps} and keys {keys} are not one rebuild "
             f"by the rebuilder's key {rebuilder}")
    expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(date + 365 * 86400))
    if signed["expires"] != expires:
        fail(f"the layout expires {signed['expires']}, not {expires}, a year after the newest "
             "package")
    commands = [inspection["run"] for inspection in signed["inspect"]]
    if commands != [["/usr/bin/true"]]:
        fail(f"the layout's inspections run {commands} on the user's machine, not /usr/bin/true "
             "alone")


def check_config(text, publisher):
    """The method's configuration: Debian's settings cleared, the publisher's
    key, and NoFail left off (a package without links would then install)."""
    if not text.startswith("// ") or "\n#clear APT::Intoto;\n" not in text:
        fail(f"qdv-intoto.conf keeps Debian's rebuilders and layout:\n{text}")
    if "NoFail" in text or f'Keyids {{ "{publisher}"; }};' not in text:
        fail(f"qdv-intoto.conf sets NoFail or names another key than {publisher}:\n{text}")


def check_refused(name, returncode, output, program):
    """apt-get install refused the package with the method's error, installing nothing."""
    if returncode == 0 or program.exists():
        fail(f"apt-get install qdv installed a package {name}:\n{output}")
    if not re.search(r"^E: Failed to fetch intoto://\S+ +In-toto verification for \S+ failed",
                     output, re.M):
        fail(f"apt-get install qdv refused a package {name}, but not by in-toto's "
             f"verification:\n{output}")


def check_same(one, other):
    if one != other:
        differ = sorted(n for n in one.keys() | other.keys() if one.get(n) != other.get(n))
        fail(f"two runs of the repository preset with a rebuilder differ in {', '.join(differ)}")


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *_):
        pass  # apt's own output names what it fetched


class Served:
    """An http server of folder on 127.0.0.1, in a thread of this process."""

    def __init__(self, folder):
        handler = functools.partial(Quiet, directory=str(folder))
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class Recipe(repository.Recipe):
    """The README's lines in the scratch root; the fetched files name the
    served copies and the root's folders instead of the publisher's."""

    def __init__(self, args, work, served, folders, run_manager, fingerprint, server):
        super().__init__(args, work, served, folders, run_manager, fingerprint)
        self.server = server

    def fetch(self, url, target):
        super().fetch(url, target)
        data = target.read_bytes()
        data = data.replace(f"intoto://{repository.URL.removeprefix('https://')}".encode(),
                            f"intoto://{self.server.url.removeprefix('http://')}".encode())
        data = data.replace(REBUILDER_URL.encode(), f"{self.server.url}rebuilder/".encode())
        for system, scratch in self.folders.items():
            data = data.replace(f'"{system}'.encode(), f'"{scratch}/'.encode())
            data = data.replace(f"Signed-By: {system}".encode(), f"Signed-By: {scratch}/".encode())
        target.write_bytes(data)

    def follow(self, line):
        words = line.split()
        if words[0] == "sudo":
            words = words[1:]
        if words[:2] == ["install", "-d"]:
            run(words[:-1] + [self.path(words[-1])])
        elif words[0] == "gpg" and words[1] == "--homedir" and words[3] == "--import":
            run([self.args.gpg, "--batch", "--homedir", self.path(words[2]), "--import",
                 self.path(words[4])])
        elif words[:2] == ["apt", "install"] and words[2:] == ["apt-transport-in-toto"]:
            if not METHOD.is_file():
                fail(f"{METHOD} is missing: install apt-transport-in-toto")
        else:
            super().follow(line)


# Rebuilder settings that the repository preset's configure must refuse,
# naming the setting: each would reach apt's configuration or the layout
# as something else, or make a layout that no link can satisfy.
GOOD_KEY = "0123456789ABCDEF0123456789ABCDEF01234567"
REFUSED_SETTINGS = (
    ({"QDV_REBUILDER_KEYS": "0123456789ABCDEF"}, "QDV_REBUILDER_KEYS must"),
    ({"QDV_REBUILDER_KEYS": "G" * 40}, "QDV_REBUILDER_KEYS must"),
    ({"QDV_REBUILDER_URLS": "http://rebuilder.example.org/"}, "QDV_REBUILDER_URLS must"),
    ({"QDV_REBUILDER_URLS": 'https://rebuilder.example.org/a"b/'}, "QDV_REBUILDER_URLS must"),
    ({"QDV_REBUILDER_URLS": "https://rebuilder.example.org/a b/"}, "QDV_REBUILDER_URLS must"),
    ({"QDV_REBUILDER_URLS": "https://rebuilder.example.org/100%/"}, "QDV_REBUILDER_URLS must"),
    ({"QDV_REBUILDER_URLS": "https://rebuilder.example.org/a}b/"}, "QDV_REBUILDER_URLS must"),
    ({"QDV_REBUILDER_URLS": ""}, "Set both QDV_REBUILDER_KEYS and QDV_REBUILDER_URLS"),
    ({"QDV_REBUILDER_THRESHOLD": "2"}, "QDV_REBUILDER_THRESHOLD must"),
    ({"QDV_REBUILDER_THRESHOLD": "0"}, "QDV_REBUILDER_THRESHOLD must"),
)


def check_setting_refused(settings, said, returncode, output):
    if returncode == 0 or said not in output:
        fail(f"the repository preset's configure took {settings} (or refused it without "
             f"saying {said}):\n{output}")


def check_settings_refused(args, work, release_set):
    for changed, said in REFUSED_SETTINGS:
        settings = {"QDV_REBUILDER_KEYS": GOOD_KEY, "QDV_REBUILDER_URLS": REBUILDER_URL} | changed
        folder = work / "refused"
        result = subprocess.run(
            [str(args.cmake), "--preset", "repository", "-S", str(args.source_dir), "-B",
             str(folder), "-C", str(args.keys / "signing.cmake"),
             f"-DQDV_REPOSITORY_URL={repository.URL}", f"-DQDV_RELEASE_SETS={release_set}",
             *(f"-D{name}={value}" for name, value in settings.items())],
            capture_output=True, text=True, timeout=repository.TIMEOUT,
            env=dict(os.environ, GNUPGHOME=str(args.keys / "gnupg")))
        check_setting_refused(settings, said, result.returncode, result.stdout + result.stderr)
        shutil.rmtree(folder)


def committed_archive(args, scratch):
    """The source archive of the working tree, committed in a scratch clone."""
    checkout = scratch / "checkout"
    env = dict(os.environ, GIT_CEILING_DIRECTORIES=str(scratch))
    run([args.git, "clone", "--quiet", "--shared", "--no-checkout", args.source_dir, checkout],
        env=env)
    files = run([args.git, "-C", args.source_dir, "ls-files", "-z", "--cached", "--others",
                 "--exclude-standard"]).split("\0")
    for name in filter(None, files):
        if (args.source_dir / name).is_file():
            (checkout / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(args.source_dir / name, checkout / name)
    git = [args.git, "-C", checkout, "-c", "user.name=qdv-test", "-c", "user.email=t@qdv.invalid"]
    run(git + ["add", "--all"], env=env)
    run(git + ["commit", "--quiet", "--allow-empty", "--no-verify", "-m", "Under test"], env=env)
    archive = scratch / f"qdv-{args.version}.tar.gz"
    run([args.cmake, f"-DGIT={args.git}", f"-DSOURCE_DIR={checkout}",
         f"-DPREFIX=qdv-{args.version}", f"-DOUTPUT={archive}",
         "-P", args.source_dir / "cmake/QdvSourceArchive.cmake"], env=env)
    shutil.rmtree(checkout)
    return archive


def keyrings(args, scratch):
    """The publisher's key in a keyring of this test's, with the rebuilder's
    public key imported, and the rebuilder's and another rebuilder's keys."""
    homes = {name: scratch / f"{name}-gnupg" for name in ("publisher", "rebuilder", "other")}

    def gpg(home, *words, data=None):
        return subprocess.run([args.gpg, "--batch", *words], input=data, capture_output=True,
                              env=dict(os.environ, GNUPGHOME=str(home)), check=True,
                              timeout=repository.TIMEOUT).stdout
    publisher = repository.signing_fingerprint(args.keys)
    gnupg_home.make(homes["publisher"])
    gpg(homes["publisher"], "--import", data=gpg(args.keys / "gnupg", "--pinentry-mode",
                                                 "loopback", "--passphrase", "",
                                                 "--export-secret-keys", publisher))
    rebuilder = repository.make_key(args.gpg, homes["rebuilder"], "rebuilder <r@qdv.invalid>")
    other = repository.make_key(args.gpg, homes["other"], "other rebuilder <o@qdv.invalid>")
    gpg(homes["publisher"], "--import", data=gpg(homes["rebuilder"], "--export", rebuilder))
    return homes, publisher, rebuilder, other


def repository_with_rebuilder(args, release_set, folder, home, rebuilder):
    env = dict(os.environ, GNUPGHOME=str(home))
    run([args.cmake, "--preset", "repository", "-S", args.source_dir, "-B", folder,
         "-C", args.keys / "signing.cmake", f"-DQDV_REPOSITORY_URL={repository.URL}",
         f"-DQDV_RELEASE_SETS={release_set}", f"-DQDV_REBUILDER_KEYS={rebuilder}",
         f"-DQDV_REBUILDER_URLS={REBUILDER_URL}"], env=env)
    run([args.cmake, "--build", folder], env=env)
    return repository.tree(folder / "apt")


def link(archive, package, home, key, target, gpg):
    """The rebuilder's link of package, signed by key, served at target."""
    import intoto_apt  # Debian's in-toto, which only this test needs
    import intoto_gpg
    block = intoto_gpg.signed(intoto_apt.rebuild_link(archive, [package]), gpg, key, home=home)
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_text(str(block))


def scratch_root(root):
    for folder in ("etc/apt/sources.list.d", "etc/apt/apt.conf.d", "etc/apt/preferences.d",
                   "etc/apt/trusted.gpg.d", "etc/apt/keyrings", "etc/intoto",
                   "var/lib/apt/lists/partial", "var/cache/apt/archives/partial",
                   "var/lib/dpkg/updates", "var/lib/dpkg/info", "var/log/apt"):
        (root / folder).mkdir(parents=True)
    for name in ("status", "available"):
        (root / "var/lib/dpkg" / name).touch()
    (root / "etc/apt/apt.conf.d/intoto").write_text(DEBIAN_DEFAULTS.replace("{root}", str(root)))
    (root / "apt.conf").write_text(
        f'Dir "{root}/";\nDir::State::status "{root}/var/lib/dpkg/status";\n'
        f'DPkg::Options {{ "--root={root}"; "--log={root}/var/log/dpkg.log"; }};\n'
        'APT::Architecture "amd64";\nAPT::Architectures { "amd64"; };\n')
    env = dict(os.environ, APT_CONFIG=str(root / "apt.conf"), DEBIAN_FRONTEND="noninteractive")
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
        env.pop(name, None)
    repository.check_scratch_config(run(["apt-config", "dump"], env=env))
    return env


def apt_cases(args, work, short, keys, archive, rebuilt):
    homes, publisher, rebuilder, other = keys
    root, served = short / "root", short / "served"
    env = scratch_root(root)
    apt_get = ["apt-get", "-q", "-y"]
    shutil.copytree(work / "repository/apt", served / "apt")
    links = served / "rebuilder"
    shutil.copytree(work / "rebuilder", links)
    server = Served(served)
    try:
        recipe = Recipe(args, work, served, {"/etc/apt/": root / "etc/apt",
                                             "/etc/intoto/": root / "etc/intoto"},
                        lambda _, words: run(apt_get + words, env=env), publisher, server)
        repository_lines = repository.readme_blocks(args.readme, "apt")[0]
        setup, undo = readme_blocks(args.readme)
        for line in repository_lines[:repository_lines.index("sudo apt update")] + setup:
            recipe.follow(line)
        check_config((root / "etc/apt/apt.conf.d/qdv-intoto.conf").read_text(), publisher)
        program = root / "usr/bin/qdv"
        repository.check_program(program, "apt-get install through in-toto")
        run(apt_get + ["purge", "qdv"], env=env)
        run(apt_get + ["clean"], env=env)
        metadata = links / "sources/qdv" / args.version / "metadata"
        other_build = work / "other" / rebuilt.name
        other_build.parent.mkdir()
        shutil.copyfile(rebuilt, other_build)
        repository.deb_rebuilt(other_build,
                               lambda text: text.rstrip("\n") + "\nX-Rebuilt: otherwise\n")
        cases = (("that differs from the rebuild",
                  lambda: link(archive, other_build, homes["rebuilder"], rebuilder, metadata,
                               args.gpg)),
                 ("that no rebuilder's link names", lambda: shutil.rmtree(links / "sources")),
                 ("whose link another key signed",
                  lambda: link(archive, rebuilt, homes["other"], other, metadata, args.gpg)))
        for name, change in cases:
            shutil.rmtree(links)
            shutil.copytree(work / "rebuilder", links)
            change()
            result = subprocess.run(apt_get + ["install", "qdv"], capture_output=True, text=True,
                                    env=env, timeout=repository.TIMEOUT)
            check_refused(name, result.returncode, result.stdout + result.stderr, program)
            run(apt_get + ["clean"], env=env)
        for line in undo:
            recipe.follow(line)
        repository.check_undone("apt through in-toto", (
            root / "etc/intoto/qdv-keys", root / "etc/intoto/qdv.layout",
            root / "etc/apt/apt.conf.d/qdv-intoto.conf"))
    finally:
        server.close()
        gnupg_home.end(root / "etc/intoto/qdv-keys", args.gpgconf)


def set_date(deb):
    """The source date of a .deb: its control entries' time."""
    data = subprocess.run(["dpkg-deb", "--ctrl-tarfile", deb], capture_output=True, check=True,
                          timeout=repository.TIMEOUT).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as control:
        return max(member.mtime for member in control.getmembers())


def check(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--work-dir", required=True, type=pathlib.Path)
    parser.add_argument("--source-dir", required=True, type=pathlib.Path)
    parser.add_argument("--keys", required=True, type=pathlib.Path)
    parser.add_argument("--readme", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--target", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--git", default="git")
    parser.add_argument("--gpg", default="gpg")
    parser.add_argument("--gpgconf", default="gpgconf")
    args = parser.parse_args(argv)
    release_set = args.work_dir / "sets" / args.version
    deb = release_set / f"qdv_{args.version}_amd64.deb"
    work = args.work_dir / "intoto"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    keys = keyrings(args, work)
    homes, publisher, rebuilder, _ = keys
    try:
        date = set_date(deb)
        check_settings_refused(args, work, release_set)
        archive = committed_archive(args, work)
        run(["/usr/bin/python3", "-B", args.source_dir / "packaging/rebuilder.py",
             "--source-archive", archive, "--key", rebuilder, "--output", work / "rebuilder",
             "--target", args.target, "--cmake", args.cmake, "--cpack", args.cpack,
             "--gpg", args.gpg],
            env=dict(os.environ, GNUPGHOME=str(homes["rebuilder"]), SOURCE_DATE_EPOCH=str(date)))
        check_same(*(repository_with_rebuilder(args, release_set, work / name,
                                               homes["publisher"], rebuilder)
                     for name in ("repository", "repository-again")))
        check_layout(json.loads((work / "repository/apt/qdv.layout").read_text()), publisher,
                     rebuilder, date)
        short = pathlib.Path(tempfile.mkdtemp(prefix="qdv-intoto.",
                                              dir=gnupg_home.socket_parent()))
        short.chmod(0o755)
        try:
            before = repository.machine_state()
            apt_cases(args, work, short, keys, archive, deb)
            repository.check_machine_unchanged(before, repository.machine_state())
        finally:
            shutil.rmtree(short)
    finally:
        for home in homes.values():
            gnupg_home.end(home, args.gpgconf)
    shutil.rmtree(work)
    return (f"apt installed qdv {args.version} through in-toto with the rebuilder's link, and "
            "refused it with a link of other bytes, with none, and with another key's")


if __name__ == "__main__":
    main(check)
