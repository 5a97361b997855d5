// libFuzzer target: the boot program's two XMODEM ends.
// The input: byte 0 chooses the test, bits 0-1:
//   0  the receiver alone: each later byte arrives on the line, FF followed by a byte that is
//      not FF makes the time-out pass (FF FF is the byte FF)
//   1  the sender alone, of 1 + bytes 1-2 bytes (little-endian, at most 4 KiB): as above
//   2  sender and receiver on one line: bytes 1-2 the size, then the data to send (repeated as
//      needed); each later byte chooses what the line does next: bit 0 drop the next frame
//      instead of passing it, bit 1 the same for an answer; nothing to pass lets time out
// Checked: the receiver stores consecutive blocks from the start and answers only C, ACK, NAK
// or CAN; every frame the sender sends is well formed and of the data asked for; on a line
// that only loses whole frames, a transfer the receiver ends as done holds the data sent.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/boot/xmodem.h"

namespace {

namespace xm = sim::emu::xmodem;

constexpr std::uint64_t kTimeout = 1000;
constexpr std::size_t kLargest = 4096;
constexpr std::size_t kFrame = 3 + xm::kBlockBytes + 2;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

bool answerByte(char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return b == xm::kCrcRequest || b == xm::kAck || b == xm::kNak || b == xm::kCan;
}

// The events of the lone tests: a byte, or a time-out (nullopt).
std::vector<std::optional<std::uint8_t>> eventsOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::optional<std::uint8_t>> events;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size && data[i + 1] != 0xFF) {
            events.emplace_back();
            ++i;
        } else {
            events.emplace_back(data[i]);
            if (data[i] == 0xFF) ++i;
        }
    }
    return events;
}

void receiverAlone(const std::uint8_t* data, std::size_t size) {
    std::uint32_t nextOffset = 0;
    xm::Receiver receiver(
        [&](std::uint32_t offset, const std::uint8_t*) {
            require(offset == nextOffset);
            nextOffset += static_cast<std::uint32_t>(xm::kBlockBytes);
            return true;
        },
        kTimeout);
    std::string out;
    std::uint64_t now = 0;
    receiver.start(now, out);
    for (const std::optional<std::uint8_t>& event : eventsOf(data, size)) {
        now += 1;
        const xm::Outcome outcome =
            event ? receiver.byte(*event, now, out) : receiver.timeout(now += kTimeout, out);
        for (const char c : out) require(answerByte(c));
        out.clear();
        require(receiver.blocksStored() * xm::kBlockBytes == nextOffset);
        if (outcome != xm::Outcome::Running) return;
    }
}

// Checks the frames of out against the data; an EOT only once every byte was sent.
void checkFrames(const std::string& out, const std::vector<std::uint8_t>& source,
                 std::size_t& acknowledged) {
    std::size_t at = 0;
    while (at < out.size()) {
        const auto first = static_cast<std::uint8_t>(out[at]);
        if (first == xm::kCan || first == xm::kEot) {
            require(first == xm::kCan || acknowledged >= source.size());
            ++at;
            continue;
        }
        require(first == xm::kSoh && out.size() - at >= kFrame);
        const auto* frame = reinterpret_cast<const std::uint8_t*>(out.data() + at);
        const std::size_t block = frame[1] == 0 ? 255 : frame[1] - 1U;  // numbers wrap at 256
        require(static_cast<std::uint8_t>(~frame[1]) == frame[2]);
        require(static_cast<std::uint8_t>(block) == static_cast<std::uint8_t>(acknowledged / 128));
        const std::uint8_t* payload = frame + 3;
        for (std::size_t i = 0; i < xm::kBlockBytes; ++i) {
            const std::size_t index = acknowledged + i;
            require(payload[i] == (index < source.size() ? source[index] : xm::kPad));
        }
        const std::uint16_t crc = xm::crc16(payload, xm::kBlockBytes);
        require(frame[3 + xm::kBlockBytes] == crc >> 8 &&
                frame[4 + xm::kBlockBytes] == (crc & 0xFF));
        at += kFrame;
    }
}

std::vector<std::uint8_t> sourceOf(const std::uint8_t* data, std::size_t size) {
    std::size_t length = size >= 3 ? 1 + ((data[1] | data[2] << 8) % kLargest) : 1;
    std::vector<std::uint8_t> source(length);
    for (std::size_t i = 0; i < length; ++i) source[i] = size > 3 ? data[3 + i % (size - 3)] : 0;
    return source;
}

void senderAlone(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> source = sourceOf(data, size);
    std::size_t acknowledged = 0;
    xm::Sender sender(
        [&](std::uint32_t offset, std::uint8_t* block, std::size_t count) {
            require(offset % xm::kBlockBytes == 0 && offset < source.size());
            require(count == std::min(xm::kBlockBytes, source.size() - offset));
            for (std::size_t i = 0; i < count; ++i) block[i] = source[offset + i];
            return true;
        },
        static_cast<std::uint32_t>(source.size()), kTimeout, kTimeout);
    sender.start(0);
    std::string out;
    std::uint64_t now = 0;
    bool started = false;
    const std::size_t skip = size >= 3 ? 3 : size;
    for (const std::optional<std::uint8_t>& event : eventsOf(data + skip, size - skip)) {
        now += 1;
        // An acknowledgement of a block sent moves the sender to the next one.
        const bool next = started && event && *event == xm::kAck && acknowledged < source.size();
        const xm::Outcome outcome =
            event ? sender.byte(*event, now, out) : sender.timeout(now += kTimeout, out);
        if (next && outcome == xm::Outcome::Running) acknowledged += xm::kBlockBytes;
        checkFrames(out, source, acknowledged);
        out.clear();
        if (event && *event == xm::kCrcRequest) started = true;
        if (outcome != xm::Outcome::Running) return;
    }
}

void overALine(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> source = sourceOf(data, size);
    std::vector<std::uint8_t> received(source.size() + xm::kBlockBytes, 0);
    xm::Receiver receiver(
        [&](std::uint32_t offset, const std::uint8_t* block) {
            if (offset >= source.size()) return false;
            std::copy(block, block + xm::kBlockBytes, received.begin() + offset);
            return true;
        },
        kTimeout);
    xm::Sender sender(
        [&](std::uint32_t offset, std::uint8_t* block, std::size_t count) {
            std::copy(source.begin() + offset, source.begin() + offset + count, block);
            return true;
        },
        static_cast<std::uint32_t>(source.size()), 10 * kTimeout, kTimeout);
    std::string toSender;
    std::string toReceiver;
    std::uint64_t now = 0;
    sender.start(now);
    receiver.start(now, toSender);
    std::size_t choice = 3;
    for (int turn = 0; turn < 20000; ++turn) {
        const std::uint8_t line = choice < size ? data[choice++] : 0;
        now += 1;
        xm::Outcome receiverOutcome = xm::Outcome::Running;
        xm::Outcome senderOutcome = xm::Outcome::Running;
        if (!toReceiver.empty()) {
            const std::string frame = std::exchange(toReceiver, {});
            if ((line & 1) == 0) {
                for (const char c : frame) {
                    receiverOutcome = receiver.byte(static_cast<std::uint8_t>(c), now, toSender);
                    if (receiverOutcome != xm::Outcome::Running) break;
                }
            }
        } else if (!toSender.empty()) {
            const std::string answer = std::exchange(toSender, {});
            if ((line & 2) == 0) {
                for (const char c : answer) {
                    senderOutcome = sender.byte(static_cast<std::uint8_t>(c), now, toReceiver);
                    if (senderOutcome != xm::Outcome::Running) break;
                }
            }
        } else {
            // Nothing on the line: whoever's time runs out first acts.
            now = std::min(receiver.deadline(), sender.deadline());
            if (receiver.deadline() <= sender.deadline()) {
                receiverOutcome = receiver.timeout(now, toSender);
            } else {
                senderOutcome = sender.timeout(now, toReceiver);
            }
        }
        if (receiverOutcome == xm::Outcome::Done) {
            require(receiver.blocksStored() * xm::kBlockBytes >= source.size());
            require(std::equal(source.begin(), source.end(), received.begin()));
            return;
        }
        if (receiverOutcome == xm::Outcome::Failed || senderOutcome != xm::Outcome::Running) {
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    switch (data[0] & 3) {
    case 0:
        receiverAlone(data + 1, size - 1);
        break;
    case 1:
        senderAlone(data, size);
        break;
    default:
        overALine(data, size);
        break;
    }
    return 0;
}
