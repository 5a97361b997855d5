// Debug unit: the console UART. Transmitted bytes go to the host; received bytes come from
// the console input at one of two paces. At the line rate, as a sender on the wire does it,
// each byte completes one character time after the previous one from the moment the receiver
// is enabled, read or not: a byte that completes while RXRDY is still set sets OVRE and
// replaces the unread one, which is lost. As a typist who waits, the next byte lands one
// character time after the firmware took the previous one, and a byte that a reset of the
// receiver drops unread is offered again once the receiver runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "emulator/console/console_input.h"
#include "emulator/console/console_output.h"
#include "emulator/core/interrupt_line.h"
#include "emulator/peripherals/register_table.h"
#include "emulator/peripherals/pio.h"
#include "emulator/core/virtual_clock.h"
#include "emulator/core/wire_drive.h"

namespace sim::emu {

enum class InputPace { LineRate, Typist };

class Dbgu final : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xFFFF'F200;
    static constexpr std::uint32_t kCr = 0x00;
    static constexpr std::uint32_t kMr = 0x04;
    static constexpr std::uint32_t kIer = 0x08;
    static constexpr std::uint32_t kIdr = 0x0C;
    static constexpr std::uint32_t kImr = 0x10;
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
    // The status bits that the model sets, and so the interrupts it can enable.
    static constexpr std::uint32_t kSrModelled =
        kSrRxrdy | kSrTxrdy | kSrOvre | kSrFrame | kSrPare | kSrTxempty;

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

    // Before the run: how the input's bytes reach the receiver.
    void setInputPace(InputPace pace) { pace_ = pace; }

    // Only the firmware holds the input up: at the line rate, the input ended or the receiver
    // is off; as a typist, the input ended or a byte is there for the taking.
    bool inputWaitsForFirmware() const;
    // The last byte that the firmware took, or at the line rate that completed, if later.
    std::uint64_t lastInputTakenAt() const { return lastTakenAt_; }

    // The transmitter's line and the line that the console's sender drives, for a recording.
    void drawOn(WireDrive& dtxd, WireDrive& drxd) {
        dtxd_ = &dtxd;
        drxd_ = &drxd;
    }
    // Every edge of either line before this moment is drawn: a received character is drawn
    // when it lands, over the character time before.
    std::uint64_t drawnBefore() const;

    // Bytes that the firmware read from RHR, bytes that completed and were never read
    // (overrun, or dropped by a reset of the receiver), bytes that it wrote to THR.
    std::uint64_t received() const { return received_; }
    std::uint64_t lost() const { return lost_; }
    std::uint64_t sent() const { return sent_; }
    // At the line rate: the longest time, in virtual ticks, from a character's completion in
    // RHR to the firmware's read of it.
    std::uint64_t longestReadWait() const { return longestWait_; }

    // The DBGU's share of the system controller's interrupt: high while SR & IMR is not 0.
    InterruptLine interrupt;
    bool interruptsEnabled() const { return imr_ != 0; }

private:
    static const RegisterTable<Dbgu>& registers();
    std::uint64_t characterCycles() const;
    // Start bit, eight data bits from the least significant, stop bit, from startMck on.
    void drawCharacter(WireDrive& line, std::uint64_t startMck, std::uint8_t character) const;
    void keepUnreadByte();
    std::string lineFault() const;
    void update();
    void receiveAtLineRate(std::uint64_t mck);
    void receiveAsTypist(std::uint64_t mck);
    void driveLine();
    Reply command(std::uint32_t value);
    Reply enableInterrupts(std::uint32_t value);
    Reply disableInterrupts(std::uint32_t value);
    Reply transmit(std::uint32_t value);
    Reply receive();
    Reply readSr();
    std::optional<std::uint32_t> peekSr();
    std::uint32_t status() const;

    VirtualClock& clock_;
    const Pio& pioB_;
    ConsoleOutput& output_;
    ConsoleInput& input_;

    InputPace pace_ = InputPace::Typist;
    std::uint32_t mr_ = 0;
    std::uint32_t brgr_ = 0;
    std::uint32_t imr_ = 0;
    bool txEnabled_ = false;
    bool rxEnabled_ = false;
    bool holdingFull_ = false;       // a byte waits in THR behind the one being shifted out
    std::uint64_t shiftEndMck_ = 0;  // the shifter is busy until this master-clock cycle
    bool rxReady_ = false;
    bool overrun_ = false;
    std::uint8_t rhr_ = 0;
    // As a typist: the next byte may land at this cycle. At the line rate: the byte on the
    // wire completes at this cycle, while lineBusy_.
    std::uint64_t nextArrivalMck_ = 0;
    bool lineBusy_ = false;
    std::uint64_t lastTakenAt_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t lost_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t completedAt_ = 0;  // when the character in RHR completed, at the line rate
    std::uint64_t longestWait_ = 0;
    // A received byte that a reset of the receiver dropped unread: it waits for the next one.
    std::optional<std::uint8_t> unread_;
    WireDrive* dtxd_ = &unrecordedWire();
    WireDrive* drxd_ = &unrecordedWire();
};

}  // namespace sim::emu
