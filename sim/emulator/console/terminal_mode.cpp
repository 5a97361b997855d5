/*
 * Puts a terminal into raw mode and gives its old settings back on restore(), on a stop and on a
 * fatal signal. The constructor copies both settings and the descriptor into file-level variables,
 * since a signal handler has no object to reach. rawFd is the switch: while it is negative the
 * handlers leave the terminal alone. One set of variables means one active object at a time.
 */
#include "emulator/console/terminal_mode.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace sim::emu {

namespace {

// The one terminal in raw mode, for the signal handlers (which may only use what is
// async-signal-safe: tcsetattr, signal, raise, sigprocmask).
int rawFd = -1;
termios savedSettings{};
termios rawSettings{};

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void onFatalSignal(int signal) {
    if (rawFd >= 0) ::tcsetattr(rawFd, TCSAFLUSH, &savedSettings);
    // Reset to the default action: raised again, it takes effect when the handler returns.
    ::raise(signal);
}

void onStop(int) {
    // The interrupted code may be about to read errno, so the handler leaves it as it was.
    const int saved = errno;
    if (rawFd >= 0) ::tcsetattr(rawFd, TCSAFLUSH, &savedSettings);
    ::signal(SIGTSTP, SIG_DFL);
    // SIGTSTP is blocked while its own handler runs, so the raised signal stays pending until it
    // is unblocked.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
    ::signal(SIGTSTP, onStop);
    errno = saved;
}

void onContinue(int) {
    const int saved = errno;
    if (rawFd >= 0) ::tcsetattr(rawFd, TCSAFLUSH, &rawSettings);
    errno = saved;
}

void install(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

TerminalMode::TerminalMode(int fd) : fd_(fd) {
    if (::isatty(fd_) == 0 || ::tcgetattr(fd_, &saved_) != 0) {
        return;
    }
    raw_ = saved_;
    raw_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
    raw_.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // ISIG stays as it was, so Ctrl-C and Ctrl-Z can still arrive as signals.
    raw_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &raw_) == 0;
    if (!active_) {
        return;
    }
    savedSettings = saved_;
    rawSettings = raw_;
    // Set last, so that a handler that sees a descriptor also finds both settings filled in.
    rawFd = fd_;
    for (int signal : kFatalSignals) {
        install(signal, onFatalSignal, static_cast<int>(SA_RESETHAND));
    }
    install(SIGTSTP, onStop, SA_RESTART);
    install(SIGCONT, onContinue, SA_RESTART);
}

TerminalMode::~TerminalMode() { restore(); }

void TerminalMode::restore() {
    if (active_) {
        // Cleared before the settings go back: a SIGCONT in between would otherwise make the
        // terminal raw again.
        rawFd = -1;
        ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        active_ = false;
    }
}

}  // namespace sim::emu
