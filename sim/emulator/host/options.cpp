/*
 * Turns the argument vector of emulate into an Options value, or into nullopt and one message.
 * parseOptions loops over a cli::OptionScanner driven by kOptions, converts each value as it
 * arrives and stops at the first bad one. Rules that tie several options together are checked
 * after the loop, when all of them are known. The number helpers report failure without a text,
 * and parseOptions words the message around the offending value. The usage text is a separate
 * constant that the parser does not read.
 */
#include "emulator/host/options.h"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "emulator/core/virtual_clock.h"
#include "emulator/peripherals/eefc.h"

namespace sim::emu {

namespace {

// Positive seconds, fractions allowed, up to about a year of virtual time.
std::optional<std::uint64_t> parseSeconds(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    constexpr double kLongest = 366.0 * 24 * 3600;
    // No number at all leaves end at text, and trailing characters leave it short of the
    // terminator, so "5s" is refused. NaN needs isfinite, because both comparisons after it are
    // false for NaN and would let it through. The upper bound, 31,622,400 seconds, also limits the
    // product below before it becomes an integer.
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0 || value > kLongest) {
        return std::nullopt;
    }
    // A fraction such as 0.1 has no exact binary form, so a product can land just under a whole
    // tick; rounding keeps that tick where a plain cast would drop it. An input of 1.5 gives one
    // and a half times kTicksPerSecond.
    return static_cast<std::uint64_t>(
        std::llround(value * static_cast<double>(VirtualClock::kTicksPerSecond)));
}

// A TCP port, 1 .. 65535, in decimal.
std::optional<std::uint16_t> parsePort(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The range is tested on the long, before narrowing: 65537 cast first would become port 1. A
    // number too large for a long comes back as LONG_MAX and fails the same test. Base 10 reads
    // "080" as 80 and stops at the x of "0x50", which is then refused as trailing text.
    if (end == text || *end != '\0' || value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// drop-reply=N (N from 1), drop-reply-after=COMMAND (a command's text, ending in '#') or
// flip-byte=ADDR (hexadecimal).
bool parseMonitorFault(std::string_view text, Options& options) {
    // The view is copied because strtoull needs a terminating null, which a string_view does not
    // promise. A leading minus is refused by hand, since strtoull accepts it and wraps:
    // "-18446744073709551615" would come back as 1. The output is written even when the result is
    // false, so it counts only after a true result.
    const auto number = [](std::string_view digits, int base, std::uint64_t& value) {
        const std::string copy(digits);
        char* end = nullptr;
        value = std::strtoull(copy.c_str(), &end, base);
        return !copy.empty() && copy[0] != '-' && *end == '\0';
    };
    std::uint64_t value = 0;
    // The 11 is the length of "drop-reply=" and has to change with it. Zero is refused because it
    // is the field's value when the option is absent. A number that overflows becomes the largest
    // 64-bit value and fails the 32-bit limit.
    if (text.starts_with("drop-reply=") && number(text.substr(11), 10, value) && value >= 1 &&
        value <= 0xFFFF'FFFF) {
        options.monitorDropReply = static_cast<unsigned>(value);
        return true;
    }
    constexpr std::string_view kAfter = "drop-reply-after=";
    // The size test asks for at least one character before the closing '#': "drop-reply-after=W#"
    // passes and "drop-reply-after=#" does not. The '#' stays in the stored text.
    if (text.starts_with(kAfter) && text.size() > kAfter.size() + 1 && text.ends_with('#')) {
        options.monitorDropReplyAfter = std::string(text.substr(kAfter.size()));
        return true;
    }
    // Base 16 takes the address with or without 0x, so "flip-byte=200000" and "flip-byte=0x200000"
    // both store 0x200000. The field is optional, which keeps address 0 distinct from no fault.
    if (text.starts_with("flip-byte=") && number(text.substr(10), 16, value) &&
        value <= 0xFFFF'FFFF) {
        options.monitorFlipByte = static_cast<std::uint32_t>(value);
        return true;
    }
    return false;
}

// Codes for options without a single-letter form. They start at 256, above every unsigned char, so
// none can equal a letter such as 'h' in the same switch. A new option needs an enumerator here, a
// row in kOptions and a case in parseOptions.
enum LongOnly {
    kRtc = 256,
    kNoRtc,
    kInput,
    kSeconds,
    kRealtime,
    kTraceI2c,
    kReport,
    kGdb,
    kAllowResets,
    kI2cFault,
    kFlash,
    kPty,
    kNoWait,
    kErase,
    kMonitorFault,
    kFlashBusyFactor,
    kVcd,
    kVcdSeconds,
    kInputPace,
};

// Rows in the layout of getopt_long: the name, whether a value follows, a null flag so that the
// code is returned rather than stored, and the code. The cases in parseOptions that use the value
// without a null test all belong to required_argument rows, so the second column must stay in step
// with them. The zero row ends the table and must remain last.
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"rtc", required_argument, nullptr, kRtc},
    {"no-rtc", no_argument, nullptr, kNoRtc},
    {"input", required_argument, nullptr, kInput},
    {"seconds", required_argument, nullptr, kSeconds},
    {"realtime", no_argument, nullptr, kRealtime},
    {"trace-i2c", required_argument, nullptr, kTraceI2c},
    {"report", required_argument, nullptr, kReport},
    {"gdb", required_argument, nullptr, kGdb},
    {"allow-resets", no_argument, nullptr, kAllowResets},
    {"i2c-fault", required_argument, nullptr, kI2cFault},
    {"flash", required_argument, nullptr, kFlash},
    {"pty", no_argument, nullptr, kPty},
    {"no-wait", no_argument, nullptr, kNoWait},
    {"erase", no_argument, nullptr, kErase},
    {"monitor-fault", required_argument, nullptr, kMonitorFault},
    {"flash-busy-factor", required_argument, nullptr, kFlashBusyFactor},
    {"vcd", required_argument, nullptr, kVcd},
    {"vcd-seconds", required_argument, nullptr, kVcdSeconds},
    {"input-pace", required_argument, nullptr, kInputPace},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

// Adjacent literals are joined into one string, so each printed line has to carry its own newline.
// The result has static storage and is not to be freed. Defaults and limits are typed in by hand:
// the 60 seconds of --vcd-seconds and the line pace repeat the initial values in Options and must
// follow them.
const char* usageText() {
    return "usage: emulate IMAGE.elf|IMAGE.bin [--rtc FILE | --no-rtc] [--input FILE]\n"
           "               [--pty [--no-wait]] [--seconds N] [--realtime] [--trace-i2c FILE]\n"
           "               [--report FILE] [--gdb PORT] [--allow-resets] [--i2c-fault FAULT]...\n"
           "               [--vcd FILE [--vcd-seconds N]] [--input-pace line|typist]\n"
           "               [-h | --help] [--version]\n"
           "       emulate --flash FILE [--erase] [the same options]\n"
           "Runs a firmware image of the AT91SAM9XE512 board; its console is this terminal.\n"
           "  --flash FILE      boot from the flash kept in FILE (a blank chip when missing):\n"
           "                    its image when GPNVM 3 is set, else the ROM's boot program;\n"
           "                    changes are saved there\n"
           "  --erase           erase the flash file first, as the chip's erase pin does: every\n"
           "                    byte, lock bit and GPNVM bit cleared, so the board starts in its\n"
           "                    boot program\n"
           "  --pty             the console on a pseudo-terminal, named on standard error as\n"
           "                    'console: PATH'; the board is held in reset until a program\n"
           "                    opens PATH; paced to the wall clock, ends on a signal\n"
           "  --no-wait         with --pty: start the board at once\n"
           "  --rtc FILE        the clock chip's image file (default: the host board's chip "
           "image)\n"
           "  --no-rtc          no clock chip on I2C bus 0\n"
           "  --input FILE      the bytes that the console receives; without --seconds the run\n"
           "                    ends once the firmware has taken none for 2 virtual seconds\n"
           "                    (after the last byte, or when it stops reading)\n"
           "  --input-pace line|typist\n"
           "                    line: each input byte completes one character time after the\n"
           "                    previous one, read or not (an unread byte is overrun and lost);\n"
           "                    typist: the next byte comes one character time after the\n"
           "                    firmware took the previous one (default: line)\n"
           "  --seconds N       stop after N seconds of virtual time\n"
           "  --realtime        pace virtual time to the wall clock (always so when the input\n"
           "                    is a terminal)\n"
           "  --trace-i2c FILE  write a line for every I2C transfer to FILE\n"
           "  --report FILE     write the report as JSON to FILE (the text report still goes to\n"
           "                    standard error)\n"
           "  --gdb PORT        halt at the reset vector and wait for a debugger on\n"
           "                    127.0.0.1:PORT (GDB remote protocol)\n"
           "  --allow-resets    a watchdog reset restarts the board (else it is a fault)\n"
           "  --i2c-fault FAULT a fault of I2C bus 0, bytes on the bus counted over the run\n"
           "                    from 1: nack-at=K (byte K, or the first after it that the\n"
           "                    slave acknowledges, is not), stretch=US[@K] (the slave holds\n"
           "                    SCL low US microseconds in byte K, default 1), sda-low or\n"
           "                    sda-low@K (a slave holds SDA low from power-on, or from the\n"
           "                    STOP after byte K, until nine clocks with SDA released);\n"
           "                    may be given more than once\n"
           "  --vcd FILE        write the wires TWCK, TWD, DTXD and DRXD to FILE as a Value\n"
           "                    Change Dump (1 ns steps of virtual time), as the run goes\n"
           "  --vcd-seconds N   the dump covers the first N virtual seconds (default 60)\n"
           "  --monitor-fault drop-reply=N | drop-reply-after=COMMAND | flip-byte=ADDR\n"
           "                    (tests) the boot program leaves out its Nth answer, or the\n"
           "                    first one once COMMAND (its text, e.g. WFFFFFA04,5A000103#)\n"
           "                    runs, or inverts every byte it writes at ADDR (hexadecimal)\n"
           "  --flash-busy-factor N\n"
           "                    (tests) the flash controller stays busy N times as long as it\n"
           "                    does (1 to 1000)\n"
           "  -h, --help        show this text\n"
           "  --version         show the name and the version\n"
           "Exit status: 0 run ended as asked, 1 cannot run (image, chip image, host error),\n"
           "2 bad usage, or the firmware made an access the board does not allow,\n"
           "3 the firmware reported a trap, 4 a stack guard word was overwritten.\n";
}

// The error text has meaning only when the result is nullopt. Repeating an option that takes a
// value keeps the last one, except for --i2c-fault, which accumulates, and --monitor-fault, whose
// three forms fill separate fields and so can be combined.
std::optional<Options> parseOptions(int argc, const char* const argv[], std::string& error) {
    Options options;
    cli::OptionScanner scanner(argc, argv, "h", kOptions);
    for (int found; (found = scanner.next()) != -1;) {
        const char* value = scanner.value();
        switch (found) {
        case 'h':
            // Returning at once skips the checks after the loop, so help works without an image. A
            // bad value ahead of -h still fails, because options are handled in order.
            options.help = true;
            return options;
        case kNoRtc:
            options.noRtc = true;
            break;
        case kRealtime:
            options.realtime = true;
            break;
        case kTraceI2c:
            options.traceI2c = value;
            break;
        case kReport:
            options.reportPath = value;
            break;
        case kRtc:
            options.rtcImage = value;
            break;
        case kInput:
            options.input = value;
            break;
        case kSeconds:
            options.stopAt = parseSeconds(value);
            if (!options.stopAt) {
                error = std::string("--seconds needs a positive number of seconds, not '") + value +
                        "'";
                return std::nullopt;
            }
            break;
        case kAllowResets:
            options.allowResets = true;
            break;
        case kI2cFault: {
            // parseI2cFault is handed the error string itself, so no message is composed here.
            const std::optional<I2cFault> fault = parseI2cFault(value, error);
            if (!fault) {
                return std::nullopt;
            }
            options.i2cFaults.push_back(*fault);
            break;
        }
        case kFlash:
            options.flashFile = value;
            break;
        case kPty:
            options.pty = true;
            break;
        case kNoWait:
            options.noWait = true;
            break;
        case kErase:
            options.erase = true;
            break;
        case kInputPace:
            // The string_view makes == compare characters; a const char* against a literal would
            // compare addresses.
            if (std::string_view(value) == "line") {
                options.inputPace = InputPace::LineRate;
            } else if (std::string_view(value) == "typist") {
                options.inputPace = InputPace::Typist;
            } else {
                error = std::string("--input-pace takes line or typist, not '") + value + "'";
                return std::nullopt;
            }
            break;
        case kMonitorFault:
            if (!parseMonitorFault(value, options)) {
                error = std::string(
                            "--monitor-fault takes drop-reply=N, drop-reply-after=COMMAND or "
                            "flip-byte=ADDR, not '") +
                        value + "'";
                return std::nullopt;
            }
            break;
        case kFlashBusyFactor: {
            char* end = nullptr;
            const long factor = std::strtol(value, &end, 10);
            // The limit comes from Eefc, but the message below and the usage text both spell out
            // 1000, so a new limit has to be changed there as well.
            if (end == value || *end != '\0' || factor < 1 ||
                factor > static_cast<long>(Eefc::kLongestBusyFactor)) {
                error = std::string("--flash-busy-factor needs a whole number, 1 .. 1000, not '") +
                        value + "'";
                return std::nullopt;
            }
            options.flashBusyFactor = static_cast<unsigned>(factor);
            break;
        }
        case kVcd:
            options.vcd = value;
            break;
        case kVcdSeconds: {
            const std::optional<std::uint64_t> ticks = parseSeconds(value);
            if (!ticks) {
                error = std::string("--vcd-seconds needs a positive number of seconds, not '") +
                        value + "'";
                return std::nullopt;
            }
            // vcdTicks starts at 60 seconds, so its value cannot show whether the option was
            // given: --vcd-seconds 60 leaves the same number. The flag beside it records that for
            // the later check against --vcd.
            options.vcdTicks = *ticks;
            options.vcdTicksGiven = true;
            break;
        }
        case kGdb:
            options.gdbPort = parsePort(value);
            if (!options.gdbPort) {
                error = std::string("--gdb needs a TCP port, 1 .. 65535, not '") + value + "'";
                return std::nullopt;
            }
            break;
        // A code without a case ends here with the scanner's own text, and so would a row added to
        // kOptions but forgotten in this switch.
        default:
            error = scanner.problem();
            return std::nullopt;
        }
    }
    // Once the three operand checks have passed, there is either exactly one operand or a flash
    // file. Two images together with --flash get the "not both" message, because that test comes
    // before the count.
    const std::vector<std::string> operands = scanner.operands();
    if (operands.empty() && !options.flashFile) {
        error = "no image given (an ELF or .bin file, or --flash FILE)";
        return std::nullopt;
    }
    if (!operands.empty() && options.flashFile) {
        error =
            "give an image or --flash FILE, not both (program the flash file with the "
            "flash tool)";
        return std::nullopt;
    }
    if (operands.size() > 1) {
        error = "only one image can run: " + operands[1];
        return std::nullopt;
    }
    // With --flash the image name stays empty, so flashFile tells which kind of boot was asked
    // for.
    if (!operands.empty()) {
        options.image = operands.front();
    }
    // The remaining checks cover combinations, and only the first broken rule is reported. Here a
    // pseudo-terminal and an input file would each be the source of the console's incoming bytes.
    if (options.pty && options.input) {
        error = "--pty and --input exclude each other";
        return std::nullopt;
    }
    if (options.vcdTicksGiven && !options.vcd) {
        error = "--vcd-seconds needs --vcd FILE";
        return std::nullopt;
    }
    if (options.noWait && !options.pty) {
        error = "--no-wait needs --pty";
        return std::nullopt;
    }
    if (options.erase && !options.flashFile) {
        error = "--erase needs --flash FILE";
        return std::nullopt;
    }
    // Giving neither option is a third, valid case, the default chip image, which is why noRtc and
    // rtcImage are kept as separate fields.
    if (options.noRtc && options.rtcImage) {
        error = "--rtc and --no-rtc exclude each other";
        return std::nullopt;
    }
    return options;
}

}  // namespace sim::emu
