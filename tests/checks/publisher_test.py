"""The ways publisher.py's own parts can be wrong: a refusal that does not
name the setting or the reason, a value accepted, a value that does not survive its
CMake quoting."""

import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))

import publisher  # noqa: E402
from common import CheckFailed  # noqa: E402


class Refusals(unittest.TestCase):
    def test_refusals(self):
        good = subprocess.CompletedProcess([], 1, "", "CMake Error: QDV_VENDOR must be a name")
        publisher.check_refused(good, "QDV_VENDOR", "")
        cases = {
            "accepted": subprocess.CompletedProcess([], 0, "", ""),
            "refused without naming the setting": subprocess.CompletedProcess(
                [], 1, "", "CMake Error: CPack generator not specified"),
            "another setting named": subprocess.CompletedProcess(
                [], 1, "", "CMake Error: QDV_HOMEPAGE must be an https URL"),
        }
        for name, result in cases.items():
            with self.subTest(name), self.assertRaises(CheckFailed):
                publisher.check_refused(result, "QDV_VENDOR", "")
        wrapped = subprocess.CompletedProcess([], 1, "", "QDV_VENDOR must be text: U+2028\n  at byte 2")
        publisher.check_refused(wrapped, "QDV_VENDOR", "", "U+2028 at byte 2")
        with self.subTest("refused for another reason"), self.assertRaises(CheckFailed):
            publisher.check_refused(good, "QDV_VENDOR", "", "U+2028")


class PlainDocuments(unittest.TestCase):
    def test_plain_documents(self):
        values = {"QDV_VENDOR": "Example & Sons", "QDV_HOMEPAGE": "https://example.org/"}
        with tempfile.TemporaryDirectory() as tmp:
            documents = pathlib.Path(tmp)
            shown = "published by Example & Sons, at https://example.org/\n"
            for name in ("qdv.1", "README.md"):
                (documents / name).write_text(shown, encoding="utf-8")
            publisher.check_plain_documents(documents, values)
            for name in ("qdv.1", "README.md"):
                (documents / name).write_text(shown.replace("& Sons", "\\& Sons"), encoding="utf-8")
                with self.subTest(name), self.assertRaises(CheckFailed):
                    publisher.check_plain_documents(documents, values)
                (documents / name).write_text(shown, encoding="utf-8")


class LateDates(unittest.TestCase):
    def test_late_dates(self):
        said = "CMake Error: SOURCE_DATE_EPOCH is '5' here, but this build was configured"
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp)
            publisher.check_late_refused(subprocess.CompletedProcess([], 1, "", said), "5", out)
            cases = [("taken", 0, "", None), ("refused without naming it", 1, "CPack Error", None),
                     ("another value named", 1, said.replace("'5'", "'6'"), None),
                     ("refused after packaging", 1, said, "qdv-1.0.0-x86_64-linux-gnu.tar.gz")]
            for name, status, stderr, made in cases:
                with self.subTest(name), self.assertRaises(CheckFailed):
                    if made:
                        (out / made).write_text("")
                    publisher.check_late_refused(
                        subprocess.CompletedProcess([], status, "", stderr), "5", out)
        self.assertIn(str(2**32), publisher.late_dates(1700000000))


VENDOR = "Söner 🦊 & Co"


def program(field="CompanyName", vendor=VENDOR):
    """A qdv.exe whose version resource holds one string, padded as windres pads it."""
    return b"MZ" + b"\0" * 64 + f"{field}\0".encode("utf-16-le") + b"\0\0" + \
        f"{vendor}\0".encode("utf-16-le") + b"\0" * 16


class Outputs(unittest.TestCase):
    """What the builds leave: one SBOM, one qdv.exe with the vendor, no canary."""

    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="qdv-publisher-test-"))
        self.addCleanup(shutil.rmtree, self.work)

    def test_one_sbom(self):
        out = self.work / "out"
        out.mkdir()
        (out / "qdv_1.0.0_amd64.deb.cdx.json").write_text("{}")
        # The other packages that cpack makes beside it have SBOMs of their own.
        (out / "qdv-1.0.0-x86_64-linux-musl.tar.gz.cdx.json").write_text("{}")
        self.assertEqual(publisher.one_sbom(out, ".deb"), str(out / "qdv_1.0.0_amd64.deb"))
        for name, change in (("none", lambda: (out / "qdv_1.0.0_amd64.deb.cdx.json").unlink()),
                             ("two", lambda: (out / "qdv_1.0.0_arm64.deb.cdx.json").write_text(
                                 "{}"))):
            with self.subTest(name):
                change()
                with self.assertRaisesRegex(CheckFailed, "not one SBOM of a .deb"):
                    publisher.one_sbom(out, ".deb")
                for made in out.iterdir():
                    made.unlink()
                (out / "qdv_1.0.0_amd64.deb.cdx.json").write_text("{}")

    def test_the_company_name(self):
        image = program()
        # (what is wrong, the files of the unpacked tree, what the failure must say)
        cases = [
            ("another vendor", {"bin/qdv.exe": program(vendor="Söner 🦊 & Ab")},
             "CompanyName is 'Söner 🦊 & Ab"),
            ("no CompanyName", {"bin/qdv.exe": program(field="ProductName")},
             "has no CompanyName"),
            ("no qdv.exe", {"bin/qdv.com": image}, re.escape("holds [], not one qdv.exe")),
            ("two", {"bin/qdv.exe": image, "qdv.exe": image}, "not one qdv.exe"),
        ]
        for name, files, message in [("good", {"bin/qdv.exe": image}, None), *cases]:
            with self.subTest(name):
                tree = self.work / name
                for path, data in files.items():
                    (tree / path).parent.mkdir(parents=True, exist_ok=True)
                    (tree / path).write_bytes(data)
                if message is None:
                    publisher.check_company_name(tree, VENDOR)
                else:
                    with self.assertRaisesRegex(CheckFailed, message):
                        publisher.check_company_name(tree, VENDOR)

    def test_a_command_that_ran(self):
        canaries = self.work / "canaries"
        work = self.work / "work"
        # (what a command made, where)
        cases = [("nothing", None), ("the canary", canaries / "pwned"),
                 ("a file beside it", canaries / "pwned.tmp"), ("one in the work tree",
                                                                work / "build" / "pwned")]
        for name, made in cases:
            with self.subTest(name):
                for folder in (canaries, work / "build"):
                    shutil.rmtree(folder, ignore_errors=True)
                    folder.mkdir(parents=True)
                if made is None:
                    publisher.check_no_command_ran(canaries / "pwned", work)
                    continue
                made.write_text("")
                with self.assertRaisesRegex(CheckFailed, "a publisher setting ran a command"):
                    publisher.check_no_command_ran(canaries / "pwned", work)


class Quoting(unittest.TestCase):
    def test_values_read_back_as_written(self):
        values = {"A": '") execute_process(COMMAND false) #', "B": "x]]y]=]", "C": "\nlead",
                  "D": "a;b [c] ${HOME} $ENV{HOME} \\n", "E": "ends with ]"}
        with tempfile.TemporaryDirectory() as tmp:
            script = pathlib.Path(tmp) / "values.cmake"
            publisher.settings_script(script, values)
            show = pathlib.Path(tmp) / "show.cmake"
            show.write_text("include(values.cmake)\n" + "".join(
                f'file(APPEND out.txt "${{{name}}}\\n--\\n")\n' for name in values))
            subprocess.run(["cmake", "-P", str(show)], cwd=tmp, check=True, capture_output=True)
            read = (pathlib.Path(tmp) / "out.txt").read_text().split("\n--\n")[:-1]
            self.assertEqual(read, list(values.values()))


if __name__ == "__main__":
    unittest.main()
