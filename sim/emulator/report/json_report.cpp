/*
 * Turns a finished run into one JSON object and writes it to a file. jsonReport reads the counters
 * of the board and the ending of the result without changing either, and returns text;
 * writeJsonReport puts any such text on disk, so building and writing can fail separately. Values
 * that do not exist become null instead of leaving their key out, so a script finds the same
 * top-level keys after every run.
 */
#include "emulator/report/json_report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "emulator/core/virtual_clock.h"

namespace sim::emu {

namespace {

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
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can warn when a new ending has no case.
    return "host error";
}

using Json = nlohmann::ordered_json;

template <typename T>
Json orNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string jsonReport(const Board& board, const RunResult& result, double hostSeconds,
                       int exitStatus) {
    // Stays an empty array unless the run ended in a fault, and then holds exactly one entry.
    Json faults = Json::array();
    if (result.ending == Ending::Fault) {
        // The nested braces become an object, not an array, because every inner pair starts with a
        // string.
        faults.push_back({{"message", result.detail},
                          {"address", orNull(result.site.address)},
                          {"register", orNull(result.site.registerName)},
                          {"pc", orNull(result.site.pc)}});
    }
    Json stacks = Json::array();
    for (const StackReport& stack : board.stacks()) {
        // An unpainted stack has no measured depth, so its "used" is null; a 0 would read as a
        // stack that was never touched.
        stacks.push_back({{"name", stack.region.name},
                          {"size", stack.region.size},
                          {"painted", stack.painted},
                          {"used", stack.painted ? Json(stack.deepest.bytesUsed) : Json(nullptr)},
                          {"guard_intact", !stack.guardBroken}});
    }
    const I2cTotals& i2c = board.twi().totals();
    const double virtualSeconds =
        static_cast<double>(VirtualClock::toNanoseconds(board.virtualTime())) / 1e9;
    const double asleepSeconds =
        static_cast<double>(VirtualClock::toNanoseconds(board.asleepTime())) / 1e9;
    // The keys keep the order written here, because Json is the ordered variant. Host time is
    // rounded to microseconds: 1.23456789 becomes 1.234568. The awake fraction is 1 minus asleep
    // over virtual time, so 25 ticks asleep out of 100 give 0.75; a run in which no virtual time
    // passed counts as fully awake, which avoids dividing zero by zero.
    const Json report = {
        {"ending", endingName(result.ending)},
        {"detail", result.detail},
        {"exit_status", exitStatus},
        // Nanoseconds to seconds in one correctly rounded division: the double that the decimal
        // seconds, exact to the nanosecond, parse to.
        {"virtual_time_s", virtualSeconds},
        {"host_time_s", std::round(hostSeconds * 1e6) / 1e6},
        {"instructions", board.instructions()},
        {"fast_forwards", board.fastForwards()},
        {"resets", board.resets()},
        {"watchdog_resets", board.watchdogResets()},
        {"faults", faults},
        {"stacks", stacks},
        {"i2c",
         {{"transfers", i2c.transfers},
          {"acked", i2c.acknowledged},
          {"nacked", i2c.notAcknowledged},
          {"bytes_written", i2c.bytesWritten},
          {"bytes_read", i2c.bytesRead}}},
        // Transfers ended by clearing the bus, and the bus as the PIO drove it.
        {"i2c_bus",
         {{"cut", i2c.cut},
          {"pio_clocks", board.wires().clocks()},
          {"pio_stops", board.wires().stops()},
          {"pio_shortest_low_ns", board.wires().shortestLowNs()},
          {"pio_shortest_high_ns", board.wires().shortestHighNs()}}},
        // Bytes the firmware read from DBGU_RHR, that completed and were never read, that it
        // wrote to DBGU_THR; at the line rate, the longest a completed byte waited for its read.
        {"console",
         {{"received", board.dbgu().received()},
          {"lost", board.dbgu().lost()},
          {"sent", board.dbgu().sent()},
          {"longest_read_wait_us",
           static_cast<double>(VirtualClock::toNanoseconds(board.dbgu().longestReadWait())) /
               1000.0}}},
        // Time in wait for interrupt; polling that virtual time jumps across is awake.
        {"cpu",
         {{"asleep_s", asleepSeconds},
          {"awake_fraction", board.virtualTime() == 0
                                 ? 1.0
                                 : 1.0 - static_cast<double>(board.asleepTime()) /
                                             static_cast<double>(board.virtualTime())}}},
    };
    // Text that is not valid UTF-8 gets replacement characters here; with the default handler dump
    // would throw and the whole report would be lost.
    return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool writeJsonReport(const std::string& path, const std::string& report, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        error = path + ": cannot write the report: " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(report.data(), 1, report.size(), file) == report.size();
    // fwrite may only have filled the buffer, so a full disk can first show up in fclose. fclose
    // stands first in the condition so that the file is closed even after a short write.
    if (std::fclose(file) != 0 || !written) {
        error = path + ": cannot write the report: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace sim::emu
