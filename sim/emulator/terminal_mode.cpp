/*
 * Switches a terminal to unbuffered, unechoed and untranslated bytes while the object lives; a
 * descriptor that is no terminal is left alone, and restore then does nothing.
 */
#include "emulator/terminal_mode.h"

#include <unistd.h>

namespace sim::emu {

TerminalMode::TerminalMode(int fd) : fd_(fd) {
    if (::isatty(fd_) == 0 || ::tcgetattr(fd_, &saved_) != 0) {
        return;
    }
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // ISIG is not cleared, so Ctrl-C still raises a signal.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &raw) == 0;
}

TerminalMode::~TerminalMode() { restore(); }

void TerminalMode::restore() {
    if (active_) {
        ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        active_ = false;
    }
}

}  // namespace sim::emu
