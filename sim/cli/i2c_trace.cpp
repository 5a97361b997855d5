/*
 * Turns a transfer into a line of text and appends it to a file that the object owns until its
 * destructor closes it. Formatting needs no file, so formatI2cTrace can be used alone; write()
 * adds the newline, and does nothing while no file is open.
 */
#include "cli/i2c_trace.h"

#include <cerrno>
#include <cstring>

namespace sim::cli {

namespace {

void appendBytes(std::string& text, std::span<const std::uint8_t> bytes) {
    char hex[4];
    for (const std::uint8_t byte : bytes) {
        std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned>(byte));
        text += hex;
    }
}

}  // namespace

std::string formatI2cTrace(const I2cTraceLine& line) {
    char head[64];
    // The fraction is padded to nine digits to keep its place value: 1'000'000'005 ns prints as
    // 1.000000005, not 1.5.
    std::snprintf(head, sizeof head, "%llu.%09llu %02x %s w",
                  static_cast<unsigned long long>(line.atNs / 1'000'000'000U),
                  static_cast<unsigned long long>(line.atNs % 1'000'000'000U),
                  static_cast<unsigned>(line.address), line.acknowledged ? "ack" : "nack");
    std::string text = head;
    appendBytes(text, line.written);
    text += " r";
    appendBytes(text, line.read);
    return text;
}

I2cTraceFile::~I2cTraceFile() {
    if (file_ != nullptr) std::fclose(file_);
}

bool I2cTraceFile::open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        error = path + ": cannot create the I2C trace: " + std::strerror(errno);
        return false;
    }
    return true;
}

void I2cTraceFile::write(const I2cTraceLine& line) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%s\n", formatI2cTrace(line).c_str());
    std::fflush(file_);
}

}  // namespace sim::cli
