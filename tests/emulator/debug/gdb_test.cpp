// The debugger on the emulated board: gdb-multiarch in batch mode against emulate --gdb, as an
// engineer would use it against a board through a probe.
#include <chrono>
#include <filesystem>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emulator/image/elf_image.h"
#include "emulator/image/flash_file.h"
#include "emulator/debug/gdb_packet.h"
#include "emulator/debug/gdb_stub.h"
#include "emulator_run.h"

extern char** environ;

namespace {

using emutest::Scratch;

// A port that nothing listens on just now.
std::uint16_t freePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    void* generic = &address;
    ::bind(probe, static_cast<sockaddr*>(generic), sizeof address);
    ::getsockname(probe, static_cast<sockaddr*>(generic), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// emulate running in the background until the test is done with it.
class Emulator {
public:
    Emulator(const Scratch& scratch, std::vector<std::string> arguments)
        : errPath_(scratch.path("emulate.err")), reportPath_(scratch.path("report.json")) {
        std::vector<std::string> words{ZEL_EMULATE};
        words.insert(words.end(), arguments.begin(), arguments.end());
        words.insert(words.end(), {"--report", reportPath_});
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, scratch.path("out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Emulator() {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // True once it listens for the debugger.
    bool waitUntilListening() const {
        for (int i = 0; i < 500; ++i) {
            if (emutest::readFile(errPath_).find("waiting for gdb") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The exit status once the run has ended (within a few seconds), else -1.
    int wait() {
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string err() const { return emutest::readFile(errPath_); }
    std::string report() const { return emutest::readFile(reportPath_); }
    pid_t pid() const { return pid_; }
    // The most memory it has held so far, in KiB (VmHWM); 0 when unknown.
    long peakKib() const {
        const std::string status = emutest::readFile("/proc/" + std::to_string(pid_) + "/status");
        const std::size_t at = status.find("VmHWM:");
        return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
    }

private:
    std::string errPath_;
    std::string reportPath_;
    pid_t pid_ = -1;
};

emutest::EmulatorRun runGdb(const std::string& image, std::uint16_t port,
                            const std::vector<std::string>& commands) {
    std::vector<std::string> arguments{"--batch",        "-nx", "-ex", "set pagination off", "-ex",
                                       "set confirm off"};
    if (image.empty()) {
        // Without an image gdb would step with breakpoints, as on a Linux target: ask the
        // board to step instead.
        arguments.insert(arguments.end(), {"-ex", "set osabi none"});
    } else {
        arguments.push_back(image);
    }
    arguments.insert(arguments.end(), {"-ex", "target remote :" + std::to_string(port)});
    for (const std::string& command : commands) arguments.insert(arguments.end(), {"-ex", command});
    return emutest::runProgram(ZEL_GDB, arguments, std::chrono::seconds(60));
}

// The values of "monitor time" in the order they were printed.
std::vector<std::string> monitorTimes(const std::string& out) {
    const std::regex line("virtual time ([0-9.]+) s, ([0-9]+) instructions");
    std::vector<std::string> times;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        times.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    return times;
}

TEST(GdbTest, BreakBacktracePrintWatchStepAndTimeStandsStillWhileHalted) {
    const std::string image = emutest::firmwareImage("clockview");
    ASSERT_TRUE(std::filesystem::exists(image))
        << image << " is missing: build the at91sam9xe preset";
    const Scratch scratch;
    const std::uint16_t port = freePort();
    Emulator emulator(scratch,
                      {image, "--no-rtc", "--gdb", std::to_string(port), "--seconds", "60"});
    ASSERT_TRUE(emulator.waitUntilListening()) << emulator.err();

    const emutest::EmulatorRun gdb = runGdb(image, port,
                                            {"monitor time",
                                             "shell sleep 0.3",
                                             "monitor time",
                                             "break zel::app::Rfc1123TimeString",
                                             "continue",
                                             "bt",
                                             "print time->tm_year",
                                             "monitor time",
                                             "shell sleep 0.3",
                                             "monitor time",
                                             "print/x $pc",
                                             "stepi",
                                             "print/x $pc",
                                             "monitor time",
                                             "delete",
                                             "watch zel::_tb.tm_sec",
                                             "continue",
                                             "x/3i $pc-4",
                                             "print zel::_tb.tm_sec",
                                             "kill"});
    // gdb prints what the monitor command says on its standard error.
    const std::vector<std::string> times = monitorTimes(gdb.err);
    const std::string& out = gdb.out;
    SCOPED_TRACE(out + gdb.err);

    // Halted at the reset vector, time stands still: 0 s and no instruction, twice.
    ASSERT_EQ(times.size(), 5U);
    EXPECT_EQ(times[0], "0.000000000 0");
    EXPECT_EQ(times[1], times[0]);
    // At the breakpoint, still halted across the pause.
    EXPECT_NE(times[2], times[0]);
    EXPECT_EQ(times[3], times[2]);

    EXPECT_THAT(out, testing::ContainsRegex("Breakpoint 1, zel::app::Rfc1123TimeString \\(time="));
    EXPECT_THAT(out, testing::ContainsRegex(
                         "#0 +zel::app::Rfc1123TimeString \\(time=0x[0-9a-f]+[^)]*\\) at "
                         "[^\n]*rfc1123\\.cpp:[0-9]+"));
    EXPECT_THAT(out, testing::ContainsRegex("#1 +(0x[0-9a-f]+ in )?zel::app::main \\(\\) at "
                                            "[^\n]*clockview/main\\.cpp:[0-9]+"));
    // The chain ends where the thread began, not in the stack's paint read as a caller.
    EXPECT_THAT(out, testing::ContainsRegex("#[0-9]+ +0x[0-9a-f]+ in zel_thread_start \\(\\)"));
    EXPECT_THAT(out, testing::Not(testing::ContainsRegex("#[0-9]+ +0x[0-9a-f]+ in \\?\\? ")));
    EXPECT_THAT(out, testing::ContainsRegex("\\$1 = 70\n")) << "1970, counted from the uptime";

    // stepi: one instruction further, the pc on by one Thumb instruction.
    std::smatch pcs;
    const std::string text = out;
    ASSERT_TRUE(std::regex_search(text, pcs,
                                  std::regex("\\$2 = (0x[0-9a-f]+)\n[^$]*\\$3 = (0x[0-9a-f]+)\n")));
    const unsigned long before = std::stoul(pcs[1].str(), nullptr, 16);
    const unsigned long after = std::stoul(pcs[2].str(), nullptr, 16);
    EXPECT_TRUE(after == before + 2 || after == before + 4) << std::hex << before << " " << after;
    const auto instructions = [](const std::string& time) {
        return std::stoull(time.substr(time.find(' ') + 1));
    };
    EXPECT_EQ(instructions(times[4]), instructions(times[3]) + 1);

    EXPECT_THAT(out, testing::HasSubstr("Hardware watchpoint 2: zel::_tb.tm_sec"));
    EXPECT_THAT(out, testing::ContainsRegex("Old value = [0-9]+\nNew value = [0-9]+\n"));
    // As with the core's watchpoint unit, gdb sees the board stopped before the store and steps
    // over it: the stop is right after the storing instruction.
    EXPECT_THAT(out, testing::ContainsRegex("\t(str|stm|push)[^\n]*\n=> 0x"));

    EXPECT_EQ(emulator.wait(), 0) << emulator.err();
    EXPECT_THAT(emulator.report(), testing::HasSubstr("\"detail\": \"killed by the debugger\""));
}

// The debugger's side of the protocol, byte by byte, for what gdb does not show.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        void* generic = &address;
        connected_ = ::connect(fd_, static_cast<sockaddr*>(generic), sizeof address) == 0;
        timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }

    void sendBytes(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next packet's payload (acknowledged); "" when the connection closed or timed out.
    std::string receive() {
        for (;;) {
            while (std::optional<sim::emu::gdb::Incoming> incoming = reader_.next()) {
                if (incoming->kind == sim::emu::gdb::Incoming::Kind::Packet) {
                    sendBytes("+");
                    return incoming->payload;
                }
            }
            char bytes[4096];
            const ssize_t n = ::recv(fd_, bytes, sizeof bytes, 0);
            if (n <= 0) return {};
            reader_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
        }
    }
    std::string ask(const std::string& payload) {
        sendBytes(sim::emu::gdb::framePacket(payload));
        return receive();
    }
    bool closedByPeer() {
        char byte = 0;
        // 0 at the end; a reset when the last acknowledgement crossed the close.
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    sim::emu::gdb::PacketReader reader_;
};

TEST(GdbProtocolTest, RegistersMemoryInterruptAndDetach) {
    const std::string image = emutest::firmwareImage("clockview");
    ASSERT_TRUE(std::filesystem::exists(image)) << image << " is missing";
    const Scratch scratch;
    const std::uint16_t port = freePort();
    Emulator emulator(scratch,
                      {image, "--no-rtc", "--gdb=" + std::to_string(port), "--seconds", "3"});
    ASSERT_TRUE(emulator.waitUntilListening()) << emulator.err();
    RawClient gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.receive(), "T05") << "halted at the reset vector";

    const std::string supported = gdb.ask("qSupported:multiprocess+;swbreak+");
    EXPECT_THAT(supported, testing::HasSubstr("qXfer:features:read+"));
    EXPECT_THAT(supported, testing::HasSubstr("PacketSize=4000;")) << "16384, in hexadecimal";
    EXPECT_EQ(gdb.ask("?"), "T05");
    const std::string xml = gdb.ask("qXfer:features:read:target.xml:0,fff");
    EXPECT_TRUE(xml.starts_with("l<?xml")) << xml;
    EXPECT_THAT(xml, testing::HasSubstr("<feature name=\"org.gnu.gdb.arm.core\">"));
    EXPECT_THAT(xml, testing::HasSubstr("<reg name=\"cpsr\" bitsize=\"32\"/>"));

    // r0..r15 and CPSR, little-endian: pc 0, CPSR of a reset (supervisor, IRQ and FIQ off).
    const std::string registers = gdb.ask("g");
    ASSERT_EQ(registers.size(), 17U * 8);
    EXPECT_EQ(registers.substr(15 * 8, 8), "00000000");
    EXPECT_EQ(registers.substr(16 * 8, 4), "d301") << registers;
    EXPECT_EQ(gdb.ask("P1=78563412"), "OK");
    EXPECT_EQ(gdb.ask("p1"), "78563412");
    EXPECT_EQ(gdb.ask("p11"), "E01") << "no register 17";

    EXPECT_EQ(gdb.ask("M300100,4:01020304"), "OK");
    EXPECT_EQ(gdb.ask("m300100,4"), "01020304");
    EXPECT_EQ(gdb.ask("X300102,3:ab"), "E01") << "three bytes announced, two given";
    EXPECT_EQ(gdb.ask("X300102,2:}#"), "OK") << "binary bytes, escaped on the wire";
    EXPECT_EQ(gdb.ask("M200000,4:00000000"), "E0e") << "the flash is not written by the debugger";
    EXPECT_EQ(gdb.ask("m20000000,4"), "E0e") << "nothing there";
    EXPECT_EQ(gdb.ask("m300100,4"), "01027d23");
    EXPECT_EQ(gdb.ask("mfffffd30,4"), "ffff0f00") << "PIT_MR through the PIT's model, at reset";
    EXPECT_EQ(gdb.ask("mfffff240,4"), "a0a39a32") << "DBGU_CIDR, the chip's identity";
    EXPECT_EQ(gdb.ask("mfffff248,4"), "E0e") << "DBGU + 0x48 is not modelled: refused, no fault";
    EXPECT_EQ(gdb.ask("Z0,200000,2"), "OK");
    EXPECT_EQ(gdb.ask("z0,200000,2"), "OK");

    // Running, then interrupted with the byte 0x03: a stop with SIGINT.
    gdb.sendBytes(sim::emu::gdb::framePacket("vCont;c"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gdb.sendBytes(std::string(1, sim::emu::gdb::kInterrupt));
    EXPECT_EQ(gdb.receive(), "T02");
    EXPECT_NE(gdb.ask("p0f"), "00000000") << "the board ran";

    // Detached, the board runs on to its time limit.
    EXPECT_EQ(gdb.ask("D"), "OK");
    EXPECT_TRUE(gdb.closedByPeer());
    EXPECT_EQ(emulator.wait(), 0) << emulator.err();
    EXPECT_THAT(emulator.report(), testing::HasSubstr("\"ending\": \"time limit\""));
}

TEST(GdbProtocolTest, AFaultStopsWithSegvAtTheFaultingInstructionBeforeTheRunEnds) {
    const Scratch scratch;
    const std::uint16_t port = freePort();
    const std::string probe = emutest::probeImage("probe");
    Emulator emulator(scratch, {probe, "--no-rtc", "--gdb", std::to_string(port), "--input",
                                scratch.write("input", "fa")});
    ASSERT_TRUE(emulator.waitUntilListening()) << emulator.err();
    RawClient gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.receive(), "T05");
    EXPECT_EQ(gdb.ask("c"), "T0b") << "the write to the flash";
    std::string error;
    const std::optional<sim::emu::ElfImage> image = sim::emu::ElfImage::load(probe, error);
    ASSERT_TRUE(image) << error;
    const std::optional<sim::emu::ElfSymbol> site = image->symbol("at_write_flash");
    ASSERT_TRUE(site);
    EXPECT_EQ(gdb.ask("p0f"), sim::emu::gdb::wordToHex(site->value & ~1U));
    // Going on ends the run, with the fault's exit status.
    EXPECT_EQ(gdb.ask("c"), "W02");
    EXPECT_EQ(emulator.wait(), 2) << emulator.err();
    EXPECT_THAT(emulator.report(), testing::HasSubstr("\"ending\": \"fault\""));
}

// "monitor time" through the raw protocol: its console line, then OK.
std::string monitorTime(RawClient& gdb) {
    const std::string text = gdb.ask("qRcmd," + sim::emu::gdb::toHex(std::string("time")));
    EXPECT_EQ(gdb.receive(), "OK");
    const std::optional<std::vector<std::uint8_t>> bytes =
        sim::emu::gdb::fromHex(std::string_view(text).substr(1));
    return bytes ? std::string(bytes->begin(), bytes->end()) : text;
}

// Monitor commands that program the word 12345678h at the start of a blank flash.
constexpr const char* kProgramFirstWord = "W200000,12345678#WFFFFFA04,5A000003#";

TEST(GdbProtocolTest, AStepWhileTheBootProgramRunsIsAnsweredAndASignalKeepsTheFlashItWrote) {
    const Scratch scratch;
    const std::uint16_t port = freePort();
    const std::string flash = scratch.path("board.flash");
    Emulator emulator(scratch, {"--flash", flash, "--gdb", std::to_string(port), "--input",
                                scratch.write("input", kProgramFirstWord)});
    ASSERT_TRUE(emulator.waitUntilListening()) << emulator.err();
    RawClient gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.receive(), "T05");
    const std::string before = monitorTime(gdb);
    // Each step is one slice of the boot program: enough of them take the commands in.
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(gdb.ask(i % 2 == 0 ? "s" : "vCont;s:1"), "T05") << "step " << i;
    }
    EXPECT_NE(monitorTime(gdb), before) << "the boot program ran";
    // Running in the boot program, interrupted with the byte 0x03.
    gdb.sendBytes(sim::emu::gdb::framePacket("c"));
    gdb.sendBytes(std::string(1, sim::emu::gdb::kInterrupt));
    EXPECT_EQ(gdb.receive(), "T02");

    ASSERT_EQ(::kill(emulator.pid(), SIGTERM), 0);
    EXPECT_EQ(gdb.receive(), "W00");
    EXPECT_EQ(emulator.wait(), 0) << emulator.err();
    EXPECT_THAT(emulator.report(), testing::HasSubstr("\"ending\": \"interrupted\""));
    sim::emu::FlashStore store;
    std::string error;
    ASSERT_EQ(sim::emu::loadFlashFile(flash, store, error), sim::emu::FlashLoad::Loaded) << error;
    EXPECT_EQ(std::vector<std::uint8_t>(store.bytes.begin(), store.bytes.begin() + 4),
              (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));
}

TEST(GdbProtocolTest, TheTimeLimitEndsARunSteppedAndContinuedInTheBootProgram) {
    const Scratch scratch;
    const std::uint16_t port = freePort();
    Emulator emulator(scratch, {"--flash", scratch.path("board.flash"), "--gdb",
                                std::to_string(port), "--seconds", "0.05"});
    ASSERT_TRUE(emulator.waitUntilListening()) << emulator.err();
    RawClient gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.receive(), "T05");
    EXPECT_EQ(gdb.ask("s"), "T05");
    EXPECT_EQ(gdb.ask("c"), "W00");
    EXPECT_EQ(emulator.wait(), 0) << emulator.err();
    EXPECT_THAT(emulator.report(), testing::HasSubstr("\"ending\": \"time limit\""));
}

TEST(GdbProtocolTest, EachStopSignalEndsARunHaltedUnderTheDebuggerWithItsReport) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const Scratch scratch;
        const std::uint16_t port = freePort();
        Emulator emulator(scratch, {emutest::probeImage("probe"), "--no-rtc", "--gdb",
                                    std::to_string(port)});
        ASSERT_TRUE(emulator.waitUntilListening()) << emulator.err();
        RawClient gdb(port);
        ASSERT_TRUE(gdb.connected());
        EXPECT_EQ(gdb.receive(), "T05");
        EXPECT_EQ(gdb.ask("?"), "T05");
        ASSERT_EQ(::kill(emulator.pid(), signal), 0);
        EXPECT_EQ(gdb.receive(), "W00");
        EXPECT_EQ(emulator.wait(), 0) << emulator.err();
        EXPECT_THAT(emulator.report(), testing::HasSubstr("\"ending\": \"interrupted\""));
    }
}

TEST(GdbProtocolTest, AFloodOrAnEndlessPacketNeitherHoldsTheBoardNorHidesTheInterrupt) {
    const Scratch scratch;
    const std::uint16_t port = freePort();
    Emulator emulator(scratch, {emutest::probeImage("probe"), "--no-rtc", "--gdb",
                                std::to_string(port), "--seconds", "3600"});
    ASSERT_TRUE(emulator.waitUntilListening()) << emulator.err();
    RawClient gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.receive(), "T05");
    const long peakBefore = emulator.peakKib();
    const std::string flood(16U << 20, 'a');

    // Running: a packet begun and never ended, 16 MiB long, then Ctrl-C.
    gdb.sendBytes(sim::emu::gdb::framePacket("c"));
    gdb.sendBytes("$m300000," + flood);
    gdb.sendBytes(std::string(1, sim::emu::gdb::kInterrupt));
    EXPECT_EQ(gdb.receive(), "T02");
    const std::string time = monitorTime(gdb);
    EXPECT_NE(time, "virtual time 0.000000000 s, 0 instructions\n") << "the board ran";

    // Halted: a packet longer than PacketSize is read to its end and refused, not kept.
    gdb.sendBytes("$" + flood + "#00");
    EXPECT_EQ(gdb.receive(), "E5a");
    EXPECT_EQ(gdb.ask("?"), "T02");
    // At the size advertised, a packet is taken; one byte more is refused.
    // Into the flash, which the debugger may not write: answered by the board, not the reader.
    const std::string head = "X200000,";
    for (const std::size_t body : {sim::emu::gdb::kPacketSize, sim::emu::gdb::kPacketSize + 1}) {
        char length[24];
        std::snprintf(length, sizeof length, "%zx:", body - head.size() - 5);
        std::string packet = head + length;
        packet += std::string(body - packet.size(), 'a');
        ASSERT_EQ(packet.size(), body);
        EXPECT_EQ(gdb.ask(packet), body == sim::emu::gdb::kPacketSize ? "E0e" : "E5a") << body;
    }
    if (peakBefore > 0) {
        EXPECT_LT(emulator.peakKib() - peakBefore, 8 * 1024) << "KiB held for 32 MiB sent";
    }
    EXPECT_EQ(gdb.ask("k"), "");
    EXPECT_EQ(emulator.wait(), 0) << emulator.err();
}

TEST(GdbProtocolTest, BreakpointsAndWatchpointsAreLimitedAsOnAProbeAndDuplicatesMerged) {
    const Scratch scratch;
    const std::uint16_t port = freePort();
    Emulator emulator(scratch,
                      {emutest::probeImage("probe"), "--no-rtc", "--gdb", std::to_string(port)});
    ASSERT_TRUE(emulator.waitUntilListening()) << emulator.err();
    RawClient gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.receive(), "T05");
    const auto point = [](char type, std::uint32_t address, bool insert = true) {
        char text[32];
        std::snprintf(text, sizeof text, "%c%c,%x,4", insert ? 'Z' : 'z', type, address);
        return std::string(text);
    };
    using sim::emu::gdb::Stub;
    struct Kind {
        char type;
        char sharing;  // the other kind in the same table
        std::size_t most;
        std::uint32_t base;
    };
    // Software and hardware breakpoints share one table, the watch kinds another.
    for (const Kind kind : {Kind{'0', '1', Stub::kMostBreakpoints, 0x200000},
                            Kind{'2', '3', Stub::kMostWatchpoints, 0x300000}}) {
        SCOPED_TRACE(kind.type);
        for (std::uint32_t i = 0; i < kind.most; ++i) {
            ASSERT_EQ(gdb.ask(point(kind.type, kind.base + 4 * i)), "OK") << i;
            EXPECT_EQ(gdb.ask(point(kind.type, kind.base + 4 * i)), "OK") << "the same again";
        }
        EXPECT_EQ(gdb.ask(point(kind.type, kind.base + 0x1000)), "E1c") << "none left";
        EXPECT_EQ(gdb.ask(point(kind.sharing, kind.base + 0x1000)), "E1c") << "none left";
        EXPECT_EQ(gdb.ask(point(kind.type, kind.base + 4)), "OK") << "one there already";
        // One removed makes room for one.
        EXPECT_EQ(gdb.ask(point(kind.type, kind.base, false)), "OK");
        EXPECT_EQ(gdb.ask(point(kind.type, kind.base + 0x1000)), "OK");
        EXPECT_EQ(gdb.ask(point(kind.type, kind.base + 0x1004)), "E1c");
    }
    EXPECT_EQ(gdb.ask("k"), "");
    EXPECT_EQ(emulator.wait(), 0) << emulator.err();
}

TEST(GdbTest, StepiInTheBootProgramLargeTransfersAndATermWhileHalted) {
    const Scratch scratch;
    const std::uint16_t port = freePort();
    Emulator emulator(scratch,
                      {"--flash", scratch.path("board.flash"), "--gdb", std::to_string(port)});
    ASSERT_TRUE(emulator.waitUntilListening()) << emulator.err();
    // 24 KiB of every byte value: gdb sends it in X packets as long as PacketSize allows,
    // escapes counted, and reads it back in m packets.
    std::string pattern;
    for (std::size_t i = 0; i < 24 * 1024; ++i) {
        pattern += static_cast<char>((i * 131 + i / 256) & 0xFF);
    }
    const std::string in = scratch.write("pattern.bin", pattern);
    const std::string out = scratch.path("back.bin");
    const emutest::EmulatorRun gdb =
        runGdb("", port,
               {"monitor time", "stepi", "stepi", "monitor time",
                "restore " + in + " binary 0x300000",
                "dump binary memory " + out + " 0x300000 0x306000",
                "shell kill -TERM " + std::to_string(emulator.pid()), "shell sleep 0.5"});
    SCOPED_TRACE(gdb.out + gdb.err);
    const std::vector<std::string> times = monitorTimes(gdb.err);
    ASSERT_EQ(times.size(), 2U);
    EXPECT_EQ(times[0], "0.000000000 0");
    EXPECT_NE(times[1], times[0]) << "two steps of the boot program";
    EXPECT_TRUE(emutest::readFile(out) == pattern) << "the bytes read back differ";
    EXPECT_EQ(emulator.wait(), 0) << emulator.err();
    EXPECT_THAT(emulator.report(), testing::HasSubstr("\"ending\": \"interrupted\""));
}

namespace step {

// Where a step should leave the board: a symbol of the probe (or an absolute address when it
// is empty) plus an offset, and how many instructions the board counted for it.
struct Landing {
    const char* symbol;
    std::uint32_t offset;
    std::uint64_t instructions;
};

enum class Halt { Breakpoint, Watchpoint, Interrupt };

struct Case {
    const char* name;
    const char* input;  // the probe's console script
    Halt halt;
    Landing stop;  // where the halt leaves the board (the breakpoint or watch site)
    std::vector<Landing> steps;
};

constexpr std::uint32_t kIrqVector = 0x18;

}  // namespace step

// The pc of the halted board through the raw protocol.
std::uint32_t rawPc(RawClient& gdb) {
    const std::optional<std::vector<std::uint8_t>> bytes = sim::emu::gdb::fromHex(gdb.ask("p0f"));
    if (!bytes || bytes->size() != 4) return 0xFFFFFFFF;
    return static_cast<std::uint32_t>((*bytes)[0]) | static_cast<std::uint32_t>((*bytes)[1]) << 8 |
           static_cast<std::uint32_t>((*bytes)[2]) << 16 |
           static_cast<std::uint32_t>((*bytes)[3]) << 24;
}

std::uint64_t rawInstructions(RawClient& gdb) {
    const std::string time = monitorTime(gdb);
    const std::size_t comma = time.find(", ");
    return comma == std::string::npos ? 0 : std::stoull(time.substr(comma + 2));
}

// Each step runs one instruction, or takes the IRQ and halts at its vector, whatever halted the
// board before it; the instruction that a watchpoint rewound is replayed uncounted. The board
// is halted twice the same way, so that the second halt comes after a step and a resume.
TEST(GdbProtocolTest, EachStepRunsOneInstructionWhateverHaltedTheBoard) {
    using step::Halt;
    using step::kIrqVector;
    const std::vector<step::Case> cases = {
        {"ARM, after a breakpoint in a loop",
         "",
         Halt::Breakpoint,
         {"paint", 0x0c, 0},
         {{"paint", 0x10, 1}, {"paint", 0x14, 1}, {"paint", 0x0c, 1}, {"paint", 0x10, 1}}},
        {"ARM, after a watchpoint's rewind",
         "",
         Halt::Watchpoint,
         {"reset_handler", 0x2c, 0},
         {{"reset_handler", 0x30, 0}, {"reset_handler", 0x28, 1}, {"reset_handler", 0x2c, 1}}},
        {"Thumb, after Ctrl-C in the console's poll loop",
         "",
         Halt::Interrupt,
         {"get_char", 0x18, 0},
         {{"get_char", 0x1a, 1},
          {"get_char", 0x1c, 1},
          {"get_char", 0x1e, 1},
          {"get_char", 0x20, 1},
          {"get_char", 0x18, 1}}},
        {"ARM, the store that raises the IRQ, then its entry",
         "A",
         Halt::Breakpoint,
         {"irq_enable_arm", 0x08, 0},
         {{"after_enable_arm", 0, 1},
          {"", kIrqVector, 0},
          {"probe_irq_pit", 0, 1},
          {"probe_irq_pit", 4, 1}}},
        {"Thumb, the store that raises the IRQ, then its entry",
         "T",
         Halt::Breakpoint,
         {"irq_enable_thumb", 0, 0},
         {{"irq_enable_thumb", 2, 1},
          {"irq_enable_thumb", 4, 1},
          {"after_enable_thumb", 0, 1},
          {"", kIrqVector, 0},
          {"probe_irq_pit", 0, 1}}},
        {"ARM, a wait for interrupt stepped over sleeps until the IRQ on the next step",
         "Zu",
         Halt::Breakpoint,
         {"at_wait_ticks", 0, 0},
         {{"at_wait_ticks", 4, 1}, {"", kIrqVector, 0}, {"probe_irq_pit", 0, 1}}},
    };
    std::string error;
    const std::string probe = emutest::probeImage("probe");
    const std::optional<sim::emu::ElfImage> image = sim::emu::ElfImage::load(probe, error);
    ASSERT_TRUE(image) << error;
    const auto address = [&](const step::Landing& landing) {
        if (*landing.symbol == '\0') return landing.offset;
        const std::optional<sim::emu::ElfSymbol> symbol = image->symbol(landing.symbol);
        EXPECT_TRUE(symbol) << landing.symbol;
        return symbol ? (symbol->value & ~1U) + landing.offset : 0;
    };
    for (const step::Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scratch scratch;
        const std::uint16_t port = freePort();
        Emulator emulator(scratch, {probe, "--no-rtc", "--gdb", std::to_string(port), "--input",
                                    scratch.write("input", c.input), "--seconds", "60"});
        ASSERT_TRUE(emulator.waitUntilListening()) << emulator.err();
        RawClient gdb(port);
        ASSERT_TRUE(gdb.connected());
        ASSERT_EQ(gdb.receive(), "T05");
        // A first step from the reset vector, as a debugger may take before it resumes.
        EXPECT_EQ(gdb.ask("s"), "T05");
        char point[32];
        const std::uint32_t site = address(c.stop);
        if (c.halt == Halt::Breakpoint) {
            std::snprintf(point, sizeof point, "Z0,%x,4", static_cast<unsigned>(site));
            ASSERT_EQ(gdb.ask(point), "OK");
        } else if (c.halt == Halt::Watchpoint) {
            std::snprintf(point, sizeof point, "Z2,%x,4",
                          static_cast<unsigned>(address({"zel_stack_main", 0, 0})));
            ASSERT_EQ(gdb.ask(point), "OK");
        }
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE("halt " + std::to_string(round + 1));
            if (c.halt == Halt::Interrupt) {
                // Halted anywhere in the poll loop: stepped round to its first instruction. A
                // slow host may halt the board before it reached the loop: it runs on and is
                // halted again.
                for (int attempt = 0; attempt == 0 || (attempt < 50 && rawPc(gdb) != site);
                     ++attempt) {
                    gdb.sendBytes(sim::emu::gdb::framePacket("c"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    gdb.sendBytes(std::string(1, sim::emu::gdb::kInterrupt));
                    ASSERT_EQ(gdb.receive(), "T02");
                    for (int i = 0; i < 5 && rawPc(gdb) != site; ++i) {
                        ASSERT_EQ(gdb.ask("s"), "T05");
                    }
                }
            } else {
                const std::string reply = gdb.ask("c");
                EXPECT_TRUE(reply.starts_with(c.halt == Halt::Watchpoint ? "T05watch:" : "T05"))
                    << reply;
            }
            ASSERT_EQ(rawPc(gdb), site);
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i + 1));
                const std::uint64_t before = rawInstructions(gdb);
                ASSERT_EQ(gdb.ask(i % 2 == 0 ? "s" : "vCont;s:1"), "T05");
                EXPECT_EQ(rawPc(gdb), address(c.steps[i])) << std::hex << rawPc(gdb);
                EXPECT_EQ(rawInstructions(gdb) - before, c.steps[i].instructions);
            }
            if (c.halt == Halt::Watchpoint || c.input[0] != '\0') break;
        }
        EXPECT_EQ(gdb.ask("k"), "");
        // Killed part-way through the start-up, the stacks' paint may be unfinished: the exit
        // status may tell of it, the report of the kill.
        EXPECT_GE(emulator.wait(), 0) << emulator.err();
        EXPECT_THAT(emulator.report(),
                    testing::HasSubstr("\"detail\": \"killed by the debugger\""));
    }
}

// gdb's stepi from a breakpoint it came back to: one instruction, as the first time.
TEST(GdbTest, StepiAfterABreakpointHitAgainRunsOneInstruction) {
    const std::string probe = emutest::probeImage("probe");
    std::string error;
    const std::optional<sim::emu::ElfImage> image = sim::emu::ElfImage::load(probe, error);
    ASSERT_TRUE(image) << error;
    const std::optional<sim::emu::ElfSymbol> paint = image->symbol("paint");
    ASSERT_TRUE(paint);
    const std::uint32_t store = paint->value + 0x0c;  // the store of the paint loop, ARM
    const Scratch scratch;
    const std::uint16_t port = freePort();
    Emulator emulator(scratch,
                      {probe, "--no-rtc", "--gdb", std::to_string(port), "--seconds", "60"});
    ASSERT_TRUE(emulator.waitUntilListening()) << emulator.err();
    char breakAt[32];
    std::snprintf(breakAt, sizeof breakAt, "break *0x%x", static_cast<unsigned>(store));
    const emutest::EmulatorRun gdb =
        runGdb(probe, port,
               // Stepped by the board, not with breakpoints of gdb's own.
               {"set osabi none", breakAt, "continue", "stepi", "print/x $pc", "continue",
                "monitor time", "stepi", "print/x $pc", "monitor time", "kill"});
    SCOPED_TRACE(gdb.out + gdb.err);
    const std::vector<std::string> times = monitorTimes(gdb.err);
    ASSERT_EQ(times.size(), 2U);
    const auto instructions = [](const std::string& time) {
        return std::stoull(time.substr(time.find(' ') + 1));
    };
    EXPECT_EQ(instructions(times[1]), instructions(times[0]) + 1);
    char pc[48];
    std::snprintf(pc, sizeof pc, "\\$1 = 0x%x\n[^$]*\\$2 = 0x%x\n",
                  static_cast<unsigned>(store + 4), static_cast<unsigned>(store + 4));
    EXPECT_THAT(gdb.out, testing::ContainsRegex(pc));
    EXPECT_GE(emulator.wait(), 0) << emulator.err();
}

}  // namespace
