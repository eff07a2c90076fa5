"""Shows that the command each target's cases run under on its oldest CPU
(qemu with -cpu the qemu_cpu of its entry in cmake/targets.json) stands for
that CPU: a small program that uses one instruction newer than that CPU dies
of SIGILL under it and runs under qemu with a newer model, and so does a
program for armhf run as armel.

Usage: oldest_cpu_test.py TARGETS_JSON LAUNCHERS_JSON
LAUNCHERS_JSON maps each tested target's name to that command, as a list.
"""

import json
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

# The instruction, as bytes the assembler need not know, so that the
# compiler's own architecture flags do not refuse it.
PROBE = r"""int main(void) {
#if defined(__x86_64__)
    __asm__ volatile(".byte 0xc5, 0xf8, 0x77"); /* vzeroupper: AVX */
#elif defined(__i386__)
    __asm__ volatile(".byte 0x0f, 0x57, 0xc0"); /* xorps %xmm0, %xmm0: SSE */
#elif defined(__aarch64__)
    __asm__ volatile(".inst 0x6e808400" ::: "v0"); /* sqrdmlah v0.4s, v0.4s, v0.4s: ARMv8.1 */
#elif defined(__arm__) && defined(V7VE)
    __asm__ volatile(".inst 0xe730f010" ::: "r0"); /* udiv r0, r0, r0: ARMv7VE */
#elif defined(__arm__)
    __asm__ volatile(".inst 0xe6bf0f30" ::: "r0"); /* rev r0, r0: ARMv6 */
#elif defined(__mips__)
    __asm__ volatile(".word 0x7c421010" ::: "$2"); /* addu.qb $2, $2, $2: the DSP ASE */
#elif defined(__powerpc64__)
    __asm__ volatile(".long 0x7c630434" ::: "r3"); /* cnttzw 3, 3: POWER9 */
#endif
    return 0;
}
"""
PLAIN = "int main(void) { return 0; }\n"

# entry: (compiler, flags, source, a newer qemu model that runs it), or the
# reason there is no probe.
PROBES = {
    "musl": ("gcc", [], PROBE, "max"),
    "musl-arm64": ("aarch64-linux-gnu-gcc", [], PROBE, "max"),
    "musl-armhf": ("arm-linux-gnueabihf-gcc", ["-marm", "-DV7VE"], PROBE, "cortex-a15"),
    "musl-i386": ("i686-linux-gnu-gcc", [], PROBE, "pentium3"),
    "musl-ppc64el": ("powerpc64le-linux-gnu-gcc", [], PROBE, "power9"),
    "musl-s390x": "qemu's TCG runs z196 instructions (popcnt) under -cpu z900 too, and refuses "
                  "-cpu z196 itself: no model tells the two apart",
    "musl-armel": ("arm-linux-gnueabi-gcc", [], PROBE, "arm1176"),
    "musl-mips64el": ("mips64el-linux-gnuabi64-gcc", [], PROBE, "mips64dspr2"),
    "musl-mipsel": ("mipsel-linux-gnu-gcc", [], PROBE, "74Kf"),
}
# entry: a qemu model older than its oldest CPU, which qdv itself must not run
# on, or the reason there is none.
OLDER = {
    "musl": "qemu has no x86-64 model older than qemu64",
    "musl-arm64": "the Cortex-A53 is ARMv8.0, the first 64-bit ARM",
    "musl-armhf": "arm1176",  # ARMv6
    "musl-i386": "qdv uses no i686 instruction (cmov): it runs on qemu's pentium; the probe "
                 "shows that pentium2 stands for the i686",
    "musl-ppc64el": "power7",
    "musl-s390x": "qemu's z900 is already older than the z196, and runs qdv",
    "musl-armel": "ti925t",  # ARMv4T
    "musl-mips64el": "20Kc",  # MIPS64 release 1, with an FPU
    "musl-mipsel": "4Kc",  # MIPS32 release 1
}
# A whole program built by another entry's compiler: (entry, compiler, newer model).
MISBUILT = [("musl-armel", "arm-linux-gnueabihf-gcc", "cortex-a8")]


class OldestCpu(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        table = json.loads(pathlib.Path(sys.argv[1]).read_text())
        cls.entries = {entry["name"]: entry for entry in table["targets"]
                       if entry["system"] == "Linux"}
        cls.launchers = json.loads(pathlib.Path(sys.argv[2]).read_text())
        cls.builds = pathlib.Path(sys.argv[3])
        cls.directory = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def build(self, name, compiler, flags, source):
        if not shutil.which(compiler):
            self.skipTest(f"{compiler} is not installed")
        path = pathlib.Path(self.directory.name, name)
        path.with_suffix(".c").write_text(source)
        subprocess.run([compiler, "-static", "-O2", *flags, str(path.with_suffix(".c")), "-o",
                        str(path)], check=True, capture_output=True)
        return str(path)

    def run_under(self, launcher, program):
        try:
            return subprocess.run([*launcher, program], capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=300).returncode
        except subprocess.TimeoutExpired:
            self.fail(f"time ran out after 300 s waiting for {program} under {launcher[0]}")

    def expect_refused(self, name, program, newer):
        launcher = self.launchers.get(name)
        if not launcher:
            self.skipTest(f"{name} is not tested here")
        status = self.run_under([launcher[0], "-cpu", newer], program)
        self.assertEqual(status, 0, f"{program} fails even under -cpu {newer}: a broken probe")
        status = self.run_under(launcher, program)
        self.assertEqual(status, -signal.SIGILL,
                         f"{program} ran under {' '.join(launcher)} (status {status}): that "
                         f"does not stand for {self.entries[name]['oldest_cpu']}")

    def test_every_entry_has_a_probe(self):
        self.assertEqual(sorted(self.entries), sorted(PROBES))
        self.assertEqual(sorted(self.entries), sorted(OLDER))

    def test_qdv_dies_under_an_older_cpu(self):
        for name, older in OLDER.items():
            with self.subTest(name):
                if older in (None, "") or " " in older:
                    self.skipTest(older)
                launcher = self.launchers.get(name)
                if not launcher:
                    self.skipTest(f"{name} is not tested here")
                program = self.builds / name / "qdv"
                self.assertTrue(program.is_file(), f"{program} has not been built")
                self.assertEqual(self.run_under(launcher, str(program)), 0,
                                 f"{program} fails under {' '.join(launcher)}, its oldest CPU")
                status = self.run_under([launcher[0], "-cpu", older], str(program))
                self.assertNotEqual(status, 0,
                                    f"{program} runs under -cpu {older}, older than "
                                    f"{self.entries[name]['oldest_cpu']}: that is not its "
                                    "oldest CPU")

    def test_a_newer_instruction_dies_under_the_oldest_cpu(self):
        for name, probe in PROBES.items():
            with self.subTest(name):
                if isinstance(probe, str):
                    self.skipTest(probe)
                compiler, flags, source, newer = probe
                self.expect_refused(name, self.build(name, compiler, flags, source), newer)

    def test_another_entrys_compiler_dies_under_the_oldest_cpu(self):
        for name, compiler, newer in MISBUILT:
            with self.subTest(f"{name} built by {compiler}"):
                self.expect_refused(name, self.build(f"{name}-by-{compiler}", compiler, [], PLAIN),
                                    newer)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
