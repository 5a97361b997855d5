// I2C bus 0 where the PIO reaches it: SDA on PA23 and SCL on PA24, open drain. Each wire is low
// while any device pulls it low: SCL while the PIO drives it low or a stretching slave holds
// it, SDA while the PIO or a stuck slave does. When the PIO has taken the pins from the TWI,
// SCL rising on the wire is a clock for the slaves (also when a slave lets it go after the PIO
// released it), SDA rising while SCL is high a STOP; an edge that a slave's hold keeps off the
// wire is none. The low and high times that the PIO drives must keep the fast-mode minima, as
// the TWI's must.
#pragma once

#include <cstdint>
#include <string>

#include "emulator/i2c/i2c_bus.h"
#include "emulator/peripherals/pio.h"
#include "emulator/peripherals/twi.h"
#include "emulator/core/virtual_clock.h"
#include "emulator/core/wire_drive.h"

namespace sim::emu {

class I2cWires final : public PinWires {
public:
    I2cWires(const VirtualClock& clock, Twi& twi, I2cBus& bus);

    std::uint32_t pins() const override { return bit(Twi::kPinTwd) | bit(Twi::kPinTwck); }
    std::string taking(std::uint32_t pins) override;
    std::string driven(const Pio& pio) override;
    bool level(unsigned pin) override;

    // For a recording: the PIO's drive of SCL and SDA, and the slave's of SDA while it is stuck.
    void drawOn(WireDrive& pioScl, WireDrive& pioSda, WireDrive& slaveSda);
    // The wires released, as after a reset of the PIO; the counts go on over the run.
    void reset();
    unsigned clocks() const { return clocks_; }
    unsigned stops() const { return stops_; }
    // The shortest low and high phases of SCL driven through the PIO so far, in nanoseconds
    // (0 before the first): what the firmware made of its half clocks.
    std::uint64_t shortestLowNs() const { return shortestNs_[0]; }
    std::uint64_t shortestHighNs() const { return shortestNs_[1]; }

private:
    const VirtualClock& clock_;
    Twi& twi_;
    I2cBus& bus_;
    // Brings the wires up to now: SCL rose on the wire when the slave let it go after the PIO
    // had released it.
    void catchUp();
    // SCL rose on the wire at `at`: a clock for the slaves.
    void clockRises(std::uint64_t at);
    bool sclWireLow() const { return sclLow_ || twi_.sclHeldBySlave(); }

    bool sclLow_ = false;  // as the PIO drives the wires
    bool sdaLow_ = false;
    bool sclTaken_ = false;       // the PIO has SCL
    bool sclWireWasLow_ = false;  // SCL on the wire at the last look
    std::uint64_t sclEdgeAt_ = 0;
    unsigned clocks_ = 0;
    unsigned stops_ = 0;
    WireDrive* pioScl_ = &unrecordedWire();
    WireDrive* pioSda_ = &unrecordedWire();
    WireDrive* slaveSda_ = &unrecordedWire();
    std::uint64_t shortestNs_[2] = {0, 0};  // low, high
};

}  // namespace sim::emu
