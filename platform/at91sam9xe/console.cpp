// The console device "dbgu": the debug unit at 115200 baud 8N1, polled. Received CR is
// delivered as LF; LF is sent as CR LF; reading waits for a byte, giving the processor away.
#include <cstdint>

#include "board.h"
#include "clock_plan.h"
#include "kit/device.h"
#include "mmio.h"
#include "registers.h"

namespace zel {

namespace {

using namespace at91;

constexpr std::uint32_t kReceiveErrors = DBGU_SR_OVRE | DBGU_SR_FRAME | DBGU_SR_PARE;
constexpr std::uint32_t kConsolePins = PIN_DBGU_DRXD | PIN_DBGU_DTXD;

constinit bool console_up = false;

int startConsole(Device* device) {
    board::setUpConsole(device->base);
    return 0;
}

int getConsoleChar(Device* device) {
    for (;;) {
        const std::uint32_t status = readRegister(device->base, DBGU_SR);
        // A lost or garbled byte is gone either way; the flags must go to see the next ones.
        if ((status & kReceiveErrors) != 0) writeRegister(device->base, DBGU_CR, DBGU_CR_RSTSTA);
        if ((status & DBGU_SR_RXRDY) != 0) break;
        board::yieldThread();
    }
    const auto ch = static_cast<int>(readRegister(device->base, DBGU_RHR) & DBGU_RHR_RXCHR_MASK);
    return ch == '\r' ? '\n' : ch;
}

int putConsoleChar(Device* device, int ch) {
    const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(ch));
    if (byte == '\n') board::sendConsoleByte(device->base, '\r');
    board::sendConsoleByte(device->base, byte);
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
    console_up = true;
}

bool consoleIsUp() { return console_up; }

void sendConsoleByte(std::uintptr_t base, std::uint32_t byte) {
    while ((readRegister(base, DBGU_SR) & DBGU_SR_TXRDY) == 0) {
    }
    writeRegister(base, DBGU_THR, byte);
}

}  // namespace board

constinit Device devDebug = {"dbgu",       at91::DBGU_BASE, at91::ID_SYSC,
                             &console_ops, nullptr,         nullptr};

}  // namespace zel
