/*
 * Turns the bytes of an ELF file into segments to load and a list of named symbols. load() reads
 * the whole file, checks its header, copies out the loadable segments, then has readSymbols() fill
 * two parallel vectors that it joins into one list. Offsets taken from the file are checked
 * against its size, so a truncated file ends in an error. The image holds copies and needs neither
 * the file nor its buffer afterwards.
 */
#include "emulator/elf_image.h"

#include <cstring>

#include <elf.h>

#include "emulator/file_bytes.h"

namespace sim::emu {

namespace {

// A bounds-checked view of the file's bytes.
class Bytes {
public:
    // Keeps a reference only: the vector must outlive the view and stay unchanged while pointers
    // from at() are in use.
    explicit Bytes(const std::vector<std::uint8_t>& data) : data_(data) {}

    template <typename T>
    bool get(std::uint64_t offset, T& out) const {
        // Subtracting after the first test cannot wrap, as offset + sizeof(T) could. In a 100-byte
        // file, a 52-byte header at offset 96 finds 4 bytes left and is refused.
        if (offset > data_.size() || data_.size() - offset < sizeof(T)) {
            return false;
        }
        // Copied because the offset may not be aligned for T.
        std::memcpy(&out, data_.data() + offset, sizeof(T));
        return true;
    }

    bool has(std::uint64_t offset, std::uint64_t size) const {
        return offset <= data_.size() && data_.size() - offset >= size;
    }

    // Does no check itself; the range must have passed has() first.
    const std::uint8_t* at(std::uint64_t offset) const { return data_.data() + offset; }

private:
    const std::vector<std::uint8_t>& data_;
};

// Both vectors grow together, so names[i] belongs to symbols[i]. A file without a symbol table
// gives true and leaves them empty.
bool readSymbols(const Bytes& bytes, const Elf32_Ehdr& header, std::vector<Elf32_Sym>& symbols,
                 std::vector<std::string>& names) {
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf32_Shdr section;
        if (!bytes.get(std::uint64_t{header.e_shoff} + std::uint64_t{i} * header.e_shentsize,
                       section)) {
            return false;
        }
        if (section.sh_type != SHT_SYMTAB || section.sh_entsize != sizeof(Elf32_Sym)) {
            continue;
        }
        Elf32_Shdr strings;
        // A symbol table's sh_link is the section index of its string table.
        if (!bytes.get(std::uint64_t{header.e_shoff} +
                           std::uint64_t{section.sh_link} * header.e_shentsize,
                       strings) ||
            !bytes.has(strings.sh_offset, strings.sh_size)) {
            return false;
        }
        for (std::uint32_t n = 0; n < section.sh_size / sizeof(Elf32_Sym); ++n) {
            Elf32_Sym symbol;
            if (!bytes.get(std::uint64_t{section.sh_offset} + std::uint64_t{n} * sizeof(Elf32_Sym),
                           symbol)) {
                return false;
            }
            // A name outside the string table drops that symbol only, not the whole image.
            if (symbol.st_name >= strings.sh_size) {
                continue;
            }
            const char* name =
                reinterpret_cast<const char*>(bytes.at(strings.sh_offset + symbol.st_name));
            // The last name may lack its terminating zero: at st_name 90 in a 100-byte table, at
            // most 10 bytes are read.
            const std::size_t room = strings.sh_size - symbol.st_name;
            symbols.push_back(symbol);
            names.emplace_back(name, strnlen(name, room));
        }
    }
    return true;
}

}  // namespace

std::optional<ElfImage> ElfImage::load(const std::string& path, std::string& error) {
    std::vector<std::uint8_t> data;
    if (!readFileBytes(path, data)) {
        error = path + ": cannot be opened";
        return std::nullopt;
    }
    const Bytes bytes(data);
    Elf32_Ehdr header;
    if (!bytes.get(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        error = path + ": not an ELF file";
        return std::nullopt;
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_ARM || header.e_type != ET_EXEC) {
        error = path + ": not a 32-bit little-endian ARM executable";
        return std::nullopt;
    }
    ElfImage image;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf32_Phdr program;
        if (!bytes.get(std::uint64_t{header.e_phoff} + std::uint64_t{i} * header.e_phentsize,
                       program)) {
            error = path + ": truncated program headers";
            return std::nullopt;
        }
        // A segment with no bytes in the file, such as zeroed data alone, has nothing to copy.
        if (program.p_type != PT_LOAD || program.p_filesz == 0) {
            continue;
        }
        if (!bytes.has(program.p_offset, program.p_filesz)) {
            error = path + ": truncated segment";
            return std::nullopt;
        }
        const std::uint8_t* start = bytes.at(program.p_offset);
        image.segments_.push_back(
            ElfSegment{program.p_paddr,
                       std::vector<std::uint8_t>(start, start + program.p_filesz)});
    }
    std::vector<Elf32_Sym> symbols;
    std::vector<std::string> names;
    if (!readSymbols(bytes, header, symbols, names)) {
        error = path + ": truncated symbol table";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        image.symbols_.push_back(
            NamedSymbol{names[i], ElfSymbol{symbols[i].st_value, symbols[i].st_size}});
    }
    return image;
}

// Searches in file order, so the first of several symbols with the same name is returned.
std::optional<ElfSymbol> ElfImage::symbol(std::string_view name) const {
    for (const NamedSymbol& entry : symbols_) {
        if (entry.name == name) {
            return entry.symbol;
        }
    }
    return std::nullopt;
}

}  // namespace sim::emu
