"""Each way a documented command can go unrun or unexplained, shown to
commands.py, which must reject it; and what it reads as a document's commands."""

import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import commands  # noqa: E402
from common import CheckFailed  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DOCUMENT = """# qdv

```console
$ qdv
QDV.
Tomelvik$ qdv | od -c
0000000   Q   D   V
```

```console
$ sudo dnf install ./qdv-2.1.0-1.x86_64.rpm      # or: zypper
$ tar -xzf qdv-2.1.0.tar.gz \\
    --no-same-owner
> msiexec /i qdv-2.1.0-x86_64.msi
```

```sh
a=$(mktemp -d) &&
    rm -r "$a"
```

```json
{"not": "a command"}
```
"""
SHOWN = ["qdv", "qdv | od -c", "sudo dnf install ./qdv-<version>-1.x86_64.rpm",
         "tar -xzf qdv-<version>.tar.gz --no-same-owner", "msiexec /i qdv-<version>-x86_64.msi",
         'a=$(mktemp -d) && rm -r "$a"']


class Commands(unittest.TestCase):
    def test_what_a_document_shows(self):
        self.assertEqual(commands.shown_commands(DOCUMENT, "2.1.0"), SHOWN)
        self.assertEqual(commands.shown_commands(
            "```console\n$ sudo apt-get install --no-install-recommends cmake g++\n```\n", "1"),
            ["sudo apt-get install --no-install-recommends <packages>"])

    def table(self, changes=None):
        table = {("README.md", "qdv"): "t.run", ("README.md", "tar -x"): ("not run", "Windows")}
        table.update(changes or {})
        return table

    def faults(self, table, shown=("qdv", "tar -x"), followed=("qdv",), tests=("t.run",)):
        return commands.check_commands({"README.md": list(shown)}, table,
                                       {"t.run": set(followed)}, set(tests), "2.1.0")

    def test_a_true_table_passes(self):
        self.assertEqual(self.faults(self.table()), [])
        # The follower reads the version itself; the table says <version>.
        table = {("README.md", "qdv-<version>"): "t.run"}
        self.assertEqual(self.faults(table, ["qdv-<version>"], ["qdv-2.1.0"]), [])

    def test_each_fault_fails(self):
        rows = {
            "a command without a row": (self.table(), ("qdv", "tar -x", "rm -r x"), ("qdv",),
                                        ("t.run",), "shows `rm -r x`, which COMMANDS lacks"),
            "a row the document lacks": (self.table(), ("qdv",), ("qdv",), ("t.run",),
                                         "names `tar -x`, which README.md does not show"),
            "a test the suite lacks": (self.table(), ("qdv", "tar -x"), ("qdv",), (),
                                       "run by t.run, which this build's suite lacks"),
            "a test that does not read it": (self.table(), ("qdv", "tar -x"), ("qdv -v",),
                                             ("t.run",), "which does not read it from README.md"),
            "no reason": (self.table({("README.md", "tar -x"): ("not run", " ")}),
                          ("qdv", "tar -x"), ("qdv",), ("t.run",), "neither run nor given a reason"),
        }
        for name, (table, shown, followed, tests, said) in rows.items():
            with self.subTest(name):
                self.assertTrue(any(said in fault for fault in
                                    self.faults(table, shown, followed, tests)), said)
        with tempfile.TemporaryDirectory() as folder, self.assertRaisesRegex(
                CheckFailed, "shows `rm -r x`, which COMMANDS lacks"):
            readme = pathlib.Path(folder, "README.md")
            readme.write_text((SOURCE / "README.md").read_text() + "```console\n$ rm -r x\n```\n")
            manifest = pathlib.Path(folder, "qdv-build.json")
            manifest.write_text('{"version": "1.0.0"}')
            commands.check(["--readme", str(readme), "--hacking", str(SOURCE / "HACKING.md"),
                            "--ci-run", str(SOURCE / ".ci/run"), "--manifest", str(manifest)])

    def test_the_followers_read_the_documents(self):
        followed = commands.followed(SOURCE / "README.md", SOURCE / "HACKING.md",
                                     SOURCE / ".ci/run")
        for test, read in followed.items():
            with self.subTest(test):
                self.assertTrue(read, f"{test} reads nothing of the documents")
        self.assertIn("cmake --workflow --preset dev", followed[".ci/run"])


if __name__ == "__main__":
    unittest.main()
