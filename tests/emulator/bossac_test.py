#!/usr/bin/python3
"""Debian's bossac, a client of the ROM boot program that nobody here wrote, against the emulated
board over `emulate --flash FILE --pty`, run as a user runs it: it must recognise the chip, read
and set its GPNVM bits (the boot bit is GPNVM 3, the brown-out bits 1 and 2 change nothing else)
and erase its flash, and a board whose boot bit it set boots the image at the next reset.

Paths come from the environment (set by CTest): ZEL_EMULATE, ZEL_FIRMWARE_DIR, ZEL_BOSSAC.
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flash_e2e_test import (Board, FLASH_SIZE, GPNVM_BOOT, GPNVM_BROWN_OUT, HEADER_SIZE, boot,
                            firmware, flash_header, write_flash_file)

BOSSAC = os.environ.get("ZEL_BOSSAC", "bossac")
BANNER = "\r\n=*= Real-time clock reader =*=\r\n"


def bossac(port, *options):
    """bossac on the board's debug port as a serial line (not USB); (exit status, output)."""
    done = subprocess.run([BOSSAC, f"--port={port}", "--usb-port=0", *options],
                          capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode() + done.stderr.decode()


def info(port):
    """bossac -i as a dictionary of its 'Name : value' lines."""
    status, out = bossac(port, "-i")
    if status != 0:
        raise AssertionError(f"bossac -i: exit status {status}: {out}")
    fields = {}
    for line in out.splitlines():
        name, colon, value = line.partition(":")
        if colon:
            fields[name.strip()] = value.strip()
    return fields


class BossacTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.flash_file = os.path.join(self.scratch.name, "board.flash")

    def tearDown(self):
        self.scratch.cleanup()

    def with_board(self, steps):
        """steps(port) on the board of the flash file; the board must end cleanly."""
        with Board(self.flash_file) as board:
            steps(board.port)
            status, report = board.stop()
        self.assertEqual(status, 0, report)

    def write_image(self, gpnvm=0):
        with open(firmware("clockview.bin"), "rb") as file:
            write_flash_file(self.flash_file, gpnvm=gpnvm, code=file.read())

    def test_info_names_the_chip_and_its_flash(self):
        shown = []
        self.with_board(lambda port: shown.append(info(port)))
        fields = shown[0]
        self.assertEqual(fields["Device"], "ATSAM9XE512", fields)
        self.assertEqual(fields["Version"], "ROM boot program model v1.0")
        self.assertEqual((fields["Address"], fields["Pages"], fields["Page Size"],
                          fields["Total Size"], fields["Planes"], fields["Lock Regions"]),
                         ("0x200000", "1024", "512 bytes", "512KB", "1", "32"))
        self.assertEqual((fields["Locked"], fields["Security"], fields["Boot Flash"],
                          fields["BOD"], fields["BOR"]), ("none", "false", "false", "false",
                                                          "false"))

    def test_the_brown_out_bits_are_kept_and_change_nothing(self):
        self.write_image()
        shown = []

        def steps(port):
            status, out = bossac(port, "--bod=1", "--bor=1")
            self.assertEqual(status, 0, out)
            shown.append(info(port))

        self.with_board(steps)
        self.assertEqual((shown[0]["BOD"], shown[0]["BOR"], shown[0]["Boot Flash"]),
                         ("true", "true", "false"))
        self.assertEqual(flash_header(self.flash_file), (GPNVM_BROWN_OUT, 0))
        # The board still starts its boot program, which says nothing until asked.
        status, out, report = boot(self.flash_file, "--seconds", "1")
        self.assertEqual((status, out), (0, ""), report)

    def test_the_boot_bit_that_bossac_sets_boots_the_image(self):
        self.write_image(gpnvm=GPNVM_BROWN_OUT)
        shown = []

        def steps(port):
            status, out = bossac(port, "--boot=1")
            self.assertEqual(status, 0, out)
            self.assertIn("Set boot flash true", out)
            shown.append(info(port))

        self.with_board(steps)
        self.assertEqual(shown[0]["Boot Flash"], "true")
        self.assertEqual(flash_header(self.flash_file), (GPNVM_BOOT | GPNVM_BROWN_OUT, 0))
        status, out, report = boot(self.flash_file, "--seconds", "1")
        self.assertEqual(status, 0, report)
        self.assertTrue(out.startswith(BANNER), out)

    def test_erase_leaves_a_blank_flash(self):
        self.write_image()

        def steps(port):
            status, out = bossac(port, "--erase")
            self.assertEqual(status, 0, out)
            self.assertIn("Erase flash", out)

        self.with_board(steps)
        with open(self.flash_file, "rb") as file:
            file.seek(HEADER_SIZE)
            self.assertEqual(file.read(), b"\xff" * FLASH_SIZE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
