// A debugger's way into the emulated board: a GDB remote serial protocol server on
// 127.0.0.1:PORT, as a debug probe's server offers it for a real board. The board asks it what
// to do while halted and checks its breakpoints and watchpoints while running.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "emulator/debug/gdb_packet.h"

namespace sim::emu::gdb {

// What the stub needs of the board.
class Target {
public:
    virtual ~Target() = default;
    static constexpr unsigned kRegisterCount = 17;  // r0..r15, cpsr
    virtual std::uint32_t registerValue(unsigned number) = 0;
    virtual void setRegister(unsigned number, std::uint32_t value) = 0;
    // False where the address range holds no memory or a register refuses the access.
    virtual bool peekMemory(std::uint32_t address, std::size_t length,
                            std::vector<std::uint8_t>& bytes) = 0;
    virtual bool pokeMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) = 0;
    virtual std::uint64_t virtualTimeNs() const = 0;
    virtual std::uint64_t instructionCount() const = 0;
    // The memory hooks of the watchpoints are only installed once one is set.
    virtual void watchMemory() = 0;
};

// Stopped: the host asked the run to end (a signal) while the board was halted.
enum class Resume { Continue, Step, Detach, Kill, Stopped };

enum class WatchKind { Write, Read, Access };

// POSIX signal numbers as the protocol uses them.
inline constexpr int kSigInt = 2;
inline constexpr int kSigIll = 4;
inline constexpr int kSigTrap = 5;
inline constexpr int kSigSegv = 11;

class Stub {
public:
    // As a probe's breakpoint table and watchpoint units are, finite: a request past them is
    // answered with an error, and gdb says that it cannot insert the point.
    static constexpr std::size_t kMostBreakpoints = 64;
    static constexpr std::size_t kMostWatchpoints = 4;
    // While the board runs, the most bytes taken from the connection at one look: a flood is
    // read at this pace, so the board runs on and a Ctrl-C behind it is reached.
    static constexpr std::size_t kRunningLookBytes = 64 * 1024;

    // While the stub waits for the debugger, a non-zero flag (set by a signal handler) ends
    // the wait: halted() then answers Resume::Stopped.
    void stopWhen(const volatile std::sig_atomic_t* flag) { stopFlag_ = flag; }
    // Listens on 127.0.0.1:port; false with error when it cannot.
    bool listen(std::uint16_t port, std::string& error);
    // Blocks until a debugger connects.
    bool accept(std::string& error);
    ~Stub();

    // The board has halted: answers the debugger's requests until it resumes the board.
    // signal and extra make the stop reply ("T05watch:300100;").
    Resume halted(Target& target, int signal, const std::string& extra = {});
    // While running: true when the debugger asked to interrupt (Ctrl-C).
    bool interruptRequested();
    // The run has ended with this exit status; the debugger is told so.
    void exited(int status);

    bool breakpointAt(std::uint32_t address) const { return breakpoints_.count(address) != 0; }
    bool hasBreakpoints() const { return !breakpoints_.empty(); }
    bool hasWatches() const { return !watches_.empty(); }
    // The stop reply's extra for an access that hits a watchpoint, if one does.
    std::optional<std::string> watchHit(std::uint32_t address, unsigned size, bool write) const;

private:
    struct Watch {
        WatchKind kind;
        std::uint32_t address;
        std::uint32_t length;
    };

    bool send(const std::string& payload);
    bool sendRaw(const std::string& bytes);
    // Waits until the connection is ready for events; false when the host asked to stop.
    bool waitFor(short events);
    bool stopAsked() const { return stopFlag_ != nullptr && *stopFlag_ != 0; }
    // The next packet, nullopt when the connection is gone or the host asked to stop.
    std::optional<std::string> receivePacket();
    std::string answer(Target& target, const std::string& packet, std::optional<Resume>& resume);
    std::string readRegisters(Target& target);
    std::string writeRegisters(Target& target, const std::string& hex);
    std::string readMemory(Target& target, const std::string& arguments);
    std::string writeMemory(Target& target, const std::string& arguments, bool binary);
    std::string breakpoint(Target& target, const std::string& packet, bool insert);
    std::string features(const std::string& arguments);
    std::string monitor(Target& target, const std::string& hexCommand);
    std::optional<Resume> vCont(const std::string& actions);

    int listener_ = -1;
    int connection_ = -1;
    PacketReader reader_;
    std::string lastSent_;
    std::string stopReply_ = "S05";
    std::set<std::uint32_t> breakpoints_;
    std::vector<Watch> watches_;
    const volatile std::sig_atomic_t* stopFlag_ = nullptr;
};

}  // namespace sim::emu::gdb
