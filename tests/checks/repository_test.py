"""Shows repository.py the inputs it must reject, one per way they can differ
from what they must be: the tools it drives are small fake programs in a
temporary folder, and the folders it compares are made here."""

import gzip
import hashlib
import json
import lzma
import os
import pathlib
import re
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
RPM_RECIPE = """Name: qdv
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

    def test_the_install_of_a_download(self):
        text = ("# qdv\n\n```console\n$ sudo apt install ./qdv_<version>_amd64.deb\n```\n\n"
                "```console\n$ sudo dnf install ./qdv-<version>-1.x86_64.rpm   # or: zypper\n```\n\n"
                + README)
        readme = self.folder("local") / "README.md"
        readme.write_text(text)
        self.assertEqual(repository.readme_local_install(readme, "dnf"),
                         ["sudo dnf install ./qdv-<version>-1.x86_64.rpm"])
        sets = self.folder("sets")
        (sets / "qdv_1.0.0_amd64.deb").write_bytes(b"package")
        recipe = self.recipe()
        self.assertEqual(repository.follow_local_install(recipe, readme, "apt", "1.0.0", sets),
                         "sudo apt install ./qdv_1.0.0_amd64.deb")
        self.assertEqual(self.managed, [["apt", "install",
                                         str(recipe.downloads / "qdv_1.0.0_amd64.deb")]])
        with self.assertRaisesRegex(CheckFailed, "installs ./qdv-1.0.0-1.x86_64.rpm, which the "
                                                 "release set lacks"):
            repository.follow_local_install(recipe, readme, "dnf", "1.0.0", sets)
        readme.write_text(README)
        with self.assertRaisesRegex(CheckFailed, "shows 0 commands that install a downloaded"):
            repository.readme_local_install(readme, "apt")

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
        top.mkdir(parents=True, exist_ok=True)
        recipe = top / "qdv.recipe"
        recipe.write_text(RPM_RECIPE.format(version=version))
        repository.run(["rpmbuild", "--define", f"_topdir {top}", "--define",
                        "__os_install_post %{nil}", "-bb", recipe])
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
def writer():
    """packaging/repository/repository.py, the writer whose output the check reads."""
    path = pathlib.Path(__file__).resolve().parents[2] / "packaging/repository/repository.py"
    # Under a name of its own: the check it feeds is named repository too.
    module = types.ModuleType("repository_writer")
    module.__file__ = str(path)
    exec(compile(path.read_bytes(), str(path), "exec"), module.__dict__)
    return module


class AsClientsRead(unittest.TestCase):
    """Repositories that the project's writer made from a small .deb, signed
    with a throwaway key, read as apt, gpgv and dnf read them: as made, and
    broken one way at a time."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(dir=gnupg_home.socket_parent()))
        cls.home = cls.scratch / "gnupg"
        gnupg_home.make(cls.home)
        os.environ["GNUPGHOME"] = str(cls.home)
        subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key",
                        "qdv test <t@qdv.invalid>", "ed25519", "sign", "never"], check=True,
                       capture_output=True)
        listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys"],
                                 check=True, capture_output=True, text=True).stdout
        cls.key = next(line.split(":")[9] for line in listing.splitlines()
                       if line.startswith("fpr:"))
        tree = cls.scratch / "tree"
        (tree / "DEBIAN").mkdir(parents=True)
        (tree / "DEBIAN/control").write_text(
            "Package: qdv\nVersion: 1.0.0\nArchitecture: amd64\nMaintainer: Z <z@example.org>\n"
            "Description: a test\n x\n")
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", tree,
                        cls.scratch / "qdv_1.0.0_amd64.deb"], check=True, capture_output=True)
        cls.writer = writer()
        cls.made = cls.scratch / "made"
        tools = types.SimpleNamespace(apt_ftparchive="apt-ftparchive", gpg="gpg")
        args = types.SimpleNamespace(signing_key=cls.key, url=repository.URL)
        cls.writer.write_apt(cls.made / "apt", {"qdv_1.0.0_amd64.deb": cls.scratch / "qdv_1.0.0_amd64.deb"},
                             tools, args, ["amd64"], FIRST_DATE, int(time.time()))
        (cls.made / "rpm").mkdir()
        cls.make_rpm(cls.made / "rpm")
        (cls.made / "rpm/qdv.repo").write_text(
            f"[qdv]\nname=qdv\nbaseurl={repository.URL}rpm/\nenabled=1\ngpgcheck=1\n"
            f"repo_gpgcheck=1\ngpgkey={repository.URL}rpm/RPM-GPG-KEY-qdv\n")

    @classmethod
    def make_rpm(cls, folder):
        """A small RPM in folder, and its repository's metadata as createrepo_c
        writes it, repomd.xml signed with the key."""
        top = cls.scratch / "rpmbuild"
        top.mkdir(parents=True)
        (top / "qdv.recipe").write_text(
            "Name: qdv\nVersion: 1.0.0\nRelease: 1\nSummary: a test\nLicense: MIT\n"
            "BuildArch: noarch\n%description\nx\n%files\n")
        subprocess.run(["rpmbuild", "--quiet", "-bb", "--define", f"_topdir {top}",
                        top / "qdv.recipe"], check=True, capture_output=True)
        for built in top.glob("RPMS/*/*.rpm"):
            shutil.copyfile(built, folder / built.name)
        subprocess.run(["createrepo_c", "--no-database", str(folder)], check=True,
                       capture_output=True)
        subprocess.run(["gpg", "--batch", "--yes", "--local-user", cls.key, "--armor",
                        "--detach-sign", "--output", folder / "repodata/repomd.xml.asc",
                        folder / "repodata/repomd.xml"], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        gnupg_home.end(cls.home)
        del os.environ["GNUPGHOME"]
        shutil.rmtree(cls.scratch)

    def setUp(self):
        self.folder = pathlib.Path(tempfile.mkdtemp(dir=self.scratch))
        self.addCleanup(shutil.rmtree, self.folder)
        shutil.copytree(self.made, self.folder / "repository")
        self.dist = self.folder / "repository/apt/dists/stable"

    def sign(self, source=None):
        """Signs Release (or source, for both signatures) again with the key."""
        for target, mode in (("InRelease", "--clearsign"), ("Release.gpg", "--detach-sign")):
            subprocess.run(["gpg", "--batch", "--yes", "--local-user", self.key, "--armor", mode,
                            "--output", self.dist / target, source or self.dist / "Release"],
                           check=True, capture_output=True)

    def edit(self, name, old, new, sign=True):
        path = self.dist / name
        data = path.read_bytes()
        self.assertIn(old, data)
        path.write_bytes(data.replace(old, new))
        if sign:
            self.sign()

    def packages(self, change):
        """Packages changed by change, its .gz and .xz and Release's hashes with it."""
        folder = self.dist / "main/binary-amd64"
        data = change((folder / "Packages").read_bytes())
        compressed = {"": data, ".gz": gzip.compress(data, mtime=0), ".xz": lzma.compress(data)}
        release = (self.dist / "Release").read_text()
        for suffix, content in compressed.items():
            old = (folder / f"Packages{suffix}").read_bytes()
            release = release.replace(
                f" {hashlib.sha256(old).hexdigest()} {len(old):>16} ",
                f" {hashlib.sha256(content).hexdigest()} {len(content):>16} ")
            (folder / f"Packages{suffix}").write_bytes(content)
        (self.dist / "Release").write_text(release)
        self.sign()

    def other_inrelease(self):
        other = self.folder / "Release"
        other.write_bytes((self.dist / "Release").read_bytes().replace(b"Label: qdv", b"Label: x"))
        subprocess.run(["gpg", "--batch", "--yes", "--local-user", self.key, "--armor",
                        "--clearsign", "--output", self.dist / "InRelease", other], check=True,
                       capture_output=True)

    def repomd(self, change, sign=True):
        """repomd.xml changed by change, and signed again."""
        path = self.folder / "repository/rpm/repodata/repomd.xml"
        path.write_bytes(change(path.read_bytes()))
        if sign:
            subprocess.run(["gpg", "--batch", "--yes", "--local-user", self.key, "--armor",
                            "--detach-sign", "--output", f"{path}.asc", path], check=True,
                           capture_output=True)

    def primary(self, change):
        """primary.xml changed by change, repomd.xml naming it anew."""
        repodata = self.folder / "repository/rpm/repodata"
        path = next(repodata.glob("*-primary.xml.gz"))
        stored = path.read_bytes()
        unpacked = gzip.decompress(stored)
        new_unpacked = change(unpacked)
        new_stored = gzip.compress(new_unpacked, mtime=0)
        path.write_bytes(new_stored)
        def digest(data, end):
            return f"{hashlib.sha256(data).hexdigest()}</{end}>".encode()
        self.repomd(lambda data: data.replace(
            digest(stored, "checksum"), digest(new_stored, "checksum"))
            .replace(digest(unpacked, "open-checksum"), digest(new_unpacked, "open-checksum"))
            .replace(f"<size>{len(stored)}</size>".encode(), f"<size>{len(new_stored)}</size>".encode())
            .replace(f"<open-size>{len(unpacked)}</open-size>".encode(),
                     f"<open-size>{len(new_unpacked)}</open-size>".encode()))

    def check(self):
        repository.check_as_clients_read(self.folder / "repository", self.folder)

    def test_as_made_passes(self):
        self.check()
        repository.check_update_clean("Hit:1 file:/served/apt stable InRelease\n", ["amd64"])

    def test_each_fault_fails(self):
        def sources(text):
            return lambda: (self.folder / "repository/apt/qdv.sources").write_text(text)

        def repo_file(old, new):
            path = lambda: self.folder / "repository/rpm/qdv.repo"  # noqa: E731
            return lambda: path().write_text(path().read_text().replace(old, new))
        good_sources = (self.folder / "repository/apt/qdv.sources").read_text()
        faults = {
            "Release.gpg of other text": (lambda: subprocess.run(
                ["gpg", "--batch", "--yes", "--local-user", self.key, "--armor", "--detach-sign",
                 "--output", self.dist / "Release.gpg", self.dist / "InRelease"], check=True,
                capture_output=True), "does not find Release.gpg signed"),
            "no Release.gpg": (lambda: (self.dist / "Release.gpg").unlink(),
                               "does not find Release.gpg signed"),
            "InRelease unsigned": (lambda: shutil.copyfile(self.dist / "Release",
                                                           self.dist / "InRelease"),
                                   "does not find InRelease signed"),
            "InRelease of another text": (self.other_inrelease,
                                          "InRelease does not sign the text of Release"),
            "Release changed after signing": (lambda: self.edit("Release", b"Label: qdv",
                                                                b"Label: x", False),
                                              "InRelease does not sign the text of Release"),
            "another suite": (lambda: self.edit("Release", b"Suite: stable", b"Suite: testing"),
                              "Suite 'testing'"),
            "an architecture missing": (lambda: self.edit("Release", b"Architectures: amd64",
                                                          b"Architectures: arm64"),
                                        "Release lists the architectures 'arm64'"),
            "an index's hash wrong": (lambda: self.edit("Release", b" " + hashlib.sha256(
                (self.dist / "main/binary-amd64/Packages.xz").read_bytes()).hexdigest().encode(),
                b" " + b"0" * 64), "another SHA-256 or size"),
            "an index not listed": (lambda: (self.dist / "main/binary-amd64/Packages.bz2")
                                    .write_bytes(b""), "leaves out \\['main/binary-amd64/Packages.bz2"),
            "an index listed but missing": (lambda: (self.dist / "main/binary-amd64/Packages.gz")
                                            .unlink(), "that dists/ lacks"),
            "a package's hash wrong": (lambda: self.packages(lambda data: re.sub(
                rb"SHA256: [0-9a-f]+", b"SHA256: " + b"0" * 64, data)), "another hash, size"),
            "a package of another size": (lambda: self.packages(lambda data: re.sub(
                rb"Size: [0-9]+", b"Size: 1", data)), "another hash, size"),
            "a package not listed": (lambda: self.packages(lambda data: b""), "lists \\[\\]"),
            "a Release of two stanzas": (lambda: self.edit("Release", b"Origin: qdv\n",
                                                           b"Origin: qdv\n\nOrigin: x\n"),
                                         "Release holds 2 stanzas, not one"),
            "a Release apt cannot read": (lambda: self.edit("Release", b"Origin: qdv\n",
                                                            b"Origin: qdv\n\nx\n"),
                                          "Release holds 2 stanzas|apt cannot read Release"),
            "repomd.xml changed after signing": (lambda: self.repomd(
                lambda d: d.replace(b"<revision>", b"<revision>1"), sign=False),
                "repomd.xml.asc signed"),
            "repomd.xml that is no XML": (lambda: self.repomd(lambda d: d[:-20]),
                                          "repomd.xml is no XML dnf reads"),
            "a metadata file's hash wrong": (lambda: self.repomd(lambda d: re.sub(
                rb"<checksum type=\"sha256\">[0-9a-f]+", b'<checksum type="sha256">' + b"0" * 64,
                d, count=1)), "another checksum than its own"),
            "a metadata file's unpacked size wrong": (lambda: self.repomd(lambda d: re.sub(
                rb"<open-size>[0-9]+", b"<open-size>1", d, count=1)), "another open-size"),
            "a metadata file missing": (lambda: next((self.folder / "repository/rpm/repodata")
                                                     .glob("*-other.xml.gz")).unlink(),
                                        "which the repository lacks"),
            "a metadata file not named": (lambda: (self.folder / "repository/rpm/repodata/x.xml")
                                          .write_text(""), "does not name"),
            "no primary metadata": (lambda: self.repomd(lambda d: d.replace(
                b'type="primary"', b'type="primary_db"')), "names no primary"),
            "an RPM not listed": (lambda: self.primary(lambda d: re.sub(
                rb"<package .*</package>", b"", d, flags=re.S)), "primary.xml lists \\[\\]"),
            "an RPM listed twice": (lambda: self.primary(lambda d: re.sub(
                rb"(<package .*</package>)", rb"\1\1", d, flags=re.S)), "lists qdv-1.0.0-1.noarch.rpm twice"),
            "an RPM of another size": (lambda: self.primary(lambda d: re.sub(
                rb'<size package="[0-9]+"', b'<size package="1"', d)), "another hash, size"),
            "an RPM of another architecture": (lambda: self.primary(lambda d: d.replace(
                b"<arch>noarch</arch>", b"<arch>x86_64</arch>")), "another hash, size"),
            "primary.xml that is no XML": (lambda: self.primary(lambda d: d[:-30]),
                                           "primary.xml is no XML"),
            "qdv.sources at another URI": (sources(good_sources.replace("qdv/apt/", "qdv/deb/")),
                                           "apt reads qdv.sources as"),
            "qdv.sources of another suite": (sources(good_sources.replace(
                "Suites: stable", "Suites: testing")), "apt reads qdv.sources as"),
            "qdv.sources of sources only": (sources(good_sources.replace(
                "Types: deb", "Types: deb-src")), "apt reads qdv.sources as"),
            "qdv.sources apt cannot read": (sources("Types: deb\nURIs: x\n"),
                                            "(?s)apt cannot read qdv.sources:.*Malformed entry"),
            "a Release of two stanzas": (lambda: self.edit("Release", b"Origin: qdv\n",
                                                           b"Origin: qdv\n\nOrigin: x\n"),
                                         "Release holds 2 stanzas, not one"),
            "a Release apt cannot read": (lambda: self.edit("Release", (
                self.dist / "Release").read_bytes(), b"Origin qdv\n"), "apt cannot read Release"),
            "qdv.repo with a check dnf reads as off": (repo_file("gpgcheck=1", "gpgcheck=maybe"),
                                                       "dnf reads"),
            "no dnf": (lambda: setattr(repository, "DNF_READER", "raise SystemExit('no dnf')"),
                       "dnf cannot read qdv.repo: no dnf"),
            "qdv.sources of one architecture": (sources(good_sources + "Architectures: arm64\n"),
                                                "as the packages of \\['arm64'\\]"),
            "qdv.repo without gpgcheck": (repo_file("gpgcheck=1", "gpgcheck=0"), "dnf reads"),
            "qdv.repo disabled": (repo_file("enabled=1", "enabled=0"), "dnf reads"),
            "qdv.repo with a variable": (repo_file("qdv/rpm/\n", "qdv/$basearch/\n"), "dnf reads"),
            "qdv.repo with a mirror list": (repo_file("enabled=1", "enabled=1\nmirrorlist="
                                                      "https://example.org/m"), "dnf reads"),
            "qdv.repo of two repositories": (repo_file("[qdv]", "[other]\nbaseurl=https://e/\n[qdv]"),
                                             "dnf reads"),
        }
        for name, (make, said) in faults.items():
            with self.subTest(name), mock.patch.object(repository, "DNF_READER",
                                                       repository.DNF_READER):
                self.setUp()
                make()
                with self.assertRaisesRegex(CheckFailed, said):
                    self.check()

    def test_a_packages_gz_of_another_list(self):
        folder = self.dist / "main/binary-amd64"
        (folder / "Packages.gz").write_bytes(gzip.compress(b"Package: x\n", mtime=0))
        release = (self.dist / "Release").read_text()
        for line in release.splitlines():
            if line.endswith("main/binary-amd64/Packages.gz"):
                data = (folder / "Packages.gz").read_bytes()
                release = release.replace(line, f" {hashlib.sha256(data).hexdigest()} "
                                                f"{len(data):>16} main/binary-amd64/Packages.gz")
        (self.dist / "Release").write_text(release)
        self.sign()
        with self.assertRaisesRegex(CheckFailed, "Packages.gz or Packages.xz is not its Packages"):
            self.check()

    def test_an_architecture_without_an_index(self):
        shutil.rmtree(self.dist / "main/binary-amd64")
        self.edit("Release", b"Architectures: amd64", b"Architectures: amd64")
        release = (self.dist / "Release").read_text().split("SHA256:")[0] + "SHA256:\n"
        (self.dist / "Release").write_text(release)
        self.sign()
        with self.assertRaisesRegex(CheckFailed, "no index for amd64"):
            self.check()

    def test_updates_that_complain(self):
        for output in ("W: Conflicting distribution\n",
                       "N: Skipping acquire of configured file 'main/binary-arm64/Packages' as "
                       "repository 'file:/s stable InRelease' doesn't support architecture 'arm64'\n"):
            with self.subTest(output), self.assertRaisesRegex(CheckFailed, "update complains"):
                repository.check_update_clean(output, ["amd64", "arm64"])


if __name__ == "__main__":
    unittest.main()
