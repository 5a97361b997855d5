/*
 * Runs the clockview program on a scratch chip image, on a pseudo-terminal or without one, and
 * checks the bytes it shows, its exit status, its messages and its I2C trace. A test that needs a
 * given time writes the chip before it starts the program, then waits until enough output has come
 * before it looks at any. Output is taken as the banner followed by blocks of 29 characters, so
 * one stray byte would shift the later blocks. The chip runs on in real time, so date checks on a
 * running clock leave out the last digit of the seconds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "e2e_fixture.h"
#include "pty_session.h"
#include "support/console_texts.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string& kBanner = texts::kReaderBanner;
// One carriage return, 25 characters of date and time and three trailing spaces make the 29 that
// passes() and passesSeen() count in.
const std::regex kPass("\r[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d   ");

class ClockviewE2eTest : public HostBoardTest {
protected:
    std::vector<std::string> clockview(std::vector<std::string> options = {}) {
        options.insert(options.begin(), CLOCKVIEW_EXE);
        return options;
    }
    std::vector<std::string> withImage() { return clockview({"--rtc", image}); }

    // The passes after the banner: each must be exactly 29 characters.
    static std::vector<std::string> passes(const std::string& out) {
        std::vector<std::string> found;
        // A pass still arriving is left out: with 70 characters after the banner this returns two
        // passes and ignores the last 12. Output no longer than the banner gives an empty list, so
        // tests wait with passesSeen() before they index the result.
        for (std::size_t at = kBanner.size(); at + 29 <= out.size(); at += 29) {
            found.push_back(out.substr(at, 29));
        }
        return found;
    }

    static bool passesSeen(const std::string& out, std::size_t count) {
        return out.size() >= kBanner.size() + 29 * count;
    }
};

TEST_F(ClockviewE2eTest, BannerThenOneRewrittenLineTwiceASecond) {
    writeChip(chipHolding(2000, 2, 29, 12, 34, 56));
    PtySession session(withImage());
    ASSERT_TRUE(session.readUntil([](const std::string& out) { return passesSeen(out, 5); }));
    const std::string out = session.output();
    EXPECT_EQ(out.substr(0, kBanner.size()), kBanner);
    EXPECT_EQ(out.find('\n', kBanner.size()), std::string::npos) << "never a line feed";
    const auto lines = passes(out);
    ASSERT_GE(lines.size(), 5u);
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, kPass)) << line;
    // The first 25 characters stop before the last digit of the seconds, so a first read from
    // 12:34:56 up to 12:34:59 matches; a slower start would not.
    EXPECT_EQ(lines[0].substr(0, 25), "\rTue, 29 Feb 2000 12:34:5");
    session.interrupt();
    EXPECT_NE(session.wait(), -1);
}

TEST_F(ClockviewE2eTest, WithoutChipCountsFrom1970) {
    PtySession session(clockview({"--no-rtc"}));
    ASSERT_TRUE(session.readUntil([](const std::string& out) { return passesSeen(out, 1); }));
    EXPECT_EQ(passes(session.output())[0].substr(0, 25), "\rThu, 01 Jan 1970 00:00:0");
}

TEST_F(ClockviewE2eTest, UnconvertibleChipDateShowsTheLastCount) {
    // Year 00 without the century flag: 1900.
    writeChip({0, 0, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x00});
    PtySession session(withImage());
    ASSERT_TRUE(session.readUntil([](const std::string& out) { return passesSeen(out, 1); }));
    EXPECT_EQ(passes(session.output())[0], "\rSun, 06 Feb 2106 06:28:15   ");
}

TEST_F(ClockviewE2eTest, CtrlCRestoresTheTerminal) {
    writeChip(chipHolding(2020, 1, 1, 0, 0, 0));
    PtySession session(withImage());
    ASSERT_TRUE(session.readUntilContains(kBanner));
    EXPECT_EQ(session.terminal().c_lflag & (ICANON | ECHO), 0u) << "raw while running";
    session.interrupt();
    const int status = session.wait();
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    // Read after the program has ended: both bits must be back, not just one, so the masked value
    // is compared with the full pair.
    EXPECT_EQ(session.terminal().c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(ClockviewE2eTest, SleepsBetweenPassesWithOneBurstReadEach) {
    writeChip(chipHolding(2020, 1, 1, 0, 0, 0));
    const std::string trace = dir + "/i2c.log";
    PtySession session(clockview({"--rtc", image, "--trace-i2c", trace}));
    // Two passes a second put five gaps of half a second between the first and the sixth, the 2.5
    // s that the CPU limit below is measured against.
    ASSERT_TRUE(session.readUntil([](const std::string& out) { return passesSeen(out, 6); }));
    // The program is ended before the trace is opened, so that no more transfers are added while
    // they are counted.
    session.interrupt();
    ASSERT_NE(session.wait(), -1);
    EXPECT_LT(session.cpuSeconds(), 0.5) << "about 2.5 s of displaying should cost next to no CPU";

    std::ifstream in(trace);
    std::vector<std::string> transfers;
    for (std::string line; std::getline(in, line);) transfers.push_back(line);
    const std::size_t shown = passes(session.output()).size();
    ASSERT_GE(transfers.size(), 2u);
    // TIME ADDRESS ack w WRITTEN r READ, as docs/i2c-trace.md has it.
    EXPECT_THAT(transfers[0], testing::MatchesRegex("[0-9]+\\.[0-9]{9} 51 ack w 02 r [0-9a-f]{2}"))
        << "the status read";
    std::size_t bursts = 0;
    for (std::size_t i = 1; i < transfers.size(); ++i) {
        // Pointer 02 and seven bytes cover registers 02 to 08, the whole time and date in one
        // transfer; a pass that read them one by one could mix two moments and would fail the
        // pattern.
        EXPECT_THAT(transfers[i],
                    testing::MatchesRegex("[0-9]+\\.[0-9]{9} 51 ack w 02 r( [0-9a-f]{2}){7}"));
        ++bursts;
    }
    // The trace may hold one more pass than the terminal delivered before Ctrl-C.
    EXPECT_TRUE(bursts == shown || bursts == shown + 1)
        << bursts << " reads, " << shown << " passes";
}

TEST_F(ClockviewE2eTest, RunsWithoutATerminal) {
    writeChip(chipHolding(2000, 2, 29, 12, 34, 56));
    const PipeRun run = runWithoutTerminal(withImage(), "", 1200ms);
    EXPECT_EQ(run.output.substr(0, kBanner.size()), kBanner);
    EXPECT_THAT(run.output, testing::HasSubstr("\rTue, 29 Feb 2000 12:34:5"));
}

TEST_F(ClockviewE2eTest, OptionsAndRefusedImages) {
    PipeRun run = runWithoutTerminal(clockview({"--bogus"}), "", 5s);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2);
    run = runWithoutTerminal(clockview({"--help"}), "", 5s);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    EXPECT_THAT(run.output, testing::HasSubstr("--no-rtc"));

    {
        // The inner scope closes the stream, so the text is in the file before fileBytes() and the
        // program read it.
        std::ofstream corrupt(image, std::ios::binary);
        corrupt << "not a chip image at all, just text";
    }
    const std::string before = fileBytes();
    run = runWithoutTerminal(withImage(), "", 5s);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1);
    EXPECT_EQ(fileBytes(), before) << "a refused image is left as it was";
    EXPECT_EQ(run.output, "") << "nothing reaches the console";
    EXPECT_THAT(run.errors, testing::HasSubstr(image));
}

// Every message names the program and says what failed and why; clockview, which never reads
// its console, does not claim that the end of input ends it.
TEST_F(ClockviewE2eTest, MessagesNameTheProgramAndSayWhatIsTrue) {
    for (const char* exe : {CLOCKVIEW_EXE, CLOCKSET_EXE}) {
        const std::string name = std::filesystem::path(exe).filename();
        SCOPED_TRACE(name);
        PipeRun run = runWithoutTerminal({exe, "--rtc", "/nonexistent/dir/x.img"}, "", 5s);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
        EXPECT_EQ(run.errors, name +
                                  ": /nonexistent/dir/x.img: cannot use the chip image: its "
                                  "folder /nonexistent/dir does not exist\n");
        run =
            runWithoutTerminal({exe, "--trace-i2c", "/nonexistent/dir/t.txt", "--no-rtc"}, "", 5s);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
        EXPECT_TRUE(run.errors.starts_with(name + ": /nonexistent/dir/t.txt: ")) << run.errors;
        run = runWithoutTerminal({exe, "--rtc"}, "", 5s);
        EXPECT_EQ(run.errors,
                  name + ": option '--rtc' needs a value\nTry '" + name + " --help'.\n");
    }
    const PipeRun help = runWithoutTerminal(clockview({"--help"}), "", 5s);
    EXPECT_THAT(help.output, testing::Not(testing::HasSubstr("end of input")));
    EXPECT_THAT(help.output, testing::HasSubstr("Ctrl-C powers the board off.\n"));
}

TEST_F(ClockviewE2eTest, MissingImageIsAFreshChip) {
    // No writeChip() came before, and the scratch folder starts empty, so the image path names
    // nothing when the program starts.
    PtySession session(withImage());
    ASSERT_TRUE(session.readUntil([](const std::string& out) { return passesSeen(out, 1); }));
    EXPECT_EQ(passes(session.output())[0].substr(0, 25), "\rSat, 01 Jan 2000 00:00:0");
    // readChip() also fails the test unless the program has created an image that loads. The flag
    // shares its register with the seconds, which go on counting, so the flag alone is compared.
    EXPECT_EQ(readChip()[sim::Pcf8563::kVlSeconds] & sim::Pcf8563::kVoltageLow,
              sim::Pcf8563::kVoltageLow)
        << "voltage-low set on a fresh battery";
}

}  // namespace
}  // namespace e2e
