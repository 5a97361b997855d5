/*
 * Turns the command line into the BoardOptions that the rest of the board is started from. One
 * parseOptions scans the arguments and reports through its result, problem and help, without
 * printing or exiting; the other calls it and turns that answer into help text, a usage error or
 * the options. The usage text depends on programSetsClock(), so setProgramSetsClock() has to run
 * before parsing.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command_line.h"
#include "host/board.h"
#include "pcf8563/image.h"

namespace zel::host {

namespace {

std::string usageText(const std::string& program) {
    // clockset reads the console and its exit status tells whether it set the chip; clockview
    // never reads it.
    const bool setter = programSetsClock();
    char text[1024];
    // The default image path has no fixed length; snprintf cuts a text that would pass 1023
    // characters instead of writing beyond the buffer.
    std::snprintf(
        text, sizeof text,
        "usage: %s [--rtc FILE | --no-rtc] [--trace-i2c FILE] [--pty] [-h | --help] [--version]\n"
        "  --rtc FILE        the clock chip's image file (default: %s)\n"
        "  --no-rtc          no clock chip: nothing answers at 0x51 on I2C bus 0\n"
        "  --trace-i2c FILE  write a line for every I2C transfer to FILE\n"
        "  --pty             the console on a new pseudo-terminal, named on stderr\n"
        "  -h, --help        show this text\n"
        "  --version         show the version\n"
        "%s"
        "Exit status: %s, 1 the chip image, the trace or the console cannot be used,\n"
        "2 bad usage%s.\n",
        program.c_str(), sim::defaultImagePath().c_str(),
        setter ? "The console is this terminal; Ctrl-C or the end of input powers the board off.\n"
               : "The console is this terminal; Ctrl-C powers the board off.\n",
        setter ? "0 the clock chip was set" : "0 powered off",
        setter ? ", 3 the dialogue ended without setting the chip (an answer refused,\nthe "
                 "chip not written, or the input ended before the last answer)"
               : "");
    return text;
}

// Values from 256 up lie above every character code, so a long-only option cannot be mistaken for
// a short one such as 'h'.
enum LongOnly { kRtc = 256, kNoRtc, kTraceI2c, kPty };

const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},      {"rtc", required_argument, nullptr, kRtc},
    {"no-rtc", no_argument, nullptr, kNoRtc}, {"trace-i2c", required_argument, nullptr, kTraceI2c},
    {"pty", no_argument, nullptr, kPty},      {nullptr, 0, nullptr, 0},
};

}  // namespace

std::optional<BoardOptions> parseOptions(int argc, const char* const argv[], std::string& problem,
                                         bool& help) {
    BoardOptions options;
    bool rtcGiven = false;
    help = false;
    sim::cli::OptionScanner scanner(argc, argv, "h", kOptions);
    for (int found; (found = scanner.next()) != -1;) {
        switch (found) {
        case 'h':
            // Returns at once, so a later bad argument or an --rtc/--no-rtc clash does not keep
            // the help from showing.
            help = true;
            return options;
        case kRtc:
            options.imagePath = scanner.value();
            // Noted apart from the path: an empty FILE leaves imagePath empty, yet must still
            // clash with --no-rtc.
            rtcGiven = true;
            break;
        case kNoRtc:
            options.chipPresent = false;
            break;
        case kTraceI2c:
            options.i2cTracePath = scanner.value();
            break;
        case kPty:
            options.pty = true;
            break;
        default:
            problem = scanner.problem();
            return std::nullopt;
        }
    }
    if (const std::vector<std::string> rest = scanner.operands(); !rest.empty()) {
        problem = "unexpected argument '" + rest.front() + "'";
        return std::nullopt;
    }
    // Checked after the scan, so the order of the two options does not matter.
    if (rtcGiven && !options.chipPresent) {
        problem = "--rtc and --no-rtc exclude each other";
        return std::nullopt;
    }
    return options;
}

BoardOptions parseOptions(int argc, char** argv) {
    const std::string program = sim::cli::programName(argc > 0 ? argv[0] : nullptr);
    std::string problem;
    bool help = false;
    const std::optional<BoardOptions> options = parseOptions(argc, argv, problem, help);
    // Help comes first: options holds a value in that case too, and would otherwise be returned as
    // a normal start.
    if (help) {
        sim::cli::printHelp(program, usageText(program));
        std::exit(0);
    }
    if (!options) std::exit(sim::cli::usageError(program, problem));
    return *options;
}

}  // namespace zel::host
