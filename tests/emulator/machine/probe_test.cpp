// The emulator driven by the probe images: the console, the fault reports, the exceptions,
// resets, the stack report, the TWI with the clock chip, virtual time and its end rules.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chip_files.h"
#include "emulator/image/elf_image.h"
#include "emulator/core/text.h"
#include "emulator_run.h"

namespace {

using emutest::EmulatorRun;
using emutest::runEmulator;
using emutest::Scratch;
using emutest::stackReport;

// Both the runs and probeSymbol() take the image from here, so an address looked up by its label
// belongs to the very code that ran.
std::string probe() { return emutest::probeImage("probe"); }

// Looks a label up in the ELF symbol table, so that the tests name an instruction instead of
// carrying its address. A failed load or lookup is an EXPECT, since ASSERT cannot be used in a
// function that returns a value; the answer is then 0 and the test goes on.
std::uint32_t probeSymbol(const std::string& name) {
    std::string error;
    const std::optional<sim::emu::ElfImage> image = sim::emu::ElfImage::load(probe(), error);
    EXPECT_TRUE(image) << error;
    // The check on the line before does not stop the function, so an image that failed to load
    // must not be dereferenced here.
    const std::optional<sim::emu::ElfSymbol> symbol = image ? image->symbol(name) : std::nullopt;
    EXPECT_TRUE(symbol) << name;
    return symbol ? symbol->value : 0;
}

// The probe with a console script and no clock chip.
EmulatorRun runProbe(const Scratch& scratch, const std::string& script,
                     std::vector<std::string> more = {}) {
    // The script goes to a file and its path to --input. The name is fixed, so a second run with
    // the same Scratch replaces the script of the first.
    std::vector<std::string> arguments{probe(), "--no-rtc", "--input",
                                       scratch.write("input", script)};
    // Extra options go last. A test that needs more than two idle seconds passes --seconds here.
    arguments.insert(arguments.end(), more.begin(), more.end());
    return runEmulator(arguments);
}

TEST(ProbeConsoleTest, BytesPassRawBothWays) {
    const Scratch scratch;
    // Four bytes give three answers: `h` prints hello, `e` takes the byte after it and prints it
    // in hex, here the carriage return as 0D, and the last `h` prints hello again. A carriage
    // return turned into a line feed on the way in would show as 0A.
    const EmulatorRun run = runProbe(scratch, "he\rh");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "probe ready\r\nhello\r\nbyte 0D\r\nhello\r\n");
    EXPECT_EQ(run.report["resets"], 0);
    EXPECT_EQ(run.report["watchdog_resets"], 0);
    EXPECT_EQ(run.report["ending"], "input idle") << run.report;
    EXPECT_NE(run.err.find("emulate: console input idle"), std::string::npos) << run.err;
}

// Pins the rule that the other scripted runs rely on: without --seconds, a run lives for two
// virtual seconds after the firmware took its last input byte.
TEST(ProbeConsoleTest, ScriptedRunEndsTwoVirtualSecondsAfterTheLastByteWasTaken) {
    const Scratch scratch;
    const EmulatorRun quick = runProbe(scratch, "h");
    ASSERT_EQ(quick.status, 0) << quick.err;
    const double time = quick.report["virtual_time_s"];
    // The single byte is taken soon after the start, so the end lies just past 2.0 s; the margin
    // of 0.2 s leaves room for the boot and the answer.
    EXPECT_GE(time, 2.0);
    EXPECT_LT(time, 2.2);

    // A firmware that stops reading ends the run the same way, with input left over.
    const EmulatorRun busy = runProbe(scratch, "sh");
    EXPECT_EQ(busy.status, 0) << busy.err;
    EXPECT_EQ(busy.out, "probe ready\r\n") << "the minute of sleep is cut short";
    // The two seconds count from the `s`, the last byte that was taken. The `h` behind it is never
    // read and must neither hold the run open nor be answered.
    EXPECT_GE(busy.report["virtual_time_s"], 2.0);
    EXPECT_LT(busy.report["virtual_time_s"], 3.0);
}

TEST(ProbeConsoleTest, SecondsLimitEndsTheRunAtThatVirtualTime) {
    const Scratch scratch;
    // The same script ends before 2.2 s when no limit is given, so reaching 3.5 s shows that
    // --seconds replaces the idle rule rather than adding a second way to end early.
    const EmulatorRun run = runProbe(scratch, "h", {"--seconds", "3.5"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.report["virtual_time_s"], 3.5);
    EXPECT_EQ(run.report["ending"], "time limit");
    EXPECT_EQ(run.report["exit_status"], 0);
    EXPECT_NE(run.err.find("emulate: time limit reached"), std::string::npos) << run.err;
}

TEST(ProbeConsoleTest, SameImageAndInputGiveTheSameRun) {
    const Scratch scratch;
    // The script mixes output, a byte consumed by `e` and a sleep that the end of the run cuts
    // short, so fast-forwarding is part of what has to repeat.
    const EmulatorRun first = runProbe(scratch, "hehs");
    const EmulatorRun second = runProbe(scratch, "hehs");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, second.out);
    // The instruction count is the sharpest of these comparisons: one more turn of a polling loop
    // changes it even where the console output stays the same.
    EXPECT_EQ(first.report["instructions"], second.report["instructions"]);
    EXPECT_EQ(first.report["virtual_time_s"], second.report["virtual_time_s"]);
}

TEST(ProbeTimeTest, PollingSleepIsFastForwarded) {
    const Scratch scratch;
    // The limit has to exceed the minute of sleep. Without it the idle rule would end the run two
    // seconds after the `s`, and neither `slept` nor the second answer would appear.
    const EmulatorRun run = runProbe(scratch, "sh", {"--seconds", "70"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "probe ready\r\nslept\r\nhello\r\n");
    // Run instruction by instruction, a minute at 18.432 MHz would be 1.1e9 instructions.
    EXPECT_LT(run.report["instructions"], 20'000'000U);
    // The timer period is a millisecond, so a minute holds 60 * 1000 = 60,000 of them, and a jump
    // goes no further than the next period.
    EXPECT_GE(run.report["fast_forwards"], 60'000U) << "one jump per timer period at least";
}

TEST(ProbeTimeTest, BusyDelaysOnThePitCountLastTheirTimeAndNoLonger) {
    // The probe waits 2, 6, 58, 576 and 1728 counts of the PIT (1 us to 1.5 ms) in a loop that
    // reads the count, and says how many had passed when each wait ended. Skipping ahead to the
    // next period would stretch the short ones to the end of the millisecond.
    const Scratch scratch;
    // The second `d` starts at another phase of the timer period and must give the same line, so
    // the result cannot depend on where in the period a wait begins.
    const EmulatorRun run = runProbe(scratch, "dd");
    ASSERT_EQ(run.status, 0) << run.err;
    // The counts in hex: 58 is 3A, 576 is 240 and 1728 is 6C0. The last is longer than one period
    // of 1152 counts, so that wait also has to carry over a period's end.
    const std::string line = "delays 00000002 00000006 0000003A 00000240 000006C0\r\n";
    EXPECT_EQ(run.out, "probe ready\r\n" + line + line);
}

TEST(ProbeTimeTest, BranchToItselfCostsNoInstructions) {
    const Scratch scratch;
    // The firmware never leaves this loop, so the limit has to end the run. Thirty seconds at
    // 18.432 MHz are about 553 million cycles; fewer than 100,000 instructions are possible only
    // if the loop is skipped and not stepped through.
    const EmulatorRun run = runProbe(scratch, "l", {"--seconds", "30"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.report["instructions"], 100'000U);
}

TEST(ProbeTimeTest, WatchdogLeftRunningResetsTheBoardEverySixteenSeconds) {
    const Scratch scratch;
    // Resets fall near 16 s and 32 s, and the next would come at 48 s, after the limit of 40 s.
    // That makes three boots, hence three ready lines, and two resets.
    const EmulatorRun run =
        runEmulator({emutest::probeImage("probe_watchdog"), "--no-rtc", "--seconds", "40",
                     "--allow-resets", "--input", scratch.write("input", "")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "probe ready\r\nprobe ready\r\nprobe ready\r\n");
    EXPECT_EQ(run.report["resets"], 2);
    // Equal to the total, so both resets are put down to the watchdog and none to the reset
    // controller.
    EXPECT_EQ(run.report["watchdog_resets"], 2);

    // Not told to expect resets, the run stops at the first with a fault.
    const EmulatorRun strict = runEmulator({emutest::probeImage("probe_watchdog"), "--no-rtc",
                                            "--seconds", "40", "--input", scratch.path("input")});
    EXPECT_EQ(strict.status, 2) << strict.err;
    EXPECT_EQ(strict.out, "probe ready\r\n");
    const std::string detail = strict.report["detail"];
    // Only the start of the time is compared: the digits after 16.0 depend on when exactly the
    // watchdog ran out.
    EXPECT_TRUE(detail.starts_with("the watchdog reset the board at 16.0")) << detail;
    EXPECT_NE(detail.find("WDT_MR was not written with WDDIS"), std::string::npos) << detail;
}

// One script that must stop the run, with the parts of the report it must produce. The test joins
// access, program counter and reason into the full message, so the texts have to match the
// emulator's to the letter.
struct FaultCase {
    const char* script;
    const char* site;    // the label of the offending instruction
    const char* access;  // the report's access text
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failing case would be shown as the raw bytes of its four pointers.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << "script " << c.script << " at " << c.site;
}

class ProbeFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Runs one script to its fault and checks that the JSON report and the text on stderr tell the
// same message. The program counter in it comes from the label in the image, so the case stays
// valid when the probe is rebuilt and its code moves.
TEST_P(ProbeFaultTest, StopsWithTheAccessAndTheProgramCounter) {
    const FaultCase& c = GetParam();
    const Scratch scratch;
    const EmulatorRun run = runProbe(scratch, c.script);
    EXPECT_EQ(run.status, 2) << run.err;
    const std::uint32_t pc = probeSymbol(c.site);
    const std::string expected =
        std::string(c.access) + " at pc " + sim::emu::hex32(pc) + ": " + c.reason;
    EXPECT_EQ(run.report["ending"], "fault");
    EXPECT_EQ(run.report["detail"], expected);
    // An ASSERT, because the next line indexes the list. Exactly one entry also shows that the run
    // stopped at the first fault.
    ASSERT_EQ(run.report["faults"].size(), 1U) << run.report;
    const nlohmann::json& fault = run.report["faults"][0];
    EXPECT_EQ(fault["message"], expected);
    EXPECT_EQ(fault["pc"], pc);
    // The address is a number in each case, also for instruction fetches and waits for interrupt,
    // whose text shows none.
    EXPECT_TRUE(fault["address"].is_number()) << fault;
    const std::string access = c.access;
    // The register is whatever stands in parentheses at the very end of the access text. The
    // search runs from the back because a write shows its value in parentheses first, and the
    // closing one is required because `write of 1 byte (0x00000001) to 0x00200000` has a value but
    // no register.
    if (const std::size_t open = access.rfind(" (");
        open != std::string::npos && access.ends_with(")")) {
        // Two characters open the part and one closes it, so three come off the length: ` (DBGU +
        // 0x48)` gives `DBGU + 0x48`.
        EXPECT_EQ(fault["register"], access.substr(open + 2, access.size() - open - 3));
    } else {
        EXPECT_TRUE(fault["register"].is_null()) << fault;
    }
    EXPECT_NE(run.err.find("emulate: fault: " + expected + "\n"), std::string::npos)
        << "the text report: " << run.err;
}

// Each row is a separate run, since a fault ends it. Two of the reasons carry figures worked out
// from the clock: 32768 / (16 * 10) gives 204 baud, and one cycle at 18.432 MHz lasts 54 ns, less
// than the 70 ns the flash needs. The overrun and the slow console share the same access text and
// differ in reason and label.
INSTANTIATE_TEST_SUITE_P(
    Accesses, ProbeFaultTest,
    ::testing::Values(
        FaultCase{"fa", "at_write_flash", "write of 1 byte (0x00000001) to 0x00200000",
                  "the flash's latch buffer takes aligned 32-bit words only"},
        FaultCase{"fb", "at_read_unmapped", "read of 4 bytes from 0x20000000",
                  "no memory or peripheral at this address"},
        FaultCase{"fc", "at_write_pit_sr",
                  "write of 4 bytes (0x00000001) to 0xFFFFFD34 (PIT + 0x4)",
                  "the register is read-only"},
        FaultCase{"fd", "at_read_dbgu_fnr", "read of 4 bytes from 0xFFFFF248 (DBGU + 0x48)",
                  "no register modelled at this offset"},
        FaultCase{"fe", "at_byte_thr", "write of 1 byte (0x00000041) to 0xFFFFF21C (DBGU + 0x1C)",
                  "peripheral registers take aligned 32-bit accesses only"},
        FaultCase{"ff", "at_read_pioc", "read of 4 bytes from 0xFFFFF808",
                  "no peripheral modelled at this address"},
        FaultCase{"fg", "at_twi_unclocked", "read of 4 bytes from 0xFFFAC020 (TWI + 0x20)",
                  "the TWI is used while its peripheral clock is off (PMC_PCER bit 11)"},
        FaultCase{"fh", "at_read_pcer", "read of 4 bytes from 0xFFFFFC10 (PMC + 0x10)",
                  "the register is write-only"},
        FaultCase{"fi", "at_wdt_twice", "write of 4 bytes (0x3FFF2FFF) to 0xFFFFFD44 (WDT + 0x4)",
                  "WDT_MR can be written only once after reset: the chip ignores this write, so "
                  "the watchdog keeps the mode in force (disabled)"},
        FaultCase{"fj", "at_rstc_key", "write of 4 bytes (0x5A000001) to 0xFFFFFD00 (RSTC + 0x0)",
                  "RSTC_CR written without the key 0xA5 in bits 31:24"},
        FaultCase{"fk", "at_thr_overrun",
                  "write of 4 bytes (0x0000002E) to 0xFFFFF21C (DBGU + 0x1C)",
                  "DBGU_THR written while TXRDY is clear: the byte would be lost"},
        FaultCase{"fl", "at_slow_console",
                  "write of 4 bytes (0x0000002E) to 0xFFFFF21C (DBGU + 0x1C)",
                  "the console runs at 204 baud, not 115200 (MCK 32768 Hz, CD 10)"},
        FaultCase{"fn", "at_flash_too_fast", "instruction fetch from the flash",
                  "EEFC_FMR FWS 0: 1 cycle of MCK 18432000 Hz last 54 ns, shorter than the "
                  "flash's 70 ns access time (set FWS before MCK is raised)"},
        FaultCase{"fo", "at_flash_busy", "instruction fetch from the flash",
                  "the flash controller runs a command (EEFC_FSR FRDY clear); code must not run "
                  "from the flash meanwhile"},
        FaultCase{"fp", "at_wait_for_interrupt", "wait for interrupt (CP15 c7, c0, 4)",
                  "no interrupt source is enabled in the AIC (AIC_IMR 0x00000000): the core "
                  "would never wake"},
        FaultCase{"fq", "at_wait_without_enables", "wait for interrupt (CP15 c7, c0, 4)",
                  "no peripheral of the sources enabled in the AIC (AIC_IMR 0x00000002) enables "
                  "an interrupt of its own (PIT_MR PITIEN, DBGU_IMR, TWI_IMR): the core would "
                  "never wake"},
        FaultCase{"fr", "at_wait_masked_globally", "wait for interrupt (CP15 c7, c0, 4)",
                  "AIC_DCR GMSK masks the interrupt line: the core would never wake"},
        FaultCase{"z", "at_twi_rhr_empty", "read of 4 bytes from 0xFFFAC030 (TWI + 0x30)",
                  "TWI_RHR read while RXRDY is clear"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        // Drops the leading `at_`, so `at_write_flash` becomes the test name `write_flash`. The
        // names must differ from each other, so two rows cannot share a label.
        return std::string(info.param.site).substr(3);
    });

// What the chip allows, though no firmware here does it: each runs on, and the probe answers.
TEST(ProbeLegalTest, AnyPitPeriodAtAnyMasterClockRunsOn) {
    for (const char* script : {"va", "vb", "vc", "vd"}) {
        const Scratch scratch;
        // The `h` at the end is the proof: an answer after `legal` means that the firmware still
        // reads its console with the timer set this way.
        const EmulatorRun run = runProbe(scratch, std::string(script) + "h");
        EXPECT_EQ(run.status, 0) << script << ": " << run.err;
        EXPECT_EQ(run.out, "probe ready\r\nlegal\r\nhello\r\n") << script;
        EXPECT_EQ(run.report["faults"].size(), 0U) << script << ": " << run.report;
    }
}

// An instruction that raises an exception, with the word the probe's trap line uses for it and the
// label where it stands.
struct TrapCase {
    const char* script;
    const char* name;
    const char* site;
};

void PrintTo(const TrapCase& c, std::ostream* os) {
    *os << "script " << c.script << " at " << c.site;
}

class ProbeTrapTest : public ::testing::TestWithParam<TrapCase> {};

// The firmware's own handler prints the trap line, and the emulator ends the run with status 3 on
// seeing it. The address has to be that of the instruction itself. The ARM core leaves a return
// address beyond it, by 4 for an undefined ARM instruction and by 2 for a Thumb one, which is why
// both states have a case.
TEST_P(ProbeTrapTest, ExceptionGoesThroughItsVectorAndTheTrapLineEndsTheRun) {
    const TrapCase& c = GetParam();
    const Scratch scratch;
    const EmulatorRun run = runProbe(scratch, c.script);
    const std::string trap = std::string(c.name) + " at " + sim::emu::hex32(probeSymbol(c.site));
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(run.out.ends_with("\r\n*** trap: " + trap + "\r\n")) << run.out;
    EXPECT_EQ(run.report["ending"], "trap");
    EXPECT_EQ(run.report["detail"], trap);
    EXPECT_EQ(run.report["exit_status"], 3);
}

// A breakpoint instruction has no vector of its own on ARM: it enters through the prefetch abort,
// hence the word in the third row.
INSTANTIATE_TEST_SUITE_P(Exceptions, ProbeTrapTest,
                         ::testing::Values(TrapCase{"u", "undefined", "at_undefined_arm"},
                                           TrapCase{"U", "undefined", "at_undefined_thumb"},
                                           TrapCase{"b", "prefetch", "at_breakpoint"}),
                         [](const ::testing::TestParamInfo<TrapCase>& info) {
                             return std::string(info.param.site).substr(3);
                         });

TEST(ProbeFlashTest, WordsIntoTheFlashFillTheLatchAndThePageCommandProgramsThem) {
    const Scratch scratch;
    // Programmed twice, across a reset: the flash keeps what the first run wrote. The line
    // goes on while the probe programs and while it restarts: spaces fill that time.
    const EmulatorRun run =
        runProbe(scratch, "p" + std::string(100, ' ') + "x" + std::string(16, ' ') + "p");
    // No --allow-resets is given and the status is still 0: a reset that the firmware asks for is
    // not a fault, unlike one by the watchdog.
    EXPECT_EQ(run.status, 0) << run.err;
    // The first word of each flash line is what stood there before programming: FFFFFFFF, the
    // erased state, in the first boot and 11223344, left by that boot, in the second.
    EXPECT_EQ(run.out,
              "probe ready\r\nflash FFFFFFFF 11223344 112233C3\r\n"
              "probe ready\r\nflash 11223344 11223344 112233C3\r\n");
}

// Sequences that break the controller's rules stop the run where the firmware waits or acts.
TEST(ProbeTwiRuleTest, TransfersMustEndWithStopAndNotBeCut) {
    const Scratch scratch;
    const std::string image = scratch.path("rtc.img");
    // Registers for 29 February 2000, 12:34:56, a Tuesday. The chip has to be there and
    // acknowledge, or the transfers would end with a NACK before a rule could be broken.
    ASSERT_TRUE(
        emutest::writeChipImage(image, emutest::chipRegisters({2000, 2, 29, 12, 34, 56, 2})));
    const struct {
        const char* script;
        const char* fault;
    } cases[] = {
        {"W",
         "(TWI + 0x20) at pc 0x%: the firmware waits on TWI_SR, but the write's last byte went "
         "out and STOP is not set: the controller holds the bus until the next byte or STOP, "
         "TXCOMP cannot come"},
        {"R",
         "(TWI + 0x20) at pc 0x%: the firmware waits on TWI_SR, but the read goes on while STOP "
         "is not set: set STOP before the last byte (START with STOP for a one-byte read)"},
        {"S",
         "(TWI + 0x0) at pc 0x%: SWRST while a TWI transfer is under way (TXCOMP clear) cuts "
         "the bus mid-frame: reset the controller only when TXCOMP is set or after clearing the "
         "bus"},
    };
    for (const auto& c : cases) {
        const EmulatorRun run =
            runEmulator({probe(), "--rtc", image, "--input", scratch.write("input", c.script)});
        EXPECT_EQ(run.status, 2) << c.script << "\n" << run.err;
        // The program counter differs by case: everything but its digits is compared.
        const std::string fault = c.fault;
        // The `%` splits the expected text into the part before the digits of the program counter
        // and the part after them. The second search starts where the first part was found, so a
        // matching tail earlier in the output does not count.
        const std::size_t wild = fault.find('%');
        const std::size_t at = run.err.find(fault.substr(0, wild));
        ASSERT_NE(at, std::string::npos) << c.script << "\n" << run.err;
        EXPECT_NE(run.err.find(fault.substr(wild + 1), at), std::string::npos) << c.script << "\n"
                                                                               << run.err;
    }
}

TEST(ProbeExceptionTest, SoftwareInterruptReturnsToTheCaller) {
    const Scratch scratch;
    // The `h` after the `i` checks more than the return itself: the firmware must still be able to
    // read and write its console once the handler is done.
    const EmulatorRun run = runProbe(scratch, "ih");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "probe ready\r\nswi taken\r\nback from swi\r\nhello\r\n");
}

TEST(ProbeResetTest, ResetControllerRestartsTheBoardFromItsVector) {
    const Scratch scratch;
    // What the line sends while the board restarts is lost: spaces fill that time.
    const EmulatorRun run = runProbe(scratch, "hx" + std::string(16, ' ') + "h");
    // The run was not told to expect resets, yet it passes: stopping at a reset is for the
    // watchdog's, not for one requested through the reset controller.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "probe ready\r\nhello\r\nprobe ready\r\nhello\r\n");
    EXPECT_EQ(run.report["resets"], 1);
    EXPECT_EQ(run.report["watchdog_resets"], 0);
}

TEST(ProbeStackTest, HighWaterIsTheLowestWordThatLostItsPaint) {
    const Scratch scratch;
    const EmulatorRun quiet = runProbe(scratch, "h");
    const EmulatorRun marked = runProbe(scratch, "k");
    EXPECT_EQ(marked.status, 0) << marked.err;
    // Use is counted from the top of the stack down to the lowest word that no longer holds paint.
    // For 700 of 1024 bytes that word lies 324 bytes above the bottom, however little was written
    // between it and the top.
    EXPECT_EQ(stackReport(marked, "main"),
              nlohmann::json::parse(
                  R"({"name": "main", "size": 1024, "painted": true, "used": 700,
                      "guard_intact": true})"));
    EXPECT_EQ(stackReport(marked, "idle"),
              nlohmann::json::parse(
                  R"({"name": "idle", "size": 512, "painted": true, "used": 128,
                      "guard_intact": true})"));
    // An ordinary run uses some of the main stack but less than 700 bytes, so the 700 above comes
    // from the `k` command and not from the firmware's normal depth.
    EXPECT_GT(stackReport(quiet, "main")["used"], 0U) << quiet.report;
    EXPECT_LT(stackReport(quiet, "main")["used"], 700U) << quiet.report;
    EXPECT_EQ(stackReport(quiet, "idle")["used"], 0);
    EXPECT_EQ(stackReport(quiet, "idle")["guard_intact"], true);
}

TEST(ProbeStackTest, OverwrittenGuardFailsTheRun) {
    const Scratch scratch;
    const EmulatorRun run = runProbe(scratch, "g");
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(run.report["exit_status"], 4);
    // The guard is judged apart from the depth: the stack above it still has its paint and counts
    // as unused, and the run fails all the same.
    EXPECT_EQ(stackReport(run, "idle")["used"], 0);
    EXPECT_EQ(stackReport(run, "idle")["guard_intact"], false);
    EXPECT_NE(run.err.find("stack idle: 0 of 512 bytes used, guard overwritten (0x00000000)"),
              std::string::npos)
        << "the text report names the word: " << run.err;
}

class ProbeChipTest : public ::testing::Test {
protected:
    // Like runProbe(), but with the clock chip on the bus and its state in `image`. Whether that
    // file exists beforehand is up to each test.
    EmulatorRun runWithChip(const std::string& script, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{probe(), "--rtc", image, "--input",
                                           scratch.write("input", script)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return runEmulator(arguments);
    }

    Scratch scratch;
    // Declared after `scratch` because its initializer calls it; members are built in the order of
    // their declaration.
    std::string image = scratch.path("rtc.img");
};

TEST_F(ProbeChipTest, ReadsTheRegistersOfThePresetChip) {
    ASSERT_TRUE(
        emutest::writeChipImage(image, emutest::chipRegisters({2000, 2, 29, 12, 34, 56, 2})));
    const std::string trace = scratch.path("i2c.log");
    const EmulatorRun run = runWithChip("r", {"--trace-i2c", trace});
    EXPECT_EQ(run.status, 0) << run.err;
    // The chip's order from register 2 on, in BCD: seconds 56, minutes 34, hours 12, day 29,
    // weekday 2, month 82, which is February with the century bit set, and year 00.
    EXPECT_EQ(run.out, "probe ready\r\nread 56 34 12 29 02 82 00\r\n");
    // Setting the register address and reading after the repeated start are one transfer: one byte
    // out, the register number, and seven in.
    EXPECT_EQ(run.report["i2c"], nlohmann::json::parse(R"({"transfers": 1, "acked": 1,
        "nacked": 0, "bytes_written": 1, "bytes_read": 7})"));
    const std::string lines = emutest::readFile(trace);
    EXPECT_THAT(lines,
                testing::MatchesRegex("[0-9]+\\.[0-9]{9} 51 ack w 02 r 56 34 12 29 02 82 00\n"));
}

TEST_F(ProbeChipTest, WriteIsSavedToTheImageAtOnce) {
    ASSERT_TRUE(
        emutest::writeChipImage(image, emutest::chipRegisters({2000, 2, 29, 12, 34, 56, 2})));
    const EmulatorRun run = runWithChip("wr");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "probe ready\r\nwritten\r\nread 07 06 05 04 04 83 21\r\n");
    const sim::Pcf8563::Registers saved = emutest::loadChipRegisters(image);
    // Registers 2 to 8 hold the time. The run lasts two virtual seconds beyond the last command,
    // and the image still says second 07: it has the state at the write, not at the end of the
    // run.
    EXPECT_EQ(std::vector<std::uint8_t>(saved.begin() + 2, saved.begin() + 9),
              (std::vector<std::uint8_t>{0x07, 0x06, 0x05, 0x04, 0x04, 0x83, 0x21}));
}

TEST_F(ProbeChipTest, OtherAddressesAndAMissingChipDoNotAcknowledge) {
    ASSERT_TRUE(
        emutest::writeChipImage(image, emutest::chipRegisters({2000, 2, 29, 12, 34, 56, 2})));
    const std::string trace = scratch.path("i2c.log");
    // The `n` command addresses 0x52, where no slave answers although the chip is on the bus. The
    // option is given in its `=` form here, the other spelling the emulator accepts.
    const EmulatorRun other = runWithChip("n", {"--trace-i2c=" + trace});
    EXPECT_EQ(other.out, "probe ready\r\nnack\r\n");
    EXPECT_THAT(emutest::readFile(trace), testing::MatchesRegex("[0-9.]+ 52 nack w r\n"));

    // runProbe() passes --no-rtc, so the chip's own address is not acknowledged either. The probe
    // reports the NACK and takes its next command instead of hanging.
    const EmulatorRun absent = runProbe(scratch, "rw");
    EXPECT_EQ(absent.status, 0) << absent.err;
    EXPECT_EQ(absent.out, "probe ready\r\nnack\r\nnack\r\n");
    EXPECT_EQ(absent.report["i2c"]["transfers"], 2);
    EXPECT_EQ(absent.report["i2c"]["nacked"], 2);
    EXPECT_EQ(absent.report["i2c"]["bytes_read"], 0);
}

TEST_F(ProbeChipTest, MissingImageIsAFreshChipAndIsCreated) {
    const EmulatorRun run = runWithChip("r");
    EXPECT_EQ(run.status, 0) << run.err;
    // The seconds register carries the voltage-low flag in its top bit, so its first hex digit is
    // 8 or more; a chip that starts afresh has it set with the seconds still below 10.
    EXPECT_TRUE(run.out.starts_with("probe ready\r\nread 8")) << "voltage-low set: " << run.out;
    const sim::Pcf8563::Registers saved = emutest::loadChipRegisters(image);
    EXPECT_NE(saved[sim::Pcf8563::kVlSeconds] & sim::Pcf8563::kVoltageLow, 0);
}

TEST_F(ProbeChipTest, RefusedImageStopsBeforeRunningAndIsLeftAlone) {
    const std::string garbage = "not a chip image at all, just words";
    // The same name as in `image`, so the emulator is handed this text as the chip's state.
    scratch.write("rtc.img", garbage);
    const EmulatorRun run = runWithChip("w");
    EXPECT_EQ(run.status, 1);
    // No ready line: the image is checked before the firmware executes. The `w` in the script
    // would have changed the file had the run begun.
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(image), std::string::npos) << "the message names the file: " << run.err;
    EXPECT_EQ(emutest::readFile(image), garbage);
}

// A command line that must be refused and a part of the message it must give. Messages are
// searched for as substrings, so a row may state only the part that matters.
struct UsageCase {
    std::vector<std::string> arguments;
    const char* message;
    bool badUsage = true;  // exit status 2; else 1, cannot run
};

TEST(EmulatorUsageTest, RefusesWhatItCannotRun) {
    const Scratch scratch;
    // A well-formed ELF file for the wrong machine, made by copying the executable named by
    // ZEL_EMULATE. It gets past the check for the format and fails at the one for the
    // architecture.
    const std::string notArm = scratch.write("host.elf", emutest::readFile(ZEL_EMULATE));
    // Empty, so it already fails the check for the ELF format.
    const std::string outsideFlash = scratch.write("text.elf", "");
    // The rows on options name a good image, so that only the option can be the reason for the
    // refusal. The busy factor is tried just outside both ends of 1 to 1000 and with a letter
    // after a valid digit.
    const UsageCase cases[] = {
        {{}, "emulate: no image given"},
        {{probe(), "--seconds", "soon"},
         "--seconds needs a positive number of seconds, not 'soon'"},
        {{probe(), "--seconds", "-1"}, "--seconds needs a positive number"},
        {{probe(), "--rtc", "x.img", "--no-rtc"}, "--rtc and --no-rtc exclude each other"},
        {{probe(), "--fast"}, "emulate: unknown option '--fast'\nTry 'emulate --help'.\n"},
        {{probe(), "--flash-busy-factor", "0"},
         "--flash-busy-factor needs a whole number, 1 .. 1000, not '0'"},
        {{probe(), "--flash-busy-factor", "1001"}, "--flash-busy-factor needs a whole number"},
        {{probe(), "--flash-busy-factor", "2x"}, "--flash-busy-factor needs a whole number"},
        {{probe(), "--monitor-fault", "drop-reply-after=#"},
         "--monitor-fault takes drop-reply=N, drop-reply-after=COMMAND or flip-byte=ADDR"},
        {{probe(), "--monitor-fault", "drop-reply-after=N"}, "--monitor-fault takes"},
        {{notArm, "--no-rtc"}, "not a 32-bit little-endian ARM executable", false},
        {{outsideFlash, "--no-rtc"}, "not an ELF file", false},
        {{scratch.path("none.elf"), "--no-rtc"}, "cannot be opened", false},
    };
    for (const UsageCase& c : cases) {
        const EmulatorRun run = runEmulator(c.arguments);
        EXPECT_EQ(run.status, c.badUsage ? 2 : 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
