// The host board: what ::main sets up before it calls the program.
#pragma once

#include <optional>
#include <string>

namespace zel::host {

struct BoardOptions {
    bool chipPresent = true;
    std::string imagePath;     // the chip image; empty: the default one
    std::string i2cTracePath;  // empty: no trace
    bool pty = false;          // the console on a pseudo-terminal of its own
};

// Parses the command line; prints the usage and exits 0 for -h/--help, exits with a one-line
// hint (status 2) on a bad one.
BoardOptions parseOptions(int argc, char** argv);
// The same without printing or exiting: nullopt with problem for a bad command line; help set
// (and the rest not looked at) for -h/--help.
std::optional<BoardOptions> parseOptions(int argc, const char* const argv[], std::string& problem,
                                         bool& help);

// Run first: a closed standard output is reported (status 1), and closed standard streams are
// put on /dev/null so that no file opened later takes their place.
void checkStandardStreams();
// The console on this terminal, or on a new pseudo-terminal whose name goes to stderr.
void startConsole(bool pty);
// Writes what the console holds back (done before a sleep).
void flushConsole();
// Exits with status 1 and a message when the chip image cannot be used.
void startI2cBus(const BoardOptions& options);
void startTimer();

// Powering off: the terminal is restored, then the process exits with status.
[[noreturn]] void powerOff(int status);

// A program that sets the clock (clockset): its exit status at power-off tells whether the
// chip was written. Called first, by the build's choice for that program.
void setProgramSetsClock();
bool programSetsClock();
// The I2C bus saw a write reach the clock chip's image.
void noteChipWritten();
// The exit status of a board that powers off normally (end of input, hang-up, SIGTERM): 0, or
// for a program that sets the clock and never wrote the chip, kNotSetStatus. Signal-safe.
int powerOffStatus();
inline constexpr int kNotSetStatus = 3;

}  // namespace zel::host
