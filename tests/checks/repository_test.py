"""Shows repository.py the inputs it must reject, one per way they can differ
from what they must be: the tools it drives are small fake programs in a
temporary folder, and the folders it compares are made here."""

import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import types
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gnupg_home  # noqa: E402
import repository  # noqa: E402
from common import CheckFailed  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BUILDER = SOURCE / "packaging/repository/repository.py"
BUILDER_TOOLS = ("gpg", "gpgv", "gpgconf", "dpkg-deb", "rpmbuild", "rpmsign", "rpmkeys", "rpm",
                 "apt-ftparchive", "createrepo_c")
SPEC = """Name: qdv
Version: {version}
Release: 1
Summary: a stand-in for qdv
License: MIT
BuildArch: x86_64
%description
A stand-in for qdv.
%install
mkdir -p %{{buildroot}}/usr/bin
printf 'qdv {version}' > %{{buildroot}}/usr/bin/qdv
%files
/usr/bin/qdv
"""

FINGERPRINT = "0123456789ABCDEF0123456789ABCDEF01234567"
URL_REFUSED = "CMake Error: QDV_REPOSITORY_URL must be an https URL ending in /"
UNSIGNED = "CMake Error: a repository cannot be made unsigned"
# Tuesday, 1 December 2026 and the day after, at midnight UTC.
FIRST_DATE, SECOND_DATE = 1796083200, 1796169600
README = """# qdv

### From the publisher's repository

```console
$ curl -fsSLO https://<repository>/apt/qdv.sources
$ sudo apt install qdv
```

and to undo it:

```console
$ sudo apt remove qdv
```

## Verify a download
"""
APT_DUMP = 'Dir "/scratch/";\nDir::Etc "etc/apt/";\nDir::Etc::parts "apt.conf.d";\n'
MADISON = "       qdv |      1.0.0 | file:/served/apt stable/main arm64 Packages\n"
DNF_LIST = "Installed Packages\nqdv.x86_64                1.0.1-1                @qdv\n"
APT_REFUSED = ("W: GPG error: file:/served/apt stable InRelease: The following signatures "
               "couldn't be verified because the public key is not available: NO_PUBKEY "
               "0123456789ABCDEF\nE: The repository 'file:/served/apt stable InRelease' is not "
               "signed.\n")
FAKE_CMAKE = """
import os, pathlib, sys
words = sys.argv[1:]
if "-B" in words:
    pathlib.Path(words[words.index("-B") + 1]).mkdir(parents=True, exist_ok=True)
if "-C" not in words:
    sys.exit(print(UNSIGNED) or 1)
if "-DQDV_REPOSITORY_URL=" + URL not in words and any(
        w.startswith("-DQDV_REPOSITORY_URL=") for w in words):
    sys.exit(print(URL_REFUSED) or 1)
"""


def fake(folder, name, body, **names):
    """An executable Python program folder/name: body, after names as its variables."""
    path = folder / name
    values = "".join(f"{key} = {value!r}\n" for key, value in names.items())
    path.write_text(f"#!{sys.executable}\n{values}{body}")
    path.chmod(0o755)
    return path


class Repository(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))

    def folder(self, name):
        path = self.work / name
        path.mkdir(parents=True, exist_ok=True)
        return path

    def cmake_args(self, url_refused=URL_REFUSED, unsigned=UNSIGNED):
        """The build step's arguments, with a fake cmake that says these."""
        tools = self.folder(f"tools-{len(list(self.work.glob('tools-*')))}")
        cmake = fake(tools, "cmake", FAKE_CMAKE, URL=repository.URL, URL_REFUSED=url_refused,
                     UNSIGNED=unsigned)
        keys = self.folder("keys")
        (keys / "signing.cmake").write_text(
            f'set(QDV_SIGNING_KEY "{FINGERPRINT}" CACHE STRING "")\n')
        return types.SimpleNamespace(cmake=cmake, keys=keys, source_dir=self.folder("source"))

    def source(self, version_in_lists):
        source = self.folder("checkout")
        (source / "CMakeLists.txt").write_text(
            f"project(qdv VERSION {version_in_lists} LANGUAGES CXX)\n")
        self.folder("checkout/packaging")
        (source / "packaging/changelog").write_text("qdv (1.0.0) unstable; urgency=medium\n")
        return source

    def repositories(self, again=b"Origin: qdv\n", second_date=SECOND_DATE):
        """The three repository folders of the build step, as the preset made them."""
        for name, date, release in (("first", FIRST_DATE, b"Origin: qdv\n"),
                                    ("both", second_date, b"Origin: qdv\n"),
                                    ("both-again", second_date, again)):
            stamp = time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime(date))
            self.folder(f"{name}/apt/dists/stable").joinpath("Release").write_bytes(
                release + f"Date: {stamp}\n".encode())
            self.folder(f"{name}/rpm").joinpath("repomd.xml").write_text("<repomd/>\n")
        return self.work

    def recipe(self, shown_fingerprint=FINGERPRINT):
        """A Recipe over a served copy, with a fake gpg that shows a key of that fingerprint."""
        tools = self.folder("gpg-tools")
        gpg = fake(tools, "gpg", f"print('pub:u:255:22:0123456789ABCDEF:0:::u:::scSC:\\n"
                                 f"fpr:::::::::{shown_fingerprint}:')\n")
        gpgconf = fake(tools, "gpgconf", "")
        served = self.folder("served")
        self.folder("served/apt").joinpath("qdv.sources").write_text(
            f"Types: deb\nURIs: {repository.URL}apt/\n"
            "Signed-By: /etc/apt/keyrings/qdv-archive-keyring.gpg\n")
        (served / "apt/qdv-archive-keyring.gpg").write_bytes(b"key")
        self.managed = []
        return repository.Recipe(types.SimpleNamespace(gpg=gpg, gpgconf=gpgconf), self.work,
                                 served, {"/etc/apt/": self.folder("root/etc/apt")},
                                 lambda manager, words: self.managed.append([manager] + words),
                                 FINGERPRINT)

    def follow(self, *lines, shown_fingerprint=FINGERPRINT):
        recipe = self.recipe(shown_fingerprint)
        for line in lines:
            recipe.follow(line)

    def readme(self, text):
        path = self.folder("readme") / "README.md"
        path.write_text(text)
        return repository.readme_blocks(path, "apt")

    def undone(self, left):
        paths = [self.work / "root/usr/bin/qdv", self.work / "root/qdv.sources"]
        for path in paths[:left]:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text("")
        repository.check_undone("apt", paths)

    def program(self, output):
        program = fake(self.folder("program"), "qdv",
                       f"import sys\nsys.stdout.buffer.write({output!r})\n")
        repository.check_program(program, "a test")

    def test_good_inputs_pass(self):
        python = sys.executable
        self.assertEqual(repository.run([python, "-c", "print('said')"]), "said\n")
        repository.run([python, "-c", "raise SystemExit(3)"], expect_failure=True)
        repository.check_refusals(self.cmake_args(), self.folder("refusals"))
        repository.check_refusal("a set", "is a FIFO", 1, "x/qdv.fifo: is a FIFO: remove it", False)
        copy = self.work / "copy"
        repository.copy_with_version(self.source("1.0.0"), copy, "1.0.0", "1.0.1", SECOND_DATE)
        self.assertIn("VERSION 1.0.1 ", (copy / "CMakeLists.txt").read_text())
        # A build tree of Debian's name in the checkout, and the copy made in
        # another of its folders.
        (self.folder("checkout/obj-x86_64-linux-gnu") / "CMakeCache.txt").write_text("")
        inner = self.folder("checkout/work") / "source-next"
        repository.copy_with_version(self.source("1.0.0"), inner, "1.0.0", "1.0.1", SECOND_DATE)
        self.assertEqual(sorted(p.name for p in inner.iterdir()), ["CMakeLists.txt", "packaging"])
        repository.check_repositories(self.repositories(), FIRST_DATE, SECOND_DATE)
        self.assertEqual(repository.signing_fingerprint(self.cmake_args().keys), FINGERPRINT)
        self.assertEqual(self.readme(README), [["curl -fsSLO https://<repository>/apt/qdv.sources",
                                                "sudo apt install qdv"], ["sudo apt remove qdv"]])
        self.follow("curl -fsSLO https://<repository>/apt/qdv-archive-keyring.gpg",
                    "gpg --show-keys qdv-archive-keyring.gpg",
                    "sudo install -D -m 644 qdv-archive-keyring.gpg "
                    "/etc/apt/keyrings/qdv-archive-keyring.gpg",
                    "sudo apt update")
        self.assertEqual(self.managed, [["apt", "update"]])
        self.assertTrue((self.work / "root/etc/apt/keyrings/qdv-archive-keyring.gpg").is_file())
        self.undone(0)
        repository.check_lines("qdv.sources", "Types: deb\nSuites: stable\n", ("Suites: stable",))
        repository.check_machine_unchanged({"/etc/apt/sources.list": "1"},
                                           {"/etc/apt/sources.list": "1"})
        self.program(repository.OUTPUT)
        repository.check_scratch_config(APT_DUMP)
        repository.check_madison(MADISON, "1.0.0", "arm64")
        repository.check_deb_upgraded("1.0.1", "1.0.1")
        repository.check_rpm_upgraded(DNF_LIST, "1.0.1")
        repository.check_refused("apt-get update", "signed by another key", "NO_PUBKEY",
                                 APT_REFUSED)

    def states(self, change=None):
        """A root's state before and after, with change (of the root) between."""
        root = self.folder("state-root")
        (root / "etc").mkdir()
        (root / "var/log").mkdir(parents=True)
        (root / "etc/kept").write_text("kept\n")
        before = repository.root_state(root, ("var/log/*",))
        self.folder("state-root/var/log").joinpath("apt.log").write_text("a log of apt's own\n")
        if change:
            change(root)
        return before, repository.root_state(root, ("var/log/*",))

    def test_a_root_undone_passes(self):
        before, after = self.states()
        self.assertNotIn("var/log/apt.log", after)
        repository.check_root_restored("apt", before, after)
        repository.check_marks("Package: qdv-other\nAuto-Installed: 1\n")
        repository.check_rpm_restored([], [])
        self.follow("sudo rpm -e gpg-pubkey-<keyid>")
        self.assertEqual(self.managed, [["rpm", "-e", "gpg-pubkey-01234567"]])
        self.folder("root/etc/apt/qdv-cache")
        self.follow("sudo rm -r /etc/apt/qdv-*")
        self.assertFalse((self.work / "root/etc/apt/qdv-cache").exists())

    def test_each_fault_fails(self):
        python = sys.executable
        def restored(change):
            before, after = self.states(change)
            shutil.rmtree(self.work / "state-root")
            repository.check_root_restored("apt", before, after)

        faults = [
            ("a file left in the root", "root is not as it was: left etc/qdv.sources$",
             lambda: restored(lambda root: (root / "etc/qdv.sources").write_text(""))),
            ("a file of the root's removed", "root is not as it was: removed etc/kept$",
             lambda: restored(lambda root: (root / "etc/kept").unlink())),
            ("a file of the root's changed", "root is not as it was: changed etc/kept$",
             lambda: restored(lambda root: (root / "etc/kept").write_text("other\n"))),
            ("folders left", "left etc/apt, etc/apt/keyrings$",
             lambda: restored(lambda root: (root / "etc/apt/keyrings").mkdir(parents=True))),
            ("apt's marks naming qdv", "apt's marks still name qdv",
             lambda: repository.check_marks("Package: qdv\nArchitecture: amd64\n")),
            ("the key left in rpm's database", "holds gpg-pubkey-01234567-5e6f7a8b and lacks nothing",
             lambda: repository.check_rpm_restored([], ["gpg-pubkey-01234567-5e6f7a8b"])),
            ("an undo that names nothing there", "names /etc/apt/qdv-\\*, which matches nothing",
             lambda: self.follow("sudo rm -r /etc/apt/qdv-*")),
            ("a tool that fails", "failed \\(3\\)",
             lambda: repository.run([python, "-c", "raise SystemExit(3)"])),
            ("a tool that succeeds where it must fail", "succeeded \\(0\\)",
             lambda: repository.run([python, "-c", "raise SystemExit(0)"], expect_failure=True)),
            ("a tool that hangs", "time ran out \\(0.5 s\\) waiting for",
             lambda: self.hang([python, "-c", "import time; time.sleep(600)"])),
            ("a URL refused without naming it", "without naming it",
             lambda: repository.check_refusals(
                 self.cmake_args(url_refused="CMake Error: bad"), self.folder("refusals"))),
            ("no key refused without saying so", "without a key, but not saying so",
             lambda: repository.check_refusals(
                 self.cmake_args(unsigned="CMake Error: bad"), self.folder("refusals"))),
            ("a hostile set published", "published a FIFO",
             lambda: repository.check_refusal("a FIFO", "is a FIFO", 0, "", True)),
            ("a hostile set refused without saying why", "but not saying /is a FIFO/",
             lambda: repository.check_refusal("a FIFO", "is a FIFO", 1, "bad", False)),
            ("a hostile set refused with a traceback", "but not saying /is a FIFO/",
             lambda: repository.check_refusal("a FIFO", "is a FIFO", 1,
                                              "Traceback (most recent call last):\n is a FIFO",
                                              False)),
            ("a release set without the package to change", "holds no .deb to make a hostile",
             lambda: repository.first(self.folder("empty-set"), ".deb")),
            ("a file that is not an RPM", "not an RPM with a signature header",
             lambda: repository.rpm_signature_packet(b"\xed\xab\xee\xdb" + bytes(200))),
            ("a checkout of another version", "has no project\\(qdv VERSION 1.0.0\\)",
             lambda: repository.copy_with_version(self.source("1.0.00"), self.work / "copy",
                                                  "1.0.0", "1.0.1", SECOND_DATE)),
            ("two runs that differ", "differ in apt/: dists/stable/Release",
             lambda: repository.check_repositories(self.repositories(again=b"Origin: other\n"),
                                                   FIRST_DATE, SECOND_DATE)),
            ("a repository dated by the older set", "is not dated Wed, 02 Dec 2026",
             lambda: repository.check_repositories(self.repositories(second_date=FIRST_DATE),
                                                   FIRST_DATE, SECOND_DATE)),
            ("signing settings that name no key", "names no signing key",
             lambda: repository.signing_fingerprint(self.unnamed_key())),
            ("a README without the section", "has no section ### From the publisher's repository",
             lambda: self.readme(README.replace("publisher's", "publishers"))),
            ("a README without the undo", "has 1 console blocks that run apt",
             lambda: self.readme(README.replace("$ sudo apt remove", "$ sudo remove"))),
            ("a line the test cannot follow", "cannot follow: wget https://<repository>/apt/k",
             lambda: self.follow("wget https://<repository>/apt/k")),
            ("a path outside the mapped folders", "names /usr/share/keyrings/k.gpg, outside",
             lambda: self.follow("sudo install -m 644 k /usr/share/keyrings/k.gpg")),
            ("a fetch from elsewhere", "fetches https://example.org/apt/qdv.sources, not from",
             lambda: self.follow("curl -fsSLO https://example.org/apt/qdv.sources")),
            ("a fetch of a file the repository lacks", "which the repository lacks",
             lambda: self.follow("curl -fsSLO https://<repository>/apt/qdv.list")),
            ("another key shown", "does not show the signing key " + FINGERPRINT,
             lambda: self.follow("curl -fsSLO https://<repository>/apt/qdv-archive-keyring.gpg",
                                 "gpg --show-keys qdv-archive-keyring.gpg",
                                 shown_fingerprint=FINGERPRINT.replace("0", "F"))),
            ("a file left by the undo", "apt undo leaves .*usr/bin/qdv", lambda: self.undone(1)),
            ("a line missing", "qdv.sources lacks the line Suites: stable",
             lambda: repository.check_lines("qdv.sources", "Types: deb\nSuites: testing\n",
                                            ("Suites: stable",))),
            ("the machine's state changed", "state changed: /etc/apt/sources.list",
             lambda: repository.check_machine_unchanged({"/etc/apt/sources.list": "1"},
                                                        {"/etc/apt/sources.list": "2"})),
            ("a program with a byte more", "writes b'QDV.\\\\nTomelvik\\\\n'",
             lambda: self.program(repository.OUTPUT + b"\n")),
            ("a hook of the machine's", "configuration: DPkg::Post-Invoke",
             lambda: repository.check_scratch_config(
                 APT_DUMP + 'DPkg::Post-Invoke:: "rm -f /var/cache/apt/archives/*.deb";\n')),
            ("the machine's configuration folder", 'configuration: Dir::Etc::parts "/etc/apt',
             lambda: repository.check_scratch_config(APT_DUMP.replace(
                 '"apt.conf.d"', '"/etc/apt/apt.conf.d"'))),
            ("no qdv of the version listed", "apt lists no qdv 1.0.0 for arm64",
             lambda: repository.check_madison(MADISON.replace("1.0.0", "0.9.0"), "1.0.0",
                                              "arm64")),
            ("a .deb not upgraded", "upgrade left qdv 1.0.0, not 1.0.1",
             lambda: repository.check_deb_upgraded("1.0.0", "1.0.1")),
            ("an RPM not upgraded", "did not install qdv 1.0.1",
             lambda: repository.check_rpm_upgraded(DNF_LIST.replace("1.0.1-1", "1.0.0-1"),
                                                   "1.0.1")),
            ("a refusal for another reason", "but not saying NO_PUBKEY",
             lambda: repository.check_refused("apt-get update", "signed by another key",
                                              "NO_PUBKEY", APT_REFUSED.replace(
                                                  "NO_PUBKEY", "EXPKEYSIG"))),
        ]
        for name, said, fault in faults:
            with self.subTest(name), self.assertRaisesRegex(CheckFailed, said):
                fault()

    def hang(self, command):
        with mock.patch.object(repository, "TIMEOUT", 0.5):
            repository.run(command)

    def unnamed_key(self):
        keys = self.cmake_args().keys
        signing = keys / "signing.cmake"
        signing.write_text(signing.read_text().replace("QDV_SIGNING_KEY", "QDV_SIGNING_KEYS"))
        return keys


def builder(*words, env=None):
    """The repository builder's status and output for these arguments."""
    result = subprocess.run([sys.executable, "-B", BUILDER, *map(str, words)],
                            capture_output=True, text=True, env=env, timeout=repository.TIMEOUT)
    return result.returncode, result.stdout + result.stderr


class BadArguments(unittest.TestCase):
    """The repository builder handed what it cannot use: each ends it with
    one line that says what and what to do, and nothing published."""

    def test_each_refused_in_one_line(self):
        work = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory()))
        (work / "file").write_text("not a folder\n")
        (work / "broken.json").write_text("{")
        (work / "other.json").write_text('{"entries": []}')
        (work / "empty").mkdir()
        good = {"--release-set": work / "empty", "--output": work / "out",
                "--url": repository.URL, "--targets": SOURCE / "cmake/targets.json",
                "--signing-key": FINGERPRINT}
        rows = [
            ("a release folder that is not there", {"--release-set": work / "none"},
             r"none: cannot be read as a release folder \(No such file"),
            ("a file for a release folder", {"--release-set": work / "file"},
             r"file: cannot be read as a release folder \(Not a directory"),
            ("a table that is not there", {"--targets": work / "none.json"},
             r"none\.json: is not a table of targets"),
            ("a table that is not JSON", {"--targets": work / "broken.json"},
             r"broken\.json: is not a table of targets"),
            ("a table without targets", {"--targets": work / "other.json"},
             r"other\.json: is not a table of targets"),
            ("a key id for a fingerprint", {"--signing-key": "0123456789ABCDEF"},
             r"--signing-key '0123456789ABCDEF' is not the fingerprint"),
            ("a gpg that is not there", {"--gpg": work / "none" / "gpg"},
             r"cannot run .*none/gpg \(No such file or directory\): install it"),
            ("an output folder inside a file", {"--output": work / "file" / "out"},
             r"file/out: Not a directory: make it readable"),
        ]
        for name, changed, said in rows:
            with self.subTest(name):
                words = [word for option, value in {**good, **changed}.items()
                         for word in (option, value)]
                status, output = builder(*words)
                self.assertEqual(status, 1, output)
                self.assertNotIn("Traceback", output)
                self.assertRegex(output, f"^repository.py: [^\n]*{said}")
                self.assertRegex(output, r"repository.py: [^\n]*nothing was published\n$")
                self.assertFalse((work / "out" / "apt").exists())


class HostileSets(unittest.TestCase):
    """The repository builder itself, run as the preset runs it, on a small
    release set of real packages signed by a throwaway key: it publishes
    that set, and refuses each of repository.HOSTILE_SETS with its reason."""

    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in BUILDER_TOOLS if not shutil.which(tool)]
        if missing:
            raise unittest.SkipTest(f"needs {', '.join(missing)}")
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="qdv-hostile-sets."))
        cls.homes = [cls.work / "gnupg", cls.work / "other-gnupg"]
        try:
            cls.key = repository.make_key("gpg", cls.homes[0], "qdv test <signing@qdv.invalid>")
            other = repository.make_key("gpg", cls.homes[1], "another <other@qdv.invalid>")
            rpms = [cls.rpm(version) for version in ("1.0.0", "1.0.1")]
            cls.good = cls.work / "good"
            cls.good.mkdir()
            for package in (cls.deb(), rpms[0]):
                shutil.move(package, cls.good / package.name)
                cls.sbom(cls.good / package.name)
            repository.sign_sums(cls.good, "gpg", cls.homes[0], cls.key)
            cls.hostile = repository.Hostile("gpg", cls.homes[0], cls.key, cls.homes[1], other,
                                             rpms[1])
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for home in cls.homes:
            gnupg_home.end(home)
        shutil.rmtree(cls.work)

    @classmethod
    def deb(cls):
        tree = cls.work / "deb"
        (tree / "DEBIAN").mkdir(parents=True)
        (tree / "usr/bin").mkdir(parents=True)
        (tree / "usr/bin/qdv").write_text("qdv 1.0.0")
        (tree / "DEBIAN/control").write_text(
            "Package: qdv\nVersion: 1.0.0\nArchitecture: amd64\n"
            "Maintainer: qdv test <signing@qdv.invalid>\nDescription: a stand-in for qdv\n")
        deb = cls.work / "qdv_1.0.0_amd64.deb"
        repository.run(["dpkg-deb", "--root-owner-group", "--build", tree, deb])
        return deb

    @classmethod
    def rpm(cls, version):
        top = cls.work / "rpmbuild"
        (top / "SPECS").mkdir(parents=True, exist_ok=True)
        spec = top / "SPECS/qdv.spec"
        spec.write_text(SPEC.format(version=version))
        repository.run(["rpmbuild", "--define", f"_topdir {top}", "--define",
                        "__os_install_post %{nil}", "-bb", spec])
        rpm = cls.work / f"qdv-{version}-1.x86_64.rpm"
        shutil.move(top / "RPMS/x86_64" / rpm.name, rpm)
        repository.rpmsign("gpg", cls.homes[0], cls.key, "--addsign", rpm)
        return rpm

    @staticmethod
    def sbom(package):
        """The part of the package's SBOM that names it, as the build writes it."""
        if package.suffix == ".deb":
            version, purl = "1.0.0", "pkg:deb/qdv@1.0.0?arch=amd64"
        else:
            version, purl = "1.0.0-1", "pkg:rpm/qdv@1.0.0-1?arch=x86_64"
        digest = hashlib.sha256(package.read_bytes()).hexdigest()
        package.with_name(package.name + ".cdx.json").write_text(json.dumps(
            {"metadata": {"component": {"name": "qdv", "version": version, "purl": purl,
                                        "hashes": [{"alg": "SHA-256", "content": digest}]}}},
            indent=2))

    def build(self, folder):
        output = self.work / "repository"
        shutil.rmtree(output, ignore_errors=True)
        status, said = builder("--release-set", folder, "--output", output, "--url",
                               repository.URL, "--targets", SOURCE / "cmake/targets.json",
                               "--signing-key", self.key,
                               env=dict(os.environ, GNUPGHOME=str(self.homes[0])))
        return status, said, (output / "apt").exists() or (output / "rpm").exists()

    def test_good_set_published(self):
        status, output, published = self.build(self.good)
        self.assertEqual((status, published), (0, True), output)

    def test_each_hostile_set_refused(self):
        for row in repository.HOSTILE_SETS:
            with self.subTest(row[0]):
                repository.check_refused_sets(self.work / "hostile/set", self.good, self.hostile,
                                              lambda: self.build(self.work / "hostile/set"),
                                              rows=[row])

    def test_unsigned_rpm_has_no_packet_to_copy(self):
        unsigned = self.work / "unsigned.rpm"
        shutil.copyfile(self.hostile.other_rpm, unsigned)
        repository.run(["rpmsign", "--delsign", unsigned])
        with self.assertRaisesRegex(CheckFailed, "has no header signature to copy"):
            repository.rpm_signature_packet(unsigned.read_bytes())


if __name__ == "__main__":
    unittest.main()
