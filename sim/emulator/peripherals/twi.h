// Two-wire interface in master mode, byte by byte on the bus at the rate that TWI_CWGR gives:
// a master write starts with the first byte written to THR and ends with STOP; a master read
// sends the internal address and the repeated start by itself, and its last byte is the one
// during which STOP was set.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <optional>
#include <utility>
#include <vector>

#include "emulator/core/interrupt_line.h"
#include "emulator/i2c/i2c_bus.h"
#include "emulator/peripherals/register_table.h"
#include "emulator/peripherals/pio.h"
#include "emulator/peripherals/pmc.h"
#include "emulator/peripherals/twi_waveform.h"
#include "emulator/core/virtual_clock.h"

namespace sim::emu {

class Twi final : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xFFFA'C000;
    static constexpr std::uint32_t kCr = 0x00;
    static constexpr std::uint32_t kMmr = 0x04;
    static constexpr std::uint32_t kIadr = 0x0C;
    static constexpr std::uint32_t kCwgr = 0x10;
    static constexpr std::uint32_t kSr = 0x20;
    static constexpr std::uint32_t kIer = 0x24;
    static constexpr std::uint32_t kIdr = 0x28;
    static constexpr std::uint32_t kImr = 0x2C;
    static constexpr std::uint32_t kRhr = 0x30;
    static constexpr std::uint32_t kThr = 0x34;

    static constexpr std::uint32_t kCrStart = bit(0);
    static constexpr std::uint32_t kCrStop = bit(1);
    static constexpr std::uint32_t kCrMsen = bit(2);
    static constexpr std::uint32_t kCrMsdis = bit(3);
    static constexpr std::uint32_t kCrSvdis = bit(5);
    static constexpr std::uint32_t kCrSwrst = bit(7);

    static constexpr unsigned kMmrIadrszLow = 8;
    static constexpr std::uint32_t kMmrMread = bit(12);
    static constexpr unsigned kMmrDadrLow = 16;
    static constexpr std::uint32_t kIadrMask = 0x00FF'FFFF;

    static constexpr unsigned kCwgrCldivLow = 0;
    static constexpr unsigned kCwgrChdivLow = 8;
    static constexpr unsigned kCwgrCkdivLow = 16;

    static constexpr std::uint32_t kSrTxcomp = bit(0);
    static constexpr std::uint32_t kSrRxrdy = bit(1);
    static constexpr std::uint32_t kSrTxrdy = bit(2);
    static constexpr std::uint32_t kSrNack = bit(8);
    // The status bits that the model sets, and so the interrupts it can enable.
    static constexpr std::uint32_t kSrModelled = kSrTxcomp | kSrRxrdy | kSrTxrdy | kSrNack;

    static constexpr unsigned kPinTwd = 23;   // PA23, peripheral A, open drain
    static constexpr unsigned kPinTwck = 24;  // PA24, peripheral A, open drain
    // The clock chip works in fast mode: SCL up to 400 kHz, low at least 1.3 us, high at least
    // 0.6 us.
    static constexpr std::uint64_t kFastestSclHz = 400'000;
    static constexpr std::uint64_t kSclLowMinNs = 1300;
    static constexpr std::uint64_t kSclHighMinNs = 600;

    Twi(VirtualClock& clock, const Pmc& pmc, const Pio& pioA, I2cBus& bus, bool trace);

    std::string_view name() const override { return "TWI"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t span() const override { return 0x4000; }
    Reply read(std::uint32_t offset) override;
    Reply write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;
    std::optional<std::uint64_t> nextEvent() override;
    std::optional<std::uint32_t> peekStatus(std::uint32_t offset) override;

    // A transfer has begun and has not ended (TXCOMP clear), and the bus was not cleared since.
    bool transferUnderWay() const { return !txcomp_ && !frameCut_; }
    // The transfer cannot go on because a slave holds a wire: SDA low, which only clearing the
    // bus helps, or SCL low while it stretches the clock.
    bool stalledByBus() const { return stalled_ || sclHeldBySlave(); }
    // A stretching slave holds SCL low now, whoever else drives it; the slave's hold, so no
    // reset of the controller ends it.
    bool sclHeldBySlave() const { return clock_.mckCycles() < sclHeldUntilMck_; }
    // The moment the slave's present hold of SCL ends.
    std::uint64_t sclReleasedAt() const { return clock_.timeOfMckCycle(sclHeldUntilMck_); }
    // The transfer waits for the firmware in a way that only STOP or a read of RHR can end;
    // empty when it does not, else what it waits for.
    std::string waitsForFirmware() const;
    // The PIO takes the pins: what the controller drives no longer reaches them.
    void pinsTaken();
    // A STOP was made on the wires through the PIO: the frame under way is over for the bus.
    void busCleared();
    // The PIO made its STOP while a slave held SCL low, so that it never reached the bus: the
    // driver has let the bus go as far as the wires allow, and may reset the controller; the
    // frame is then given up with the slave left in its byte.
    void stopHeldBack();
    // A fault found by the controller between register accesses (a read's last byte that
    // came in before STOP was set); empty when there is none. Taking it clears it.
    std::string takeFault();

    // The TWI's interrupt (source 11): high while SR & IMR is not 0.
    InterruptLine interrupt;
    bool interruptsEnabled() const { return imr_ != 0; }

    const std::vector<I2cTransfer>& transfers() const { return transfers_; }
    std::uint64_t transferCount() const { return transferCount_; }
    const I2cTotals& totals() const { return totals_; }
    // The wires that the controller and the slave behind it drive, for a recording.
    void drawOn(const I2cDrives& drives) { waveform_.attach(drives); }
    // Every edge that the controller makes before this moment is drawn: the byte under way is
    // drawn once its acknowledge is known.
    std::uint64_t drawnBefore() const;
    // Called with every transfer as it ends (the I2C trace).
    void onTransfer(std::function<void(const I2cTransfer&)> observer) {
        observer_ = std::move(observer);
    }

private:
    enum class StepKind { Address, InternalAddress, SendByte, ReceiveByte, Stop };
    struct Step {
        StepKind kind;
        std::uint8_t byte;  // the address byte's read flag, or the byte to send
    };

    std::uint64_t sclPeriodCycles() const;
    TwiWaveform::Period sclPeriod() const;
    // The step that ended at atMck on the wires.
    void drawStep(const Step& step, std::uint64_t atMck, bool acknowledged, std::uint8_t byte);
    std::string timingFault() const;
    std::string startFault() const;
    void update();
    void begin(std::uint64_t mck);
    void schedule(Step step);
    void startNextStep(std::uint64_t atMck);
    void finishStep(const Step& step, std::uint64_t atMck);
    void endTransfer();
    // A reset gives up the frame whose STOP a stretching slave held back: a slave left in a
    // byte that it sends holds SDA low until clocks let it finish the byte.
    void giveUpHeldFrame();
    // Counts the finished transfer (ended by STOP or cut by clearing the bus) and records it.
    void recordTransfer();
    bool idle() const { return !current_ && steps_.empty() && !holding_; }
    static const RegisterTable<Twi>& registers();
    // Refusals of any access before the register is looked at; nullopt when it may go on.
    std::optional<Reply> accessFault();
    std::string settingRefused(std::uint32_t value) const;
    Reply command(std::uint32_t value);
    Reply enableInterrupts(std::uint32_t value);
    Reply disableInterrupts(std::uint32_t value);
    void driveLine();
    Reply transmit(std::uint32_t value);
    Reply receive();
    Reply readSr();
    std::optional<std::uint32_t> peekSr();
    std::uint32_t status() const;

    VirtualClock& clock_;
    const Pmc& pmc_;
    const Pio& pioA_;
    I2cBus& bus_;
    bool trace_;

    bool masterEnabled_ = false;
    std::uint32_t mmr_ = 0;
    std::uint32_t iadr_ = 0;
    std::uint32_t cwgr_ = 0;
    std::uint32_t imr_ = 0;
    bool txcomp_ = true;
    bool txrdy_ = true;
    bool rxrdy_ = false;
    bool nack_ = false;
    std::uint8_t rhr_ = 0;
    bool stopRequested_ = false;
    bool holding_ = false;  // a received byte waits in the shifter until RHR is read
    std::uint8_t held_ = 0;
    bool lastByteHadStop_ = false;  // STOP was set when the last received byte ended
    bool stalled_ = false;          // the START waits for SDA, which a slave holds low
    bool frameCut_ = false;         // the bus was cleared during the transfer
    bool stopHeldBack_ = false;     // the PIO's STOP of a bus clear was held back by SCL
    std::string pendingFault_;

    std::deque<Step> steps_;
    std::optional<Step> current_;
    std::uint64_t currentEndsMck_ = 0;
    std::uint64_t currentBeganMck_ = 0;
    std::uint64_t currentStretchMck_ = 0;
    // Until when a stretching slave holds SCL low: the slave's, so no reset of the controller
    // ends it.
    std::uint64_t sclHeldUntilMck_ = 0;
    TwiWaveform waveform_;

    I2cTransfer transfer_;
    std::vector<I2cTransfer> transfers_;
    std::uint64_t transferCount_ = 0;
    I2cTotals totals_;
    std::function<void(const I2cTransfer&)> observer_;
};

}  // namespace sim::emu
