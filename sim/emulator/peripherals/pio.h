// Parallel I/O controller: which pins the PIO itself drives and which it hands to a peripheral,
// and which of peripheral A or B. The DBGU and TWI models check their pins before they drive
// them. Pins that the PIO drives as outputs are modelled where the board's wires are (the I2C
// bus on PA23/PA24, through PinWires); elsewhere the output registers are refused.
#pragma once

#include <cstdint>
#include <string>

#include "emulator/peripherals/register_table.h"

namespace sim::emu {

class Pio;

// The wires that some pins of a PIO reach: they see the levels the PIO drives and give the
// levels the pins read.
class PinWires {
public:
    virtual ~PinWires() = default;
    virtual std::uint32_t pins() const = 0;
    // PIO_PER is about to give these of the pins to the PIO: empty, or why the board refuses.
    virtual std::string taking(std::uint32_t pins) = 0;
    // The PIO's drive of the pins changed: empty, or why the board refuses the change.
    virtual std::string driven(const Pio& pio) = 0;
    // The level a pin reads now (the wires brought up to the present first).
    virtual bool level(unsigned pin) = 0;
};

class Pio final : public Peripheral {
public:
    static constexpr std::uint32_t kBaseA = 0xFFFF'F400;
    static constexpr std::uint32_t kBaseB = 0xFFFF'F600;
    static constexpr std::uint32_t kPer = 0x00;
    static constexpr std::uint32_t kPdr = 0x04;
    static constexpr std::uint32_t kPsr = 0x08;
    static constexpr std::uint32_t kOer = 0x10;
    static constexpr std::uint32_t kOdr = 0x14;
    static constexpr std::uint32_t kSodr = 0x30;
    static constexpr std::uint32_t kCodr = 0x34;
    static constexpr std::uint32_t kPdsr = 0x3C;
    static constexpr std::uint32_t kMder = 0x50;
    static constexpr std::uint32_t kPudr = 0x60;
    static constexpr std::uint32_t kAsr = 0x70;
    static constexpr std::uint32_t kBsr = 0x74;
    static constexpr std::uint32_t kAbsr = 0x78;

    Pio(char port, std::uint32_t base);

    std::string_view name() const override { return name_; }
    std::uint32_t base() const override { return base_; }
    std::uint32_t span() const override { return 0x200; }
    Reply read(std::uint32_t offset) override;
    Reply write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    void attach(PinWires* wires) { wires_ = wires; }

    bool pioControlled(unsigned pin) const { return (pioPins_ & bit(pin)) != 0; }
    bool outputEnabled(unsigned pin) const { return (outputs_ & bit(pin)) != 0; }
    bool outputHigh(unsigned pin) const { return (data_ & bit(pin)) != 0; }
    bool openDrain(unsigned pin) const { return (openDrain_ & bit(pin)) != 0; }
    bool pullUpOff(unsigned pin) const { return (pullUpOff_ & bit(pin)) != 0; }
    // Empty when the pin is handed to peripheral A (and is open drain when asked), else why not.
    std::string checkPin(unsigned pin, bool needOpenDrain) const;

private:
    static const RegisterTable<Pio>& registers();
    Reply readLevels();
    Reply givePins(std::uint32_t value, bool toPio);
    Reply enablePins(std::uint32_t value) { return givePins(value, true); }
    Reply disablePins(std::uint32_t value) { return givePins(value, false); }
    Reply drive(std::uint32_t& state, std::uint32_t value, bool set);
    Reply enableOutputs(std::uint32_t value) { return drive(outputs_, value, true); }
    Reply disableOutputs(std::uint32_t value) { return drive(outputs_, value, false); }
    Reply setOutputs(std::uint32_t value) { return drive(data_, value, true); }
    Reply clearOutputs(std::uint32_t value) { return drive(data_, value, false); }
    Reply enableOpenDrain(std::uint32_t value);
    Reply disablePullUps(std::uint32_t value);
    Reply selectA(std::uint32_t value);
    Reply selectB(std::uint32_t value);

    std::string name_;
    std::uint32_t base_;
    PinWires* wires_ = nullptr;
    std::uint32_t pioPins_ = ~std::uint32_t{0};  // after reset the PIO drives every pin
    std::uint32_t outputs_ = 0;
    std::uint32_t data_ = 0;
    std::uint32_t openDrain_ = 0;
    std::uint32_t pullUpOff_ = 0;
    std::uint32_t selectB_ = 0;  // PIO_ABSR: after reset every pin selects peripheral A
};

}  // namespace sim::emu
