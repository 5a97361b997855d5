// Periodic interval timer: a 20-bit counter at MCK/16 that wraps at PIV and counts the
// periods it completes.
#pragma once

#include <cstdint>
#include <string>

#include "emulator/core/interrupt_line.h"
#include "emulator/core/signal.h"
#include "emulator/peripherals/register_table.h"
#include "emulator/core/virtual_clock.h"

namespace sim::emu {

class Pit final : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xFFFF'FD30;
    static constexpr std::uint32_t kMr = 0x00;
    static constexpr std::uint32_t kSr = 0x04;
    static constexpr std::uint32_t kPivr = 0x08;
    static constexpr std::uint32_t kPiir = 0x0C;

    static constexpr std::uint32_t kMrPivMask = 0x000F'FFFF;
    static constexpr std::uint32_t kMrPiten = bit(24);
    static constexpr std::uint32_t kMrPitien = bit(25);
    static constexpr std::uint32_t kSrPits = bit(0);
    static constexpr std::uint32_t kCpivMask = 0x000F'FFFF;
    static constexpr unsigned kPicntLow = 20;
    static constexpr std::uint32_t kPicntMask = 0xFFF;
    static constexpr std::uint64_t kMckPerCount = 16;

    explicit Pit(VirtualClock& clock);

    std::string_view name() const override { return "PIT"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t span() const override { return 0x10; }
    Reply read(std::uint32_t offset) override;
    Reply write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;
    std::optional<std::uint64_t> nextEvent() override;
    std::optional<std::uint32_t> peekStatus(std::uint32_t offset) override;

    // PIT_MR was written: the period or PITEN may have changed.
    Signal<> modeChanged;
    // The PIT's share of the system controller's interrupt: high while PITIEN and PITS.
    InterruptLine interrupt;
    bool interruptEnabled() const { return (mr_ & kMrPitien) != 0; }

private:
    static const RegisterTable<Pit>& registers();
    Reply writeMr(std::uint32_t value);
    Reply readSr();
    Reply readPivr();
    Reply readPiir();
    std::optional<std::uint32_t> peekSr();
    std::optional<std::uint32_t> peekValue();

    // Brings the counter up to the present master-clock cycle.
    void update();
    void driveLine();
    bool running() const { return (mr_ & kMrPiten) != 0 || cpiv_ != 0; }
    std::uint32_t periodsSinceRead() const;
    std::uint32_t valueRegister() const;

    VirtualClock& clock_;
    std::uint32_t mr_ = kMrPivMask;
    std::uint64_t lastMck_ = 0;  // master-clock cycle up to which counts were taken
    std::uint32_t cpiv_ = 0;
    std::uint64_t periods_ = 0;  // periods completed since reset
    std::uint64_t periodsAtRead_ = 0;
};

}  // namespace sim::emu
