// The board's debug port on a pseudo-terminal: the emulator holds the master side, and a
// terminal program or the flash tool opens the slave's path as it would open the serial port
// of the real board. The slave is kept open (in raw mode) for the whole run, so that a client
// can come and go, and so that nothing the board sends is echoed back to it. Until a client
// first opens the path, the board can be held in reset, as a person attaches a terminal to a
// board and then presses its reset button.
#pragma once

#include <csignal>
#include <memory>
#include <string>

namespace sim::emu {

class ConsolePty {
public:
    // nullptr with error when no pseudo-terminal can be had.
    static std::unique_ptr<ConsolePty> open(std::string& error);
    ~ConsolePty();
    ConsolePty(const ConsolePty&) = delete;
    ConsolePty& operator=(const ConsolePty&) = delete;

    // Read and written by the emulator, non-blocking.
    int masterFd() const { return master_; }
    // The path a client opens, /dev/pts/N.
    const std::string& path() const { return path_; }
    // Blocks until a client has opened the path since the pseudo-terminal was made, and a moment
    // more for it to set the line up (true), or until *interrupted is set (false).
    bool waitForClient(const volatile std::sig_atomic_t* interrupted);

private:
    ConsolePty(int master, int slave, std::string path, int openings);

    int master_;
    int slave_;
    std::string path_;
    int openings_;  // inotify: the slave's opens by anyone but this emulator, -1 when unwatched
};

}  // namespace sim::emu
