/*
 * Parses fault descriptions and wraps an I2C bus so that the chosen faults strike while transfers
 * pass through to the inner bus. Two counters drive them: one moves as a byte's clocks begin and
 * selects stretches, the other as a byte ends and selects refusals and a stuck SDA. The two move
 * independently, so stretchNs() has to be called once per byte or stretches land on the wrong one.
 * Refusals and stuck SDA are marked in done_ and strike once.
 */
#include "emulator/i2c/faulty_bus.h"

#include <charconv>

namespace sim::emu {

namespace {

// The whole text has to be decimal digits: "12x", "-1", an empty text and a value above 64 bits
// all give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<I2cFault> parseI2cFault(std::string_view text, std::string& error) {
    I2cFault fault;
    constexpr std::string_view kNack = "nack-at=";
    constexpr std::string_view kStretch = "stretch=";
    constexpr std::string_view kSdaLow = "sda-low";
    if (text == kSdaLow) {
        fault.kind = I2cFault::Kind::SdaLow;
        // Zero is the mark for power-on and comes only from the bare word; "sda-low@0" is refused
        // below.
        fault.at = 0;
        return fault;
    }
    if (text.starts_with(kSdaLow) && text.substr(kSdaLow.size()).starts_with("@")) {
        const std::optional<std::uint64_t> at = number(text.substr(kSdaLow.size() + 1));
        if (at && *at > 0) {
            fault.kind = I2cFault::Kind::SdaLow;
            fault.at = *at;
            return fault;
        }
    }
    if (text.starts_with(kNack)) {
        const std::optional<std::uint64_t> at = number(text.substr(kNack.size()));
        if (at && *at > 0) {
            fault.kind = I2cFault::Kind::NackAt;
            fault.at = *at;
            return fault;
        }
    } else if (text.starts_with(kStretch)) {
        // "stretch=50@3" leaves "50@3": 50 microseconds in byte 3. Without '@', find() gives npos,
        // substr() takes the whole rest and the byte is 1.
        std::string_view rest = text.substr(kStretch.size());
        const std::size_t sign = rest.find('@');
        const std::optional<std::uint64_t> us = number(rest.substr(0, sign));
        const std::optional<std::uint64_t> at = sign == std::string_view::npos
                                                    ? std::optional<std::uint64_t>(1)
                                                    : number(rest.substr(sign + 1));
        if (us && *us > 0 && at && *at > 0) {
            fault.kind = I2cFault::Kind::Stretch;
            fault.microseconds = *us;
            fault.at = *at;
            return fault;
        }
    }
    error =
        "--i2c-fault takes nack-at=K, stretch=US, stretch=US@K or sda-low (K, US above 0), "
        "not '" +
        std::string(text) + "'";
    return std::nullopt;
}

FaultyBus::FaultyBus(I2cBus& inner, std::vector<I2cFault> faults)
    : inner_(inner), faults_(std::move(faults)), done_(faults_.size(), false) {
    // Stuck at power-on, as after a reset in the middle of a read; resets of the board do not
    // free it, only clocks do.
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        if (faults_[i].kind == I2cFault::Kind::SdaLow && faults_[i].at == 0) {
            stuckClocksLeft_ = kStuckClocks;
            done_[i] = true;
        }
    }
}

bool FaultyBus::countAcknowledged() {
    ++bytesEnded_;
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        // The comparison is >= because read() moves the count without looking for a refusal: with
        // nack-at=3 and byte 3 read, the next address or written byte is refused. One call uses up
        // one fault, so two faults at 3 refuse two bytes.
        if (faults_[i].kind == I2cFault::Kind::NackAt && !done_[i] &&
            bytesEnded_ >= faults_[i].at) {
            done_[i] = true;
            return true;
        }
    }
    return false;
}

// A byte that is not acknowledged never reaches the slave.
bool FaultyBus::start(std::uint8_t address, bool read) {
    return !countAcknowledged() && inner_.start(address, read);
}

bool FaultyBus::write(std::uint8_t byte) { return !countAcknowledged() && inner_.write(byte); }

std::uint8_t FaultyBus::read() {
    // The master acknowledges a byte it reads, so no refusal can strike here; the byte still
    // counts.
    ++bytesEnded_;
    return inner_.read();
}

void FaultyBus::stop() {
    inner_.stop();
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        if (faults_[i].kind == I2cFault::Kind::SdaLow && !done_[i] &&
            bytesEnded_ >= faults_[i].at) {
            // Stuck from this STOP on, as a slave that lost count of its bits.
            done_[i] = true;
            stuckClocksLeft_ = kStuckClocks;
        }
    }
}

std::uint64_t FaultyBus::stretchNs() {
    ++bytesStarted_;
    std::uint64_t ns = inner_.stretchNs();
    for (const I2cFault& fault : faults_) {
        // Stretches on the same byte add up, on top of what the inner bus asks for.
        if (fault.kind == I2cFault::Kind::Stretch && fault.at == bytesStarted_) {
            ns += fault.microseconds * 1000;
        }
    }
    return ns;
}

void FaultyBus::clockPulse(bool sdaReleased) {
    // Only the last clock of the nine looks at SDA: released, the slave is free; held low, the
    // count starts again at nine. The test for zero comes first so that the unsigned count cannot
    // wrap.
    if (stuckClocksLeft_ > 0 && --stuckClocksLeft_ == 0 && !sdaReleased) {
        stuckClocksLeft_ = kStuckClocks;
    }
    inner_.clockPulse(sdaReleased);
}

}  // namespace sim::emu
