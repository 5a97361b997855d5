// libFuzzer target: any seven time registers read through time(). The answer is the count of
// the registers' BCD fields read as UTC (-1 when unconvertible), worked out here with the host
// calendar; a chip that hands over fewer than seven bytes gives the uptime instead. The input:
//   bytes 0..6   registers 02h..08h
//   byte 7       (optional) E0h..E7h: the time read delivers only (byte & 7) bytes
//   bytes 8..11  (optional) uptime in milliseconds, little-endian
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "caltime/time.h"
#include "chip_oracle.h"
#include "kit/i2c.h"
#include "pcf8563/pcf8563.h"
#include "rtc/pcf85xx.h"
#include "rtc/rtc.h"
#include "support/power_on.h"
#include "support/test_board.h"

namespace {

using Model = sim::Pcf8563;
constexpr std::uint32_t kChip = Model::kAddress;
constexpr std::uint8_t kTimeRegisters = Model::kVlSeconds;  // 02h..08h
constexpr std::uint32_t kTimeRead = Model::kYears - Model::kVlSeconds + 1;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

struct Chip {
    std::uint8_t registers[kTimeRead];
    std::uint32_t delivered;  // bytes that a time read hands over
};

// A chip that answers the status read and the time read; any other transfer is a fault.
std::int32_t answer(const Chip& chip, std::uint32_t address, const std::uint8_t* send,
                    std::uint32_t sendLength, std::uint8_t* receive, std::uint32_t receiveSize) {
    if (address != kChip) return 0;
    require(sendLength == 1 && send[0] == kTimeRegisters);
    require(receiveSize == 1 || receiveSize == kTimeRead);
    const std::uint32_t count = receiveSize == kTimeRead ? chip.delivered : receiveSize;
    std::memcpy(receive, chip.registers, count);
    return static_cast<std::int32_t>(count);
}

void freshBoard(std::uint32_t uptimeMs) {
    testboard::powerOn();
    testboard::setMilliseconds(uptimeMs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kTimeRead) return 0;
    Chip chip{};
    std::memcpy(chip.registers, data, kTimeRead);
    chip.delivered = size > 7 && data[7] >= 0xE0 ? data[7] & 7u : kTimeRead;
    std::uint32_t uptimeMs = 0;
    for (std::size_t i = 8; i < size && i < 12; ++i)
        uptimeMs |= std::uint32_t{data[i]} << (8 * (i - 8));

    freshBoard(uptimeMs);
    testboard::setI2cHandler([&chip](std::uint32_t address, const std::uint8_t* send,
                                     std::uint32_t sendLength, std::uint8_t* receive,
                                     std::uint32_t receiveSize) {
        return answer(chip, address, send, sendLength, receive, receiveSize);
    });
    auto* slave = static_cast<zel::I2cSlave*>(zel::rtcI2cPcf85xx.control);
    require(zel::ZelRegisterI2cSlave(slave, &zel::i2cBus0At91) == 0);
    require(zel::ZelRegisterRtc(&zel::rtcI2cPcf85xx) == 0);

    std::uint32_t status = 0;
    require(zel::ZelRtcGetStatus(&status) == 0);
    require(status == ((data[0] & Model::kVoltageLow) != 0 ? zel::RtcStatusVoltageLow : 0u));

    const fuzzoracle::ChipFields fields = fuzzoracle::decode(chip.registers);
    const std::int32_t expected = chip.delivered == kTimeRead
                                      ? fuzzoracle::countOf(fields)
                                      : static_cast<std::int32_t>(uptimeMs / 1000u);
    zel::time_t stored = 12345;
    require(zel::time(&stored) == expected);
    require(stored == expected);
    require(testboard::heapInUse() == 0);  // the record time() takes is given back

    zel::tm read{};
    read.tm_yday = -77;
    read.tm_isdst = -88;
    const int got = zel::ZelRtcGetTime(&read);
    if (chip.delivered != kTimeRead) {
        require(got == -1 && read.tm_sec == 0 && read.tm_year == 0);
    } else {
        require(got == 0);
        require(read.tm_sec == fields.sec && read.tm_min == fields.min &&
                read.tm_hour == fields.hour && read.tm_mday == fields.mday &&
                read.tm_wday == fields.wday && read.tm_mon == fields.mon &&
                read.tm_year == fields.year);
        require(read.tm_yday == -77 && read.tm_isdst == -88);  // not the driver's to write
    }
    testboard::setI2cHandler(nullptr);
    return 0;
}
