// The board's wires as emulate records them (--vcd), read by a decoder that nobody here wrote:
// sigrok-cli's I2C and UART protocol decoders must find on the wires exactly what the models
// say they did, and the bus clear and a stretched clock must look on the wires as they are.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chip_files.h"
#include "emulator_run.h"
#include "support/setting_scenarios.h"

namespace {

using emutest::EmulatorRun;
using emutest::runEmulator;
using emutest::Scratch;

#define REQUIRE_IMAGE(path)                    \
    ASSERT_TRUE(std::filesystem::exists(path)) \
        << (path) << " is missing: build the at91sam9xe preset first"

// Idle stretches of the line longer than 200 us are shortened for the decoder: none lies
// inside a character (86.8 us) or an I2C bit, and ten seconds at 1 ns a sample decode at once.
const std::string kVcdInput = "vcd:compress=200000";

// sigrok-cli's annotations, one a line ("i2c-1: Address write: 51" reads "Address write: 51").
std::vector<std::string> decode(const std::string& vcd, const std::string& decoder,
                                const std::string& annotations) {
    const EmulatorRun run = emutest::runProgram(ZEL_SIGROK_CLI, {"-i", vcd, "-I", kVcdInput, "-P",
                                                                 decoder, "-A", annotations});
    EXPECT_EQ(run.status, 0) << ZEL_SIGROK_CLI << ": " << run.err;
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    for (std::string line; std::getline(text, line);) {
        const std::size_t colon = line.find(": ");
        lines.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return lines;
}

std::vector<std::string> decodeI2c(const std::string& vcd) {
    return decode(vcd, "i2c:scl=TWCK:sda=TWD",
                  "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:"
                  "data-write");
}

// The bytes that the UART decoder reads on a wire.
std::string decodeUart(const std::string& vcd, const std::string& wire) {
    std::string bytes;
    for (const std::string& hex :
         decode(vcd, "uart:rx=" + wire + ":baudrate=115200", "uart=rx-data")) {
        bytes.push_back(static_cast<char>(std::stoul(hex, nullptr, 16)));
    }
    return bytes;
}

std::string lowerHex(const std::string& upper) {
    std::string text = upper;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The decoded conditions, bytes and acknowledges as the lines of an I2C trace ("51 ack w 02 r
// 80 00"): a START, the address written and its acknowledge, the bytes written, each
// acknowledged, and for a read a repeated START, the address read, the bytes read, each
// acknowledged by the master but the last, then a STOP. What breaks that form is named in
// the line.
std::vector<std::string> transfers(const std::vector<std::string>& decoded) {
    std::vector<std::string> lines;
    std::string line;
    std::string reads;
    bool open = false;
    bool reading = false;
    bool lastReadAcknowledged = false;
    bool repeated = false;            // a repeated START that no address followed yet
    std::string* lastByte = nullptr;  // the part that the next acknowledge belongs to
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const std::string& token = decoded[i];
        const bool ack = token == "ACK";
        if (token == "Start") {
            if (open) {
                line += " (no STOP)";
                lines.push_back(line);
            }
            line.clear();
            reads.clear();
            open = true;
            reading = false;
        } else if (token == "Read" || token == "Write") {
            // The direction, said again beside the address.
        } else if (token == "Start repeat") {
            line += reading ? " (a second repeated START)" : "";
            repeated = true;
        } else if (token.starts_with("Address write: ")) {
            if (repeated) {
                line += " (a write after a repeated START)";
                lines.push_back(line);
            }
            repeated = false;
            line = lowerHex(token.substr(15));
            lastByte = &line;
        } else if (token.starts_with("Address read: ")) {
            reading = true;
            repeated = false;
            if (lowerHex(token.substr(14)) != line.substr(0, 2)) {
                line += " (read from another address)";
            }
            line += " r";
            lastByte = &reads;
        } else if (token.starts_with("Data write: ")) {
            line += " " + lowerHex(token.substr(12));
            lastByte = &line;
        } else if (token.starts_with("Data read: ")) {
            if (lastReadAcknowledged == false && !reads.empty()) {
                reads += " (a byte after the master's NACK)";
            }
            reads += " " + lowerHex(token.substr(11));
            lastByte = &reads;
        } else if (ack || token == "NACK") {
            if (lastByte == &line && line.size() == 2) {
                line += ack ? " ack w" : " nack w";
            } else if (lastByte == &line && !ack) {
                line += " (not acknowledged)";
            } else if (lastByte == &reads && !reads.empty()) {
                lastReadAcknowledged = ack;
            } else if (lastByte == &reads && !ack) {
                line += " (address read not acknowledged)";
            }
        } else if (token == "Stop") {
            if (repeated) {
                line += " (a START and no address before the STOP)";
                repeated = false;
            }
            if (!reading) {
                line += " r";
            } else if (!reads.empty() && lastReadAcknowledged) {
                reads += " (last byte acknowledged)";
            }
            lines.push_back(line + reads);
            line.clear();
            reads.clear();
            open = false;
            reading = false;
        } else {
            line += " (" + token + ")";
        }
    }
    if (open) {
        lines.push_back(line + reads + " (no STOP)");
    }
    return lines;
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

// The changes of each wire in a VCD file, in nanoseconds, from emulate's 1 ns timescale.
struct Edge {
    std::uint64_t ns;
    bool high;
};
std::map<std::string, std::vector<Edge>> readWaves(const std::string& path) {
    std::map<std::string, std::vector<Edge>> waves;
    std::map<char, std::string> names;
    std::istringstream text(emutest::readFile(path));
    std::uint64_t now = 0;
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with("$var ")) {
            std::istringstream fields(line);
            std::string var, kind, width, id, name;
            fields >> var >> kind >> width >> id >> name;
            names[id[0]] = name;
        } else if (line.starts_with("#")) {
            now = std::stoull(line.substr(1));
        } else if (line.size() == 2 && (line[0] == '0' || line[0] == '1') &&
                   names.contains(line[1])) {
            waves[names[line[1]]].push_back({now, line[0] == '1'});
        }
    }
    return waves;
}

// The level of a wire just after `ns`.
bool levelAt(const std::vector<Edge>& edges, std::uint64_t ns) {
    bool high = true;
    for (const Edge& edge : edges) {
        if (edge.ns > ns) {
            break;
        }
        high = edge.high;
    }
    return high;
}

std::string clockview() { return emutest::firmwareImage("clockview"); }
std::string clockset() { return emutest::firmwareImage("clockset"); }

class WaveDecodeTest : public ::testing::Test {
protected:
    WaveDecodeTest() {
        EXPECT_TRUE(
            emutest::writeChipImage(image, emutest::chipRegisters({2000, 2, 29, 12, 34, 56, 2})));
    }
    EmulatorRun runClockview(std::vector<std::string> extra) {
        std::vector<std::string> arguments = {clockview(),   "--rtc", image,   "--seconds", "3",
                                              "--trace-i2c", trace,   "--vcd", vcd};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runEmulator(arguments);
    }

    Scratch scratch;
    std::string image = scratch.path("rtc.img");
    std::string trace = scratch.path("i2c.log");
    std::string vcd = scratch.path("wires.vcd");
};

TEST_F(WaveDecodeTest, ClockviewPassesDecodeAsTheTraceAndTheConsole) {
    REQUIRE_IMAGE(clockview());
    const EmulatorRun run = runClockview({});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> traced = traceLines(trace);
    ASSERT_GE(traced.size(), 6U) << run.err;
    EXPECT_EQ(transfers(decodeI2c(vcd)), traced);
    EXPECT_EQ(decodeUart(vcd, "DTXD"), run.out);
    EXPECT_EQ(decodeUart(vcd, "DRXD"), "") << "nothing was typed";
}

TEST_F(WaveDecodeTest, ClocksetWritesTheTimeRegistersByteForByte) {
    REQUIRE_IMAGE(clockset());
    ASSERT_TRUE(emutest::writeChipImage(image, emutest::chipRegisters({2010, 5, 5, 5, 5, 5, 3})));
    const std::string typed = scenarios::typedOver("+00:00") + scenarios::typedOver("2021/01/15") +
                              scenarios::typedOver("10:20:30");
    const EmulatorRun run = runEmulator({clockset(), "--rtc", image, "--trace-i2c", trace, "--vcd",
                                         vcd, "--input", scratch.write("input", typed)});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> decoded = transfers(decodeI2c(vcd));
    EXPECT_EQ(decoded, traceLines(trace));
    // From register 02h: 30 s (VL clear), 20 min, 10 h, the 15th, a Friday, January with the
    // century flag, (20)21.
    EXPECT_NE(std::find(decoded.begin(), decoded.end(), "51 ack w 02 30 20 10 15 05 81 21 r"),
              decoded.end())
        << testing::PrintToString(decoded);
    EXPECT_EQ(decodeUart(vcd, "DTXD"), run.out);
    EXPECT_EQ(decodeUart(vcd, "DRXD"), typed);
}

TEST_F(WaveDecodeTest, ABusClearedAfterAStuckSlaveShowsNineClocksAndAStop) {
    REQUIRE_IMAGE(clockview());
    // Stuck from the STOP of the second pass's read (as in the firmware scenario): its grab of
    // SDA while SCL is high reads as a START, the nine clocks as eight zero bits and a ninth in
    // which it lets go (a NACK), the PIO's STOP as a STOP; then the next read as the trace has.
    const EmulatorRun run = runClockview({"--i2c-fault", "sda-low@24"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> decoded = transfers(decodeI2c(vcd));
    std::vector<std::string> traced = traceLines(trace);
    ASSERT_GE(traced.size(), 5U) << run.err;
    ASSERT_EQ(traced[3], "51 nack w r") << "the transfer that waited for SDA";
    // It never made its START: on the wires only the clear is seen where the trace has it.
    traced[3] = "00 nack w r";
    EXPECT_EQ(decoded, traced);

    const auto waves = readWaves(vcd);
    const std::vector<Edge>& scl = waves.at("TWCK");
    const std::vector<Edge>& sda = waves.at("TWD");
    // From the grab of SDA (the last fall while SCL is high before the transfer that waited)
    // to the STOP: nine rising edges of SCL with SDA held low, and the STOP's.
    const std::string waited = emutest::readFile(trace);
    std::istringstream lines(waited);
    std::string line;
    for (int k = 0; k < 4; ++k) {
        std::getline(lines, line);
    }
    const auto waitedNs =
        static_cast<std::uint64_t>(std::stod(line.substr(0, line.find(' '))) * 1e9);
    auto grab = sda.end();
    for (auto edge = sda.begin(); edge != sda.end() && edge->ns < waitedNs; ++edge) {
        if (!edge->high && levelAt(scl, edge->ns)) {
            grab = edge;
        }
    }
    ASSERT_NE(grab, sda.end());
    // SDA rising while SCL has been high: the stuck slave lets go as the ninth clock rises.
    auto stop = std::find_if(grab, sda.end(), [&scl](const Edge& edge) {
        return edge.high && levelAt(scl, edge.ns - 1);
    });
    ASSERT_NE(stop, sda.end());
    std::vector<std::uint64_t> rises;
    for (const Edge& edge : scl) {
        if (edge.high && edge.ns > grab->ns && edge.ns < stop->ns) {
            rises.push_back(edge.ns);
        }
    }
    ASSERT_EQ(rises.size(), 10U) << "nine clocks and the STOP's";
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_FALSE(levelAt(sda, rises[k] - 1)) << "clock " << k + 1 << " with SDA held";
    }
    EXPECT_FALSE(levelAt(sda, rises[9] - 1)) << "the STOP's SDA low before SCL rises";
}

// The SCL low phases longer than 100 us, in nanoseconds.
std::vector<std::uint64_t> longLows(const std::vector<Edge>& scl) {
    std::vector<std::uint64_t> lows;
    for (std::size_t k = 0; k + 1 < scl.size(); ++k) {
        if (!scl[k].high && scl[k + 1].ns - scl[k].ns > 100'000) {
            lows.push_back(scl[k + 1].ns - scl[k].ns);
        }
    }
    return lows;
}

TEST_F(WaveDecodeTest, AStretchedClockIsALongLowScl) {
    REQUIRE_IMAGE(clockview());
    // 150 ms in the fourth byte of the second pass; the driver gives up on it with three bytes.
    const EmulatorRun run = runClockview({"--i2c-fault", "stretch=150000@21"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(transfers(decodeI2c(vcd)), traceLines(trace));
    const std::vector<std::uint64_t> lows = longLows(readWaves(vcd).at("TWCK"));
    ASSERT_EQ(lows.size(), 1U) << "only the stretched bit's low phase";
    // The stretch and the master's own low time (CLDIV 89 + 4 cycles of MCK, 5 us).
    EXPECT_GE(lows[0], 150'000'000U);
    EXPECT_LT(lows[0], 150'010'000U);
}

TEST_F(WaveDecodeTest, AClockStretchedPastTheBusClearEndsWhenTheSlaveLetsGo) {
    REQUIRE_IMAGE(clockview());
    // 400 ms: the driver clears the bus through the PIO while the slave still holds SCL, done
    // well before the slave lets go however slow its clocks. Once the PIO has taken the pins
    // the controller drives nothing, so SCL rises as the slave lets go, not at the next
    // transfer half a second later. Nothing of that bus clear reached the wires: the slave is
    // left in the byte it sends (29h, bit 7 low) and holds SDA, the next pass finds no START
    // and clears the bus, and its clocks bring out the rest of the byte as zeros and its STOP
    // ends the frame; the pass after it starts afresh.
    const EmulatorRun run = runClockview({"--i2c-fault", "stretch=400000@21"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.report["i2c_bus"]["cut"], 2) << run.err;
    EXPECT_EQ(run.report["i2c_bus"]["pio_clocks"], 10) << "only the second bus clear's";
    EXPECT_EQ(run.report["i2c_bus"]["pio_stops"], 1);
    const std::vector<std::uint64_t> lows = longLows(readWaves(vcd).at("TWCK"));
    ASSERT_FALSE(lows.empty());
    EXPECT_GE(lows[0], 400'000'000U);
    EXPECT_LT(lows[0], 400'010'000U);
    // The later long lows are the half clocks of the bus clear that reached the wires.
    EXPECT_TRUE(std::all_of(lows.begin() + 1, lows.end(), [](std::uint64_t ns) {
        return ns < 100'000'000;
    })) << testing::PrintToString(lows);
    const std::vector<std::string> decoded = transfers(decodeI2c(vcd));
    const std::vector<std::string> traced = traceLines(trace);
    ASSERT_GE(decoded.size(), 4U);
    ASSERT_GE(traced.size(), 5U);
    EXPECT_EQ(decoded[2].substr(0, 26), "51 ack w 02 r 56 34 12 00 ") << decoded[2];
    EXPECT_EQ(traced[3], "51 nack w r") << "the pass that found SDA held";
    EXPECT_EQ(decoded[3], traced[4]);
}

// The recording's bounds and header: the firmware named, the wires declared, nothing written
// at or after --vcd-seconds.
TEST_F(WaveDecodeTest, TheFileNamesTheBoardAndFirmwareAndEndsAtItsLimit) {
    REQUIRE_IMAGE(clockview());
    const EmulatorRun run = runClockview({"--vcd-seconds", "1.5"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = emutest::readFile(vcd);
    EXPECT_NE(text.find("board: AT91SAM9XE512"), std::string::npos);
    EXPECT_NE(text.find("firmware: " + clockview()), std::string::npos);
    EXPECT_NE(text.find("$timescale 1 ns $end"), std::string::npos);
    const auto waves = readWaves(vcd);
    for (const char* wire : {"TWCK", "TWD", "DTXD", "DRXD"}) {
        ASSERT_TRUE(waves.contains(wire)) << wire;
        EXPECT_LT(waves.at(wire).back().ns, 1'500'000'000U) << wire;
    }
    EXPECT_TRUE(text.ends_with("#1500000000\n")) << text.substr(text.size() - 40);
    // The first 1.5 s hold the reads at start and of the first three passes.
    EXPECT_EQ(transfers(decodeI2c(vcd)).size(), 4U);
}

// A byte that the slave does not acknowledge: a NACK on the wires at that byte, then the
// controller's own STOP, and the next transfer as the trace has it.
TEST_F(WaveDecodeTest, AnUnacknowledgedByteIsANackAndAStopOnTheWires) {
    REQUIRE_IMAGE(clockview());
    REQUIRE_IMAGE(clockset());
    // clockview: the address of the second pass's read (byte 15).
    ASSERT_EQ(runClockview({"--i2c-fault", "nack-at=15"}).status, 0);
    std::vector<std::string> decoded = transfers(decodeI2c(vcd));
    ASSERT_GE(decoded.size(), 4U);
    EXPECT_EQ(decoded[2], "51 nack w r");
    EXPECT_EQ(decoded, traceLines(trace));

    // clockset: the minutes byte of the write (byte 18); the trace lists it among the bytes
    // written, the wires show which one was refused.
    ASSERT_TRUE(emutest::writeChipImage(image, emutest::chipRegisters({2010, 5, 5, 5, 5, 5, 3})));
    const EmulatorRun set =
        runEmulator({clockset(), "--rtc", image, "--trace-i2c", trace, "--vcd", vcd, "--i2c-fault",
                     "nack-at=18", "--input",
                     scratch.write("input", scenarios::typedOver("+00:00") +
                                                scenarios::typedOver("2021/01/15") +
                                                scenarios::typedOver("10:20:30"))});
    ASSERT_EQ(set.status, 0) << set.err;
    decoded = transfers(decodeI2c(vcd));
    const std::vector<std::string> traced = traceLines(trace);
    ASSERT_EQ(traced.size(), 3U);
    ASSERT_EQ(decoded.size(), 3U) << testing::PrintToString(decoded);
    EXPECT_EQ(traced[2], "51 ack w 02 30 20 r");
    EXPECT_EQ(decoded[2], "51 ack w 02 30 20 (not acknowledged) r");
}

struct BadUse {
    std::vector<std::string> arguments;  // after the image
    int status;
    std::string error;  // the first line on standard error
};

TEST_F(WaveDecodeTest, TheWaveOptionsRefuseWhatCannotBeRecorded) {
    REQUIRE_IMAGE(clockview());
    const BadUse cases[] = {
        {{"--vcd-seconds", "1"}, 2, "emulate: --vcd-seconds needs --vcd FILE"},
        {{"--vcd", vcd, "--vcd-seconds", "0"},
         2,
         "emulate: --vcd-seconds needs a positive number of seconds, not '0'"},
        {{"--vcd", scratch.path("no/such/dir.vcd")},
         1,
         "emulate: " + scratch.path("no/such/dir.vcd") + ": No such file or directory"},
    };
    for (const BadUse& bad : cases) {
        std::vector<std::string> arguments = {clockview(), "--no-rtc", "--seconds", "0.1"};
        arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
        const EmulatorRun run = emutest::runProgram(ZEL_EMULATE, arguments);
        EXPECT_EQ(run.status, bad.status) << bad.error;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), bad.error);
    }
}

}  // namespace
