#!/usr/bin/python3
"""The emulated board as a person meets it on the desk: with `--pty` it stays in reset until a
terminal program opens its debug port (as one attaches the terminal and then presses reset), with
`--no-wait` it starts at once, and `--erase` returns its flash to the state the chip's erase pin
leaves (every byte 0xFF, no lock or GPNVM bit), so that it starts in its boot program.

Paths come from the environment (set by CTest): ZEL_EMULATE, ZEL_RTC_IMAGE, ZEL_FIRMWARE_DIR.
"""

import os
import re
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest
import zlib

EMULATE = os.environ.get("ZEL_EMULATE", "build/host/sim/emulator/emulate")
RTC_IMAGE = os.environ.get("ZEL_RTC_IMAGE", "build/host/sim/rtc-image")
FIRMWARE_DIR = os.environ.get("ZEL_FIRMWARE_DIR", "build/at91sam9xe/apps")

HEADER_SIZE = 32
FLASH_SIZE = 512 * 1024
CLOCKSET_FIRST_PROMPT = b"Enter time zone"


def firmware(name):
    path = os.path.join(FIRMWARE_DIR, name)
    if not os.path.exists(path):
        raise AssertionError(f"{path} is missing: build the at91sam9xe preset first")
    return path


def start_on_pty(*arguments):
    """emulate ... --pty: (process, the console's path)."""
    process = subprocess.Popen([EMULATE, *arguments, "--pty"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    line = process.stderr.readline().decode()
    match = re.fullmatch(r"console: (\S+)\n", line)
    if not match:
        process.kill()
        raise AssertionError(f"no console line from emulate: {line!r}")
    return process, match.group(1)


def read_until(fd, wanted, limit=10.0):
    """What the line brings until wanted is among it (or the limit passes)."""
    seen = b""
    end = time.monotonic() + limit
    while wanted not in seen and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            seen += os.read(fd, 4096)
    return seen


def stop(process):
    """SIGTERM, as a person ends the run: (exit status, report)."""
    process.send_signal(signal.SIGTERM)
    _, report = process.communicate(timeout=30)
    return process.returncode, report.decode()


def report_figure(report, name):
    match = re.search(rf"^  {name}: ([0-9.]+)", report, re.MULTILINE)
    return match.group(1) if match else None


class HeldInResetTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.chip = os.path.join(self.scratch.name, "rtc.img")

    def tearDown(self):
        self.scratch.cleanup()

    def test_a_terminal_attached_late_sees_the_first_prompt(self):
        process, port = start_on_pty(firmware("clockset.elf"), "--rtc", self.chip)
        try:
            time.sleep(1.0)  # the person is still finding the terminal program
            line = os.open(port, os.O_RDWR | os.O_NOCTTY)
            try:
                # As terminal programs do on opening a port: what it held is thrown away.
                termios.tcflush(line, termios.TCIFLUSH)
                seen = read_until(line, CLOCKSET_FIRST_PROMPT)
            finally:
                os.close(line)
        finally:
            status, report = stop(process)
        self.assertIn(CLOCKSET_FIRST_PROMPT, seen, "the terminal saw the board start")
        self.assertTrue(seen.startswith(b"\r\n=*= "), seen)
        self.assertEqual(status, 0, report)

    def test_the_clock_chip_counts_on_while_the_board_is_held(self):
        done = subprocess.run([RTC_IMAGE, "set", self.chip, "--utc", "2031-05-17T08:09:10Z"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        process, port = start_on_pty(firmware("clockview.elf"), "--rtc", self.chip)
        try:
            time.sleep(3.0)
            line = os.open(port, os.O_RDWR | os.O_NOCTTY)
            try:
                seen = read_until(line, b"2031 08:09:")
                seen += read_until(line, b"   ", limit=2.0)
            finally:
                os.close(line)
        finally:
            stop(process)
        shown = re.search(rb"Sat, 17 May 2031 08:09:(\d\d)", seen)
        self.assertIsNotNone(shown, seen)
        # Three seconds in reset, and the chip's seconds went on meanwhile (10 when it stood).
        self.assertGreaterEqual(int(shown.group(1)), 12, seen)

    def test_the_board_does_not_run_while_nobody_opened_its_port(self):
        process, _ = start_on_pty(firmware("clockview.elf"), "--no-rtc")
        time.sleep(0.5)
        status, report = stop(process)
        self.assertEqual(status, 0, report)
        self.assertIn("emulate: interrupted\n", report)
        self.assertEqual(report_figure(report, "virtual time"), "0.000000000")
        self.assertEqual(report_figure(report, "instructions"), "0")

    def test_no_wait_starts_the_board_at_once(self):
        process, _ = start_on_pty(firmware("clockview.elf"), "--no-rtc", "--no-wait",
                                  "--seconds", "0.5")
        _, report = process.communicate(timeout=30)
        report = report.decode()
        self.assertEqual(process.returncode, 0, report)
        self.assertIn("emulate: time limit reached\n", report)
        self.assertEqual(report_figure(report, "virtual time"), "0.500000000")

    def test_the_new_options_go_with_the_one_they_belong_to(self):
        for arguments, problem in (
                ([firmware("clockview.elf"), "--no-wait"], "--no-wait needs --pty"),
                ([firmware("clockview.elf"), "--erase"], "--erase needs --flash FILE")):
            with self.subTest(problem=problem):
                done = subprocess.run([EMULATE, *arguments], capture_output=True, text=True,
                                      stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr,
                                 f"emulate: {problem}\nTry 'emulate --help'.\n")


def write_flash_file(path, gpnvm, locks, code):
    flash = code + b"\xff" * (FLASH_SIZE - len(code))
    head = struct.pack("<8sHHIII", b"ZELFLASH", 2, HEADER_SIZE, FLASH_SIZE, gpnvm, locks)
    with open(path, "wb") as file:
        file.write(head + struct.pack("<II", zlib.crc32(head + flash), 0) + flash)


def flash_contents(path):
    """(GPNVM bits, lock bits, the flash bytes) of a flash file."""
    with open(path, "rb") as file:
        data = file.read()
    gpnvm, locks = struct.unpack_from("<II", data, 16)
    return gpnvm, locks, data[HEADER_SIZE:]


class EraseTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.flash_file = os.path.join(self.scratch.name, "board.flash")
        with open(firmware("clockview.bin"), "rb") as file:
            self.code = file.read()
        # GPNVM 1, 2 (the brown-out bits) and 3 (boot from flash), lock regions 0 and 31.
        write_flash_file(self.flash_file, 0b1110, 0x8000_0001, self.code)

    def tearDown(self):
        self.scratch.cleanup()

    def run_board(self, *options):
        return subprocess.run([EMULATE, "--flash", self.flash_file, "--no-rtc", "--seconds",
                               "0.5", *options], capture_output=True, stdin=subprocess.DEVNULL,
                              timeout=60)

    def test_erase_clears_every_byte_lock_and_gpnvm_bit_and_only_with_the_option(self):
        kept = self.run_board()
        self.assertEqual(kept.returncode, 0, kept.stderr)
        gpnvm, locks, flash = flash_contents(self.flash_file)
        self.assertEqual((gpnvm, locks), (0b1110, 0x8000_0001), "a run alone keeps the bits")
        self.assertTrue(flash.startswith(self.code))
        self.assertTrue(kept.stdout.startswith(b"\r\n=*= Real-time clock reader =*=\r\n"),
                        kept.stdout)

        erased = self.run_board("--erase")
        self.assertEqual(erased.returncode, 0, erased.stderr)
        gpnvm, locks, flash = flash_contents(self.flash_file)
        self.assertEqual((gpnvm, locks), (0, 0))
        self.assertEqual(flash, b"\xff" * FLASH_SIZE)
        # The boot program now runs, and says nothing until a host speaks.
        self.assertEqual(erased.stdout, b"")

    def test_erase_of_a_missing_file_makes_a_blank_chip(self):
        os.remove(self.flash_file)
        done = self.run_board("--erase")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(flash_contents(self.flash_file), (0, 0, b"\xff" * FLASH_SIZE))

    def test_a_file_that_is_no_flash_file_is_refused_and_left_as_it_was(self):
        image = os.path.join(self.scratch.name, "clockview.elf")
        with open(firmware("clockview.elf"), "rb") as file:
            original = file.read()
        with open(image, "wb") as file:
            file.write(original)
        done = subprocess.run([EMULATE, "--flash", image, "--erase", "--no-rtc"],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stderr.startswith(f"emulate: {image}: "), done.stderr)
        with open(image, "rb") as file:
            self.assertEqual(file.read(), original)


if __name__ == "__main__":
    unittest.main()
