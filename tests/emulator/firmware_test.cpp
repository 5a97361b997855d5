// The real firmware images in the emulator, as an operator would use them on the board.
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chip_files.h"
#include "emulator_run.h"
#include "support/console_texts.h"
#include "support/setting_scenarios.h"

namespace {

using emutest::ChipTime;
using emutest::EmulatorRun;
using emutest::runEmulator;
using emutest::Scratch;
using emutest::stackReport;

const std::string& kBanner = texts::kReaderBanner;
constexpr std::size_t kPassLength = 25 + 3;  // the date text and three blanks, after the CR

// Fails (does not skip) when the image has not been built.
#define REQUIRE_IMAGE(path)                    \
    ASSERT_TRUE(std::filesystem::exists(path)) \
        << (path) << " is missing: build the at91sam9xe preset first"

std::string clockview() { return emutest::firmwareImage("clockview"); }
std::string clockset() { return emutest::firmwareImage("clockset"); }

// The date texts of the complete passes of a clockview run, after its banner.
std::vector<std::string> passes(const std::string& out) {
    std::vector<std::string> texts;
    if (!out.starts_with(kBanner)) {
        return texts;
    }
    std::size_t at = kBanner.size();
    while (at < out.size() && out[at] == '\r' && out.size() - at - 1 >= kPassLength) {
        const std::string pass = out.substr(at + 1, kPassLength);
        texts.push_back(pass.substr(0, 25));
        if (pass.substr(25) != "   ") {
            texts.push_back("(bad pass: " + pass + ")");
            break;
        }
        at += 1 + kPassLength;
    }
    return texts;
}

// Seconds since the start of the month of an RFC 1123 text, enough to compare nearby times.
long secondsOf(const std::string& text) {
    if (text.size() != 25) {
        return -1;
    }
    const long day = std::stol(text.substr(5, 2));
    const long hour = std::stol(text.substr(17, 2));
    const long minute = std::stol(text.substr(20, 2));
    const long second = std::stol(text.substr(23, 2));
    return ((day * 24 + hour) * 60 + minute) * 60 + second;
}

// Each pass shows the first time plus one second for every two passes.
void expectOneSecondPerTwoPasses(const std::vector<std::string>& texts) {
    ASSERT_FALSE(texts.empty());
    for (std::size_t k = 0; k < texts.size(); ++k) {
        EXPECT_EQ(secondsOf(texts[k]) - secondsOf(texts[0]), static_cast<long>(k / 2))
            << "pass " << k << ": " << texts[k];
    }
}

// Between interrupts the core sleeps: an image that waits (clockset for a key, clockview between
// its passes) is awake for a small part of the run, not all of it, as a polling one would be.
TEST(FirmwareSleepTest, AWaitingImageSleepsTheCoreBetweenInterrupts) {
    REQUIRE_IMAGE(clockview());
    REQUIRE_IMAGE(clockset());
    for (const std::string& image : {clockview(), clockset()}) {
        const EmulatorRun run = runEmulator({image, "--seconds", "10"});
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(run.report.is_object()) << run.err;
        const double awake = run.report["cpu"]["awake_fraction"];
        EXPECT_LT(awake, 0.01) << image;
        EXPECT_GT(run.report["cpu"]["asleep_s"], 9.9) << image;
    }
}

TEST(ClockviewTest, ShowsTheBannerAndThenThePresetChipAdvancing) {
    REQUIRE_IMAGE(clockview());
    const Scratch scratch;
    const std::string image = scratch.path("rtc.img");
    ASSERT_TRUE(
        emutest::writeChipImage(image, emutest::chipRegisters({2000, 2, 29, 12, 34, 56, 2})));
    const EmulatorRun run = runEmulator({clockview(), "--rtc", image, "--seconds", "10"});
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.out.starts_with(kBanner)) << run.out;
    const std::vector<std::string> texts = passes(run.out);
    ASSERT_GE(texts.size(), 19U) << run.out;
    EXPECT_LE(texts.size(), 21U) << run.out;
    EXPECT_EQ(texts[0], "Tue, 29 Feb 2000 12:34:56");
    expectOneSecondPerTwoPasses(texts);
    EXPECT_EQ(texts[2], "Tue, 29 Feb 2000 12:34:57");
}

TEST(ClockviewTest, WithoutAChipCountsFromTheEpoch) {
    REQUIRE_IMAGE(clockview());
    const EmulatorRun run = runEmulator({clockview(), "--no-rtc", "--seconds", "5"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> texts = passes(run.out);
    ASSERT_GE(texts.size(), 9U) << run.out;
    EXPECT_EQ(texts[0], "Thu, 01 Jan 1970 00:00:00");
    expectOneSecondPerTwoPasses(texts);
}

TEST(ClockviewTest, RunsAreDeterministic) {
    REQUIRE_IMAGE(clockview());
    const EmulatorRun first = runEmulator({clockview(), "--no-rtc", "--seconds", "3"});
    const EmulatorRun second = runEmulator({clockview(), "--no-rtc", "--seconds", "3"});
    EXPECT_EQ(first.out, second.out);
    EXPECT_EQ(first.report["instructions"], second.report["instructions"]);
    EXPECT_GT(first.report["instructions"], 0U);
}

TEST(ClockviewTest, TheRawImageRunsAsTheElfDoes) {
    REQUIRE_IMAGE(clockview());
    std::string bin = clockview();
    bin.replace(bin.size() - 4, 4, ".bin");  // beside the ELF, a mutant's too
    REQUIRE_IMAGE(bin);
    const EmulatorRun elf = runEmulator({clockview(), "--no-rtc", "--seconds", "3"});
    const EmulatorRun raw = runEmulator({bin, "--no-rtc", "--seconds", "3"});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, elf.out);
    EXPECT_EQ(raw.report["instructions"], elf.report["instructions"]);
    // Only the ELF names its painted stacks.
    EXPECT_TRUE(stackReport(elf, "main").is_object());
    EXPECT_TRUE(stackReport(raw, "main").is_null());
}

TEST(FirmwareStackTest, BothThreadsStayInsideTheirStacks) {
    for (const std::string& image : {clockview(), clockset()}) {
        REQUIRE_IMAGE(image);
        const Scratch scratch;
        const EmulatorRun run = runEmulator(
            {image, "--no-rtc", "--seconds", "3", "--input", scratch.write("input", "\r\r\r")});
        EXPECT_EQ(run.status, 0) << image << "\n" << run.err;
        for (const char* stack : {"main", "idle"}) {
            const nlohmann::json use = stackReport(run, stack);
            EXPECT_EQ(use["guard_intact"], true) << image << " " << stack << ": " << use;
            EXPECT_GT(use["used"], 0U) << image << " " << stack << ": " << use;
        }
    }
}

TEST(FirmwareWatchdogTest, ImagesRunPastTheWatchdogPeriodWithoutAReset) {
    // Left running, the watchdog would reset the board at 16 s: a fault in a run that does not
    // expect resets.
    for (const std::string& image : {clockview(), clockset()}) {
        REQUIRE_IMAGE(image);
        const Scratch scratch;
        const EmulatorRun run = runEmulator(
            {image, "--no-rtc", "--seconds", "20", "--input", scratch.write("input", "")});
        EXPECT_EQ(run.status, 0) << image << "\n" << run.err;
        EXPECT_EQ(run.report["resets"], 0) << image;
        EXPECT_EQ(run.report["watchdog_resets"], 0) << image;
    }
}

// The system timer's millisecond, as the firmware's uptime and its display show it. The chip
// may run the PIT at any period; 1 ms is what the firmware must make of it.
constexpr double kTimerTolerance = 1e-4;  // 0.01 %
constexpr double kGridToleranceMs = 0.02;

// The virtual times of the transfers of an I2C trace file, in seconds.
std::vector<double> traceTimes(const std::string& path) {
    std::vector<double> times;
    std::istringstream text(emutest::readFile(path));
    for (std::string line; std::getline(text, line);) {
        times.push_back(std::stod(line.substr(0, line.find(' '))));
    }
    return times;
}

TEST(FirmwareTimerTest, PassesComeAWholeNumberOfMillisecondsApart) {
    REQUIRE_IMAGE(clockview());
    // Each pass reads the chip once when its 500 ms sleep ends on a tick of the system timer:
    // two passes are a whole number of its periods apart, 500 of sleep and a few of work.
    const Scratch scratch;
    const std::string image = scratch.path("rtc.img");
    ASSERT_TRUE(
        emutest::writeChipImage(image, emutest::chipRegisters({2000, 2, 29, 12, 34, 56, 2})));
    const std::string trace = scratch.path("i2c.log");
    const EmulatorRun run =
        runEmulator({clockview(), "--rtc", image, "--seconds", "120", "--trace-i2c", trace});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<double> times = traceTimes(trace);
    ASSERT_GT(times.size(), 200U);
    // The first two are the driver's own read at start and the first pass.
    double periods = 0;
    for (std::size_t k = 2; k + 1 < times.size(); ++k) {
        const double ms = (times[k + 1] - times[k]) * 1000;
        const double whole = std::round(ms);
        EXPECT_GE(whole, 500) << "pass " << k;
        EXPECT_LE(whole, 510) << "pass " << k;
        EXPECT_NEAR(ms, whole, whole * kTimerTolerance) << "pass " << k;
        periods += whole;
    }
    const double span = (times.back() - times[2]) * 1000;
    EXPECT_NEAR(span / periods, 1.0, kTimerTolerance / 10) << span << " ms in " << periods;
    // The timer's periods are whole milliseconds that never drift: every pass keeps the first's
    // place on the millisecond grid, give or take the few instructions it runs first.
    for (std::size_t k = 3; k < times.size(); ++k) {
        const double sinceFirst = (times[k] - times[2]) * 1000;
        EXPECT_NEAR(sinceFirst, std::round(sinceFirst), kGridToleranceMs) << "pass " << k;
    }
}

TEST(FirmwareTimerTest, UptimeKeepsVirtualTimeWithinAPartInTenThousand) {
    REQUIRE_IMAGE(clockview());
    // Without a chip the line shows the uptime. The last pass is printed within its 503 ms
    // before the end, so at 2400.75 s it shows 40:00 when the uptime is right within 0.24 s.
    const EmulatorRun run = runEmulator({clockview(), "--no-rtc", "--seconds", "2400.75"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> texts = passes(run.out);
    ASSERT_GT(texts.size(), 4000U) << run.out.substr(0, 200);
    EXPECT_EQ(texts.back(), "Thu, 01 Jan 1970 00:40:00");
}

// The transfers of an I2C trace file, each without its time.
std::vector<std::string> traceLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream text(emutest::readFile(path));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
}

// clockview with one fault of I2C bus 0; bytes on the bus counted over the run from 1. Its
// first read (register 02h, one byte) is bytes 1-4, the first pass's read bytes 5-14, the
// second pass's read bytes 15-24.
class ClockviewI2cFaultTest : public ::testing::Test {
protected:
    ClockviewI2cFaultTest() {
        EXPECT_TRUE(
            emutest::writeChipImage(image, emutest::chipRegisters({2000, 2, 29, 12, 34, 56, 2})));
    }
    EmulatorRun runWith(const std::string& fault, const std::string& seconds = "3") {
        return runEmulator({clockview(), "--rtc", image, "--seconds", seconds, "--trace-i2c", trace,
                            "--i2c-fault", fault});
    }
    std::vector<std::string> transfers() const { return traceLines(trace); }

    Scratch scratch;
    std::string image = scratch.path("rtc.img");
    std::string trace = scratch.path("i2c.log");
};

TEST_F(ClockviewI2cFaultTest, UnacknowledgedAddressFailsThatReadOnlyAndTheNextWorks) {
    REQUIRE_IMAGE(clockview());
    const EmulatorRun run = runWith("nack-at=15");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = transfers();
    ASSERT_GE(lines.size(), 5U) << run.err;
    EXPECT_EQ(lines[2], "51 nack w r");
    EXPECT_EQ(lines[3], "51 ack w 02 r 57 34 12 29 02 82 00");
    const std::vector<std::string> texts = passes(run.out);
    ASSERT_GE(texts.size(), 5U) << run.out;
    EXPECT_EQ(texts.back().substr(0, 22), "Tue, 29 Feb 2000 12:34");
}

TEST_F(ClockviewI2cFaultTest, ReadStretchedPastItsTimeOutAnswersWhatItGotAndTheBusRecovers) {
    REQUIRE_IMAGE(clockview());
    // 150 ms in the fourth byte of the second pass: the driver gives up after 100 ms with
    // three bytes, sets STOP, and lets the stretched byte end the frame.
    const EmulatorRun run = runWith("stretch=150000@21");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = transfers();
    ASSERT_GE(lines.size(), 4U) << run.err;
    EXPECT_EQ(lines[2], "51 ack w 02 r 56 34 12 29");
    EXPECT_EQ(lines[3], "51 ack w 02 r 57 34 12 29 02 82 00");
}

// The clocks made through the PIO keep bus 0's 100 kHz: standard mode's low and high times.
void expectStandardModeClock(const EmulatorRun& run) {
    const nlohmann::json& bus = run.report["i2c_bus"];
    ASSERT_GT(bus["pio_clocks"], 0) << run.report;
    const std::uint64_t low = bus["pio_shortest_low_ns"];
    const std::uint64_t high = bus["pio_shortest_high_ns"];
    EXPECT_GE(low, 4700U);
    EXPECT_GE(high, 4000U);
    EXPECT_GE(low + high, 10'000U) << "low " << low << " ns, high " << high << " ns";
}

// A slave that holds SCL low in the second pass's read (its fourth byte, 29h) for 400 ms or
// 2 s: the driver gives up, and its bus clear under the stretch never reaches the wires, so
// the slave is left in the byte it sends and holds SDA low (bit 7 is 0) once it lets SCL go.
// Each pass that starts while SCL is still held waits for it in vain, the first after it finds
// SDA held and clears the bus; those passes show the uptime, and the next pass reads the chip.
struct StretchCase {
    const char* fault;
    std::size_t passesOnUptime;
    const char* seconds;
};

class ClockviewStretchTest : public ClockviewI2cFaultTest,
                             public ::testing::WithParamInterface<StretchCase> {};

TEST_P(ClockviewStretchTest, ThePassesUnderTheStretchShowTheUptimeAndTheNextReadsTheChip) {
    REQUIRE_IMAGE(clockview());
    const StretchCase& c = GetParam();
    const EmulatorRun run = runWith(c.fault, c.seconds);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> texts = passes(run.out);
    ASSERT_GE(texts.size(), c.passesOnUptime + 2) << run.out;
    EXPECT_EQ(texts[0].substr(0, 16), "Tue, 29 Feb 2000");
    for (std::size_t k = 1; k <= c.passesOnUptime; ++k) {
        EXPECT_EQ(texts[k].substr(0, 22), "Thu, 01 Jan 1970 00:00") << "pass " << k;
    }
    for (std::size_t k = c.passesOnUptime + 1; k < texts.size(); ++k) {
        EXPECT_EQ(texts[k].substr(0, 16), "Tue, 29 Feb 2000") << "pass " << k;
    }
    const std::vector<std::string> lines = transfers();
    ASSERT_GE(lines.size(), c.passesOnUptime + 3) << run.err;
    EXPECT_EQ(lines[c.passesOnUptime + 2].substr(0, 15), "51 ack w 02 r 5");
    EXPECT_EQ(lines[c.passesOnUptime + 2].size(), 34U) << "seven bytes";
}

INSTANTIATE_TEST_SUITE_P(Stretches, ClockviewStretchTest,
                         ::testing::Values(StretchCase{"stretch=400000@21", 2, "3"},
                                           StretchCase{"stretch=2000000@21", 4, "4"}),
                         [](const ::testing::TestParamInfo<StretchCase>& info) {
                             return info.param.passesOnUptime == 2 ? "Of400ms" : "Of2s";
                         });

TEST_F(ClockviewI2cFaultTest, SlaveStuckBetweenReadsIsClearedAndTheNextReadWorks) {
    REQUIRE_IMAGE(clockview());
    // Stuck from the end of the second pass's read: the third pass cannot start its read; the
    // driver clears the bus, hands the pins back to the TWI, and the fourth pass reads again.
    const EmulatorRun run = runWith("sda-low@24");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.report["i2c_bus"]["cut"], 1) << run.err;
    expectStandardModeClock(run);
    const std::vector<std::string> lines = transfers();
    ASSERT_GE(lines.size(), 5U) << run.err;
    EXPECT_EQ(lines[3], "51 nack w r");
    EXPECT_EQ(lines[4], "51 ack w 02 r 57 34 12 29 02 82 00");
}

TEST_F(ClockviewI2cFaultTest, StuckSdaIsClearedThroughThePioNotCutByAReset) {
    REQUIRE_IMAGE(clockview());
    // The START cannot be made; after its time-out and a second one for the frame to end the
    // driver clocks the slave free and makes a STOP. The chip missed its start-up read, so it
    // is not used until the next start: the clock counts from the epoch.
    const EmulatorRun run = runWith("sda-low");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.report["i2c_bus"]["cut"], 1) << run.err;
    EXPECT_EQ(run.report["i2c_bus"]["pio_clocks"], 10) << "nine, and one in the STOP";
    EXPECT_EQ(run.report["i2c_bus"]["pio_stops"], 1);
    expectStandardModeClock(run);
    const std::vector<std::string> lines = transfers();
    ASSERT_EQ(lines.size(), 1U) << run.err;
    EXPECT_EQ(lines[0], "51 nack w r");
    const std::vector<std::string> texts = passes(run.out);
    ASSERT_FALSE(texts.empty()) << run.out;
    EXPECT_EQ(texts[0], "Thu, 01 Jan 1970 00:00:00");
}

using scenarios::Setting;

std::string answer(const std::string& text) { return scenarios::typedOver(text); }

sim::Pcf8563::Registers chipAt(const scenarios::UtcFields& t) {
    return emutest::chipRegisters({t.year, t.month, t.day, t.hour, t.minute, t.second, t.weekday});
}

class ClocksetTest : public ::testing::TestWithParam<Setting> {
protected:
    EmulatorRun runClockset(const std::string& script) {
        return runEmulator({clockset(), "--rtc", image, "--input", scratch.write("input", script)});
    }

    Scratch scratch;
    std::string image = scratch.path("rtc.img");
};

TEST_P(ClocksetTest, SetsTheChipToTheUtcOfTheAnswersAndClockviewShowsIt) {
    REQUIRE_IMAGE(clockset());
    REQUIRE_IMAGE(clockview());
    const Setting& s = GetParam();
    ASSERT_TRUE(emutest::writeChipImage(image, chipAt(scenarios::kStartingChip)));
    const std::string script = scenarios::zoneKeys(s) + answer(s.date) + answer(s.time);
    const auto started = std::chrono::steady_clock::now();
    const EmulatorRun set = runClockset(script);
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_TRUE(set.out.ends_with(texts::kDoneBanner)) << set.out;

    const sim::Pcf8563::Registers expected = chipAt(s.utc);
    const sim::Pcf8563::Registers saved = emutest::loadChipRegisters(image);
    EXPECT_EQ(std::vector<std::uint8_t>(saved.begin() + 2, saved.begin() + 9),
              std::vector<std::uint8_t>(expected.begin() + 2, expected.begin() + 9));

    // A new run is a power cycle: the chip kept the setting (and counted on meanwhile).
    const EmulatorRun view = runEmulator({clockview(), "--rtc", image, "--seconds", "1"});
    const std::vector<std::string> texts = passes(view.out);
    ASSERT_FALSE(texts.empty()) << view.out;
    const std::vector<std::string> allowed =
        scenarios::shownWithin(s, std::chrono::steady_clock::now() - started);
    ASSERT_EQ(allowed[0], s.shown);
    ASSERT_EQ(allowed[1], s.secondLater);
    EXPECT_THAT(allowed, testing::Contains(texts[0])) << "for " << s.shown;
}

INSTANTIATE_TEST_SUITE_P(Answers, ClocksetTest, ::testing::ValuesIn(scenarios::kSettings),
                         scenarios::nameOf);

TEST_F(ClocksetTest, RefusedDateLeavesTheChipImageByteForByte) {
    REQUIRE_IMAGE(clockset());
    ASSERT_TRUE(emutest::writeChipImage(image, emutest::chipRegisters({2010, 5, 5, 5, 5, 5, 3})));
    const std::string before = emutest::readFile(image);
    const EmulatorRun run = runClockset("\r" + answer("1969/12/31") + answer("10:00:00"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Bad year: 1969 is not within range 1970..2038\r\n"), std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with(texts::kDoneBanner)) << run.out;
    EXPECT_EQ(emutest::readFile(image), before);
}

TEST_F(ClocksetTest, UnacknowledgedByteEndsTheWriteAndTheDialogueGoesOn) {
    REQUIRE_IMAGE(clockset());
    ASSERT_TRUE(emutest::writeChipImage(image, emutest::chipRegisters({2010, 5, 5, 5, 5, 5, 3})));
    // Bytes 1-14 are the two reads at start; the write is 15 (address), 16 (register), 17 on:
    // the minutes byte (18) is not acknowledged.
    const EmulatorRun run = runEmulator(
        {clockset(), "--rtc", image, "--trace-i2c", scratch.path("i2c.log"), "--i2c-fault",
         "nack-at=18", "--input",
         scratch.write("input", answer("+00:00") + answer("2021/01/15") + answer("10:20:30"))});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with("\r\n=*= Done =*=\r\n")) << run.out;
    const std::vector<std::string> lines = traceLines(scratch.path("i2c.log"));
    ASSERT_EQ(lines.size(), 3U) << run.err;
    EXPECT_EQ(lines[2], "51 ack w 02 30 20 r");
    const sim::Pcf8563::Registers saved = emutest::loadChipRegisters(image);
    EXPECT_EQ(saved[sim::Pcf8563::kVlSeconds] & 0x7F, 0x30) << "the seconds went in";
    EXPECT_EQ(saved[sim::Pcf8563::kMinutes], 0x05) << "nothing from the refused byte on";
    EXPECT_EQ(saved[sim::Pcf8563::kYears], 0x10);
}

// A slave that holds SCL low in the read of the defaults (its fifth data byte, the weekday 03h)
// past the driver's first time-out: the dialogue offers the uptime's date. Held 150 ms, the
// byte ends within the driver's second time-out, the frame ends on the wires and the setting
// reaches the chip. Held 2 s, the driver's bus clear is done under the stretch and never
// reaches the wires, the slave is left in the byte it sends, and the setting meets SCL still
// held and is lost as a write to a chip that does not answer is. Either way the next start
// reads the chip. (In between, whether the setting meets the held SCL, the slave's held SDA or
// a freed bus is the driver's timing, which the chip leaves free.)
TEST_F(ClocksetTest, AStretchedReadOffersTheUptimeAndTheChipAnswersAfterIt) {
    REQUIRE_IMAGE(clockset());
    REQUIRE_IMAGE(clockview());
    struct Case {
        const char* fault;
        bool setReachesTheChip;
    };
    for (const Case c : {Case{"stretch=150000@8", true}, Case{"stretch=2000000@8", false}}) {
        ASSERT_TRUE(
            emutest::writeChipImage(image, emutest::chipRegisters({2010, 5, 5, 5, 5, 5, 3})));
        const EmulatorRun run = runEmulator(
            {clockset(), "--rtc", image, "--i2c-fault", c.fault, "--input",
             scratch.write("input", answer("+00:00") + answer("2021/01/15") + answer("10:20:30"))});
        EXPECT_EQ(run.status, 0) << c.fault << ": " << run.err;
        EXPECT_NE(run.out.find(texts::kDatePrompt + "1970/01/01"), std::string::npos)
            << c.fault << ": " << run.out;
        EXPECT_TRUE(run.out.ends_with(texts::kDoneBanner)) << c.fault << ": " << run.out;
        const sim::Pcf8563::Registers saved = emutest::loadChipRegisters(image);
        EXPECT_EQ(saved[sim::Pcf8563::kYears], c.setReachesTheChip ? 0x21 : 0x10) << c.fault;

        const EmulatorRun view = runEmulator({clockview(), "--rtc", image, "--seconds", "1"});
        const std::vector<std::string> shown = passes(view.out);
        ASSERT_FALSE(shown.empty()) << view.out;
        EXPECT_EQ(shown[0].substr(0, 16),
                  c.setReachesTheChip ? "Fri, 15 Jan 2021" : "Wed, 05 May 2010")
            << c.fault;
    }
}

TEST_F(ClocksetTest, NextStartOffersTheDateThatWasSet) {
    REQUIRE_IMAGE(clockset());
    ASSERT_TRUE(emutest::writeChipImage(image, emutest::chipRegisters({2010, 5, 5, 5, 5, 5, 3})));
    ASSERT_EQ(runClockset(answer("+00:00") + answer("2021/01/15") + answer("10:20:30")).status, 0);
    const std::string set = emutest::readFile(image);

    // Only the zone is answered; the run ends while the date is offered, and writes nothing.
    const EmulatorRun next = runClockset("\r");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.out.find(texts::kDatePrompt + "2021/01/15"), std::string::npos) << next.out;
    EXPECT_EQ(emutest::readFile(image), set);
}

}  // namespace
