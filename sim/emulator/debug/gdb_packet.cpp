#include "emulator/debug/gdb_packet.h"

#include <cstdio>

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
        if (c == '$' || c == '#' || c == kEscape || c == '*') {
            body += kEscape;
            body += static_cast<char>(static_cast<std::uint8_t>(c) ^ kEscapeXor);
        } else {
            body += c;
        }
    }
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", static_cast<unsigned>(checksum(body)));
    return "$" + body + tail;
}

void PacketReader::feed(std::string_view bytes) { buffer_.append(bytes); }

std::optional<Incoming> PacketReader::next() {
    while (!buffer_.empty()) {
        const char first = buffer_.front();
        if (first == kInterrupt || first == '+' || first == '-') {
            buffer_.erase(0, 1);
            const Incoming::Kind kind = first == kInterrupt ? Incoming::Kind::Interrupt
                                        : first == '+'      ? Incoming::Kind::Ack
                                                            : Incoming::Kind::Nack;
            return Incoming{kind, {}};
        }
        if (first != '$') {
            buffer_.erase(0, 1);  // line noise between packets
            continue;
        }
        const std::size_t hash = buffer_.find('#');
        if (hash == std::string::npos || buffer_.size() < hash + 3) return std::nullopt;
        const std::string_view body(buffer_.data() + 1, hash - 1);
        const int high = hexValue(buffer_[hash + 1]);
        const int low = hexValue(buffer_[hash + 2]);
        const bool good = high >= 0 && low >= 0 && checksum(body) == high * 16 + low;
        std::string payload;
        for (std::size_t i = 0; i < body.size(); ++i) {
            if (body[i] == kEscape && i + 1 < body.size()) {
                payload += static_cast<char>(static_cast<std::uint8_t>(body[++i]) ^ kEscapeXor);
            } else {
                payload += body[i];
            }
        }
        buffer_.erase(0, hash + 3);
        return Incoming{good ? Incoming::Kind::Packet : Incoming::Kind::BadChecksum,
                        std::move(payload)};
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
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return toHex(bytes.data(), bytes.size());
}

std::string wordToHex(std::uint32_t value) {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value),
                                  static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value >> 16),
                                  static_cast<std::uint8_t>(value >> 24)};
    return toHex(bytes, sizeof bytes);
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex) {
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
    if (hex.empty() || hex.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : hex) {
        const int digit = hexValue(c);
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::optional<std::uint32_t> wordFromHex(std::string_view hex) {
    const std::optional<std::vector<std::uint8_t>> bytes = fromHex(hex);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    return static_cast<std::uint32_t>((*bytes)[0]) | static_cast<std::uint32_t>((*bytes)[1]) << 8 |
           static_cast<std::uint32_t>((*bytes)[2]) << 16 |
           static_cast<std::uint32_t>((*bytes)[3]) << 24;
}

}  // namespace sim::emu::gdb
