// I2C bus 0 of the host board: the clock chip model answers at its address. The chip image is
// the one chip of every program that uses it: each transfer takes the image's lock, sees what
// another program saved, and saves at once what it wrote, as the battery keeps it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/i2c_trace.h"
#include "host/board.h"
#include "kit/i2c.h"
#include "pcf8563/chip_file.h"
#include "pcf8563/image.h"
#include "pcf8563/pcf8563.h"

namespace zel::host {

namespace {

struct HostBus {
    std::optional<sim::ChipFile> chip;
    std::int64_t chipTimeNs = 0;  // wall clock up to which the chip has counted
    sim::cli::I2cTraceFile trace;
    std::chrono::steady_clock::time_point startedAt;  // time 0 of the trace
};
HostBus hostBus;

[[noreturn]] void imageFailure(const std::string& message) {
    std::fprintf(::stderr, "%s\n", message.c_str());
    powerOff(1);
}

// Opens the transfer on the chip as the image has it now.
sim::Pcf8563& beginTransfer(std::int64_t nowNs) {
    std::string error;
    bool reread = false;
    if (!hostBus.chip->begin(nowNs, reread, error)) imageFailure(error);
    sim::Pcf8563& chip = hostBus.chip->chip();
    if (!reread && nowNs > hostBus.chipTimeNs) {
        chip.elapse(static_cast<std::uint64_t>(nowNs - hostBus.chipTimeNs));
    }
    if (reread || nowNs > hostBus.chipTimeNs) hostBus.chipTimeNs = nowNs;
    return chip;
}

void endTransfer() {
    std::string error;
    if (!hostBus.chip->end(hostBus.chipTimeNs, error)) imageFailure(error);
}

void traceTransfer(std::uint32_t address, bool acknowledged, const std::uint8_t* send,
                   std::uint32_t sendLength, const std::uint8_t* receive, std::uint32_t received) {
    if (!hostBus.trace.isOpen()) return;
    const auto since = std::chrono::steady_clock::now() - hostBus.startedAt;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A transfer that is not acknowledged moves no data byte.
    if (!acknowledged) sendLength = 0;
    hostBus.trace.write({static_cast<std::uint64_t>(ns),
                         static_cast<std::uint8_t>(address),
                         acknowledged,
                         {send, sendLength},
                         {receive, received}});
}

std::int32_t transfer(I2cBus*, std::uint32_t address, const std::uint8_t* send,
                      std::uint32_t sendLength, std::uint8_t* receive, std::uint32_t receiveSize,
                      std::uint32_t) {
    std::uint32_t received = 0;
    const bool acknowledged = hostBus.chip && address == sim::Pcf8563::kAddress;
    if (acknowledged) {
        sim::Pcf8563& chip = beginTransfer(sim::wallClockNs());
        chip.start(false);
        for (std::uint32_t i = 0; i < sendLength; ++i) chip.write(send[i]);
        if (receiveSize > 0) {
            chip.start(true);
            for (; received < receiveSize; ++received) receive[received] = chip.read();
        }
        chip.stop();
        endTransfer();
    }
    traceTransfer(address, acknowledged, send, sendLength, receive, received);
    return static_cast<std::int32_t>(received);
}

const I2cBusOps busOps = {nullptr, transfer};

}  // namespace

void startI2cBus(const BoardOptions& options) {
    hostBus.startedAt = std::chrono::steady_clock::now();
    if (std::string error;
        !options.i2cTracePath.empty() && !hostBus.trace.open(options.i2cTracePath, error)) {
        std::fprintf(::stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    if (!options.chipPresent) return;

    // The default image's folder is made; a folder named by the user must exist.
    const bool defaultImage = options.imagePath.empty();
    const std::string path = defaultImage ? sim::defaultImagePath() : options.imagePath;
    const std::int64_t now = sim::wallClockNs();
    std::string error;
    if (!hostBus.chip.emplace().open(path, defaultImage, now, error)) imageFailure(error);
    hostBus.chipTimeNs = now;
}

}  // namespace zel::host

namespace zel {
I2cBus i2cBus0At91 = {&host::busOps, nullptr, false, false};
}
