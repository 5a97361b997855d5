#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/board.h"
#include "pcf8563/image.h"

namespace zel::host {

namespace {

void printUsage(std::FILE* out, const char* program) {
    std::fprintf(out,
                 "usage: %s [--rtc FILE | --no-rtc] [--trace-i2c FILE] [--help]\n"
                 "  --rtc FILE        the clock chip's image file (default: %s)\n"
                 "  --no-rtc          no clock chip: nothing answers at 0x51 on I2C bus 0\n"
                 "  --trace-i2c FILE  append a line for every I2C transfer to FILE\n"
                 "  --help            show this text\n"
                 "The console is this terminal; Ctrl-C or the end of input powers the board off.\n",
                 program, sim::defaultImagePath().c_str());
}

[[noreturn]] void usageError(const char* program, const char* problem, const char* argument) {
    std::fprintf(::stderr, "%s: %s: %s\n", program, problem, argument);
    printUsage(::stderr, program);
    std::exit(2);
}

}  // namespace

BoardOptions parseOptions(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    const char* program = slash != nullptr ? slash + 1 : argv[0];
    BoardOptions options;
    bool rtcGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            printUsage(::stdout, program);
            std::exit(0);
        } else if (arg == "--no-rtc") {
            options.chipPresent = false;
        } else if (arg == "--rtc" || arg == "--trace-i2c") {
            if (i + 1 >= argc) usageError(program, "missing FILE after", argv[i]);
            (arg == "--rtc" ? options.imagePath : options.i2cTracePath) = argv[++i];
            rtcGiven = rtcGiven || arg == "--rtc";
        } else {
            usageError(program, "unknown option", argv[i]);
        }
    }
    if (rtcGiven && !options.chipPresent) {
        usageError(program, "choose one of", "--rtc, --no-rtc");
    }
    return options;
}

}  // namespace zel::host
