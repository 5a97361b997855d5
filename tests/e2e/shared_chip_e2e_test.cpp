// One chip image used by several programs at once is one chip; and the image file stays the
// user's file: its link, its mode, its owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "e2e_fixture.h"
#include "pcf8563/chip_file.h"
#include "pty_session.h"
#include "support/console_texts.h"
#include "support/stopped_holder.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using texts::kDatePrompt;
using texts::kDoneBanner;
using texts::kTimePrompt;
using texts::kZonePrompt;

int runTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {RTC_IMAGE_EXE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runWithoutTerminal(argv, "", 10s).status;
}

// Answers clockset's questions (zone kept, then a date and a time) in a running session.
void setThroughDialogue(PtySession& session, const std::string& date, const std::string& time) {
    ASSERT_TRUE(session.readUntilContains(kZonePrompt + "+05:00"));
    session.type("\r");
    ASSERT_TRUE(session.readUntil([](const std::string& out) {
        const std::size_t at = out.find(kDatePrompt);
        return at != std::string::npos && out.size() >= at + kDatePrompt.size() + 10;
    }));
    session.type(std::string(10, '\b') + date + "\r");
    ASSERT_TRUE(session.readUntil([](const std::string& out) {
        const std::size_t at = out.find(kTimePrompt);
        return at != std::string::npos && out.size() >= at + kTimePrompt.size() + 8;
    }));
    session.type(std::string(8, '\b') + time + "\r");
    ASSERT_TRUE(session.readUntilContains(kDoneBanner));
}

class SharedChipE2eTest : public HostBoardTest {
protected:
    std::vector<std::string> clockset() { return {CLOCKSET_EXE, "--rtc", image}; }
    std::vector<std::string> clockview() { return {CLOCKVIEW_EXE, "--rtc", image}; }
};

TEST_F(SharedChipE2eTest, WhatAnotherProgramWroteMeanwhileStays) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    PtySession session(clockset());
    ASSERT_TRUE(session.readUntilContains(kZonePrompt + "+05:00"));
    // While the dialogue waits: STOP set, the clock output and the timer control changed.
    ASSERT_EQ(runTool({"set", image, "--regs", "20", "00", "33", "07", "19", "15", "05", "03", "24",
                       "80", "80", "80", "80", "00", "82", "00"}),
              0);
    setThroughDialogue(session, "2031/06/15", "10:20:30");
    const sim::Pcf8563::Registers chip = readChip();
    EXPECT_EQ(chip[0x00], 0x20) << "STOP";
    EXPECT_EQ(chip[0x0D], 0x00) << "CLKOUT control";
    EXPECT_EQ(chip[0x0E], 0x82) << "timer control";
    // The time clockset wrote (14:20:30 UTC), held still by STOP.
    const sim::Pcf8563::Registers set = chipHolding(2031, 6, 15, 14, 20, 30);
    for (int r = 0x02; r <= 0x08; ++r) {
        if (r != 0x06) {
            EXPECT_EQ(chip[r], set[r]) << "register " << r;
        }
    }
}

// Either program may start first: clockview shows at its next pass what clockset set.
class SharedChipOrderTest : public SharedChipE2eTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SharedChipOrderTest, ARunningClockviewShowsATimeThatClocksetSet) {
    const bool viewFirst = GetParam();
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    std::optional<PtySession> view;
    std::optional<PtySession> set;
    if (viewFirst) view.emplace(clockview());
    set.emplace(clockset());
    if (!viewFirst) {
        ASSERT_TRUE(set->readUntilContains(kZonePrompt));
        view.emplace(clockview());
    }
    ASSERT_TRUE(view->readUntilContains("Mar 2024"));
    setThroughDialogue(*set, "2031/06/15", "10:20:30");
    EXPECT_TRUE(view->readUntilContains("Sun, 15 Jun 2031 14:20:3", 3s)) << view->output();
}

INSTANTIATE_TEST_SUITE_P(WhoStartsFirst, SharedChipOrderTest, ::testing::Bool());

TEST_F(SharedChipE2eTest, ARunningClockviewShowsATimeThatTheToolSet) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    PtySession view(clockview());
    ASSERT_TRUE(view.readUntilContains("Mar 2024"));
    ASSERT_EQ(runTool({"set", image, "--utc", "2036-02-29 08:00:00Z"}), 0);
    EXPECT_TRUE(view.readUntilContains("Fri, 29 Feb 2036 08:00:0", 3s)) << view.output();
}

// An image that another program holds is a bus that another master keeps: every transfer
// gives up after the bus time-out, the chip does not answer, the program carries on with the
// uptime, and one line names the holder.
TEST_F(SharedChipE2eTest, AnImageHeldByAStoppedProgramIsABusyBus) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    const std::string before = fileBytes();
    const StoppedHolder holder(image);
    const std::string told = "the clock chip did not answer: its image " + image +
                             " is held by process " + std::to_string(holder.pid()) + "\n";

    const PipeRun view = runWithoutTerminal(clockview(), "", 1500ms);
    EXPECT_THAT(view.output, HasSubstr("\rThu, 01 Jan 1970 00:00:0")) << "the uptime";
    EXPECT_EQ(view.errors, "clockview: " + told) << "one line, however many transfers";

    const PipeRun set = runWithoutTerminal(clockset(), "\r\r\r", 20s);
    EXPECT_TRUE(WIFEXITED(set.status) && WEXITSTATUS(set.status) == 3) << set.status;
    EXPECT_THAT(set.output, HasSubstr(kZonePrompt + "+05:00"));
    EXPECT_THAT(set.output, testing::EndsWith(kDoneBanner));
    EXPECT_EQ(set.errors, "clockset: " + told);
    EXPECT_EQ(fileBytes(), before);
}

// The bus turns busy between the questions: the setting's write gives up, the dialogue ends
// as usual, and the exit status says that the chip was not set.
TEST_F(SharedChipE2eTest, ASettingWhoseWriteFindsTheBusBusyEndsUnset) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    const std::string before = fileBytes();
    PtySession session(clockset());
    ASSERT_TRUE(session.readUntilContains(kZonePrompt + "+05:00"));
    session.type("\r");
    ASSERT_TRUE(session.readUntilContains(kDatePrompt + "2024/03/15"));
    std::optional<StoppedHolder> holder;
    holder.emplace(image);
    session.type("\r\r");
    ASSERT_TRUE(session.readUntilContains(kDoneBanner)) << session.output();
    EXPECT_THAT(session.output(),
                HasSubstr("clockset: the clock chip did not answer: its image " + image +
                          " is held by process " + std::to_string(holder->pid()) + "\r\n"));
    holder.reset();
    kill(session.pid(), SIGHUP);
    const int status = session.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(SharedChipE2eTest, ALinkedImageIsSavedWhereTheLinkPoints) {
    const std::string target = dir + "/kept/rtc-target.img";
    std::filesystem::create_directory(dir + "/kept");
    ASSERT_EQ(symlink("kept/rtc-target.img", image.c_str()), 0);
    {
        // A dangling link: the image is made where it points, the link stays.
        const PipeRun view = runWithoutTerminal(clockview(), "", 700ms);
        EXPECT_THAT(view.output, HasSubstr("Jan 2000")) << view.errors;
        EXPECT_TRUE(std::filesystem::is_symlink(image));
        EXPECT_TRUE(std::filesystem::is_regular_file(target));
    }
    PtySession session(clockset());
    setThroughDialogue(session, "2031/06/15", "10:20:30");
    EXPECT_TRUE(std::filesystem::is_symlink(image)) << "the link is still a link";
    sim::ChipImage saved{};
    std::string error;
    ASSERT_EQ(sim::loadImage(target, saved, error), sim::ImageLoad::Loaded) << error;
    EXPECT_EQ(saved.registers[0x08], 0x31) << "the target holds the new time";
}

TEST_F(SharedChipE2eTest, ASaveKeepsTheImagesModeAndOwner) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    ASSERT_EQ(chmod(image.c_str(), 0600), 0);
    const bool privileged = geteuid() == 0;
    if (privileged) {
        ASSERT_EQ(chown(image.c_str(), 65534, 65534), 0);
    }
    PtySession session(clockset());
    setThroughDialogue(session, "2031/06/15", "10:20:30");
    struct stat status {};
    ASSERT_EQ(stat(image.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    if (privileged) {
        EXPECT_EQ(status.st_uid, 65534u);
        EXPECT_EQ(status.st_gid, 65534u);
    }
    EXPECT_EQ(readChip()[0x08], 0x31) << "and it was saved";
}

TEST_F(SharedChipE2eTest, AReadOnlyImageIsRefusedBeforeTheDialogue) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    const std::string before = fileBytes();
    for (const char* exe : {CLOCKSET_EXE, CLOCKVIEW_EXE}) {
        SCOPED_TRACE(exe);
        const PipeRun run = runWithoutTerminal({exe, "--rtc", image}, "\r\r\r", 5s);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
        EXPECT_THAT(run.errors, HasSubstr(image + ": the chip image is read-only"));
        EXPECT_EQ(run.output, "") << "no question asked";
        EXPECT_EQ(fileBytes(), before);
    }
    EXPECT_NE(runTool({"set", image, "--utc", "2031-06-15 10:20:30Z"}), 0);
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(SharedChipE2eTest, TheTemporariesOfAKilledSaveGoAtTheNextStart) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string abandoned = dir + "/.rtc.img.tmp-" + std::to_string(gone) + "-0";
    { std::ofstream(abandoned) << "half"; }
    const auto aMinuteAgo = std::filesystem::file_time_type::clock::now() - 60s;
    std::filesystem::last_write_time(abandoned, aMinuteAgo);
    // clockview only reads: nothing is saved, yet the start clears what a killed save left.
    const PipeRun view = runWithoutTerminal(clockview(), "", 700ms);
    EXPECT_THAT(view.output, HasSubstr("Mar 2024")) << view.errors;
    EXPECT_FALSE(std::filesystem::exists(abandoned));
}

}  // namespace
}  // namespace e2e
