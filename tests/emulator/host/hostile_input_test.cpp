// The emulator on files that try to make it run out of memory or wait for ever, a run too
// short for the firmware to paint its stacks, and a chip image that another program changes
// or holds while the firmware runs.
#include <elf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chip_files.h"
#include "emulator/image/elf_image.h"
#include "emulator_run.h"
#include "pty_session.h"
#include "pcf8563/chip_file.h"
#include "support/stopped_holder.h"

namespace {

using emutest::EmulatorRun;
using emutest::runEmulator;
using emutest::Scratch;

// An ARM executable header followed by `segmentBytes` bytes that every one of `headers`
// program headers loads, and `sections` section headers that all claim the same symbol
// table; the entry sizes as given.
std::vector<std::uint8_t> hostileElf(unsigned headers, std::uint16_t phentsize,
                                     std::uint32_t segmentBytes, unsigned sections,
                                     std::uint16_t shentsize) {
    Elf32_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_ARM;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    header.e_phoff = sizeof header;
    header.e_phentsize = phentsize;
    header.e_phnum = static_cast<std::uint16_t>(headers);
    header.e_shentsize = shentsize;
    header.e_shnum = static_cast<std::uint16_t>(sections);
    const std::size_t phBytes = std::size_t{headers} * (phentsize != 0 ? phentsize : 32);
    const std::uint32_t segmentAt = static_cast<std::uint32_t>(sizeof header + phBytes);
    header.e_shoff = segmentAt + segmentBytes;
    std::vector<std::uint8_t> file(header.e_shoff + 2 * sizeof(Elf32_Shdr), 0);
    std::memcpy(file.data(), &header, sizeof header);
    Elf32_Phdr program{};
    program.p_type = PT_LOAD;
    program.p_offset = segmentAt;
    program.p_paddr = 0x0020'0000;
    program.p_filesz = segmentBytes;
    for (unsigned i = 0; i * sizeof program < phBytes && headers > 0; ++i) {
        std::memcpy(file.data() + sizeof header + i * sizeof program, &program, sizeof program);
    }
    // Section 0 a symbol table over the segment's bytes, section 1 its strings.
    Elf32_Shdr table{};
    table.sh_type = SHT_SYMTAB;
    table.sh_offset = segmentAt;
    table.sh_size = segmentBytes;
    table.sh_entsize = sizeof(Elf32_Sym);
    table.sh_link = 1;
    Elf32_Shdr strings{};
    strings.sh_type = SHT_STRTAB;
    strings.sh_offset = segmentAt;
    strings.sh_size = segmentBytes;
    std::memcpy(file.data() + header.e_shoff, &table, sizeof table);
    std::memcpy(file.data() + header.e_shoff + sizeof table, &strings, sizeof strings);
    return file;
}

TEST(HostileInputTest, HeaderCountsAndSizesAreBoundedByTheFile) {
    constexpr std::uint32_t kSegment = 400 * 1024;
    const struct {
        const char* what;
        std::vector<std::uint8_t> file;
        const char* error;
    } cases[] = {
        {"program headers of size 0", hostileElf(65535, 0, kSegment, 0, 40),
         "program headers of 0 bytes, not 32"},
        {"section headers of size 0", hostileElf(0, 32, kSegment, 65535, 0),
         "section headers of 0 bytes, not 40"},
        {"one segment loaded by many headers", hostileElf(4096, 32, kSegment, 0, 40),
         "segments that overlap"},
    };
    const Scratch scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(sim::emu::ElfImage::parse(c.file, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;

        const std::string path = scratch.path("hostile.elf");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.file.data()),
                   static_cast<std::streamsize>(c.file.size()));
        const EmulatorRun run = runEmulator({path, "--no-rtc"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(path + ": cannot load the image: " + c.error), std::string::npos)
            << run.err;
    }
}

// Runs emulate through the shell with a time limit, so that a run that waits for ever fails
// the test instead of hanging it.
struct LimitedRun {
    int status;
    std::string err;
};
LimitedRun runLimited(const Scratch& scratch, const std::string& arguments) {
    const std::string err = scratch.path("err");
    const std::string command = "timeout -s KILL 10 " + std::string(ZEL_EMULATE) + " " + arguments +
                                " </dev/null >/dev/null 2>" + err;
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, emutest::readFile(err)};
}

TEST(HostileInputTest, OnlyRegularFilesAreReadAsImageOrInput) {
    const Scratch scratch;
    const std::string fifo = scratch.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string probe = emutest::probeImage("probe");
    const struct {
        std::string arguments;
        std::string error;
    } cases[] = {
        {"/dev/zero --no-rtc", "/dev/zero: cannot be read: a device, not a regular file"},
        {probe + " --no-rtc --input /dev/zero",
         "/dev/zero: cannot be read: a device, not a regular file"},
        {fifo + " --no-rtc", fifo + ": cannot be read: a FIFO, not a regular file"},
        {probe + " --no-rtc --input " + fifo,
         fifo + ": cannot be read: a FIFO, not a regular file"},
        {scratch.path("") + " --no-rtc", "a directory, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const LimitedRun run = runLimited(scratch, c.arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
}

TEST(HostileInputTest, ARunTooShortToPaintTheStacksReportsNoOverflow) {
    const std::string clockview = emutest::firmwareImage("clockview");
    ASSERT_TRUE(std::filesystem::exists(clockview)) << clockview << ": build at91sam9xe first";
    const EmulatorRun run = runEmulator({clockview, "--no-rtc", "--seconds", "0.0001"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* name : {"main", "idle"}) {
        const nlohmann::json stack = emutest::stackReport(run, name);
        EXPECT_EQ(stack["painted"], false) << stack;
        EXPECT_TRUE(stack["used"].is_null()) << stack;
        EXPECT_EQ(stack["guard_intact"], true) << stack;
    }
    EXPECT_NE(run.err.find("stack main: not painted yet"), std::string::npos) << run.err;
    // Long enough, the stacks are measured as before.
    const EmulatorRun longer = runEmulator({clockview, "--no-rtc", "--seconds", "1"});
    EXPECT_EQ(longer.status, 0) << longer.err;
    for (const char* name : {"main", "idle"}) {
        const nlohmann::json stack = emutest::stackReport(longer, name);
        EXPECT_EQ(stack["painted"], true) << stack;
        EXPECT_GT(stack["used"], 0) << stack;
    }
}

// emulate with its console on a terminal: a pseudo-terminal in a shell's usual cooked mode.
class TerminalRun {
public:
    TerminalRun() : session_({ZEL_EMULATE, emutest::probeImage("probe"), "--no-rtc"}) {}

    pid_t pid() const { return session_.pid(); }
    bool raw() const { return (session_.terminal().c_lflag & (ICANON | ECHO)) == 0; }
    bool cooked() const {
        return (session_.terminal().c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
    }
    // Waits up to two seconds for the terminal to be in the mode asked for.
    bool becomes(bool wantRaw) {
        for (int tries = 0; tries < 200; ++tries) {
            session_.readFor(std::chrono::milliseconds(0));
            if (wantRaw ? raw() : cooked()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int wait() { return session_.wait(std::chrono::seconds(5)); }

private:
    e2e::PtySession session_;
};

// The emulator is its terminal's session leader, in an orphaned process group where the stop
// itself is discarded: the test sees the terminal as a stopped emulator leaves it, then sends
// the continue that a shell's fg would send.
TEST(EmulatorTerminalTest, CtrlZAndFatalSignalsLeaveTheTerminalAsItWas) {
    {
        TerminalRun run;
        ASSERT_TRUE(run.becomes(true)) << "the console is raw while the board runs";
        kill(run.pid(), SIGTSTP);
        EXPECT_TRUE(run.becomes(false)) << "cooked while stopped";
        kill(run.pid(), SIGCONT);
        EXPECT_TRUE(run.becomes(true)) << "raw again after fg";
    }
    for (const int signal : {SIGSEGV, SIGABRT, SIGBUS}) {
        SCOPED_TRACE(signal);
        TerminalRun run;
        ASSERT_TRUE(run.becomes(true));
        kill(run.pid(), signal);
        const int status = run.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(run.cooked());
    }
}

// The chip image is one chip: a time that another program saves while the firmware runs is
// what the firmware reads at its next transfer.
TEST(SharedChipImageTest, ARunningFirmwareReadsATimeAnotherProgramSaved) {
    const std::string clockview = emutest::firmwareImage("clockview");
    ASSERT_TRUE(std::filesystem::exists(clockview)) << clockview << ": build at91sam9xe first";
    const Scratch scratch;
    const std::string image = scratch.path("rtc.img");
    ASSERT_TRUE(
        emutest::writeChipImage(image, emutest::chipRegisters({2000, 2, 29, 12, 34, 56, 2})));
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        sim::ImageLock lock;
        std::string error;
        ASSERT_TRUE(lock.open(image, error) && lock.acquire(error)) << error;
        ASSERT_TRUE(
            sim::saveImage(image,
                           sim::ChipImage{emutest::chipRegisters({2031, 6, 15, 14, 20, 30, 0}),
                                          sim::wallClockNs()},
                           error))
            << error;
    });
    const EmulatorRun run =
        runEmulator({clockview, "--rtc", image, "--realtime", "--seconds", "3"});
    other.join();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::size_t before = run.out.find("Tue, 29 Feb 2000 12:34:5");
    const std::size_t after = run.out.find("Sun, 15 Jun 2031 14:20:3");
    EXPECT_NE(before, std::string::npos) << run.out;
    EXPECT_NE(after, std::string::npos) << run.out;
    EXPECT_LT(before, after);
}

// What the console showed, pass by pass with repeats merged: C for the chip's date, U for the
// uptime's.
std::string passKinds(const std::string& console) {
    std::string kinds;
    std::size_t at = console.find('\r');
    while (at != std::string::npos) {
        const std::size_t next = console.find('\r', at + 1);
        const std::string pass =
            console.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        char kind = 0;
        if (pass.rfind("Tue, 29 Feb 2000 12:3", 0) == 0) kind = 'C';
        if (pass.rfind("Thu, 01 Jan 1970 00:00:0", 0) == 0) kind = 'U';
        if (kind != 0 && (kinds.empty() || kinds.back() != kind)) kinds += kind;
        at = next;
    }
    return kinds;
}

// The lines of a text that contain part.
std::vector<std::string> linesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        if (const std::string line = text.substr(begin, end - begin);
            line.find(part) != std::string::npos) {
            lines.push_back(line);
        }
        begin = end + 1;
    }
    return lines;
}

// An image that another program holds is a chip that another bus master keeps busy: it does
// not answer, the firmware carries on with its uptime and reads the chip again once it is
// free; one line names the holder for each time the chip stays busy. A chip that did not
// answer at power-on is not used until the next start.
struct Spell {
    int fromMs, toMs;  // host time from the run's start; from 0: held before the board starts
};
struct BusySpells {
    const char* name;
    std::vector<Spell> spells;
    const char* passes;  // passKinds of the console
};

void PrintTo(const BusySpells& spells, std::ostream* out) { *out << spells.name; }

class HeldChipImageTest : public ::testing::TestWithParam<BusySpells> {};

TEST_P(HeldChipImageTest, TheChipDoesNotAnswerWhileAnotherProgramHoldsItsImage) {
    using std::chrono::milliseconds;
    const BusySpells& held = GetParam();
    const std::string clockview = emutest::firmwareImage("clockview");
    ASSERT_TRUE(std::filesystem::exists(clockview)) << clockview << ": build at91sam9xe first";
    const Scratch scratch;
    const std::string image = scratch.path("rtc.img");
    ASSERT_TRUE(
        emutest::writeChipImage(image, emutest::chipRegisters({2000, 2, 29, 12, 34, 50, 2})));
    const std::string before = emutest::readFile(image);

    std::vector<pid_t> holders;
    std::optional<StoppedHolder> holder;
    const auto started = std::chrono::steady_clock::now();
    if (held.spells.front().fromMs == 0) {
        holder.emplace(image);
        holders.push_back(holder->pid());
    }
    std::thread other([&] {
        for (const Spell& spell : held.spells) {
            if (spell.fromMs > 0) {
                std::this_thread::sleep_until(started + milliseconds(spell.fromMs));
                holder.emplace(image);
                holders.push_back(holder->pid());
            }
            std::this_thread::sleep_until(started + milliseconds(spell.toMs));
            holder.reset();
        }
    });
    const EmulatorRun run =
        runEmulator({clockview, "--rtc", image, "--realtime", "--seconds", "4.5"});
    other.join();

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(passKinds(run.out), held.passes) << run.out;
    std::vector<std::string> told;
    for (const pid_t pid : holders) {
        told.push_back("emulate: the clock chip did not answer: its image " + image +
                       " is held by process " + std::to_string(pid));
    }
    EXPECT_EQ(linesWith(run.err, "did not answer"), told) << run.err;
    EXPECT_EQ(emutest::readFile(image), before) << "clockview only reads";
}

INSTANTIATE_TEST_SUITE_P(
    Spells, HeldChipImageTest,
    ::testing::Values(BusySpells{"AtPowerOn", {{0, 1200}}, "U"},
                      BusySpells{"AfterStart", {{1000, 2500}}, "CUC"},
                      BusySpells{"TwiceAfterStart", {{800, 1800}, {2600, 3600}}, "CUCUC"}),
    [](const ::testing::TestParamInfo<BusySpells>& info) { return std::string(info.param.name); });

}  // namespace
