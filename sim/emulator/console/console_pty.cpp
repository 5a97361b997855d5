#include "emulator/console/console_pty.h"

#include <fcntl.h>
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
    return std::unique_ptr<ConsolePty>(new ConsolePty(master, slave, std::move(path)));
}

ConsolePty::ConsolePty(int master, int slave, std::string path)
    : master_(master), slave_(slave), path_(std::move(path)) {}

ConsolePty::~ConsolePty() {
    ::close(slave_);
    ::close(master_);
}

}  // namespace sim::emu
