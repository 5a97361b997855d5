#!/usr/bin/python3
"""The flash tool's checks of an image and its command line, without a board."""

import os
import resource
import struct
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ.get("ZEL_FLASH_TOOL", "tools/flash.py")
FIRMWARE_DIR = os.environ.get("ZEL_FIRMWARE_DIR", "build/at91sam9xe/apps")
sys.dont_write_bytecode = True  # nothing left behind in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(TOOL)))
import flash  # noqa: E402


def elf(segments):
    """A minimal 32-bit little-endian ARM executable loading (address, bytes) segments."""
    header_size, entry_size = 52, 32
    offset = header_size + entry_size * len(segments)
    table, data = b"", b""
    for address, content in segments:
        table += struct.pack("<IIIIIIII", 1, offset + len(data), address, address, len(content),
                             len(content), 5, 4)
        data += content
    ident = b"\x7fELF\x01\x01\x01" + bytes(9)
    header = ident + struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, segments[0][0], header_size, 0, 0,
                                 header_size, entry_size, len(segments), 40, 0, 0)
    return header + table + data


class ImageTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.scratch.cleanup()

    def write(self, name, content):
        path = os.path.join(self.scratch.name, name)
        with open(path, "wb") as file:
            file.write(content)
        return path

    def test_a_bin_fills_pages_from_the_start_of_the_flash(self):
        first, pages, size = flash.load_image(self.write("a.bin", b"\x01" * 513))
        self.assertEqual((first, len(pages), size), (0, 2, 513))
        self.assertEqual(pages[1], b"\x01" + b"\xff" * 511)

    def test_elf_segments_land_at_their_load_addresses_with_erased_gaps(self):
        path = self.write("a.elf", elf([(0x200400, b"\xaa" * 8), (0x200C00, b"\xbb" * 4)]))
        first, pages, size = flash.load_image(path)
        self.assertEqual((first, len(pages), size), (2, 5, 0x804))
        self.assertEqual(pages[0][:8], b"\xaa" * 8)
        self.assertEqual(pages[1], b"\xff" * 512)
        self.assertEqual(pages[4][:5], b"\xbb\xbb\xbb\xbb\xff")

    def test_the_firmware_elf_gives_the_bytes_of_its_bin(self):
        for name in ("clockview", "clockset"):
            _, from_elf, _ = flash.load_image(os.path.join(FIRMWARE_DIR, name + ".elf"))
            first, from_bin, _ = flash.load_image(os.path.join(FIRMWARE_DIR, name + ".bin"))
            self.assertEqual(first, 0)
            self.assertEqual(from_elf, from_bin, name)

    def test_images_that_cannot_go_into_the_flash_are_refused(self):
        cases = [
            ("sram.elf", elf([(0x300000, b"\x00" * 4)]), "outside the flash"),
            ("rom.elf", elf([(0x100000, b"\x00" * 4)]), "outside the flash"),
            ("long.elf", elf([(0x27FFFE, b"\x00" * 4)]), "too large"),
            ("long.bin", b"\x00" * (512 * 1024 + 1), "too large"),
            ("empty.bin", b"", "empty"),
            ("image.hex", b":00000001FF\n", "neither an ELF file nor a .bin"),
            ("x86.elf", elf([(0x200000, b"\x00")])[:18] + b"\x03\x00" +
             elf([(0x200000, b"\x00")])[20:], "not an ARM image"),
            # A segment that claims more bytes than the file holds is refused before it is read.
            ("claims.elf", elf([(0x200000, b"\x00" * 4)])[:52 + 16] + struct.pack("<I", 0xFFFFFFF0)
             + elf([(0x200000, b"\x00" * 4)])[52 + 20:], "runs past the end of the file"),
        ]
        for name, content, reason in cases:
            with self.assertRaises(flash.ImageError, msg=name) as caught:
                flash.load_image(self.write(name, content))
            self.assertIn(reason, str(caught.exception), name)
            self.assertTrue(str(caught.exception).startswith("cannot program "), name)
        with self.assertRaises(flash.ImageError) as caught:
            flash.load_image(os.path.join(self.scratch.name, "none.bin"))
        self.assertIn("cannot read", str(caught.exception))

    def test_images_as_large_as_the_flash_fit(self):
        first, pages, size = flash.load_image(self.write("full.bin", b"\x5a" * (512 * 1024)))
        self.assertEqual((first, len(pages), size), (0, 1024, 512 * 1024))
        # An ELF file may be larger than the flash (symbols, debug sections): what it loads counts.
        padded = elf([(0x200000, b"\x11" * 8)]) + bytes(600 * 1024)
        first, pages, size = flash.load_image(self.write("debug.elf", padded))
        self.assertEqual((first, len(pages), size), (0, 1, 8))


class CommandLineTest(unittest.TestCase):
    def run_tool(self, *arguments):
        return subprocess.run([sys.executable, TOOL, *arguments], capture_output=True, text=True,
                              timeout=30)

    def test_help_goes_to_standard_output(self):
        done = self.run_tool("-h")
        self.assertEqual(done.returncode, 0)
        self.assertIn("--port DEVICE", done.stdout)
        self.assertEqual(done.stderr, "")

    def test_bad_arguments_name_the_problem_and_give_the_hint(self):
        bad_timeout = "bad --timeout '{}': expected seconds above 0, at most 3600"
        cases = [
            (["--bogus", "a.bin", "--port", "/dev/null"], "unknown option '--bogus'"),
            (["a.bin", "--prot", "/dev/ttyUSB0"], "unknown option '--prot'"),
            (["a.bin", "--prot=/dev/ttyUSB0"], "unknown option '--prot'"),
            (["a.bin"], "no port given (--port DEVICE)"),
            (["--port", "/dev/null"], "no image given (an .elf or .bin file)"),
            (["a.bin", "--port"], "option '--port' needs a value"),
            (["a.bin", "b.bin", "--port", "/dev/null"], "unexpected 'b.bin'"),
            (["a.bin", "--port=/dev/null", "--json=yes"], "option '--json' takes no value"),
        ] + [(["a.bin", "--port=/dev/null", f"--timeout={value}"], bad_timeout.format(value))
             for value in ("0", "-1", "inf", "nan", "-inf", "1e300", "3600.5", "two", "")]
        for arguments, problem in cases:
            done = self.run_tool(*arguments)
            self.assertEqual((done.returncode, done.stderr),
                             (2, f"flash: {problem}\nTry 'flash --help'.\n"), arguments)
        self.assertEqual(flash.positive_seconds("3600"), 3600.0)
        self.assertEqual(flash.positive_seconds("0.001"), 0.001)

    def test_a_refused_image_fails_before_the_port_is_opened(self):
        done = self.run_tool("missing.bin", "--port=/dev/nonexistent", "--json")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "flash: cannot read missing.bin: No such file or directory\n")
        self.assertIn('"ok": false', done.stdout)

    def test_an_image_that_is_no_regular_file_is_refused_at_once(self):
        with tempfile.TemporaryDirectory() as scratch:
            fifo = os.path.join(scratch, "image.bin")
            os.mkfifo(fifo)
            for image, what in (("/dev/zero", "not a regular file"), (fifo, "not a regular file"),
                                (scratch, "a directory")):
                done = self.run_tool(image, "--port=/dev/nonexistent")
                self.assertEqual((done.returncode, done.stderr),
                                 (1, f"flash: cannot read {image}: it is {what} (an image is an "
                                     ".elf or .bin file)\n"), image)

    def test_an_elf_that_loads_one_span_many_times_is_read_within_the_flash(self):
        # 2000 program headers that all load the same 512 KiB: 1 GiB if each were kept apart.
        count, span = 2000, 512 * 1024
        table_end = 52 + 32 * count
        ident = b"\x7fELF\x01\x01\x01" + bytes(9)
        header = ident + struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, 0x200000, 52, 0, 0, 52, 32,
                                     count, 40, 0, 0)
        entry = struct.pack("<IIIIIIII", 1, table_end, 0x200000, 0x200000, span, span, 5, 4)
        with tempfile.TemporaryDirectory() as scratch:
            image = os.path.join(scratch, "many.elf")
            with open(image, "wb") as file:
                file.write(header + entry * count + b"\x42" * span)
            done = subprocess.run(
                [sys.executable, TOOL, image, "--port", "/dev/null"], capture_output=True,
                text=True, timeout=60,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20)))
        self.assertEqual((done.returncode, done.stderr),
                         (1, f"{image}: 524288 bytes, 1024 pages from 0x00200000\n"
                             "flash: cannot open /dev/null: not a serial device\n"))

    def test_a_port_that_cannot_be_used_is_named_with_the_reason(self):
        with tempfile.TemporaryDirectory() as scratch:
            image = os.path.join(scratch, "a.bin")
            with open(image, "wb") as file:
                file.write(b"\x00" * 4)
            plain = os.path.join(scratch, "plain")
            with open(plain, "wb"):
                pass
            for port, reason in (("/dev/pts/999", "No such file or directory"),
                                 ("/dev/null", "not a serial device"),
                                 (plain, "not a serial device"),
                                 (scratch, "Is a directory")):
                done = self.run_tool(image, "--port", port, "--quiet")
                self.assertEqual((done.returncode, done.stderr),
                                 (1, f"flash: cannot open {port}: {reason}\n"), port)


if __name__ == "__main__":
    unittest.main(verbosity=2)
