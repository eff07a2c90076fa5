"""commands.py --readme README.md --hacking HACKING.md --ci-run .ci/run
               --manifest qdv-build.json --tests NAME...

Every command that README.md and HACKING.md show (each line of a console
block after its prompt, $ or >, and each command of an sh or powershell
block, continuation lines joined; the version of the build's manifest read
as <version>)
has a row in COMMANDS, the one list of them, and every row is shown: either
the test that runs it, which must be in this build's suite (TESTS) and must
read that very command from the document itself (FOLLOWERS: what each such
test reads, by its own reader), or why no test here runs it (a network, a
Windows machine, the publisher's own keys or machines, or the machine's
own state, which no test may change), with the test that runs its
equivalent where one does.
"""

import argparse
import json
import pathlib
import re

from common import fail, main
import apt_intoto
import claims
import intoto_chain
import provenance
import readme_routes
import repository
import signatures
import verify_recipe

README, HACKING = "README.md", "HACKING.md"
NETWORK = "needs a network (Debian's archive or npm's registry)"
WINDOWS = "needs Windows"
MACHINE = "changes this machine's own installed software, which no test may"

# (document, command): the test that runs it as written, or ("not run", why).
DIST_REGISTRY = ("run as written by release-set.oci-registry, a test of the dist preset "
                 "(cmake/QdvReleaseSet.cmake) rather than of this suite")
DOCKER = "needs a Docker engine, which these machines lack"
PLAIN_BUILD = ("builds in the checkout itself; distribution.rpm and distribution.arch run the "
               "same plain build through their recipes, and distribution.debian through dh")
COMMANDS = {
    (README, "qdv"): "documents.claims",
    (README, "qdv | od -c"): "documents.claims",
    (README, "sha256sum --check --ignore-missing SHA256SUMS"): "documents.claims",
    (README, "sudo apt install ./qdv_<version>_amd64.deb"): "repository.apt",
    (README, "sudo dnf install ./qdv-<version>-1.x86_64.rpm"): "repository.dnf",
    (README, "tar -xzf qdv-<version>-x86_64-linux-musl.tar.gz"): "package.readme-routes",
    (README, "cd qdv-<version>-x86_64-linux-musl"): "package.readme-routes",
    (README, "install -D -t ~/.local/bin bin/qdv"): "package.readme-routes",
    (README, "install -D -m 644 -t ~/.local/share/man/man1 share/man/man1/qdv.1.gz"):
        "package.readme-routes",
    (README, "install -D -m 644 -t ~/.local/share/doc/qdv share/doc/qdv/*"):
        "package.readme-routes",
    (README, 'export PATH="$HOME/.local/bin:$PATH"'): "package.readme-routes",
    (README, "rm ~/.local/bin/qdv ~/.local/share/man/man1/qdv.1.gz"): "package.readme-routes",
    (README, "rm -r ~/.local/share/doc/qdv"): "package.readme-routes",
    (README, "msiexec /i qdv-<version>-x86_64.msi"):
        ("not run", f"{WINDOWS}; windows.installer runs msiexec /i on the MSI under Wine"),
    (README, "winget install --manifest <folder>"):
        ("not run", f"{WINDOWS}; release-set.manifests checks the manifest"),
    (README, "scoop install https://<the release's folder>/qdv.json"):
        ("not run", f"{WINDOWS} and a network; release-set.manifests checks qdv.json"),
    (README, 'Expand-Archive qdv-<version>-x86_64-windows.zip "$env:LOCALAPPDATA\\Programs"'):
        ("not run", f"{WINDOWS} (PowerShell)"),
    (README, '[Environment]::SetEnvironmentVariable("Path", '
             '[Environment]::GetEnvironmentVariable("Path", "User") + '
             '";$env:LOCALAPPDATA\\Programs\\qdv-<version>-x86_64-windows\\bin", "User")'):
        ("not run", f"{WINDOWS} (PowerShell)"),
    (README, "podman load --input qdv-<version>-oci.tar"): ("not run", DIST_REGISTRY),
    (README, "podman run --rm localhost/qdv:<version>"): ("not run", DIST_REGISTRY),
    (README, "skopeo copy oci-archive:qdv-<version>-oci.tar docker-daemon:qdv:<version>"):
        ("not run", DOCKER),
    (README, "docker run --rm qdv:<version>"): ("not run", DOCKER),
    (README, "skopeo copy --all oci-archive:qdv-<version>-oci.tar "
             "docker://registry.example.org/qdv:<version>"):
        ("not run", "needs the publisher's registry; release-set.oci-registry pushes every image "
                    "so to a registry of its own on 127.0.0.1"),
    (README, "cmake --workflow --preset release"):
        ("not run", "builds in the checkout itself; package.reproducible builds the release "
                    "preset twice in copies of it"),
    (README, "sudo cmake --install build/release --prefix /usr/local --strip"):
        ("not run", f"{MACHINE} (/usr/local); package.uninstall installs into scratch prefixes"),
    (README, "sudo cmake -DBUILD_DIR=build/release -P cmake/scripts/QdvUninstall.cmake"):
        ("not run", f"{MACHINE} (/usr/local); package.uninstall runs the undo on its prefixes"),
    (README, "curl -fsSLO https://<repository>/apt/qdv-archive-keyring.gpg"): "repository.apt",
    (README, "gpg --show-keys qdv-archive-keyring.gpg"): "repository.apt",
    (README, "sudo install -D -m 644 qdv-archive-keyring.gpg "
             "/etc/apt/keyrings/qdv-archive-keyring.gpg"): "repository.apt",
    (README, "curl -fsSLO https://<repository>/apt/qdv.sources"): "repository.apt",
    (README, "sudo install -m 644 qdv.sources /etc/apt/sources.list.d/qdv.sources"):
        "repository.apt",
    (README, "sudo apt update"): "repository.apt",
    (README, "sudo apt install qdv"): "repository.apt",
    (README, "sudo apt remove qdv"): "repository.apt",
    (README, "sudo rm /etc/apt/sources.list.d/qdv.sources "
             "/etc/apt/keyrings/qdv-archive-keyring.gpg"): "repository.apt",
    (README, "curl -fsSLO https://<repository>/rpm/RPM-GPG-KEY-qdv"): "repository.dnf",
    (README, "gpg --show-keys RPM-GPG-KEY-qdv"): "repository.dnf",
    (README, "sudo curl -fsSL -o /etc/yum.repos.d/qdv.repo https://<repository>/rpm/qdv.repo"):
        "repository.dnf",
    (README, "sudo dnf install qdv"): "repository.dnf",
    (README, "sudo dnf remove qdv"): "repository.dnf",
    (README, "sudo rm /etc/yum.repos.d/qdv.repo"): "repository.dnf",
    (README, "sudo rpm -e gpg-pubkey-<keyid>"): "repository.dnf",
    (README, "sudo dnf clean all"): "repository.dnf",
    (README, "sudo rm -r /var/cache/dnf/qdv-*"): "repository.dnf",
    (README, "sudo apt install apt-transport-in-toto"):
        ("not run", f"{MACHINE}; repository.intoto runs the method it installs"),
    (README, "curl -fsSLO https://<repository>/apt/qdv.layout"): "repository.intoto",
    (README, "curl -fsSLO https://<repository>/apt/qdv-intoto.conf"): "repository.intoto",
    (README, "curl -fsSLO https://<repository>/apt/qdv-intoto.sources"): "repository.intoto",
    (README, "sudo install -d -m 700 /etc/intoto/qdv-keys"): "repository.intoto",
    (README, "sudo gpg --homedir /etc/intoto/qdv-keys --import qdv-archive-keyring.gpg"):
        "repository.intoto",
    (README, "sudo install -m 644 qdv.layout /etc/intoto/qdv.layout"): "repository.intoto",
    (README, "sudo install -m 644 qdv-intoto.conf /etc/apt/apt.conf.d/qdv-intoto.conf"):
        "repository.intoto",
    (README, "sudo install -m 644 qdv-intoto.sources /etc/apt/sources.list.d/qdv.sources"):
        "repository.intoto",
    (README, "sudo rm -r /etc/intoto/qdv-keys"): "repository.intoto",
    (README, "sudo rm /etc/intoto/qdv.layout /etc/apt/apt.conf.d/qdv-intoto.conf"):
        "repository.intoto",
    (README, "gpg --dearmor < publisher.asc > publisher.gpg"): "package.signatures",
    (README, "gpgv --keyring ./publisher.gpg SHA256SUMS.asc SHA256SUMS"): "package.signatures",
    (README, "sqv --keyring publisher.asc SHA256SUMS.asc SHA256SUMS"): "package.signatures",
    (README, "sudo rpm --import publisher.asc"): "package.signatures",
    (README, "rpm -K qdv-<version>-1.x86_64.rpm"): "package.signatures",
    (README, "gpgv --keyring ./publisher.gpg qdv-<version>.provenance.json.asc "
             "qdv-<version>.provenance.json"): "package.provenance",
    (README, "jq -r '.subject[] | \"\\(.digest.sha256)  \\(.name)\"' "
             "qdv-<version>.provenance.json | sha256sum --check --ignore-missing"):
        "package.provenance",
    (README, "jq .predicate.buildDefinition.externalParameters qdv-<version>.provenance.json"):
        "package.provenance",
    (README, "jq -r '.predicate.buildDefinition.resolvedDependencies[].uri // empty' "
             "qdv-<version>.provenance.json"): "package.provenance",
    (README, "unzip -q qdv-<version>-x86_64-windows.zip && cd qdv-<version>-x86_64-windows"):
        "package.signatures",
    (README, "osslsigncode verify -CAfile ../publisher.pem -in bin/qdv.exe"):
        "package.signatures",
    (README, 'export GNUPGHOME="$(mktemp -d)"'): "package.in-toto",
    (README, "gpg --import publisher.asc"): "package.in-toto",
    (README, "in-toto-verify --layout qdv-<version>.layout --gpg <fingerprint>"):
        "package.in-toto",
    (README, "cmake --workflow --preset release && build/release/qdv"):
        ("not run", "builds in the checkout itself; package.reproducible builds the release "
                    "preset, and the suite runs its program"),
    (README, "cmake --workflow --preset dev"): ".ci/run",
    (README, "sudo apt-get install cmake ninja-build g++ git"):
        ("not run", f"{NETWORK}, and {MACHINE}"),
    (README, "for a in arm64 armhf i386 ppc64el s390x armel mips64el mipsel; do sudo dpkg "
             "--add-architecture $a; done"): ("not run", MACHINE),
    (README, "sudo apt-get update"): ("not run", f"{NETWORK}, and {MACHINE}"),
    (README, "sudo apt-get install --no-install-recommends <packages>"):
        ("not run", f"{NETWORK}, and {MACHINE}; documents.targets holds the list to .ci/run's"),
    (HACKING, "WINEDEBUG=-all WINEPREFIX=$PWD/build/wine setarch -R /usr/lib/wine/wine64 "
              "build/target/qdv.exe"):
        ("not run", "needs the target preset's build of windows in the checkout; the windows.* tests "
                    "start qdv.exe with the same setarch -R and wine64"),
    (HACKING, "cmake -B build -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr"):
        ("not run", PLAIN_BUILD),
    (HACKING, "cmake --build build"): ("not run", PLAIN_BUILD),
    (HACKING, "ctest --test-dir build"): ("not run", PLAIN_BUILD),
    (HACKING, "DESTDIR=/tmp/stage cmake --install build"): ("not run", PLAIN_BUILD),
    (HACKING, 'npm_dir=$(mktemp -d) && cp tests/sbom/package.json tests/sbom/package-lock.json '
              '"$npm_dir" && npm ci --prefix "$npm_dir" --ignore-scripts --no-audit --no-fund '
              '&& rm -rf "$npm_dir"'): ("not run", NETWORK),
    (HACKING, 'cmake --preset dist -DQDV_PACKAGE_CONTACT="Jane Doe <jane@example.org>" '
              "-DQDV_BUG_REPORT=bugs@example.org -DQDV_HOMEPAGE=https://example.org/qdv/ "
              '-DQDV_VENDOR="Example Ltd" -DQDV_DOWNLOAD_URL=https://example.org/qdv/<version>/ '
              "-DQDV_WINGET_PACKAGE_ID=Example.qdv"):
        ("not run", "the publisher's own release; package.publisher-settings configures "
                    "with such settings"),
    (HACKING, "cmake -P cmake/scripts/QdvWorkflow.cmake"):
        ("not run", "the publisher's own release, after their configure"),
    (HACKING, 'git clone "$QDV_REPOSITORY" qdv && cd qdv'): "package.verify-recipe",
    (HACKING, 'git checkout "$(python3 tests/checks/release_rebuild.py --release '
              '../qdv-<version> --commit)"'): "package.verify-recipe",
    (HACKING, "python3 tests/checks/release_rebuild.py --release ../qdv-<version>"):
        "package.verify-recipe",
    (HACKING, "cmake --preset dist -DQDV_SIGNING_KEY=<fingerprint of the OpenPGP key> "
              "-DQDV_AUTHENTICODE_CERTIFICATE=/media/keys/qdv-code-signing.crt "
              "-DQDV_AUTHENTICODE_KEY=/media/keys/qdv-code-signing.key"):
        ("not run", "needs the publisher's keys; signing.settings and package.signatures "
                    "configure with throwaway ones"),
    (HACKING, "cmake --preset repository -DQDV_SIGNING_KEY=<fingerprint> "
              "-DQDV_REPOSITORY_URL=https://example.org/qdv/repository/ "
              '-DQDV_RELEASE_SETS="/srv/qdv/<previous version>;/srv/qdv/<version>"'):
        ("not run", "needs the publisher's key and release sets; repository.build configures "
                    "the preset so with throwaway ones"),
    (HACKING, "/usr/bin/python3 packaging/rebuilder.py --source-archive qdv-<version>.tar.gz "
              "--key <fingerprint of the rebuilder's key> --output rebuilder/ "
              '--setting QDV_PACKAGE_CONTACT="Jane Doe <jane@example.org>" --setting …'):
        ("not run", "needs a published release and the rebuilder's own key; repository.intoto "
                    "runs packaging/rebuilder.py on the working tree's archive with a throwaway "
                    "key"),
    (HACKING, "cmake --preset repository -DQDV_REBUILDER_KEYS=<fingerprint> "
              "-DQDV_REBUILDER_URLS=https://rebuilder.example.org/qdv/"):
        ("not run", "needs the publisher's key, release sets and a rebuilder's key; "
                    "repository.intoto configures the preset so with throwaway ones"),
    (HACKING, "cmake --workflow --preset repository"):
        ("not run", "the publisher's own repositories, after their configure"),
}
# A command too long to be a row: the list of packages, which documents.targets checks.
PACKAGE_LIST = re.compile(r"(sudo apt-get install --no-install-recommends) cmake .*")


def logical_lines(lines):
    """Lines with their continuations joined: a trailing backslash, &&, or |."""
    joined, current = [], ""
    for line in lines:
        current = f"{current} {line.strip()}" if current else line.strip()
        if current.endswith("\\"):
            current = current[:-1].rstrip()
        elif not current.endswith(("&&", "|")):
            joined.append(current)
            current = ""
    if current:
        joined.append(current)
    return joined


def shown_commands(text, version):
    """Every command of a document's code blocks, versions as <version>,
    comments after the command dropped."""
    commands = []
    for kind, block in re.findall(r"```(\w*)\n(.*?)```", text, re.DOTALL):
        if kind == "console":
            lines = []
            for line in block.splitlines():
                # Output without a line end runs into the next prompt.
                joined = re.match(r"^(?![$>] )(.*\S)\$ (.*)$", line)
                if joined:
                    lines.append(None)
                    line = f"$ {joined[2]}"
                if line.startswith(("$ ", "> ")):
                    lines.append(line[2:])
                elif lines and lines[-1] is not None and lines[-1].rstrip().endswith("\\"):
                    lines.append(line)
                else:
                    lines.append(None)  # output ends a command
            chunks = "\n".join("\0" if line is None else line for line in lines).split("\0")
            found = [c for chunk in chunks for c in logical_lines(chunk.strip("\n").splitlines())]
        elif kind in ("sh", "powershell"):
            found = logical_lines(block.splitlines())
        else:
            continue
        for command in found:
            command = re.sub(r"\s+#\s.*$", "", command).strip()
            command = PACKAGE_LIST.sub(r"\1 <packages>", command)
            if command:
                commands.append(re.sub(rf"(?<![\d.]){re.escape(version)}(?![\d])", "<version>",
                                       command))
    return commands


def followed(readme, hacking, ci_run):
    """What each test that follows the documents reads of them, by its own reader."""
    def lines(blocks):
        return {line for block in blocks for line in block}
    readme_text = readme.read_text(encoding="utf-8")
    return {
        "documents.claims": set(claims.followed_commands(readme_text)),
        "package.readme-routes": lines(readme_routes.console_blocks(
            readme_text, readme_routes.SECTION)),
        "repository.apt": lines(repository.readme_blocks(readme, "apt"))
        | set(repository.readme_local_install(readme, "apt")),
        "repository.dnf": lines(repository.readme_blocks(readme, "dnf"))
        | set(repository.readme_local_install(readme, "dnf")),
        "repository.intoto": lines(apt_intoto.readme_blocks(readme)),
        "package.signatures": set(signatures.readme_recipe(readme_text)),
        "package.provenance": set(provenance.readme_recipe(readme_text)),
        "package.in-toto": set(intoto_chain.readme_block(readme_text)),
        "package.verify-recipe": set(logical_lines(verify_recipe.recipe(hacking).splitlines())),
        ".ci/run": set(logical_lines(ci_run.read_text(encoding="utf-8").splitlines())),
    }


def check_commands(shown, table, followers, tests, version):
    """shown: {document: [command]}; followers: {test: commands it reads, as
    written}. The faults, one a line."""
    faults = []
    listed = {(document, command) for document, commands in shown.items() for command in commands}
    for document, command in sorted(listed - set(table)):
        faults.append(f"{document} shows `{command}`, which COMMANDS lacks: say which test "
                      "runs it, or why none does")
    for document, command in sorted(set(table) - listed):
        faults.append(f"COMMANDS names `{command}`, which {document} does not show")
    for (document, command), how in sorted(table.items()):
        if (document, command) not in listed or isinstance(how, tuple):
            if isinstance(how, tuple) and (how[0] != "not run" or not how[1].strip()):
                faults.append(f"`{command}` is neither run nor given a reason")
            continue
        if how != ".ci/run" and how not in tests:
            faults.append(f"`{command}` is said to be run by {how}, which this build's suite lacks")
        written = {c.replace(version, "<version>") for c in followers.get(how, ())}
        written |= {PACKAGE_LIST.sub(r"\1 <packages>", c) for c in written}
        if command not in written:
            faults.append(f"`{command}` is said to be run by {how}, which does not read it from "
                          f"{document}")
    return faults


def check(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", type=pathlib.Path, required=True)
    parser.add_argument("--hacking", type=pathlib.Path, required=True)
    parser.add_argument("--ci-run", type=pathlib.Path, required=True)
    parser.add_argument("--manifest", type=pathlib.Path, required=True,
                        help="the build's manifest, qdv-build.json, whose version to read")
    parser.add_argument("--tests", nargs="*", default=[])
    args = parser.parse_args(argv)
    args.version = json.loads(args.manifest.read_text(encoding="utf-8"))["version"]
    shown = {name: shown_commands(path.read_text(encoding="utf-8"), args.version)
             for name, path in ((README, args.readme), (HACKING, args.hacking))}
    faults = check_commands(shown, COMMANDS, followed(args.readme, args.hacking, args.ci_run),
                            set(args.tests), args.version)
    if faults:
        fail("\n".join(faults))
    run = sum(1 for how in COMMANDS.values() if not isinstance(how, tuple))
    return f"{run} of the documents' {len(COMMANDS)} commands are run by tests; the rest say why not"


if __name__ == "__main__":
    main(check)
