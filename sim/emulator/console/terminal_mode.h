// The host terminal in raw mode for the board's console: bytes pass one at a time, unechoed and
// untranslated both ways; Ctrl-C still interrupts. The previous mode comes back on destruction,
// while the emulator is stopped (Ctrl-Z; raw again when it continues) and before a fatal signal
// (a crash included) takes its course.
#pragma once

#include <termios.h>

namespace sim::emu {

class TerminalMode {
public:
    explicit TerminalMode(int fd);
    ~TerminalMode();
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

    void restore();

private:
    int fd_;
    bool active_ = false;
    termios saved_{};
    termios raw_{};
};

}  // namespace sim::emu
