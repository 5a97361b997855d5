/*
 * Turns replies into framed packets and the debugger's byte stream into events. PacketReader keeps
 * its place between calls: feed() appends bytes, and next() runs them through a state machine
 * until one event is complete or the bytes run out, so a packet may arrive in many pieces. Call
 * next() until it gives nullopt before feeding more, as the buffer is emptied only once it has
 * been read through. The hex helpers below serve the contents of the packets.
 */
#include "emulator/debug/gdb_packet.h"

#include <cstdio>
#include <utility>

namespace sim::emu::gdb {

namespace {

constexpr char kEscape = '}';
constexpr std::uint8_t kEscapeXor = 0x20;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint8_t checksum(std::string_view bytes) {
    unsigned sum = 0;
    for (const char c : bytes) sum += static_cast<unsigned char>(c);
    return static_cast<std::uint8_t>(sum & 0xFF);
}

}  // namespace

std::string framePacket(std::string_view payload) {
    std::string body;
    for (const char c : payload) {
        // In a reply '*' marks a run-length count, so it is escaped along with the framing
        // characters. A '#' (0x23) goes out as '}' followed by 0x03.
        if (c == '$' || c == '#' || c == kEscape || c == '*') {
            body += kEscape;
            body += static_cast<char>(static_cast<std::uint8_t>(c) ^ kEscapeXor);
        } else {
            body += c;
        }
    }
    char tail[4];
    // The checksum covers the body as sent, escapes included, and takeBodyByte() sums the same way
    // on input.
    std::snprintf(tail, sizeof tail, "#%02x", static_cast<unsigned>(checksum(body)));
    return "$" + body + tail;
}

void PacketReader::feed(std::string_view bytes) {
    if (taken_ == input_.size()) {
        input_.clear();
        taken_ = 0;
    }
    input_.append(bytes);
}

void PacketReader::reset() {
    input_.clear();
    taken_ = 0;
    state_ = State::Between;
    payload_.clear();
}

void PacketReader::startPacket() {
    state_ = State::Body;
    payload_.clear();
    bodyBytes_ = 0;
    sum_ = 0;
    escaped_ = false;
}

void PacketReader::takeBodyByte(char c) {
    sum_ += static_cast<unsigned char>(c);
    // Counted before escapes are removed, because the limit applies to the bytes on the wire.
    if (++bodyBytes_ > kPacketSize) {
        // Read to its end, so that its bytes are not taken for packets, but not kept.
        if (!payload_.empty()) std::string().swap(payload_);
        return;
    }
    if (escaped_) {
        payload_ += static_cast<char>(static_cast<std::uint8_t>(c) ^ kEscapeXor);
        escaped_ = false;
    } else if (c == kEscape) {
        escaped_ = true;
    } else {
        payload_ += c;
    }
}

std::optional<Incoming> PacketReader::endPacket() {
    state_ = State::Between;
    if (escaped_) payload_ += kEscape;  // an escape with nothing after it stands for itself
    if (bodyBytes_ > kPacketSize) return Incoming{Incoming::Kind::Overlong, {}};
    // hexValue() gives -1 for a character that is no hex digit; such a checksum is reported as bad
    // and never reaches the comparison.
    const bool good = checksumHigh_ >= 0 && checksumLow_ >= 0 &&
                      (sum_ & 0xFF) == static_cast<unsigned>(checksumHigh_ * 16 + checksumLow_);
    return Incoming{good ? Incoming::Kind::Packet : Incoming::Kind::BadChecksum,
                    std::exchange(payload_, {})};
}

std::optional<Incoming> PacketReader::next() {
    while (taken_ < input_.size()) {
        const char c = input_[taken_++];
        switch (state_) {
        case State::Between:
            if (c == '$') {
                startPacket();
            } else if (c == kInterrupt) {
                return Incoming{Incoming::Kind::Interrupt, {}};
            } else if (c == '+') {
                return Incoming{Incoming::Kind::Ack, {}};
            } else if (c == '-') {
                return Incoming{Incoming::Kind::Nack, {}};
            }
            break;  // anything else is line noise between packets
        case State::Body:
            if (c == '#') {
                state_ = State::Checksum1;
            } else if (c == '$') {
                startPacket();  // the packet before was cut short
            } else {
                takeBodyByte(c);
            }
            break;
        case State::Checksum1:
            // The character is used up even when it is no digit, so a damaged checksum still ends
            // the packet and the reader gets back to Between.
            checksumHigh_ = hexValue(c);
            state_ = State::Checksum2;
            break;
        case State::Checksum2:
            checksumLow_ = hexValue(c);
            return endPacket();
        }
    }
    return std::nullopt;
}

std::string toHex(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string toHex(std::string_view text) {
    // Copied to unsigned bytes first: a char above 0x7F could be negative and would index the
    // digit table out of range.
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return toHex(bytes.data(), bytes.size());
}

std::string wordToHex(std::uint32_t value) {
    // Lowest byte first, whatever the host's own order: 0x12345678 becomes "78563412".
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value),
                                  static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value >> 16),
                                  static_cast<std::uint8_t>(value >> 24)};
    return toHex(bytes, sizeof bytes);
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex) {
    // A digit without its partner makes the text invalid, while empty text is valid and gives no
    // bytes.
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::optional<std::uint32_t> parseHexNumber(std::string_view hex) {
    // Eight digits fill the 32 bits, so the shift below never pushes a digit out. Longer text is
    // refused even if it begins with zeros.
    if (hex.empty() || hex.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : hex) {
        const int digit = hexValue(c);
        if (digit < 0) return std::nullopt;
        // The most significant digit comes first, unlike in wordFromHex(): "1f" is 1 * 16 + 15 =
        // 31.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::optional<std::uint32_t> wordFromHex(std::string_view hex) {
    const std::optional<std::vector<std::uint8_t>> bytes = fromHex(hex);
    // Exactly eight digits are needed; "00002000" gives the bytes 00 00 20 00 and so 0x00200000.
    if (!bytes || bytes->size() != 4) return std::nullopt;
    return static_cast<std::uint32_t>((*bytes)[0]) | static_cast<std::uint32_t>((*bytes)[1]) << 8 |
           static_cast<std::uint32_t>((*bytes)[2]) << 16 |
           static_cast<std::uint32_t>((*bytes)[3]) << 24;
}

}  // namespace sim::emu::gdb
