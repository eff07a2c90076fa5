"""Shows reads_nothing.py sources that reach the arguments or the
environment without a symbol the objects' check would see, each of which
it must name; the project's own main.cpp must pass."""

import os
import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reads_nothing  # noqa: E402
from common import CheckFailed  # noqa: E402

MAIN = pathlib.Path(__file__).resolve().parents[2] / "src" / "main.cpp"
CLANG = shutil.which("clang++")
HEAD = "#include <cstdio>\n#include <cstdlib>\n"

# (what the source does, the source after HEAD, what the failure names)
FAULTS = [
    ("counts its arguments",
     'int main(int argc, char **)\n{ std::puts("QDV."); return argc == 57; }\n',
     "main uses its parameters argc"),
    ("reads an argument", "int main(int, char **argv)\n{ std::puts(argv[0]); }\n",
     "main uses its parameters argv"),
    ("reads the third parameter",
     "int main(int, char **, char **envp)\n{ return envp[0] != nullptr; }\n",
     "main uses its parameters envp"),
    ("walks past argv to the environment",
     "int main(int argc, char **argv)\n{ return argv[argc + 1] != nullptr; }\n",
     "main uses its parameters argc, argv"),
    ("declares environ", "extern char **environ;\nint main()\n{ return environ[0] != nullptr; }\n",
     "names environ"),
    ("calls getenv", 'int main()\n{ return std::getenv("TERM") != nullptr; }\n', "names getenv"),
    ("runs a constructor", "static char **seen;\n"
     "[[gnu::constructor]] static void early(int, char **, char **envp) { seen = envp; }\n"
     "int main() { return seen != nullptr; }\n", "carries ConstructorAttr"),
    ("puts a function into .init_array", "static void early() {}\n"
     '[[gnu::section(".init_array"), gnu::used]] static void (*const entry)() = early;\n'
     "int main() {}\n", "carries SectionAttr"),
    ("reads the stack in assembly",
     'int main()\n{ long x; __asm__("mov %%rsp, %0" : "=r"(x)); return x == 0; }\n',
     "inline assembly"),
    ("compiles otherwise elsewhere", "#ifdef _WIN32\n#endif\nint main() {}\n",
     "directives other than #include (endif, ifdef)"),
    ("has no main", "int start() { return 0; }\n", "no function main"),
]


# CI installs clang; elsewhere its absence is a skip.
@unittest.skipUnless(CLANG or os.environ.get("CI") == "true", "clang++ is not installed")
class ReadsNothing(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.work.cleanup()

    def test_the_program_passes(self):
        message = reads_nothing.check(["--clang", CLANG, "--source", str(MAIN)])
        self.assertIn("main uses no parameter", message)

    def test_each_fault_is_named(self):
        for what, body, named in FAULTS:
            with self.subTest(what):
                # A folder with a space and a non-ASCII letter: the file is followed by name.
                folder = pathlib.Path(self.work.name, "a folder é")
                folder.mkdir(exist_ok=True)
                source = folder / "main.cpp"
                source.write_text(HEAD + body, encoding="utf-8")
                with self.assertRaises(CheckFailed) as raised:
                    reads_nothing.check(["--clang", CLANG, "--source", str(source)])
                self.assertIn(named, str(raised.exception))

    def test_a_source_that_does_not_parse_fails(self):
        source = pathlib.Path(self.work.name, "broken.cpp")
        source.write_text("int main( {\n", encoding="utf-8")
        with self.assertRaises(CheckFailed) as raised:
            reads_nothing.check(["--clang", CLANG, "--source", str(source)])
        self.assertIn("cannot parse", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
