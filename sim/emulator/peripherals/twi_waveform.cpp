#include "emulator/peripherals/twi_waveform.h"

namespace sim::emu {

namespace {

constexpr unsigned kBitsWithAcknowledge = 9;

}  // namespace

// SDA goes high in the low phase, SCL rises, and SDA falls in the middle of the high phase.
void TwiWaveform::start(std::uint64_t atMck, Period period) {
    drives_.masterSda->set(at(atMck + period.low / 2), true);
    drives_.masterScl->set(at(atMck + period.low), true);
    drives_.masterSda->set(at(atMck + period.low + period.high / 2), false);
}

// Each bit: SCL falls, the sender sets SDA in the middle of the low phase, SCL rises. The byte
// ends with SCL falling after the acknowledge; the receiver of the byte lets SDA go a quarter of
// a low phase later, before the next bit is set.
void TwiWaveform::byte(std::uint64_t atMck, Period period, std::uint64_t stretchMck,
                       std::uint8_t value, bool fromMaster, bool acknowledged) {
    WireDrive& sender = fromMaster ? *drives_.masterSda : *drives_.slaveSda;
    WireDrive& receiver = fromMaster ? *drives_.slaveSda : *drives_.masterSda;
    std::uint64_t bitAt = atMck;
    for (unsigned bit = 0; bit < kBitsWithAcknowledge; ++bit) {
        const std::uint64_t low = period.low + (bit == 0 ? stretchMck : 0);
        drives_.masterScl->set(at(bitAt), false);
        if (bit < 8) {
            sender.set(at(bitAt + period.low / 2), ((unsigned{value} >> (7 - bit)) & 1U) != 0);
        } else {
            sender.set(at(bitAt + period.low / 2), true);
            receiver.set(at(bitAt + period.low / 2), !acknowledged);
        }
        drives_.masterScl->set(at(bitAt + period.low), true);
        bitAt += low + period.high;
    }
    drives_.masterScl->set(at(bitAt), false);
    receiver.set(at(bitAt + period.low / 4), true);
}

// SDA goes low in the low phase, SCL rises, and SDA rises in the middle of the high phase.
void TwiWaveform::stop(std::uint64_t atMck, Period period) {
    drives_.masterSda->set(at(atMck + period.low / 2), false);
    drives_.masterScl->set(at(atMck + period.low), true);
    drives_.masterSda->set(at(atMck + period.low + period.high / 2), true);
}

void TwiWaveform::slaveStretches(std::uint64_t atMck, std::uint64_t untilMck) {
    drives_.slaveScl->set(at(atMck), false);
    drives_.slaveScl->set(at(untilMck), true);
}

void TwiWaveform::slaveHoldsSda(std::uint64_t atMck) { drives_.slaveSda->set(at(atMck), false); }

void TwiWaveform::release(std::uint64_t at) {
    drives_.masterScl->set(at, true);
    drives_.masterSda->set(at, true);
}

}  // namespace sim::emu
