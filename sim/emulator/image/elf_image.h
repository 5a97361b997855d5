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
    // The same from the file's bytes; error says what is wrong, without a file name. Every
    // count and size in the headers is checked against the bytes, so that a hostile file
    // costs no more memory than its own length (twice over at most).
    static std::optional<ElfImage> parse(std::vector<std::uint8_t> bytes, std::string& error);

    const std::vector<ElfSegment>& segments() const { return segments_; }
    std::optional<ElfSymbol> symbol(std::string_view name) const;

    struct RawSymbol {
        std::uint64_t nameOffset;
        std::uint32_t nameLength;
        std::uint32_t value;
        std::uint32_t size;
    };

private:
    struct NamedSymbol {
        std::uint64_t nameOffset;  // in file_
        std::uint32_t nameLength;
        ElfSymbol symbol;
    };

    std::vector<std::uint8_t> file_;
    std::vector<ElfSegment> segments_;
    std::vector<NamedSymbol> symbols_;
};

}  // namespace sim::emu
