// Debug unit: the console UART. Transmitted bytes go to the host; received bytes come from
// the console input, one at a time: the next byte lands one character time after the firmware
// took the previous one, like a typist who waits, so that scripted input is never overrun; a byte
// that a reset of the receiver drops unread is offered again once the receiver runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "emulator/console/console_input.h"
#include "emulator/console/console_output.h"
#include "emulator/peripherals/register_table.h"
#include "emulator/peripherals/pio.h"
#include "emulator/core/virtual_clock.h"
#include "emulator/core/wire_drive.h"

namespace sim::emu {

class Dbgu final : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xFFFF'F200;
    static constexpr std::uint32_t kCr = 0x00;
    static constexpr std::uint32_t kMr = 0x04;
    static constexpr std::uint32_t kSr = 0x14;
    static constexpr std::uint32_t kRhr = 0x18;
    static constexpr std::uint32_t kThr = 0x1C;
    static constexpr std::uint32_t kBrgr = 0x20;
    static constexpr std::uint32_t kCidr = 0x40;
    static constexpr std::uint32_t kExid = 0x44;
    // The chip's identity, which host tools read to know the part: the AT91SAM9XE512 with its
    // silicon version in bits 4:0, and no extension.
    static constexpr std::uint32_t kChipId = 0x329A'A3A0;
    static constexpr std::uint32_t kChipIdExtension = 0;

    static constexpr std::uint32_t kCrRstrx = bit(2);
    static constexpr std::uint32_t kCrRsttx = bit(3);
    static constexpr std::uint32_t kCrRxen = bit(4);
    static constexpr std::uint32_t kCrRxdis = bit(5);
    static constexpr std::uint32_t kCrTxen = bit(6);
    static constexpr std::uint32_t kCrTxdis = bit(7);
    static constexpr std::uint32_t kCrRststa = bit(8);

    static constexpr unsigned kMrParLow = 9;
    static constexpr unsigned kMrChmodeLow = 14;
    static constexpr std::uint32_t kParNone = 4;
    static constexpr std::uint32_t kChmodeNormal = 0;

    static constexpr std::uint32_t kSrRxrdy = bit(0);
    static constexpr std::uint32_t kSrTxrdy = bit(1);
    static constexpr std::uint32_t kSrOvre = bit(5);
    static constexpr std::uint32_t kSrFrame = bit(6);
    static constexpr std::uint32_t kSrPare = bit(7);
    static constexpr std::uint32_t kSrTxempty = bit(9);

    static constexpr std::uint32_t kBrgrCdMask = 0xFFFF;

    static constexpr unsigned kPinDrxd = 14;  // PB14, peripheral A
    static constexpr unsigned kPinDtxd = 15;  // PB15, peripheral A

    static constexpr std::uint32_t kConsoleBaud = 115200;
    static constexpr std::uint32_t kBaudTolerancePercent = 2;
    static constexpr std::uint64_t kBitsPerCharacter = 10;  // start, 8 data, stop

    Dbgu(VirtualClock& clock, const Pio& pioB, ConsoleOutput& output, ConsoleInput& input);

    std::string_view name() const override { return "DBGU"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t span() const override { return 0x200; }
    Reply read(std::uint32_t offset) override;
    Reply write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;
    std::optional<std::uint64_t> nextEvent() override;
    std::optional<std::uint32_t> peekStatus(std::uint32_t offset) override;

    // Only the firmware holds the input up: it ended, or a byte is there for the taking.
    bool inputWaitsForFirmware() const;
    std::uint64_t lastInputTakenAt() const { return lastTakenAt_; }

    // The transmitter's line and the line that the console's sender drives, for a recording.
    void drawOn(WireDrive& dtxd, WireDrive& drxd) {
        dtxd_ = &dtxd;
        drxd_ = &drxd;
    }
    // Every edge of either line before this moment is drawn: a received character is drawn
    // when it lands, over the character time before.
    std::uint64_t drawnBefore() const;

private:
    static const RegisterTable<Dbgu>& registers();
    std::uint64_t characterCycles() const;
    // Start bit, eight data bits from the least significant, stop bit, from startMck on.
    void drawCharacter(WireDrive& line, std::uint64_t startMck, std::uint8_t character) const;
    void keepUnreadByte();
    std::string lineFault() const;
    void update();
    Reply command(std::uint32_t value);
    Reply transmit(std::uint32_t value);
    Reply receive();
    Reply readSr();
    std::optional<std::uint32_t> peekSr();
    std::uint32_t status() const;

    VirtualClock& clock_;
    const Pio& pioB_;
    ConsoleOutput& output_;
    ConsoleInput& input_;

    std::uint32_t mr_ = 0;
    std::uint32_t brgr_ = 0;
    bool txEnabled_ = false;
    bool rxEnabled_ = false;
    bool holdingFull_ = false;       // a byte waits in THR behind the one being shifted out
    std::uint64_t shiftEndMck_ = 0;  // the shifter is busy until this master-clock cycle
    bool rxReady_ = false;
    std::uint8_t rhr_ = 0;
    std::uint64_t nextArrivalMck_ = 0;
    std::uint64_t lastTakenAt_ = 0;
    // A received byte that a reset of the receiver dropped unread: it waits for the next one.
    std::optional<std::uint8_t> unread_;
    WireDrive* dtxd_ = &unrecordedWire();
    WireDrive* drxd_ = &unrecordedWire();
};

}  // namespace sim::emu
