"""verify_recipe.py --hacking HACKING.md --release DIR --manifest qdv-build.json
                  --repository REPO --work-dir W

Follows HACKING's recipe for verifying a published release word for word, as
a user with no CI variables would, <version> being the version of the release
set's manifest: in W, beside a copy of the release folder DIR (made from a
commit of the git repository REPO), with QDV_REPOSITORY set to REPO. Fails unless the recipe succeeds, and unless the script it ends
with, shown a copy of the release whose .deb is not what the commit builds
(with SHA256SUMS to match), rejects it naming that file.
"""

import argparse
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
from pathlib import Path

from common import fail, main


def recipe(hacking):
    """The commands of the sh block after the paragraph on verifying a release."""
    text = hacking.read_text(encoding="utf-8")
    start = text.find("To verify a published release")
    if start == -1:
        fail(f"{hacking} has no paragraph on verifying a published release")
    block = re.search(r"```sh\n(.*?)```", text[start:], re.DOTALL)
    if not block:
        fail(f"{hacking} gives no commands for verifying a published release")
    return block.group(1)


def follow(script, cwd, environment):
    result = subprocess.run(["bash", "-e", "-c", script], cwd=cwd, env=environment,
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def tampered(release, copy):
    """A copy of release whose x86-64 .deb has one byte changed, listed in SHA256SUMS as it is."""
    shutil.copytree(release, copy)
    debs = sorted(copy.glob("*_amd64.deb"))
    if not debs:
        fail(f"{release} holds no .deb for amd64")
    data = bytearray(debs[0].read_bytes())
    data[-1] ^= 0xFF
    debs[0].write_bytes(data)
    lines = []
    for line in (copy / "SHA256SUMS").read_text().splitlines():
        if line.endswith(f"  {debs[0].name}"):
            line = f"{hashlib.sha256(data).hexdigest()}  {debs[0].name}"
        lines.append(line + "\n")
    (copy / "SHA256SUMS").write_text("".join(lines))
    return debs[0].name


def check(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--hacking", type=Path, required=True)
    parser.add_argument("--release", type=Path, required=True)
    parser.add_argument("--manifest", type=Path, required=True)
    parser.add_argument("--repository", type=Path, required=True)
    parser.add_argument("--work-dir", type=Path, required=True)
    args = parser.parse_args(argv)
    work = args.work_dir.resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    release = args.release.resolve()
    shutil.copytree(release, work / release.name)
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("CI", "SOURCE_DATE_EPOCH")}
    environment["QDV_REPOSITORY"] = str(args.repository.resolve())

    version = json.loads(args.manifest.read_text(encoding="utf-8"))["version"]
    commands = recipe(args.hacking).replace("<version>", version)
    status, output = follow(commands, work, environment)
    if status != 0:
        fail(f"HACKING's recipe for verifying a release failed ({status}):\n{commands}\n{output}")

    rebuilt = work / "qdv" / "build" / "dist" / release.name
    name = tampered(release, work / "tampered" / release.name)
    status, output = follow(
        f"python3 tests/checks/release_rebuild.py --release ../tampered/{release.name} "
        f"--rebuilt {shlex.quote(str(rebuilt))}", work / "qdv", environment)
    if status == 0 or f"does not give the release's {name}" not in output:
        fail(f"release_rebuild.py does not reject a release whose {name} differs from the "
             f"rebuild ({status}):\n{output}")
    shutil.rmtree(work)
    return f"HACKING's recipe rebuilt {release.name} from its commit and found it the same"


if __name__ == "__main__":
    main(check)
