/*
 * Keeps a clock chip's registers counting and answers bus transfers on them. Time enters through
 * elapse(), is split into whole seconds and a remainder kept in subsecond_, and the seconds then
 * step the BCD fields with their carries. Between start() and stop() the time gathers in pending_
 * instead, so that a read of several bytes sees one moment; stop() feeds it back through elapse().
 * Writing the seconds or setting STOP discards both subsecond_ and pending_.
 */
#include "pcf8563/pcf8563.h"

#include <limits>

#include "pcf8563/bcd.h"
#include "pcf8563/chip_date.h"

namespace sim {

namespace {

constexpr std::uint64_t kSecondsPerDay = 86400;
constexpr std::uint8_t kPointerMask = 0x0F;
constexpr std::uint8_t kIdleBus = 0xFF;
constexpr unsigned kLastSecond = 59;
constexpr unsigned kLastMinute = 59;
constexpr unsigned kLastHour = 23;
constexpr unsigned kLastMonth = 12;
constexpr unsigned kLastYear = 99;
constexpr unsigned kLastWeekday = 6;

// The bits of a register outside a field, which counting leaves as they are.
std::uint8_t outside(std::uint8_t byte, std::uint8_t mask) {
    return static_cast<std::uint8_t>(byte & (0xFFU ^ mask));
}

std::uint8_t nextPointer(std::uint8_t pointer) {
    return static_cast<std::uint8_t>((pointer + 1U) & kPointerMask);
}

}  // namespace

Pcf8563::Pcf8563(const Registers& registers) : registers_(registers) {}

void Pcf8563::elapse(std::uint64_t nanoseconds) {
    if (stopped()) return;
    if (inTransfer_) {
        // The sum stops at the largest 64-bit value instead of wrapping round to a small one.
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - pending_;
        pending_ += nanoseconds < room ? nanoseconds : room;
        return;
    }
    countNanoseconds(nanoseconds);
}

void Pcf8563::countNanoseconds(std::uint64_t nanoseconds) {
    std::uint64_t seconds = nanoseconds / kNanosecondsPerSecond;
    // Both parts are below one second, so the sum is below two and one subtraction is enough. With
    // 0.7 s in the divider, 1.5 s more gives 1 s and 1.2 s, hence 2 s counted and 0.2 s kept.
    std::uint64_t subsecond = subsecond_ + nanoseconds % kNanosecondsPerSecond;
    if (subsecond >= kNanosecondsPerSecond) {
        subsecond -= kNanosecondsPerSecond;
        ++seconds;
    }
    subsecond_ = static_cast<std::uint32_t>(subsecond);
    countSeconds(seconds);
}

// One second at a time up to midnight (which also settles out-of-range fields), then whole
// days at once, then the seconds that remain: a gap of years costs a few thousand steps.
void Pcf8563::countSeconds(std::uint64_t seconds) {
    while (seconds > 0 && !atMidnight()) {
        stepSecond();
        --seconds;
    }
    // From midnight, 86400 single steps would end at midnight again after one stepDay(), so the
    // day is stepped alone.
    while (seconds >= kSecondsPerDay) {
        stepDay();
        seconds -= kSecondsPerDay;
    }
    while (seconds > 0) {
        stepSecond();
        --seconds;
    }
}

bool Pcf8563::atMidnight() const {
    return (registers_[kVlSeconds] & kSecondsMask) == 0 &&
           (registers_[kMinutes] & kMinutesMask) == 0 && (registers_[kHours] & kHoursMask) == 0;
}

void Pcf8563::stepSecond() {
    if (!stepField(kVlSeconds, kSecondsMask, 0, kLastSecond)) return;
    if (!stepField(kMinutes, kMinutesMask, 0, kLastMinute)) return;
    if (!stepField(kHours, kHoursMask, 0, kLastHour)) return;
    stepDay();
}

void Pcf8563::stepDay() {
    // The weekday runs on its own and is not derived from the date; 6 and the out-of-range 7 both
    // go to 0.
    const unsigned weekday = registers_[kWeekdays] & kWeekdaysMask;
    const unsigned nextWeekday = weekday >= kLastWeekday ? 0 : weekday + 1;
    registers_[kWeekdays] =
        static_cast<std::uint8_t>(outside(registers_[kWeekdays], kWeekdaysMask) | nextWeekday);

    // The month's length is looked up before month or year step, so it belongs to the month that
    // is ending.
    if (!stepField(kDays, kDaysMask, 1, daysInMonth())) return;
    if (!stepField(kCenturyMonths, kMonthsMask, 1, kLastMonth)) return;
    if (!stepField(kYears, kYearsMask, 0, kLastYear)) return;
    registers_[kCenturyMonths] ^= kCentury;
}

unsigned Pcf8563::daysInMonth() const {
    return sim::daysInMonth(decodeBcd(registers_[kYears]),
                            decodeBcd(registers_[kCenturyMonths] & kMonthsMask));
}

bool Pcf8563::stepField(std::uint8_t address, std::uint8_t mask, unsigned first, unsigned last) {
    const std::uint8_t byte = registers_[address];
    // Seconds of D9h are 59 with voltage-low set: the field wraps to 00, bit 7 stays, the register
    // becomes 80h and the minutes are stepped next. An improper 1Ah decodes to 20 and becomes 21h.
    const unsigned value = decodeBcd(byte & mask);
    const bool wraps = value >= last;
    const std::uint8_t next = encodeBcd(wraps ? first : value + 1);
    registers_[address] = static_cast<std::uint8_t>(outside(byte, mask) | next);
    return wraps;
}

void Pcf8563::start(bool read) {
    // A repeated START leaves pending_ alone: a pointer write followed by a read is one transfer,
    // with the registers still throughout.
    if (!inTransfer_) {
        inTransfer_ = true;
        pending_ = 0;
    }
    expectPointer_ = !read;
}

void Pcf8563::write(std::uint8_t byte) {
    if (!inTransfer_) return;
    if (expectPointer_) {
        pointer_ = byte & kPointerMask;
        expectPointer_ = false;
        return;
    }
    writeRegister(pointer_, byte);
    pointer_ = nextPointer(pointer_);
    written_ = true;
}

std::uint8_t Pcf8563::read() {
    if (!inTransfer_) return kIdleBus;
    const std::uint8_t value = registers_[pointer_];
    pointer_ = nextPointer(pointer_);
    return value;
}

void Pcf8563::stop() {
    if (!inTransfer_) return;
    // The transfer must be closed before elapse() is called, or the time would go straight back
    // into pending_. If the transfer has set STOP, elapse() drops it.
    inTransfer_ = false;
    expectPointer_ = false;
    const std::uint64_t pending = pending_;
    pending_ = 0;
    elapse(pending);
}

bool Pcf8563::takeWritten() {
    const bool written = written_;
    written_ = false;
    return written;
}

void Pcf8563::writeRegister(std::uint8_t address, std::uint8_t value) {
    registers_[address] = value;
    // A new seconds value starts a fresh second; a set STOP clears the divider chain.
    if (address == kVlSeconds || (address == kControlStatus1 && (value & kStop) != 0)) {
        restartDivider();
    }
}

// The time before the restart no longer counts, also the part of it kept aside in a transfer.
void Pcf8563::restartDivider() {
    subsecond_ = 0;
    pending_ = 0;
}

}  // namespace sim
