// I2C bus 0 of the host board: the clock chip model answers at its address, and every write
// that reaches its registers is saved to the chip image at once, as the battery keeps it.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/board.h"
#include "kit/i2c.h"
#include "pcf8563/image.h"
#include "pcf8563/pcf8563.h"

namespace zel::host {

namespace {

struct HostBus {
    std::optional<sim::Pcf8563> chip;
    std::string imagePath;
    std::int64_t chipTimeNs = 0;  // wall clock up to which the chip has counted
    std::FILE* trace = nullptr;
};
HostBus hostBus;

[[noreturn]] void imageFailure(const std::string& message) {
    std::fprintf(::stderr, "%s\n", message.c_str());
    powerOff(1);
}

void bringChipForward(std::int64_t nowNs) {
    if (nowNs > hostBus.chipTimeNs) {
        hostBus.chip->elapse(static_cast<std::uint64_t>(nowNs - hostBus.chipTimeNs));
        hostBus.chipTimeNs = nowNs;
    }
}

void saveChip() {
    std::string error;
    if (!sim::saveImage(hostBus.imagePath, sim::imageOf(*hostBus.chip, hostBus.chipTimeNs),
                        error)) {
        imageFailure(error);
    }
}

void traceTransfer(std::uint32_t address, const std::uint8_t* send, std::uint32_t sendLength,
                   const std::uint8_t* receive, std::uint32_t received, std::uint32_t asked) {
    if (hostBus.trace == nullptr) return;
    std::fprintf(hostBus.trace, "%02x %s w", static_cast<unsigned>(address),
                 hostBus.chip && address == sim::Pcf8563::kAddress ? "ack" : "nack");
    for (std::uint32_t i = 0; i < sendLength; ++i) std::fprintf(hostBus.trace, " %02x", send[i]);
    std::fprintf(hostBus.trace, " r%u/%u", static_cast<unsigned>(received),
                 static_cast<unsigned>(asked));
    for (std::uint32_t i = 0; i < received; ++i) std::fprintf(hostBus.trace, " %02x", receive[i]);
    std::fputc('\n', hostBus.trace);
    std::fflush(hostBus.trace);
}

std::int32_t transfer(I2cBus*, std::uint32_t address, const std::uint8_t* send,
                      std::uint32_t sendLength, std::uint8_t* receive, std::uint32_t receiveSize,
                      std::uint32_t) {
    std::uint32_t received = 0;
    if (hostBus.chip && address == sim::Pcf8563::kAddress) {
        bringChipForward(sim::wallClockNs());
        sim::Pcf8563& chip = *hostBus.chip;
        chip.start(false);
        for (std::uint32_t i = 0; i < sendLength; ++i) chip.write(send[i]);
        if (receiveSize > 0) {
            chip.start(true);
            for (; received < receiveSize; ++received) receive[received] = chip.read();
        }
        chip.stop();
        if (chip.takeWritten()) saveChip();
    }
    traceTransfer(address, send, sendLength, receive, received, receiveSize);
    return static_cast<std::int32_t>(received);
}

const I2cBusOps busOps = {nullptr, transfer};

}  // namespace

void startI2cBus(const BoardOptions& options) {
    if (!options.i2cTracePath.empty()) {
        hostBus.trace = std::fopen(options.i2cTracePath.c_str(), "a");
        if (hostBus.trace == nullptr) {
            std::fprintf(::stderr, "cannot open the I2C trace %s\n", options.i2cTracePath.c_str());
            std::exit(1);
        }
    }
    if (!options.chipPresent) return;

    const bool defaultImage = options.imagePath.empty();
    hostBus.imagePath = defaultImage ? sim::defaultImagePath() : options.imagePath;
    const std::int64_t now = sim::wallClockNs();
    sim::ChipImage image{};
    std::string error;
    switch (sim::loadImage(hostBus.imagePath, image, error)) {
    case sim::ImageLoad::Loaded:
        break;
    case sim::ImageLoad::Refused:
        imageFailure(error);
    case sim::ImageLoad::Missing:
        // A chip with a fresh battery starts counting now.
        if (defaultImage && !sim::ensureParentDirectory(hostBus.imagePath, error)) {
            imageFailure(error);
        }
        image = sim::freshImage(now);
        if (!sim::saveImage(hostBus.imagePath, image, error)) imageFailure(error);
        break;
    }
    hostBus.chip.emplace(sim::chipAt(image, now));
    hostBus.chipTimeNs = now;
}

}  // namespace zel::host

namespace zel {
I2cBus i2cBus0At91 = {&host::busOps, nullptr, false, false};
}
