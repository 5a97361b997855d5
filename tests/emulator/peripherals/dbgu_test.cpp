// The debug unit with a captured console: its transmitter, receiver and refusals.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "emulator/console/console_input.h"
#include "emulator/console/console_output.h"
#include "emulator/peripherals/dbgu.h"
#include "emulator/peripherals/pio.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

// The captured console and a configured debug unit at 115200 baud.
class DbguTest : public ::testing::Test {
protected:
    DbguTest() {
        runMainClock(clock);
        sink = std::tmpfile();
        output = std::make_unique<ConsoleOutput>(sink);
        dbgu = std::make_unique<Dbgu>(clock, pioB, *output, input);
    }
    ~DbguTest() override { std::fclose(sink); }

    void configurePins() {
        // Peripheral A is every pin's selection after reset.
        mustWrite(pioB, Pio::kPdr, bit(14) | bit(15));
    }
    void configure() {
        configurePins();
        mustWrite(*dbgu, Dbgu::kMr, Dbgu::kParNone << Dbgu::kMrParLow);
        mustWrite(*dbgu, Dbgu::kBrgr, 10);
        mustWrite(*dbgu, Dbgu::kCr, Dbgu::kCrRxen | Dbgu::kCrTxen);
    }
    std::string sent() {
        output->flush();
        std::rewind(sink);
        std::string text;
        for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink)) {
            text.push_back(static_cast<char>(c));
        }
        return text;
    }
    std::uint32_t status() { return mustRead(*dbgu, Dbgu::kSr); }

    static constexpr std::uint64_t kCharacterCycles = 16 * 10 * 10;

    VirtualClock clock;
    Pio pioB{'B', Pio::kBaseB};
    ScriptInput input{{'a', '\r'}};
    std::FILE* sink = nullptr;
    std::unique_ptr<ConsoleOutput> output;
    std::unique_ptr<Dbgu> dbgu;
};

// The chip's identity answers from reset, whatever the line's set-up, and is read-only.
TEST_F(DbguTest, ChipIdentityRegistersNameTheAt91sam9xe512) {
    EXPECT_EQ(mustRead(*dbgu, 0x40), 0x329A'A3A0U) << "DBGU_CIDR";
    EXPECT_EQ(mustRead(*dbgu, 0x44), 0U) << "DBGU_EXID";
    EXPECT_EQ(dbgu->write(0x40, 0).fault, "the register is read-only");
    EXPECT_EQ(dbgu->write(0x44, 1).fault, "the register is read-only");
    EXPECT_EQ(mustRead(*dbgu, 0x40), 0x329A'A3A0U) << "unchanged";
}

TEST_F(DbguTest, TransmitterHoldsOneByteBehindTheShifter) {
    configure();
    EXPECT_EQ(status() & (Dbgu::kSrTxrdy | Dbgu::kSrTxempty), Dbgu::kSrTxrdy | Dbgu::kSrTxempty);
    mustWrite(*dbgu, Dbgu::kThr, 'o');
    EXPECT_EQ(status() & (Dbgu::kSrTxrdy | Dbgu::kSrTxempty), Dbgu::kSrTxrdy);
    mustWrite(*dbgu, Dbgu::kThr, 'k');
    EXPECT_EQ(status() & Dbgu::kSrTxrdy, 0U);
    EXPECT_EQ(dbgu->write(Dbgu::kThr, '!').fault,
              "DBGU_THR written while TXRDY is clear: the byte would be lost");
    advanceMck(clock, kCharacterCycles);
    EXPECT_EQ(status() & (Dbgu::kSrTxrdy | Dbgu::kSrTxempty), Dbgu::kSrTxrdy);
    advanceMck(clock, kCharacterCycles);
    EXPECT_EQ(status() & Dbgu::kSrTxempty, Dbgu::kSrTxempty);
    EXPECT_EQ(sent(), "ok");
}

TEST_F(DbguTest, ReceivedBytesArriveOneCharacterTimeAfterTheLastWasTaken) {
    configure();
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U);
    advanceMck(clock, kCharacterCycles);
    ASSERT_EQ(status() & Dbgu::kSrRxrdy, Dbgu::kSrRxrdy);
    EXPECT_EQ(mustRead(*dbgu, Dbgu::kRhr), std::uint32_t{'a'});
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U);
    const std::uint64_t firstTaken = clock.now();
    EXPECT_EQ(dbgu->lastInputTakenAt(), firstTaken);
    advanceMck(clock, kCharacterCycles - 1);
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U);
    advanceMck(clock, 1);
    EXPECT_EQ(dbgu->lastInputTakenAt(), firstTaken) << "a byte that arrived is not yet taken";
    EXPECT_EQ(mustRead(*dbgu, Dbgu::kRhr), std::uint32_t{'\r'}) << "carriage return passes raw";
    EXPECT_EQ(dbgu->lastInputTakenAt(), clock.now());
}

TEST_F(DbguTest, RefusesAConsoleThatIsNotSetUp) {
    struct Case {
        const char* what;
        bool pins;
        std::uint32_t mr;
        std::uint32_t cd;
        bool slowClock;
        const char* fault;
    };
    const Case cases[] = {
        {"pins", false, Dbgu::kParNone << Dbgu::kMrParLow, 10, false,
         "the console transmits but PB15 is not handed to its peripheral (PIOB_PDR)"},
        {"baud clock", true, Dbgu::kParNone << Dbgu::kMrParLow, 0, false,
         "the baud rate clock is off (DBGU_BRGR CD = 0)"},
        {"slow clock", true, Dbgu::kParNone << Dbgu::kMrParLow, 10, true,
         "the console runs at 204 baud, not 115200 (MCK 32768 Hz, CD 10)"},
        {"parity", true, 0, 10, false,
         "the console is not set to no parity, normal mode (DBGU_MR 0x00000000)"},
    };
    for (const Case& c : cases) {
        VirtualClock caseClock;
        if (!c.slowClock) {
            runMainClock(caseClock);
        }
        Pio pins('B', Pio::kBaseB);
        if (c.pins) {
            mustWrite(pins, Pio::kPdr, bit(15));
            mustWrite(pins, Pio::kAsr, bit(15));
        }
        Dbgu unit(caseClock, pins, *output, input);
        mustWrite(unit, Dbgu::kMr, c.mr);
        mustWrite(unit, Dbgu::kBrgr, c.cd);
        mustWrite(unit, Dbgu::kCr, Dbgu::kCrTxen);
        EXPECT_EQ(unit.write(Dbgu::kThr, 'x').fault, c.fault) << c.what;
    }
    EXPECT_EQ(sent(), "");
}

TEST_F(DbguTest, TransmitterMustBeEnabled) {
    configurePins();
    mustWrite(*dbgu, Dbgu::kMr, Dbgu::kParNone << Dbgu::kMrParLow);
    mustWrite(*dbgu, Dbgu::kBrgr, 10);
    EXPECT_EQ(status() & Dbgu::kSrTxrdy, 0U);
    EXPECT_EQ(dbgu->write(Dbgu::kThr, 'x').fault,
              "DBGU_THR written while the transmitter is disabled (TXEN)");
    EXPECT_EQ(dbgu->read(0x48).fault, "no register modelled at this offset");
}

}  // namespace
