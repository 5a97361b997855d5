// The console device "dbgu": the debug unit at 115200 baud 8N1, served by its interrupt.
// Received bytes go into a ring from the interrupt, so a paste at the line rate loses none;
// output goes into a queue that the transmitter's interrupt empties in order. Received CR is
// delivered as LF; LF is sent as CR LF.
#include <cstdint>

#include "board.h"
#include "clock_plan.h"
#include "kit/device.h"
#include "mmio.h"
#include "registers.h"
#include "ring/byte_ring.h"

namespace zel {

namespace {

using namespace at91;

constexpr std::uint32_t kReceiveErrors = DBGU_SR_OVRE | DBGU_SR_FRAME | DBGU_SR_PARE;
constexpr std::uint32_t kConsolePins = PIN_DBGU_DRXD | PIN_DBGU_DTXD;

// clockset's whole dialogue pasted at once is 51 bytes (63 when a script erases each default
// with twelve backspaces). The program takes bytes as they come while its echo fits the
// transmit queue, and falls behind only while it waits for output (an erasure echoes three
// bytes) or reads the chip between questions: the ring holds such a paste four times over.
constexpr std::uint32_t kReceiveRingBytes = 256;
// A pasted dialogue's whole echo with the prompts after each answer (about 200 bytes) is queued
// without the writer waiting, so reading keeps up with the line; so is the longest message.
constexpr std::uint32_t kTransmitQueueBytes = 256;

constinit bool console_up = false;
constinit ring::ByteRing<kReceiveRingBytes> received;  // its refusals: bytes past its size
constinit ring::ByteRing<kTransmitQueueBytes> transmitting;
constinit volatile std::uint32_t overruns = 0;  // bytes the receiver lost before the handler

int startConsole(Device* device) {
    board::setUpConsole(device->base);
    return 0;
}

int getConsoleChar(Device*) {
    while (received.empty()) board::waitFor(systimer::Wait::Input);
    const int ch = received.take();
    return ch == '\r' ? '\n' : ch;
}

// A full queue makes the writer wait for the transmitter, never drops (the queue's refusals
// count the waits).
void queueByte(std::uintptr_t base, std::uint32_t byte) {
    while (!transmitting.put(static_cast<std::uint8_t>(byte)))
        board::waitFor(systimer::Wait::Awaits);
    writeRegister(base, DBGU_IER, DBGU_SR_TXRDY);
}

int putConsoleChar(Device* device, int ch) {
    const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(ch));
    if (byte == '\n') queueByte(device->base, '\r');
    queueByte(device->base, byte);
    return static_cast<int>(byte);
}

const DeviceOps console_ops = {startConsole, getConsoleChar, putConsoleChar};

}  // namespace

namespace board {

void setUpConsole(std::uintptr_t base) {
    writeRegister(PIOB_BASE, PIO_ASR, kConsolePins);
    writeRegister(PIOB_BASE, PIO_PDR, kConsolePins);
    writeRegister(base, DBGU_CR, DBGU_CR_RSTRX | DBGU_CR_RSTTX | DBGU_CR_RXDIS | DBGU_CR_TXDIS);
    writeRegister(base, DBGU_MR, DBGU_MR_PAR_NONE | DBGU_MR_CHMODE_NORMAL);
    writeRegister(base, DBGU_BRGR, kDbguClockDivisor & DBGU_BRGR_CD_MASK);
    writeRegister(base, DBGU_CR, DBGU_CR_RSTSTA | DBGU_CR_RXEN | DBGU_CR_TXEN);
    // Taken only while the processor lets interrupts in: never in the halt.
    writeRegister(base, DBGU_IER, DBGU_SR_RXRDY);
    console_up = true;
}

void sendConsoleByte(std::uintptr_t base, std::uint32_t byte) {
    while ((readRegister(base, DBGU_SR) & DBGU_SR_TXRDY) == 0) {
    }
    writeRegister(base, DBGU_THR, byte);
}

void prepareConsoleForHalt() {
    if (!console_up) setUpConsole(DBGU_BASE);
    while (!transmitting.empty()) sendConsoleByte(DBGU_BASE, transmitting.take());
}

void serveConsole() {
    const std::uint32_t status = readRegister(DBGU_BASE, DBGU_SR);
    // A lost or garbled byte is gone either way; the flags must go to see the next ones.
    if ((status & kReceiveErrors) != 0) {
        writeRegister(DBGU_BASE, DBGU_CR, DBGU_CR_RSTSTA);
        if ((status & DBGU_SR_OVRE) != 0) overruns = overruns + 1;
    }
    if ((status & DBGU_SR_RXRDY) != 0) {
        // Past the ring's size the byte is dropped and counted.
        received.put(
            static_cast<std::uint8_t>(readRegister(DBGU_BASE, DBGU_RHR) & DBGU_RHR_RXCHR_MASK));
        wakeMain();
    }
    if ((status & DBGU_SR_TXRDY) != 0) {
        if (transmitting.empty()) {
            writeRegister(DBGU_BASE, DBGU_IDR, DBGU_SR_TXRDY);
        } else {
            if (transmitting.full()) wakeMain();
            writeRegister(DBGU_BASE, DBGU_THR, transmitting.take());
        }
    }
}

}  // namespace board

constinit Device devDebug = {"dbgu",       at91::DBGU_BASE, at91::ID_SYSC,
                             &console_ops, nullptr,         nullptr};

}  // namespace zel
