// A model's announcement to the others ("the master clock was set", "a processor reset was
// asked for"): the model raises it, and the board's wiring decides who hears it. A model never
// knows its listeners, so no model reaches into another.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace sim::emu {

template <typename... Args>
class Signal {
public:
    using Listener = std::function<void(Args...)>;

    // Listeners run at once when the signal is raised, in the order they were connected.
    void connect(Listener listener) { listeners_.push_back(std::move(listener)); }
    void raise(Args... args) const {
        for (const Listener& listener : listeners_) {
            listener(args...);
        }
    }

private:
    std::vector<Listener> listeners_;
};

}  // namespace sim::emu
