#include "kit/i2c.h"
#include "kit/timer.h"

namespace zel {

namespace {

// Single application thread: the bus is held only across one transfer, or by a board that
// shares it; waiting gives the processor away in steps of a millisecond.
bool takeBus(I2cBus* bus) {
    const std::uint32_t begin = ZelGetMilliseconds();
    while (bus->held) {
        if (ZelGetMilliseconds() - begin >= kI2cBusTimeoutMs) return false;
        ZelSleep(1);
    }
    bus->held = true;
    return true;
}

}  // namespace

int ZelRegisterI2cSlave(I2cSlave* slave, I2cBus* bus) {
    if (slave == nullptr || bus == nullptr) return -1;
    if (!bus->started) {
        if (bus->ops->start != nullptr && bus->ops->start(bus) != 0) return -1;
        bus->started = true;
    }
    slave->bus = bus;
    return 0;
}

std::int32_t ZelI2cMasterTransceive(I2cSlave* slave, const std::uint8_t* send,
                                    std::uint32_t sendLength, std::uint8_t* receive,
                                    std::uint32_t receiveSize) {
    if (slave == nullptr || slave->bus == nullptr) return -1;
    if (sendLength > 0 && send == nullptr) return -1;
    if (receiveSize > 0 && (receive == nullptr || sendLength > kI2cMaxAddressBytes)) return -1;
    I2cBus* bus = slave->bus;
    if (!takeBus(bus)) return -1;
    const std::int32_t received = bus->ops->transfer(bus, slave->address, send, sendLength, receive,
                                                     receiveSize, slave->timeout);
    bus->held = false;
    return received;
}

}  // namespace zel
