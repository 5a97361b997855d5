// The I2C trace that --trace-i2c FILE writes, the same on the host board and in the emulator:
// one line per transfer,
//     TIME ADDRESS ack|nack w [BYTE ...] r [BYTE ...]
// TIME in seconds since the board started (9 decimals), ADDRESS the 7-bit address and BYTEs in
// two lower-case hex digits: the bytes written after the address byte (the register address
// first) and the bytes read. docs/i2c-trace.md describes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace sim::cli {

struct I2cTraceLine {
    std::uint64_t atNs;
    std::uint8_t address;
    bool acknowledged;
    std::span<const std::uint8_t> written;
    std::span<const std::uint8_t> read;
};

std::string formatI2cTrace(const I2cTraceLine& line);

// A trace file: created (or truncated) on open, each line flushed as it is written.
class I2cTraceFile {
public:
    I2cTraceFile() = default;
    ~I2cTraceFile();
    I2cTraceFile(const I2cTraceFile&) = delete;
    I2cTraceFile& operator=(const I2cTraceFile&) = delete;

    // False with error (naming the file) when it cannot be created.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return file_ != nullptr; }
    void write(const I2cTraceLine& line);

private:
    std::FILE* file_ = nullptr;
};

}  // namespace sim::cli
