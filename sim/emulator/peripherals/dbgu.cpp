/*
 * Simulates the console UART on demand: nothing runs between calls, so a register read or write, a
 * status peek and nextEvent() first call update(), which moves the transmitter and receiver on to
 * the clock's current cycle. Register accesses then go through a table to the handlers, which
 * check the pins and the baud rate as a byte passes. A transmitted byte reaches the host at once
 * and only its timing is simulated, while received bytes leave the input when their character time
 * is over. The interrupt line follows from the status and the mask.
 */
#include "emulator/peripherals/dbgu.h"

#include <algorithm>

#include "emulator/core/text.h"

namespace sim::emu {

namespace {

constexpr std::uint32_t kCrKnownBits = Dbgu::kCrRstrx | Dbgu::kCrRsttx | Dbgu::kCrRxen |
                                       Dbgu::kCrRxdis | Dbgu::kCrTxen | Dbgu::kCrTxdis |
                                       Dbgu::kCrRststa;
constexpr std::uint32_t kMrKnownBits = (0x7U << Dbgu::kMrParLow) | (0x3U << Dbgu::kMrChmodeLow);

}  // namespace

Dbgu::Dbgu(VirtualClock& clock, const Pio& pioB, ConsoleOutput& output, ConsoleInput& input)
    : clock_(clock), pioB_(pioB), output_(output), input_(input) {
    reset();
}

// A reset of the receiver drops the byte in RHR: a typist offers it again, on the wire it is lost.
void Dbgu::keepUnreadByte() {
    if (rxReady_) {
        if (pace_ == InputPace::Typist) {
            unread_ = rhr_;
        } else {
            ++lost_;
        }
        rxReady_ = false;
    }
}

void Dbgu::reset() {
    // Must come before rxReady_ is cleared, which is what tells that RHR holds an unread byte. The
    // counts of bytes and the byte put aside for a typist outlive the reset.
    keepUnreadByte();
    registers().reset(*this);
    txEnabled_ = false;
    rxEnabled_ = false;
    holdingFull_ = false;
    shiftEndMck_ = 0;
    rxReady_ = false;
    overrun_ = false;
    nextArrivalMck_ = 0;
    lineBusy_ = false;
    driveLine();
}

// A bit lasts 16 * CD master-clock cycles: CD 54 gives 864 cycles a bit and 8640 a character. With
// CD 0 the result is 0, which the receive paths take as no clock.
std::uint64_t Dbgu::characterCycles() const {
    return 16 * std::uint64_t{brgr_ & kBrgrCdMask} * kBitsPerCharacter;
}

void Dbgu::drawCharacter(WireDrive& line, std::uint64_t startMck, std::uint8_t character) const {
    const std::uint64_t bitCycles = characterCycles() / kBitsPerCharacter;
    line.set(clock_.timeOfMckCycle(startMck), false);
    for (unsigned bit = 0; bit < 8; ++bit) {
        line.set(clock_.timeOfMckCycle(startMck + (1 + bit) * bitCycles),
                 ((unsigned{character} >> bit) & 1U) != 0);
    }
    line.set(clock_.timeOfMckCycle(startMck + (kBitsPerCharacter - 1) * bitCycles), true);
}

std::uint64_t Dbgu::drawnBefore() const {
    const std::uint64_t characterTicks = characterCycles() * clock_.ticksPerMck();
    // Times are unsigned: in the first character time of the run the difference would wrap, so the
    // answer is 0.
    return clock_.now() > characterTicks ? clock_.now() - characterTicks : 0;
}

std::string Dbgu::lineFault() const {
    const std::uint32_t cd = brgr_ & kBrgrCdMask;
    if (cd == 0) {
        return "the baud rate clock is off (DBGU_BRGR CD = 0)";
    }
    const std::uint64_t baud = clock_.mckHz() / (16 * std::uint64_t{cd});
    // The limits are 112896 and 117504 baud. At an MCK of 99.3 MHz, CD 54 gives 114930 and CD 53
    // gives 117099, which pass; CD 55 gives 112840 and CD 52 gives 119350, which do not.
    const std::uint64_t low = kConsoleBaud * (100 - kBaudTolerancePercent) / 100;
    const std::uint64_t high = kConsoleBaud * (100 + kBaudTolerancePercent) / 100;
    if (baud < low || baud > high) {
        return "the console runs at " + std::to_string(baud) + " baud, not " +
               std::to_string(kConsoleBaud) + " (MCK " + std::to_string(clock_.mckHz()) +
               " Hz, CD " + std::to_string(cd) + ")";
    }
    if (field(mr_, kMrParLow, 3) != kParNone || field(mr_, kMrChmodeLow, 2) != kChmodeNormal) {
        return "the console is not set to no parity, normal mode (DBGU_MR " + hex32(mr_) + ")";
    }
    return {};
}

void Dbgu::update() {
    const std::uint64_t mck = clock_.mckCycles();
    // The waiting byte enters the shifter at the cycle the previous one ended, not at the cycle of
    // this call, so a late update does not stretch the timing. One step is enough, since no more
    // than one byte can wait.
    if (holdingFull_ && mck >= shiftEndMck_) {
        holdingFull_ = false;
        shiftEndMck_ += characterCycles();
    }
    if (pace_ == InputPace::LineRate) {
        receiveAtLineRate(mck);
    } else {
        receiveAsTypist(mck);
    }
    driveLine();
}

void Dbgu::receiveAtLineRate(std::uint64_t mck) {
    const std::uint64_t character = characterCycles();
    // With no clock a character would take 0 cycles and the loop would swallow the whole waiting
    // input at once.
    if (!rxEnabled_ || character == 0) {
        return;
    }
    // Catches up on the bytes that completed since the last call. With 8640-cycle characters,
    // three bytes waiting and the receiver enabled at cycle 0, a next call at 20000 completes
    // bytes at 8640 and 17280: the second replaces the first, which counts as lost, and the third
    // is due at 25920.
    for (;;) {
        if (!lineBusy_) {
            if (!input_.hasByte()) {
                return;
            }
            // The sender starts a byte as soon as it has one and the wire is free.
            lineBusy_ = true;
            nextArrivalMck_ = std::max(nextArrivalMck_, mck) + character;
        }
        if (mck < nextArrivalMck_) {
            return;
        }
        if (rxReady_) {
            overrun_ = true;
            ++lost_;
        }
        // The byte leaves the input only on completion, so one cut short by RXDIS or RSTRX is
        // still there to be sent again.
        rhr_ = input_.takeByte();
        rxReady_ = true;
        completedAt_ = clock_.timeOfMckCycle(nextArrivalMck_);
        drawCharacter(*drxd_, nextArrivalMck_ - character, rhr_);
        lastTakenAt_ = std::max(lastTakenAt_, clock_.timeOfMckCycle(nextArrivalMck_));
        lineBusy_ = false;
        if (input_.hasByte()) {
            // Back to back: the next byte's start bit follows this one's stop bit.
            lineBusy_ = true;
            nextArrivalMck_ += character;
        }
    }
}

void Dbgu::receiveAsTypist(std::uint64_t mck) {
    if (rxEnabled_ && !rxReady_ && characterCycles() != 0 && mck >= nextArrivalMck_) {
        // The dropped byte came before anything still in the input, so it goes first.
        if (unread_) {
            rhr_ = *unread_;
            unread_.reset();
            rxReady_ = true;
        } else if (input_.hasByte()) {
            rhr_ = input_.takeByte();
            rxReady_ = true;
        }
        // rxReady_ was clear on entry, so it now means that a byte landed in this call. The second
        // test keeps the unsigned start cycle from wrapping early in the run.
        if (rxReady_ && mck >= characterCycles()) {
            // The character was on the line for the character time before it landed.
            drawCharacter(*drxd_, mck - characterCycles(), rhr_);
        }
    }
}

void Dbgu::driveLine() { interrupt.set((status() & imr_) != 0); }

// Reads the state as the last update() left it. After one write to an idle transmitter TXRDY stays
// set and TXEMPTY clears; after a second, both are clear until the first character has left the
// shifter.
std::uint32_t Dbgu::status() const {
    std::uint32_t sr = 0;
    if (rxReady_) {
        sr |= kSrRxrdy;
    }
    if (overrun_) {
        sr |= kSrOvre;
    }
    if (txEnabled_ && !holdingFull_) {
        sr |= kSrTxrdy;
        if (clock_.mckCycles() >= shiftEndMck_) {
            sr |= kSrTxempty;
        }
    }
    return sr;
}

const RegisterTable<Dbgu>& Dbgu::registers() {
    // clang-format off
    static constexpr Register<Dbgu> kRows[] = {
        {.name = "DBGU_CR", .offset = kCr, .access = Access::WriteOnly, .served = kCrKnownBits,
         .write = &Dbgu::command},
        {.name = "DBGU_MR", .offset = kMr, .access = Access::ReadWrite, .served = kMrKnownBits,
         .stored = &Dbgu::mr_},
        {.name = "DBGU_IER", .offset = kIer, .access = Access::WriteOnly, .served = kSrModelled,
         .write = &Dbgu::enableInterrupts},
        {.name = "DBGU_IDR", .offset = kIdr, .access = Access::WriteOnly,
         .write = &Dbgu::disableInterrupts},
        {.name = "DBGU_IMR", .offset = kImr, .access = Access::ReadOnly, .stored = &Dbgu::imr_},
        {.name = "DBGU_SR", .offset = kSr, .access = Access::ReadOnly, .read = &Dbgu::readSr,
         .peek = &Dbgu::peekSr},
        {.name = "DBGU_RHR", .offset = kRhr, .access = Access::ReadOnly, .read = &Dbgu::receive},
        {.name = "DBGU_THR", .offset = kThr, .access = Access::WriteOnly,
         .write = &Dbgu::transmit},
        {.name = "DBGU_BRGR", .offset = kBrgr, .access = Access::ReadWrite,
         .served = kBrgrCdMask, .stored = &Dbgu::brgr_},
        {.name = "DBGU_CIDR", .offset = kCidr, .access = Access::ReadOnly,
         .resetValue = kChipId},
        {.name = "DBGU_EXID", .offset = kExid, .access = Access::ReadOnly,
         .resetValue = kChipIdExtension},
    };
    // clang-format on
    static constexpr RegisterTable<Dbgu> kTable{kRows};
    return kTable;
}

// Every access first brings the line up to the present, even one that is refused.
Reply Dbgu::read(std::uint32_t offset) {
    update();
    Reply reply = registers().read(*this, offset);
    driveLine();
    return reply;
}

Reply Dbgu::write(std::uint32_t offset, std::uint32_t value) {
    update();
    Reply reply = registers().write(*this, offset, value);
    // The handler may have changed a flag or the mask after update() drove the line: enabling an
    // interrupt whose flag is already set raises it here.
    driveLine();
    return reply;
}

Reply Dbgu::enableInterrupts(std::uint32_t value) {
    imr_ |= value;
    return Reply::ok();
}

// Disabling takes any bit: an interrupt that the model never raises is off already.
Reply Dbgu::disableInterrupts(std::uint32_t value) {
    imr_ &= ~value;
    return Reply::ok();
}

std::optional<std::uint32_t> Dbgu::peekStatus(std::uint32_t offset) {
    return registers().peek(*this, offset);
}

Reply Dbgu::readSr() {
    const std::uint32_t sr = status();
    return Reply::statusValue(sr, sr);
}

std::optional<std::uint32_t> Dbgu::peekSr() {
    update();
    return status();
}

// Resets act before enables, so 0x14 (RSTRX and RXEN) restarts the receiver in one write. When
// enable and disable come together, disable wins: 0x30 leaves the receiver off.
Reply Dbgu::command(std::uint32_t value) {
    const std::uint64_t mck = clock_.mckCycles();
    if ((value & kCrRstrx) != 0) {
        keepUnreadByte();
        rxEnabled_ = false;
        lineBusy_ = false;
    }
    if ((value & kCrRsttx) != 0) {
        txEnabled_ = false;
        holdingFull_ = false;
        // Drops the rest of the character, so that the next byte can start now. The host already
        // has its bytes and keeps them.
        shiftEndMck_ = mck;
        dtxd_->set(clock_.now(), true);
    }
    if ((value & kCrRststa) != 0) {
        overrun_ = false;
    }
    if ((value & kCrRxdis) != 0) {
        rxEnabled_ = false;
        // On the wire the sender waits for a receiver that listens: the byte starts again.
        lineBusy_ = false;
    } else if ((value & kCrRxen) != 0 && !rxEnabled_) {
        rxEnabled_ = true;
        // As a typist: the first byte one character time on. At the line rate: the wire is
        // free from now.
        nextArrivalMck_ = pace_ == InputPace::Typist ? mck + characterCycles() : mck;
        lineBusy_ = false;
        if (pace_ == InputPace::LineRate) {
            // Puts a waiting byte on the wire at this cycle; otherwise it would start only at the
            // next update.
            receiveAtLineRate(mck);
        }
    }
    if ((value & kCrTxdis) != 0) {
        txEnabled_ = false;
    } else if ((value & kCrTxen) != 0) {
        txEnabled_ = true;
    }
    return Reply::ok();
}

Reply Dbgu::transmit(std::uint32_t value) {
    if (!txEnabled_) {
        return Reply::refused("DBGU_THR written while the transmitter is disabled (TXEN)");
    }
    if (holdingFull_) {
        return Reply::refused("DBGU_THR written while TXRDY is clear: the byte would be lost");
    }
    if ((value & ~0xFFU) != 0) {
        return Reply::refused("DBGU_THR holds a character in bits 7:0 only");
    }
    if (std::string why = pioB_.checkPin(kPinDtxd, false); !why.empty()) {
        return Reply::refused("the console transmits but " + why);
    }
    if (std::string why = lineFault(); !why.empty()) {
        return Reply::refused(why);
    }
    output_.put(static_cast<std::uint8_t>(value));
    ++sent_;
    const std::uint64_t mck = clock_.mckCycles();
    drawCharacter(*dtxd_, std::max(mck, shiftEndMck_), static_cast<std::uint8_t>(value));
    // With 8640-cycle characters, a write at 1000 to an idle transmitter ends at 9640 and leaves
    // THR empty. A second at 2000 waits in THR, and update() moves the end to 18280 once 9640 is
    // reached.
    if (mck >= shiftEndMck_) {
        shiftEndMck_ = mck + characterCycles();
    } else {
        holdingFull_ = true;
    }
    return Reply::ok();
}

Reply Dbgu::receive() {
    if (!rxReady_) {
        // The datasheet allows it: the register still holds the last character.
        return Reply::ok(rhr_);
    }
    // A refusal here leaves RXRDY set and the byte in RHR, so a later read can still take it.
    if (std::string why = pioB_.checkPin(kPinDrxd, false); !why.empty()) {
        return Reply::refused("the console receives but " + why);
    }
    if (std::string why = lineFault(); !why.empty()) {
        return Reply::refused(why);
    }
    rxReady_ = false;
    ++received_;
    if (pace_ == InputPace::LineRate) {
        longestWait_ = std::max(longestWait_, clock_.now() - completedAt_);
    }
    if (pace_ == InputPace::Typist) {
        nextArrivalMck_ = clock_.mckCycles() + characterCycles();
    }
    lastTakenAt_ = clock_.now();
    return Reply::ok(rhr_);
}

bool Dbgu::inputWaitsForFirmware() const {
    if (pace_ == InputPace::LineRate) {
        return input_.ended() || !rxEnabled_;
    }
    return input_.ended() || input_.hasByte() || rxReady_ || unread_.has_value();
}

// What is already due is settled first, so only moments still ahead are reported, and none when
// the unit would stay as it is without the firmware.
std::optional<std::uint64_t> Dbgu::nextEvent() {
    update();
    const std::uint64_t mck = clock_.mckCycles();
    std::optional<std::uint64_t> next;
    if (mck < shiftEndMck_) {
        next = clock_.timeOfMckCycle(shiftEndMck_);
    }
    if (pace_ == InputPace::LineRate) {
        if (lineBusy_ && mck < nextArrivalMck_) {
            next = earliest(next, clock_.timeOfMckCycle(nextArrivalMck_));
        }
        return next;
    }
    // These are the conditions of receiveAsTypist(), and the two must change together: one missing
    // here would announce a landing that does not happen.
    if (rxEnabled_ && !rxReady_ && characterCycles() != 0 && (input_.hasByte() || unread_) &&
        mck < nextArrivalMck_) {
        next = earliest(next, clock_.timeOfMckCycle(nextArrivalMck_));
    }
    return next;
}

}  // namespace sim::emu
