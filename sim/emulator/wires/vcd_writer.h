// The recorded wires as a Value Change Dump: a header that names the board and the firmware,
// one-bit wires at a 1 ns timescale (an I2C clock phase is thousands of steps, a console bit
// 8681), the changes written as the run goes and none at or after the recording's limit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "emulator/wires/wire_recorder.h"

namespace sim::emu {

class VcdWriter final : public WaveSink {
public:
    // limit: virtual time in ticks at which the recording stops.
    VcdWriter(std::uint64_t limit) : limit_(limit) {}
    ~VcdWriter() override;
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;

    // Creates the file and writes its header; false with error when it cannot.
    bool open(const std::string& path, const std::string& firmware, std::string& error);
    void change(std::uint64_t at, Wire wire, bool high) override;
    void reached(std::uint64_t at) override;
    // Ends the file at `at` (or the limit, if earlier); false with error when a write failed.
    bool close(std::uint64_t at, std::string& error);

private:
    void timestamp(std::uint64_t at);

    std::uint64_t limit_;
    std::FILE* file_ = nullptr;
    std::string path_;
    std::optional<std::uint64_t> lastNs_;
};

}  // namespace sim::emu
