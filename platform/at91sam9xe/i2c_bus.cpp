// I2C bus 0: the two-wire interface as master at 100 kHz. The transfer runs in the calling
// thread, which waits for each step on the TWI's interrupt: the handler only masks the
// interrupt and wakes the thread, which reads the status itself (a read clears NACK, which the
// thread must see). A register address of one to three bytes before a read goes out as the
// internal address, the only way this controller makes a repeated start. A transfer that times
// out is ended, never cut: STOP is set and the controller gets the time-out again to finish the
// frame; a bus that a slave holds is cleared through the PIO; only then is the controller reset.
#include <cstdint>

#include "board.h"
#include "clock_plan.h"
#include "kit/i2c.h"
#include "kit/timer.h"
#include "mmio.h"
#include "registers.h"

namespace zel {

namespace {

using namespace at91;

struct TwiControl {
    std::uintptr_t base;
};

constinit TwiControl twi_control = {TWI_BASE};

constexpr std::uint32_t kAddressLimit = 0x80;  // 7-bit slave addresses
constexpr std::uint32_t kBitsPerByte = 8;
constexpr std::uint32_t kTwiPins = PIN_TWI_TWD | PIN_TWI_TWCK;
// Clearing the bus: nine clocks with SDA released free a slave stuck anywhere in a byte. Each
// half clock lasts at least a period of the system timer (a sleep of two ends one to two periods
// on): far slower than the bus rate, which I2C allows, and the core sleeps meanwhile.
constexpr std::uint32_t kBusClearClocks = 9;
constexpr std::uint32_t kHalfClockMs = 2;
constexpr std::uint32_t kTwiEvents = TWI_SR_TXCOMP | TWI_SR_RXRDY | TWI_SR_TXRDY | TWI_SR_NACK;

// Waits until a status bit of mask is set: the status read then, or 0 once timeoutMs since
// start have passed. Between reads the thread gives the processor away, the interrupt of those
// bits enabled, until the handler or the time-out wakes it.
std::uint32_t awaitStatus(std::uintptr_t base, std::uint32_t mask, std::uint32_t start,
                          std::uint32_t timeoutMs) {
    for (;;) {
        const std::uint32_t status = readRegister(base, TWI_SR);
        if ((status & mask) != 0) return status;
        if (ZelGetMilliseconds() - start >= timeoutMs) return 0;
        writeRegister(base, TWI_IER, mask);
        board::waitFor(systimer::Wait::Awaits, start, timeoutMs);
    }
}

void configure(std::uintptr_t base) {
    writeRegister(base, TWI_CR, TWI_CR_SWRST);
    writeRegister(base, TWI_CR, TWI_CR_MSEN | TWI_CR_SVDIS);
    writeRegister(base, TWI_CWGR,
                  (kTwiHalfPeriodDivider << TWI_CWGR_CLDIV_SHIFT) |
                      (kTwiHalfPeriodDivider << TWI_CWGR_CHDIV_SHIFT) |
                      (kTwiClockDivider << TWI_CWGR_CKDIV_SHIFT));
}

void setPins(std::uintptr_t offset, std::uint32_t pins) {
    writeRegister(PIOA_BASE, offset, pins);
    ZelSleep(kHalfClockMs);
}

// The PIO drives the wires, open drain: nine clocks on SCL with SDA released, then a STOP
// (SDA rising while SCL is high); then the pins go back to the TWI.
void clearBus() {
    writeRegister(PIOA_BASE, PIO_SODR, kTwiPins);  // released once driven
    writeRegister(PIOA_BASE, PIO_OER, kTwiPins);
    setPins(PIO_PER, kTwiPins);
    // SCL low and high nine times, and low once more.
    for (std::uint32_t half = 0; half <= 2 * kBusClearClocks; ++half) {
        setPins(half % 2 == 0 ? PIO_CODR : PIO_SODR, PIN_TWI_TWCK);
    }
    setPins(PIO_CODR, PIN_TWI_TWD);
    setPins(PIO_SODR, PIN_TWI_TWCK);
    setPins(PIO_SODR, PIN_TWI_TWD);
    writeRegister(PIOA_BASE, PIO_PDR, kTwiPins);
}

int startTwi(I2cBus* bus) {
    const std::uintptr_t base = static_cast<TwiControl*>(bus->control)->base;
    writeRegister(PMC_BASE, PMC_PCER, 1u << ID_TWI);
    writeRegister(PIOA_BASE, PIO_ASR, kTwiPins);
    writeRegister(PIOA_BASE, PIO_MDER, kTwiPins);
    writeRegister(PIOA_BASE, PIO_PDR, kTwiPins);
    configure(base);
    return 0;
}

// One transfer's view of the controller: every wait ends on the awaited status, a missing
// acknowledge, or the transfer's time-out on the system timer.
class Transfer {
public:
    Transfer(std::uintptr_t base, std::uint32_t timeoutMs)
        : base_(base), start_(ZelGetMilliseconds()), timeoutMs_(timeoutMs) {}

    // True when a status bit of mask came up; false once the transfer has failed.
    bool waitFor(std::uint32_t mask) {
        if (failed_) return false;
        // Reading TWI_SR clears NACK: one read answers every question.
        const std::uint32_t status = awaitStatus(base_, mask | TWI_SR_NACK, start_, timeoutMs_);
        if (status == 0) failed_ = timedOut_ = true;
        if ((status & TWI_SR_NACK) != 0) failed_ = true;
        return !failed_;
    }

    void command(std::uint32_t bits) {
        if ((bits & TWI_CR_STOP) != 0) stopSet_ = true;
        writeRegister(base_, TWI_CR, bits);
    }
    void set(std::uintptr_t offset, std::uint32_t value) { writeRegister(base_, offset, value); }
    std::uint32_t get(std::uintptr_t offset) { return readRegister(base_, offset); }

    // A transfer that timed out is ended with STOP and gets the time-out again to finish its
    // frame; a bus still held by a slave is cleared. The controller is then reset.
    void finish() {
        if (!timedOut_) return;
        if (!stopSet_) command(TWI_CR_STOP);
        if (!endsWithin(timeoutMs_)) clearBus();
        configure(base_);
    }

private:
    // Waits for TXCOMP, taking what still arrives in RHR.
    bool endsWithin(std::uint32_t ms) {
        const std::uint32_t start = ZelGetMilliseconds();
        for (;;) {
            const std::uint32_t status =
                awaitStatus(base_, TWI_SR_RXRDY | TWI_SR_TXCOMP, start, ms);
            if (status == 0) return false;
            if ((status & TWI_SR_RXRDY) != 0) static_cast<void>(readRegister(base_, TWI_RHR));
            if ((status & TWI_SR_TXCOMP) != 0) return true;
        }
    }

    std::uintptr_t base_;
    std::uint32_t start_;
    std::uint32_t timeoutMs_;
    bool failed_ = false;
    bool timedOut_ = false;
    bool stopSet_ = false;
};

std::uint32_t slaveAddress(std::uint32_t address) {
    return (address << TWI_MMR_DADR_SHIFT) & TWI_MMR_DADR_MASK;
}

void sendBytes(Transfer& transfer, std::uint32_t address, const std::uint8_t* send,
               std::uint32_t length) {
    transfer.set(TWI_MMR, slaveAddress(address));
    transfer.set(TWI_THR, send[0]);  // starts the transfer
    for (std::uint32_t i = 1; i < length; ++i) {
        if (!transfer.waitFor(TWI_SR_TXRDY)) return;
        transfer.set(TWI_THR, send[i]);
    }
    transfer.command(TWI_CR_STOP);
    transfer.waitFor(TWI_SR_TXCOMP);
}

std::uint32_t receiveBytes(Transfer& transfer, std::uint32_t address,
                           const std::uint8_t* registerAddress, std::uint32_t registerLength,
                           std::uint8_t* receive, std::uint32_t size) {
    std::uint32_t internalAddress = 0;
    for (std::uint32_t i = 0; i < registerLength; ++i) {
        internalAddress = (internalAddress << kBitsPerByte) | registerAddress[i];
    }
    transfer.set(TWI_MMR, slaveAddress(address) | TWI_MMR_MREAD |
                              ((registerLength << TWI_MMR_IADRSZ_SHIFT) & TWI_MMR_IADRSZ_MASK));
    transfer.set(TWI_IADR, internalAddress & TWI_IADR_MASK);
    transfer.command(size == 1 ? TWI_CR_START | TWI_CR_STOP : TWI_CR_START);
    std::uint32_t received = 0;
    while (received < size) {
        // STOP goes out while the last byte is still coming in.
        if (received == size - 1 && size > 1) transfer.command(TWI_CR_STOP);
        if (!transfer.waitFor(TWI_SR_RXRDY)) return received;
        receive[received++] =
            static_cast<std::uint8_t>(transfer.get(TWI_RHR) & TWI_RHR_RXDATA_MASK);
    }
    transfer.waitFor(TWI_SR_TXCOMP);
    return received;
}

std::int32_t transferTwi(I2cBus* bus, std::uint32_t address, const std::uint8_t* send,
                         std::uint32_t sendLength, std::uint8_t* receive, std::uint32_t receiveSize,
                         std::uint32_t timeoutMs) {
    // ZelI2cMasterTransceive has refused a read after more than kI2cMaxAddressBytes.
    if (address >= kAddressLimit) return -1;
    for (std::uint32_t i = 0; i < receiveSize; ++i) receive[i] = 0;  // what does not arrive
    Transfer transfer(static_cast<TwiControl*>(bus->control)->base, timeoutMs);
    std::uint32_t received = 0;
    if (receiveSize > 0) {
        received = receiveBytes(transfer, address, send, sendLength, receive, receiveSize);
    } else if (sendLength > 0) {
        sendBytes(transfer, address, send, sendLength);
    }
    transfer.finish();
    return static_cast<std::int32_t>(received);
}

const I2cBusOps twi_ops = {startTwi, transferTwi};

}  // namespace

// The awaited event came (or a NACK): the source goes quiet until the thread asks again.
extern "C" void zel_twi_interrupt() {
    writeRegister(TWI_BASE, TWI_IDR, kTwiEvents);
    board::wakeMain();
}

constinit I2cBus i2cBus0At91 = {&twi_ops, &twi_control, false, false};

}  // namespace zel
