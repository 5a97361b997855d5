#include "emulator/console/console_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim::emu {

std::unique_ptr<ConsolePty> ConsolePty::open(std::string& error) {
    const auto fail = [&](const char* what) {
        error = std::string("cannot open a pseudo-terminal for the console: ") + what + ": " +
                std::strerror(errno);
        return nullptr;
    };
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        return fail("posix_openpt");
    }
    const char* name = nullptr;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        (name = ::ptsname(master)) == nullptr) {
        ::close(master);
        return fail("grantpt/unlockpt");
    }
    std::string path = name;
    const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return fail(path.c_str());
    }
    termios raw{};
    if (::tcgetattr(slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::cfsetispeed(&raw, B115200);
        ::cfsetospeed(&raw, B115200);
        ::tcsetattr(slave, TCSANOW, &raw);
    }
    const int flags = ::fcntl(master, F_GETFL);
    ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
    // Watched after this emulator's own open of the slave: every open seen is a client's.
    int openings = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (openings >= 0 && ::inotify_add_watch(openings, path.c_str(), IN_OPEN) < 0) {
        ::close(openings);
        openings = -1;
    }
    if (openings < 0) {
        ::close(slave);
        ::close(master);
        return fail("inotify");
    }
    return std::unique_ptr<ConsolePty>(new ConsolePty(master, slave, std::move(path), openings));
}

ConsolePty::ConsolePty(int master, int slave, std::string path, int openings)
    : master_(master), slave_(slave), path_(std::move(path)), openings_(openings) {}

ConsolePty::~ConsolePty() {
    if (openings_ >= 0) {
        ::close(openings_);
    }
    ::close(slave_);
    ::close(master_);
}

bool ConsolePty::waitForClient(const volatile std::sig_atomic_t* interrupted) {
    // A signal interrupts poll; the bound on each wait covers one that lands just before it.
    constexpr int kLookAgainMs = 100;
    constexpr int kClientSetUpMs = 100;
    while (interrupted == nullptr || *interrupted == 0) {
        pollfd ready{openings_, POLLIN, 0};
        if (::poll(&ready, 1, kLookAgainMs) > 0) {
            // The time a terminal program takes to set the line up (and flush what it holds)
            // after it opened it, as a person presses reset once the terminal is ready.
            ::poll(nullptr, 0, kClientSetUpMs);
            return true;
        }
    }
    return false;
}

}  // namespace sim::emu
