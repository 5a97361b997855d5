// rtc-image: shows and sets the chip image of the host board's clock chip, as a board's clock
// and bus tools do for a chip on a real bus. The usage text below lists the commands.
// Exit status: 0 done, 1 error, 2 bad usage.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_line.h"
#include "pcf8563/chip_date.h"
#include "pcf8563/chip_file.h"
#include "pcf8563/image.h"
#include "pcf8563/path_parts.h"

namespace sim {
namespace {

constexpr int kDone = 0;
constexpr int kError = 1;
constexpr const char* kProgram = "rtc-image";

// The text is a printf format whose one %s takes the default path, so a percent sign added to it
// must be doubled.
void printUsage() {
    std::printf(
        "usage: rtc-image show [FILE] [--regs] [--json]\n"
        "       rtc-image set [FILE] --utc TIME [--vl] [--json]\n"
        "       rtc-image set [FILE] --regs HH HH ... [--json]\n"
        "       rtc-image now [FILE] [--json]\n"
        "       rtc-image set-reg [FILE] REG VALUE [--json]\n"
        "Shows or sets the clock chip's image file (FILE, or --rtc FILE; default: %s).\n"
        "  show          the chip as it stands now: UTC date and time, weekday, voltage-low\n"
        "                flag, the 16 registers\n"
        "  show --regs   the 16 registers as a grid, one row per 16 addresses\n"
        "  set --utc TIME  the chip holds that UTC moment now; TIME is 2031-07-20T10:00:00Z,\n"
        "                or with its offset from UTC: 2031-07-20T12:00:00+02:00 (a space\n"
        "                for the T); 1900 .. 2099 UTC; --vl sets voltage-low\n"
        "  set --regs HH ...  exactly 16 hex bytes, registers 00h..0Fh (a disturbed chip)\n"
        "  now           the chip holds the host's UTC time (voltage-low clear)\n"
        "  set-reg REG VALUE  writes one register (hex, 00..0f) through the chip's own\n"
        "                write path: writing 02h restarts the divider and sets VL to bit 7\n"
        "  --rtc FILE    the chip image file\n"
        "  --json        print the chip as one JSON object (with --regs: the registers\n"
        "                only, as numbers and as the grid's hex)\n"
        "  -h, --help    show this text\n"
        "  --version     show the version\n"
        "Exit status: 0 done, 1 error (missing or refused file, failed save), 2 bad usage.\n",
        defaultImagePath().c_str());
}

// Indexed by the weekday register, where 0 is Sunday. The three-bit field can also hold 7, which
// has no entry, so an index must be checked first.
constexpr const char* kWeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};

int badUsage(const std::string& problem) { return cli::usageError(kProgram, problem); }

// Returns kError so that a command can report and leave in one statement. lockImage() and
// startingImage() use it for the message alone and return their own failure value.
int failure(const std::string& message) {
    std::fprintf(stderr, "rtc-image: %s\n", message.c_str());
    return kError;
}

std::string isoUtc(const ChipDate& date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", date.year, date.month,
                  date.day, date.hour, date.minute, date.second);
    return text;
}

bool voltageLow(const Pcf8563::Registers& registers) {
    return (registers[Pcf8563::kVlSeconds] & Pcf8563::kVoltageLow) != 0;
}

void printChip(const Pcf8563::Registers& registers) {
    const ChipDate date = decodeChipDate(registers);
    std::printf("utc          %s\n", isoUtc(date).c_str());
    std::printf("weekday      %u (%s)\n", date.weekday,
                date.weekday < 7 ? kWeekdayNames[date.weekday] : "not a weekday");
    std::printf("voltage-low  %s\n",
                voltageLow(registers) ? "set (the time may be wrong)" : "clear");
    std::printf("registers   ");
    for (const std::uint8_t byte : registers) std::printf(" %02X", static_cast<unsigned>(byte));
    std::printf("\n");
}

// The ordered JSON type keeps the keys in the order written here. "valid" tells a script whether
// the decoded date can be relied on as a date, since the registers may hold any bytes.
void printJson(const std::string& path, const Pcf8563::Registers& registers) {
    const ChipDate date = decodeChipDate(registers);
    const nlohmann::ordered_json chip = {
        {"image", path},
        {"utc", isoUtc(date)},
        {"valid", isValidDate(date)},
        {"weekday", date.weekday},
        {"voltage_low", voltageLow(registers)},
        {"registers", registers},
    };
    // The path may hold bytes that are not UTF-8, on which dump() throws by default; the replace
    // handler writes a replacement character instead. The indent of -1 keeps the object on one
    // line.
    const std::string text =
        chip.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

// As a bus dump shows a chip: a header of the low address digit, then a row per 16 registers.
void printGrid(const Pcf8563::Registers& registers) {
    // Three spaces stand over the row label "00:", and a header digit and a byte both take three
    // columns, which keeps them aligned.
    std::printf("   ");
    for (unsigned column = 0; column < 16; ++column) std::printf("  %x", column);
    std::printf("\n00:");
    for (const std::uint8_t byte : registers) std::printf(" %02x", static_cast<unsigned>(byte));
    std::printf("\n");
}

// How a command prints the chip: neither flag gives the decoded text, both give the registers as
// JSON. run() sets grid for show alone; after set --regs the decoded chip is printed.
struct Output {
    bool json = false;
    bool grid = false;
};

// The grid's content for scripts: the registers and nothing decoded from them.
void printRegistersJson(const std::string& path, const Pcf8563::Registers& registers) {
    std::vector<std::string> hexBytes;
    for (const std::uint8_t byte : registers) {
        char text[3];
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(byte));
        hexBytes.emplace_back(text);
    }
    // The register array is written as JSON numbers, and hexBytes holds the same bytes as
    // two-digit strings, in the same order.
    const nlohmann::ordered_json chip = {
        {"image", path},
        {"registers", registers},
        {"hex", hexBytes},
    };
    const std::string text =
        chip.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

void print(const std::string& path, const Pcf8563::Registers& registers, const Output& output) {
    if (output.json && output.grid) {
        printRegistersJson(path, registers);
    } else if (output.json) {
        printJson(path, registers);
    } else if (output.grid) {
        printGrid(registers);
    } else {
        printChip(registers);
    }
}

// Works on a copy brought forward to now and saves nothing, so the file keeps its old registers
// and time. Unlike the setting commands, it treats a missing file as an error and does not start a
// fresh chip.
int show(const std::string& path, const Output& output) {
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
    print(path, chipAt(image, wallClockNs()).registers(), output);
    return kDone;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// What --utc was given: the UTC moment, or what is wrong with the text (problem).
struct UtcReading {
    std::optional<ChipDate> date;
    std::string problem;
};

// Checks neither the length of the text nor that the characters are digits: hasShape() must have
// accepted the text first. For "2031-07-20", at 5 and digits 2 give 7.
unsigned numberAt(const std::string& text, std::size_t at, std::size_t digits) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

// In a shape, d stands for a digit, ? for any character, and any other character for itself. The
// lengths must be equal, so text left over at the end fails too.
bool hasShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 'd' ? !isDigit(text[i]) : shape[i] != '?' && text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// The zone after the time: "Z" for UTC, or "+HH:MM" / "-HH:MM" ahead of or behind it.
std::optional<int> zoneOffsetMinutes(const std::string& zone) {
    if (zone == "Z" || zone == "z") return 0;
    // The ? lets any character through in the sign's place, so the sign is tested separately.
    // "+0200" and "+02" fail on their length.
    if (!hasShape(zone, "?dd:dd") || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
    const unsigned hours = numberAt(zone, 1, 2);
    const unsigned minutes = numberAt(zone, 4, 2);
    // At most 23:59 passes, which keeps the offset below one day, as shiftedByMinutes() requires.
    if (hours > 23 || minutes > 59) return std::nullopt;
    const int offset = static_cast<int>(hours * 60 + minutes);
    return zone[0] == '-' ? -offset : offset;
}

// Moves a date and time by a number of minutes of less than a day, in the chip's calendar.
ChipDate shiftedByMinutes(ChipDate date, int minutes) {
    // Minutes since midnight after the shift. With a shift of less than a day the result lies
    // between -1439 and 2878, so one correction by a single day is enough. For example, 00:30
    // moved by -120 gives -90, which becomes 1350: 22:30 on the day before.
    int inDay = static_cast<int>(date.hour * 60 + date.minute) + minutes;
    if (inDay < 0) {
        inDay += 24 * 60;
        // Going back from the 1st, month and year are settled before the day, because the new day
        // is the last one of the month arrived at: 1 March 2032 goes back to 29 February.
        if (--date.day == 0) {
            if (--date.month == 0) {
                date.month = 12;
                --date.year;
            }
            date.day = daysInMonth(date.year, date.month);
        }
    } else if (inDay >= 24 * 60) {
        inDay -= 24 * 60;
        // Going forward, the day is compared with the length of its own month before the month
        // moves. 2031-12-31 23:30 plus 60 minutes reaches day 32, then month 13, and ends as
        // 2032-01-01 00:30.
        if (++date.day > daysInMonth(date.year, date.month)) {
            date.day = 1;
            if (++date.month > 12) {
                date.month = 1;
                ++date.year;
            }
        }
    }
    date.hour = static_cast<unsigned>(inDay / 60);
    date.minute = static_cast<unsigned>(inDay % 60);
    return date;
}

// "YYYY-MM-DDTHH:MM:SS" (a space for the T) and its zone, "Z" or an offset from UTC. A time
// without a zone is refused: it could be meant as local time as well as UTC.
UtcReading readUtc(const std::string& text) {
    const std::string quoted = "--utc '" + text + "'";
    const std::string shape = "dddd-dd-dd?dd:dd:dd";
    const std::string moment = text.substr(0, shape.size());
    // substr() yields a shorter string when the text is short, and hasShape() then fails on the
    // length. The test of text[10] is reached only after the shape has matched, so that index
    // exists.
    if (!hasShape(moment, shape) || (text[10] != 'T' && text[10] != ' ')) {
        return {std::nullopt, quoted +
                                  " is not a date and time: expected 2031-07-20T10:00:00Z, or "
                                  "with its offset from UTC, 2031-07-20T12:00:00+02:00"};
    }
    const std::string zone = text.substr(shape.size());
    if (zone.empty()) {
        return {std::nullopt, quoted + " has no zone: write " + text +
                                  "Z for UTC, or its offset from UTC (" + text + "+02:00)"};
    }
    const std::optional<int> offset = zoneOffsetMinutes(zone);
    if (!offset) {
        return {std::nullopt, quoted + ": the zone '" + zone +
                                  "' is neither Z nor an offset from UTC, +HH:MM or -HH:MM"};
    }
    const ChipDate local{numberAt(text, 0, 4),
                         numberAt(text, 5, 2),
                         numberAt(text, 8, 2),
                         numberAt(text, 11, 2),
                         numberAt(text, 14, 2),
                         numberAt(text, 17, 2),
                         0};
    // The month is tested before daysInMonth() is asked for its length. All of this comes before
    // the shift to UTC, which carries at most one day and would turn a wrong date into a plausible
    // one. 2031-02-29 is refused, and so is a second of 60.
    const bool real = local.month >= 1 && local.month <= 12 && local.day >= 1 &&
                      local.day <= daysInMonth(local.year, local.month) && local.hour < 24 &&
                      local.minute < 60 && local.second < 60;
    if (!real) return {std::nullopt, quoted + " is not a real date and time"};
    // A zone ahead of UTC has a positive offset, which is taken off: 12:00 at +02:00 is 10:00 UTC.
    const ChipDate utc = shiftedByMinutes(local, -*offset);
    // The range is tested on the UTC moment, not on the text: 2099-12-31T23:30:00-01:00 already
    // falls in 2100 and is refused, while 2100-01-01T00:30:00+01:00 is still in 2099.
    if (!isValidDate(utc)) return {std::nullopt, quoted + " lies outside 1900 .. 2099 UTC"};
    return {utc, {}};
}

// The UTC date of a count of seconds since 1970 (no leap seconds), up to the end of 2099.
std::optional<ChipDate> utcOf(std::int64_t seconds) {
    // Times before 1970 are refused because division and remainder round toward zero and would
    // give a negative time of day.
    if (seconds < 0) return std::nullopt;
    std::int64_t days = seconds / 86400;
    const auto inDay = static_cast<unsigned>(seconds % 86400);
    ChipDate date{1970, 1, 1, inDay / 3600, inDay / 60 % 60, inDay % 60, 0};
    // From 1970 to 2099 every fourth year is a leap year, as in the chip's calendar.
    for (; date.year <= 2099 && days >= (date.year % 4 == 0 ? 366 : 365); ++date.year) {
        days -= date.year % 4 == 0 ? 366 : 365;
    }
    if (date.year > 2099) return std::nullopt;
    // The loop above has left fewer days than the year holds, so this one ends by December. Day 59
    // of 1970 loses 31 for January and 28 for February; 0 are left, which is 1 March.
    for (; days >= daysInMonth(date.year, date.month); ++date.month) {
        days -= daysInMonth(date.year, date.month);
    }
    date.day = static_cast<unsigned>(days) + 1;
    return date;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One or two hex digits, with or without "0x".
std::optional<std::uint8_t> parseHexByte(std::string text) {
    // The prefix is removed only when something follows it. A bare "0x" stays as it is and fails
    // below, as x is not a hex digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
    }
    // Two digits at most keep the value within FFh, so the cast at the end loses nothing.
    if (text.empty() || text.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<std::uint8_t>(value);
}

// The chip may be in use by a program: the change is made under the image's lock.
bool lockImage(const std::string& path, ImageLock& lock) {
    std::string error;
    // Folders are made for the default path alone. For a path the user chose, a missing folder is
    // reported below, so a mistyped name does not create a new tree.
    if (path == defaultImagePath() && !ensureParentDirectory(imageTarget(path), error)) {
        failure(error);
        return false;
    }
    // Taken from imageTarget(path), the same path the lock is opened on, so that the check
    // concerns the folder that will be used.
    const std::string folder = directoryOf(imageTarget(path));
    if (struct stat status{}; ::stat(folder.c_str(), &status) != 0) {
        failure(path + ": cannot save chip image: its folder " + folder +
                (errno == ENOENT ? " does not exist" : ": " + std::string(std::strerror(errno))));
        return false;
    }
    // The lock object belongs to the caller, so it lives on after this function returns and spans
    // the load and the save that follow.
    if (!lock.open(imageTarget(path), error) || !lock.acquire(error)) {
        failure(error);
        return false;
    }
    return true;
}

// The image to start from: a valid image at path, else a fresh chip of now. A file that is
// some other file, or cannot be read, is not replaced; a damaged image is.
std::optional<ChipImage> startingImage(const std::string& path, std::int64_t now) {
    ChipImage image{};
    std::string error;
    ImageFault fault = ImageFault::None;
    switch (loadImage(path, image, error, fault)) {
    case ImageLoad::Loaded:
        return image;
    case ImageLoad::Missing:
        break;
    case ImageLoad::Refused:
        // These two faults may mean a file of the user's that has nothing to do with the chip, so
        // it is kept. The remaining faults, an unsupported version among them, concern files that
        // begin like an image; these are replaced after a note on stderr.
        if (fault == ImageFault::NotAnImage || fault == ImageFault::Unreadable) {
            failure(error + "; not replaced");
            return std::nullopt;
        }
        std::fprintf(stderr, "rtc-image: %s; replacing it\n", error.c_str());
        break;
    }
    return freshImage(now);
}

int save(const std::string& path, const ChipImage& image, const Output& output) {
    std::string error;
    if (path == defaultImagePath() && !ensureParentDirectory(path, error)) return failure(error);
    if (!saveImage(path, image, error)) return failure(error);
    // Prints the registers as saved, without bringing them forward, so set --utc shows the moment
    // it was given even if the save took a while.
    print(path, image.registers, output);
    return kDone;
}

// The chip holds date from now on, the divider at zero at savedAt.
int setDate(const std::string& path, const ChipDate& date, bool vl, std::int64_t savedAt,
            const Output& output) {
    ImageLock lock;
    if (!lockImage(path, lock)) return kError;
    // The existing registers are the starting point, so whatever encodeChipDate() does not set
    // carries over from the old image. An unrelated file also ends the command here, before
    // anything is saved.
    std::optional<ChipImage> image = startingImage(path, savedAt);
    if (!image) return kError;
    encodeChipDate(date, vl, image->registers);
    image->savedAtNs = savedAt;
    return save(path, *image, output);
}

int setNow(const std::string& path, const Output& output) {
    const std::int64_t now = wallClockNs();
    // The time is cut to the whole second, and savedAt is that second's start, not now. If the
    // host stands at 12.7 s, the chip gets second 12 and a savedAt 0.7 s back, so its seconds
    // change together with the host's.
    const std::int64_t second = now / 1'000'000'000;
    const std::optional<ChipDate> date = utcOf(second);
    if (!date) return failure("the host clock is outside 1970 .. 2099");
    return setDate(path, *date, false, second * 1'000'000'000, output);
}

int setRegisters(const std::string& path, const std::vector<std::string>& bytes,
                 const Output& output) {
    // The loop below indexes the register array by the position in bytes, so the count must be
    // exact before it runs.
    if (bytes.size() != Pcf8563::kRegisterCount) {
        return badUsage("--regs takes exactly 16 hex bytes, got " + std::to_string(bytes.size()));
    }
    Pcf8563::Registers registers{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::optional<std::uint8_t> byte = parseHexByte(bytes[i]);
        if (!byte) {
            char reg[24];
            std::snprintf(reg, sizeof reg, "%02zXh", i);
            return badUsage("--regs: the byte for register " + std::string(reg) + ", '" + bytes[i] +
                            "', is not a hex byte: expected 00 .. FF");
        }
        registers[i] = *byte;
    }
    const std::int64_t now = wallClockNs();
    ImageLock lock;
    // The starting image is loaded only to find out whether the file may be replaced; its contents
    // are dropped, as all 16 registers are given. The order matters: the file is looked at once
    // the lock is held.
    if (!lockImage(path, lock) || !startingImage(path, now)) return kError;
    return save(path, ChipImage{registers, now}, output);
}

// One register written as a bus master would: a write transfer of the register address and
// the value, so the chip reacts as it does to such a write.
int setRegister(const std::string& path, const std::string& reg, const std::string& value,
                const Output& output) {
    const std::optional<std::uint8_t> address = parseHexByte(reg);
    // The chip ignores the upper four bits of the pointer byte, so 10h would quietly write
    // register 00h; it is refused here instead.
    if (!address || *address >= Pcf8563::kRegisterCount) {
        return badUsage("set-reg: the register '" + reg +
                        "' is not one of the chip's: expected "
                        "00 .. 0f");
    }
    const std::optional<std::uint8_t> byte = parseHexByte(value);
    if (!byte) {
        return badUsage("set-reg: the value '" + value + "' is not a hex byte: expected 00 .. ff");
    }
    ImageLock lock;
    if (!lockImage(path, lock)) return kError;
    // Read after the lock is held: another program may have saved the image just before, and a
    // time taken earlier could lie before its savedAtNs, so that chipAt() would count nothing and
    // the chip would be set back.
    const std::int64_t now = wallClockNs();
    const std::optional<ChipImage> image = startingImage(path, now);
    if (!image) return kError;
    // The chip is brought forward before the write, so the new value meets the current time.
    // Writing 30h to 02h at 10:15:42.6 gives 10:15:30.0 with voltage-low clear; writing 03h leaves
    // the 0.6 s phase, which imageOf() carries into savedAtNs.
    Pcf8563 chip = chipAt(*image, now);
    chip.start(false);
    chip.write(*address);
    chip.write(*byte);
    chip.stop();
    return save(path, imageOf(chip, now), output);
}

// Starts above the range of a character, so no long option can be mistaken for a short one such as
// 'h'.
enum LongOnly { kRtc = 256, kUtc, kVl, kRegs, kJson };

// The row of zeros ends the table, as getopt_long() expects. --help shares the value of -h, so one
// case in run() serves both.
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"rtc", required_argument, nullptr, kRtc},
    {"utc", required_argument, nullptr, kUtc},
    {"vl", no_argument, nullptr, kVl},
    {"regs", no_argument, nullptr, kRegs},
    {"json", no_argument, nullptr, kJson},
    {nullptr, 0, nullptr, 0},
};

// What the arguments said, before it is checked against the command. vl and regs are counters so
// that a repeated option can be refused after the scan; a repeated --json does no harm.
struct CommandLine {
    std::optional<std::string> rtc;
    std::optional<std::string> utc;
    unsigned vl = 0;
    unsigned regs = 0;
    Output output;
    std::string command;
    std::vector<std::string> operands;  // after the command
};

// The operands after the command: the image file first when there are more than `without`.
std::string imagePath(CommandLine& line, std::size_t without, bool& ambiguous) {
    ambiguous = false;
    if (line.operands.size() > without) {
        if (line.rtc) ambiguous = true;
        const std::string path = line.operands.front();
        line.operands.erase(line.operands.begin());
        return path;
    }
    return line.rtc ? *line.rtc : defaultImagePath();
}

// Scans the options, takes the command off the operands, separates the image path from the rest,
// and only then carries out the command. Usage errors, including those found in setRegisters(),
// setRegister() and readUtc(), are returned before an image is loaded or locked.
int run(int argc, const char* const argv[]) {
    CommandLine line;
    cli::OptionScanner scanner(argc, argv, "h", kOptions);
    for (int found; (found = scanner.next()) != -1;) {
        switch (found) {
        case 'h':
            // A request for the version arrives as 'h' too, and versionAsked() tells the two
            // apart. Either one ends the run at once, whatever arguments follow.
            if (scanner.versionAsked()) {
                std::printf("%s\n", cli::versionLine(kProgram).c_str());
            } else {
                printUsage();
            }
            return kDone;
        case kRtc:
            // A second --rtc replaces the first, whereas a second --utc is refused.
            line.rtc = scanner.value();
            break;
        case kUtc:
            if (line.utc) return badUsage("--utc given twice");
            line.utc = scanner.value();
            break;
        case kVl:
            ++line.vl;
            break;
        case kRegs:
            ++line.regs;
            break;
        case kJson:
            line.output.json = true;
            break;
        default:
            return badUsage(scanner.problem());
        }
    }
    line.operands = scanner.operands();
    if (line.operands.empty()) return badUsage("no command given (show, set, now, set-reg)");
    line.command = line.operands.front();
    line.operands.erase(line.operands.begin());
    if (line.vl > 1 || line.regs > 1) return badUsage("an option given twice");
    // True for set with a date. With --regs, the 16 bytes already hold the time and the
    // voltage-low bit, so --utc and --vl are refused there as well.
    const bool setting = line.command == "set" && !line.regs;
    if ((line.utc || line.vl) && !setting) return badUsage("--utc and --vl go with set");
    if (line.regs && line.command != "set" && line.command != "show") {
        return badUsage("--regs goes with show or set");
    }

    bool ambiguous = false;
    std::string path;
    if (line.command == "show" || line.command == "now" || setting) {
        path = imagePath(line, 0, ambiguous);
        if (!line.operands.empty()) return badUsage("unexpected '" + line.operands.front() + "'");
    } else if (line.command == "set") {
        // The image comes first when the first operand is no register byte, or one too many.
        const std::size_t count = line.operands.size();
        // With 17 operands the first is the file even if it reads as hex, such as "ab". With 16
        // that start with "rtc.img", that is the file and 15 bytes are left, which the count below
        // refuses.
        const bool fileFirst =
            count > Pcf8563::kRegisterCount || (count > 0 && !parseHexByte(line.operands.front()));
        path = imagePath(line, fileFirst ? 0 : count, ambiguous);
        if (line.operands.size() != Pcf8563::kRegisterCount) {
            return badUsage("--regs takes exactly 16 hex bytes, registers 00h..0Fh; got " +
                            std::to_string(line.operands.size()) +
                            (fileFirst ? " after the image '" + path + "'" : ""));
        }
    } else if (line.command == "set-reg") {
        const std::size_t count = line.operands.size();
        // The same rule for two operands: in "ab 02 30" the file is "ab", while "02 30" is a
        // register and its value. In "rtc.img 05" the first is no hex byte, so it is the file and
        // the message reports '05' alone.
        const bool fileFirst = count > 2 || (count > 0 && !parseHexByte(line.operands.front()));
        path = imagePath(line, fileFirst ? 0 : count, ambiguous);
        if (line.operands.size() != 2) {
            std::string got = "got";
            for (const std::string& operand : line.operands) got += " '" + operand + "'";
            if (line.operands.empty()) got += " nothing";
            return badUsage("set-reg takes REG and VALUE" +
                            (fileFirst ? " after the image '" + path + "'" : std::string()) + "; " +
                            got);
        }
    } else {
        return badUsage("unknown command '" + line.command + "'");
    }
    // Checked once for all commands, after their operands have been found to fit.
    if (ambiguous) return badUsage("the image given twice (FILE and --rtc)");

    if (line.command == "show") {
        line.output.grid = line.regs > 0;
        return show(path, line.output);
    }
    if (line.command == "now") return setNow(path, line.output);
    if (line.command == "set-reg") {
        return setRegister(path, line.operands[0], line.operands[1], line.output);
    }
    if (line.regs) return setRegisters(path, line.operands, line.output);
    // Only set without --regs gets this far, so a missing --utc means there is nothing to set.
    if (!line.utc) return badUsage("set needs --utc TIME or --regs");
    const UtcReading reading = readUtc(*line.utc);
    if (!reading.date) return badUsage(reading.problem);
    // The given moment is tied to the host's present time, however far apart the two are: a chip
    // set to 2031 counts on from there by the host time that passes.
    return setDate(path, *reading.date, line.vl > 0, wallClockNs(), line.output);
}

}  // namespace
}  // namespace sim

int main(int argc, char** argv) { return sim::run(argc, argv); }
