#!/usr/bin/python3
"""The entry point as a user meets it: ./run's messages, and the quiet test output that
./run test shows (its filter run over a small CTest project of passing and failing tests, through
a pipe as CI runs it and on a terminal as a person does)."""

import glob
import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import unittest

TOP = os.environ["ZEL_SOURCE_DIR"]
RUN = os.path.join(TOP, "run")
QUIET = os.path.join(TOP, "tools", "quiet_ctest.py")
VERSION = os.environ["ZEL_PROJECT_VERSION"]

PROJECT = """cmake_minimum_required(VERSION 3.20)
project(sample NONE)
enable_testing()
foreach(i RANGE 1 12)
    add_test(NAME passes.number${i} COMMAND sh -c "echo chatter of a passing test")
endforeach()
add_test(NAME "passes/with_a_parameter  # GetParam() = \\"+05:00\\" 2024/03/15" COMMAND sh -c "echo chatter")
add_test(NAME fails.with_a_reason COMMAND sh -c "echo first line of the reason; echo second line; exit 1")
"""


def run(arguments, **options):
    return subprocess.run([RUN] + arguments, capture_output=True, text=True, cwd=TOP,
                          stdin=subprocess.DEVNULL, timeout=300, **options)


class RunMessagesTest(unittest.TestCase):
    def test_an_image_the_build_does_not_make_is_named_with_those_it_makes(self):
        for command in (["flash", "build/at91sam9xe/apps/nosuch.bin", "--port", "/dev/null"],
                        ["emulate", "build/at91sam9xe/apps/nosuch.elf"]):
            with self.subTest(command=command[0]):
                done = run(command)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertTrue(done.stderr.startswith(
                    f"run: {command[1]}: no such image: the build makes\n"), done.stderr)
                self.assertIn("  build/at91sam9xe/apps/clockview.elf\n", done.stderr)
                self.assertIn("  build/at91sam9xe/apps/clockset.bin\n", done.stderr)
                self.assertNotIn("ninja", done.stderr)
                self.assertEqual(done.stdout, "")

    def test_the_flash_tool_tells_the_projects_version(self):
        done = run(["flash", "--version"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, f"flash (clockfw) {VERSION}\n")

    def test_test_takes_only_verbose(self):
        done = run(["test", "--quiet"])
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stderr, "run: test: unknown option '--quiet' (only --verbose)\n"
                                      "Try './run help'.\n")


class DocsTest(unittest.TestCase):
    """A reader follows the docs' references: each file they name is in the repository."""

    def test_every_file_the_docs_name_is_in_the_repository(self):
        held = subprocess.run(["git", "ls-files"], capture_output=True, text=True, cwd=TOP,
                              check=True).stdout.split()
        # A name may be given from its own folder (`core/signal.h` in the emulator's notes).
        def in_repository(name):
            return any(path == name or path.endswith("/" + name) for path in held)

        for doc in ["README.md"] + sorted(glob.glob(os.path.join(TOP, "docs", "*.md"))):
            with open(os.path.join(TOP, doc), encoding="utf-8") as file:
                text = file.read()
            names = set(re.findall(r"\]\(([^)#\s]+)", text))
            names |= set(re.findall(r"`([\w./-]+\.(?:md|py|h|cpp|cmake|json))`", text))
            for name in sorted(n for n in names if not n.startswith(("http:", "https:"))):
                with self.subTest(doc=os.path.relpath(doc, TOP), name=name):
                    self.assertTrue(in_repository(os.path.normpath(name).lstrip("./")), name)


class QuietCtestTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        source = os.path.join(cls.folder.name, "source")
        cls.build = os.path.join(cls.folder.name, "build")
        os.mkdir(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as file:
            file.write(PROJECT)
        subprocess.run(["cmake", "-S", source, "-B", cls.build], check=True,
                       capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def command(self, summary):
        return [sys.executable, QUIET, "--summary", summary, "--title", "sample:", "--",
                "ctest", "-j", "4", "--output-on-failure"]

    def test_through_a_pipe_only_the_failure_and_the_summary_show(self):
        summary = os.path.join(self.folder.name, "pipe-summary")
        done = subprocess.run(self.command(summary), capture_output=True, text=True,
                              cwd=self.build, timeout=60)
        self.assertNotEqual(done.returncode, 0, "ctest's failure is the status")
        out = done.stdout
        self.assertRegex(out, r"(?m)^\d+/14 Failed: fails\.with_a_reason \([\d.]+ sec\)\n"
                              r"first line of the reason\nsecond line\n")
        self.assertNotIn("passes.number", out.split("sample:")[0], "no line per passing test")
        self.assertNotIn("Start", out)
        self.assertNotIn("chatter", out)
        self.assertNotIn("GetParam", out, "a parametrised test that passed is not shown either")
        self.assertNotIn("....", out, "no padding")
        self.assertIn("sample:\n   93% tests passed, 1 tests failed out of 14\n", out)
        self.assertIn("fails.with_a_reason (Failed)", out.split("sample:")[1])
        with open(summary, encoding="utf-8") as file:
            self.assertEqual(file.read(), out[out.index("sample:"):])

    def test_on_a_terminal_the_progress_keeps_one_line(self):
        summary = os.path.join(self.folder.name, "terminal-summary")
        child, terminal = pty.fork()
        if child == 0:
            os.chdir(self.build)
            os.execv(sys.executable, self.command(summary))
        seen = b""
        while True:
            ready, _, _ = select.select([terminal], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(terminal, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        os.waitpid(child, 0)
        text = seen.decode(errors="replace")
        before_summary = text.split("sample:")[0]
        self.assertIn("passed passes.number", before_summary, "the progress is shown")
        self.assertIn("\r", before_summary)
        # Every line that ends before the summary belongs to the failure: the passing tests
        # only ever rewrote the one progress line.
        lines = [line.split("\r")[-1] for line in before_summary.split("\n")]
        for line in lines[:-1]:
            self.assertNotIn("passes.number", line.replace("\x1b[K", ""), repr(text))


if __name__ == "__main__":
    unittest.main()
