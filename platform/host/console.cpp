// The console "dbgu" on the terminal: raw input a byte at a time without echo (Ctrl-C still
// interrupts), CR delivered as LF, LF sent as CR LF; the terminal is restored on every exit.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "at91sam9xe/registers.h"
#include "host/board.h"
#include "kit/device.h"
#include "kit/timer.h"

namespace zel::host {

namespace {

struct SavedTerminal {
    int fd;
    bool saved;
    termios settings;
};
SavedTerminal savedInput = {STDIN_FILENO, false, {}};
SavedTerminal savedOutput = {STDOUT_FILENO, false, {}};

void restoreTerminal() {
    // Output first: when both are the same terminal, the input's settings are the original ones.
    for (SavedTerminal* t : {&savedOutput, &savedInput}) {
        if (t->saved) tcsetattr(t->fd, TCSAFLUSH, &t->settings);
    }
}

void onSignal(int signal) {
    restoreTerminal();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void makeRaw(SavedTerminal& t, bool input) {
    if (!isatty(t.fd) || tcgetattr(t.fd, &t.settings) != 0) return;
    t.saved = true;
    termios raw = t.settings;
    if (input) {
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
    } else {
        raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the device writes CR LF itself
    }
    tcsetattr(t.fd, TCSAFLUSH, &raw);
}

void writeAll(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = write(STDOUT_FILENO, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) powerOff(0);  // the terminal has gone away
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

int consoleGetChar(Device*) {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) powerOff(0);  // end of console input
        return byte == '\r' ? '\n' : byte;
    }
}

int consolePutChar(Device*, int ch) {
    if (ch == '\n') {
        writeAll("\r\n", 2);
    } else {
        const char byte = static_cast<char>(ch);
        writeAll(&byte, 1);
    }
    return ch;
}

const DeviceOps consoleOps = {nullptr, consoleGetChar, consolePutChar};

}  // namespace

void startConsole() {
    makeRaw(savedInput, true);
    makeRaw(savedOutput, false);
    std::atexit(restoreTerminal);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
}

void powerOff(int status) {
    restoreTerminal();
    std::_Exit(status);
}

}  // namespace zel::host

namespace zel {

// The console stands for the real board's debug unit: its record holds that one's base and
// peripheral number.
Device devDebug = {"dbgu", at91::DBGU_BASE, at91::ID_SYSC, &host::consoleOps, nullptr, nullptr};

// The halted program waits for console events without spinning: input is discarded, the end
// of input powers the board off.
void ZelIdle() {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, -1) < 0) return;  // a signal: the loop asks again
    unsigned char discarded[64];
    if ((input.revents & (POLLIN | POLLHUP)) != 0 &&
        read(STDIN_FILENO, discarded, sizeof discarded) > 0) {
        return;
    }
    host::powerOff(0);
}

}  // namespace zel
