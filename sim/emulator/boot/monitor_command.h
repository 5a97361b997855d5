// The commands of the ROM boot program's monitor: a letter, hexadecimal arguments and '#'.
//   N#  T#  V#                    normal (binary) mode, terminal mode, version
//   Waddr,value#  Haddr,value#  Oaddr,value#    write a word, a half word, a byte
//   waddr,#  haddr,#  oaddr,#                   read one
//   Saddr,#                       receive data into memory with XMODEM
//   Raddr,size#                   send size bytes of memory with XMODEM
//   Gaddr#                        jump to addr
// Blanks and line ends before the letter are skipped, so a person at a terminal may press Enter;
// the trailing comma of a read, and of S, may be left out. Hosts send a read or an S with a size
// after the comma (w00000000,4#, S300000,100#): it is taken and not needed, as the letter says
// the width and XMODEM's blocks the data.
#pragma once

#include <cstdint>
#include <string>

namespace sim::emu {

struct MonitorCommand {
    char letter = 0;
    std::uint32_t address = 0;
    std::uint32_t value = 0;  // the value of W, H, O; the size of R (and of w, h, o, S if sent)
};

class MonitorParser {
public:
    // Longest command text kept, '#' not counted; a longer one is refused at its '#'.
    static constexpr std::size_t kLongest = 24;

    enum class Step { Pending, Complete, Refused };

    // One received character; Complete with command() set when it ends a well-formed
    // command, Refused when it ends a malformed one.
    Step feed(char c);
    const MonitorCommand& command() const { return command_; }
    // Forgets a command half typed.
    void clear() {
        text_.clear();
        overlong_ = false;
    }

private:
    bool parse();

    std::string text_;
    bool overlong_ = false;
    MonitorCommand command_;
};

// Width in bytes of the access of a write or read letter (W w 4, H h 2, O o 1), else 0.
unsigned accessSize(char letter);

}  // namespace sim::emu
