// A firmware image as an ELF file: the bytes to put into flash and the symbol table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::emu {

struct ElfSegment {
    std::uint32_t address;  // load (physical) address: where the flasher puts the bytes
    std::vector<std::uint8_t> bytes;
};

struct ElfSymbol {
    std::uint32_t value;
    std::uint32_t size;
};

class ElfImage {
public:
    // A 32-bit little-endian ARM executable; nullopt with error naming the file otherwise.
    static std::optional<ElfImage> load(const std::string& path, std::string& error);

    const std::vector<ElfSegment>& segments() const { return segments_; }
    std::optional<ElfSymbol> symbol(std::string_view name) const;

private:
    struct NamedSymbol {
        std::string name;
        ElfSymbol symbol;
    };

    std::vector<ElfSegment> segments_;
    std::vector<NamedSymbol> symbols_;
};

}  // namespace sim::emu
