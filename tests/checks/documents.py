"""documents.py --targets T --readme R --ci-run C

Fails when a document that lists the published targets of cmake/targets.json
(T) lacks one or names one that is not there: the README's install table (each
row's files and oldest CPU, the version written as <version>), its apt line
(the architectures it adds, every target's packages, no other target's) and its
list of the container images' platforms. .ci/run must take its packages and architectures from the table
(cmake/scripts/QdvTargetPackages.cmake) and name none itself.
"""

import argparse
import json
import pathlib
import re

from common import fail, main

# Packages that build or run one target only: the apt line and .ci/run may
# name them only as the table does.
TARGET_PACKAGE = re.compile(r"^(musl-dev:[a-z0-9]+|g\+\+-[a-z0-9_-]+-linux-gnu[a-z0-9]*|"
                            r"g\+\+-mingw-w64-[a-z0-9-]+)$")


def differ(what, found, expected):
    missing = sorted(set(expected) - set(found))
    extra = sorted(set(found) - set(expected))
    if missing or extra:
        fail(f"{what}: " + "; ".join(filter(None, [
            missing and f"lacks {', '.join(missing)}",
            extra and f"names {', '.join(extra)}, which cmake/targets.json does not give"])))


# The documents name files of every release, so they write the version as
# this; only CMakeLists.txt and the changelog hold it.
VERSION = "<version>"


def install_table(readme, entries):
    rows = re.findall(r"^\| [^|\n]*\(`([a-z0-9]+)`[^|\n]*\) \| ([^|\n]*?) "
                      r"\| `([^`]+)` \| `([^`]+)` \| `([^`]+)` \|$", readme, re.MULTILINE)
    if not rows:
        fail("the README has no install table (processor, oldest CPU, .deb, .rpm, archive)")
    expected = [(e["debian_architecture"], e["oldest_cpu"],
                 f"qdv_{VERSION}_{e['debian_architecture']}.deb",
                 f"qdv-{VERSION}-1.{e['rpm_architecture']}.rpm",
                 f"qdv-{VERSION}-{e['triple']}.tar.gz")
                for e in entries if e["system"] == "Linux"]
    differ("the README's install table", [" ".join(row) for row in rows],
           [" ".join(row) for row in expected])
    for entry in entries:
        if entry["system"] == "Windows" and f"`qdv-{VERSION}-{entry['triple']}.zip`" not in readme:
            fail(f"the README does not name qdv-{VERSION}-{entry['triple']}.zip")


def image_platforms(readme, entries):
    """The platforms that the README's container images section lists are the table's."""
    section = re.search(r"^### As a container image\n(.*?)```", readme, re.MULTILINE | re.DOTALL)
    if not section:
        fail("the README has no section As a container image")
    expected = ["/".join(["linux", e["oci_architecture"]] + ([e["oci_variant"]] if e["oci_variant"]
                                                             else []))
                for e in entries if e["oci_architecture"]]
    differ("the README's list of container images", re.findall(r"`(linux/[a-z0-9/]+)`",
                                                                section[0]), expected)


def target_packages(entries):
    packages = []
    for entry in entries:
        packages += entry["packages"] + [entry["emulator_package"]]
    return [package for package in packages if package]


def foreign_architectures(packages):
    return sorted({package.split(":")[1] for package in packages if ":" in package})


def apt_line(readme, entries):
    loop = re.search(r"^\$ for a in ([a-z0-9 ]+); do sudo dpkg --add-architecture", readme,
                     re.MULTILINE)
    if not loop:
        fail("the README has no line that adds the targets' architectures")
    # The full apt line is the one after the architectures are added.
    install = re.compile(r"^\$ sudo apt-get install ((?:.*\\\n)*.*)$", re.MULTILINE).search(
        readme, loop.end())
    if not install:
        fail("the README has no apt line after the one that adds the architectures")
    packages = target_packages(entries)
    differ("the README's dpkg --add-architecture list", loop[1].split(),
           foreign_architectures(packages))
    named = install[1].replace("\\\n", " ").split()
    differ("the README's apt line, in the targets' packages",
           [word for word in named if TARGET_PACKAGE.match(word)],
           [package for package in packages if TARGET_PACKAGE.match(package)])
    missing = sorted(set(packages) - set(named))
    if missing:
        fail(f"the README's apt line lacks {', '.join(missing)}")


def ci_run(script):
    for word in re.findall(r"[^\s\"'()]+", script):
        if TARGET_PACKAGE.match(word):
            fail(f".ci/run names the target package {word} itself: take it from the table")
    for kind in ("packages", "architectures"):
        if not re.search(rf"-DLIST={kind} -P cmake/scripts/QdvTargetPackages\.cmake", script):
            fail(f".ci/run does not take its {kind} from cmake/targets.json "
                 "(cmake/scripts/QdvTargetPackages.cmake)")


def check(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    for option in ("--targets", "--readme", "--ci-run"):
        parser.add_argument(option, required=True)
    args = parser.parse_args(argv)
    entries = json.loads(pathlib.Path(args.targets).read_text())["targets"]
    readme = pathlib.Path(args.readme).read_text()
    install_table(readme, entries)
    image_platforms(readme, entries)
    apt_line(readme, entries)
    ci_run(pathlib.Path(args.ci_run).read_text())
    return "the README's install table, apt line and container images and .ci/run hold " \
           "the targets of cmake/targets.json"


if __name__ == "__main__":
    main(check)
