// What emulate says when it cannot run: one line on standard error, "emulate: what failed: why",
// naming the file or port and saying why in the user's words, exit status 1.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "emulator_run.h"

namespace {

using emutest::EmulatorRun;
using emutest::Scratch;

// A socket listening on a port of the loopback interface, as another program's server would.
class Listener {
public:
    Listener() {
        // No port is set in the zeroed address below, so bind gets port 0 and the kernel picks a
        // free one. A fixed number could clash with a program already running on the test machine.
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname reads this as the room available and then writes the size it used, so it
        // must hold the size before the call.
        socklen_t length = sizeof address;
        // Going through void* allows a static_cast to the generic sockaddr type the socket calls
        // take.
        void* generic = &address;
        ::bind(fd_, static_cast<sockaddr*>(generic), sizeof address);
        ::listen(fd_, 1);
        ::getsockname(fd_, static_cast<sockaddr*>(generic), &length);
        // getsockname has overwritten the address with the port really bound. It is in network
        // byte order, so it is swapped to the host's before it is turned into text.
        port_ = ntohs(address.sin_port);
    }
    // The port stays taken until here, so the object must outlive the run that is meant to find it
    // in use.
    ~Listener() { ::close(fd_); }
    std::string port() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Arguments and message are functions because the scratch folder and the port are new for each
// case: neither text is known when the table is built.
struct Case {
    const char* what;
    // The arguments, given the scratch folder (files it makes there) and a port in use.
    std::function<std::vector<std::string>(const Scratch&, const std::string&)> arguments;
    // The whole of standard error, given the same.
    std::function<std::string(const Scratch&, const std::string&)> message;
};

TEST(MessagesTest, EachFailureToRunIsOneLineSayingWhatFailedAndWhy) {
    // A real firmware image, so that in the port case the port is the only thing wrong.
    const std::string clockview = emutest::firmwareImage("clockview");
    const std::vector<Case> cases = {
        {"an ELF file that is none",
         [](const Scratch& s, const std::string&) {
             // The path returned by write becomes the argument, and the message function below
             // builds the same path again with s.path.
             return std::vector<std::string>{s.write("junk.elf", "junk\n"), "--no-rtc"};
         },
         [](const Scratch& s, const std::string&) {
             return "emulate: " + s.path("junk.elf") + ": cannot load the image: not an ELF file\n";
         }},
        {"an empty raw image",
         [](const Scratch& s, const std::string&) {
             return std::vector<std::string>{s.write("empty.bin", ""), "--no-rtc"};
         },
         [](const Scratch& s, const std::string&) {
             return "emulate: " + s.path("empty.bin") +
                    ": cannot load the image: the file is empty\n";
         }},
        {"a raw image larger than the flash",
         [](const Scratch& s, const std::string&) {
             // One byte over the limit: 512 * 1024 = 524288, and 524289 is the smallest size that
             // must be refused.
             return std::vector<std::string>{s.write("big.bin", std::string(524289, 'x')),
                                             "--no-rtc"};
         },
         [](const Scratch& s, const std::string&) {
             return "emulate: " + s.path("big.bin") +
                    ": cannot load the image: 524289 bytes do not fit the 524288-byte flash\n";
         }},
        {"a flash file that is none",
         [](const Scratch& s, const std::string&) {
             return std::vector<std::string>{"--flash", s.write("board.flash", "junk\n"),
                                             "--no-rtc"};
         },
         [](const Scratch& s, const std::string&) {
             return "emulate: " + s.path("board.flash") +
                    ": cannot use the flash file: not a flash file (the magic ZELFLASH is "
                    "missing)\n";
         }},
        {"a flash file in a folder that does not exist",
         [](const Scratch& s, const std::string&) {
             // s.path only forms a name and makes nothing, so the folder "no" is missing when the
             // emulator looks for it.
             return std::vector<std::string>{"--flash", s.path("no/board.flash"), "--no-rtc"};
         },
         [](const Scratch& s, const std::string&) {
             return "emulate: " + s.path("no/board.flash") +
                    ": cannot save the flash file: its folder " + s.path("no") +
                    " does not exist\n";
         }},
        {"a debugger's port that another program holds",
         [&clockview](const Scratch&, const std::string& port) {
             // The capture is by reference, which holds because clockview is declared before the
             // table and outlives it.
             return std::vector<std::string>{clockview, "--no-rtc", "--gdb", port};
         },
         [](const Scratch&, const std::string& port) {
             return "emulate: cannot listen for the debugger on 127.0.0.1:" + port +
                    ": another program listens there\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both are made anew on each pass, so no file of an earlier case can affect a later one.
        // They are declared ahead of the run and live until the end of the pass, so the message is
        // built from the same folder and port as the arguments.
        const Scratch scratch;
        const Listener taken;
        const EmulatorRun run = emutest::runEmulator(c.arguments(scratch, taken.port()));
        EXPECT_EQ(run.status, 1);
        // The whole text is compared, not searched, so a second line or a missing newline fails as
        // well.
        EXPECT_EQ(run.err, c.message(scratch, taken.port()));
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
