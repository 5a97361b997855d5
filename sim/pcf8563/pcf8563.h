// Model of a PCF8563 real-time clock as an I2C slave: 16 registers with an auto-incrementing
// pointer, BCD time counting with carries, the century and voltage-low flags, and the time
// registers held still for the length of a transfer.
//
// Choices where the model goes its own way (docs/chip-image.md has the full list):
// - Every register stores all 8 bits as written; bits the chip leaves unimplemented are kept
//   as they are while the time counts.
// - A time field holding a value out of range counts on from its decoded value (tens nibble
//   times 10 plus units nibble): below the field's last value it steps to the next value,
//   written as proper BCD; at or above it, it wraps to its first value and carries.
// - Months outside 1..12 have 31 days.
// - STOP (bit 5 of 00h) holds the divider at zero and the time still; the timer, alarm and
//   clock output are not modelled.
// - The whole time that passed during a transfer is counted in at its end, however long.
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

    // Register addresses.
    static constexpr std::uint8_t kControlStatus1 = 0x00;
    static constexpr std::uint8_t kControlStatus2 = 0x01;
    static constexpr std::uint8_t kVlSeconds = 0x02;
    static constexpr std::uint8_t kMinutes = 0x03;
    static constexpr std::uint8_t kHours = 0x04;
    static constexpr std::uint8_t kDays = 0x05;
    static constexpr std::uint8_t kWeekdays = 0x06;
    static constexpr std::uint8_t kCenturyMonths = 0x07;
    static constexpr std::uint8_t kYears = 0x08;
    static constexpr std::uint8_t kMinuteAlarm = 0x09;
    static constexpr std::uint8_t kHourAlarm = 0x0A;
    static constexpr std::uint8_t kDayAlarm = 0x0B;
    static constexpr std::uint8_t kWeekdayAlarm = 0x0C;
    static constexpr std::uint8_t kClkoutControl = 0x0D;
    static constexpr std::uint8_t kTimerControl = 0x0E;
    static constexpr std::uint8_t kTimer = 0x0F;

    // Register bits.
    static constexpr std::uint8_t kStop = 0x20;        // in 00h
    static constexpr std::uint8_t kVoltageLow = 0x80;  // in 02h
    static constexpr std::uint8_t kCentury = 0x80;     // in 07h
    static constexpr std::uint8_t kSecondsMask = 0x7F;
    static constexpr std::uint8_t kMinutesMask = 0x7F;
    static constexpr std::uint8_t kHoursMask = 0x3F;
    static constexpr std::uint8_t kDaysMask = 0x3F;
    static constexpr std::uint8_t kWeekdaysMask = 0x07;
    static constexpr std::uint8_t kMonthsMask = 0x1F;
    static constexpr std::uint8_t kYearsMask = 0xFF;

    static constexpr std::uint32_t kNanosecondsPerSecond = 1000000000U;

    explicit Pcf8563(const Registers& registers);

    const Registers& registers() const { return registers_; }
    // Nanoseconds since the last whole second of the chip's divider (0 .. 999999999).
    std::uint32_t subsecondNanoseconds() const { return subsecond_; }
    // Time that passed during the open transfer, not yet counted in (0 outside a transfer).
    std::uint64_t pendingNanoseconds() const { return pending_; }
    bool inTransfer() const { return inTransfer_; }
    std::uint8_t pointer() const { return pointer_; }
    bool stopped() const { return (registers_[kControlStatus1] & kStop) != 0; }

    // Time passing on the chip's oscillator. While a transfer is open the passed time is
    // kept aside and counted in when the transfer ends. While STOP is set it is lost.
    void elapse(std::uint64_t nanoseconds);

    // Bus side. start() is a START or repeated START addressed to the chip; the first byte
    // of a write transfer sets the register pointer, every further byte read or written
    // moves it on, wrapping from 0Fh to 00h. stop() ends the transfer.
    // The pointer byte's upper four bits are ignored. The direction given to start() only
    // decides whether a pointer byte comes first; outside a transfer written bytes are
    // ignored and reads answer FFh, as an idle bus would.
    void start(bool read);
    void write(std::uint8_t byte);
    std::uint8_t read();
    void stop();

    // True once a transfer has written a register; cleared by takeWritten().
    bool takeWritten();

private:
    void countSeconds(std::uint64_t seconds);
    void countNanoseconds(std::uint64_t nanoseconds);
    void writeRegister(std::uint8_t address, std::uint8_t value);
    void restartDivider();
    bool atMidnight() const;
    void stepSecond();
    void stepDay();
    unsigned daysInMonth() const;
    // Steps the field (the masked bits of a register) from first to last; true on the wrap.
    bool stepField(std::uint8_t address, std::uint8_t mask, unsigned first, unsigned last);

    Registers registers_;
    std::uint32_t subsecond_ = 0;
    std::uint64_t pending_ = 0;  // nanoseconds that passed during the open transfer
    std::uint8_t pointer_ = 0;
    bool inTransfer_ = false;
    bool expectPointer_ = false;
    bool written_ = false;
};

}  // namespace sim
