/*
 * Turns a 32-bit ARM ELF executable into flash segments and a list of symbols. load() fetches the
 * file and gives its bytes to parse(), which checks the header, copies the loadable segments and
 * then collects the symbols through readSymbols(). Symbol names are not copied: each entry keeps
 * an offset into the file's bytes, which the image owns, and symbol() compares names there.
 * Offsets are added up in 64 bits, so that 32-bit header values cannot wrap past the bounds
 * checks.
 */
#include "emulator/image/elf_image.h"

#include <cstring>

#include <elf.h>

#include "emulator/image/file_bytes.h"

namespace sim::emu {

namespace {

// A bounds-checked view of the file's bytes.
class Bytes {
public:
    // Keeps a reference only: the vector has to outlive the view and keep its contents while the
    // view is in use.
    explicit Bytes(const std::vector<std::uint8_t>& data) : data_(data) {}

    template <typename T>
    bool get(std::uint64_t offset, T& out) const {
        // The first test keeps the subtraction from wrapping, and subtracting instead of adding
        // keeps a huge offset from overflowing. In a 100-byte file, a 52-byte header at offset 90
        // fails, since only 10 bytes are left.
        if (offset > data_.size() || data_.size() - offset < sizeof(T)) {
            return false;
        }
        // Copied rather than cast, because a file offset need not be aligned for T.
        std::memcpy(&out, data_.data() + offset, sizeof(T));
        return true;
    }

    bool has(std::uint64_t offset, std::uint64_t size) const {
        return offset <= data_.size() && data_.size() - offset >= size;
    }

    // Unchecked: call has() for the range first.
    const std::uint8_t* at(std::uint64_t offset) const { return data_.data() + offset; }
    std::size_t size() const { return data_.size(); }

private:
    const std::vector<std::uint8_t>& data_;
};

bool readSymbols(const Bytes& bytes, const Elf32_Ehdr& header,
                 std::vector<ElfImage::RawSymbol>& symbols, std::string& error) {
    std::uint64_t tableBytes = 0;
    // A file without section headers skips the loop and loads with no symbols, which is not an
    // error.
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf32_Shdr section;
        if (!bytes.get(std::uint64_t{header.e_shoff} + std::uint64_t{i} * sizeof(Elf32_Shdr),
                       section)) {
            error = "truncated section headers";
            return false;
        }
        // A symbol table with another entry size is passed over, not refused.
        if (section.sh_type != SHT_SYMTAB || section.sh_entsize != sizeof(Elf32_Sym)) {
            continue;
        }
        // Tables that overlap or repeat would cost more than the file holds.
        tableBytes += section.sh_size;
        // In a 1000-byte file, two headers that both name the same 600-byte table pass once at 600
        // and are refused at 1200.
        if (!bytes.has(section.sh_offset, section.sh_size) || tableBytes > bytes.size()) {
            error = "truncated symbol table";
            return false;
        }
        Elf32_Shdr strings;
        // sh_link is the index of the section that holds this table's names; it is checked before
        // it is used to find that header.
        if (section.sh_link >= header.e_shnum ||
            !bytes.get(std::uint64_t{header.e_shoff} +
                           std::uint64_t{section.sh_link} * sizeof(Elf32_Shdr),
                       strings) ||
            !bytes.has(strings.sh_offset, strings.sh_size)) {
            error = "truncated symbol table";
            return false;
        }
        for (std::uint32_t n = 0; n < section.sh_size / sizeof(Elf32_Sym); ++n) {
            Elf32_Sym symbol;
            // The result can be ignored: has() covered the whole table, and the division leaves
            // out a partial last entry.
            bytes.get(std::uint64_t{section.sh_offset} + std::uint64_t{n} * sizeof(Elf32_Sym),
                      symbol);
            // A name outside the string table drops just this symbol. The test also keeps the
            // subtraction for room from wrapping.
            if (symbol.st_name >= strings.sh_size) {
                continue;
            }
            const std::uint64_t name = std::uint64_t{strings.sh_offset} + symbol.st_name;
            const std::size_t room = strings.sh_size - symbol.st_name;
            // The search stops at the end of the string table, so a name without a terminating
            // zero ends there: with a 100-byte table and st_name 90, at most 10 bytes.
            const auto length = static_cast<std::uint32_t>(
                strnlen(reinterpret_cast<const char*>(bytes.at(name)), room));
            symbols.push_back({name, length, symbol.st_value, symbol.st_size});
        }
    }
    return true;
}

}  // namespace

std::optional<ElfImage> ElfImage::load(const std::string& path, std::string& error) {
    std::vector<std::uint8_t> data;
    // The error already names the path here, while parse() knows no path and gets it added below.
    if (!readFileBytes(path, kLargestInputFile, data, error)) {
        return std::nullopt;
    }
    std::optional<ElfImage> image = parse(std::move(data), error);
    if (!image) {
        error = path + ": cannot load the image: " + error;
    }
    return image;
}

std::optional<ElfImage> ElfImage::parse(std::vector<std::uint8_t> data, std::string& error) {
    const Bytes bytes(data);
    Elf32_Ehdr header;
    if (!bytes.get(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        error = "not an ELF file";
        return std::nullopt;
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_ARM || header.e_type != ET_EXEC) {
        error = "not a 32-bit little-endian ARM executable";
        return std::nullopt;
    }
    // The loops step by the size of the struct, so another entry size would misread the table.
    // With no entries the size does not matter.
    if (header.e_phnum > 0 && header.e_phentsize != sizeof(Elf32_Phdr)) {
        error = "program headers of " + std::to_string(header.e_phentsize) + " bytes, not " +
                std::to_string(sizeof(Elf32_Phdr));
        return std::nullopt;
    }
    if (header.e_shnum > 0 && header.e_shentsize != sizeof(Elf32_Shdr)) {
        error = "section headers of " + std::to_string(header.e_shentsize) + " bytes, not " +
                std::to_string(sizeof(Elf32_Shdr));
        return std::nullopt;
    }
    ElfImage image;
    std::uint64_t loaded = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf32_Phdr program;
        if (!bytes.get(std::uint64_t{header.e_phoff} + std::uint64_t{i} * sizeof(Elf32_Phdr),
                       program)) {
            error = "truncated program headers";
            return std::nullopt;
        }
        // A segment without file bytes, such as zeroed RAM, has nothing to put into flash.
        if (program.p_type != PT_LOAD || program.p_filesz == 0) {
            continue;
        }
        loaded += program.p_filesz;
        if (!bytes.has(program.p_offset, program.p_filesz)) {
            error = "truncated segment";
            return std::nullopt;
        }
        // Each segment is copied, so the sum is bounded as well: many headers naming the same
        // range would otherwise multiply the memory used.
        if (loaded > data.size()) {
            error = "segments that overlap: more bytes to load than the file holds";
            return std::nullopt;
        }
        const std::uint8_t* start = bytes.at(program.p_offset);
        image.segments_.push_back(
            ElfSegment{program.p_paddr,
                       std::vector<std::uint8_t>(start, start + program.p_filesz)});
    }
    std::vector<RawSymbol> symbols;
    if (!readSymbols(bytes, header, symbols, error)) {
        return std::nullopt;
    }
    for (const RawSymbol& s : symbols) {
        image.symbols_.push_back(
            NamedSymbol{s.nameOffset, s.nameLength, ElfSymbol{s.value, s.size}});
    }
    // Moved last, because the view refers to data until the symbols are read. The name offsets
    // count from the start of the file and stay valid after the move.
    image.file_ = std::move(data);
    return image;
}

std::optional<ElfSymbol> ElfImage::symbol(std::string_view name) const {
    // Searched in table order, so the first of several symbols with the same name is returned.
    for (const NamedSymbol& entry : symbols_) {
        const std::string_view entryName(reinterpret_cast<const char*>(file_.data()) +
                                             entry.nameOffset,
                                         entry.nameLength);
        if (entryName == name) {
            return entry.symbol;
        }
    }
    return std::nullopt;
}

}  // namespace sim::emu
