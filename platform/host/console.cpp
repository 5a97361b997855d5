// The console "dbgu" on the terminal, or on a pseudo-terminal of its own (--pty): raw input a
// byte at a time without echo (Ctrl-C still interrupts on the terminal), CR delivered as LF,
// LF sent as CR LF.
//
// Output is collected and written once per line or burst: at a line feed, before input is
// read, before a sleep and at power-off, so the bytes and their order are exactly those the
// program sent. A failed write is reported and ends the program with status 1; only a
// terminal that hung up (EIO) powers the board off quietly.
//
// The terminal is restored on every exit, on every fatal signal that can be caught, and while
// the program is stopped (Ctrl-Z); when it continues, the console is raw again and the line
// being written is drawn anew.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    termios raw;
};
SavedTerminal savedInput = {STDIN_FILENO, false, {}, {}};
SavedTerminal savedOutput = {STDOUT_FILENO, false, {}, {}};

int inputFd = STDIN_FILENO;
int outputFd = STDOUT_FILENO;
bool onPty = false;

// Bytes the program sent that are not written yet.
constexpr std::size_t kOutputSize = 4096;
char pending[kOutputSize];
std::size_t pendingCount = 0;

// The line on the screen since the last line feed that went out: what a redraw puts back.
// Only the characters and the cursor matter: CR and BS move it, printable bytes overwrite.
constexpr std::size_t kLineColumns = 256;
char lineText[kLineColumns];
std::size_t lineLength = 0;
std::size_t lineCursor = 0;

constexpr int kPtyWriteWaitMs = 200;  // then a reader that does not read loses the bytes

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
                             SIGTRAP, SIGSYS, SIGINT, SIGQUIT};

void restoreTerminal() {
    // Output first: when both are the same terminal, the input's settings are the original ones.
    for (SavedTerminal* t : {&savedOutput, &savedInput}) {
        if (t->saved) tcsetattr(t->fd, TCSAFLUSH, &t->settings);
    }
}

void enterRaw() {
    for (SavedTerminal* t : {&savedInput, &savedOutput}) {
        if (t->saved) tcsetattr(t->fd, TCSAFLUSH, &t->raw);
    }
}

void makeRaw(SavedTerminal& t, bool input) {
    if (!isatty(t.fd) || tcgetattr(t.fd, &t.settings) != 0) return;
    t.saved = true;
    t.raw = t.settings;
    if (input) {
        t.raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
        t.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
        t.raw.c_cc[VMIN] = 1;
        t.raw.c_cc[VTIME] = 0;
    } else {
        t.raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the device writes CR LF itself
    }
    tcsetattr(t.fd, TCSAFLUSH, &t.raw);
}

void noteOnLine(char byte) {
    switch (byte) {
    case '\n':
        lineLength = 0;
        lineCursor = 0;
        break;
    case '\r':
        lineCursor = 0;
        break;
    case '\b':
        if (lineCursor > 0) --lineCursor;
        break;
    default:
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) break;
        if (lineCursor < kLineColumns) {
            lineText[lineCursor++] = byte;
            if (lineCursor > lineLength) lineLength = lineCursor;
        }
        break;
    }
}

// Async-signal-safe: the whole buffer or as much as the terminal takes.
void writeRaw(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

// The line being written, drawn anew: its characters, then the cursor back to its place.
void redrawLine() {
    if (onPty || lineLength == 0) return;
    writeRaw(outputFd, "\r", 1);
    writeRaw(outputFd, lineText, lineLength);
    for (std::size_t i = lineCursor; i < lineLength; ++i) writeRaw(outputFd, "\b", 1);
}

[[noreturn]] void outputFailed(int error) {
    pendingCount = 0;
    restoreTerminal();
    if (error == EIO && isatty(outputFd))
        _exit(powerOffStatus());  // the terminal hung up: nobody to tell
    char message[160];
    std::snprintf(message, sizeof message, "%s: console output failed: %s\n",
                  program_invocation_short_name, std::strerror(error));
    writeRaw(STDERR_FILENO, message, std::strlen(message));
    _exit(1);
}

// Waits until a pseudo-terminal's reader has room; false when it has none for a while.
bool ptyWritable() {
    pollfd out = {outputFd, POLLOUT, 0};
    return poll(&out, 1, kPtyWriteWaitMs) > 0 && (out.revents & POLLOUT) != 0;
}

void writeOut(const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t n = write(outputFd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && onPty && errno == EAGAIN) {
            if (ptyWritable()) continue;
            return;  // as on a serial line with nobody listening: the bytes are lost
        }
        if (n < 0) outputFailed(errno);
        if (n == 0) outputFailed(ENOSPC);
        for (ssize_t i = 0; i < n; ++i) noteOnLine(bytes[i]);
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
}

void flushOutput() {
    if (pendingCount == 0) return;
    // A stop or continue meanwhile would redraw a line that is half written.
    sigset_t held;
    sigset_t before;
    sigemptyset(&held);
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGCONT);
    sigprocmask(SIG_BLOCK, &held, &before);
    writeOut(pending, pendingCount);
    pendingCount = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void putByte(char byte) {
    if (pendingCount == kOutputSize) flushOutput();
    pending[pendingCount++] = byte;
}

void onFatalSignal(int signal) {
    restoreTerminal();
    // The handler was reset to the default action: raised again, it takes effect on return.
    raise(signal);
}

void onHangUpOrTerminate(int) {
    restoreTerminal();
    _exit(powerOffStatus());  // the board powers off
}

void onStop(int) {
    const int saved = errno;
    restoreTerminal();
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
    signal(SIGTSTP, onStop);
    errno = saved;
}

void onContinue(int) {
    const int saved = errno;
    enterRaw();
    redrawLine();
    errno = saved;
}

// A stack of its own for the fatal signals, so that a stack overflow is caught too.
alignas(16) char signalStack[64 * 1024];

void install(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

int consoleGetChar(Device*) {
    flushOutput();
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = read(inputFd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd input = {inputFd, POLLIN, 0};
            poll(&input, 1, -1);
            continue;
        }
        if (n <= 0) powerOff(powerOffStatus());  // end of console input
        return byte == '\r' ? '\n' : byte;
    }
}

int consolePutChar(Device*, int ch) {
    if (ch == '\n') {
        putByte('\r');
        putByte('\n');
        flushOutput();
    } else {
        putByte(static_cast<char>(ch));
    }
    return ch;
}

const DeviceOps consoleOps = {nullptr, consoleGetChar, consolePutChar};

// The console on a new pseudo-terminal; our side of it is kept open, so that a terminal
// program may come and go. Its line is raw: no echo, no conversion, every byte as it is.
void openPty() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name =
        master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    const int line = name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios raw{};
    if (line < 0 || tcgetattr(line, &raw) != 0) {
        std::fprintf(::stderr, "%s: cannot open a pseudo-terminal: %s\n",
                     program_invocation_short_name, std::strerror(errno));
        std::exit(1);
    }
    cfmakeraw(&raw);
    cfsetispeed(&raw, B115200);
    cfsetospeed(&raw, B115200);
    tcsetattr(line, TCSANOW, &raw);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    inputFd = outputFd = master;
    onPty = true;
    std::fprintf(::stderr, "console: %s\n", name);
    std::fflush(::stderr);
}

}  // namespace

void checkStandardStreams() {
    // A closed standard stream would be taken over by the next file opened (the chip image).
    const bool outputClosed = fcntl(STDOUT_FILENO, F_GETFD) < 0;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) < 0) open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    }
    if (outputClosed) outputFailed(EBADF);
}

void startConsole(bool pty) {
    if (pty) {
        openPty();
    } else {
        makeRaw(savedInput, true);
        makeRaw(savedOutput, false);
    }
    std::atexit([] {
        flushOutput();
        restoreTerminal();
    });
    stack_t alternate{};
    alternate.ss_sp = signalStack;
    alternate.ss_size = sizeof signalStack;
    sigaltstack(&alternate, nullptr);
    for (int signal : kFatalSignals)
        install(signal, onFatalSignal, static_cast<int>(SA_RESETHAND | SA_ONSTACK));
    install(SIGHUP, onHangUpOrTerminate, 0);
    install(SIGTERM, onHangUpOrTerminate, 0);
    install(SIGTSTP, onStop, SA_RESTART);
    install(SIGCONT, onContinue, SA_RESTART);
    signal(SIGPIPE, SIG_IGN);
}

void flushConsole() { flushOutput(); }

void powerOff(int status) {
    flushOutput();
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
    host::flushOutput();
    pollfd input = {host::inputFd, POLLIN, 0};
    if (poll(&input, 1, -1) < 0) return;  // a signal: the loop asks again
    unsigned char discarded[64];
    if ((input.revents & (POLLIN | POLLHUP)) != 0 &&
        read(host::inputFd, discarded, sizeof discarded) > 0) {
        return;
    }
    host::powerOff(host::powerOffStatus());
}

}  // namespace zel
