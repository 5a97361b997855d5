/*
 * Gathers received characters until '#', then checks and decodes the whole text at once. feed()
 * drives it: it buffers, has parse() fill command_, and clears the buffer whatever the outcome, so
 * a refused command cannot spill into the next. Read command() only after Complete, because
 * parse() may overwrite it before finding the text malformed.
 */
#include "emulator/boot/monitor_command.h"

#include <optional>
#include <string_view>

namespace sim::emu {

namespace {

// 1 to 8 hexadecimal digits.
std::optional<std::uint32_t> parseHex(std::string_view text) {
    // Eight digits fill the 32 bits exactly, so the shifts below never push a digit out.
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = (value << 4) | digit;
    }
    return value;
}

bool isBlank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

}  // namespace

unsigned accessSize(char letter) {
    switch (letter) {
    case 'W':
    case 'w':
        return 4;
    case 'H':
    case 'h':
        return 2;
    case 'O':
    case 'o':
        return 1;
    default:
        return 0;
    }
}

MonitorParser::Step MonitorParser::feed(char c) {
    if (c != '#') {
        // Only leading blanks are dropped; one inside the text is kept and makes parseHex refuse
        // the command.
        if (text_.empty() && isBlank(c)) {
            return Step::Pending;
        }
        if (text_.size() < kLongest) {
            text_.push_back(c);
        } else {
            // The excess is dropped but remembered, or the part that was kept could pass for a
            // valid, different command.
            overlong_ = true;
        }
        return Step::Pending;
    }
    const bool ok = !overlong_ && parse();
    clear();
    return ok ? Step::Complete : Step::Refused;
}

bool MonitorParser::parse() {
    if (text_.empty()) {
        return false;
    }
    const char letter = text_[0];
    const std::string_view rest = std::string_view(text_).substr(1);
    const std::size_t comma = rest.find(',');
    const std::string_view first = rest.substr(0, comma);
    // Keeps "no comma" apart from "nothing after the comma": reads accept both, while writes and R
    // refuse both.
    const std::optional<std::string_view> second =
        comma == std::string_view::npos ? std::nullopt
                                        : std::optional<std::string_view>(rest.substr(comma + 1));
    command_ = MonitorCommand{letter, 0, 0};
    switch (letter) {
    case 'N':
    case 'T':
    case 'V':
        return rest.empty();
    case 'G': {
        const std::optional<std::uint32_t> address = parseHex(rest);
        command_.address = address.value_or(0);
        return address.has_value();
    }
    case 'w':
    case 'h':
    case 'o':
    case 'S': {
        // "w100#" and "w100,#" give size 0 and "w100,4#" gives 4, but "w100,x#" is refused.
        const std::optional<std::uint32_t> address = parseHex(first);
        const std::optional<std::uint32_t> size =
            second && !second->empty() ? parseHex(*second) : std::optional<std::uint32_t>(0);
        command_.address = address.value_or(0);
        command_.value = size.value_or(0);
        return address.has_value() && size.has_value();
    }
    case 'W':
    case 'H':
    case 'O':
    case 'R': {
        const std::optional<std::uint32_t> address = parseHex(first);
        const std::optional<std::uint32_t> value =
            second ? parseHex(*second) : std::optional<std::uint32_t>();
        if (!address || !value) {
            return false;
        }
        const unsigned size = accessSize(letter);
        // "O100,1FF#" is refused, as 0x1FF >> 8 is 1; "H100,1FF#" passes. Size 4 is left out
        // because shifting by 32 is undefined, and size 0 (R) because its value is a length.
        if (size != 0 && size < 4 && (*value >> (8 * size)) != 0) {
            return false;  // a value wider than the access
        }
        command_.address = *address;
        command_.value = *value;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace sim::emu
