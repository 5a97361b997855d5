/*
 * Runs the two ends of an XMODEM transfer as state machines that never wait themselves: the caller
 * passes in each byte or time-out with the current time and learns whether the transfer goes on.
 * The receiver collects a whole block, checks it, and only then stores and acknowledges it; the
 * sender moves to the next block only on an ACK. Both count consecutive errors against the same
 * limit and set their own next deadline. An object serves one transfer, beginning with start().
 */
#include "emulator/boot/xmodem.h"

#include <algorithm>
#include <utility>

namespace sim::emu::xmodem {

namespace {

constexpr std::size_t kBlockTail = 2 + kBlockBytes + 2;  // number, its complement, data, CRC

void cancel(std::string& out) { out.append(2, static_cast<char>(kCan)); }

}  // namespace

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Each byte enters at the top, and a 1 shifted out folds the polynomial in. The single
        // byte 01h starts as 0100h, reaches 8000h after seven shifts, and the eighth leaves 1021h.
        crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

Receiver::Receiver(Store store, std::uint64_t timeoutTicks)
    : store_(std::move(store)), timeoutTicks_(timeoutTicks) {}

void Receiver::start(std::uint64_t now, std::string& out) {
    out.push_back(static_cast<char>(kCrcRequest));
    // If no block comes by then, timeout() repeats the request.
    deadline_ = now + timeoutTicks_;
}

Outcome Receiver::fail(std::string& out) {
    cancel(out);
    return Outcome::Failed;
}

Outcome Receiver::byte(std::uint8_t b, std::uint64_t now, std::string& out) {
    // Moved on by each byte, so the time-out measures silence on the line, not the length of a
    // block.
    deadline_ = now + timeoutTicks_;
    if (!inBlock_) {
        switch (b) {
        case kSoh:
            inBlock_ = true;
            block_.clear();
            return Outcome::Running;
        case kEot:
            out.push_back(static_cast<char>(kAck));
            return Outcome::Done;
        case kCan:
            return Outcome::Failed;
        default:
            return Outcome::Running;  // line noise between blocks
        }
    }
    // Inside a block the control values are plain data: a 04h or 18h here neither ends nor aborts
    // the transfer.
    block_.push_back(static_cast<char>(b));
    if (block_.size() < kBlockTail) {
        return Outcome::Running;
    }
    inBlock_ = false;
    // Read as unsigned, because a signed char of 80h or more would spoil the shifts and
    // comparisons below.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(block_.data());
    const std::uint8_t number = raw[0];
    const std::uint16_t crc =
        static_cast<std::uint16_t>(raw[2 + kBlockBytes] << 8 | raw[3 + kBlockBytes]);
    // The number on the line is one byte and wraps: after 255 stored blocks the next one is
    // expected as 0.
    const std::uint8_t expected = static_cast<std::uint8_t>(blocks_ + 1);
    // The cast drops the upper bits that ~ sets after promotion to int: FAh becomes 05h and
    // matches block 5. Ten errors in a row are answered with NAK, the eleventh cancels.
    if (static_cast<std::uint8_t>(~raw[1]) != number || crc16(raw + 2, kBlockBytes) != crc) {
        if (++errors_ > kRetries) {
            return fail(out);
        }
        out.push_back(static_cast<char>(kNak));
        return Outcome::Running;
    }
    // The offset comes from the full count, not from the wrapped number, so block 257 lands at 256
    // x 128 = 32768. A repeat of the last block means that its ACK was lost: it is acknowledged
    // again but not stored twice.
    if (number == expected) {
        if (!store_(blocks_ * static_cast<std::uint32_t>(kBlockBytes), raw + 2)) {
            return fail(out);
        }
        ++blocks_;
    } else if (number != static_cast<std::uint8_t>(blocks_)) {
        return fail(out);  // neither the next block nor a repeat of the last: out of step
    }
    errors_ = 0;
    out.push_back(static_cast<char>(kAck));
    return Outcome::Running;
}

Outcome Receiver::timeout(std::uint64_t now, std::string& out) {
    if (++errors_ > kRetries) {
        return fail(out);
    }
    // A partly received block is dropped, and the repeat must begin with its SOH.
    inBlock_ = false;
    // Until the first block, ask again for a transfer with CRC; later, ask for the block again.
    out.push_back(static_cast<char>(blocks_ == 0 ? kCrcRequest : kNak));
    deadline_ = now + timeoutTicks_;
    return Outcome::Running;
}

Sender::Sender(Fetch fetch, std::uint32_t size, std::uint64_t startTicks,
               std::uint64_t timeoutTicks)
    : fetch_(std::move(fetch)), size_(size), startTicks_(startTicks), timeoutTicks_(timeoutTicks) {}

void Sender::start(std::uint64_t now) {
    state_ = State::AwaitStart;
    deadline_ = now + startTicks_;
}

bool Sender::sendBlock(std::uint64_t now, std::string& out) {
    std::uint8_t data[kBlockBytes];
    // For 300 bytes the third block starts at 256 and has 44 valid bytes; the other 84 are
    // padding.
    const auto valid =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size_ - offset_));
    // Fetched before anything is queued, so a refusal leaves no half block in out. A retry comes
    // through here too and reads the memory again.
    if (!fetch_(static_cast<std::uint32_t>(offset_), data, valid)) {
        return false;
    }
    std::fill(data + valid, data + kBlockBytes, kPad);
    const auto number = static_cast<std::uint8_t>(offset_ / kBlockBytes + 1);
    out.push_back(static_cast<char>(kSoh));
    out.push_back(static_cast<char>(number));
    out.push_back(static_cast<char>(~number & 0xFF));
    out.append(reinterpret_cast<const char*>(data), kBlockBytes);
    const std::uint16_t crc = crc16(data, kBlockBytes);
    out.push_back(static_cast<char>(crc >> 8));
    out.push_back(static_cast<char>(crc & 0xFF));
    state_ = State::AwaitAck;
    deadline_ = now + timeoutTicks_;
    return true;
}

void Sender::sendEot(std::uint64_t now, std::string& out) {
    out.push_back(static_cast<char>(kEot));
    state_ = State::AwaitEotAck;
    deadline_ = now + timeoutTicks_;
}

Outcome Sender::retry(std::uint64_t now, std::string& out) {
    if (++errors_ > kRetries) {
        cancel(out);
        return Outcome::Failed;
    }
    // offset_ has not moved since the last send, so either the EOT or the same block is repeated.
    if (state_ == State::AwaitEotAck) {
        sendEot(now, out);
        return Outcome::Running;
    }
    return sendBlock(now, out) ? Outcome::Running : Outcome::Failed;
}

Outcome Sender::byte(std::uint8_t b, std::uint64_t now, std::string& out) {
    if (b == kCan) {
        return Outcome::Failed;
    }
    switch (state_) {
    case State::AwaitStart:
        if (b != kCrcRequest) {
            return Outcome::Running;  // only the CRC variant is spoken
        }
        errors_ = 0;
        // An empty transfer has no block to send and goes straight to EOT.
        if (size_ == 0) {
            sendEot(now, out);
            return Outcome::Running;
        }
        return sendBlock(now, out) ? Outcome::Running : Outcome::Failed;
    case State::AwaitAck:
        if (b == kNak) {
            return retry(now, out);
        }
        // A late second 'C' lands here and is ignored; it says nothing about the block under way.
        if (b != kAck) {
            return Outcome::Running;
        }
        errors_ = 0;
        // 64 bits wide, so it can pass the largest 32-bit size without wrapping. With size 128 the
        // first ACK makes both equal and EOT follows, without an extra block of padding.
        offset_ += kBlockBytes;
        if (offset_ >= size_) {
            sendEot(now, out);
            return Outcome::Running;
        }
        return sendBlock(now, out) ? Outcome::Running : Outcome::Failed;
    case State::AwaitEotAck:
        if (b == kAck) {
            return Outcome::Done;
        }
        return b == kNak ? retry(now, out) : Outcome::Running;
    }
    return Outcome::Failed;
}

Outcome Sender::timeout(std::uint64_t now, std::string& out) {
    // Asking again is the receiver's part, so a missing 'C' ends the transfer without retries.
    if (state_ == State::AwaitStart) {
        cancel(out);
        return Outcome::Failed;
    }
    return retry(now, out);
}

}  // namespace sim::emu::xmodem
