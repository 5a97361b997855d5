// The rtc-image tool, run as a program: its output, the images it writes and its exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "pcf8563/image.h"
#include "sim_test_support.h"

namespace simtest {
namespace {

using sim::ChipImage;
using sim::ImageLoad;

struct ToolRun {
    // The program's exit code as the shell passes it on, or -1 when the shell itself did not exit
    // normally. The tests expect 0 for success, 1 for a file that cannot be used or saved and 2
    // for a wrong command line.
    int status;
    std::string out;
    std::string err;
};

// Wraps the text in single quotes, so the shell takes it as one word and expands nothing in it. A
// quote inside closes the string, adds an escaped quote and opens the string again: it's becomes
// 'it'\''s'. An empty text becomes '' and still counts as an argument, which the --regs row with
// an empty sixteenth byte needs.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Runs the tool through the shell with both output streams sent to hidden files in the scratch
// directory, then reads them back. The directory must exist and be writable, or the redirection
// fails before the tool starts.
ToolRun runTool(const ScratchDir& dir, const std::vector<std::string>& arguments) {
    std::string command = quoted(RTC_IMAGE_TOOL);
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    const std::string out = dir.path() + "/.out";
    const std::string err = dir.path() + "/.err";
    command += " >" + quoted(out) + " 2>" + quoted(err);
    const int raw = std::system(command.c_str());
    ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, {}};
    const auto text = [](const std::string& path) {
        const std::vector<std::uint8_t> bytes = readBytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    run.out = text(out);
    run.err = text(err);
    // The capture files go before the caller looks at the directory: tests compare dir.entries()
    // with the exact list of files the tool left, often none.
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

// Reads an image back through the library rather than the tool, so what the tool wrote is checked
// independently of what it printed. ASSERT_* needs a function returning void, so a failed load is
// only recorded here and the test goes on with the image as loadImage left it.
ChipImage loaded(const std::string& path) {
    ChipImage image{};
    std::string error;
    EXPECT_EQ(sim::loadImage(path, image, error), ImageLoad::Loaded) << error;
    return image;
}

// A failed ASSERT_TRUE leaves only this helper, not the test that called it; the test is marked as
// failed but runs on.
void save(const std::string& path, const ChipImage& image) {
    std::string error;
    ASSERT_TRUE(sim::saveImage(path, image, error)) << error;
}

// The latest moment a signed 64-bit count of nanoseconds can hold, about 292 years after 1970. An
// image saved at this moment has no elapsed time to catch up on, which gives show a fixed output
// to compare.
constexpr std::int64_t kFuture = std::numeric_limits<std::int64_t>::max();

// Wrong command lines of each kind: missing, extra or repeated arguments, unknown commands and
// options, dates that do not exist, years outside 1900 to 2099, and --regs with 15 bytes, 17 bytes
// or a bad sixteenth one. They share one outcome: exit code 2, a message with the hint to --help,
// nothing on standard output and no file written.
TEST(RtcImageTool, BadUsage) {
    const std::vector<std::vector<std::string>> usages = {
        {},
        {"show", "a", "b"},
        {"show", "a", "--utc", "2024-01-01 00:00:00Z"},
        {"show", "a", "--rtc", "b"},
        {"now", "a", "b"},
        {"set-reg", "a", "10", "00"},
        {"set-reg", "a", "02"},
        {"set-reg", "a", "02", "100"},
        {"set", "rtc.img", "--frobnicate"},
        {"frob", "rtc.img"},
        {"set", "rtc.img"},
        {"set", "rtc.img", "--utc"},
        {"set", "rtc.img", "--vl"},
        {"set", "rtc.img", "--utc", "2024-01-01 00:00:00Z", "--vl", "--vl"},
        {"set", "rtc.img", "--utc", "2024-01-01 00:00:00Z", "--utc", "2024-01-01 00:00:00Z"},
        {"set", "rtc.img", "--utc", "2024-01-01 00:00:00Z", "extra"},
        {"set", "rtc.img", "--utc", "2023-02-29 00:00:00Z"},
        {"set", "rtc.img", "--utc", "2024-13-01 00:00:00Z"},
        {"set", "rtc.img", "--utc", "2024-04-31 00:00:00Z"},
        {"set", "rtc.img", "--utc", "2024-01-00 00:00:00Z"},
        {"set", "rtc.img", "--utc", "2100-01-01 00:00:00Z"},
        {"set", "rtc.img", "--utc", "1899-12-31 23:59:59Z"},
        {"set", "rtc.img", "--utc", "2024-01-01 24:00:00Z"},
        {"set", "rtc.img", "--utc", "2024-01-01 00:60:00Z"},
        {"set", "rtc.img", "--utc", "2024-01-01 00:00:60Z"},
        {"set", "rtc.img", "--utc", "2024-1-01 00:00:00"},
        {"set", "rtc.img", "--utc", "2024-01-01T00:00:00"},
        {"set", "rtc.img", "--utc", "2024-01-01 00:00:00 "},
        {"set", "rtc.img", "--regs"},
        {"set", "rtc.img", "--regs", "00", "00", "80", "00", "00", "01", "06", "81", "00", "80",
         "80", "80", "80", "80", "03"},
        {"set", "rtc.img", "--regs", "00", "00", "80", "00", "00", "01", "06",
         "81",  "00",      "80",     "80", "80", "80", "80", "03", "00", "00"},
        {"set", "rtc.img", "--regs", "00", "00", "80", "00", "00", "01", "06", "81", "00", "80",
         "80", "80", "80", "80", "03", "G0"},
        {"set", "rtc.img", "--regs", "00", "00", "80", "00", "00", "01", "06", "81", "00", "80",
         "80", "80", "80", "80", "03", "100"},
        {"set", "rtc.img", "--regs", "00", "00", "80", "00", "00", "01", "06", "81", "00", "80",
         "80", "80", "80", "80", "03", ""},
    };
    ScratchDir dir;
    for (const auto& arguments : usages) {
        std::string shown;
        // Brackets around each argument keep an empty one visible in the trace, as [].
        for (const std::string& a : arguments) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        std::vector<std::string> inDir = arguments;
        // The image name moves into the scratch directory, so a command line accepted by mistake
        // would leave its file where the check of entries() sees it. The row without arguments has
        // nothing to move.
        if (inDir.size() >= 2) inDir[1] = dir.file(inDir[1]);
        const ToolRun run = runTool(dir, inDir);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with("rtc-image: ")) << run.err;
        EXPECT_TRUE(run.err.ends_with("\nTry 'rtc-image --help'.\n")) << run.err;
        EXPECT_EQ(run.out, "");
        // Empty means no lock file either; a set that succeeds leaves one beside the image, as
        // SetUtc shows.
        EXPECT_TRUE(dir.entries().empty());
    }
}

// The command line is right here and the file is at fault, so the exit code is 1 and the message
// carries the path without the hint to --help.
TEST(RtcImageTool, ShowMissingAndRefusedFiles) {
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    ToolRun run = runTool(dir, {"show", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "rtc-image: " + path + ": does not exist\n");
    EXPECT_EQ(run.out, "");

    save(path, sim::freshImage(0));
    std::vector<std::uint8_t> bytes = readBytes(path);
    // One flipped bit leaves the length as it was, so the damage has to be found by the checksum
    // and not by the size.
    bytes[20] ^= 0x04;
    writeBytes(path, bytes);
    run = runTool(dir, {"show", path});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("rtc-image: " + path + ": checksum mismatch"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    // A refused image stays on disk byte for byte; show does not repair or replace it.
    EXPECT_EQ(readBytes(path), bytes);
}

TEST(RtcImageTool, ShowPrintsTheChip) {
    struct Case {
        const char* name;
        Pcf8563::Registers registers;
        std::string out;
    };
    // The registers hold two decimal digits in four bits each, with flags in spare high bits: D9h
    // in the seconds is the voltage-low flag and 59, and 81h in the months is the century flag and
    // January. The last case shows digits above 9 decoded by the same sum: FFh in the years gives
    // 15 * 10 + 15 = 165, hence 2165, and the months keep five bits, 1 * 10 + 15 = 25.
    const Case cases[] = {
        {"last second of 1999, voltage low",
         {0x00, 0x00, 0xD9, 0x59, 0x23, 0x31, 0x05, 0x12, 0x99, 0x80, 0x80, 0x80, 0x80, 0x80, 0x03,
          0x00},
         "utc          1999-12-31T23:59:59Z\n"
         "weekday      5 (Friday)\n"
         "voltage-low  set (the time may be wrong)\n"
         "registers    00 00 D9 59 23 31 05 12 99 80 80 80 80 80 03 00\n"},
        {"century flag set",
         {0x08, 0x13, 0x07, 0x14, 0x03, 0x19, 0x02, 0x81, 0x38, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
          0x07},
         "utc          2038-01-19T03:14:07Z\n"
         "weekday      2 (Tuesday)\n"
         "voltage-low  clear\n"
         "registers    08 13 07 14 03 19 02 81 38 01 02 03 04 05 06 07\n"},
        {"every field out of range, as decoded",
         {0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00},
         "utc          2165-25-45T45:85:85Z\n"
         "weekday      7 (not a weekday)\n"
         "voltage-low  clear\n"
         "registers    00 00 7F FF FF FF FF FF FF 00 00 00 00 00 00 00\n"},
    };
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved in the future: the host clock is behind it, so the chip shows as saved.
        save(path, ChipImage{c.registers, kFuture});
        const std::vector<std::uint8_t> before = readBytes(path);
        const ToolRun run = runTool(dir, {"show", path});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        // Showing is read-only: the file must have the same bytes after the run.
        EXPECT_EQ(readBytes(path), before);
    }
}

// An image holds the registers and the moment they were saved, and show adds the time that has
// passed since. The day chosen crosses into 29 February, so the leap year rule and the weekday are
// tested along with the date.
TEST(RtcImageTool, ShowBringsTheChipForward) {
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    // Noon on 28 February of year 24, saved a day ago.
    const std::int64_t dayAgo = sim::wallClockNs() - 86400LL * 1000000000LL;
    save(path, ChipImage{withTime({0x00, 0x00, 0x12, 0x28, 3, 0x82, 0x24}), dayAgo});
    const std::vector<std::uint8_t> before = readBytes(path);
    const ToolRun run = runTool(dir, {"show", path});
    EXPECT_EQ(run.status, 0) << run.err;
    // The match stops after the hour, because the tool starts a little later than the moment
    // dayAgo was worked out from and the minutes or seconds may have moved on.
    EXPECT_NE(run.out.find("utc          2024-02-29T12:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("weekday      4 (Thursday)"), std::string::npos) << run.out;
    // The time brought forward is only printed; the stored image keeps its old registers and
    // moment.
    EXPECT_EQ(readBytes(path), before);
}

// Each case starts without an image, so set has to build one from a fresh chip. The cases sit at
// the edges of the range and on both sides of the century flag: 1999 is stored as month 12h and
// year 99h, 2000 as month 81h and year 00h. With --vl the seconds carry bit 7, so 59 is stored as
// D9h.
TEST(RtcImageTool, SetUtc) {
    struct Case {
        const char* utc;
        bool voltageLow;
        TimeRegisters time;
    };
    const Case cases[] = {
        {"1970-01-01 00:00:00Z", false, {0x00, 0x00, 0x00, 0x01, 4, 0x01, 0x70}},
        {"1999-12-31 23:59:59Z", true, {0xD9, 0x59, 0x23, 0x31, 5, 0x12, 0x99}},
        {"2000-01-01 00:00:00Z", false, {0x00, 0x00, 0x00, 0x01, 6, 0x81, 0x00}},
        {"2024-02-29 12:34:56Z", false, {0x56, 0x34, 0x12, 0x29, 4, 0x82, 0x24}},
        {"2038-01-19 03:14:07Z", false, {0x07, 0x14, 0x03, 0x19, 2, 0x81, 0x38}},
        {"2099-12-31 23:59:59Z", true, {0xD9, 0x59, 0x23, 0x31, 4, 0x92, 0x99}},
        {"1901-01-01 00:00:00Z", false, {0x00, 0x00, 0x00, 0x01, 2, 0x01, 0x01}},
        // The chip's calendar has a 29 February 1900, so 1 January 1900 is a Sunday in it.
        {"1900-01-01 00:00:00Z", false, {0x00, 0x00, 0x00, 0x01, 0, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utc);
        ScratchDir dir;
        const std::string path = dir.file("rtc.img");
        std::vector<std::string> arguments = {"set", path, "--utc", c.utc};
        // Position 2 is just after the image path, which puts --vl ahead of --utc and its value.
        if (c.voltageLow) arguments.insert(arguments.begin() + 2, "--vl");
        // The clock is read on both sides of the run, so the moment stored in the image must lie
        // between the two readings whatever the run takes.
        const std::int64_t before = sim::wallClockNs();
        const ToolRun run = runTool(dir, arguments);
        const std::int64_t after = sim::wallClockNs();
        EXPECT_EQ(run.status, 0) << run.err;
        std::string iso = c.utc;
        // Index 10 is the space between date and time; the tool prints a T there.
        iso[10] = 'T';
        // 33 characters are the label padded to 13 and the 20 of the time.
        EXPECT_EQ(run.out.substr(0, 33), "utc          " + iso);
        const ChipImage image = loaded(path);
        EXPECT_EQ(hex(timeOf(image.registers)), hex(c.time));
        EXPECT_EQ(image.registers, withTime(c.time));  // the rest as on a fresh chip
        EXPECT_GE(image.savedAtNs, before);
        EXPECT_LE(image.savedAtNs, after);
        // The lock file stays behind after a successful run, so it belongs in the expected list.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"rtc.img", "rtc.img.lock"}));
    }
}

// Setting the time over a valid image changes 02h to 08h and nothing else. The image's moment is
// 0, decades back, yet the control, alarm and timer registers must come out exactly as they were
// stored.
TEST(RtcImageTool, SetKeepsTheOtherRegistersOfAValidImage) {
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    const Pcf8563::Registers old = {0x08, 0x13, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05,
                                    0x06, 0x21, 0x22, 0x23, 0x24, 0x83, 0x82, 0x40};
    save(path, ChipImage{old, 0});
    const ToolRun run = runTool(dir, {"set", path, "--utc", "2024-02-29 12:34:56Z"});
    EXPECT_EQ(run.status, 0) << run.err;
    Pcf8563::Registers expected = old;
    const TimeRegisters time = {0x56, 0x34, 0x12, 0x29, 4, 0x82, 0x24};
    for (std::size_t i = 0; i < time.size(); ++i) expected[Pcf8563::kVlSeconds + i] = time[i];
    EXPECT_EQ(loaded(path).registers, expected);
}

// The sixteen bytes are given in register order from 00h, in either case and with one or two
// digits: 7 is stored as 07h. They are stored as given, even where they are no valid time, such as
// FFh for the years.
TEST(RtcImageTool, SetRegisters) {
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    const ToolRun run = runTool(dir, {"set", path, "--regs", "ff", "0", "7F", "a5", "3F", "00", "7",
                                      "9F", "FF", "1", "2", "3", "4", "5", "6", "C7"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(loaded(path).registers,
              (Pcf8563::Registers{0xFF, 0x00, 0x7F, 0xA5, 0x3F, 0x00, 0x07, 0x9F, 0xFF, 0x01, 0x02,
                                  0x03, 0x04, 0x05, 0x06, 0xC7}));
    EXPECT_NE(run.out.find("registers    FF 00 7F A5 3F 00 07 9F FF 01 02 03 04 05 06 C7\n"),
              std::string::npos)
        << run.out;
}

TEST(RtcImageTool, SetOverDamagedAndForeignFiles) {
    ScratchDir dir;
    // A damaged chip image is replaced, with a warning.
    const std::string damaged = dir.file("damaged.img");
    const Pcf8563::Registers custom = {0x08, 0x13, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05,
                                       0x06, 0x21, 0x22, 0x23, 0x24, 0x83, 0x82, 0x40};
    save(damaged, ChipImage{custom, 0});
    std::vector<std::uint8_t> bytes = readBytes(damaged);
    // Cutting the file short makes it damaged while its beginning still marks it as a chip image.
    // That is what separates it from notes.txt below.
    bytes.resize(30);
    writeBytes(damaged, bytes);
    ToolRun run = runTool(dir, {"set", damaged, "--utc", "2000-01-01 00:00:00Z"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(damaged + ": truncated"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("replacing it"), std::string::npos) << run.err;
    // The result is a fresh chip with the new time: none of the custom registers is carried over
    // from the damaged file.
    EXPECT_EQ(loaded(damaged).registers, withTime({0x00, 0x00, 0x00, 0x01, 6, 0x81, 0x00}));

    // Some other file is not overwritten.
    const std::string foreign = dir.file("notes.txt");
    const std::vector<std::uint8_t> text = {'k', 'e', 'e', 'p', ' ', 'm', 'e', '\n'};
    writeBytes(foreign, text);
    // Both ways of setting are tried, since --regs replaces all registers and needs nothing from
    // the old file, yet must refuse to overwrite it just the same.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"set", foreign, "--utc", "2000-01-01 00:00:00Z"},
          std::vector<std::string>{"set", foreign, "--regs", "0", "0", "0", "0", "0", "1", "0", "1",
                                   "0", "0", "0", "0", "0", "0", "0", "0"}}) {
        run = runTool(dir, arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(foreign + ": not a chip image"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(readBytes(foreign), text);
    }
}

// The parent directory does not exist, so saving fails after the command line has been accepted:
// exit code 1, nothing printed as a result, and the missing directory is not created.
TEST(RtcImageTool, SetFailsWhereTheImageCannotBeSaved) {
    ScratchDir dir;
    const std::string path = dir.file("missing/rtc.img");
    const ToolRun run = runTool(dir, {"set", path, "--utc", "2000-01-01 00:00:00Z"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("rtc-image: " + path + ": cannot save chip image"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(dir.entries().empty());
}

TEST(RtcImageTool, IsoTimeRoundTripsInEveryFormOfItsZone) {
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    // All six texts name one moment, 10:00 UTC on 20 July 2031. For example 05:30 at -04:30 is
    // 05:30 + 4:30 = 10:00, and midnight on the 21st at +14:00 is 10:00 on the 20th.
    for (const char* utc :
         {"2031-07-20T10:00:00Z", "2031-07-20T10:00:00+00:00", "2031-07-20 10:00:00Z",
          "2031-07-20T12:00:00+02:00", "2031-07-20T05:30:00-04:30", "2031-07-21T00:00:00+14:00"}) {
        SCOPED_TRACE(utc);
        // The image is given here as --rtc=path and the time as a separate word; the second set
        // below uses a plain path and --utc=value, so both spellings of each are covered.
        ToolRun run = runTool(dir, {"set", "--rtc=" + path, "--utc", utc});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with("utc          2031-07-20T10:00:00Z\n")) << run.out;
        // What show prints is what set takes.
        save(path, ChipImage{loaded(path).registers, kFuture});
        run = runTool(dir, {"show", path});
        // Skips the 13 characters of the padded label and takes the 20 of the time, without the
        // line end.
        const std::string shown = run.out.substr(13, 20);
        EXPECT_EQ(shown, "2031-07-20T10:00:00Z");
        run = runTool(dir, {"set", path, "--utc=" + shown});
        EXPECT_EQ(run.status, 0) << run.err;
        // 20 July 2031 is a Sunday, so the weekday is 0, and 87h is July with the century flag.
        EXPECT_EQ(hex(timeOf(loaded(path).registers)),
                  hex({0x00, 0x00, 0x10, 0x20, 0, 0x87, 0x31}));
    }
}

// A time without its zone has two readings (UTC or local time): refused, with the forms that
// say which, and nothing is written.
TEST(RtcImageTool, ATimeWithoutAZoneIsRefusedWithAHint) {
    // The space and the T are both tried, as neither says anything about the zone. The message
    // repeats the text as typed, so its suggestions can be used directly.
    for (const char* bare : {"2031-07-20 10:00:00", "2031-07-20T10:00:00"}) {
        SCOPED_TRACE(bare);
        ScratchDir dir;
        const std::string path = dir.file("rtc.img");
        const ToolRun run = runTool(dir, {"set", path, "--utc", bare});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "rtc-image: --utc '" + std::string(bare) + "' has no zone: write " +
                               bare + "Z for UTC, or its offset from UTC (" + bare +
                               "+02:00)\nTry 'rtc-image --help'.\n");
        EXPECT_TRUE(dir.entries().empty());
    }
}

// An offset moves the moment across a day, a month and a year; one outside the chip's range
// is refused though its local fields lie within it.
TEST(RtcImageTool, AnOffsetIsTakenAwayToGiveUtc) {
    struct Case {
        const char* given;
        const char* utc;  // empty: refused
    };
    // The first three cases step back over a day, back into a leap day and forward over a year:
    // 01:00 on 1 March less 1:30 is 23:30 on 29 February. The next two leave the range once the
    // offset is applied, to 00:30 on 1 January 2100 and 23:30 on 31 December 1899. The last two
    // have an offset that is itself no good: 24 hours, and a lone digit.
    const Case cases[] = {
        {"2031-07-20 00:30:00+02:00", "2031-07-19T22:30:00Z"},
        {"2024-03-01T01:00:00+01:30", "2024-02-29T23:30:00Z"},
        {"2031-12-31T23:00:00-01:00", "2032-01-01T00:00:00Z"},
        {"2099-12-31T23:30:00-01:00", ""},
        {"1900-01-01T00:30:00+01:00", ""},
        {"2031-07-20T10:00:00+24:00", ""},
        {"2031-07-20T10:00:00+2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        ScratchDir dir;
        const std::string path = dir.file("rtc.img");
        const ToolRun run = runTool(dir, {"set", path, "--utc", c.given});
        if (*c.utc == '\0') {
            EXPECT_EQ(run.status, 2);
            // Only the opening, which names the refused value, is compared, as one check serves
            // refusals with different reasons.
            EXPECT_TRUE(run.err.starts_with("rtc-image: --utc '" + std::string(c.given) + "'"))
                << run.err;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.out.starts_with("utc          " + std::string(c.utc) + "\n")) << run.out;
    }
}

// Each mistake is named: the argument that is wrong and what was expected there.
TEST(RtcImageTool, UsageErrorsNameTheWrongArgument) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // One byte short of a full set. The copy below adds a sixteenth, so the count is right and the
    // error is about the byte itself, named by its register: the sixteenth is 0Fh.
    std::vector<std::string> fifteen = {"set", "a.img", "--regs"};
    for (int i = 0; i < 15; ++i) fifteen.emplace_back("00");
    std::vector<std::string> badByte = fifteen;
    badByte.emplace_back("g0");
    const Case cases[] = {
        {fifteen,
         "--regs takes exactly 16 hex bytes, registers 00h..0Fh; got 15 after the image 'a.img'"},
        {badByte, "--regs: the byte for register 0Fh, 'g0', is not a hex byte: expected 00 .. FF"},
        {{"set-reg", "a.img", "02"},
         "set-reg takes REG and VALUE after the image 'a.img'; got '02'"},
        {{"set-reg", "a.img", "10", "00"},
         "set-reg: the register '10' is not one of the chip's: expected 00 .. 0f"},
        {{"set-reg", "a.img", "02", "100"},
         "set-reg: the value '100' is not a hex byte: expected 00 .. ff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ScratchDir dir;
        const ToolRun run = runTool(dir, c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "rtc-image: " + c.message + "\nTry 'rtc-image --help'.\n");
        EXPECT_TRUE(dir.entries().empty());
    }
}

// With --regs, the JSON is what the grid shows: the registers alone, as numbers and in hex.
TEST(RtcImageTool, RegistersAndJsonTogetherGiveTheRegistersInTheJson) {
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    const Pcf8563::Registers registers = {0x00, 0x00, 0x56, 0x34, 0x12, 0x29, 0x04, 0x82,
                                          0x24, 0x80, 0x80, 0x80, 0x80, 0x80, 0x03, 0xAB};
    save(path, ChipImage{registers, kFuture});
    // Options may stand before or after the image path, and the result must be the same.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"show", path, "--regs", "--json"},
          std::vector<std::string>{"show", "--json", path, "--regs"}}) {
        const ToolRun run = runTool(dir, arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const nlohmann::json chip = nlohmann::json::parse(run.out);
        EXPECT_EQ(chip["image"], path);
        EXPECT_EQ(chip["registers"].get<std::vector<int>>(),
                  std::vector<int>(registers.begin(), registers.end()));
        // The hex texts are indexed by register number and have two lower-case digits, unlike the
        // upper-case line that a plain show prints.
        EXPECT_EQ(chip["hex"][15], "ab");
        EXPECT_EQ(chip["hex"][7], "82");
        EXPECT_FALSE(chip.contains("utc")) << "the grid decodes nothing";
    }
}

TEST(RtcImageTool, NowSetsTheChipFromTheHostClock) {
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    // The image starts with a wrong time and the voltage-low flag set, so the checks below can
    // only pass if the run replaced the one and cleared the other.
    save(path, ChipImage{withTime({0x85, 0x00, 0x00, 0x01, 6, 0x81, 0x00}), 0});  // VL set
    const std::int64_t before = sim::wallClockNs();
    const ToolRun run = runTool(dir, {"now", path, "--json"});
    const std::int64_t after = sim::wallClockNs();
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json chip = nlohmann::json::parse(run.out);
    EXPECT_EQ(chip["voltage_low"], false);
    EXPECT_EQ(chip["valid"], true);
    EXPECT_EQ(chip["image"], path);

    // The chip's time, read as UTC, is the host's within the second the tool ran in.
    const ChipImage image = loaded(path);
    std::tm fields{};
    const std::string utc = chip["utc"];
    ASSERT_NE(strptime(utc.c_str(), "%Y-%m-%dT%H:%M:%SZ", &fields), nullptr) << utc;
    // timegm reads the fields as UTC; mktime would apply the host's own time zone and shift the
    // result.
    const std::int64_t chipSeconds = timegm(&fields);
    // Whole seconds are compared, since the chip holds no fraction: a run between 10.7 s and 11.2
    // s may store second 10 or 11.
    EXPECT_GE(chipSeconds, before / 1'000'000'000);
    EXPECT_LE(chipSeconds, after / 1'000'000'000);
    // The divider is in step with the host's second: the image's moment is that second.
    EXPECT_EQ(image.savedAtNs, chipSeconds * 1'000'000'000);
}

// The row label is the high digit of the register number and the column the low one, so register
// 0Fh, ABh here, stands last. The grid is in lower case.
TEST(RtcImageTool, RegistersShowAsAGrid) {
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    save(path, ChipImage{{0x00, 0x00, 0x56, 0x34, 0x12, 0x29, 0x04, 0x82, 0x24, 0x80, 0x80, 0x80,
                          0x80, 0x80, 0x03, 0xAB},
                         kFuture});
    const ToolRun run = runTool(dir, {"show", path, "--regs"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"
              "00: 00 00 56 34 12 29 04 82 24 80 80 80 80 80 03 ab\n");
}

TEST(RtcImageTool, SetRegWritesThroughTheChip) {
    struct Case {
        const char* name;
        std::uint8_t seconds;  // 02h before
        std::vector<std::string> write;
        std::uint8_t expected;  // 02h after
    };
    // The writes also cover the accepted spellings of a byte: with 0x in front, with one digit and
    // with two.
    const Case cases[] = {
        {"writing 02h with bit 7 sets VL", 0x15, {"02", "0x85"}, 0x85},
        {"writing 02h with bit 7 clear clears it", 0x95, {"2", "15"}, 0x15},
        {"writing another register leaves VL as it was", 0x95, {"03", "42"}, 0x95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.file("rtc.img");
        // Half a second into the chip's second, saved just now.
        const std::int64_t savedAt = sim::wallClockNs() - 500'000'000;
        save(path, ChipImage{withTime({c.seconds, 0x00, 0x00, 0x01, 6, 0x81, 0x00}), savedAt});
        std::vector<std::string> arguments = {"set-reg", path};
        arguments.insert(arguments.end(), c.write.begin(), c.write.end());
        const std::int64_t before = sim::wallClockNs();
        const ToolRun run = runTool(dir, arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const ChipImage image = loaded(path);
        EXPECT_EQ(image.registers[2], c.expected);
        if (c.write[0] == "03") {
            EXPECT_EQ(image.registers[3], 0x42);
            EXPECT_EQ(image.savedAtNs, savedAt) << "the divider runs on";
        } else {
            // Writing the seconds restarts the divider: the next second is a full second later.
            EXPECT_GE(image.savedAtNs, before);
        }
    }
}

}  // namespace
}  // namespace simtest
