// The debug unit with a captured console: its transmitter, receiver and refusals.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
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
    // The order follows the constructors: the console needs the open file, and the unit needs the
    // clock, the pins and the console. The line itself is not set up here, so that a test can look
    // at a unit that is not yet configured.
    DbguTest() {
        runMainClock(clock);
        sink = std::tmpfile();
        output = std::make_unique<ConsoleOutput>(sink);
        dbgu = std::make_unique<Dbgu>(clock, pioB, *output, input);
    }
    ~DbguTest() override { std::fclose(sink); }

    // Hands PB14 and PB15 over from the PIO to the debug unit. The transmitter refuses to send
    // while PB15 still belongs to the PIO.
    void configurePins() {
        // Peripheral A is every pin's selection after reset.
        mustWrite(pioB, Pio::kPdr, bit(14) | bit(15));
    }
    // Mode and divisor are written before the enables, because a character's length depends on the
    // divisor and reception is timed from RXEN. One bit lasts 16 * CD cycles of MCK, so CD 10
    // gives 115200 baud at an MCK near 18.4 MHz.
    void configure() {
        configurePins();
        mustWrite(*dbgu, Dbgu::kMr, Dbgu::kParNone << Dbgu::kMrParLow);
        mustWrite(*dbgu, Dbgu::kBrgr, 10);
        mustWrite(*dbgu, Dbgu::kCr, Dbgu::kCrRxen | Dbgu::kCrTxen);
    }
    // Returns everything sent since the test began, not just what is new. The flush comes first so
    // that no byte still held by the console output is missed.
    std::string sent() {
        output->flush();
        std::rewind(sink);
        std::string text;
        // The result stays an int until it has been compared, since as a char the byte 0xFF could
        // be taken for EOF.
        for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink)) {
            text.push_back(static_cast<char>(c));
        }
        return text;
    }
    // Reading SR does not clear OVRE, so a test may look at the status repeatedly; that flag goes
    // only with RSTSTA.
    std::uint32_t status() { return mustRead(*dbgu, Dbgu::kSr); }

    // Length of one character in MCK cycles: 16 cycles per divided clock, divisor 10, and 10 bits
    // for start, eight data and stop, 1600 in all. It must follow the BRGR value that configure
    // writes.
    static constexpr std::uint64_t kCharacterCycles = 16 * 10 * 10;

    VirtualClock clock;
    Pio pioB{'B', Pio::kBaseB};
    ScriptInput input{{'a', '\r'}};
    std::FILE* sink = nullptr;
    std::unique_ptr<ConsoleOutput> output;
    // Declared last and so destroyed first, before the clock, pins, input and console that it was
    // built from.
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
    // The byte moves straight on to the shifter, so TXRDY is set again at once and only TXEMPTY
    // stays clear.
    mustWrite(*dbgu, Dbgu::kThr, 'o');
    EXPECT_EQ(status() & (Dbgu::kSrTxrdy | Dbgu::kSrTxempty), Dbgu::kSrTxrdy);
    // The shifter is busy with the first byte, so this one waits in the holding register and TXRDY
    // clears.
    mustWrite(*dbgu, Dbgu::kThr, 'k');
    EXPECT_EQ(status() & Dbgu::kSrTxrdy, 0U);
    EXPECT_EQ(dbgu->write(Dbgu::kThr, '!').fault,
              "DBGU_THR written while TXRDY is clear: the byte would be lost");
    // After 1600 cycles the second byte moves into the shifter and frees the holding register.
    // After 3200 it is out as well, and TXEMPTY is set.
    advanceMck(clock, kCharacterCycles);
    EXPECT_EQ(status() & (Dbgu::kSrTxrdy | Dbgu::kSrTxempty), Dbgu::kSrTxrdy);
    advanceMck(clock, kCharacterCycles);
    EXPECT_EQ(status() & Dbgu::kSrTxempty, Dbgu::kSrTxempty);
    // The refused '!' left nothing in the output.
    EXPECT_EQ(sent(), "ok");
}

TEST_F(DbguTest, ReceivedBytesArriveOneCharacterTimeAfterTheLastWasTaken) {
    configure();
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U);
    advanceMck(clock, kCharacterCycles);
    ASSERT_EQ(status() & Dbgu::kSrRxrdy, Dbgu::kSrRxrdy);
    EXPECT_EQ(mustRead(*dbgu, Dbgu::kRhr), std::uint32_t{'a'});
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U);
    // The next byte is timed from this read and not from the arrival of the first: after 1599
    // cycles it is not there, after 1600 it is. At line rate the previous completion counts
    // instead.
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
    // Each row spoils one condition and keeps the others right, so the text shows which check
    // answered. In the slow clock row the rate is 32768 / (16 * 10) = 204.8, reported as 204.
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
        // Clock, pins and unit are new for each case, so no set-up leaks into the next. The
        // console output is shared, which lets one check at the end cover all the rows.
        VirtualClock caseClock;
        // Without this call MCK stays at the slow clock's 32768 Hz.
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
        // The register writes before this were all accepted: a wrong set-up is reported only when
        // a byte is to be sent.
        EXPECT_EQ(unit.write(Dbgu::kThr, 'x').fault, c.fault) << c.what;
    }
    EXPECT_EQ(sent(), "");
}

// Everything but TXEN is set up. TXRDY reads clear as it does for a full holding register, but the
// refusal gives a different reason.
TEST_F(DbguTest, TransmitterMustBeEnabled) {
    configurePins();
    mustWrite(*dbgu, Dbgu::kMr, Dbgu::kParNone << Dbgu::kMrParLow);
    mustWrite(*dbgu, Dbgu::kBrgr, 10);
    EXPECT_EQ(status() & Dbgu::kSrTxrdy, 0U);
    EXPECT_EQ(dbgu->write(Dbgu::kThr, 'x').fault,
              "DBGU_THR written while the transmitter is disabled (TXEN)");
    EXPECT_EQ(dbgu->read(0x48).fault, "no register modelled at this offset");
}

// The line-rate receiver with a script of four bytes sent back to back.
class DbguLineRateTest : public DbguTest {
protected:
    // Replaces the unit that the base class built with one that reads the longer script, on the
    // same clock, pins and console. The pace is chosen before any test enables the receiver.
    DbguLineRateTest() {
        dbgu = std::make_unique<Dbgu>(clock, pioB, *output, script);
        dbgu->setInputPace(InputPace::LineRate);
    }
    // Reads RHR and so takes the byte, unlike the unit's own received(), which counts the bytes
    // taken so far.
    std::uint32_t received() { return mustRead(*dbgu, Dbgu::kRhr); }

    ScriptInput script{{'1', '2', '3', '4'}};
};

TEST_F(DbguLineRateTest, EachByteCompletesOneCharacterTimeAfterThePreviousFromRxen) {
    // Five character times pass with the receiver off, longer than the whole script would need.
    // The script must not start until RXEN.
    advanceMck(clock, 5 * kCharacterCycles);
    configure();
    // Events are given in clock ticks, hence the factor kMck on the 1600 MCK cycles.
    EXPECT_EQ(dbgu->nextEvent(),
              std::optional<std::uint64_t>(clock.now() + kCharacterCycles * kMck))
        << "nothing came while the receiver was off";
    advanceMck(clock, kCharacterCycles - 1);
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U);
    advanceMck(clock, 1);
    EXPECT_EQ(received(), std::uint32_t{'1'});
    // Read late, half a character after its completion: the next one still comes on time.
    advanceMck(clock, kCharacterCycles / 2);
    // Together with the 800 cycles above this makes 1599 since '1' completed, one short of the
    // completion of '2'.
    advanceMck(clock, kCharacterCycles / 2 - 1);
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U);
    advanceMck(clock, 1);
    EXPECT_EQ(received(), std::uint32_t{'2'});
    EXPECT_EQ(dbgu->lost(), 0U);
    EXPECT_EQ(dbgu->received(), 2U);
}

// The longest a completed byte waited in RHR for its read: the console's worst latency.
TEST_F(DbguLineRateTest, TheLongestWaitFromCompletionToReadIsKept) {
    configure();
    const struct {
        std::uint64_t lateBy;  // MCK cycles after the byte completed
        std::uint64_t longest;
    } reads[] = {{0, 0}, {kCharacterCycles / 4, kCharacterCycles / 4}, {3, kCharacterCycles / 4}};
    // An absolute MCK count, which relies on that count being 0 when configure sets RXEN.
    std::uint64_t completed = kCharacterCycles;
    for (const auto& read : reads) {
        // Advances to an absolute time, so a late read does not shift the bytes after it. The
        // reads fall at 1600, 3600 and 4803 cycles, which are waits of 0, 400 and 3; the last
        // leaves the maximum at 400. Each delay must stay below one character time, or the next
        // byte would overrun.
        advanceMck(clock, completed + read.lateBy - clock.mckCycles());
        EXPECT_EQ(status() & Dbgu::kSrRxrdy, Dbgu::kSrRxrdy);
        received();
        EXPECT_EQ(dbgu->longestReadWait(), read.longest * kMck) << "late by " << read.lateBy;
        completed += kCharacterCycles;
    }
    EXPECT_EQ(dbgu->lost(), 0U);
}

TEST_F(DbguLineRateTest, ByteCompletingOverAnUnreadOneSetsOvreAndReplacesIt) {
    configure();
    // The bytes complete at 1600, 3200 and 4800 cycles with no read between them, so '2'
    // overwrites '1' and '3' overwrites '2'.
    advanceMck(clock, 3 * kCharacterCycles);
    // Kept in a variable so that both flags are judged from the same read.
    const std::uint32_t sr = status();
    EXPECT_EQ(sr & (Dbgu::kSrRxrdy | Dbgu::kSrOvre), Dbgu::kSrRxrdy | Dbgu::kSrOvre);
    EXPECT_EQ(received(), std::uint32_t{'3'}) << "the third replaced the first two";
    EXPECT_EQ(dbgu->lost(), 2U);
    EXPECT_EQ(status() & Dbgu::kSrOvre, Dbgu::kSrOvre) << "reading RHR leaves OVRE";
    mustWrite(*dbgu, Dbgu::kCr, Dbgu::kCrRststa);
    EXPECT_EQ(status() & Dbgu::kSrOvre, 0U) << "RSTSTA clears it";
    advanceMck(clock, kCharacterCycles);
    EXPECT_EQ(received(), std::uint32_t{'4'});
    EXPECT_EQ(dbgu->lost(), 2U);
    // Lost and received bytes add up to the script: two overwritten, two read.
    EXPECT_EQ(dbgu->received(), 2U);
    EXPECT_TRUE(dbgu->inputWaitsForFirmware()) << "the script has all arrived";
}

TEST_F(DbguLineRateTest, ResetOfTheReceiverLosesTheUnreadByteAndPausesTheLine) {
    configure();
    advanceMck(clock, kCharacterCycles);
    // RSTRX drops the completed '1' and also turns the receiver off, so RXEN has to be written
    // again before anything arrives.
    mustWrite(*dbgu, Dbgu::kCr, Dbgu::kCrRstrx);
    EXPECT_EQ(dbgu->lost(), 1U);
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U);
    advanceMck(clock, 4 * kCharacterCycles);
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U) << "no byte while the receiver is off";
    mustWrite(*dbgu, Dbgu::kCr, Dbgu::kCrRxen);
    advanceMck(clock, kCharacterCycles);
    // The script stood still while the receiver was off: '2' comes next, although four character
    // times had passed.
    EXPECT_EQ(received(), std::uint32_t{'2'});
}

TEST_F(DbguTest, TypistPaceOffersAByteDroppedByAReceiverResetAgain) {
    configure();
    advanceMck(clock, kCharacterCycles);
    mustWrite(*dbgu, Dbgu::kCr, Dbgu::kCrRstrx);
    mustWrite(*dbgu, Dbgu::kCr, Dbgu::kCrRxen);
    // Time enough for many characters, yet the unread 'a' is not overwritten: at this pace the
    // next byte waits until the last is taken.
    advanceMck(clock, 10 * kCharacterCycles);
    EXPECT_EQ(status() & (Dbgu::kSrRxrdy | Dbgu::kSrOvre), Dbgu::kSrRxrdy) << "never an overrun";
    EXPECT_EQ(mustRead(*dbgu, Dbgu::kRhr), std::uint32_t{'a'});
    EXPECT_EQ(dbgu->lost(), 0U);
}

TEST_F(DbguLineRateTest, InterruptLineIsHighWhileSrAndImrShareABit) {
    configure();
    EXPECT_FALSE(dbgu->interrupt.high()) << "TXRDY is set but not enabled";
    mustWrite(*dbgu, Dbgu::kIer, Dbgu::kSrRxrdy);
    EXPECT_EQ(mustRead(*dbgu, Dbgu::kImr), Dbgu::kSrRxrdy);
    EXPECT_FALSE(dbgu->interrupt.high());
    advanceMck(clock, kCharacterCycles);
    static_cast<void>(dbgu->nextEvent());  // as the board's refresh: the model comes up to now
    EXPECT_TRUE(dbgu->interrupt.high()) << "a byte completed";
    received();
    EXPECT_FALSE(dbgu->interrupt.high()) << "reading RHR clears RXRDY";
    // TXRDY is already set, so enabling it raises the line at once, with no new event needed.
    mustWrite(*dbgu, Dbgu::kIer, Dbgu::kSrTxrdy);
    EXPECT_TRUE(dbgu->interrupt.high());
    // The first byte goes to the shifter and the second fills the holding register, which clears
    // TXRDY and with it the line.
    mustWrite(*dbgu, Dbgu::kThr, 'a');
    mustWrite(*dbgu, Dbgu::kThr, 'b');
    EXPECT_FALSE(dbgu->interrupt.high()) << "the holding register is full";
    // IDR accepts all ones, while IER refuses a bit that is not modelled, as the write of bit 3
    // below shows.
    mustWrite(*dbgu, Dbgu::kIdr, 0xFFFF'FFFF);
    EXPECT_EQ(mustRead(*dbgu, Dbgu::kImr), 0U);
    EXPECT_EQ(dbgu->write(Dbgu::kIer, bit(3)).fault, "DBGU_IER bits 0x00000008 are not modelled");
    EXPECT_EQ(dbgu->write(Dbgu::kImr, 0).fault, "the register is read-only");
    EXPECT_EQ(dbgu->read(Dbgu::kIer).fault, "the register is write-only");
}

}  // namespace
