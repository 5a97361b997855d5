/*
 * Builds the text of a run's JSON report by appending to one string, and writes such a text to a
 * file. jsonReport takes its figures from the board's counters and the run's result, and passes
 * them through small helpers that quote text, print whole numbers or turn a missing value into
 * null. Commas and braces sit by hand in the string pieces, so a key added at the end of an object
 * must also move the comma. writeJsonReport knows nothing of the content and hands failures back
 * in its error string.
 */
#include "emulator/json_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "emulator/virtual_clock.h"

namespace sim::emu {

namespace {

// The switch has no default, so a compiler can warn of an ending that was added without a name
// here. The return after it serves a value outside the enumeration.
const char* endingName(Ending ending) {
    switch (ending) {
    case Ending::TimeLimit:
        return "time limit";
    case Ending::InputIdle:
        return "input idle";
    case Ending::Interrupted:
        return "interrupted";
    case Ending::Fault:
        return "fault";
    case Ending::Trap:
        return "trap";
    case Ending::HostError:
        return "host error";
    }
    return "host error";
}

// Bytes from 0x80 up pass through unchanged, so the result is valid UTF-8 only where the text was.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string number(std::uint64_t value) { return std::to_string(value); }

// A missing value becomes a bare null, while a string that is present but empty becomes a pair of
// quotes. The branch is chosen at compile time, so number() is not instantiated with a string.
template <typename T>
std::string orNull(const std::optional<T>& value) {
    if (!value) return "null";
    if constexpr (std::is_same_v<T, std::string>) {
        return quoted(*value);
    } else {
        return number(*value);
    }
}

// Whole-number division keeps every nanosecond, which a double would lose on long runs. The
// remainder is padded to nine digits: 1500000000 gives 1.500000000, and 42 gives 0.000000042.
std::string decimalSeconds(std::uint64_t nanoseconds) {
    char text[40];
    std::snprintf(text, sizeof text, "%llu.%09llu",
                  static_cast<unsigned long long>(nanoseconds / 1'000'000'000),
                  static_cast<unsigned long long>(nanoseconds % 1'000'000'000));
    return text;
}

}  // namespace

std::string jsonReport(const Board& board, const RunResult& result, double hostSeconds,
                       int exitStatus) {
    char host[32];
    std::snprintf(host, sizeof host, "%.6f", hostSeconds);
    std::string json = "{\n";
    json += "  \"ending\": " + quoted(endingName(result.ending)) + ",\n";
    json += "  \"detail\": " + quoted(result.detail) + ",\n";
    json += "  \"exit_status\": " + std::to_string(exitStatus) + ",\n";
    json += "  \"virtual_time_s\": " +
            decimalSeconds(VirtualClock::toNanoseconds(board.virtualTime())) + ",\n";
    json += "  \"host_time_s\": " + std::string(host) + ",\n";
    json += "  \"instructions\": " + number(board.instructions()) + ",\n";
    json += "  \"fast_forwards\": " + number(board.fastForwards()) + ",\n";
    json += "  \"resets\": " + number(board.resets()) + ",\n";
    json += "  \"watchdog_resets\": " + number(board.watchdogResets()) + ",\n";
    json += "  \"faults\": [";
    // The list holds one entry at most, since a run has one result. Any other ending leaves it
    // empty and is explained by "ending" and "detail" alone.
    if (result.ending == Ending::Fault) {
        json += "{\"message\": " + quoted(result.detail) +
                ", \"address\": " + orNull(result.site.address) +
                ", \"register\": " + orNull(result.site.registerName) +
                ", \"pc\": " + orNull(result.site.pc) + "}";
    }
    json += "],\n";
    json += "  \"stacks\": [";
    // Empty before the first stack and a comma after it, so that no comma trails and a board
    // without stacks gives an empty list.
    const char* separator = "";
    for (const StackReport& stack : board.stacks()) {
        json += separator;
        // An unpainted stack has no measured depth: "used" is null there, as a 0 would read like a
        // measurement.
        json += "{\"name\": " + quoted(stack.region.name) +
                ", \"size\": " + number(stack.region.size) +
                ", \"painted\": " + (stack.painted ? "true" : "false") +
                ", \"used\": " + (stack.painted ? number(stack.deepest.bytesUsed) : "null") +
                ", \"guard_intact\": " + (stack.guardBroken ? "false" : "true") + "}";
        separator = ", ";
    }
    json += "],\n";
    const I2cTotals& i2c = board.twi().totals();
    json += "  \"i2c\": {\"transfers\": " + number(i2c.transfers) +
            ", \"acked\": " + number(i2c.acknowledged) +
            ", \"nacked\": " + number(i2c.notAcknowledged) +
            ", \"bytes_written\": " + number(i2c.bytesWritten) +
            ", \"bytes_read\": " + number(i2c.bytesRead) + "},\n";
    // Transfers ended by clearing the bus, and the bus as the PIO drove it.
    json += "  \"i2c_bus\": {\"cut\": " + number(i2c.cut) +
            ", \"pio_clocks\": " + number(board.wires().clocks()) +
            ", \"pio_stops\": " + number(board.wires().stops()) + "}\n";
    json += "}\n";
    return json;
}

// Opening with "w" empties an existing file at once, so an earlier report is gone even if the
// write then fails.
bool writeJsonReport(const std::string& path, const std::string& report, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        error = path + ": cannot write the report: " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(report.data(), 1, report.size(), file) == report.size();
    // fclose stands first in the condition so that the file is closed after a short write too. It
    // also flushes the buffered bytes, so a full disk may show only here.
    if (std::fclose(file) != 0 || !written) {
        error = path + ": cannot write the report: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace sim::emu
