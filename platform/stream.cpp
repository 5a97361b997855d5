/*
 * Holds the three standard streams and sends each character straight to the device its stream is
 * bound to, with no buffer between. All three start unbound, so freopen must succeed before any
 * text appears or arrives.
 */
#include "kit/stdio.h"

namespace zel {

namespace {
FILE standardInput = {nullptr};
FILE standardOutput = {nullptr};
FILE standardError = {nullptr};

bool modeIsValid(const char* mode) {
    return mode != nullptr && (mode[0] == 'r' || mode[0] == 'w' || mode[0] == 'a');
}
}  // namespace

FILE* stdin = &standardInput;
FILE* stdout = &standardOutput;
FILE* stderr = &standardError;

FILE* freopen(const char* name, const char* mode, FILE* stream) {
    if (name == nullptr || stream == nullptr || !modeIsValid(mode)) return nullptr;
    Device* device = ZelFindDevice(name);
    if (device == nullptr) return nullptr;
    // Reached only once every check has passed, so a failed call leaves the earlier binding in
    // force.
    stream->device = device;
    return stream;
}

int putchar(int ch) {
    Device* device = stdout->device;
    unsigned char byte = static_cast<unsigned char>(ch);
    if (device != nullptr) device->ops->putChar(device, byte);
    return byte;
}

int getchar() {
    Device* device = stdin->device;
    if (device == nullptr) return -1;
    return device->ops->getChar(device);
}

int puts(const char* text) {
    while (*text != '\0') putchar(*text++);
    putchar('\n');
    return 0;
}

}  // namespace zel
