// libFuzzer target: the ROM boot program's command parser on any characters from the line.
// Checked: a command taken is one of the monitor's letters; written again in its plain form it
// parses to the same command; text past the longest command kept is refused, never taken.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "emulator/boot/monitor_command.h"

namespace {

using sim::emu::MonitorCommand;
using sim::emu::MonitorParser;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

std::string plainForm(const MonitorCommand& command) {
    char text[48];
    switch (command.letter) {
    case 'N':
    case 'T':
    case 'V':
        std::snprintf(text, sizeof text, "%c#", command.letter);
        break;
    case 'G':
        std::snprintf(text, sizeof text, "G%x#", static_cast<unsigned>(command.address));
        break;
    default:
        std::snprintf(text, sizeof text, "%c%x,%x#", command.letter,
                      static_cast<unsigned>(command.address), static_cast<unsigned>(command.value));
        break;
    }
    return text;
}

bool sameCommand(const MonitorCommand& a, const MonitorCommand& b) {
    return a.letter == b.letter && a.address == b.address && a.value == b.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MonitorParser parser;
    std::size_t kept = 0;  // characters of the command under way, blanks before it not counted
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        const bool leadingBlank = kept == 0 && std::strchr(" \r\n\t", c) != nullptr && c != '\0';
        const MonitorParser::Step step = parser.feed(c);
        if (c != '#') {
            require(step == MonitorParser::Step::Pending);
            if (!leadingBlank) ++kept;
            continue;
        }
        if (step == MonitorParser::Step::Complete) {
            require(kept > 0 && kept <= MonitorParser::kLongest);
            const MonitorCommand command = parser.command();
            require(std::strchr("NTVWHOwhoSRG", command.letter) != nullptr);
            MonitorParser again;
            const std::string text = plainForm(command);
            MonitorParser::Step last = MonitorParser::Step::Pending;
            for (const char t : text) last = again.feed(t);
            require(last == MonitorParser::Step::Complete);
            require(sameCommand(again.command(), command));
        } else {
            require(step == MonitorParser::Step::Refused);
        }
        kept = 0;
    }
    return 0;
}
