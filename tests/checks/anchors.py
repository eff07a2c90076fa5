"""anchors.py --document FILE...

Fails when a Markdown document links to a heading of its own (#anchor) that
it does not have, or when two of its headings make the same anchor, where a
link would land on the first of them. An anchor is made of a heading as
GitHub makes it: lower case, punctuation other than - and _ dropped, each
space a -. Lines inside fenced blocks are not headings.
"""

import argparse
import pathlib
import re

from common import fail, main

LINK = re.compile(r"\]\(#([^)\s]*)\)")


def anchor(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def headings(text):
    found, fence = [], None
    for line in text.splitlines():
        marker = re.match(r"^(`{3,}|~{3,})", line)
        if marker:
            if fence is None:
                fence = marker[1]
            elif line.startswith(fence):
                fence = None
        elif fence is None and (match := re.match(r"^#{1,6} (.+?)\s*#*\s*$", line)):
            found.append(match[1])
    return found


def faults(name, text):
    made, said = {}, []
    for heading in headings(text):
        made.setdefault(anchor(heading), []).append(heading)
    for target, sources in sorted(made.items()):
        if len(sources) > 1:
            said.append(f"{name}: {len(sources)} headings make the anchor #{target}: "
                        + ", ".join(repr(source) for source in sources))
    for target in sorted(set(LINK.findall(text)) - set(made)):
        said.append(f"{name}: a link to #{target}, which no heading makes")
    return said


def check(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--document", type=pathlib.Path, nargs="+", required=True)
    args = parser.parse_args(argv)
    said, links = [], 0
    for document in args.document:
        text = document.read_text(encoding="utf-8")
        said += faults(document.name, text)
        links += len(LINK.findall(text))
    if said:
        fail("\n".join(said))
    return f"{links} links to headings, each to one heading that makes its anchor"


if __name__ == "__main__":
    main(check)
