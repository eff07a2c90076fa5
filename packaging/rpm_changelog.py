"""python3 -B rpm_changelog.py --debian CHANGELOG --release N

Prints the entries of the Debian changelog CHANGELOG (as configured, the
publisher in its trailers) in RPM's %changelog form: "* Day Mon DD YYYY
Name <mail> - version-release", then each item as "- ...", its further
lines indented by two. Debian's versions carry no release; the RPM's, N, is
added. rpmbuild expands macros there: every % is written as %%.
Run by cmake/QdvRpm.cmake with Debian's /usr/bin/python3, whose
python3-debian reads the changelog.
"""

import argparse
import email.utils
import pathlib
import sys

from debian.changelog import Changelog, ChangelogParseError


def entry(block, release):
    version = str(block.version)
    if "-" not in version:
        version += f"-{release}"
    when = email.utils.parsedate_to_datetime(block.date)
    lines = [f"* {when:%a %b %d %Y} {block.author} - {version}"]
    for line in block.changes():
        if line.startswith("  * "):
            lines.append(f"- {line[4:]}")
        elif line.startswith("    "):
            lines.append(f"  {line[4:]}")
        elif line.strip():
            sys.exit(f"a line of the changelog that is not an item or its continuation: {line!r}")
    if len(lines) == 1:
        sys.exit(f"the changelog's entry for {block.version} has no item")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--debian", "--release"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    try:
        blocks = list(Changelog(pathlib.Path(args.debian).read_text(encoding="utf-8"), strict=True))
    except ChangelogParseError as error:
        sys.exit(f"{args.debian} is not in Debian's format: {error}")
    text = "\n".join(entry(block, args.release) for block in blocks).replace("%", "%%")
    sys.stdout.buffer.write(text.encode("utf-8"))  # whatever the locale


if __name__ == "__main__":
    main()
