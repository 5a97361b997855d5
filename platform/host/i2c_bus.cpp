// I2C bus 0 of the host board: the clock chip model answers at its address. The chip image is
// the one chip of every program that uses it: each transfer takes the image's lock, sees what
// another program saved, and saves at once what it wrote, as the battery keeps it.
//
// Another program that holds the lock holds the bus: a transfer waits the bus time-out for it,
// then answers -1 and the program carries on, as on a bus that another master keeps busy. The
// holder is named once on standard error for each time the bus stays busy.
#include <errno.h>
#include <unistd.h>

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

constexpr int kBusTimeoutMs = static_cast<int>(kI2cBusTimeoutMs);

struct HostBus {
    bool chipPresent = false;
    std::string imagePath;
    bool makeFolder = false;
    std::optional<sim::ChipFile> chip;  // once the image was opened
    std::int64_t chipTimeNs = 0;        // wall clock up to which the chip has counted
    bool busyTold = false;              // the holder was named since the bus was last free
    sim::cli::I2cTraceFile trace;
    std::chrono::steady_clock::time_point startedAt;  // time 0 of the trace
};
HostBus hostBus;

[[noreturn]] void imageFailure(const std::string& message) {
    std::fprintf(::stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
    powerOff(1);
}

// The line that names the holder, once while the bus stays busy.
void tellBusy(const std::string& holder) {
    if (hostBus.busyTold) return;
    hostBus.busyTold = true;
    // On a raw terminal the line of its own begins below what the console wrote, and a line
    // feed alone would not return the cursor.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    std::fprintf(::stderr, "%s%s: the clock chip did not answer: its image %s is held by %s%s",
                 terminal ? "\r\n" : "", program_invocation_short_name, hostBus.imagePath.c_str(),
                 holder.c_str(), terminal ? "\r\n" : "\n");
}

// Opens the image, or tells that another program holds it; false then.
bool openChip(std::int64_t nowNs, int lockWaitMs) {
    std::string error;
    bool busy = false;
    sim::ChipFile& chip = hostBus.chip.emplace();
    if (chip.open(hostBus.imagePath, hostBus.makeFolder, nowNs, error, lockWaitMs, &busy)) {
        hostBus.chipTimeNs = nowNs;
        return true;
    }
    hostBus.chip.reset();
    if (!busy) imageFailure(error);
    tellBusy(error);
    return false;
}

// Opens the transfer on the chip as the image has it now; null while another program holds it.
sim::Pcf8563* beginTransfer(std::int64_t nowNs) {
    if (!hostBus.chip && !openChip(nowNs, kBusTimeoutMs)) return nullptr;
    std::string error;
    bool reread = false;
    bool busy = false;
    if (!hostBus.chip->begin(nowNs, reread, error, kBusTimeoutMs, &busy)) {
        if (!busy) imageFailure(error);
        tellBusy(error);
        return nullptr;
    }
    hostBus.busyTold = false;
    sim::Pcf8563& chip = hostBus.chip->chip();
    if (!reread && nowNs > hostBus.chipTimeNs) {
        chip.elapse(static_cast<std::uint64_t>(nowNs - hostBus.chipTimeNs));
    }
    if (reread || nowNs > hostBus.chipTimeNs) hostBus.chipTimeNs = nowNs;
    return &chip;
}

void endTransfer() {
    std::string error;
    bool saved = false;
    if (!hostBus.chip->end(hostBus.chipTimeNs, error, &saved)) imageFailure(error);
    if (saved) noteChipWritten();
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
    const bool acknowledged = hostBus.chipPresent && address == sim::Pcf8563::kAddress;
    if (acknowledged) {
        sim::Pcf8563* chip = beginTransfer(sim::wallClockNs());
        if (chip == nullptr) return -1;  // the bus was not obtained: nothing went on the wire
        chip->start(false);
        for (std::uint32_t i = 0; i < sendLength; ++i) chip->write(send[i]);
        if (receiveSize > 0) {
            chip->start(true);
            for (; received < receiveSize; ++received) receive[received] = chip->read();
        }
        chip->stop();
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
        std::fprintf(::stderr, "%s: %s\n", program_invocation_short_name, error.c_str());
        std::exit(1);
    }
    if (!options.chipPresent) return;

    // The default image's folder is made; a folder named by the user must exist.
    hostBus.chipPresent = true;
    hostBus.makeFolder = options.imagePath.empty();
    hostBus.imagePath = hostBus.makeFolder ? sim::defaultImagePath() : options.imagePath;
    // Held by another program now, the image is opened at the first transfer that finds it free.
    openChip(sim::wallClockNs(), kBusTimeoutMs);
}

}  // namespace zel::host

namespace zel {
I2cBus i2cBus0At91 = {&host::busOps, nullptr, false, false};
}
