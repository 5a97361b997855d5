#include "kit/device.h"

namespace zel {

namespace {
Device* registered = nullptr;

// A byte loop: the C library's strcmp is many times its size, for a handful of names.
bool sameName(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
}  // namespace

Device* ZelFindDevice(const char* name) {
    for (Device* device = registered; device != nullptr; device = device->next) {
        if (sameName(device->name, name)) return device;
    }
    return nullptr;
}

int ZelRegisterDevice(Device* device, std::uintptr_t base, std::uint32_t irq) {
    if (device == nullptr || device->name == nullptr || ZelFindDevice(device->name) != nullptr) {
        return -1;
    }
    if (base != 0) device->base = base;
    if (irq != 0) device->irq = irq;
    if (device->ops->start != nullptr && device->ops->start(device) != 0) return -1;
    device->next = registered;
    registered = device;
    return 0;
}

}  // namespace zel
