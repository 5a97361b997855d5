// The command line of emulate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim::emu {

struct Options {
    std::string image;
    std::optional<std::string> rtcImage;  // default: the host board's chip image
    bool noRtc = false;
    std::optional<std::string> input;
    std::optional<std::uint64_t> stopAt;  // virtual ticks
    bool realtime = false;
    bool traceI2c = false;
    bool help = false;
};

// nullopt with error when the arguments make no sense.
std::optional<Options> parseOptions(int argc, const char* const argv[], std::string& error);
const char* usageText();

}  // namespace sim::emu
