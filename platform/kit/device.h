// Device registry: devices are found by name; the console device is "dbgu".
#pragma once

#include <cstdint>

namespace zel {

struct Device;

struct DeviceOps {
    int (*start)(Device* device);            // may be null; 0 when the device runs
    int (*getChar)(Device* device);          // waits for the next byte: 0..255
    int (*putChar)(Device* device, int ch);  // writes one byte
};

struct Device {
    const char* name;
    std::uintptr_t base;  // register base; 0 at registration keeps the built-in one
    std::uint32_t irq;    // interrupt number; 0 at registration keeps the built-in one
    const DeviceOps* ops;
    void* control;
    Device* next;  // registry link, owned by the kit
};

// 0, or -1 when the name is taken or the device fails to start.
int ZelRegisterDevice(Device* device, std::uintptr_t base, std::uint32_t irq);
Device* ZelFindDevice(const char* name);

extern Device devDebug;  // the board's console: "dbgu"

}  // namespace zel
