// The bytes that the board's console sends: passed on raw to the host, and watched for the
// firmware's trap line "\r\n*** trap: <name> at 0x<address>\r\n".
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstddef>
#include <string>

namespace sim::emu {

class ConsoleOutput {
public:
    explicit ConsoleOutput(std::FILE* sink) : sink_(sink) {}
    // A line that nobody may be listening on (a pseudo-terminal, written without blocking):
    // what it cannot take now waits, and beyond kLineBacklog bytes the oldest are lost, as the
    // bytes of a serial port are when no one is attached.
    static constexpr std::size_t kLineBacklog = 64 * 1024;
    explicit ConsoleOutput(int lineFd) : lineFd_(lineFd) {}

    void put(std::uint8_t byte);
    // Only the firmware writes trap lines: while the ROM's boot program has the line (sending
    // flash contents, say), nothing it sends is taken for one.
    void watchForTraps(bool on) {
        watching_ = on;
        line_.clear();
    }
    // False once the host side is gone (a closed pipe): nobody sees the console any more.
    bool flush();

    bool trapped() const { return !trap_.empty(); }
    // "<name> at 0x<address>" of the first trap line.
    const std::string& trap() const { return trap_; }
    std::uint64_t bytesSent() const { return sent_; }

private:
    std::FILE* sink_ = nullptr;
    int lineFd_ = -1;
    std::string backlog_;  // bytes for lineFd_ not yet taken
    bool watching_ = true;
    std::string line_;  // the bytes since the last line feed, up to a bound
    std::string trap_;
    std::uint64_t sent_ = 0;
};

}  // namespace sim::emu
