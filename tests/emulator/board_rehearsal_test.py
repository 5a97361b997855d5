#!/usr/bin/python3
"""docs/board.md's rehearsal on the emulator, run as a person pastes it: the shell blocks of that
section, taken from the doc itself (so the doc and this test cannot drift apart), one after the
other in one shell on a terminal, at the top of the checkout, with TMPDIR a folder of the test's
own. picocom is quit with Ctrl-A Ctrl-X once it has shown the clock, as a person would.

Each step must show what the doc says it does, the shell must end well, nothing may be left
running, and the checkout must hold no new file (no stray chip image or lock).

Paths come from the environment (set by CTest): ZEL_SOURCE_DIR.
"""

import datetime
import os
import pty
import re
import select
import signal
import subprocess
import tempfile
import time
import unittest

TOP = os.environ.get("ZEL_SOURCE_DIR", os.getcwd())
DOC = os.path.join(TOP, "docs", "board.md")
SECTION = "### Rehearsing on the emulator"
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")
PICOCOM_QUIT = b"\x01\x18"  # Ctrl-A Ctrl-X


def rehearsal_steps():
    """The ```sh blocks of the rehearsal's section, in order."""
    with open(DOC, encoding="utf-8") as file:
        text = file.read()
    start = text.index(SECTION) + len(SECTION)
    following = re.search(r"^#{1,3} ", text[start:], re.MULTILINE)
    section = text[start:start + following.start()] if following else text[start:]
    return re.findall(r"^```sh\n(.*?)^```$", section, re.MULTILINE | re.DOTALL)


def untracked_files():
    done = subprocess.run(["git", "status", "--porcelain", "--untracked-files=all",
                           "--ignored=no"], cwd=TOP, capture_output=True, text=True, check=True)
    return {line[3:] for line in done.stdout.splitlines() if line.startswith("?? ")}


def processes_naming(text):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as file:
                words = file.read().split(b"\0")
        except OSError:
            continue
        if any(text.encode() in word for word in words):
            found.append(b" ".join(words).decode(errors="replace"))
    return found


def step_marker(number):
    return f"@@ step {number} ended"


# What each step shows, in the doc's order: the first sets up and says nothing.
STEP_SHOWS = [
    [],
    [r"the board's debug port: /dev/pts/\d+", r"done in [0-9.]+ s\. Next: reset the board"],
    [r"Terminal ready", r"=\*= Real-time clock reader =\*=", r"\r(Mon|Tue|Wed|Thu|Fri|Sat|Sun), "
     r"\d\d [A-Z][a-z][a-z] {year} \d\d:\d\d:\d\d"],
    [r"the board's debug port: /dev/pts/\d+", r"done in [0-9.]+ s\. Next: reset the board"],
]


class BoardRehearsalTest(unittest.TestCase):
    def test_the_rehearsal_runs_as_written(self):
        steps = rehearsal_steps()
        self.assertEqual(len(steps), len(STEP_SHOWS), "the test knows every step of the doc")
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        script = os.path.join(scratch.name, "pasted.sh")
        with open(script, "w", encoding="utf-8") as file:
            for number, step in enumerate(steps, 1):
                file.write(step)
                file.write(f"echo '{step_marker(number)}'\n")
        before = untracked_files()
        year = datetime.datetime.now(datetime.timezone.utc).year

        pid, terminal = pty.fork()
        if pid == 0:
            os.chdir(TOP)
            os.environ.update({"TMPDIR": scratch.name, "TERM": "dumb"})
            os.execv("/bin/bash", ["bash", "--norc", "--noprofile", script])
        seen = ""
        quit_sent = False
        end = time.monotonic() + 280
        while time.monotonic() < end:
            ready, _, _ = select.select([terminal], [], [], 0.2)
            if not ready:
                continue
            try:
                chunk = os.read(terminal, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += ANSI.sub("", chunk.decode(errors="replace"))
            # picocom has shown the clock from the chip: the person has seen it and quits.
            if not quit_sent and re.search(rf"\d\d [A-Z][a-z][a-z] {year} \d\d:\d\d:\d\d",
                                           seen.split("Terminal ready")[-1]):
                os.write(terminal, PICOCOM_QUIT)
                quit_sent = True
        # The terminal closes as the shell exits: its status follows at once, or it still runs.
        finished, status = 0, 0
        end = time.monotonic() + 10
        while finished == 0 and time.monotonic() < end:
            finished, status = os.waitpid(pid, os.WNOHANG)
            if finished == 0:
                time.sleep(0.1)
        if finished == 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            self.fail(f"the rehearsal did not end:\n{seen[-3000:]}")
        os.close(terminal)

        parts = seen.split("@@ step ")
        for number, shows in enumerate(STEP_SHOWS, 1):
            with self.subTest(step=number):
                self.assertIn(step_marker(number), seen, seen[-3000:])
                output = parts[number - 1] if number <= len(parts) else ""
                for pattern in shows:
                    self.assertRegex(output, pattern.format(year=year))
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, seen[-3000:])
        self.assertEqual(processes_naming(scratch.name), [], "nothing left running")
        self.assertEqual(untracked_files() - before, set(), "no new file in the checkout")
        self.assertEqual(os.listdir(scratch.name), ["pasted.sh"], "the last step cleans up")


if __name__ == "__main__":
    unittest.main()
