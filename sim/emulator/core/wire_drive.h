// One driver of one of the board's wires as a model sees it: from a moment of virtual time on it
// pulls the wire low or lets it go. The wires are open drain or idle high, so a driver that says
// nothing lets go. A model may say its edges ahead of time (a character's bits) or just after
// they happened (a byte on the bus, once its acknowledge is known); a later word replaces what
// the driver had said for that moment and after it.
#pragma once

#include <cstdint>

namespace sim::emu {

class WireDrive {
public:
    virtual ~WireDrive() = default;
    virtual void set(std::uint64_t at, bool high) = 0;
};

// The drive of a model whose wires nobody records.
inline WireDrive& unrecordedWire() {
    class Unrecorded final : public WireDrive {
    public:
        void set(std::uint64_t, bool) override {}
    };
    static Unrecorded wire;
    return wire;
}

}  // namespace sim::emu
