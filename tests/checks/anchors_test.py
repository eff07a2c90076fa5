"""Each way a document's links to its own headings can go wrong, shown to
anchors.py, which must reject it; and the anchors it makes of headings."""

import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import anchors  # noqa: E402
from common import CheckFailed  # noqa: E402

GOOD = """# qdv

See [Install](#install) and [the repository](#from-the-publishers-repository).

## Install

### From the publisher's repository

```console
$ qdv
# Install
```
"""

BAD = {
    "a link to no heading": (GOOD + "\nSee [Usage](#usage).\n", "a link to #usage"),
    "two headings make one anchor": (GOOD + "\n## Install\n", "2 headings make the anchor #install"),
    "a heading that differs in punctuation only": (GOOD + "\n## Install!\n", "#install"),
    "a link's case": (GOOD + "\nSee [Install](#Install).\n", "a link to #Install"),
    "a fenced line taken for the heading": (GOOD.replace("## Install\n\n", ""), "#install"),
}


class Anchors(unittest.TestCase):
    def check(self, text):
        with tempfile.TemporaryDirectory() as folder:
            document = pathlib.Path(folder, "README.md")
            document.write_text(text, encoding="utf-8")
            return anchors.check(["--document", str(document)])

    def test_anchors_as_made_of_headings(self):
        for heading, made in (("From the publisher's repository", "from-the-publishers-repository"),
                              ("Verify how it was built", "verify-how-it-was-built"),
                              ("`QDV_TARGET` and C++17", "qdv_target-and-c17"),
                              ("Packaging qdv for a distribution  ", "packaging-qdv-for-a-distribution")):
            self.assertEqual(anchors.anchor(heading), made)

    def test_accepts_links_to_headings(self):
        self.assertIn("2 links", self.check(GOOD))

    def test_rejects(self):
        for case, (text, said) in BAD.items():
            with self.subTest(case), self.assertRaisesRegex(CheckFailed, said):
                self.check(text)


if __name__ == "__main__":
    unittest.main()
