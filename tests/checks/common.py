"""What the checks share: what qdv writes, how they fail, run a tool, read SHA256SUMS, read
a document's console blocks and follow them, and start."""

import re
import subprocess
import sys


def expected_output(newline=b"\n"):
    """The bytes qdv writes, with its platform's line end (CR LF on Windows)."""
    return b"QDV." + newline + b"Tomelvik"


class CheckFailed(Exception):
    """The thing checked is not what it must be; the message says how."""


def fail(message):
    raise CheckFailed(message)


def run(command, **options):
    """Runs command and returns its standard output; fails, showing all it
    printed, unless it exits with status 0."""
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        fail(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
             f"{result.stdout}{result.stderr}")
    return result.stdout


def checksums(path):
    """{file name: SHA-256} as the SHA256SUMS file at path lists them."""
    listed = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        digest, _, name = line.partition("  ")
        listed[name] = digest
    return listed


def main(check):
    """Runs check() as a script: status 1 with the reason when it fails."""
    try:
        message = check()
    except CheckFailed as failure:
        print(failure, file=sys.stderr)
        sys.exit(1)
    if message:
        print(message)


def console_steps(section):
    """Each console block of a document's section, as [(command, [the lines
    it shows the command printing])]."""
    blocks = []
    for block in re.findall(r"```console\n(.*?)```", section, re.DOTALL):
        steps = []
        for line in block.splitlines():
            if line.startswith("$ "):
                steps.append((line[2:], []))
            elif steps:
                steps[-1][1].append(line)
        blocks.append(steps)
    return blocks


def follow_console_block(block, folder, environment, version, bash=("bash", "-e")):
    """A console block of console_steps run as one script by bash in folder,
    <version> filled in: it must succeed and print every line the document
    shows it print, … standing for any text."""
    script = "\n".join(command for command, _ in block).replace("<version>", version)
    result = subprocess.run([*bash, "-c", script], cwd=folder, env=environment,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    printed = (result.stdout + result.stderr).splitlines()
    if result.returncode != 0:
        fail(f"the README's commands\n{script}\nfailed ({result.returncode}):\n"
             + "\n".join(printed))
    for command, shown in block:
        for line in shown:
            pattern = ".*".join(map(re.escape, line.replace("<version>", version).split("…")))
            if not any(re.fullmatch(pattern, out) for out in printed):
                fail(f"the README shows `{command}` printing {line!r}; it printed:\n"
                     + "\n".join(printed))
