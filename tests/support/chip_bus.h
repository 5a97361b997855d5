// The clock chip model on the test board's I2C bus 0, with a record of every transfer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pcf8563/pcf8563.h"
#include "support/test_board.h"

namespace testboard {

struct Transfer {
    std::uint32_t address;
    std::vector<std::uint8_t> sent;
    // How many bytes the caller had room for; received is how many it got. With a limit of 3 and 7
    // asked, they are 7 and 3.
    std::uint32_t asked;
    std::uint32_t received;
};

// Holds the board's I2C handler for as long as it lives. The handler captures this object's
// address, so copying is ruled out and the destructor takes the handler away.
class ChipOnBus {
public:
    explicit ChipOnBus(const sim::Pcf8563::Registers& registers) : chip_(registers) { attach(); }
    ChipOnBus(const ChipOnBus&) = delete;
    ChipOnBus& operator=(const ChipOnBus&) = delete;
    ~ChipOnBus() { setI2cHandler(nullptr); }

    sim::Pcf8563& chip() { return chip_; }
    const std::vector<Transfer>& transfers() const { return transfers_; }
    void clearTransfers() { transfers_.clear(); }

    // The chip stops answering (no acknowledge) or hands over at most this many bytes.
    void setAnswering(bool answering) { answering_ = answering; }
    void limitReceived(std::optional<std::uint32_t> limit) { limit_ = limit; }

private:
    void attach() {
        setI2cHandler([this](std::uint32_t address, const std::uint8_t* send,
                             std::uint32_t sendLength, std::uint8_t* receive,
                             std::uint32_t receiveSize) {
            std::uint32_t received = 0;
            // A silent chip or another address gets no bytes and the chip sees nothing, but the
            // transfer is still recorded below.
            if (answering_ && address == sim::Pcf8563::kAddress) {
                chip_.start(false);
                for (std::uint32_t i = 0; i < sendLength; ++i) chip_.write(send[i]);
                if (receiveSize > 0) {
                    // The read follows a second start without a stop between, so that it belongs
                    // to the same transfer as the bytes just written.
                    chip_.start(true);
                    const std::uint32_t count =
                        limit_ && *limit_ < receiveSize ? *limit_ : receiveSize;
                    // A limit above the room given changes nothing; the smaller of the two counts.
                    for (; received < count; ++received) receive[received] = chip_.read();
                }
                chip_.stop();
            }
            transfers_.push_back({address, std::vector<std::uint8_t>(send, send + sendLength),
                                  receiveSize, received});
            return static_cast<std::int32_t>(received);
        });
    }

    sim::Pcf8563 chip_;
    std::vector<Transfer> transfers_;
    bool answering_ = true;
    std::optional<std::uint32_t> limit_;
};

}  // namespace testboard
