/*
 * Reads a file in 4096-byte blocks, so its size need not be known beforehand.
 */
#include "emulator/file_bytes.h"

#include <cstdio>

namespace sim::emu {

bool readFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    bytes.clear();
    std::uint8_t buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

}  // namespace sim::emu
