// The wires of an I2C bus as the master sees them: conditions, bytes and acknowledges.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::emu {

class I2cBus {
public:
    virtual ~I2cBus() = default;
    // Virtual time has reached this moment for the slaves.
    virtual void advanceTo(std::uint64_t nanoseconds) = 0;
    // A START or repeated START and the address byte; true when a slave acknowledged.
    virtual bool start(std::uint8_t address, bool read) = 0;
    // A byte from the master; true when the slave acknowledged it.
    virtual bool write(std::uint8_t byte) = 0;
    virtual std::uint8_t read() = 0;
    virtual void stop() = 0;

    // The clocks of a byte begin: how long a slave holds SCL low in it (clock stretching).
    virtual std::uint64_t stretchNs() { return 0; }
    // A slave holds SDA low: no START can be made.
    virtual bool sdaHeldLow() const { return false; }
    // One clock on SCL made through the PIO; whether the master released SDA meanwhile.
    virtual void clockPulse(bool /*sdaReleased*/) {}
    // The master went away in the middle of a byte that the slave sends: the slave holds SDA
    // low until clocks let it finish the byte.
    virtual void leftInByte() {}
};

// One transfer as the report lists it.
struct I2cTransfer {
    std::uint64_t at = 0;  // virtual time of the START
    std::uint8_t address = 0;
    bool acknowledged = false;
    bool cut = false;  // ended by clearing the bus through the PIO, not by the controller
    std::vector<std::uint8_t> written;
    std::vector<std::uint8_t> read;
};

// What the transfers of a run added up to.
struct I2cTotals {
    std::uint64_t transfers = 0;
    std::uint64_t acknowledged = 0;
    std::uint64_t notAcknowledged = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t cut = 0;  // ended by clearing the bus, not by the controller
};

}  // namespace sim::emu
