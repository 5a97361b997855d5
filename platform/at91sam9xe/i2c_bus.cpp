// I2C bus 0: the two-wire interface as master at 100 kHz. The calling thread sets a transfer
// going and waits for its end; the TWI's interrupt carries it on a byte at each event, so the
// thread is woken once, not at every byte. A register address of one to three bytes before a
// read goes out as the internal address, the only way this controller makes a repeated start.
// A transfer that times out is ended, never cut: STOP is set and the controller gets the
// time-out again to finish the frame; a bus that a slave holds is cleared through the PIO; only
// then is the controller reset.
#include <atomic>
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

int startTwi(I2cBus*) {
    const std::uintptr_t base = TWI_BASE;  // the board's one TWI, as in twi_control
    writeRegister(PMC_BASE, PMC_PCER, 1u << ID_TWI);
    writeRegister(PIOA_BASE, PIO_ASR, kTwiPins);
    writeRegister(PIOA_BASE, PIO_MDER, kTwiPins);
    writeRegister(PIOA_BASE, PIO_PDR, kTwiPins);
    configure(base);
    return 0;
}

// The transfer under way, which the TWI's handler carries on byte by byte: the thread sets it
// going and waits once, for its end or its time-out.
enum class Outcome : std::uint8_t { Idle, Running, Ended, Refused };

struct Job {
    std::uint8_t* receive;  // null: a write
    const std::uint8_t* send;
    std::uint32_t length;  // bytes to receive, or to send
    std::uint32_t done;    // bytes received, or sent (written to THR)
    bool stopSet;
    volatile Outcome outcome;
};

constinit Job job = {nullptr, nullptr, 0, 0, false, Outcome::Idle};

void await(std::uint32_t events) { writeRegister(TWI_BASE, TWI_IER, events | TWI_SR_NACK); }

void setStop() {
    job.stopSet = true;
    writeRegister(TWI_BASE, TWI_CR, TWI_CR_STOP);
}

// The last byte is in: the end of the frame is all that is left to wait for.
void awaitEnd(std::uint32_t done) {
    writeRegister(TWI_BASE, TWI_IDR, done);
    await(TWI_SR_TXCOMP);
}

// Waits for TXCOMP, taking what still arrives in RHR.
bool endsWithin(std::uintptr_t base, std::uint32_t ms) {
    const std::uint32_t start = ZelGetMilliseconds();
    for (;;) {
        const std::uint32_t status = awaitStatus(base, TWI_SR_RXRDY | TWI_SR_TXCOMP, start, ms);
        if (status == 0) return false;
        if ((status & TWI_SR_RXRDY) != 0) static_cast<void>(readRegister(base, TWI_RHR));
        if ((status & TWI_SR_TXCOMP) != 0) return true;
    }
}

std::uint32_t slaveAddress(std::uint32_t address) {
    return (address << TWI_MMR_DADR_SHIFT) & TWI_MMR_DADR_MASK;
}

// A read after a register address of registerLength bytes, sent as the internal address.
void startReceiving(std::uint32_t address, const std::uint8_t* registerAddress,
                    std::uint32_t registerLength) {
    std::uint32_t internalAddress = 0;
    for (std::uint32_t i = 0; i < registerLength; ++i) {
        internalAddress = (internalAddress << kBitsPerByte) | registerAddress[i];
    }
    writeRegister(TWI_BASE, TWI_MMR,
                  slaveAddress(address) | TWI_MMR_MREAD |
                      ((registerLength << TWI_MMR_IADRSZ_SHIFT) & TWI_MMR_IADRSZ_MASK));
    writeRegister(TWI_BASE, TWI_IADR, internalAddress & TWI_IADR_MASK);
    // One byte: START and STOP together.
    job.stopSet = job.length == 1;
    writeRegister(TWI_BASE, TWI_CR, job.stopSet ? TWI_CR_START | TWI_CR_STOP : TWI_CR_START);
    await(TWI_SR_RXRDY);
}

void startSending(std::uint32_t address) {
    writeRegister(TWI_BASE, TWI_MMR, slaveAddress(address));
    writeRegister(TWI_BASE, TWI_THR, job.send[0]);  // starts the transfer
    job.done = 1;
    if (job.length > 1) {
        await(TWI_SR_TXRDY);
    } else {
        setStop();
        await(TWI_SR_TXCOMP);
    }
}

std::int32_t transferTwi(I2cBus*, std::uint32_t address, const std::uint8_t* send,
                         std::uint32_t sendLength, std::uint8_t* receive, std::uint32_t receiveSize,
                         std::uint32_t timeoutMs) {
    // ZelI2cMasterTransceive has refused a read after more than kI2cMaxAddressBytes.
    if (address >= kAddressLimit) return -1;
    const std::uintptr_t base = TWI_BASE;  // the board's one TWI, as in twi_control
    for (std::uint32_t i = 0; i < receiveSize; ++i) receive[i] = 0;  // what does not arrive
    if (receiveSize == 0 && sendLength == 0) return 0;
    const std::uint32_t start = ZelGetMilliseconds();
    job.receive = receiveSize > 0 ? receive : nullptr;
    job.send = send;
    job.length = receiveSize > 0 ? receiveSize : sendLength;
    job.done = 0;
    job.outcome = Outcome::Running;
    if (receiveSize > 0) {
        startReceiving(address, send, sendLength);
    } else {
        startSending(address);
    }
    while (job.outcome == Outcome::Running) {
        if (ZelGetMilliseconds() - start >= timeoutMs) {
            writeRegister(base, TWI_IDR, kTwiEvents);
            break;
        }
        board::waitFor(systimer::Wait::Awaits, start, timeoutMs);
    }
    // With the source quiet, the handler no longer touches the job.
    const bool timedOut = job.outcome == Outcome::Running;
    job.outcome = Outcome::Idle;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // A transfer that timed out is ended with STOP and gets the time-out again to finish its
    // frame; a bus still held by a slave is cleared. The controller is then reset.
    if (timedOut) {
        if (!job.stopSet) setStop();
        if (!endsWithin(base, timeoutMs)) clearBus();
        configure(base);
    }
    return static_cast<std::int32_t>(receiveSize > 0 ? job.done : 0);
}

const I2cBusOps twi_ops = {startTwi, transferTwi};

}  // namespace

// A transfer under way goes on by a byte at each event; it ends on TXCOMP after its last byte or
// on a missing acknowledge, which ends it on the bus as well. Outside a transfer (the wait for
// the end of one that timed out) the source goes quiet and the thread reads the status itself.
extern "C" void zel_twi_interrupt() {
    // Reading SR clears NACK: one read answers every question.
    const std::uint32_t status = readRegister(TWI_BASE, TWI_SR);
    Outcome outcome = job.outcome;
    if (outcome == Outcome::Running) {
        const bool last = job.done == job.length;
        if ((status & TWI_SR_NACK) != 0) {
            outcome = Outcome::Refused;
        } else if (last) {
            if ((status & TWI_SR_TXCOMP) != 0) outcome = Outcome::Ended;
        } else if (job.receive != nullptr) {
            if ((status & TWI_SR_RXRDY) != 0) {
                job.receive[job.done++] = static_cast<std::uint8_t>(
                    readRegister(TWI_BASE, TWI_RHR) & TWI_RHR_RXDATA_MASK);
                // STOP goes out while the last byte is still coming in.
                if (job.done == job.length - 1) setStop();
                if (job.done == job.length) awaitEnd(TWI_SR_RXRDY);
            }
        } else if ((status & TWI_SR_TXRDY) != 0) {
            writeRegister(TWI_BASE, TWI_THR, job.send[job.done++]);
            if (job.done == job.length) {
                setStop();
                awaitEnd(TWI_SR_TXRDY);
            }
        }
        if (outcome == Outcome::Running) return;
    }
    writeRegister(TWI_BASE, TWI_IDR, kTwiEvents);
    job.outcome = outcome;
    board::wakeMain();
}

constinit I2cBus i2cBus0At91 = {&twi_ops, &twi_control, false, false};

}  // namespace zel
