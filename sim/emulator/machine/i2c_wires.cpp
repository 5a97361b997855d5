/*
 * Turns the PIO's drive of the two I2C pins into clocks and STOPs for the bus. driven() compares
 * the new drive with the one kept from the last call, and level() answers from that same state. A
 * slave can let go of SCL between calls, so both run catchUp() first. Text returned by taking() or
 * driven() is the reason for a refusal; empty means accepted.
 */
#include "emulator/machine/i2c_wires.h"

#include <algorithm>

namespace sim::emu {

namespace {

std::string pinName(unsigned pin) { return "PA" + std::to_string(pin); }

}  // namespace

I2cWires::I2cWires(const VirtualClock& clock, Twi& twi, I2cBus& bus)
    : clock_(clock), twi_(twi), bus_(bus) {}

void I2cWires::drawOn(WireDrive& pioScl, WireDrive& pioSda, WireDrive& slaveSda) {
    pioScl_ = &pioScl;
    pioSda_ = &pioSda;
    slaveSda_ = &slaveSda;
    // A slave may be stuck already when the recording begins, and its line is otherwise drawn only
    // when that changes.
    if (bus_.sdaHeldLow()) {
        slaveSda_->set(clock_.now(), false);
    }
}

void I2cWires::reset() {
    pioScl_->set(clock_.now(), true);
    pioSda_->set(clock_.now(), true);
    sclLow_ = false;
    sdaLow_ = false;
    // With these two flags cleared, the next catchUp() does not take the release itself for a
    // clock.
    sclTaken_ = false;
    sclWireWasLow_ = false;
    sclEdgeAt_ = clock_.now();
}

void I2cWires::catchUp() {
    const bool wireLow = sclWireLow();
    if (sclTaken_ && sclWireWasLow_ && !wireLow) {
        // The slave's hold ended with SCL released by the PIO: the rise is a clock.
        clockRises(twi_.sclReleasedAt());
    }
    sclWireWasLow_ = wireLow;
}

void I2cWires::clockRises(std::uint64_t at) {
    ++clocks_;
    // Compared before and after the pulse, since only the clock that frees SDA may draw its rise.
    const bool stuck = bus_.sdaHeldLow();
    bus_.clockPulse(!sdaLow_);
    if (stuck && !bus_.sdaHeldLow()) {
        // The stuck slave has clocked out its byte and lets SDA go.
        slaveSda_->set(at, true);
    }
}

std::string I2cWires::taking(std::uint32_t pins) {
    if (twi_.transferUnderWay() && !twi_.stalledByBus()) {
        return "PIO_PER takes " +
               pinName((pins & bit(Twi::kPinTwck)) != 0 ? Twi::kPinTwck : Twi::kPinTwd) +
               " from the TWI during a transfer that the bus does not hold up (TXCOMP clear): "
               "the transfer is given up without STOP";
    }
    // The first SCL phase under the PIO is timed from here.
    sclEdgeAt_ = clock_.now();
    twi_.pinsTaken();
    return {};
}

std::string I2cWires::driven(const Pio& pio) {
    for (unsigned pin : {Twi::kPinTwd, Twi::kPinTwck}) {
        if (pio.pioControlled(pin) && pio.outputEnabled(pin) && !pio.openDrain(pin)) {
            return pinName(pin) +
                   " is driven by the PIO but is not open drain (PIOA_MDER): it "
                   "would fight the bus";
        }
    }
    const auto drivesLow = [&pio](unsigned pin) {
        return pio.pioControlled(pin) && pio.outputEnabled(pin) && !pio.outputHigh(pin);
    };
    // Must come before sclTaken_ and the drive change, so that a hold that ended earlier is judged
    // by the old state.
    catchUp();
    const bool sclLow = drivesLow(Twi::kPinTwck);
    const bool sdaLow = drivesLow(Twi::kPinTwd);
    const std::uint64_t now = clock_.now();
    sclTaken_ = pio.pioControlled(Twi::kPinTwck);
    if (sclLow != sclLow_) {
        // The phase that ends now must have lasted its minimum.
        const std::uint64_t minimumNs = sclLow_ ? Twi::kSclLowMinNs : Twi::kSclHighMinNs;
        // Both sides are scaled up instead of divided, so no rounding can fail a phase of exactly
        // the minimum length.
        if ((now - sclEdgeAt_) * 1'000'000'000 < minimumNs * VirtualClock::kTicksPerSecond) {
            return "SCL (PA24) driven through the PIO was " +
                   std::string(sclLow_ ? "low" : "high") + " for " +
                   std::to_string(VirtualClock::toNanoseconds(now - sclEdgeAt_)) +
                   " ns, below the fast-mode minimum of " + std::to_string(minimumNs) + " ns";
        }
        std::uint64_t& shortest = shortestNs_[sclLow_ ? 0 : 1];
        const std::uint64_t phaseNs = VirtualClock::toNanoseconds(now - sclEdgeAt_);
        shortest = shortest == 0 ? phaseNs : std::min(shortest, phaseNs);
        sclEdgeAt_ = now;
        sclLow_ = sclLow;
        pioScl_->set(now, !sclLow);
        // If a slave still holds SCL, the wire has not risen and no clock counts here; catchUp()
        // delivers it once the hold ends.
        if (sclTaken_ && sclWireWasLow_ && !sclWireLow()) {
            clockRises(now);
        }
        sclWireWasLow_ = sclWireLow();
    }
    // SDA is handled after SCL. When one call releases both from low with no slave holding either,
    // the slaves first get a clock with SDA low, then a STOP.
    if (sdaLow != sdaLow_) {
        sdaLow_ = sdaLow;
        pioSda_->set(now, !sdaLow);
        if (!sdaLow && sclTaken_ && !sclLow_ && twi_.sclHeldBySlave()) {
            // The PIO's STOP, but the slave holds SCL low: SDA rises in a low phase.
            twi_.stopHeldBack();
        } else if (!sclWireLow() && !sdaLow && !bus_.sdaHeldLow()) {
            // SDA rises while SCL is high: a STOP for every slave, and the end of any frame.
            ++stops_;
            bus_.stop();
            twi_.busCleared();
            if (bus_.sdaHeldLow()) {
                slaveSda_->set(now, false);
            }
        }
    }
    return {};
}

// Reading a pin can itself deliver an overdue clock, which may free a stuck SDA before its level
// is answered.
bool I2cWires::level(unsigned pin) {
    catchUp();
    if (pin == Twi::kPinTwck) {
        return !sclWireLow();
    }
    return !sdaLow_ && !bus_.sdaHeldLow();
}

}  // namespace sim::emu
