#!/usr/bin/python3
"""`./run debug IMAGE` as a person at a terminal uses it, with Debian's gdb-multiarch: the image
built first, the board paced to the wall clock, Ctrl-C halting the board, and gdb's quit or kill,
the terminal going away or a signal to ./run debug ending the emulator and ./run debug with it,
nothing left running.

Paths come from the environment (set by CTest): ZEL_SOURCE_DIR.
"""

import json
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import fcntl
import time
import unittest

TOP = os.environ.get("ZEL_SOURCE_DIR", os.getcwd())
RUN = os.path.join(TOP, "run")
IMAGE = "build/at91sam9xe/apps/clockview.elf"
PROMPT = b"(gdb) "
ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def processes_naming(text, program=None):
    """The live processes whose command line holds text (and that run program, if given)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as file:
                words = file.read().split(b"\0")
            with open(f"/proc/{entry}/stat", "rb") as file:
                state = file.read().rsplit(b")", 1)[1].split()[0]
        except OSError:
            continue
        if program is not None and os.path.basename(words[0]).decode(errors="replace") != program:
            continue
        if state != b"Z" and any(text.encode() in word for word in words):
            found.append((int(entry), b" ".join(words).decode(errors="replace")))
    return found


class DebugSession:
    """./run debug on a pseudo-terminal of its own, its report in a scratch folder."""

    def __init__(self, scratch):
        self.port = free_port()
        self.report = os.path.join(scratch, "report.json")
        self.marker = scratch  # in the emulator's command line, through --report
        self.seen = b""
        self.pid, self.terminal = pty.fork()
        if self.pid == 0:
            os.chdir(TOP)
            os.environ.update({"ZEL_GDB_PORT": str(self.port), "TERM": "dumb"})
            os.execv(RUN, [RUN, "debug", IMAGE, "--no-rtc", "--report", self.report])
        fcntl.ioctl(self.terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 200, 200, 0, 0))
        self.status = None

    def read_until(self, wanted, limit=120.0):
        """The session's output from the last mark until wanted shows (AssertionError if not)."""
        start = len(self.seen)
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if wanted in ANSI.sub(b"", self.seen[start:]):
                return ANSI.sub(b"", self.seen[start:]).decode(errors="replace")
            ready, _, _ = select.select([self.terminal], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(self.terminal, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                self.seen += chunk
        raise AssertionError(f"no {wanted!r} in {ANSI.sub(b'', self.seen[start:])[-3000:]!r}")

    def type(self, keys):
        os.write(self.terminal, keys.encode())

    def command(self, line, answer=PROMPT):
        self.type(line + "\n")
        return self.read_until(answer)

    def ended(self, limit=30.0):
        """./run debug's exit status once it has ended, else None."""
        end = time.monotonic() + limit
        while self.status is None and time.monotonic() < end:
            try:
                while select.select([self.terminal], [], [], 0)[0]:
                    if not os.read(self.terminal, 65536):
                        break
            except OSError:
                pass
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
            else:
                time.sleep(0.1)
        return self.status

    def emulators(self):
        """The session's emulator (known by its report's folder), while it runs."""
        return processes_naming(self.marker, "emulate")

    def left_running(self):
        """What of the session still runs: ./run debug, the emulator or gdb."""
        return (processes_naming(self.marker) +
                processes_naming(f"target remote :{self.port}"))

    def close(self):
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        for pid, _ in self.left_running():
            os.kill(pid, signal.SIGKILL)
        try:
            os.close(self.terminal)
        except OSError:
            pass

    def emulator_report(self):
        with open(self.report, encoding="utf-8") as file:
            return json.load(file)


class RunDebugTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.session = DebugSession(self.scratch.name)
        self.addCleanup(self.scratch.cleanup)
        self.addCleanup(self.session.close)
        self.session.read_until(PROMPT)

    def assert_all_ended(self, status=0):
        self.assertEqual(self.session.ended(), status, self.session.seen[-2000:])
        self.assertEqual(self.session.left_running(), [])

    def run_board_for_a_while(self):
        """continue, until the clock line shows the board ran; then Ctrl-C halts it."""
        self.session.type("continue\n")
        self.session.read_until(b"Thu, 01 Jan 1970 00:00:01")
        self.session.type("\x03")
        return self.session.read_until(PROMPT)

    def test_ctrl_c_halts_the_board_and_quit_ends_the_emulator_and_the_session(self):
        halted = self.run_board_for_a_while()
        self.assertIn("Program received signal SIGINT", halted)
        self.assertNotEqual(self.session.emulators(), [], "Ctrl-C only halts the board")
        asked = self.session.command("quit", b"(y or n) ")
        self.assertIn("will be killed", asked)
        self.session.type("y\n")
        self.assert_all_ended()
        self.assertEqual(self.session.emulator_report()["detail"], "killed by the debugger")

    def test_kill_ends_the_emulator_at_once_and_quit_then_the_session(self):
        self.run_board_for_a_while()
        self.session.command("kill", b"(y or n) ")
        self.session.type("y\n")
        # gdb's next prompt may come interleaved with the emulator's report on the same
        # terminal; its line about the killed inferior comes whole.
        self.session.read_until(b"[Inferior 1 (Remote target) killed]")
        end = time.monotonic() + 30
        while self.session.emulators() and time.monotonic() < end:
            time.sleep(0.1)
        self.assertEqual(self.session.emulators(), [], "the emulator ended")
        self.assertIsNone(self.session.ended(limit=0), "gdb and ./run debug go on")
        self.assertEqual(self.session.emulator_report()["detail"], "killed by the debugger")
        self.session.type("quit\n")
        self.assert_all_ended()

    def test_the_terminal_going_away_ends_everything(self):
        self.session.type("continue\n")
        self.session.read_until(b"Thu, 01 Jan 1970 00:00:01")
        os.close(self.session.terminal)
        self.assertIsNotNone(self.session.ended())
        end = time.monotonic() + 30
        while self.session.left_running() and time.monotonic() < end:
            time.sleep(0.1)
        self.assertEqual(self.session.left_running(), [])

    def test_a_signal_to_run_debug_alone_ends_gdb_and_the_emulator_at_once(self):
        self.run_board_for_a_while()
        os.kill(self.session.pid, signal.SIGTERM)
        self.assertEqual(self.session.ended(), 128 + signal.SIGTERM)
        end = time.monotonic() + 30
        while self.session.left_running() and time.monotonic() < end:
            time.sleep(0.1)
        self.assertEqual(self.session.left_running(), [])

    def test_the_board_keeps_the_wall_clocks_pace(self):
        self.session.type("continue\n")
        self.session.read_until(b"Thu, 01 Jan 1970 00:00:00")
        started = time.monotonic()
        self.session.read_until(b"Thu, 01 Jan 1970 00:00:02")
        self.session.type("\x03")
        self.session.read_until(PROMPT)
        wall = time.monotonic() - started
        shown = self.session.command("monitor time")
        virtual = float(re.search(r"virtual time ([0-9.]+) s", shown).group(1))
        # Paced, the board can lag the wall clock on a busy host, never lead it (unpaced it
        # runs some forty times ahead). From the first clock line, at virtual second 0 or so.
        self.assertLess(virtual, wall + 1.0, shown)
        self.session.command("quit", b"(y or n) ")
        self.session.type("y\n")
        self.assert_all_ended()


class RunDebugUsageTest(unittest.TestCase):
    def test_an_image_the_build_does_not_make_is_named_before_anything_starts(self):
        done = subprocess.run([RUN, "debug", "build/at91sam9xe/apps/nosuch.elf"], cwd=TOP,
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=300)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertTrue(done.stderr.startswith(
            "run: build/at91sam9xe/apps/nosuch.elf: no such image: the build makes\n"),
            done.stderr)


if __name__ == "__main__":
    unittest.main()
