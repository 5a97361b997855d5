// The framing of the GDB remote serial protocol: "$payload#cs" with a two-digit checksum, the
// acknowledgement characters, the interrupt byte 0x03 and the binary escape of X packets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::emu::gdb {

inline constexpr char kInterrupt = 0x03;

// "$payload#cs", with '$', '#', '}' and '*' in the payload escaped.
std::string framePacket(std::string_view payload);

// What arrived from the debugger, one event at a time.
struct Incoming {
    enum class Kind { Packet, Interrupt, Ack, Nack, BadChecksum };
    Kind kind;
    std::string payload;  // for a packet, escapes removed
};

// Collects the bytes of the connection into events.
class PacketReader {
public:
    void feed(std::string_view bytes);
    std::optional<Incoming> next();

private:
    std::string buffer_;
};

std::string toHex(const std::uint8_t* bytes, std::size_t length);
std::string toHex(std::string_view text);
// Little-endian, as the target's registers go on the wire.
std::string wordToHex(std::uint32_t value);
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex);
std::optional<std::uint32_t> parseHexNumber(std::string_view hex);
std::optional<std::uint32_t> wordFromHex(std::string_view hex);

}  // namespace sim::emu::gdb
