// The host board: what ::main sets up before it calls the program.
#pragma once

#include <optional>
#include <string>

namespace zel::host {

struct BoardOptions {
    bool chipPresent = true;
    std::string imagePath;     // the chip image; empty: the default one
    std::string i2cTracePath;  // empty: no trace
};

// Parses the command line; prints the usage and exits 0 for -h/--help, exits with a one-line
// hint (status 2) on a bad one.
BoardOptions parseOptions(int argc, char** argv);
// The same without printing or exiting: nullopt with problem for a bad command line; help set
// (and the rest not looked at) for -h/--help.
std::optional<BoardOptions> parseOptions(int argc, const char* const argv[], std::string& problem,
                                         bool& help);

void startConsole();
// Exits with status 1 and a message when the chip image cannot be used.
void startI2cBus(const BoardOptions& options);
void startTimer();

// Powering off: the terminal is restored, then the process exits with status.
[[noreturn]] void powerOff(int status);

}  // namespace zel::host
