/*
 * Turns the command line into Options in one pass over the arguments, then checks what depends on
 * several of them. The first bad argument ends the pass with a message in error; the checks for a
 * missing image and for clashing options wait until all arguments are known, so their order on the
 * line does not matter.
 */
#include "emulator/options.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "emulator/virtual_clock.h"

namespace sim::emu {

namespace {

// Positive seconds, fractions allowed, up to about a year of virtual time.
std::optional<std::uint64_t> parseSeconds(const char* text) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    constexpr double kLongest = 366.0 * 24 * 3600;
    // The whole text must be a number: end == text means that no number was found, and a character
    // left at end refuses input such as "1.5s". NaN needs isfinite, because both comparisons with
    // it are false.
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0 || value > kLongest) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(
        std::llround(value * static_cast<double>(VirtualClock::kTicksPerSecond)));
}

}  // namespace

const char* usageText() {
    return "usage: emulate IMAGE.elf [--rtc FILE | --no-rtc] [--input FILE] [--seconds N] "
           "[--realtime]\n"
           "               [--trace-i2c] [--help]\n"
           "Runs a firmware image of the AT91SAM9XE512 board; its console is this terminal.\n"
           "  --rtc FILE    the clock chip's image file (default: the host board's chip image)\n"
           "  --no-rtc      no clock chip on I2C bus 0\n"
           "  --input FILE  the bytes that the console receives; without --seconds the run ends\n"
           "                once the firmware has taken none for 2 virtual seconds (after the\n"
           "                last byte, or when it stops reading)\n"
           "  --seconds N   stop after N seconds of virtual time\n"
           "  --realtime    pace virtual time to the wall clock (always so when the input is a "
           "terminal)\n"
           "  --trace-i2c   list every I2C transfer in the report\n"
           "Exit status: 0 run ended as asked, 1 cannot run (arguments, image, chip image),\n"
           "2 the firmware made an access the board does not allow, 3 the firmware reported a "
           "trap,\n"
           "4 a stack guard word was overwritten.\n";
}

std::optional<Options> parseOptions(int argc, const char* const argv[], std::string& error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // An option that takes a value but stands last matches no branch of its own and falls to
        // the one for a leading dash, whose message therefore also speaks of a missing value.
        const bool hasValue = i + 1 < argc;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--no-rtc") {
            options.noRtc = true;
        } else if (argument == "--realtime") {
            options.realtime = true;
        } else if (argument == "--trace-i2c") {
            options.traceI2c = true;
        } else if (argument == "--rtc" && hasValue) {
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash, and skipped by the loop. When an option is repeated, the last value wins.
            options.rtcImage = argv[++i];
        } else if (argument == "--input" && hasValue) {
            options.input = argv[++i];
        } else if (argument == "--seconds" && hasValue) {
            options.stopAt = parseSeconds(argv[++i]);
            if (!options.stopAt) {
                error = std::string("--seconds needs a positive number of seconds, not '") +
                        argv[i] + "'";
                return std::nullopt;
            }
        } else if (argument.starts_with("-")) {
            error = "unknown option or missing value: " + std::string(argument);
            return std::nullopt;
        } else if (options.image.empty()) {
            options.image = argument;
        } else {
            error = "only one image can run: " + std::string(argument);
            return std::nullopt;
        }
    }
    // Help is answered before the image is required, so --help alone is valid; a bad argument
    // anywhere on the line has already failed above.
    if (options.help) {
        return options;
    }
    if (options.image.empty()) {
        error = "no image given";
        return std::nullopt;
    }
    if (options.noRtc && options.rtcImage) {
        error = "--rtc and --no-rtc exclude each other";
        return std::nullopt;
    }
    return options;
}

}  // namespace sim::emu
