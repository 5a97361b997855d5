// The probe's interrupts on the emulated board: the core's IRQ entry and return in each state,
// priorities and nesting through the AIC, spurious entries, protect mode, the sleep of a wait
// for interrupt, a missing IRQ stack, and the receiver at the line rate.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/text.h"
#include "emulator/image/elf_image.h"
#include "emulator_run.h"

namespace {

using emutest::EmulatorRun;
using emutest::runEmulator;
using emutest::Scratch;

std::string probe() { return emutest::probeImage("probe"); }

std::uint32_t probeSymbol(const std::string& name) {
    std::string error;
    const std::optional<sim::emu::ElfImage> image = sim::emu::ElfImage::load(probe(), error);
    EXPECT_TRUE(image) << error;
    const std::optional<sim::emu::ElfSymbol> symbol = image ? image->symbol(name) : std::nullopt;
    EXPECT_TRUE(symbol) << name;
    return symbol ? symbol->value & ~1U : 0;
}

EmulatorRun runProbe(const Scratch& scratch, const std::string& script,
                     std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{probe(), "--no-rtc", "--input",
                                       scratch.write("input", script)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runEmulator(arguments);
}

// "0x0020ABCD" as the probe prints it, without the prefix.
std::string hexDigits(std::uint32_t value) { return sim::emu::hex32(value).substr(2); }

constexpr std::uint32_t kModeSvc = 0x13;
constexpr std::uint32_t kThumb = 0x20;
constexpr std::uint32_t kFiqMasked = 0x40;

struct EntryCase {
    const char* script;
    const char* site;  // the instruction that the IRQ comes before
    bool thumb;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.script; }

class InterruptEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(InterruptEntryTest, LinkRegisterIsTheNextInstructionPlusFourAndSubsPcReturnsThere) {
    const EntryCase& c = GetParam();
    const Scratch scratch;
    const EmulatorRun run = runProbe(scratch, std::string(c.script) + "h");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::uint32_t spsr = kModeSvc | kFiqMasked | (c.thumb ? kThumb : 0);
    const std::string lr = "irq lr " + hexDigits(probeSymbol(c.site) + 4) + " spsr ";
    // The flags are the interrupted code's: its mode and state are compared.
    const std::size_t at = run.out.find(lr);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string flags = run.out.substr(at + lr.size(), 6);
    // back 5B: the interrupted code's registers came back, and it went on where it was.
    EXPECT_EQ(run.out, "probe ready\r\n" + lr + flags + hexDigits(spsr).substr(6) +
                           " back 5B\r\nhello\r\n");
}

INSTANTIATE_TEST_SUITE_P(States, InterruptEntryTest,
                         ::testing::Values(EntryCase{"A", "after_enable_arm", false},
                                           EntryCase{"T", "after_enable_thumb", true}),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                             return std::string(info.param.thumb ? "thumb" : "arm");
                         });

struct NestingCase {
    const char* priorities;  // the TWI's, the system controller's, SRCTYPE of both
    const char* log;         // upper case: a handler's entry, lower case: its end
};

void PrintTo(const NestingCase& c, std::ostream* os) { *os << "N" << c.priorities; }

class InterruptNestingTest : public ::testing::TestWithParam<NestingCase> {};

// The TWI's handler runs with interrupts let in and enables the system controller's source:
// only a higher priority comes in then, else it waits for the TWI's EOICR.
TEST_P(InterruptNestingTest, OnlyAHigherPriorityInterruptsAHandler) {
    const NestingCase& c = GetParam();
    const Scratch scratch;
    const EmulatorRun run = runProbe(scratch, std::string("N") + c.priorities + "h");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("probe ready\r\nnest ") + c.log + "\r\nhello\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Priorities, InterruptNestingTest,
    ::testing::Values(NestingCase{"260", "TSt"}, NestingCase{"620", "TtS"},
                      NestingCase{"440", "TtS"},  // the same priority waits too
                      NestingCase{"072", "TSt"},  // SRCTYPE 2 is level-sensitive as well
                      NestingCase{"071", "TSt"},  // edge-triggered internal sources
                      NestingCase{"703", "TtS"}),
    [](const ::testing::TestParamInfo<NestingCase>& info) {
        return std::string("N") + info.param.priorities;
    });

TEST(InterruptProbeTest, SpuriousReadAnswersTheSpuriousVector) {
    const Scratch scratch;
    const EmulatorRun run = runProbe(scratch, "VAh");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string spurious = "spurious " + hexDigits(probeSymbol("probe_irq_spurious"));
    EXPECT_TRUE(run.out.starts_with("probe ready\r\n" + spurious + "\r\nirq lr ")) << run.out;
    EXPECT_TRUE(run.out.ends_with(" back 5B\r\nhello\r\n")) << "its EOICR kept the stack: "
                                                             << run.out;
}

TEST(InterruptProbeTest, ProtectModeHandlerAcknowledgesByWritingIvr) {
    const Scratch scratch;
    const EmulatorRun run = runProbe(scratch, "Ph");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "probe ready\r\nprotect 05 spurious 00\r\nhello\r\n");
}

struct SleepCase {
    const char* script;
    const char* how;
};

void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.script; }

class WaitForInterruptTest : public ::testing::TestWithParam<SleepCase> {};

// A thousand periods of the PIT slept through: virtual time jumps to each interrupt, and the
// core runs only the handler and the loop around the wait.
TEST_P(WaitForInterruptTest, CoreSleepsUntilAnInterruptItCouldTakeWhetherMaskedOrNot) {
    const Scratch scratch;
    const EmulatorRun run = runProbe(scratch, GetParam().script, {"--seconds", "1.5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "probe ready\r\nwoke 000003E8\r\n");
    const double asleep = run.report["cpu"]["asleep_s"];
    const double time = run.report["virtual_time_s"];
    EXPECT_GT(asleep, 0.99) << run.report;
    EXPECT_LT(asleep, 1.001) << run.report;
    EXPECT_NEAR(run.report["cpu"]["awake_fraction"].get<double>(), 1.0 - asleep / time, 1e-9);
    // Awake at 18.432 MHz, a second would be 18 M instructions.
    EXPECT_LT(run.report["instructions"], 200'000U) << run.report;
}

INSTANTIATE_TEST_SUITE_P(Masks, WaitForInterruptTest,
                         ::testing::Values(SleepCase{"Zm", "masked"},
                                           SleepCase{"Zu", "unmasked"}),
                         [](const ::testing::TestParamInfo<SleepCase>& info) {
                             return std::string(info.param.how);
                         });

TEST(InterruptProbeTest, PollingIsAwakeTime) {
    const Scratch scratch;
    const EmulatorRun run = runProbe(scratch, "h", {"--seconds", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.report["cpu"], nlohmann::json::parse(R"({"asleep_s": 0.0,
        "awake_fraction": 1.0})"));
}

TEST(InterruptProbeTest, InterruptWithoutAnIrqStackIsAFaultNamingSpIrqAndThePc) {
    const Scratch scratch;
    const EmulatorRun run = runProbe(scratch, "Q");
    EXPECT_EQ(run.status, 2) << run.err;
    const std::uint32_t pc = probeSymbol("after_enable_arm");
    const std::string expected = "IRQ taken at pc " + sim::emu::hex32(pc) +
                                 ": sp_irq 0x00000000 is outside the SRAM: IRQ mode has no "
                                 "stack set up";
    EXPECT_EQ(run.report["detail"], expected);
    ASSERT_EQ(run.report["faults"].size(), 1U) << run.report;
    EXPECT_EQ(run.report["faults"][0]["register"], "sp_irq");
    EXPECT_EQ(run.report["faults"][0]["pc"], pc);
    EXPECT_NE(run.err.find("emulate: fault: " + expected + "\n"), std::string::npos) << run.err;
}

struct PaceCase {
    const char* pace;
    const char* out;
    unsigned received;
    unsigned lost;
};

void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.pace; }

class ReceiverPaceTest : public ::testing::TestWithParam<PaceCase> {};

// "c" leaves the receiver alone for 10 ms while "0123" follows it on the line.
TEST_P(ReceiverPaceTest, UnreadBytesOverrunAtTheLineRateOnlyAndAreCounted) {
    const PaceCase& c = GetParam();
    const Scratch scratch;
    const EmulatorRun run = runProbe(scratch, "c0123", {"--input-pace", c.pace});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("probe ready\r\n") + c.out);
    EXPECT_EQ(run.report["console"]["received"], c.received) << run.report;
    EXPECT_EQ(run.report["console"]["lost"], c.lost) << run.report;
    EXPECT_EQ(run.report["console"]["sent"], run.out.size());
    EXPECT_EQ(run.report["ending"], "input idle") << "the scripted run still ends by itself";
    EXPECT_NE(run.err.find("  console: " + std::to_string(c.received) + " bytes received, " +
                           std::to_string(c.lost) + " lost, " + std::to_string(run.out.size()) +
                           " sent\n"),
              std::string::npos)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Paces, ReceiverPaceTest,
    ::testing::Values(PaceCase{"line", "rhr 33 overrun\r\n", 2, 3},
                      PaceCase{"typist", "rhr 30 in time\r\n?\r\n?\r\n?\r\n", 5, 0}),
    [](const ::testing::TestParamInfo<PaceCase>& info) { return std::string(info.param.pace); });

TEST(ReceiverPaceOptionTest, RefusesAnUnknownPace) {
    const EmulatorRun run = runEmulator({probe(), "--input-pace", "fast"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--input-pace takes line or typist, not 'fast'"), std::string::npos)
        << run.err;
}

}  // namespace
