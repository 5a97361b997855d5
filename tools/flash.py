#!/usr/bin/python3
"""Programs a firmware image into the AT91SAM9XE512's internal flash through the ROM boot
program's monitor on the debug port (115200 baud, 8N1), verifies it, and sets the boot bit
(GPNVM_BOOT_FROM_FLASH) so that the board boots from the flash.

Route: every word of a page goes into the flash controller's latch buffer with the monitor's
W command, then W writes the "erase page and write page" command to EEFC_FCR and w polls
EEFC_FSR until FRDY, collecting FLOCKE and FCMDE. The monitor's facts promise exactly this
(a W into flash addresses lands in the latch); sending data with S straight into the flash
addresses would depend on how the ROM stores it, which nothing states, and a program loaded
into SRAM to copy it would be a second firmware to trust. Every page is then read back with R
(XMODEM-CRC) and compared; only when all pages match is the boot bit set, and read back.
"""

import argparse
import importlib.util
import io
import json
import logging
import math
import os
import re
import stat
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
# The GPNVM bit that makes the chip start from its flash instead of the ROM boot program.
GPNVM_BOOT_FROM_FLASH = 3
BOOT_BIT = f"GPNVM {GPNVM_BOOT_FROM_FLASH}"

BAUD = 115200
# XMODEM's cancel: two CANs end a transfer that either end still runs.
XMODEM_CANCEL = b"\x18\x18"
# Ends whatever command a run that died had half sent; the monitor refuses it.
COMMAND_END = b"#"
QUIET_LINE_SECONDS = 0.1
LONGEST_DRAIN_SECONDS = 2.0
LONGEST_TIMEOUT_SECONDS = 3600.0
PROGRAM = "flash"


class FlashError(Exception):
    """A failure to report, in the form 'what failed: why'."""


class ImageError(FlashError):
    pass


class ArgumentParser(argparse.ArgumentParser):
    """Errors in the arguments: the problem, the hint, exit status 2 (as the other tools)."""

    # argparse's own texts for the cases it finds, in the other tools' words.
    REWORDED = ((re.compile(r"argument (?:\S+/)?(--\S+): expected one argument"),
                 "option '{}' needs a value"),
                (re.compile(r"argument (?:\S+/)?(--\S+): ignored explicit argument .*"),
                 "option '{}' takes no value"))

    def error(self, message):
        for pattern, words in self.REWORDED:
            match = pattern.fullmatch(message)
            if match:
                message = words.format(match.group(1))
                break
        usage_error(message)


def usage_error(problem):
    sys.stderr.write(f"{PROGRAM}: {problem}\nTry '{PROGRAM} --help'.\n")
    sys.exit(2)


def positive_seconds(text):
    """The value of --timeout: above 0, finite, at most an hour; None when it is not."""
    try:
        value = float(text)
    except ValueError:
        return None
    if not math.isfinite(value) or value <= 0 or value > LONGEST_TIMEOUT_SECONDS:
        return None
    return value


def read_at(file, offset, count):
    file.seek(offset)
    return file.read(count)


def elf_segments(file, size, path):
    """Where the loadable bytes of a 32-bit little-endian ARM ELF file go: [(address, file
    offset, count)], each checked against the flash. Reads only the headers, so that a file
    of any size costs no more than its program headers."""
    header = read_at(file, 0, 52)
    if len(header) < 52 or header[4] != 1 or header[5] != 1:
        raise ImageError(f"cannot program {path}: not a 32-bit little-endian ELF file")
    machine, = struct.unpack_from("<H", header, 18)
    if machine != 40:
        raise ImageError(f"cannot program {path}: not an ARM image (ELF machine {machine})")
    phoff, = struct.unpack_from("<I", header, 28)
    phentsize, phnum = struct.unpack_from("<HH", header, 42)
    if phnum == 0 or phentsize < 32 or phoff + phnum * phentsize > size:
        raise ImageError(f"cannot program {path}: the ELF file has no readable program headers")
    segments = []
    for index in range(phnum):
        entry = read_at(file, phoff + index * phentsize, 32)
        kind, offset, _vaddr, paddr, filesz, _memsz = struct.unpack_from("<IIIIII", entry)
        if kind != 1 or filesz == 0:  # PT_LOAD with bytes in the file
            continue
        if offset + filesz > size:
            raise ImageError(f"cannot program {path}: segment {index} runs past the end of the "
                             "file")
        check_fits(path, paddr, filesz)
        segments.append((paddr, offset, filesz))
    if not segments:
        raise ImageError(f"cannot program {path}: the ELF file loads no bytes")
    return segments


def check_fits(path, address, count):
    end = address + count
    if address < FLASH_BASE or address >= FLASH_BASE + FLASH_SIZE:
        raise ImageError(f"cannot program {path}: {count} bytes at 0x{address:08X} lie outside "
                         f"the flash (0x{FLASH_BASE:08X}-0x{FLASH_BASE + FLASH_SIZE - 1:08X})")
    if end > FLASH_BASE + FLASH_SIZE:
        raise ImageError(f"cannot program {path}: the image is too large: it ends at "
                         f"0x{end:08X}, {end - FLASH_BASE - FLASH_SIZE} bytes past the end of the "
                         f"{FLASH_SIZE // 1024} KiB flash")


def open_image(path):
    """The image as an open regular file and its size. Opened without waiting, so that a FIFO
    or a device given by mistake is refused instead of read forever."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as error:
        raise ImageError(f"cannot read {path}: {error.strerror}") from None
    status = os.fstat(fd)
    if not stat.S_ISREG(status.st_mode):
        os.close(fd)
        what = "a directory" if stat.S_ISDIR(status.st_mode) else "not a regular file"
        raise ImageError(f"cannot read {path}: it is {what} (an image is an .elf or .bin file)")
    return os.fdopen(fd, "rb"), status.st_size


def load_image(path):
    """The image as (first page, [page bytes], bytes loaded), pages padded with erased bytes."""
    file, size = open_image(path)
    # The flash as the image leaves it: the only buffer, however the file is made.
    flash = bytearray(b"\xff" * FLASH_SIZE)
    spans = []
    try:
        with file:
            if read_at(file, 0, 4) == b"\x7fELF":
                for address, offset, count in elf_segments(file, size, path):
                    content = read_at(file, offset, count)
                    if len(content) != count:
                        raise ImageError(f"cannot read {path}: it became shorter while read")
                    flash[address - FLASH_BASE:address - FLASH_BASE + count] = content
                    spans.append((address, count))
            elif path.endswith(".bin"):
                data = read_at(file, 0, FLASH_SIZE + 1)
                if not data:
                    raise ImageError(f"cannot program {path}: the image is empty")
                if len(data) > FLASH_SIZE:
                    raise ImageError(f"cannot program {path}: the image is too large: more than "
                                     f"the {FLASH_SIZE // 1024} KiB flash")
                flash[:len(data)] = data
                spans.append((FLASH_BASE, len(data)))
            else:
                raise ImageError(f"cannot program {path}: neither an ELF file nor a .bin image "
                                 f"for 0x{FLASH_BASE:08X}")
    except OSError as error:
        raise ImageError(f"cannot read {path}: {error.strerror}") from None
    low = min(address for address, _ in spans)
    high = max(address + count for address, count in spans)
    first_page = (low - FLASH_BASE) // PAGE_SIZE
    page_count = (high - FLASH_BASE - first_page * PAGE_SIZE + PAGE_SIZE - 1) // PAGE_SIZE
    image = flash[first_page * PAGE_SIZE:(first_page + page_count) * PAGE_SIZE]
    pages = [bytes(image[k * PAGE_SIZE:(k + 1) * PAGE_SIZE]) for k in range(page_count)]
    return first_page, pages, high - low


def shown(data):
    """Bytes from the line as the user may read them: quoted, control characters escaped."""
    return repr(data[:40])[1:]


def page_address(page):
    return FLASH_BASE + page * PAGE_SIZE


class Monitor:
    """The ROM monitor in normal (binary) mode on a serial line. It keeps what the run knows
    of the board, for the last message: whether the monitor answered, and the boot bit as last
    read back (None: not read back since the last GPNVM command)."""

    def __init__(self, line, port, timeout):
        self.line = line
        self.port = port
        self.timeout = timeout
        self.answered = False
        self.boot_bit = None
        self.pages_written = 0
        self.in_transfer = False

    def send(self, text):
        self.line.write(text.encode("ascii"))

    def read_exactly(self, count, what):
        self.line.timeout = self.timeout
        data = self.line.read(count)
        if len(data) != count:
            raise FlashError(f"no answer from the monitor to {what}: {len(data)} of {count} "
                             f"bytes within {self.timeout:g} s")
        return data

    def drain(self):
        """Discards what the board sends until the line is quiet (or for a bounded time, in
        case it never is)."""
        self.line.reset_input_buffer()
        deadline = time.monotonic() + LONGEST_DRAIN_SECONDS
        self.line.timeout = QUIET_LINE_SECONDS
        while self.line.read(4096) and time.monotonic() < deadline:
            pass

    def cancel_transfer(self):
        """Ends an XMODEM transfer that a run which died left the monitor in, and a command
        it had half sent, so that the next command is the monitor's first."""
        self.line.write(XMODEM_CANCEL + COMMAND_END)
        self.line.flush()
        self.drain()

    def sync(self):
        """Normal mode, and the monitor's version line: proves that it is there."""
        self.cancel_transfer()
        answer = b""
        for _attempt in range(3):
            # From terminal mode the monitor echoes the command first.
            self.send("N#")
            self.line.timeout = self.timeout
            answer = self.line.read_until(b"\n\r")
            if answer in (b"\n\r", b"N#\n\r"):
                self.send("V#")
                version = self.line.read_until(b"\n\r")
                if not version.endswith(b"\n\r") or len(version) < 3:
                    raise FlashError(f"no ROM boot program on {self.port}: V# was answered "
                                     f"with {shown(version)}")
                self.answered = True
                return version[:-2].decode("ascii", "replace")
            self.drain()
        if answer:
            raise FlashError(f"no ROM boot program on {self.port}: N# was answered with "
                             f"{shown(answer)}; a board whose {BOOT_BIT} is set runs its "
                             "firmware instead (the erase pin returns it to the boot program)")
        raise FlashError(f"no answer on {self.port}: nothing came back to N# within "
                         f"{self.timeout:g} s; the ROM boot program answers only while {BOOT_BIT} "
                         "is clear (a blank board): check the power, the wiring of DRXD/DTXD "
                         "(PB14/PB15) and the 18.432 MHz crystal")

    def write_words(self, address, data):
        commands = []
        for offset in range(0, len(data), 4):
            value, = struct.unpack_from("<I", data, offset)
            commands.append(f"W{address + offset:X},{value:X}#")
        self.send("".join(commands))

    def read_word(self, address):
        self.send(f"w{address:X},#")
        data = self.read_exactly(4, f"w{address:X},#")
        return struct.unpack("<I", data)[0]

    def flash_command(self, command, argument):
        """Runs an EEFC command and waits for FRDY; answers the error flags seen."""
        if command in (CMD_SET_GPNVM, CMD_CLEAR_GPNVM):
            self.boot_bit = None
        self.send(f"W{EEFC_FCR:X},{FCR_KEY | argument << 8 | command:X}#")
        flags = 0
        deadline = time.monotonic() + max(self.timeout, 2.0)
        while True:
            status = self.read_word(EEFC_FSR)
            flags |= status & (FSR_FCMDE | FSR_FLOCKE)  # reading FSR clears them
            if status & FSR_FRDY:
                return flags
            if time.monotonic() > deadline:
                raise FlashError(f"the flash controller stays busy after command "
                                 f"0x{command:02X}: FRDY not set within "
                                 f"{max(self.timeout, 2.0):g} s")

    def read_gpnvm(self):
        """The GPNVM bits, read back through the flash controller; notes the boot bit."""
        self.flash_command(CMD_GET_GPNVM, 0)
        bits = self.read_word(EEFC_FRR)
        self.boot_bit = bool(bits >> GPNVM_BOOT_FROM_FLASH & 1)
        return bits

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
        self.in_transfer = True
        modem = xmodem.XMODEM(getc, putc)
        count = modem.recv(received, crc_mode=1, retry=8, timeout=self.timeout, quiet=True)
        self.in_transfer = False
        if count is None or count < size:
            raise FlashError(f"cannot read back 0x{address:08X}+{size}: the monitor's XMODEM "
                             "transfer failed")
        return received.getvalue()[:size]

    def outcome(self):
        """What the run leaves on the board, as far as it knows: for the last message."""
        if not self.answered:
            return "no flash command was sent"
        written = {0: "no page written", 1: "1 page written"}.get(
            self.pages_written, f"{self.pages_written} pages written")
        if self.boot_bit is None:
            return (f"{written}; {BOOT_BIT} was not read back after the last command to it, so "
                    "whether the board boots from its flash is unknown; run the tool again")
        if self.boot_bit:
            return (f"{written}; {BOOT_BIT} reads back set: the board boots from its flash at "
                    "the next reset")
        return (f"{written}; {BOOT_BIT} reads back clear: the board stays in its ROM boot "
                "program; run the tool again")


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
    """Clears the boot bit, programs and verifies every page, then sets the boot bit."""
    monitor.read_gpnvm()
    if monitor.flash_command(CMD_CLEAR_GPNVM, GPNVM_BOOT_FROM_FLASH) & FSR_FCMDE:
        monitor.read_gpnvm()
        raise FlashError(f"cannot clear {BOOT_BIT}: the flash controller refused the command "
                         "(FCMDE)")
    bits = monitor.read_gpnvm()
    if monitor.boot_bit:
        raise FlashError(f"cannot clear {BOOT_BIT}: it reads back set (GPNVM bits 0x{bits:X})")

    started = time.monotonic()
    progress.start("programming", len(pages))
    for index, data in enumerate(pages):
        page = first_page + index
        monitor.write_words(page_address(page), data)
        flags = monitor.flash_command(CMD_ERASE_WRITE_PAGE, page)
        if flags & FSR_FLOCKE:
            raise FlashError(f"cannot write page {page} (0x{page_address(page):08X}): it lies in "
                             f"locked region {page // PAGES_PER_LOCK_REGION} and the flash "
                             "controller refused it (FLOCKE); clear that region's lock bit first")
        if flags & FSR_FCMDE:
            raise FlashError(f"cannot write page {page} (0x{page_address(page):08X}): the flash "
                             "controller refused the command (FCMDE)")
        monitor.pages_written += 1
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
        monitor.read_gpnvm()
        raise FlashError(f"cannot set {BOOT_BIT}: the flash controller refused the command "
                         "(FCMDE)")
    bits = monitor.read_gpnvm()
    if not monitor.boot_bit:
        raise FlashError(f"cannot set {BOOT_BIT}: it reads back clear (GPNVM bits 0x{bits:X})")
    log(f"{BOOT_BIT} set: the board boots from the flash (GPNVM bits 0x{bits:X})")


def serial_error_text(error):
    """A serial library's error in the user's words: the system's reason, once."""
    for cause in (error, error.__context__):
        code = getattr(cause, "errno", None)
        if code is None and cause is not None and cause.args and isinstance(cause.args[0], int):
            code = cause.args[0]  # termios.error carries (errno, text)
        if code:
            return os.strerror(code)
    if "returned no data" in str(error):  # the library's text for a line that read nothing
        return ("the device went away (unplugged or closed at the other end), or another "
                "program reads it")
    return str(error)


def open_port(port, timeout):
    """The serial line at port. A file or device that is no terminal is refused by name rather
    than by the ioctl that fails on it."""
    import serial
    try:
        fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise FlashError(f"cannot open {port}: {error.strerror}") from None
    try:
        if not os.isatty(fd):
            raise FlashError(f"cannot open {port}: not a serial device")
    finally:
        os.close(fd)
    try:
        return serial.Serial(port, BAUD, bytesize=8, parity="N", stopbits=1, timeout=timeout,
                             xonxoff=False, rtscts=False)
    except (serial.SerialException, OSError) as error:
        raise FlashError(f"cannot open {port}: {serial_error_text(error)}") from None


def parse_arguments(argv):
    parser = ArgumentParser(
        prog=PROGRAM,
        usage=f"{PROGRAM} IMAGE --port DEVICE [--timeout SECONDS] [--json] [--quiet]",
        description="Program a firmware image into the board's flash through the ROM boot "
                    "program on its debug port (115200 baud 8N1), verify it, and make the "
                    f"board boot from it ({BOOT_BIT}).",
        epilog=f"Exit status: 0 programmed and verified, 1 failed (the message says why and "
               f"what {BOOT_BIT} reads back), 2 bad arguments.")
    # Required ones are checked after the parse, so that a misspelt option is named first.
    parser.add_argument("image", metavar="IMAGE", nargs="?",
                        help="an .elf (its loadable segments) or a .bin for 0x00200000, at most "
                             f"the {FLASH_SIZE // 1024} KiB of the flash")
    parser.add_argument("--port", metavar="DEVICE",
                        help="the serial device wired to the debug port, e.g. /dev/ttyUSB0")
    parser.add_argument("--timeout", default="2", metavar="SECONDS",
                        help="how long to wait for each answer of the monitor, above 0 and at "
                             f"most {LONGEST_TIMEOUT_SECONDS:g} (default 2)")
    parser.add_argument("--json", action="store_true",
                        help="print the outcome as one JSON object on standard output")
    parser.add_argument("--quiet", action="store_true", help="no progress, only errors")
    parser.add_argument("--version", action="version", help="show the version",
                        version=f"{PROGRAM} (clockfw) {os.environ.get('ZEL_VERSION', 'unknown')}")
    args, extra = parser.parse_known_args(argv)
    for word in extra:
        if word.startswith("-") and word != "-":
            usage_error(f"unknown option '{word.split('=')[0]}'")
    if extra:
        usage_error(f"unexpected '{extra[0]}'")
    if args.image is None:
        usage_error("no image given (an .elf or .bin file)")
    if not args.port:
        usage_error("no port given (--port DEVICE)")
    timeout = positive_seconds(args.timeout)
    if timeout is None:
        usage_error(f"bad --timeout '{args.timeout}': expected seconds above 0, at most "
                    f"{LONGEST_TIMEOUT_SECONDS:g}")
    args.timeout = timeout
    return args


def main(argv=None):
    args = parse_arguments(argv)
    logging.getLogger("xmodem").addHandler(logging.NullHandler())
    logging.getLogger("xmodem").propagate = False
    progress = Progress(sys.stderr, args.quiet)

    def log(text):
        if not args.quiet:
            print(text, file=sys.stderr)

    outcome = {"image": args.image, "port": args.port, "ok": False}
    started = time.monotonic()
    monitor = None
    try:
        try:
            first_page, pages, size = load_image(args.image)
            outcome.update(bytes=size, first_page=first_page, pages=len(pages))
            log(f"{args.image}: {size} bytes, {len(pages)} pages from "
                f"0x{page_address(first_page):08X}")
            for module in ("serial", "xmodem"):
                if importlib.util.find_spec(module) is None:
                    raise FlashError(f"cannot start: the Python module {module} is missing (run "
                                     "with /usr/bin/python3; ./run flash installs it)")
            import serial
            with open_port(args.port, args.timeout) as line:
                monitor = Monitor(line, args.port, args.timeout)
                try:
                    version = monitor.sync()
                    log(f"monitor on {args.port}: {version}")
                    outcome["monitor"] = version
                    program(monitor, first_page, pages, progress, log)
                except (serial.SerialException, OSError) as error:
                    raise FlashError(f"the line to {args.port} failed: "
                                     f"{serial_error_text(error)}") from None
                except KeyboardInterrupt:
                    if monitor.in_transfer:
                        # The monitor would retry its block for seconds; the next run's first
                        # command reaches it at once.
                        line.write(XMODEM_CANCEL + COMMAND_END)
                        line.flush()
                    raise
        except KeyboardInterrupt:
            raise FlashError("interrupted") from None
    except FlashError as error:
        if progress.live and not args.quiet:
            sys.stderr.write("\n")
        message = str(error)
        if monitor is not None:
            message += f"; {monitor.outcome()}"
        print(f"{PROGRAM}: {message}", file=sys.stderr)
        outcome["error"] = message
        if monitor is not None:
            outcome["gpnvm_boot_bit"] = monitor.boot_bit
        if args.json:
            print(json.dumps(outcome))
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
