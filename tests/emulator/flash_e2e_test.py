#!/usr/bin/python3
"""From the build to the board, end to end over a pseudo-terminal: a blank board's flash file,
the emulator running the ROM boot program on `--pty`, the flash tool programming an image
through it as it would program a real board, and a fresh emulator run that boots the image from
the flash. Also the monitor spoken to directly (terminal mode, S and G), and the faults the
flash tool must notice: a dropped answer, a byte that lands wrong, a locked region.

Paths come from the environment (set by CTest): ZEL_EMULATE, ZEL_RTC_IMAGE, ZEL_FLASH_TOOL,
ZEL_FIRMWARE_DIR.
"""

import io
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

import serial
import xmodem

EMULATE = os.environ.get("ZEL_EMULATE", "build/host/sim/emulator/emulate")
RTC_IMAGE = os.environ.get("ZEL_RTC_IMAGE", "build/host/sim/rtc-image")
FLASH_TOOL = os.environ.get("ZEL_FLASH_TOOL", "tools/flash.py")
FIRMWARE_DIR = os.environ.get("ZEL_FIRMWARE_DIR", "build/at91sam9xe/apps")
# A polled image: what G starts runs with the ROM at address 0, so its exception vectors are the
# ROM's and an image that takes interrupts through its own cannot run from there.
PROBE_BIN = os.environ.get("ZEL_PROBE_BIN", "build/host/tests/emulator/probe.bin")

HEADER_SIZE = 32
FLASH_SIZE = 512 * 1024
GPNVM_BOOT = 1 << 3
# The brown-out detector and reset bits, which the flash tool leaves as they are.
GPNVM_BROWN_OUT = 1 << 1 | 1 << 2
CHIP_UTC = "2031-05-17T08:09:10Z"

# ARM code for the SRAM: sends "Go" on the DBGU, then spins.
GO_PROGRAM = bytes.fromhex(
    "28009fe54710a0e3142090e5020012e3fcffff0a1c1080e56f10a0e3142090e5020012e3fcffff0a"
    "1c1080e5feffffea00f2ffff")
# ARM code for the SRAM at 0x300100 that stores 0x600DC0DE at 0x300200 and returns (bx lr).
RETURNING_PROGRAM = struct.pack("<6I", 0xE59F1008, 0xE59F0008, 0xE5810000, 0xE12FFF1E,
                                0x00300200, 0x600DC0DE)


def firmware(name):
    path = os.path.join(FIRMWARE_DIR, name)
    if not os.path.exists(path):
        raise AssertionError(f"{path} is missing: build the at91sam9xe preset first")
    return path


def flash_header(path):
    """(GPNVM bits, lock bits) of a flash file, from its documented header."""
    with open(path, "rb") as file:
        header = file.read(HEADER_SIZE)
    magic, version, size, flash, gpnvm, locks, _crc, _zero = struct.unpack("<8sHHIIIII", header)
    assert magic == b"ZELFLASH" and version == 2 and size == HEADER_SIZE and flash == FLASH_SIZE
    return gpnvm, locks


def write_flash_file(path, gpnvm=0, locks=0, code=b"", version=2):
    """A blank flash with code at its start and the given bits, by the documented layout."""
    flash = code + b"\xff" * (FLASH_SIZE - len(code))
    head = struct.pack("<8sHHIII", b"ZELFLASH", version, HEADER_SIZE, FLASH_SIZE, gpnvm, locks)
    crc = zlib.crc32(head + flash)
    with open(path, "wb") as file:
        file.write(head + struct.pack("<II", crc, 0) + flash)


class Board:
    """`emulate --flash FILE --pty`: the board on the desk, its debug port a pseudo-terminal."""

    def __init__(self, flash_file, *options):
        self.process = subprocess.Popen(
            [EMULATE, "--flash", flash_file, "--pty", *options],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = self.process.stderr.readline().decode()
        match = re.fullmatch(r"console: (\S+)\n", line)
        if not match:
            self.process.kill()
            raise AssertionError(f"no console line from emulate: {line!r}")
        self.port = match.group(1)
        self.ended = None

    def stop(self):
        """Ends the run as a person would (SIGTERM), unless it has ended by itself; answers
        (exit status, report)."""
        if self.ended is None:
            self.process.send_signal(signal.SIGTERM)
            _, report = self.process.communicate(timeout=30)
            self.ended = self.process.returncode, report.decode()
        return self.ended

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()


def run_flash_tool(image, port, *options):
    started = time.monotonic()
    done = subprocess.run([sys.executable, FLASH_TOOL, image, "--port", port, *options],
                          capture_output=True, timeout=300)
    return done.returncode, done.stderr.decode(), time.monotonic() - started


def virtual_seconds(report):
    match = re.search(r"virtual time: ([0-9.]+) s", report)
    return float(match.group(1)) if match else -1.0


def boot(flash_file, *options):
    done = subprocess.run([EMULATE, "--flash", flash_file, *options], capture_output=True,
                          timeout=60, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode()


class FlashAndBootTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.flash_file = os.path.join(self.scratch.name, "board.flash")
        self.chip = os.path.join(self.scratch.name, "rtc.img")

    def tearDown(self):
        self.scratch.cleanup()

    def flash(self, image, *board_options, after=None):
        """A blank board flashed with image; answers the tool's (status, messages). after(port)
        runs on the same board once the tool is done."""
        self.assertFalse(os.path.exists(self.flash_file))
        with Board(self.flash_file, *board_options) as board:
            status, messages, seconds = run_flash_tool(image, board.port)
            if after:
                after(board.port)
            board_status, report = board.stop()
        self.assertEqual(board_status, 0, report)
        self.assertIn("emulate: interrupted", report)
        print(f"\n{os.path.basename(image)}: flash tool {seconds:.2f} s wall, emulator "
              f"{virtual_seconds(report):.2f} s virtual (start-up included)", file=sys.stderr)
        return status, messages

    def set_chip(self):
        done = subprocess.run([RTC_IMAGE, "set", self.chip, "--utc", CHIP_UTC],
                              capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_clockview_bin_is_flashed_and_the_board_then_boots_it(self):
        shown_after_reset = []

        def reset_through_the_monitor(port):
            # The reset controller, reached through the monitor: the board restarts from flash.
            with serial.Serial(port, 115200, timeout=3) as line:
                line.write(b"N#WFFFFFD00,A5000001#")
                shown_after_reset.append(line.read_until(b"clock reader =*=\r\n"))

        status, messages = self.flash(firmware("clockview.bin"), after=reset_through_the_monitor)
        self.assertEqual(status, 0, messages)
        self.assertIn("GPNVM 3 set", messages)
        self.assertIn("reset the board", messages)
        self.assertTrue(shown_after_reset[0].endswith(b"\r\n=*= Real-time clock reader =*=\r\n"),
                        shown_after_reset)
        gpnvm, locks = flash_header(self.flash_file)
        self.assertEqual((gpnvm, locks), (GPNVM_BOOT, 0))
        with open(firmware("clockview.bin"), "rb") as file:
            image = file.read()
        with open(self.flash_file, "rb") as file:
            file.seek(HEADER_SIZE)
            self.assertEqual(file.read(len(image)), image)
            self.assertEqual(file.read(100), b"\xff" * 100)  # rest of the last page erased

        self.set_chip()
        status, out, report = boot(self.flash_file, "--rtc", self.chip, "--seconds", "2")
        self.assertEqual(status, 0, report)
        self.assertTrue(out.startswith("\r\n=*= Real-time clock reader =*=\r\n"), out)
        self.assertIn("\rSat, 17 May 2031 08:09:1", out)

    def test_clockset_elf_is_flashed_and_offers_the_chips_date(self):
        status, messages = self.flash(firmware("clockset.elf"))
        self.assertEqual(status, 0, messages)
        self.assertEqual(flash_header(self.flash_file)[0], GPNVM_BOOT)

        self.set_chip()
        script = os.path.join(self.scratch.name, "keys")
        with open(script, "wb") as file:
            file.write(b"\r")  # keeps the offered zone
        status, out, report = boot(self.flash_file, "--rtc", self.chip, "--input", script)
        self.assertEqual(status, 0, report)
        self.assertIn("Enter date, use format YYYY/MM/DD  : 2031/05/17", out)

    def test_a_board_holding_the_other_image_is_reprogrammed_and_its_brown_out_bits_kept(self):
        # Every page erased before it is written: over clockset's bytes, "write page" alone
        # would leave the AND of both images and fail the verify.
        with open(firmware("clockset.bin"), "rb") as file:
            write_flash_file(self.flash_file, gpnvm=GPNVM_BROWN_OUT, code=file.read())
        with Board(self.flash_file) as board:
            status, messages, _ = run_flash_tool(firmware("clockview.bin"), board.port)
            board.stop()
        self.assertEqual(status, 0, messages)
        self.assertEqual(flash_header(self.flash_file), (GPNVM_BOOT | GPNVM_BROWN_OUT, 0))
        with open(firmware("clockview.bin"), "rb") as file:
            image = file.read()
        pages = -(-len(image) // 512)
        with open(self.flash_file, "rb") as file:
            file.seek(HEADER_SIZE)
            written = file.read(pages * 512)
        self.assertEqual(written, image + b"\xff" * (pages * 512 - len(image)))
        status, out, report = boot(self.flash_file, "--seconds", "1")
        self.assertEqual(status, 0, report)
        self.assertTrue(out.startswith("\r\n=*= Real-time clock reader =*=\r\n"), out)

    def test_a_slow_flash_controller_is_waited_for(self):
        # Every command keeps the controller busy 100 times as long (0.4 s a page): a tool that
        # sends the next command before FRDY is refused by the controller.
        status, messages = self.flash(firmware("clockview.bin"), "--flash-busy-factor", "100")
        self.assertEqual(status, 0, messages)
        self.assertIn("GPNVM 3 set", messages)
        self.assertEqual(flash_header(self.flash_file), (GPNVM_BOOT, 0))
        status, out, report = boot(self.flash_file, "--seconds", "1")
        self.assertEqual(status, 0, report)
        self.assertTrue(out.startswith("\r\n=*= Real-time clock reader =*=\r\n"), out)

    def test_the_flash_reads_as_it_was_while_it_programs(self):
        write_flash_file(self.flash_file, code=struct.pack("<2I", 0xEAFFFFFE, 0x11223344))
        with Board(self.flash_file, "--flash-busy-factor", "250") as board:
            with serial.Serial(board.port, 115200, timeout=3) as line:
                def word(address):
                    line.write(f"w{address:X},#".encode())
                    return struct.unpack("<I", line.read(4))[0]

                line.write(b"N#")
                self.assertEqual(line.read(2), b"\n\r")
                # Page 0 erased and written with one word from the latch: 1 s of programming.
                line.write(b"W200004,CAFEF00D#WFFFFFA04,5A000003#")
                self.assertEqual(word(0xFFFFFA08) & 1, 0)  # FRDY clear
                self.assertEqual((word(0x200000), word(0x200004)), (0xEAFFFFFE, 0x11223344))
                while not word(0xFFFFFA08) & 1:
                    pass
                self.assertEqual((word(0x200000), word(0x200004)), (0xFFFFFFFF, 0xCAFEF00D))
            status, report = board.stop()
        self.assertEqual(status, 0, report)

    def test_a_flash_file_of_the_first_version_boots_as_it_did(self):
        # Its GPNVM 2 was the boot bit: read as GPNVM 3, never as a board left in its ROM.
        with open(firmware("clockview.bin"), "rb") as file:
            image = file.read()
        for old_bits, banner in ((1 << 2, True), (1 << 1, False), (0, False)):
            write_flash_file(self.flash_file, gpnvm=old_bits, code=image, version=1)
            status, out, report = boot(self.flash_file, "--seconds", "1")
            self.assertEqual(status, 0, report)
            self.assertEqual(out.startswith("\r\n=*= Real-time clock reader =*=\r\n"), banner,
                             (old_bits, out))
            if not banner:
                self.assertEqual(out, "", old_bits)  # the boot program, silent until asked

    def test_the_image_started_from_the_monitor_runs(self):
        # The boot program left the watchdog disabled; the image's own WDT_MR write is ignored
        # as the chip ignores it, and the image runs as after a reset.
        with open(PROBE_BIN, "rb") as file:
            write_flash_file(self.flash_file, code=file.read())
        with Board(self.flash_file) as board:
            with serial.Serial(board.port, 115200, timeout=3) as line:
                line.write(b"T#")
                self.assertEqual(line.read_until(b">"), b"\n\r>")
                line.write(b"G200000#")
                shown = line.read_until(b"probe ready\r\n")
            status, report = board.stop()
        self.assertEqual(status, 0, report)
        self.assertTrue(shown.startswith(b"G200000#"), shown)
        self.assertTrue(shown.endswith(b"probe ready\r\n"), shown)

    def assert_left_in_monitor(self, messages):
        self.assertIn("GPNVM 3 reads back clear: the board stays in its ROM boot program; run "
                      "the tool again\n", messages)
        self.assertEqual(flash_header(self.flash_file)[0] & GPNVM_BOOT, 0)
        # The board then starts its boot program again, which says nothing until asked.
        status, out, report = boot(self.flash_file, "--seconds", "1")
        self.assertEqual((status, out), (0, ""), report)

    def test_a_dropped_answer_is_reported_and_the_board_stays_in_its_monitor(self):
        # The answer to the first poll of FSR after page 1's command, however many polls
        # page 0 took.
        status, messages = self.flash(firmware("clockview.bin"), "--monitor-fault",
                                      "drop-reply-after=WFFFFFA04,5A000103#")
        self.assertEqual(status, 1, messages)
        self.assertIn("flash: no answer from the monitor to wFFFFFA08,#: 0 of 4 bytes within "
                      "2 s; 1 page written; ", messages)
        self.assert_left_in_monitor(messages)

    def test_an_answer_dropped_after_a_gpnvm_command_leaves_the_bit_unknown(self):
        # The sixth answer is the one to the first poll after the clear command.
        status, messages = self.flash(firmware("clockview.bin"), "--monitor-fault",
                                      "drop-reply=6")
        self.assertEqual(status, 1, messages)
        self.assertTrue(messages.endswith(
            "flash: no answer from the monitor to wFFFFFA08,#: 0 of 4 bytes within 2 s; no page "
            "written; GPNVM 3 was not read back after the last command to it, so whether the "
            "board boots from its flash is unknown; run the tool again\n"), messages)

    def test_a_byte_that_lands_wrong_fails_the_verify(self):
        status, messages = self.flash(firmware("clockview.bin"), "--monitor-fault",
                                      "flip-byte=200A05")
        self.assertEqual(status, 1, messages)
        self.assertIn("verify failed at 0x00200A05 (page 5)", messages)
        self.assert_left_in_monitor(messages)

    def test_a_locked_region_is_refused_by_the_flash_controller(self):
        write_flash_file(self.flash_file, locks=1 << 0)
        with Board(self.flash_file) as board:
            status, messages, _ = run_flash_tool(firmware("clockview.bin"), board.port)
            board.stop()
        self.assertEqual(status, 1, messages)
        self.assertIn("cannot write page 0 (0x00200000): it lies in locked region 0", messages)
        self.assertIn("FLOCKE", messages)
        self.assert_left_in_monitor(messages)

    def test_no_answer_on_the_port(self):
        # A board that boots its firmware (here a branch to itself) does not answer.
        write_flash_file(self.flash_file, gpnvm=GPNVM_BOOT, code=struct.pack("<I", 0xEAFFFFFE))
        with Board(self.flash_file) as board:
            status, messages, _ = run_flash_tool(firmware("clockview.bin"), board.port,
                                                 "--timeout", "0.5")
            board.stop()
        self.assertEqual(status, 1, messages)
        self.assertIn(f"flash: no answer on {board.port}: nothing came back to N# within 0.5 s",
                      messages)
        self.assertTrue(messages.endswith("; no flash command was sent\n"), messages)
        self.assertEqual(flash_header(self.flash_file)[0], GPNVM_BOOT)

    def test_a_board_running_its_firmware_is_not_taken_for_the_boot_program(self):
        # GPNVM 3 set: the board shows the clock on the debug port, and the tool must neither
        # program it nor say that its GPNVM 3 is clear.
        with open(firmware("clockview.bin"), "rb") as file:
            write_flash_file(self.flash_file, gpnvm=GPNVM_BOOT, code=file.read())
        with Board(self.flash_file) as board:
            time.sleep(1.5)  # the banner and a clock line are out
            status, messages, _ = run_flash_tool(firmware("clockview.bin"), board.port)
            board.stop()
        self.assertEqual(status, 1, messages)
        self.assertIn(f"flash: no ROM boot program on {board.port}: N# was answered with ",
                      messages)
        self.assertTrue(messages.endswith("a board whose GPNVM 3 is set runs its firmware "
                                          "instead (the erase pin returns it to the boot "
                                          "program); no flash command was sent\n"), messages)
        self.assertNotIn("clear:", messages)
        self.assertEqual(flash_header(self.flash_file)[0], GPNVM_BOOT)

    def test_a_board_that_goes_away_while_programming_is_reported_in_words(self):
        with Board(self.flash_file) as board:
            tool = subprocess.Popen(
                [sys.executable, FLASH_TOOL, firmware("clockset.bin"), "--port", board.port],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            line = b""
            while not line.startswith(b"programming"):
                line = tool.stderr.readline()
                self.assertNotEqual(line, b"")
            board.process.kill()
            messages = tool.communicate(timeout=30)[1].decode()
        self.assertEqual(tool.returncode, 1, messages)
        # A write meets the closed line as EIO, a read as no data.
        self.assertRegex(messages, rf"^flash: the line to {board.port} failed: (Input/output "
                                   r"error|the device went away \(unplugged or closed at the other "
                                   r"end\), or another program reads it); (no page|1 page|\d+ "
                                   r"pages) written; GPNVM 3 "
                                   r"reads back clear: the board stays in its ROM boot program; "
                                   r"run the tool again\n$")
        self.assertEqual(flash_header(self.flash_file)[0], 0)

    def test_a_run_cut_off_while_verifying_is_followed_at_once_by_one_that_works(self):
        for cut in (signal.SIGINT, signal.SIGKILL):
            if os.path.exists(self.flash_file):
                os.unlink(self.flash_file)
            with Board(self.flash_file) as board:
                tool = subprocess.Popen(
                    [sys.executable, FLASH_TOOL, firmware("clockset.bin"), "--port", board.port],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                lines = []
                while not lines or not lines[-1].startswith(b"verifying"):
                    lines.append(tool.stderr.readline())
                    self.assertNotEqual(lines[-1], b"", lines)
                time.sleep(0.3)  # inside a page's XMODEM transfer
                tool.send_signal(cut)
                messages = tool.communicate(timeout=30)[1].decode()
                status, again, _ = run_flash_tool(firmware("clockset.bin"), board.port)
                board.stop()
            self.assertNotEqual(tool.returncode, 0, cut)
            self.assertEqual(status, 0, (cut, again))
            if cut == signal.SIGINT:
                self.assertRegex(messages, r"^flash: interrupted; \d+ pages written; GPNVM 3 reads "
                                 r"back clear: the board stays in its ROM boot program; run the "
                                 r"tool again\n$")
            self.assertIn("GPNVM 3 set", again)
            self.assertEqual(flash_header(self.flash_file)[0], GPNVM_BOOT)


class MonitorTest(unittest.TestCase):
    """The boot program spoken to directly, as a person or another host tool would."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.flash_file = os.path.join(self.scratch.name, "board.flash")
        self.board = Board(self.flash_file)
        self.line = serial.Serial(self.board.port, 115200, timeout=2)
        self.expected_status = 0

    def tearDown(self):
        self.line.close()
        status, report = self.board.stop()
        self.scratch.cleanup()
        self.assertEqual(status, self.expected_status, report)

    def ask(self, text, until):
        self.line.write(text)
        return self.line.read_until(until)

    def test_terminal_mode_echoes_and_prompts(self):
        self.assertEqual(self.ask(b"T#", b">"), b"\n\r>")
        self.assertEqual(self.ask(b"V#", b">"), b"V#\n\rROM boot program model v1.0\n\r>")
        self.assertEqual(self.ask(b"W300010,CAFE1234#", b">"), b"W300010,CAFE1234#\n\r>")
        self.assertEqual(self.ask(b"w300010,#", b">"), b"w300010,#\n\r0xCAFE1234\n\r>")
        self.assertEqual(self.ask(b"h300012,#", b">"), b"h300012,#\n\r0xCAFE\n\r>")
        self.assertEqual(self.ask(b"o300010,#", b">"), b"o300010,#\n\r0x34\n\r>")
        self.assertEqual(self.ask(b"bogus#", b">"), b"bogus#\n\r>")
        self.assertEqual(self.ask(b"N#", b"\n\r"), b"N#\n\r")
        # Normal mode: raw values, least significant byte first.
        self.line.write(b"w300010,#")
        self.assertEqual(self.line.read(4), b"\x34\x12\xfe\xca")

    def test_flash_commands_reach_the_file_only_with_their_key(self):
        def status():
            self.line.write(b"wFFFFFA08,#")
            return struct.unpack("<I", self.line.read(4))[0]

        self.assertEqual(self.ask(b"N#", b"\n\r"), b"\n\r")
        self.line.write(b"WFFFFFA04,30B#")  # set GPNVM 3, no key
        self.assertEqual(status(), 0b011)  # FRDY, FCMDE
        for command in (b"WFFFFFA04,5A00030B#", b"WFFFFFA04,5A001008#"):  # GPNVM 3; lock page 16
            self.line.write(command)
            seen = status()
            while not seen & 1:  # FRDY before the next command; reading clears the errors
                seen = status() | seen & 0b110
            self.assertEqual(seen & 0b110, 0, command)
        time.sleep(0.1)  # the next look at the host saves the file
        self.assertEqual(flash_header(self.flash_file), (GPNVM_BOOT, 1 << 0))
        # A page of the locked region is refused, and the flash keeps its bytes.
        self.line.write(b"W200000,12345678#WFFFFFA04,5A000003#")
        time.sleep(0.1)
        self.assertEqual(status(), 0b101)  # FRDY, FLOCKE
        with open(self.flash_file, "rb") as file:
            file.seek(HEADER_SIZE)
            self.assertEqual(file.read(4), b"\xff" * 4)

    def test_an_access_the_chip_refuses_stops_the_run_naming_the_command(self):
        self.line.write(b"N#W100000,1#")
        self.board.process.wait(timeout=10)  # the fault ends the run by itself
        self.expected_status = 2
        self.assertIn("fault: write of 4 bytes (0x00000001) to 0x00100000 in the ROM boot "
                      "program (command W100000,1#): the ROM is read-only", self.board.stop()[1])

    def send_program(self, address, program):
        def getc(size, timeout=1):
            self.line.timeout = timeout
            return self.line.read(size) or None

        def putc(data, timeout=1):
            return self.line.write(data)

        self.line.write(f"S{address:X},#".encode())
        self.assertTrue(xmodem.XMODEM(getc, putc).send(io.BytesIO(program), retry=4, timeout=5,
                                                       quiet=True))
        self.line.timeout = 2

    def test_code_called_with_g_returns_to_the_monitor(self):
        self.assertEqual(self.ask(b"N#", b"\n\r"), b"\n\r")
        self.send_program(0x300100, RETURNING_PROGRAM)
        # Terminal mode: the echo, the code runs, and its return brings the prompt.
        self.assertEqual(self.ask(b"T#", b">"), b"\n\r>")
        self.assertEqual(self.ask(b"G300100#", b">"), b"G300100#\n\r>")
        self.assertEqual(self.ask(b"w300200,#", b">"), b"w300200,#\n\r0x600DC0DE\n\r>")
        # Normal mode: G answers nothing, and the monitor takes the next command at once.
        self.assertEqual(self.ask(b"W300200,0#", b">"), b"W300200,0#\n\r>")
        self.assertEqual(self.ask(b"N#", b"N#\n\r"), b"N#\n\r")
        self.line.write(b"G300100#w300200,4#")
        self.assertEqual(self.line.read(4), struct.pack("<I", 0x600DC0DE))

    def test_a_host_reads_the_chip_as_the_chip_answers(self):
        def word(address, size=""):
            self.line.write(f"w{address:X},{size}#".encode())
            return struct.unpack("<I", self.line.read(4))[0]

        self.assertEqual(self.ask(b"N#", b"\n\r"), b"\n\r")
        # The ROM's vectors at 0 while GPNVM 3 is clear: ARM branches.
        for vector in range(0, 0x20, 4):
            self.assertEqual(word(vector, "4") >> 24, 0xEA, vector)
        self.assertEqual(word(0xFFFFF240, "4"), 0x329AA3A0)  # DBGU_CIDR
        self.assertEqual(word(0xFFFFF244), 0)  # DBGU_EXID
        self.line.write(b"hFFFFF242,2#")
        self.assertEqual(self.line.read(2), b"\x9a\x32")
        # Registers that no model serves, or that only take writes: answered, the run goes on.
        for address in (0xFFFFFD48, 0xFFFFF200, 0xFFFFF808):
            self.assertEqual(word(address), 0, hex(address))
        self.assertEqual(self.ask(b"V#", b"\n\r"), b"ROM boot program model v1.0\n\r")

    def test_code_sent_with_s_runs_on_the_processor_after_g(self):
        def getc(size, timeout=1):
            self.line.timeout = timeout
            return self.line.read(size) or None

        def putc(data, timeout=1):
            return self.line.write(data)

        self.assertEqual(self.ask(b"N#", b"\n\r"), b"\n\r")
        self.line.write(b"S300100,#")
        sent = xmodem.XMODEM(getc, putc).send(io.BytesIO(GO_PROGRAM), retry=4, timeout=5,
                                               quiet=True)
        self.assertTrue(sent)
        self.line.write(f"R300100,{len(GO_PROGRAM):X}#".encode())
        received = io.BytesIO()
        self.assertIsNotNone(xmodem.XMODEM(getc, putc).recv(received, timeout=5, quiet=True))
        self.assertEqual(received.getvalue()[:len(GO_PROGRAM)], GO_PROGRAM)
        self.line.write(b"G300100#")
        self.line.timeout = 2
        self.assertEqual(self.line.read(2), b"Go")


if __name__ == "__main__":
    unittest.main(verbosity=2)
