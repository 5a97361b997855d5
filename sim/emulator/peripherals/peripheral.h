// A model of one peripheral block: 32-bit registers at offsets from its base address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "emulator/core/text.h"

namespace sim::emu {

// The answer of a model to one register access. A non-empty fault stops the run: the
// firmware did something the datasheet does not allow, or the model does not serve.
struct Reply {
    std::uint32_t value = 0;
    std::string fault;
    // A status register that waiting loops poll; stable is the part of value that changes only
    // at the model's own events (a free-running counter is left out).
    bool status = false;
    std::uint32_t stable = 0;

    static Reply ok(std::uint32_t value = 0) { return Reply{value, {}, false, 0}; }
    static Reply statusValue(std::uint32_t value, std::uint32_t stable) {
        return Reply{value, {}, true, stable};
    }
    static Reply refused(std::string why) { return Reply{0, std::move(why), false, 0}; }
    static Reply noRegister() { return refused("no register modelled at this offset"); }
    static Reply readOnly() { return refused("the register is read-only"); }
    static Reply writeOnly() { return refused("the register is write-only"); }
};

class Peripheral {
public:
    virtual ~Peripheral() = default;

    virtual std::string_view name() const = 0;
    virtual std::uint32_t base() const = 0;
    virtual std::uint32_t span() const = 0;

    virtual Reply read(std::uint32_t offset) = 0;
    virtual Reply write(std::uint32_t offset, std::uint32_t value) = 0;

    // Back to the state after a reset of the chip.
    virtual void reset() = 0;
    // The next moment at which the model changes a status bit by itself, if it will.
    virtual std::optional<std::uint64_t> nextEvent() { return std::nullopt; }
    // The stable part of a status register as a read would show it now, without the read's
    // side effects; nullopt for other registers.
    virtual std::optional<std::uint32_t> peekStatus(std::uint32_t) { return std::nullopt; }
};

inline constexpr std::uint32_t bit(unsigned n) { return std::uint32_t{1} << n; }

inline constexpr std::uint32_t field(std::uint32_t value, unsigned low, unsigned width) {
    return (value >> low) & ((std::uint32_t{1} << width) - 1);
}

// The earlier of two optional moments.
inline std::optional<std::uint64_t> earliest(std::optional<std::uint64_t> a,
                                             std::optional<std::uint64_t> b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return *a < *b ? a : b;
}

}  // namespace sim::emu
