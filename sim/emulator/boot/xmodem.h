// XMODEM with CRC-16 and 128-byte blocks, the monitor's side of its S and R commands. Both ends
// are driven by events: a received byte, or the time-out that deadline() names; the bytes that
// the monitor must send are appended to the string given. Block n (from 1): SOH, n, 255 - n,
// 128 data bytes, CRC-16 high byte then low byte; the receiver answers ACK or NAK, EOT ends the
// transfer, CAN aborts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sim::emu::xmodem {

inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kCrcRequest = 'C';
inline constexpr std::uint8_t kPad = 0x1A;
inline constexpr std::size_t kBlockBytes = 128;
inline constexpr unsigned kRetries = 10;

// CRC-16/XMODEM: polynomial 1021h, initial value 0, no reflection; "123456789" gives 31C3h.
std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length);

enum class Outcome { Running, Done, Failed };

// Takes a transfer into memory: store(offset, block) puts 128 bytes at offset from the start,
// and answers false when the memory refused them (the transfer then ends, Failed).
class Receiver {
public:
    using Store = std::function<bool(std::uint32_t offset, const std::uint8_t* block)>;

    Receiver(Store store, std::uint64_t timeoutTicks);
    // Asks the sender to start, with 'C'.
    void start(std::uint64_t now, std::string& out);
    Outcome byte(std::uint8_t b, std::uint64_t now, std::string& out);
    Outcome timeout(std::uint64_t now, std::string& out);
    std::uint64_t deadline() const { return deadline_; }
    std::uint32_t blocksStored() const { return blocks_; }

private:
    Outcome fail(std::string& out);

    Store store_;
    std::uint64_t timeoutTicks_;
    std::uint64_t deadline_ = 0;
    std::string block_;  // the bytes after SOH of the block under way
    bool inBlock_ = false;
    std::uint32_t blocks_ = 0;
    unsigned errors_ = 0;
};

// Sends size bytes: fetch(offset, block, count) fills count bytes (128, fewer in the last
// block) from offset on (false: the memory refused, the transfer ends); the last block is padded
// with 1Ah.
class Sender {
public:
    using Fetch = std::function<bool(std::uint32_t offset, std::uint8_t* block, std::size_t count)>;

    Sender(Fetch fetch, std::uint32_t size, std::uint64_t startTicks, std::uint64_t timeoutTicks);
    // Waits for the receiver's 'C'.
    void start(std::uint64_t now);
    Outcome byte(std::uint8_t b, std::uint64_t now, std::string& out);
    Outcome timeout(std::uint64_t now, std::string& out);
    std::uint64_t deadline() const { return deadline_; }

private:
    enum class State { AwaitStart, AwaitAck, AwaitEotAck };
    bool sendBlock(std::uint64_t now, std::string& out);
    void sendEot(std::uint64_t now, std::string& out);
    Outcome retry(std::uint64_t now, std::string& out);

    Fetch fetch_;
    std::uint32_t size_;
    std::uint64_t startTicks_;
    std::uint64_t timeoutTicks_;
    std::uint64_t deadline_ = 0;
    State state_ = State::AwaitStart;
    std::uint64_t offset_ = 0;  // of the block under way
    unsigned errors_ = 0;
};

}  // namespace sim::emu::xmodem
