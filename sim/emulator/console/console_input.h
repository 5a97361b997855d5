// Where the bytes that the board's console receives come from: a script given up front
// (deterministic), or a host stream read as it delivers (a terminal or a pipe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::emu {

class ConsoleInput {
public:
    virtual ~ConsoleInput() = default;
    // Takes what the host has ready; a script has everything from the start.
    virtual void poll() {}
    virtual bool hasByte() const = 0;
    virtual std::uint8_t takeByte() = 0;
    // No further byte will ever come.
    virtual bool ended() const = 0;
};

class ScriptInput final : public ConsoleInput {
public:
    explicit ScriptInput(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool hasByte() const override { return next_ < bytes_.size(); }
    std::uint8_t takeByte() override { return bytes_[next_++]; }
    bool ended() const override { return next_ >= bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t next_ = 0;
};

// Reads a file descriptor when it has bytes ready; end of file ends the input. No faster than
// the board takes the bytes: at most kBacklog of them wait here, the rest wait in the host (a
// pipe's writer blocks, a terminal or pseudo-terminal holds them), so that an endless source
// (/dev/zero, a client flooding the pty) costs no more memory than that.
class StreamInput final : public ConsoleInput {
public:
    static constexpr std::size_t kBacklog = 4096;

    explicit StreamInput(int fd);
    void poll() override;
    bool hasByte() const override { return next_ < pending_.size(); }
    std::uint8_t takeByte() override;
    bool ended() const override { return atEnd_ && !hasByte(); }

private:
    int fd_;
    std::vector<std::uint8_t> pending_;
    std::size_t next_ = 0;
    bool atEnd_ = false;
};

}  // namespace sim::emu
