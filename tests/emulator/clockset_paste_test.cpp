// clockset's dialogue pasted at the line rate, as a terminal, a script or a tester sends it: the
// receiver's bytes come back to back whether or not the firmware has read, so only a console
// that takes each byte within one character time (86.8 us) of the next keeps them all.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chip_files.h"
#include "emulator_run.h"
#include "support/console_texts.h"
#include "support/setting_scenarios.h"

extern char** environ;

namespace {

using emutest::EmulatorRun;
using emutest::Scratch;

#define REQUIRE_IMAGE(path)                    \
    ASSERT_TRUE(std::filesystem::exists(path)) \
        << (path) << " is missing: build the at91sam9xe preset first"

std::string clockset() { return emutest::firmwareImage("clockset"); }

// The chip before the dialogue, and each answer typed over its default.
const emutest::ChipTime kStartingChip = {2010, 5, 5, 5, 5, 5, 3};
const std::string kZone = scenarios::typedOver("+01:00");
const std::string kDate = scenarios::typedOver("2031/07/20");
const std::string kTime = scenarios::typedOver("10:00:00");
const std::string kDialogue = kZone + kDate + kTime;

// emulate with its console input from a pipe on its standard input that the test writes as the
// prompts appear: each write reaches the receiver as one burst at the line rate. Closing the pipe
// ends the run 2 s (virtual) after its last byte, as a script's end does.
class PipedRun {
public:
    PipedRun(const Scratch& scratch, std::vector<std::string> arguments)
        : outPath_(scratch.path("out")), report_(scratch.path("report.json")) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        std::vector<std::string> words{ZEL_EMULATE};
        words.insert(words.end(), arguments.begin(), arguments.end());
        words.emplace_back("--report");
        words.push_back(report_);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawn_file_actions_addclose(&actions, ends[1]);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, scratch.path("err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            child_ = 0;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[0]);
        if (child_ != 0) {
            writer_ = ends[1];
        } else {
            ::close(ends[1]);
        }
    }
    ~PipedRun() {
        if (writer_ >= 0) ::close(writer_);
        if (child_ != 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    PipedRun(const PipedRun&) = delete;
    PipedRun& operator=(const PipedRun&) = delete;

    bool started() const { return writer_ >= 0; }

    // The console's bytes once they hold `text` for the count-th time; empty if the run ended
    // first, or if nothing came for a minute of host time (a board that stopped answering).
    std::string awaitShown(const std::string& text, std::size_t count = 1) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        for (;;) {
            const std::string out = emutest::readFile(outPath_);
            std::size_t seen = 0;
            for (std::size_t at = out.find(text); at != std::string::npos;
                 at = out.find(text, at + text.size())) {
                if (++seen == count) return out;
            }
            if (ended() || std::chrono::steady_clock::now() > giveUp) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // One burst: the bytes in a single write, so emulate takes them together.
    bool send(const std::string& bytes) const {
        return ::write(writer_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

    EmulatorRun finish() {
        ::close(writer_);
        writer_ = -1;
        EmulatorRun run;
        int status = 0;
        if (::waitpid(child_, &status, 0) == child_ && WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        }
        child_ = 0;
        run.out = emutest::readFile(outPath_);
        const std::string text = emutest::readFile(report_);
        if (!text.empty()) run.report = nlohmann::json::parse(text);
        return run;
    }

private:
    bool ended() {
        int status = 0;
        if (::waitpid(child_, &status, WNOHANG) != child_) return false;
        child_ = 0;
        return true;
    }

    std::string outPath_;
    std::string report_;
    pid_t child_ = 0;
    int writer_ = -1;
};

class ClocksetPasteTest : public ::testing::Test {
protected:
    ClocksetPasteTest() {
        EXPECT_TRUE(emutest::writeChipImage(image, emutest::chipRegisters(kStartingChip)));
    }
    std::vector<std::string> arguments() const { return {clockset(), "--rtc", image}; }
    // The time registers (seconds to years) the chip was left with.
    std::vector<std::uint8_t> chip() const {
        const sim::Pcf8563::Registers saved = emutest::loadChipRegisters(image);
        return {saved.begin() + sim::Pcf8563::kVlSeconds, saved.begin() + sim::Pcf8563::kYears + 1};
    }

    // The whole dialogue as a slow typist gives it: each key after the firmware took the last.
    void runAsTypist() {
        std::vector<std::string> words = arguments();
        for (const char* word : {"--input-pace", "typist", "--input"}) words.emplace_back(word);
        words.push_back(scratch.write("typed", kDialogue));
        typist = emutest::runEmulator(words);
        typistChip = chip();
        ASSERT_TRUE(emutest::writeChipImage(image, emutest::chipRegisters(kStartingChip)));
        ASSERT_EQ(typist.status, 0) << typist.err;
        ASSERT_TRUE(typist.out.ends_with(texts::kDoneBanner)) << typist.out;
    }

    // The paced run matches the typist's: the chip's bytes, every console byte, nothing lost.
    void expectAsTheTypist(const EmulatorRun& run) const {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(chip(), typistChip) << "the chip holds what the typist set";
        EXPECT_EQ(run.out, typist.out);
        ASSERT_TRUE(run.report.is_object()) << run.err;
        EXPECT_EQ(run.report["console"]["received"], kDialogue.size());
        EXPECT_EQ(run.report["console"]["lost"], 0);
    }

    Scratch scratch;
    std::string image = scratch.path("rtc.img");
    EmulatorRun typist;
    std::vector<std::uint8_t> typistChip;
};

TEST_F(ClocksetPasteTest, TheDialoguePastedInOneBurstSetsWhatATypistSets) {
    REQUIRE_IMAGE(clockset());
    runAsTypist();
    std::vector<std::string> words = arguments();
    words.emplace_back("--input");
    words.push_back(scratch.write("pasted", kDialogue));
    expectAsTheTypist(emutest::runEmulator(words));
    // The typist's answers did set the chip (the date, in BCD).
    EXPECT_EQ(typistChip.back(), 0x31);
}

TEST_F(ClocksetPasteTest, EachAnswerPastedAsItsPromptAppearsSetsWhatATypistSets) {
    REQUIRE_IMAGE(clockset());
    runAsTypist();
    // Paced to the wall clock, as a board on the desk is: the chip's time that the last
    // question offers is then the one the typist's run offers, a few milliseconds later.
    std::vector<std::string> words = arguments();
    words.emplace_back("--realtime");
    PipedRun run(scratch, words);
    ASSERT_TRUE(run.started());
    const struct {
        const std::string& prompt;
        const std::string& burst;
    } steps[] = {{texts::kZonePrompt, kZone},
                 {texts::kDatePrompt, kDate},
                 {texts::kTimePrompt, kTime}};
    for (const auto& step : steps) {
        ASSERT_FALSE(run.awaitShown(step.prompt).empty()) << step.prompt;
        ASSERT_TRUE(run.send(step.burst));
    }
    expectAsTheTypist(run.finish());
}

// Ctrl-E and Ctrl-A move the cursor to the line's end and back, echoing the default or ten
// backspaces: ten bytes out for each key in, so a long burst of them outruns the console and
// overfills the ring. Whichever of them it keeps, the line stays the default. Ctrl-R (no
// history to recall) echoes nothing and changes nothing: a run of it after the flood gives the
// ring time to drain, so the rest of the dialogue, in the same burst, arrives whole.
TEST_F(ClocksetPasteTest, ABurstLongerThanTheRingLosesItsExcessAndTheDialogueGoesOn) {
    REQUIRE_IMAGE(clockset());
    runAsTypist();
    constexpr std::size_t kPairs = 1000;
    constexpr std::size_t kRingBytes = 256;
    std::string flood;
    for (std::size_t i = 0; i < kPairs; ++i) flood += "\x05\x01";
    const std::string drain(4000, '\x12');
    const std::string burst = kZone + flood + drain + "\x05" + kDate + kTime;
    std::vector<std::string> words = arguments();
    words.emplace_back("--input");
    words.push_back(scratch.write("flood", burst));
    const EmulatorRun run = emutest::runEmulator(words);

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(texts::kDoneBanner)) << run.out.substr(0, 400);
    EXPECT_EQ(chip(), typistChip) << "the dialogue went on with the date and time as typed";
    ASSERT_TRUE(run.report.is_object()) << run.err;
    EXPECT_EQ(run.report["console"]["received"], burst.size()) << "every byte reached RHR";
    EXPECT_EQ(run.report["console"]["lost"], 0) << "and was read from it in time";
    // Each Ctrl-E that the ring kept after a Ctrl-A echoed the default once more: fewer than
    // came, but all of the ring's first filling, every other key of it, was used.
    const std::string shownDefault = "2010/05/05";
    const std::size_t from = run.out.find(texts::kDatePrompt);
    ASSERT_NE(from, std::string::npos) << run.out.substr(0, 400);
    std::size_t echoed = 0;
    for (std::size_t at = run.out.find(shownDefault, from); at != std::string::npos;
         at = run.out.find(shownDefault, at + 1)) {
        ++echoed;
    }
    EXPECT_LT(echoed, kPairs) << "the excess was dropped";
    EXPECT_GT(echoed, kRingBytes / 2) << "what the ring held was used";
}

}  // namespace
