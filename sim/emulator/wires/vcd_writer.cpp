/*
 * Writes level changes as VCD text while a run goes on. open must succeed before anything is
 * recorded, since change, reached and close do nothing without a file. Changes must arrive in time
 * order, because the format only moves forward and timestamp never steps back.
 */
#include "emulator/wires/vcd_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "emulator/core/virtual_clock.h"

namespace sim::emu {

namespace {

// The one-character identifiers of the wires in the file.
char identifier(Wire wire) { return static_cast<char>('!' + static_cast<int>(wire)); }

}  // namespace

// Only a file that close has not ended is still open here; write errors then go unreported.
VcdWriter::~VcdWriter() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool VcdWriter::open(const std::string& path, const std::string& firmware, std::string& error) {
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    path_ = path;
    std::fprintf(file_,
                 "$comment\n  board: AT91SAM9XE512 (emulated), PCF8563 clock chip on I2C bus 0\n"
                 "  firmware: %s\n"
                 "  TWCK PA24, TWD PA23 (open drain, wired AND of all drivers); DTXD PB15, DRXD "
                 "PB14\n$end\n",
                 firmware.c_str());
    std::fputs("$version emulate $end\n$timescale 1 ns $end\n$scope module board $end\n", file_);
    for (Wire wire : kRecordedWires) {
        std::fprintf(file_, "$var wire 1 %c %s $end\n", identifier(wire), wireName(wire));
    }
    std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", file_);
    // All wires start high, the same level WireRecorder starts from, so its first change is a real
    // one.
    for (Wire wire : kRecordedWires) {
        std::fprintf(file_, "1%c\n", identifier(wire));
    }
    std::fputs("$end\n", file_);
    lastNs_ = 0;
    return true;
}

void VcdWriter::timestamp(std::uint64_t at) {
    const std::uint64_t ns = VirtualClock::toNanoseconds(at);
    // Changes within one nanosecond share a stamp: times of 500, 500 and 620 ns write #500 and
    // #620.
    if (!lastNs_ || ns > *lastNs_) {
        std::fprintf(file_, "#%llu\n", static_cast<unsigned long long>(ns));
        lastNs_ = ns;
    }
}

void VcdWriter::change(std::uint64_t at, Wire wire, bool high) {
    if (file_ == nullptr || at >= limit_) {
        return;
    }
    timestamp(at);
    std::fprintf(file_, "%c%c\n", high ? '1' : '0', identifier(wire));
}

void VcdWriter::reached(std::uint64_t) {
    if (file_ != nullptr) {
        std::fflush(file_);
    }
}

bool VcdWriter::close(std::uint64_t at, std::string& error) {
    if (file_ == nullptr) {
        return true;
    }
    // A last stamp without a change makes viewers show the final levels up to the end.
    timestamp(std::min(at, limit_));
    const bool failed = std::ferror(file_) != 0;
    const bool closed = std::fclose(file_) == 0;
    // Keeps the destructor from closing the file a second time.
    file_ = nullptr;
    if (failed || !closed) {
        error = path_ + ": the wave file could not be written";
        return false;
    }
    return true;
}

}  // namespace sim::emu
