// Parallel I/O controller: the pin configuration writes that hand pins to peripherals. The
// state is kept so that the DBGU and TWI models can check their pins before they drive them.
#pragma once

#include <cstdint>
#include <string>

#include "emulator/peripheral.h"

namespace sim::emu {

class Pio final : public Peripheral {
public:
    static constexpr std::uint32_t kBaseA = 0xFFFF'F400;
    static constexpr std::uint32_t kBaseB = 0xFFFF'F600;
    static constexpr std::uint32_t kPdr = 0x04;
    static constexpr std::uint32_t kMder = 0x50;
    static constexpr std::uint32_t kPudr = 0x60;
    static constexpr std::uint32_t kAsr = 0x70;

    Pio(char port, std::uint32_t base);

    std::string_view name() const override { return name_; }
    std::uint32_t base() const override { return base_; }
    std::uint32_t span() const override { return 0x200; }
    Reply read(std::uint32_t offset) override;
    Reply write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    bool peripheralA(unsigned pin) const;  // PDR and ASR both written for the pin
    bool openDrain(unsigned pin) const;
    bool pullUpOff(unsigned pin) const;
    // Empty when the pin is handed to peripheral A (and is open drain when asked), else why not.
    std::string checkPin(unsigned pin, bool needOpenDrain) const;

private:
    std::string name_;
    std::uint32_t base_;
    std::uint32_t peripheralPins_ = 0;
    std::uint32_t openDrain_ = 0;
    std::uint32_t pullUpOff_ = 0;
    std::uint32_t selectA_ = 0;
};

}  // namespace sim::emu
