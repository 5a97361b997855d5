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

// The largest packet body (between '$' and '#', escapes counted) that the stub takes, as it
// advertises in its PacketSize; a longer one is read to its end but not kept.
inline constexpr std::size_t kPacketSize = 0x4000;

// What arrived from the debugger, one event at a time.
struct Incoming {
    enum class Kind { Packet, Interrupt, Ack, Nack, BadChecksum, Overlong };
    Kind kind;
    std::string payload;  // for a packet, escapes removed
};

// Collects the bytes of the connection into events, each byte looked at once. A '$' inside a
// packet starts a new one (the protocol escapes it in binary data), so a packet cut short is
// dropped when the next one begins. Memory: the bytes fed and not yet taken by next(), and at
// most kPacketSize bytes of the packet under way.
class PacketReader {
public:
    void feed(std::string_view bytes);
    std::optional<Incoming> next();
    // Forgets a packet begun and the bytes not yet taken.
    void reset();

private:
    enum class State { Between, Body, Checksum1, Checksum2 };

    void startPacket();
    void takeBodyByte(char c);
    std::optional<Incoming> endPacket();

    std::string input_;
    std::size_t taken_ = 0;  // bytes of input_ already looked at
    State state_ = State::Between;
    std::string payload_;
    std::size_t bodyBytes_ = 0;
    unsigned sum_ = 0;
    bool escaped_ = false;
    int checksumHigh_ = 0;
    int checksumLow_ = 0;
};

std::string toHex(const std::uint8_t* bytes, std::size_t length);
std::string toHex(std::string_view text);
// Little-endian, as the target's registers go on the wire.
std::string wordToHex(std::uint32_t value);
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex);
std::optional<std::uint32_t> parseHexNumber(std::string_view hex);
std::optional<std::uint32_t> wordFromHex(std::string_view hex);

}  // namespace sim::emu::gdb
