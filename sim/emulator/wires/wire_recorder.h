// The board's recorded wires: each is the wired AND of its drivers (open drain with a pull-up;
// a push-pull output is a driver that is never contradicted), written to a sink in time order.
// Drivers may speak of times that lie a little in the past or ahead; the recorder keeps their
// words until the board says that no model will speak of an earlier time (settle).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "emulator/core/wire_drive.h"

namespace sim::emu {

enum class Wire { Twck, Twd, Dtxd, Drxd };
inline constexpr Wire kRecordedWires[] = {Wire::Twck, Wire::Twd, Wire::Dtxd, Wire::Drxd};
const char* wireName(Wire wire);

// Where the levels go: a file, a test's list.
class WaveSink {
public:
    virtual ~WaveSink() = default;
    virtual void change(std::uint64_t at, Wire wire, bool high) = 0;
    // Nothing changes before `at`: the sink may write what it holds.
    virtual void reached(std::uint64_t at) = 0;
};

class WireRecorder {
public:
    explicit WireRecorder(WaveSink& sink) : sink_(sink) {}

    // A new driver of the wire, letting it go until it says otherwise.
    WireDrive& driver(Wire wire);
    // Writes every change before `until`; a driver's later word about an earlier time counts
    // from `until` on (see lateWords).
    void settle(std::uint64_t until);
    bool high(Wire wire) const { return level_[index(wire)]; }
    // Words that came after their time was settled: a model that spoke too late.
    std::uint64_t lateWords() const { return lateWords_; }

private:
    struct Word {
        std::uint64_t at;
        bool high;
    };
    class Driver final : public WireDrive {
    public:
        Driver(WireRecorder& recorder, Wire wire) : recorder_(recorder), wire_(wire) {}
        void set(std::uint64_t at, bool high) override;

        WireRecorder& recorder_;
        Wire wire_;
        bool high_ = true;
        std::deque<Word> words_;
    };
    static std::size_t index(Wire wire) { return static_cast<std::size_t>(wire); }
    bool wiredAnd(Wire wire) const;

    WaveSink& sink_;
    std::vector<std::unique_ptr<Driver>> drivers_;
    bool level_[4] = {true, true, true, true};
    std::uint64_t settled_ = 0;
    std::uint64_t lateWords_ = 0;
};

}  // namespace sim::emu
