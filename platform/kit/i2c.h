// I2C bus service: slaves are bound to a bus, transfers take the bus for themselves.
#pragma once

#include <cstdint>

namespace zel {

struct I2cBus;

struct I2cBusOps {
    // Brings the controller up; 0, or -1 when it cannot be started.
    int (*start)(I2cBus* bus);
    // Sends sendLength bytes to address and, when receiveSize > 0, reads up to receiveSize
    // bytes after a repeated start, giving up after timeoutMs. Answers the bytes received:
    // fewer than asked when the slave does not answer, 0 without a read phase.
    std::int32_t (*transfer)(I2cBus* bus, std::uint32_t address, const std::uint8_t* send,
                             std::uint32_t sendLength, std::uint8_t* receive,
                             std::uint32_t receiveSize, std::uint32_t timeoutMs);
};

struct I2cBus {
    const I2cBusOps* ops;
    void* control;
    bool started;
    volatile bool held;  // taken by a transfer
};

struct I2cSlave {
    I2cBus* bus;            // null until registered
    std::uint32_t address;  // 7-bit slave address
    std::uint32_t timeout;  // milliseconds for a transfer to end
    std::uint32_t reserved;
};

inline constexpr std::uint32_t kI2cBusTimeoutMs = 100;
inline constexpr std::uint32_t kI2cMaxAddressBytes = 3;  // sent before a read phase

// Starts the bus on its first registration and binds the slave: 0, or -1 (slave unbound).
int ZelRegisterI2cSlave(I2cSlave* slave, I2cBus* bus);
// The bytes received; -1 when the slave is unbound, the arguments are unusable, or the bus
// was not obtained within kI2cBusTimeoutMs.
std::int32_t ZelI2cMasterTransceive(I2cSlave* slave, const std::uint8_t* send,
                                    std::uint32_t sendLength, std::uint8_t* receive,
                                    std::uint32_t receiveSize);

extern I2cBus i2cBus0At91;

}  // namespace zel
