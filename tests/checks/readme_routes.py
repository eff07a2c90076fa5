"""readme_routes.py --readme R --manifest qdv-build.json (--cpack C --cpack-config F | --archive A)
                   --work-dir W

Follows the README's recipe for a Linux archive into ~/.local, as written,
on a new account: a home made from /etc/skel and nothing else, with
<version> the version the build's manifest gives. The archive is this
build's (cpack's), named in the recipe in place of the published one (or
A, laid out as one). Fails unless every command of the recipe
succeeds, qdv then writes exactly its text both from a new login shell and
from the shell that followed the README's PATH advice, and the README's undo
leaves the home as it was but for folders.
"""

import argparse
import json
import re
import shutil
import subprocess
from pathlib import Path

from common import expected_output, fail, main, run

EXPECTED = expected_output()
# The published archive the recipe names, of the version <version>.
PUBLISHED = "qdv-{version}-x86_64-linux-musl"
# The paragraph that the recipe follows.
SECTION = "Any Linux, into `~/.local`"


def console_blocks(text, after):
    """The commands ($ lines) of each console block that follows the line starting
    with `after`, up to the next paragraph that is not about it."""
    start = text.find("\n" + after)
    if start == -1:
        fail(f"the README has no paragraph starting with {after!r}")
    section = text[start:]
    end = section.find("\nWindows:")
    section = section if end == -1 else section[:end]
    blocks = re.findall(r"```console\n(.*?)```", section, re.DOTALL)
    return [[line[2:] for line in block.splitlines() if line.startswith("$ ")]
            for block in blocks]


def files_in(home):
    return sorted(str(path.relative_to(home)) for path in home.rglob("*")
                  if not path.is_dir())


def check():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", type=Path, required=True)
    parser.add_argument("--manifest", type=Path, required=True)
    parser.add_argument("--cpack")
    parser.add_argument("--cpack-config")
    parser.add_argument("--archive", type=Path)
    parser.add_argument("--work-dir", type=Path, required=True)
    args = parser.parse_args()
    version = json.loads(args.manifest.read_text(encoding="utf-8"))["version"]
    shutil.rmtree(args.work_dir, ignore_errors=True)
    downloads = args.work_dir / "downloads"
    downloads.mkdir(parents=True)
    if args.archive:
        shutil.copy(args.archive, downloads)
    else:
        run([args.cpack, "--config", args.cpack_config, "-G", "External", "-B", downloads])
    archives = list(downloads.glob("*.tar.gz"))
    if len(archives) != 1:
        fail(f"expected one archive from cpack in {downloads}, found {archives}")
    archive = archives[0].name
    stem = archive.removesuffix(".tar.gz")

    blocks = console_blocks(args.readme.read_text(), SECTION)
    if len(blocks) < 3:
        fail("the README's ~/.local recipe needs a block to install, one to put ~/.local/bin "
             f"on PATH and one to undo it; it has {len(blocks)}")
    install, path_advice, undo = blocks[0], blocks[1], blocks[-1]
    home = args.work_dir / "home"
    shutil.copytree("/etc/skel", home)
    before = files_in(home)
    environment = {"HOME": str(home), "PATH": "/usr/local/bin:/usr/bin:/bin",
                   "LANG": "C.UTF-8", "USER": "qdv"}

    def follow(commands):
        """Runs the commands in one shell, as a user would type them, stopping at the
        first that fails."""
        script = "\n".join(command.replace("<version>", version)
                           .replace(PUBLISHED.format(version=version), stem) + " || exit"
                           for command in commands)
        result = subprocess.run(["bash", "-c", script], cwd=downloads, env=environment,
                                stdin=subprocess.DEVNULL, capture_output=True)
        if result.returncode != 0:
            fail(f"on a new account, the README's commands\n{script}\nfailed "
                 f"({result.returncode}):\n{result.stdout.decode()}{result.stderr.decode()}")
        return result.stdout

    installed = home / ".local" / "bin" / "qdv"

    def login_shell(command):
        # A new login reads ~/.profile, as Debian's shells do.
        result = subprocess.run(["bash", "-l", "-c", command], cwd=home, env=environment,
                                stdin=subprocess.DEVNULL, capture_output=True)
        return result.returncode, result.stdout, result.stderr

    def shell_at_hand(command):
        return 0, follow(path_advice + [command]), b""

    def expect_qdv(how, shell):
        """The qdv that shell finds first must be the one just installed (one
        elsewhere on the machine's PATH proves nothing), and write exactly the text."""
        found = shell("type -P qdv || true")[1].decode().strip()
        if found != str(installed):
            fail(f"after the install, {how} does not find {installed} first on PATH (it finds "
                 f"{found or 'no qdv'})")
        status, output, errors = shell("qdv")
        if status != 0 or output != EXPECTED:
            fail(f"after the install, {how} runs qdv with status {status}, output {output!r} "
                 f"and errors {errors!r}")

    follow(install)
    expect_qdv("a new login shell", login_shell)
    expect_qdv("the shell at hand", shell_at_hand)
    follow(undo)
    after = files_in(home)
    if after != before:
        fail(f"the README's undo left {sorted(set(after) - set(before))} and removed "
             f"{sorted(set(before) - set(after))}")
    shutil.rmtree(args.work_dir)
    return f"the README's ~/.local recipe and its undo work on a new account, with {archive}"


if __name__ == "__main__":
    main(check)
