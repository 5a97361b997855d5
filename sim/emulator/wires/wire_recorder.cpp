/*
 * Merges what several drivers say about each wire into one stream of changes in time order.
 * Drivers queue words through set; settle replays those before its limit, combines the drivers and
 * tells the sink only about real changes.
 */
#include "emulator/wires/wire_recorder.h"

#include <algorithm>

namespace sim::emu {

const char* wireName(Wire wire) {
    switch (wire) {
    case Wire::Twck:
        return "TWCK";
    case Wire::Twd:
        return "TWD";
    case Wire::Dtxd:
        return "DTXD";
    case Wire::Drxd:
        return "DRXD";
    }
    return "?";
}

WireDrive& WireRecorder::driver(Wire wire) {
    drivers_.push_back(std::make_unique<Driver>(*this, wire));
    return *drivers_.back();
}

void WireRecorder::Driver::set(std::uint64_t at, bool high) {
    if (at < recorder_.settled_) {
        ++recorder_.lateWords_;
        at = recorder_.settled_;
    }
    // A new word cancels the driver's own words at or after its time: with 10, 20 and 30 queued, a
    // word at 20 leaves 10 and the new 20. Queues therefore stay strictly ascending, and settle
    // can look at the fronts alone.
    while (!words_.empty() && words_.back().at >= at) {
        words_.pop_back();
    }
    words_.push_back(Word{at, high});
}

bool WireRecorder::wiredAnd(Wire wire) const {
    return std::all_of(drivers_.begin(), drivers_.end(), [wire](const auto& driver) {
        return driver->wire_ != wire || driver->high_;
    });
}

void WireRecorder::settle(std::uint64_t until) {
    if (until <= settled_) {
        return;
    }
    for (;;) {
        // The earliest word before `until`, and with it every word of that moment.
        std::uint64_t next = until;
        for (const auto& driver : drivers_) {
            if (!driver->words_.empty()) {
                next = std::min(next, driver->words_.front().at);
            }
        }
        if (next >= until) {
            break;
        }
        for (const auto& driver : drivers_) {
            while (!driver->words_.empty() && driver->words_.front().at == next) {
                driver->high_ = driver->words_.front().high;
                driver->words_.pop_front();
            }
        }
        // Levels are compared after all words of the moment are applied, so a handover between
        // drivers leaves no false pulse.
        for (Wire wire : kRecordedWires) {
            const bool high = wiredAnd(wire);
            if (high != level_[index(wire)]) {
                level_[index(wire)] = high;
                sink_.change(next, wire, high);
            }
        }
    }
    settled_ = until;
    sink_.reached(until);
}

}  // namespace sim::emu
