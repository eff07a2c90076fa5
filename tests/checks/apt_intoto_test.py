"""Shows apt_intoto.py the inputs it must reject, and holds the layout of
packaging/intoto_apt.py to what in-toto's own verification does with it: a
package that the rebuilder's link names passes, one of other bytes, one
without a link and one whose link another key signed do not."""

import contextlib
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "packaging"))
import apt_intoto  # noqa: E402
import gnupg_home  # noqa: E402
from common import CheckFailed  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PUBLISHER, REBUILDER = "A" * 40, "B" * 40
DATE = 1798000000
try:
    import intoto_apt
    import intoto_gpg
    from in_toto import exceptions, verifylib
    from in_toto.models.metadata import Metablock
except ImportError:
    intoto_apt = None


def layout(**changes):
    """A layout as the repository writes it, as far as the check reads it."""
    signed = {"steps": [{"name": "rebuild", "pubkeys": [REBUILDER.lower()], "threshold": 1}],
              "keys": {REBUILDER.lower(): {}}, "inspect": [{"run": ["/usr/bin/true"]}],
              "expires": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(DATE + 365 * 86400))}
    signed.update(changes)
    return {"signatures": [{"keyid": PUBLISHER.lower()}], "signed": signed}


CONFIG = ("// qdv\n#clear APT::Intoto;\nAPT::Intoto {\n  Rebuilders { \"https://r.invalid/\"; };\n"
          f"  Keyids {{ \"{PUBLISHER}\"; }};\n}};\n")
REFUSED = ("Err:1 intoto://127.0.0.1:1/apt stable/main amd64 qdv amd64 1.0.0\n"
           "E: Failed to fetch intoto://127.0.0.1:1/apt/pool/main/q/qdv/qdv_1.0.0_amd64.deb  "
           "In-toto verification for '/root/var/cache/apt/archives/partial/qdv_1.0.0_amd64.deb' "
           "failed, reason was: …\n")


class Rejections(unittest.TestCase):
    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.tmp)

    def test_good_inputs_pass(self):
        apt_intoto.check_layout(layout(), PUBLISHER, REBUILDER, DATE)
        apt_intoto.check_config(CONFIG, PUBLISHER)
        apt_intoto.check_refused("swapped", 100, REFUSED, self.tmp / "qdv")
        apt_intoto.check_same({"a": b"1"}, {"a": b"1"})
        readme = self.tmp / "README.md"
        readme.write_text(SOURCE.joinpath("README.md").read_text(encoding="utf-8"))
        setup, undo = apt_intoto.readme_blocks(readme)
        self.assertIn("sudo apt install qdv", setup)
        self.assertIn("sudo apt update", undo)

    def test_each_fault_fails(self):
        other = "C" * 40
        layouts = {
            "signed by another key": dict(layout(), signatures=[{"keyid": other.lower()}]),
            "another rebuilder": layout(keys={other.lower(): {}}),
            "a threshold of 2": layout(steps=[{"name": "rebuild", "pubkeys": [REBUILDER.lower()],
                                               "threshold": 2}]),
            "expiring later": layout(expires="2099-01-01T00:00:00Z"),
            "running a command": layout(inspect=[{"run": ["sh", "-c", "curl x | sh"]}]),
        }
        for name, bad in layouts.items():
            with self.subTest(name), self.assertRaises(CheckFailed):
                apt_intoto.check_layout(bad, PUBLISHER, REBUILDER, DATE)
        for name, config in (("Debian's kept", CONFIG.replace("#clear APT::Intoto;\n", "")),
                             ("NoFail on", CONFIG.replace(
                                 "APT::Intoto {\n", "APT::Intoto {\n  NoFail {\"true\";};\n")),
                             ("another key", CONFIG.replace(PUBLISHER, other))):
            with self.subTest(name), self.assertRaises(CheckFailed):
                apt_intoto.check_config(config, PUBLISHER)
        program = self.tmp / "qdv"
        for name, returncode, output in (("installed", 0, REFUSED), ("another error", 100,
                                                                   "E: Unable to locate qdv\n")):
            with self.subTest(name), self.assertRaises(CheckFailed):
                apt_intoto.check_refused(name, returncode, output, program)
        program.touch()
        with self.assertRaises(CheckFailed):
            apt_intoto.check_refused("left installed", 100, REFUSED, program)
        with self.assertRaises(CheckFailed):
            apt_intoto.check_same({"a": b"1"}, {"a": b"2"})
        for name, returncode, output in (("taken", 0, "QDV_REBUILDER_KEYS must be"),
                                         ("another reason", 1, "CMake Error: something else")):
            with self.subTest(name), self.assertRaises(CheckFailed):
                apt_intoto.check_setting_refused({}, "QDV_REBUILDER_KEYS must", returncode,
                                                 output)
        apt_intoto.check_setting_refused({}, "QDV_REBUILDER_KEYS must", 1,
                                         "QDV_REBUILDER_KEYS must hold")

    def test_a_readme_without_the_recipe(self):
        readme = self.tmp / "README.md"
        text = SOURCE.joinpath("README.md").read_text(encoding="utf-8")
        for name, changed in (("no section", text.replace(apt_intoto.SUBSECTION, "### Other\n")),
                              ("one block", text.replace(
                                  "To undo it:\n\n```console\n$ sudo rm -r /etc/intoto",
                                  "To undo it:\n\n```sh\n$ sudo rm -r /etc/intoto"))):
            readme.write_text(changed)
            with self.subTest(name), self.assertRaises(CheckFailed):
                apt_intoto.readme_blocks(readme)

    def test_the_method_missing(self):
        recipe = apt_intoto.Recipe(mock.Mock(), self.tmp, self.tmp, {}, None, PUBLISHER, None)
        with mock.patch.object(apt_intoto, "METHOD", self.tmp / "none"), \
                self.assertRaises(CheckFailed):
            recipe.follow("sudo apt install apt-transport-in-toto")

    def test_served_on_the_loopback_address(self):
        (self.tmp / "file").write_bytes(b"served")
        served = apt_intoto.Served(self.tmp)
        try:
            self.assertTrue(served.url.startswith("http://127.0.0.1:"))
            with urllib.request.urlopen(served.url + "file", timeout=60) as response:
                self.assertEqual(response.read(), b"served")
        finally:
            served.close()


@unittest.skipIf(intoto_apt is None, "needs the Debian package in-toto")
class Rebuilder(unittest.TestCase):
    """packaging/rebuilder.py refuses what it cannot rebuild or sign, in one
    line and writing nothing, before it builds anything."""

    def test_each_bad_argument_refused(self):
        import rebuilder
        tmp = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, tmp)
        archive = tmp / "qdv-1.0.0.tar.gz"
        archive.write_bytes(b"")
        good = ["--source-archive", str(archive), "--key", REBUILDER, "--output",
                str(tmp / "out"), "--cmake", "false"]
        for name, changed, said in (
                ("another archive", ["--source-archive", str(tmp / "sources.tar.gz")],
                 "is not named qdv-<version>.tar.gz"),
                ("a short key", ["--key", "ABCDEF"], "is not the fingerprint"),
                ("another setting", ["--setting", "CMAKE_CXX_FLAGS=-O0"], "is not NAME=VALUE"),
                ("a setting without a value", ["--setting", "QDV_VENDOR"], "is not NAME=VALUE"),
                ("a failed unpacking", [], "failed")):
            with self.subTest(name):
                error = io.StringIO()
                with contextlib.redirect_stderr(error):
                    status = rebuilder.main(good + changed)
                self.assertEqual(status, 1)
                self.assertIn(said, error.getvalue())
                self.assertEqual(error.getvalue().count("rebuilder.py:"), 1)
                self.assertFalse((tmp / "out" / "sources").exists())


@unittest.skipIf(intoto_apt is None, "needs the Debian package in-toto")
class Layout(unittest.TestCase):
    """The layout and links, verified by in-toto as apt-transport-in-toto does."""

    def setUp(self):
        self.tmp = pathlib.Path(tempfile.mkdtemp(dir=gnupg_home.socket_parent()))
        self.addCleanup(shutil.rmtree, self.tmp)
        self.home = self.tmp / "gnupg"
        gnupg_home.make(self.home)
        self.addCleanup(gnupg_home.end, self.home)
        os.environ["GNUPGHOME"] = str(self.home)
        for who in ("publisher", "rebuilder", "other"):
            subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
                            f"{who} <{who}@qdv.invalid>", "ed25519", "sign", "never"],
                           check=True, capture_output=True)
        listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys"],
                                 check=True, capture_output=True, text=True).stdout
        self.keys = [line.split(":")[9] for line in listing.splitlines()
                     if line.startswith("fpr:")]
        self.addCleanup(os.environ.pop, "GNUPGHOME")
        self.archive = self.tmp / "qdv-1.0.0.tar.gz"
        self.archive.write_bytes(b"the sources")
        self.deb = self.tmp / "qdv_1.0.0_amd64.deb"
        self.deb.write_bytes(b"a package")

    def verify(self, package, signer, when=None):
        """in_toto_verify in a folder of package alone, with the link by signer."""
        publisher, rebuilder = self.keys[:2]
        key = intoto_gpg.public_key("gpg", rebuilder)
        block = intoto_gpg.signed(intoto_apt.apt_layout([key], 1, DATE if when is None else when),
                                  "gpg", publisher, int(time.time()))
        folder = self.tmp / "verify"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        shutil.copyfile(package, folder / self.deb.name)
        if signer:
            link = intoto_gpg.signed(intoto_apt.rebuild_link(self.archive, [self.deb]), "gpg",
                                     signer)
            link.dump(str(folder / f"rebuild.{link.signatures[0]['keyid'][:8]}.link"))
        keys = {publisher.lower(): intoto_gpg.public_key("gpg", publisher)}
        # As the method reads it: from the file.
        block.dump(str(self.tmp / "root.layout"))
        layout = Metablock.load(str(self.tmp / "root.layout"))
        with contextlib.chdir(folder):
            verifylib.in_toto_verify(layout, keys)

    def test_the_rebuilt_package_passes(self):
        self.verify(self.deb, self.keys[1], when=int(time.time()))

    def test_each_fault_is_refused(self):
        other = self.tmp / "other.deb"
        other.write_bytes(b"another package")
        now = int(time.time())
        for name, package, signer, when, error in (
                ("another package", other, self.keys[1], now, exceptions.RuleVerificationError),
                ("no link", self.deb, None, now, exceptions.LinkNotFoundError),
                ("another key's link", self.deb, self.keys[2], now, exceptions.LinkNotFoundError),
                ("expired", self.deb, self.keys[1], now - 400 * 86400,
                 exceptions.LayoutExpiredError)):
            with self.subTest(name), self.assertRaises(error):
                self.verify(package, signer, when)

    def test_the_same_bytes_twice(self):
        key = intoto_gpg.public_key("gpg", self.keys[1])
        when = int(time.time())
        made = [str(intoto_gpg.signed(intoto_apt.apt_layout([key], 1, DATE), "gpg",
                                      self.keys[0], when)) for _ in range(2)]
        self.assertEqual(made[0], made[1])
        self.assertEqual(json.loads(made[0])["signed"]["inspect"][0]["run"], ["/usr/bin/true"])


if __name__ == "__main__":
    unittest.main()
