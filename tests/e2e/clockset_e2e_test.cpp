/*
 * Plays the clock-setting dialogue through a pseudo-terminal or a pipe and checks the transcript,
 * the exit status and the chip image left behind. A test of a setting first writes a known moment
 * to the image, then answers the zone, date and time questions, and reads the result back as
 * registers or through clockview. Both programs work on the same image file, so the setting has to
 * be finished before clockview is started. Register dates are turned into seconds so that
 * comparisons can allow for the time that passes while the programs run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <string>

#include "e2e_fixture.h"
#include "pcf8563/chip_date.h"
#include "pty_session.h"
#include "support/console_texts.h"
#include "support/setting_scenarios.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Printed after a refused date as well as after a setting, so it marks the end of the dialogue and
// not its success.
const std::string& kClosing = texts::kDoneBanner;
using texts::kAccepted;
using texts::kDatePrompt;
using texts::kTimePrompt;
using texts::kZonePrompt;

// Seconds since 1970 of a chip's registers (20yy with the century flag), for comparisons.
long chipSeconds(const sim::Pcf8563::Registers& r) {
    // The fields become int so that the month shift below is signed arithmetic.
    const sim::ChipDate date = sim::decodeChipDate(r);
    const int year = static_cast<int>(date.year);
    const int month = static_cast<int>(date.month);
    const int day = static_cast<int>(date.day);
    // Days from civil, Gregorian (exact for 1970..2099).
    const int y = month <= 2 ? year - 1 : year;
    // Years are counted from March, which puts the leap day last: January 1970 belongs to year
    // 1969, giving era 4 and yoe 369.
    const int era = y / 400;
    const int yoe = y - era * 400;
    // Days since 1 March: 0 for 1 March itself, and (153 * 10 + 2) / 5 + 0 = 306 for 1 January.
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    // 719468 is what the sum gives for 1970-01-01: 584388 + 134685 + 92 - 3 + 306, so that day
    // becomes 0.
    const long days = era * 146097L + yoe * 365L + yoe / 4 - yoe / 100 + doy - 719468L;
    return days * 86400 + date.hour * 3600L + date.minute * 60L + date.second;
}

// Backspaces to clear a default before typing over it, one for each character: 6 for the zone, 10
// for the date, 8 for the time.
std::string erase(std::size_t count) { return std::string(count, '\b'); }

class ClocksetE2eTest : public HostBoardTest {
protected:
    std::vector<std::string> clockset() { return {CLOCKSET_EXE, "--rtc", image}; }
    std::vector<std::string> clockview() { return {CLOCKVIEW_EXE, "--rtc", image}; }

    // Answers each question when its prompt has appeared; ends at the closing banner.
    std::string dialogue(const std::string& zoneKeys, const std::string& dateKeys,
                         const std::string& timeKeys) {
        // Each wait must succeed before the next keys are sent, since the defaults appear only as
        // the dialogue reaches them.
        PtySession session(clockset());
        EXPECT_TRUE(session.readUntilContains(kZonePrompt + "+05:00"));
        session.type(zoneKeys);
        EXPECT_TRUE(session.readUntilContains(kDatePrompt));
        if (session.output().find(kClosing) == std::string::npos) {
            // The prompt alone is not enough: its default, such as 2024/03/15, must be out in
            // full, 10 characters, before keys that erase it are typed.
            EXPECT_TRUE(session.readUntil([](const std::string& out) {
                return out.size() >= 10 &&
                       out.rfind(kDatePrompt) + kDatePrompt.size() + 10 <= out.size();
            }));
            session.type(dateKeys);
        }
        // A refused date leads straight to the closing banner, so either text ends this wait, and
        // timeKeys go unused when no time prompt came.
        EXPECT_TRUE(session.readUntil([](const std::string& out) {
            return out.find(kClosing) != std::string::npos ||
                   out.find(kTimePrompt) != std::string::npos;
        }));
        // As with the date, waits for the whole default, here the 8 characters of HH:MM:SS.
        if (session.output().find(kTimePrompt) != std::string::npos) {
            EXPECT_TRUE(session.readUntil([](const std::string& out) {
                return out.rfind(kTimePrompt) + kTimePrompt.size() + 8 <= out.size();
            }));
            session.type(timeKeys);
        }
        EXPECT_TRUE(session.readUntilContains(kClosing));
        // The program halts after the banner instead of exiting, so it has to be interrupted
        // before wait() can collect it.
        session.interrupt();
        EXPECT_NE(session.wait(), -1);
        return session.output();
    }

    // Returns the first 29 characters after the banner: a carriage return, 25 characters of date
    // and time, and what follows them.
    std::string clockviewFirstPass() {
        PtySession session(clockview());
        const std::string& banner = texts::kReaderBanner;
        EXPECT_TRUE(session.readUntil(
            [&](const std::string& out) { return out.size() >= banner.size() + 29; }));
        session.interrupt();
        session.wait();
        return session.output().substr(banner.size(), 29);
    }
};

TEST_F(ClocksetE2eTest, AcceptingEveryDefault) {
    // 2024-03-15 19:07:33 UTC is 14:07:33 standard time at +05:00.
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    const long before = chipSeconds(readChip());
    const std::string out = dialogue("\r", "\r", "\r");
    // The whole transcript must match. Only the last digit of the time is free, 33 to 35, because
    // seconds may pass before the time question is reached.
    const std::regex transcript(
        "\r\n=\\*= Real-time clock writer =\\*=\r\n" +
        std::string("Enter time zone in format HH:MM    : ") +
        "\\+05:00\r\r\nEnter date, use format YYYY/MM/DD  : 2024/03/15\r\r\n"
        "Enter time, use 24h format HH:MM:SS: 14:07:3[3-5]\r\r\n\r\n=\\*= Done =\\*=\r\n");
    EXPECT_TRUE(std::regex_match(out, transcript)) << out;
    const long after = chipSeconds(readChip());
    EXPECT_GE(after - before, -1) << "only the seconds spent answering are lost";
    EXPECT_LE(after - before, 1);
}

TEST_F(ClocksetE2eTest, ChangingOnlyTheZoneKeepsTheUtcTime) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    const long before = chipSeconds(readChip());
    // The date and time defaults follow from the zone just typed, 19:07:33 plus 5:30 being
    // 00:37:33, so accepting them must give back the same UTC.
    const std::string out = dialogue(erase(6) + "-05:30\r", "\r", "\r");
    EXPECT_THAT(out, HasSubstr(kDatePrompt + "2024/03/16" + kAccepted))
        << "00:37 the next day at -05:30";
    const long after = chipSeconds(readChip());
    EXPECT_GE(after - before, -1);
    EXPECT_LE(after - before, 1);
}

TEST_F(ClocksetE2eTest, FullSettingIsShownByClockviewAndSurvivesRestarts) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    dialogue("\r", erase(10) + "2030/06/15\r", erase(8) + "10:20:30\r");
    // Daylight time in June: UTC is four hours ahead.
    EXPECT_EQ(clockviewFirstPass().substr(0, 25), "\rSat, 15 Jun 2030 14:20:3");
    EXPECT_EQ(clockviewFirstPass().substr(0, 25), "\rSat, 15 Jun 2030 14:20:3")
        << "after a restart";

    // A new run must offer the stored date as its default, converted back to local time.
    PtySession again(clockset());
    EXPECT_TRUE(again.readUntilContains(kZonePrompt + "+05:00"));
    again.type("\r");
    EXPECT_TRUE(again.readUntilContains(kDatePrompt + "2030/06/15"));
}

TEST_F(ClocksetE2eTest, RefusedDateLeavesTheImageAsItWas) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    const std::string before = fileBytes();
    // No time keys are given, because the time question is not reached.
    const std::string out = dialogue("\r", erase(10) + "1969/12/31\r", "");
    EXPECT_THAT(out, HasSubstr("1969/12/31\r\r\nBad year: 1969 is not within range 1970..2038\r\n" +
                               kClosing));
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(ClocksetE2eTest, HaltsWithoutBurningTheProcessor) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    PtySession session(clockset());
    ASSERT_TRUE(session.readUntilContains(kZonePrompt));
    session.type("\r\r\r");
    ASSERT_TRUE(session.readUntilContains(kClosing));
    // Leaves the halted program idle for 1.5 s; a busy loop would use about that much processor
    // time, well over the 0.5 s allowed below.
    session.readFor(1500ms);
    // A zero timeout only polls, and -1 means that the program has not ended.
    EXPECT_EQ(session.wait(0ms), -1) << "still halted";
    session.interrupt();
    ASSERT_NE(session.wait(), -1);
    EXPECT_LT(session.cpuSeconds(), 0.5);

    // Without a terminal, the end of console input powers the board off.
    const PipeRun run = runWithoutTerminal(clockset(), "\r\r\r", 10s);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    EXPECT_THAT(run.output, testing::EndsWith(kClosing));
}

// The exit status tells a script whether the chip was set: 0 once the setting's write reached
// the chip, 3 when the dialogue ended without it.
TEST_F(ClocksetE2eTest, TheExitStatusTellsWhetherTheChipWasSet) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string input;
        int status;
    };
    // A refused zone does not end the dialogue: the next two returns accept the date and time, so
    // the status is 0. The moment that cannot be held, 2038-01-19 23:00 at +05:00, is 04:00 UTC
    // the next day, past the limit of 03:14:07 on the 19th.
    const Case cases[] = {
        {"every default accepted", {}, "\r\r\r", 0},
        {"a refused date", {}, "\r" + erase(10) + "1969/12/31\r", 3},
        {"a refused zone, then the defaults", {}, erase(6) + "13:00\r\r\r", 0},
        {"a moment the clock cannot hold",
         {},
         "\r" + erase(10) + "2038/01/19\r" + erase(8) + "23:00:00\r",
         3},
        {"the input ends before the time", {}, "\r\r", 3},
        {"no input at all", {}, "", 3},
        {"no chip to write", {"--no-rtc"}, "\r\r\r", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
        const std::string before = fileBytes();
        std::vector<std::string> argv = {CLOCKSET_EXE};
        // The image is named only when a case has no options of its own, so --no-rtc runs without
        // it.
        if (c.options.empty()) argv.insert(argv.end(), {"--rtc", image});
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const PipeRun run = runWithoutTerminal(argv, c.input, 10s);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.status)
            << run.status << " " << run.output;
        // The file is compared only where the program was given it and must not have set it.
        if (c.status == 3 && c.options.empty()) {
            EXPECT_EQ(fileBytes(), before);
        }
    }
    // A terminal that hangs up: after the setting 0, before it 3.
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "hung up after the setting" : "hung up before it");
        PtySession session(clockset());
        ASSERT_TRUE(session.readUntilContains(kZonePrompt));
        if (answered) {
            session.type("\r\r\r");
            ASSERT_TRUE(session.readUntilContains(kClosing));
        }
        // The signal goes directly to the program, while the session stays open to collect its
        // status.
        kill(session.pid(), SIGHUP);
        const int status = session.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (answered ? 0 : 3)) << status;
    }
}

TEST_F(ClocksetE2eTest, HelpTellsTheExitStatuses) {
    const PipeRun run = runWithoutTerminal({CLOCKSET_EXE, "--help"}, "", 5s);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    EXPECT_THAT(run.output, HasSubstr("Ctrl-C or the end of input powers the board off.\n"));
    EXPECT_THAT(run.output, HasSubstr("Exit status: 0 the clock chip was set,"));
    EXPECT_THAT(run.output, HasSubstr(", 3 the dialogue ended without setting the chip"));
}

// The settings that the firmware images are also given in the board emulator.
class ClocksetSettingTest : public ClocksetE2eTest,
                            public ::testing::WithParamInterface<scenarios::Setting> {};

TEST_P(ClocksetSettingTest, SetsTheUtcOfTheAnswersAndClockviewShowsIt) {
    const scenarios::Setting& s = GetParam();
    const scenarios::UtcFields& from = scenarios::kStartingChip;
    writeChip(chipHolding(static_cast<int>(from.year), static_cast<int>(from.month),
                          static_cast<int>(from.day), static_cast<int>(from.hour),
                          static_cast<int>(from.minute), static_cast<int>(from.second)));
    // Taken before the dialogue, so that the time allowed below covers both the setting and the
    // reading.
    const auto started = std::chrono::steady_clock::now();
    dialogue(scenarios::zoneKeys(s), scenarios::typedOver(s.date), scenarios::typedOver(s.time));

    const auto& u = s.utc;
    const sim::Pcf8563::Registers expected =
        chipHolding(static_cast<int>(u.year), static_cast<int>(u.month), static_cast<int>(u.day),
                    static_cast<int>(u.hour), static_cast<int>(u.minute),
                    static_cast<int>(u.second));
    const sim::Pcf8563::Registers held = readChip();
    // Checked on its own, because chipSeconds leaves the weekday out.
    EXPECT_EQ(held[6], expected[6]) << "weekday";
    const long drift = chipSeconds(held) - chipSeconds(expected);
    // Has to be read before the elapsed time is taken in the next statement, or a slow start of
    // clockview would not be allowed for.
    const std::string shown = clockviewFirstPass().substr(1, 25);
    const std::vector<std::string> allowed =
        scenarios::shownWithin(s, std::chrono::steady_clock::now() - started);
    // The chip may be ahead of the answers by fewer seconds than there are allowed texts, but
    // never behind them.
    EXPECT_TRUE(drift >= 0 && drift < static_cast<long>(allowed.size()))
        << drift << " s from the answers";
    // Ties the computed texts to the two written out in the scenario, so that an error in
    // computing them cannot excuse a wrong display.
    ASSERT_EQ(allowed[0], s.shown);
    ASSERT_EQ(allowed[1], s.secondLater);
    EXPECT_THAT(allowed, testing::Contains(shown));
}

INSTANTIATE_TEST_SUITE_P(Answers, ClocksetSettingTest, ::testing::ValuesIn(scenarios::kSettings),
                         scenarios::nameOf);

}  // namespace
}  // namespace e2e
