// The recorded wires: the AND of their drivers, in time order whatever order the drivers spoke
// in, a driver's later word replacing what it had said for after it, nothing written before the
// board settles it; and the wave file's bounds.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator_run.h"
#include "emulator/core/virtual_clock.h"
#include "emulator/wires/vcd_writer.h"
#include "emulator/wires/wire_recorder.h"

namespace {

using sim::emu::VcdWriter;
using sim::emu::Wire;
using sim::emu::WireDrive;
using sim::emu::WireRecorder;

// The changes as "TIME WIRE LEVEL" lines.
class ListSink final : public sim::emu::WaveSink {
public:
    // Turns a change into text, so that one vector comparison checks moment, wire, level and order
    // together and a failure prints readable lines.
    void change(std::uint64_t at, Wire wire, bool high) override {
        changes.push_back(std::to_string(at) + " " + sim::emu::wireName(wire) +
                          (high ? " 1" : " 0"));
    }
    // Only the last moment reported is kept, and the table test checks that it equals the moment
    // settled.
    void reached(std::uint64_t at) override { reachedAt = at; }

    std::vector<std::string> changes;
    std::uint64_t reachedAt = 0;
};

// One set() call on a driver. The order within a case is the order of speaking, which may differ
// from the order of the moments.
struct Word {
    int driver;  // index into the drivers below
    std::uint64_t at;
    bool high;
};

// The changes are the complete list expected, so a missing, extra or reordered line fails the
// case.
struct Case {
    const char* name;
    std::vector<Word> words;
    std::uint64_t settleAt;
    std::vector<std::string> changes;
};

// Drivers 0 and 1 drive TWD (a master and a slave), 2 drives TWCK.
const Case kCases[] = {
    {"one low is enough",
     {{0, 10, false}, {1, 20, false}, {0, 30, true}, {1, 40, true}},
     100,
     {"10 TWD 0", "40 TWD 1"}},
    {"spoken out of order, written in time order",
     {{2, 50, false}, {0, 10, false}, {0, 60, true}, {1, 55, true}},
     100,
     {"10 TWD 0", "50 TWCK 0", "60 TWD 1"}},
    {"a later word replaces the driver's own from its time on",
     {{0, 10, false}, {0, 20, true}, {0, 30, false}, {0, 15, false}},
     100,
     {"10 TWD 0"}},
    {"another driver's words stay when one driver takes its back",
     {{0, 10, false}, {1, 20, false}, {1, 25, true}, {0, 30, true}, {0, 12, false}},
     100,
     {"10 TWD 0"}},
    {"two drivers changing at one moment make no change",
     {{0, 10, false}, {0, 20, true}, {1, 20, false}, {1, 30, true}},
     100,
     {"10 TWD 0", "30 TWD 1"}},
    {"nothing at or after the settled moment",
     {{0, 10, false}, {0, 100, true}, {2, 150, false}},
     100,
     {"10 TWD 0"}},
};

class WireRecorderTest : public ::testing::TestWithParam<Case> {};

// In the case with two drivers changing at one moment, driver 0 goes high at 20 just as driver 1
// goes low, so the AND stays 0 and no line appears until 30. In the case of a driver replacing its
// own words, the low at 15 removes that driver's words for 20 and 30, so the wire stays low from
// 10 on.
TEST_P(WireRecorderTest, WritesTheWiredAndInTimeOrder) {
    ListSink sink;
    WireRecorder recorder(sink);
    // Asking twice for the same wire gives two separate drivers, whose levels are then combined.
    // The order here fixes the indexes used by the words of each case.
    std::vector<WireDrive*> drivers = {&recorder.driver(Wire::Twd), &recorder.driver(Wire::Twd),
                                       &recorder.driver(Wire::Twck)};
    for (const Word& word : GetParam().words) {
        drivers[static_cast<std::size_t>(word.driver)]->set(word.at, word.high);
    }
    // Settling once, after the last word, keeps every moment open while the drivers speak, so even
    // words out of order are not late. The settled moment itself is excluded: a word at 100 is not
    // written by settle(100).
    recorder.settle(GetParam().settleAt);
    EXPECT_EQ(sink.changes, GetParam().changes);
    EXPECT_EQ(sink.reachedAt, GetParam().settleAt);
    EXPECT_EQ(recorder.lateWords(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Words, WireRecorderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique within the suite. "one low is
                             // enough" becomes "one_low_is_enough", so names differing only in
                             // punctuation would collide.
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(WireRecorderSettleTest, KeepsLaterWordsForTheNextSettleAndCountsLateOnes) {
    ListSink sink;
    WireRecorder recorder(sink);
    WireDrive& line = recorder.driver(Wire::Dtxd);
    line.set(10, false);
    line.set(200, true);
    recorder.settle(100);
    EXPECT_EQ(sink.changes, (std::vector<std::string>{"10 DTXD 0"}));
    // The level is the one at the settled moment; the high already spoken for 200 does not show
    // yet.
    EXPECT_FALSE(recorder.high(Wire::Dtxd));
    // A word about a settled moment is a model that spoke too late: it counts from the
    // settled moment on, and is counted.
    recorder.driver(Wire::Drxd).set(50, false);
    // The word for 50 is moved to 100, where the last settle ended, and so comes out before the
    // waiting change at 200.
    recorder.settle(300);
    EXPECT_EQ(sink.changes, (std::vector<std::string>{"10 DTXD 0", "100 DRXD 0", "200 DTXD 1"}));
    EXPECT_EQ(recorder.lateWords(), 1U);
}

TEST(VcdWriterTest, WritesChangesInNanosecondsUpToItsLimit) {
    emutest::Scratch scratch;
    const std::string path = scratch.path("w.vcd");
    constexpr std::uint64_t kTicksPerMs = sim::emu::VirtualClock::kTicksPerSecond / 1000;
    // The limit is 100 ms, given in ticks, while the file counts nanoseconds: 1 ms must appear as
    // 1000000.
    VcdWriter writer(100 * kTicksPerMs);
    std::string error;
    ASSERT_TRUE(writer.open(path, "clockview.elf", error)) << error;
    writer.change(1 * kTicksPerMs, Wire::Twck, false);
    writer.change(1 * kTicksPerMs, Wire::Twd, false);
    writer.change(99 * kTicksPerMs, Wire::Drxd, false);
    // A change exactly at the limit is already outside, so DTXD never goes to 0 in the expected
    // text.
    writer.change(100 * kTicksPerMs, Wire::Dtxd, false);
    // Closing at 500 ms still ends the file at the limit, with #100000000 as its last time.
    ASSERT_TRUE(writer.close(500 * kTicksPerMs, error)) << error;
    const std::string text = emutest::readFile(path);
    EXPECT_NE(text.find("firmware: clockview.elf\n"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 ! TWCK $end\n$var wire 1 \" TWD $end\n"
                        "$var wire 1 # DTXD $end\n$var wire 1 $ DRXD $end\n"),
              std::string::npos);
    const std::string body = text.substr(text.find("$enddefinitions"));
    // Comparing everything after the header exactly also shows that all wires start high and that
    // the two changes at 1 ms share one time line.
    EXPECT_EQ(body,
              "$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n1#\n1$\n$end\n"
              "#1000000\n0!\n0\"\n#99000000\n0$\n#100000000\n");
}

TEST(VcdWriterTest, AFileThatCannotBeCreatedIsNamed) {
    VcdWriter writer(1);
    std::string error;
    // The path needs a directory that does not exist, since the expected message is the path
    // followed by the system's text for that error.
    EXPECT_FALSE(writer.open("/nonexistent/dir/w.vcd", "x", error));
    EXPECT_EQ(error, "/nonexistent/dir/w.vcd: No such file or directory");
}

}  // namespace
