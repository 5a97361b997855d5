// Model of a PCF8563 real-time clock as an I2C slave: 16 registers with an auto-incrementing
// pointer, BCD time counting with carries, the century and voltage-low flags, and the time
// registers held still for the length of a transfer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

class Pcf8563 {
public:
    static constexpr std::uint8_t kAddress = 0x51;
    static constexpr std::size_t kRegisterCount = 16;
    using Registers = std::array<std::uint8_t, kRegisterCount>;

    explicit Pcf8563(const Registers& registers);

    const Registers& registers() const { return registers_; }
    // Nanoseconds since the last whole second of the chip's divider (0 .. 999999999).
    std::uint32_t subsecondNanoseconds() const { return subsecond_; }

    // Time passing on the chip's oscillator. While a transfer is open the passed time is
    // kept aside and counted in when the transfer ends.
    void elapse(std::uint64_t nanoseconds);

    // Bus side. start() is a START or repeated START addressed to the chip; the first byte
    // of a write transfer sets the register pointer, every further byte read or written
    // moves it on, wrapping from 0Fh to 00h. stop() ends the transfer.
    void start(bool read);
    void write(std::uint8_t byte);
    std::uint8_t read();
    void stop();

    // True once a transfer has written a register; cleared by takeWritten().
    bool takeWritten();

private:
    void countSeconds(std::uint64_t seconds);

    Registers registers_;
    std::uint32_t subsecond_ = 0;
    std::uint64_t pending_ = 0;  // nanoseconds that passed during the open transfer
    std::uint8_t pointer_ = 0;
    bool inTransfer_ = false;
    bool expectPointer_ = false;
    bool written_ = false;
};

}  // namespace sim
