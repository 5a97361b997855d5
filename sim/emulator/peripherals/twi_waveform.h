// What the TWI's steps look like on the wires: a START, a byte with its acknowledge, a STOP, at
// the low and high times that TWI_CWGR gives. The controller drives SCL and SDA as the master;
// the slave's drive (its acknowledge, the bits it sends, a clock it stretches, SDA it holds) is
// drawn on the slave's own drivers, so that each wire is the AND of what both do.
#pragma once

#include <cstdint>

#include "emulator/core/virtual_clock.h"
#include "emulator/core/wire_drive.h"

namespace sim::emu {

struct I2cDrives {
    WireDrive* masterScl = &unrecordedWire();
    WireDrive* masterSda = &unrecordedWire();
    WireDrive* slaveScl = &unrecordedWire();
    WireDrive* slaveSda = &unrecordedWire();
};

class TwiWaveform {
public:
    // One SCL period in master-clock cycles: low, then high.
    struct Period {
        std::uint64_t low;
        std::uint64_t high;
        std::uint64_t cycles() const { return low + high; }
    };

    explicit TwiWaveform(const VirtualClock& clock) : clock_(clock) {}
    void attach(const I2cDrives& drives) { drives_ = drives; }

    // A START, or a repeated START after a byte, in the period from `atMck`.
    void start(std::uint64_t atMck, Period period);
    // A byte and its acknowledge in the nine periods from `atMck`; a slave's stretch lengthens
    // the first low phase (the master waits for SCL to rise). fromMaster: the master sends and
    // the slave acknowledges, else the other way round.
    void byte(std::uint64_t atMck, Period period, std::uint64_t stretchMck, std::uint8_t value,
              bool fromMaster, bool acknowledged);
    // A STOP after a byte, in the period from `atMck`.
    void stop(std::uint64_t atMck, Period period);
    // The slave holds SCL low from `atMck` to `untilMck` (it stretches the clock), whatever
    // becomes of the transfer meanwhile.
    void slaveStretches(std::uint64_t atMck, std::uint64_t untilMck);
    // The slave holds SDA low from this moment on (a slave stuck in a byte).
    void slaveHoldsSda(std::uint64_t atMck);
    // The controller lets both wires go (a reset, or the PIO taking the pins).
    void release(std::uint64_t at);

private:
    std::uint64_t at(std::uint64_t mck) const { return clock_.timeOfMckCycle(mck); }

    const VirtualClock& clock_;
    I2cDrives drives_;
};

}  // namespace sim::emu
