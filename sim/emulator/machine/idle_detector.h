// Tells when the firmware waits: it keeps reading status registers whose event bits do not
// change, with no other peripheral access in between. Then nothing can happen until a model's
// next event, and virtual time may jump there; to the firmware that looks like a slower loop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim::emu {

class IdleDetector {
public:
    static constexpr unsigned kUnchangedReads = 3;
    // A register that the loop has not read for this many status reads is no longer part of
    // it: an earlier wait (say for the TWI) must not keep a later one (the PIT) from skipping.
    static constexpr unsigned kForgottenAfter = 16;

    struct Seen {
        std::uint32_t address;
        std::uint32_t stable;
        unsigned readsSince;  // status reads of other registers since this one was read
        std::uint32_t value;  // the whole value read last
    };

    // A status read of value, of which stable is the event part; true when the firmware is
    // seen polling.
    bool statusRead(std::uint32_t address, std::uint32_t stable, std::uint32_t value);
    // A status read whose whole value changes only at events.
    bool statusRead(std::uint32_t address, std::uint32_t stable) {
        return statusRead(address, stable, stable);
    }
    // A write or a read of anything else: the firmware is doing work, the streak ends.
    void otherAccess();
    void reset() { otherAccess(); }

    // The present streak of unchanged event bits, numbered; a new one begins when the firmware
    // does other work or an event bit changes.
    std::uint64_t streak() const { return streak_; }
    // In this streak a value read changed though its event bits did not (a free-running
    // counter): the loop may be counting it, and time may jump only if it is seen not to.
    bool valuesMoved() const { return valuesMoved_; }
    // The whole value of the status read before the present one: what the loop's state at
    // the present read was last made from.
    std::uint32_t valueBefore() const { return valueBefore_; }

    // The status registers of the present streak and the values the firmware saw last.
    const Seen* begin() const { return seen_.data(); }
    const Seen* end() const { return seen_.data() + count_; }

private:
    void forgetUnread(std::uint32_t address);

    std::array<Seen, 8> seen_{};
    void newStreak();

    std::size_t count_ = 0;
    unsigned unchanged_ = 0;
    std::uint64_t streak_ = 0;
    bool valuesMoved_ = false;
    std::uint32_t valueBefore_ = 0;
    std::uint32_t lastValue_ = 0;
};

}  // namespace sim::emu
