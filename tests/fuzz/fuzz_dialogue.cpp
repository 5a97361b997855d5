// libFuzzer target: any console keys to the clock setting dialogue, on a board chosen by the
// input. The transcript is read back as an operator would read it: each answer is the line
// that the terminal shows when Enter is pressed, scanned here with the dialogue's patterns.
// From those answers alone, with the host C library as the calendar and a POSIX zone rule in
// place of the system's, this file works out the range messages, the defaults shown, and the
// one chip write, which must happen exactly when every answer passed, holding the UTC moment
// of the answers. The input:
//   byte 0      bits 0-1: 0, 1 chip answers; 2 nothing answers at 51h; 3 the bus cannot start
//               bits 2-3: 0, 1 enough heap; 2 only the editor's record; 3 no heap at all
//   bytes 1..7  chip registers 02h..08h
//   bytes 8..9  uptime in seconds, little-endian
//   the rest    console keys
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "caltime/time.h"
#include "chip_oracle.h"
#include "edline/edline.h"
#include "kit/app.h"
#include "kit/i2c.h"
#include "pcf8563/pcf8563.h"
#include "rtc/pcf85xx.h"
#include "rtc/rtc.h"
#include "support/console_texts.h"
#include "support/power_on.h"
#include "support/test_board.h"

namespace {

constexpr std::size_t kBoardBytes = 10;
constexpr std::uint32_t kChip = sim::Pcf8563::kAddress;
using testboard::kStartZone;

using namespace texts;  // the console texts by their names

void require(bool ok) {
    if (!ok) __builtin_trap();
}

enum class ChipMode { Answers, Silent, NoBus };
enum class HeapMode { Enough, EditorOnly, None };

struct Board {
    ChipMode chip;
    HeapMode heap;
    std::uint8_t registers[7];
    std::uint32_t uptime;
};

// What crossed the bus: the one chip that answers the three transfers it knows.
struct BusLog {
    bool silenced = false;  // the chip stops answering
    int statusReads = 0;
    int timeReads = 0;
    std::vector<std::vector<std::uint8_t>> writes;
};

std::int32_t chipAnswer(const Board& board, BusLog& log, std::uint32_t address,
                        const std::uint8_t* send, std::uint32_t sendLength, std::uint8_t* receive,
                        std::uint32_t receiveSize) {
    if (board.chip != ChipMode::Answers || log.silenced || address != kChip) return 0;
    require(sendLength >= 1 && send[0] == 0x02);
    if (receiveSize == 0) {
        require(sendLength == 8);
        log.writes.emplace_back(send, send + sendLength);
        return 0;
    }
    require(sendLength == 1 && (receiveSize == 1 || receiveSize == 7));
    ++(receiveSize == 1 ? log.statusReads : log.timeReads);
    std::memcpy(receive, board.registers, receiveSize);
    return static_cast<std::int32_t>(receiveSize);
}

// --- The transcript ----------------------------------------------------------------------

// A terminal line fed with the editor's echo: the text it shows, trailing blanks included
// (a deletion blanks the column it leaves; no answer is changed by trailing blanks).
std::string render(const std::string& echo) {
    std::string cells;
    std::size_t column = 0;
    for (const char c : echo) {
        const auto ch = static_cast<unsigned char>(c);
        if (ch >= 32 && ch <= 126) {
            if (column == cells.size())
                cells += c;
            else
                cells[column] = c;
            ++column;
        } else if (ch == 8) {
            require(column > 0);  // never left of where the answer starts
            --column;
        } else {
            require(ch == 7);
        }
    }
    return cells;
}

class Transcript {
public:
    explicit Transcript(std::string text) : text_(std::move(text)) {}

    void take(const std::string& expected) {
        require(text_.compare(at_, expected.size(), expected) == 0);
        at_ += expected.size();
    }
    bool atEnd() const { return at_ == text_.size(); }
    std::string rest() const { return text_.substr(at_); }

    // The answer line after a prompt, as the terminal shows it when Enter ends it; nothing
    // when the keys ran out first (the rest of the transcript is then that unfinished line).
    std::optional<std::string> line(std::string& echo) {
        const std::size_t end = text_.find('\n', at_);
        if (end == std::string::npos) {
            echo = text_.substr(at_);
            render(echo);
            require(echo.find('\r') == std::string::npos);
            at_ = text_.size();
            return std::nullopt;
        }
        const std::size_t accepted = end + 1 - kAccepted.size();
        require(end + 1 >= at_ + kAccepted.size() &&
                text_.compare(accepted, kAccepted.size(), kAccepted) == 0);
        echo = text_.substr(at_, accepted - at_);
        require(echo.find('\r') == std::string::npos);
        at_ = end + 1;
        return render(echo);
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

// --- Reading the answers, as the dialogue's patterns read them -----------------------------

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Numbers separated by `separator`, each after optional blanks, with an optional sign,
// saturating at the signed 32-bit bounds. Answers how many were read; the rest keep theirs.
int scan(const std::string& text, char separator, long* values, int count) {
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != separator) return i;
            ++at;
        }
        while (at < text.size() && isBlank(text[at])) ++at;
        std::size_t digits = at;
        const bool negative = digits < text.size() && text[digits] == '-';
        if (digits < text.size() && (text[digits] == '-' || text[digits] == '+')) ++digits;
        if (digits >= text.size() || text[digits] < '0' || text[digits] > '9') return i;
        long long magnitude = 0;
        for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
            if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (text[digits] - '0');
        }
        long long value = negative ? -magnitude : magnitude;
        if (value > INT32_MAX) value = INT32_MAX;
        if (value < INT32_MIN) value = INT32_MIN;
        values[i] = static_cast<long>(value);
        at = digits;
    }
    return count;
}

std::string format(const char* pattern, long a, long b = 0, long c = 0) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// --- The host's view of the zone -----------------------------------------------------------

// The system's rule as a POSIX zone: standard time `zone` seconds west of UTC, daylight time
// an hour ahead from the last Sunday of March at 02:00 standard time to the last Sunday of
// October at 02:00 daylight time.
void useZone(std::int32_t zone) {
    static std::optional<std::int32_t> current;
    if (current == zone) return;
    const long magnitude = zone < 0 ? -static_cast<long>(zone) : zone;
    char rule[96];
    std::snprintf(rule, sizeof rule, "STD%c%ld:%02ld:%02ldDST,M3.5.0/2,M10.5.0/2",
                  zone < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
    ::setenv("TZ", rule, 1);
    ::tzset();
    current = zone;
}

std::tm hostLocal(long long count) {
    const std::time_t host = count;
    std::tm t{};
    ::localtime_r(&host, &t);
    return t;
}

// The UTC moment of a local date and time, daylight time exactly when the fields read as
// standard time fall inside the window. Also tells whether the fields, read as UTC, are a
// signed 32-bit count at all.
long long hostMoment(long year, long month, long day, long hour, long minute, long second,
                     std::int32_t zone, bool& fieldsFit) {
    std::tm t{};
    t.tm_year = static_cast<int>(year - 1900);
    t.tm_mon = static_cast<int>(month - 1);
    t.tm_mday = static_cast<int>(day);
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(minute);
    t.tm_sec = static_cast<int>(second);
    const long long asUtc = ::timegm(&t);
    fieldsFit = asUtc <= INT32_MAX;
    const long long standard = asUtc + zone;
    return hostLocal(standard).tm_isdst > 0 ? standard - 3600 : standard;
}

// --- One run -------------------------------------------------------------------------------

void freshBoard(const Board& board) {
    testboard::powerOn();
    testboard::setMilliseconds(board.uptime * 1000u);
    testboard::setI2cStartFails(board.chip == ChipMode::NoBus);
}

struct Outcome {
    bool halted;
    std::size_t heapKept;
};

Outcome runDialogue(const Board& board, const std::string& keys) {
    if (board.heap == HeapMode::None) testboard::setHeapLimit(0);
    if (board.heap == HeapMode::EditorOnly) testboard::setHeapLimit(sizeof(zel::LineEditor));
    const std::size_t heapBefore = testboard::heapInUse();
    testboard::setConsoleInput(keys);
    Outcome outcome{false, 0};
    try {
        zel::app::main();
    } catch (const testboard::Halted&) {
        outcome.halted = true;
    } catch (const testboard::InputExhausted&) {
    }
    outcome.heapKept = testboard::heapInUse() - heapBefore;
    return outcome;
}

// The end of a dialogue that sets nothing: `message` (when given) and the closing banner.
void closesWithout(Transcript& out, const Outcome& outcome, const BusLog& log,
                   const std::string* message) {
    if (message != nullptr) {
        out.take(*message);
    } else {
        const std::string rest = out.rest();
        require(rest.size() > kDoneBanner.size() && rest.compare(0, 4, "Bad ") == 0);
        out.take(rest.substr(0, rest.size() - kDoneBanner.size()));
    }
    out.take(kDoneBanner);
    require(out.atEnd() && outcome.halted && log.writes.empty());
}

// The keys ran out in the middle of an answer: nothing is set.
void endsUnanswered(const Transcript& out, const Outcome& outcome, const BusLog& log) {
    require(out.atEnd() && !outcome.halted && log.writes.empty());
}

void check(const Board& board, const Outcome& outcome, BusLog& log, Transcript& out) {
    const bool chipUsed = board.chip == ChipMode::Answers;
    require(log.statusReads == (chipUsed ? 1 : 0));
    out.take(kWriterBanner);
    if (board.heap == HeapMode::None) {
        out.take(kDoneBanner);
        require(out.atEnd() && outcome.halted && outcome.heapKept == 0);
        require(log.timeReads == 0 && log.writes.empty());
        return;
    }
    require(outcome.heapKept == sizeof(zel::LineEditor));  // the editor's record, no more

    // The zone.
    std::string echo;
    out.take(kZonePrompt);
    long hours = 5;  // every start offers 18000 s west of UTC
    long minutes = 0;
    const std::string zoneDefault = "+05:00";
    const std::optional<std::string> zoneLine = out.line(echo);
    require(echo.compare(0, zoneDefault.size(), zoneDefault) == 0);
    if (!zoneLine) return endsUnanswered(out, outcome, log);
    long zoneValues[2] = {hours, minutes};
    bool east = false;
    if (scan(*zoneLine, ':', zoneValues, 2) >= 1) {
        const std::size_t first = zoneLine->find_first_not_of(" \t");
        east = first != std::string::npos && (*zoneLine)[first] == '-';
    }
    hours = zoneValues[0];
    minutes = zoneValues[1];
    std::int32_t zone = kStartZone;
    if (hours < -12 || hours > 12) {
        out.take(format("\r\nBad hours: %ld is not within range -12..+12\r\n", hours));
    } else if (minutes < 0 || minutes > 59) {
        out.take(format("\r\nBad minutes: %ld is not within range 0..59\r\n", minutes));
    } else {
        const long offset = ((hours < 0 ? -hours : hours) * 60 + minutes) * 60;
        zone = static_cast<std::int32_t>(east ? -offset : offset);
    }
    require(zel::_timezone == zone);

    // The one reading of the clock, in the zone just settled.
    const bool chipRead = chipUsed && board.heap == HeapMode::Enough;
    require(log.timeReads == (chipRead ? 1 : 0));
    const long long reading = chipRead ? fuzzoracle::countOf(fuzzoracle::decode(board.registers))
                                       : static_cast<long long>(board.uptime);
    useZone(zone);
    const std::optional<std::tm> local =
        reading >= 0 ? std::optional<std::tm>(hostLocal(reading)) : std::nullopt;

    // The date. Its default is ten characters; a reading beyond 2038 is not checked.
    out.take(kDatePrompt);
    const std::optional<std::string> dateLine = out.line(echo);
    long date[3] = {0, 0, 0};
    require(echo.size() >= 10 && scan(echo.substr(0, 10), '/', date, 3) == 3);
    if (local) {
        require(echo.compare(0, 10,
                             format("%04ld/%02ld/%02ld", local->tm_year + 1900L, local->tm_mon + 1L,
                                    local->tm_mday)) == 0);
    }
    if (!dateLine) return endsUnanswered(out, outcome, log);
    scan(*dateLine, '/', date, 3);
    std::string message;
    if (date[0] < 1970 || date[0] > 2038) {
        message = format("Bad year: %ld is not within range 1970..2038\r\n", date[0]);
    } else if (date[1] < 1 || date[1] > 12) {
        message = format("Bad month: %ld is not within range 1..12\r\n", date[1]);
    } else if (date[2] < 1 || date[2] > 31) {
        message = format("Bad day: %ld is not within range 1..31\r\n", date[2]);
    }
    if (!message.empty()) return closesWithout(out, outcome, log, &message);

    // The time of day, from the same reading.
    out.take(kTimePrompt);
    const std::optional<std::string> timeLine = out.line(echo);
    long clock[3] = {0, 0, 0};
    require(echo.size() >= 8 && scan(echo.substr(0, 8), ':', clock, 3) == 3);
    if (local) {
        require(echo.compare(0, 8,
                             format("%02ld:%02ld:%02ld", local->tm_hour, local->tm_min,
                                    local->tm_sec)) == 0);
    }
    if (!timeLine) return endsUnanswered(out, outcome, log);
    scan(*timeLine, ':', clock, 3);
    if (clock[0] < 0 || clock[0] > 23) {
        message = format("Bad hour: %ld is not within range 0..23\r\n", clock[0]);
    } else if (clock[1] < 0 || clock[1] > 59) {
        message = format("Bad minute: %ld is not within range 0..59\r\n", clock[1]);
    } else if (clock[2] < 0 || clock[2] > 59) {
        message = format("Bad second: %ld is not within range 0..59\r\n", clock[2]);
    }
    if (!message.empty()) return closesWithout(out, outcome, log, &message);

    // Every answer passed: the moment, unless the clock cannot hold it.
    bool fieldsFit = false;
    const long long moment =
        hostMoment(date[0], date[1], date[2], clock[0], clock[1], clock[2], zone, fieldsFit);
    if (!fieldsFit || moment < 0 || moment > INT32_MAX) {
        return closesWithout(out, outcome, log, nullptr);
    }
    out.take(kDoneBanner);
    require(out.atEnd() && outcome.halted);
    const auto written = fuzzoracle::timeWrite(static_cast<std::int32_t>(moment));
    if (chipUsed) {
        require(log.writes.size() == 1);
        require(log.writes[0] == std::vector<std::uint8_t>(written.begin(), written.end()));
    } else {
        require(log.writes.empty());
    }
    // The system time was set too: with the chip silent now, time() counts on from it.
    log.silenced = true;
    require(zel::time(nullptr) == static_cast<zel::time_t>(moment));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kBoardBytes) return 0;
    Board board{};
    const unsigned chipBits = data[0] & 3u;
    const unsigned heapBits = (data[0] >> 2) & 3u;
    board.chip = chipBits < 2    ? ChipMode::Answers
                 : chipBits == 2 ? ChipMode::Silent
                                 : ChipMode::NoBus;
    board.heap = heapBits < 2    ? HeapMode::Enough
                 : heapBits == 2 ? HeapMode::EditorOnly
                                 : HeapMode::None;
    std::memcpy(board.registers, data + 1, sizeof board.registers);
    board.uptime = data[8] | std::uint32_t{data[9]} << 8;
    const std::string keys(reinterpret_cast<const char*>(data + kBoardBytes), size - kBoardBytes);

    freshBoard(board);
    BusLog log;
    testboard::setI2cHandler([&board, &log](std::uint32_t address, const std::uint8_t* send,
                                            std::uint32_t sendLength, std::uint8_t* receive,
                                            std::uint32_t receiveSize) {
        return chipAnswer(board, log, address, send, sendLength, receive, receiveSize);
    });
    const Outcome outcome = runDialogue(board, keys);
    testboard::setHeapLimit(SIZE_MAX);
    Transcript out(testboard::takeConsoleOutput());
    check(board, outcome, log, out);
    testboard::reset();  // gives back the editor's record, which the program keeps till reset
    return 0;
}
