// An interrupt request as a level: the model that owns the line drives it high while its
// enabled interrupt condition holds and low when that ends (or at its reset); the board's
// wiring connects the line to a source of the interrupt controller, which sees each change.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace sim::emu {

class InterruptLine {
public:
    using Sink = std::function<void(bool high)>;

    // One sink per line; it hears the present level at once and every change after.
    void connect(Sink sink) {
        sink_ = std::move(sink);
        if (sink_) {
            sink_(high_);
        }
    }
    void set(bool high) {
        if (high == high_) {
            return;
        }
        high_ = high;
        if (sink_) {
            sink_(high_);
        }
    }
    void raise() { set(true); }
    void lower() { set(false); }
    bool high() const { return high_; }

private:
    bool high_ = false;
    Sink sink_;
};

// Lines that share one source of the interrupt controller, as the system controller's
// peripherals share source 1: the output is high while any input is.
class WiredOr {
public:
    static constexpr unsigned kMaxInputs = 32;

    // The output to connect to the controller.
    InterruptLine& output() { return output_; }
    // Takes the line as the next input; false when all inputs are taken.
    bool attach(InterruptLine& input) {
        if (inputs_ == kMaxInputs) {
            return false;
        }
        const std::uint32_t mask = std::uint32_t{1} << inputs_++;
        input.connect([this, mask](bool high) {
            highInputs_ = high ? (highInputs_ | mask) : (highInputs_ & ~mask);
            output_.set(highInputs_ != 0);
        });
        return true;
    }

private:
    InterruptLine output_;
    unsigned inputs_ = 0;
    std::uint32_t highInputs_ = 0;  // bit n: input n is high
};

}  // namespace sim::emu
