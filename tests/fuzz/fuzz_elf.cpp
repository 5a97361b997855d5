// libFuzzer target: the emulator's ELF loader on any file. It must refuse or load without
// crashing, and what it loads can never be larger than the file itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/image/elf_image.h"

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const std::optional<sim::emu::ElfImage> image =
        sim::emu::ElfImage::parse(std::vector<std::uint8_t>(data, data + size), error);
    if (!image) {
        require(!error.empty());
        return 0;
    }
    std::size_t loaded = 0;
    for (const sim::emu::ElfSegment& segment : image->segments()) loaded += segment.bytes.size();
    require(loaded <= size);
    image->symbol("zel_stack_main");
    image->symbol("");
    return 0;
}
