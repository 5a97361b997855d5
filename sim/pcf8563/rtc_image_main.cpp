// rtc-image: shows and sets the chip image file of the host board's clock chip.
//   rtc-image show FILE
//   rtc-image set FILE --utc 'YYYY-MM-DD HH:MM:SS' [--vl]
//   rtc-image set FILE --regs HH HH ... (16 hex bytes, registers 00h..0Fh)
// Exit status: 0 done, 1 error, 2 bad usage.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pcf8563/chip_date.h"
#include "pcf8563/image.h"

namespace sim {
namespace {

constexpr int kDone = 0;
constexpr int kError = 1;
constexpr int kBadUsage = 2;

constexpr const char* kUsage =
    "usage: rtc-image show FILE\n"
    "       rtc-image set FILE --utc 'YYYY-MM-DD HH:MM:SS' [--vl]\n"
    "       rtc-image set FILE --regs HH HH ... (16 hex bytes, registers 00h..0Fh)\n";

constexpr const char* kWeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};

int badUsage(const std::string& problem) {
    if (!problem.empty()) std::fprintf(stderr, "rtc-image: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    return kBadUsage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "rtc-image: %s\n", message.c_str());
    return kError;
}

void printChip(const Pcf8563::Registers& registers) {
    const ChipDate date = decodeChipDate(registers);
    std::printf("utc          %04u-%02u-%02u %02u:%02u:%02u\n", date.year, date.month, date.day,
                date.hour, date.minute, date.second);
    std::printf("weekday      %u (%s)\n", date.weekday,
                date.weekday < 7 ? kWeekdayNames[date.weekday] : "not a weekday");
    const bool voltageLow = (registers[Pcf8563::kVlSeconds] & Pcf8563::kVoltageLow) != 0;
    std::printf("voltage-low  %s\n", voltageLow ? "set (the time may be wrong)" : "clear");
    std::printf("registers   ");
    for (const std::uint8_t byte : registers) std::printf(" %02X", static_cast<unsigned>(byte));
    std::printf("\n");
}

int show(const std::string& path) {
    ChipImage image{};
    std::string error;
    switch (loadImage(path, image, error)) {
    case ImageLoad::Missing:
        return failure(path + ": does not exist");
    case ImageLoad::Refused:
        return failure(error);
    case ImageLoad::Loaded:
        break;
    }
    printChip(chipAt(image, wallClockNs()).registers());
    return kDone;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly "YYYY-MM-DD HH:MM:SS".
std::optional<ChipDate> parseUtc(const std::string& text) {
    const std::string shape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !isDigit(text[i]) : text[i] != shape[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t digits) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return value;
    };
    ChipDate date{
        number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2), 0};
    if (!isValidDate(date)) return std::nullopt;
    return date;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One or two hex digits.
std::optional<std::uint8_t> parseHexByte(const std::string& text) {
    if (text.empty() || text.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint8_t>(value);
}

// The registers to start from: those of a valid image at path, else of a fresh chip. A file
// that is some other file, or cannot be read, is not replaced; a damaged image is.
bool startingRegisters(const std::string& path, Pcf8563::Registers& registers) {
    ChipImage image{};
    std::string error;
    ImageFault fault = ImageFault::None;
    switch (loadImage(path, image, error, fault)) {
    case ImageLoad::Loaded:
        registers = image.registers;
        return true;
    case ImageLoad::Missing:
        break;
    case ImageLoad::Refused:
        if (fault == ImageFault::NotAnImage || fault == ImageFault::Unreadable) {
            failure(error + "; not replaced");
            return false;
        }
        std::fprintf(stderr, "rtc-image: %s; replacing it\n", error.c_str());
        break;
    }
    registers = freshImage(0).registers;
    return true;
}

int save(const std::string& path, const Pcf8563::Registers& registers) {
    std::string error;
    if (path == defaultImagePath() && !ensureParentDirectory(path, error)) return failure(error);
    if (!saveImage(path, ChipImage{registers, wallClockNs()}, error)) return failure(error);
    printChip(registers);
    return kDone;
}

int setUtc(const std::string& path, const std::vector<std::string>& options) {
    std::optional<ChipDate> date;
    bool voltageLow = false;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--vl" && !voltageLow) {
            voltageLow = true;
        } else if (options[i] == "--utc" && !date && i + 1 < options.size()) {
            date = parseUtc(options[++i]);
            if (!date) {
                return badUsage("bad --utc value '" + options[i] +
                                "': expected 'YYYY-MM-DD HH:MM:SS', a real UTC date and time of "
                                "1900 .. 2099");
            }
        } else {
            return badUsage("unexpected '" + options[i] + "'");
        }
    }
    if (!date) return badUsage("missing --utc");
    Pcf8563::Registers registers{};
    if (!startingRegisters(path, registers)) return kError;
    encodeChipDate(*date, voltageLow, registers);
    return save(path, registers);
}

int setRegisters(const std::string& path, const std::vector<std::string>& bytes) {
    if (bytes.size() != Pcf8563::kRegisterCount) {
        return badUsage("--regs takes exactly 16 hex bytes, got " + std::to_string(bytes.size()));
    }
    Pcf8563::Registers registers{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::optional<std::uint8_t> byte = parseHexByte(bytes[i]);
        if (!byte) return badUsage("bad register byte '" + bytes[i] + "': expected 00 .. FF");
        registers[i] = *byte;
    }
    Pcf8563::Registers unused{};
    if (!startingRegisters(path, unused)) return kError;
    return save(path, registers);
}

int run(const std::vector<std::string>& arguments) {
    if (arguments.size() == 2 && arguments[0] == "show") return show(arguments[1]);
    if (arguments.size() >= 3 && arguments[0] == "set") {
        const std::vector<std::string> rest(arguments.begin() + 3, arguments.end());
        if (arguments[2] == "--regs") return setRegisters(arguments[1], rest);
        return setUtc(arguments[1],
                      std::vector<std::string>(arguments.begin() + 2, arguments.end()));
    }
    return badUsage("");
}

}  // namespace
}  // namespace sim

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return sim::run(arguments);
}
