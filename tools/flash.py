#!/usr/bin/python3
"""Programs a firmware image into the AT91SAM9XE512's internal flash through the ROM boot
program's monitor on the debug port (115200 baud, 8N1), verifies it, and sets GPNVM 2 so that
the board boots from the flash.

Route: every word of a page goes into the flash controller's latch buffer with the monitor's
W command, then W writes the "erase page and write page" command to EEFC_FCR and w polls
EEFC_FSR until FRDY, collecting FLOCKE and FCMDE. The monitor's facts promise exactly this
(a W into flash addresses lands in the latch); sending data with S straight into the flash
addresses would depend on how the ROM stores it, which nothing states, and a program loaded
into SRAM to copy it would be a second firmware to trust. Every page is then read back with R
(XMODEM-CRC) and compared; only when all pages match is GPNVM 2 set, and read back.
"""

import argparse
import io
import json
import logging
import struct
import sys
import time

FLASH_BASE = 0x0020_0000
FLASH_SIZE = 512 * 1024
PAGE_SIZE = 512
PAGES_PER_LOCK_REGION = 32

EEFC_FCR = 0xFFFF_FA04
EEFC_FSR = 0xFFFF_FA08
EEFC_FRR = 0xFFFF_FA0C
FCR_KEY = 0x5A << 24
CMD_ERASE_WRITE_PAGE = 0x03
CMD_SET_GPNVM = 0x0B
CMD_CLEAR_GPNVM = 0x0C
CMD_GET_GPNVM = 0x0D
FSR_FRDY = 1 << 0
FSR_FCMDE = 1 << 1
FSR_FLOCKE = 1 << 2
GPNVM_BOOT_FROM_FLASH = 2

BAUD = 115200
STAYS_IN_MONITOR = ("GPNVM 2 is left clear: the board stays in its ROM boot program; "
                    "run the tool again")


class FlashError(Exception):
    """A failure to report; `board_touched` tells whether GPNVM 2 is known to be clear."""

    def __init__(self, message, board_touched=True):
        super().__init__(message)
        self.board_touched = board_touched


class ImageError(FlashError):
    def __init__(self, message):
        super().__init__(message, board_touched=False)


class ArgumentParser(argparse.ArgumentParser):
    """Errors in the arguments: one line and a hint, exit status 2."""

    def error(self, message):
        sys.stderr.write(f"{self.prog}: {message} (see {self.prog} --help)\n")
        sys.exit(2)


def elf_segments(data, path):
    """The loadable bytes of a 32-bit little-endian ARM ELF file: [(address, bytes)]."""
    if len(data) < 52 or data[4] != 1 or data[5] != 1:
        raise ImageError(f"{path}: not a 32-bit little-endian ELF file")
    machine, = struct.unpack_from("<H", data, 18)
    if machine != 40:
        raise ImageError(f"{path}: not an ARM image (ELF machine {machine})")
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    if phnum == 0 or phentsize < 32 or phoff + phnum * phentsize > len(data):
        raise ImageError(f"{path}: the ELF file has no readable program headers")
    segments = []
    for index in range(phnum):
        kind, offset, _vaddr, paddr, filesz, _memsz = struct.unpack_from(
            "<IIIIII", data, phoff + index * phentsize)
        if kind != 1 or filesz == 0:  # PT_LOAD with bytes in the file
            continue
        if offset + filesz > len(data):
            raise ImageError(f"{path}: segment {index} runs past the end of the file")
        segments.append((paddr, data[offset:offset + filesz]))
    if not segments:
        raise ImageError(f"{path}: the ELF file loads no bytes")
    return segments


def load_image(path):
    """The image as (first page, [page bytes]), pages padded with erased bytes (FFh)."""
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        raise ImageError(f"{path}: cannot be read: {error.strerror}") from None
    if data.startswith(b"\x7fELF"):
        segments = elf_segments(data, path)
    elif path.endswith(".bin"):
        if not data:
            raise ImageError(f"{path}: the image is empty")
        segments = [(FLASH_BASE, data)]
    else:
        raise ImageError(f"{path}: neither an ELF file nor a .bin image for 0x{FLASH_BASE:08X}")
    for address, content in segments:
        end = address + len(content)
        if address < FLASH_BASE or address >= FLASH_BASE + FLASH_SIZE:
            raise ImageError(f"{path}: {len(content)} bytes at 0x{address:08X} lie outside the "
                             f"flash (0x{FLASH_BASE:08X}-0x{FLASH_BASE + FLASH_SIZE - 1:08X})")
        if end > FLASH_BASE + FLASH_SIZE:
            raise ImageError(f"{path}: the image is too large: it ends at 0x{end:08X}, "
                             f"{end - FLASH_BASE - FLASH_SIZE} bytes past the end of the "
                             f"{FLASH_SIZE // 1024} KiB flash")
    low = min(address for address, _ in segments)
    high = max(address + len(content) for address, content in segments)
    first_page = (low - FLASH_BASE) // PAGE_SIZE
    start = FLASH_BASE + first_page * PAGE_SIZE
    page_count = (high - start + PAGE_SIZE - 1) // PAGE_SIZE
    image = bytearray(b"\xff" * (page_count * PAGE_SIZE))
    for address, content in segments:
        image[address - start:address - start + len(content)] = content
    pages = [bytes(image[k * PAGE_SIZE:(k + 1) * PAGE_SIZE]) for k in range(page_count)]
    return first_page, pages, high - low


def page_address(page):
    return FLASH_BASE + page * PAGE_SIZE


class Monitor:
    """The ROM monitor in normal (binary) mode on a serial line."""

    def __init__(self, line, port, timeout):
        self.line = line
        self.port = port
        self.timeout = timeout

    def send(self, text):
        self.line.write(text.encode("ascii"))

    def read_exactly(self, count, what):
        self.line.timeout = self.timeout
        data = self.line.read(count)
        if len(data) != count:
            raise FlashError(f"no answer from the monitor to {what} within {self.timeout:g} s "
                             f"(got {len(data)} of {count} bytes)")
        return data

    def sync(self):
        """Normal mode, and the monitor's version line: proves that it is there."""
        self.line.reset_input_buffer()
        for _attempt in range(3):
            # A monitor in terminal mode echoes and prompts; any of that is flushed.
            self.send("N#")
            self.line.timeout = self.timeout
            answer = self.line.read_until(b"\n\r")
            if answer.endswith(b"\n\r"):
                time.sleep(0.05)
                self.line.reset_input_buffer()
                self.send("V#")
                version = self.line.read_until(b"\n\r")
                if not version.endswith(b"\n\r") or len(version) < 3:
                    raise FlashError(f"unexpected answer from the monitor to V#: {version!r}")
                return version[:-2].decode("ascii", "replace")
            if answer:
                raise FlashError(f"unexpected answer on {self.port} to N#: {answer[:40]!r}: "
                                 "is the board in its ROM boot program?")
        raise FlashError(f"no answer on {self.port}: the ROM boot program answers only while "
                         "GPNVM 2 is clear (a blank board); check the power, the wiring of "
                         "DRXD/DTXD (PB14/PB15) and the 18.432 MHz crystal", board_touched=False)

    def write_words(self, address, data):
        commands = []
        for offset in range(0, len(data), 4):
            value, = struct.unpack_from("<I", data, offset)
            commands.append(f"W{address + offset:X},{value:X}#")
        self.send("".join(commands))

    def read_word(self, address):
        data = self.read_exactly(4, f"w{address:X},#")
        return struct.unpack("<I", data)[0]

    def flash_command(self, command, argument):
        """Runs an EEFC command and waits for FRDY; answers the error flags seen."""
        self.send(f"W{EEFC_FCR:X},{FCR_KEY | argument << 8 | command:X}#")
        flags = 0
        deadline = time.monotonic() + max(self.timeout, 2.0)
        while True:
            self.send(f"w{EEFC_FSR:X},#")
            status = self.read_word(EEFC_FSR)
            flags |= status & (FSR_FCMDE | FSR_FLOCKE)  # reading FSR clears them
            if status & FSR_FRDY:
                return flags
            if time.monotonic() > deadline:
                raise FlashError(f"the flash controller stays busy after command 0x{command:02X}")

    def read_memory(self, address, size):
        import xmodem
        received = io.BytesIO()

        def getc(count, timeout=1):
            self.line.timeout = timeout
            data = self.line.read(count)
            return data or None

        def putc(data, timeout=1):
            return self.line.write(data)

        self.send(f"R{address:X},{size:X}#")
        modem = xmodem.XMODEM(getc, putc)
        count = modem.recv(received, crc_mode=1, retry=8, timeout=self.timeout, quiet=True)
        if count is None or count < size:
            raise FlashError(f"the monitor did not send 0x{address:08X}+{size} with XMODEM")
        return received.getvalue()[:size]


class Progress:
    """A bar on a terminal; otherwise one line when a phase starts and one when it ends."""

    def __init__(self, stream, quiet=False):
        self.stream = stream
        self.live = stream.isatty()
        self.quiet = quiet

    def start(self, phase, total):
        self.phase, self.total = phase, total
        if not self.quiet and not self.live:
            self.stream.write(f"{phase} {total} pages ...\n")
            self.stream.flush()
        self.update(0)

    def update(self, done):
        if self.quiet or not self.live:
            return
        width = 30
        filled = width * done // max(self.total, 1)
        self.stream.write(f"\r{self.phase:<11} [{'#' * filled}{'.' * (width - filled)}] "
                          f"{done}/{self.total} pages")
        self.stream.flush()

    def finish(self, seconds):
        if self.quiet:
            return
        if self.live:
            self.update(self.total)
            self.stream.write(f"  {seconds:.1f} s\n")
        else:
            self.stream.write(f"{self.phase} {self.total} pages: done in {seconds:.1f} s\n")
        self.stream.flush()


def program(monitor, first_page, pages, progress, log):
    """Clears GPNVM 2, programs and verifies every page, then sets GPNVM 2."""
    if monitor.flash_command(CMD_CLEAR_GPNVM, GPNVM_BOOT_FROM_FLASH) & FSR_FCMDE:
        raise FlashError("the flash controller refused to clear GPNVM 2 (FCMDE)")

    started = time.monotonic()
    progress.start("programming", len(pages))
    for index, data in enumerate(pages):
        page = first_page + index
        monitor.write_words(page_address(page), data)
        flags = monitor.flash_command(CMD_ERASE_WRITE_PAGE, page)
        if flags & FSR_FLOCKE:
            raise FlashError(f"page {page} (0x{page_address(page):08X}) lies in locked region "
                             f"{page // PAGES_PER_LOCK_REGION}: the flash controller refused "
                             "to write it (FLOCKE); clear that region's lock bit first")
        if flags & FSR_FCMDE:
            raise FlashError(f"the flash controller refused the write of page {page} (FCMDE)")
        progress.update(index + 1)
    progress.finish(time.monotonic() - started)

    started = time.monotonic()
    progress.start("verifying", len(pages))
    for index, data in enumerate(pages):
        page = first_page + index
        read = monitor.read_memory(page_address(page), PAGE_SIZE)
        if read != data:
            at = next(k for k in range(PAGE_SIZE) if read[k] != data[k])
            raise FlashError(f"verify failed at 0x{page_address(page) + at:08X} (page {page}): "
                             f"wrote 0x{data[at]:02X}, read back 0x{read[at]:02X}")
        progress.update(index + 1)
    progress.finish(time.monotonic() - started)

    if monitor.flash_command(CMD_SET_GPNVM, GPNVM_BOOT_FROM_FLASH) & FSR_FCMDE:
        raise FlashError("the flash controller refused to set GPNVM 2 (FCMDE)")
    monitor.flash_command(CMD_GET_GPNVM, 0)
    monitor.send(f"w{EEFC_FRR:X},#")
    gpnvm = monitor.read_word(EEFC_FRR)
    if not gpnvm >> GPNVM_BOOT_FROM_FLASH & 1:
        raise FlashError(f"GPNVM 2 reads back clear (GPNVM bits 0x{gpnvm:X}) after setting it")
    log(f"GPNVM 2 set: the board boots from the flash (GPNVM bits 0x{gpnvm:X})")


def main(argv=None):
    parser = ArgumentParser(
        prog="flash",
        description="Program a firmware image into the board's flash through the ROM boot "
                    "program on its debug port (115200 baud 8N1), verify it, and make the "
                    "board boot from it (GPNVM 2).",
        epilog="Exit status: 0 programmed and verified, 1 failed (the message says why; GPNVM 2 "
               "then stays clear), 2 bad arguments.")
    parser.add_argument("image", metavar="IMAGE",
                        help="an .elf (its loadable segments) or a .bin for 0x00200000")
    parser.add_argument("--port", required=True, metavar="DEVICE",
                        help="the serial device wired to the debug port, e.g. /dev/ttyUSB0")
    parser.add_argument("--timeout", type=float, default=2.0, metavar="SECONDS",
                        help="how long to wait for each answer of the monitor (default 2)")
    parser.add_argument("--json", action="store_true",
                        help="print the outcome as one JSON object on standard output")
    parser.add_argument("--quiet", action="store_true", help="no progress, only errors")
    args = parser.parse_args(argv)
    if args.timeout <= 0:
        parser.error("--timeout needs a positive number of seconds")

    logging.getLogger("xmodem").addHandler(logging.NullHandler())
    logging.getLogger("xmodem").propagate = False
    progress = Progress(sys.stderr, args.quiet)

    def log(text):
        if not args.quiet:
            print(text, file=sys.stderr)

    outcome = {"image": args.image, "port": args.port, "ok": False}
    started = time.monotonic()
    try:
        first_page, pages, size = load_image(args.image)
        outcome.update(bytes=size, first_page=first_page, pages=len(pages))
        log(f"{args.image}: {size} bytes, {len(pages)} pages from 0x{page_address(first_page):08X}")
        try:
            import serial
        except ImportError:
            raise ImageError("python3-serial is missing (run with /usr/bin/python3; "
                             "./run flash installs it)") from None
        try:
            line = serial.Serial(args.port, BAUD, bytesize=8, parity="N", stopbits=1,
                                 timeout=args.timeout, xonxoff=False, rtscts=False)
        except (serial.SerialException, OSError) as error:
            raise FlashError(f"cannot open {args.port}: {error}", board_touched=False) from None
        with line:
            monitor = Monitor(line, args.port, args.timeout)
            try:
                version = monitor.sync()
                log(f"monitor on {args.port}: {version}")
                outcome["monitor"] = version
                program(monitor, first_page, pages, progress, log)
            except (serial.SerialException, OSError) as error:
                raise FlashError(f"the line to {args.port} failed: {error}") from None
    except FlashError as error:
        if progress.live and not args.quiet:
            sys.stderr.write("\n")
        message = str(error)
        if error.board_touched:
            message += f"; {STAYS_IN_MONITOR}"
        print(f"flash: {message}", file=sys.stderr)
        outcome["error"] = message
        if args.json:
            print(json.dumps(outcome))
        return 1
    except KeyboardInterrupt:
        print(f"\nflash: interrupted; {STAYS_IN_MONITOR}", file=sys.stderr)
        return 1
    outcome.update(ok=True, seconds=round(time.monotonic() - started, 3))
    log(f"done in {outcome['seconds']:.1f} s. Next: reset the board (or power it off and on); "
        f"it starts the image. Attach a terminal to see it: "
        f"picocom -b 115200 --omap delbs {args.port}")
    if args.json:
        print(json.dumps(outcome))
    return 0


if __name__ == "__main__":
    sys.exit(main())
