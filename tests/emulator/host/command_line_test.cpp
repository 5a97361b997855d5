// Every tool follows one command-line convention: -h/--help print the usage on standard output
// with status 0, "--opt=value" and "--opt value" mean the same, and an unknown option is one
// line on standard error with a hint, status 2.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator_run.h"

namespace {

using emutest::EmulatorRun;
using emutest::Scratch;

struct Tool {
    const char* name;
    std::string path;
    // Arguments before the option under test (a command, an image).
    std::vector<std::string> before;
    // An option with a value whose effect shows as a file: the option, and the arguments after.
    std::string fileOption;
    std::vector<std::string> after;
    // A program that runs until Ctrl-C (clockview) is stopped after this long.
    std::chrono::milliseconds stopAfter{0};
    // The status of that run: clockset, given no answer, ends without setting the chip.
    int status = 0;
};

std::vector<Tool> tools() {
    const std::string clockview = emutest::firmwareImage("clockview");
    return {
        {"clockview", ZEL_CLOCKVIEW, {}, "--rtc", {}, std::chrono::milliseconds(700)},
        {"clockset", ZEL_CLOCKSET, {}, "--rtc", {}, std::chrono::milliseconds(0), 3},
        {"emulate", ZEL_EMULATE, {clockview}, "--trace-i2c", {"--no-rtc", "--seconds", "1"}},
        {"rtc-image", ZEL_RTC_IMAGE, {"now"}, "--rtc", {}},
    };
}

// --version on every tool, from the one version that the build sets.
TEST(CommandLineTest, EveryToolTellsItsVersion) {
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        std::vector<std::string> arguments = tool.before;
        arguments.emplace_back("--version");
        const EmulatorRun run = emutest::runProgram(tool.path, arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, std::string(tool.name) + " (clockfw) " ZEL_PROJECT_VERSION "\n");
        EXPECT_EQ(run.err, "");
    }
}

TEST(CommandLineTest, EveryToolFollowsTheConvention) {
    for (const Tool& tool : tools()) {
        SCOPED_TRACE(tool.name);
        for (const char* help : {"-h", "--help"}) {
            const EmulatorRun run = emutest::runProgram(tool.path, {help});
            EXPECT_EQ(run.status, 0) << help;
            EXPECT_TRUE(run.out.starts_with("usage: ")) << help << ": " << run.out;
            EXPECT_NE(run.out.find("-h, --help"), std::string::npos) << run.out;
            EXPECT_EQ(run.err, "") << help;
        }

        for (const std::string unknown : {"--bogus", "--bogus=1", "-q"}) {
            std::vector<std::string> arguments = tool.before;
            arguments.push_back(unknown);
            const EmulatorRun run = emutest::runProgram(tool.path, arguments);
            const std::string shown = unknown.substr(0, unknown.find('='));
            EXPECT_EQ(run.status, 2) << unknown;
            EXPECT_EQ(run.err, std::string(tool.name) + ": unknown option '" + shown + "'\nTry '" +
                                   tool.name + " --help'.\n");
            EXPECT_EQ(run.out, "") << unknown;
        }

        std::vector<std::string> missing = tool.before;
        missing.push_back(tool.fileOption);
        const EmulatorRun noValue = emutest::runProgram(tool.path, missing);
        EXPECT_EQ(noValue.status, 2);
        EXPECT_EQ(noValue.err, std::string(tool.name) + ": option '" + tool.fileOption +
                                   "' needs a value\nTry '" + tool.name + " --help'.\n");

        for (const bool joined : {true, false}) {
            const Scratch scratch;
            const std::string file = scratch.path("made");
            std::vector<std::string> arguments = tool.before;
            if (joined) {
                arguments.push_back(tool.fileOption + "=" + file);
            } else {
                arguments.insert(arguments.end(), {tool.fileOption, file});
            }
            arguments.insert(arguments.end(), tool.after.begin(), tool.after.end());
            const EmulatorRun run = emutest::runProgram(tool.path, arguments, tool.stopAfter);
            if (tool.stopAfter.count() == 0) {
                EXPECT_EQ(run.status, tool.status) << (joined ? "joined: " : "apart: ") << run.err;
            }
            EXPECT_FALSE(emutest::readFile(file).empty())
                << tool.fileOption << (joined ? "=FILE" : " FILE") << " made no file";
        }
    }
}

}  // namespace
