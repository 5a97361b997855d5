/*
 * Finds the thread stacks by their ELF symbols and reads their use from the paint left in an SRAM
 * image. The reads have no bounds check of their own: they rely on regions that findStacks has
 * checked.
 */
#include "emulator/machine/stack_watch.h"

#include <cstring>

#include "emulator/core/memory_map.h"
#include "emulator/core/text.h"

namespace sim::emu {

namespace {

struct StackSymbol {
    const char* symbol;
    const char* thread;
};

constexpr StackSymbol kStacks[] = {
    {"zel_stack_main", "main"}, {"zel_stack_idle", "idle"}, {"zel_stack_irq", "irq"}};

std::uint32_t wordAt(const std::vector<std::uint8_t>& sram, std::uint32_t address) {
    std::uint32_t word;
    std::memcpy(&word, sram.data() + (address - kSramBase), sizeof word);
    return word;
}

}  // namespace

std::vector<StackRegion> findStacks(const ElfImage& image, std::string& error) {
    std::vector<StackRegion> stacks;
    for (const StackSymbol& entry : kStacks) {
        const std::optional<ElfSymbol> symbol = image.symbol(entry.symbol);
        if (!symbol) {
            continue;
        }
        // Summed in 64 bits, so that a large address plus size cannot wrap round and pass the
        // range check.
        const std::uint64_t end = std::uint64_t{symbol->value} + symbol->size;
        // Eight bytes is the least: the guard word and one word above it.
        if (symbol->value < kSramBase || end > std::uint64_t{kSramBase} + kSramSize ||
            symbol->size < 8 || symbol->value % 4 != 0 || symbol->size % 4 != 0) {
            error = std::string(entry.symbol) + " at " + hex32(symbol->value) + ", " +
                    std::to_string(symbol->size) +
                    " bytes, is not a word-aligned stack inside the SRAM";
            return {};
        }
        stacks.push_back(StackRegion{entry.thread, symbol->value, symbol->size});
    }
    return stacks;
}

StackUse measureStack(const std::vector<std::uint8_t>& sram, const StackRegion& stack) {
    StackUse use;
    use.guard = wordAt(sram, stack.base);
    use.guardIntact = use.guard == kStackGuard;
    use.painted = use.guardIntact;
    const std::uint32_t top = stack.base + stack.size;
    bool found = false;
    // Upward from the word above the guard, the first word without paint marks the depth: in a
    // 16-byte stack, one at base + 8 gives 8 bytes used. The scan goes on, since paint further up
    // still shows a painted stack when the guard is gone.
    for (std::uint32_t address = stack.base + 4; address < top; address += 4) {
        const bool paint = wordAt(sram, address) == kStackPaint;
        use.painted = use.painted || paint;
        if (!paint && !found) {
            use.bytesUsed = top - address;
            found = true;
        }
    }
    return use;
}

bool stackPainted(const std::vector<std::uint8_t>& sram, const StackRegion& stack) {
    return wordAt(sram, stack.base) == kStackGuard;
}

}  // namespace sim::emu
