// The TWI as a bus master: its sequences, timing and the refusals of an unprepared controller.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/peripherals/pio.h"
#include "emulator/peripherals/pmc.h"
#include "emulator/peripherals/twi.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

// Plays the firmware's part against a Twi and checks the bus traffic, the time it takes and the
// refusals. The fixture prepares everything a transfer needs, so most tests only write the
// registers in sequence, jump the clock from event to event and compare the log of the recording
// bus. Reading the status is not neutral, since it clears NACK, so the helpers hand back the
// status they saw. The last test builds its own controllers, each with one thing left unprepared.
class TwiTest : public ::testing::Test {
protected:
    TwiTest() {
        // The master clock has to be the main oscillator's, because the SCL times are worked out
        // from it.
        runMainClock(clock);
        // The TWI refuses to be used while its peripheral clock is off, so this comes before its
        // first register write.
        mustWrite(pmc, Pmc::kPcer, bit(11));
        mustWrite(pioA, Pio::kPdr, bit(23) | bit(24));
        // Both lines have to be open drain as well as handed over, or the start of a transfer is
        // refused.
        mustWrite(pioA, Pio::kMder, bit(23) | bit(24));
        // The software reset goes first, so that it cannot undo the settings that follow.
        mustWrite(twi, Twi::kCr, Twi::kCrSwrst);
        mustWrite(twi, Twi::kCr, Twi::kCrMsen | Twi::kCrSvdis);
        // CLDIV and CHDIV of 89 with CKDIV 0 give 93 cycles low and 93 high, as 4 cycles are added
        // to each. At 18.432 MHz that is about 99 kHz.
        mustWrite(twi, Twi::kCwgr, 89 | (89 << 8));
    }
    std::uint32_t status() { return mustRead(twi, Twi::kSr); }
    // Runs time on until the status shows one of the bits; answers the status.
    std::uint32_t waitFor(std::uint32_t bits) {
        // The limit keeps a model that always has another event from hanging the test; the caller
        // then gets 0, which shows none of the bits.
        for (int guard = 0; guard < 100; ++guard) {
            const std::uint32_t sr = status();
            if ((sr & bits) != 0) {
                return sr;
            }
            // With no event ahead, time alone cannot bring the bits. The last status is returned
            // without them, so callers that depend on them have to check.
            const std::optional<std::uint64_t> next = twi.nextEvent();
            if (!next) {
                return sr;
            }
            clock.jumpTo(*next);
        }
        return 0;
    }
    // The read of the fact sheet: register address in IADR, STOP during the last byte.
    std::vector<std::uint32_t> readRegisters(std::uint8_t address, std::uint32_t reg, int count) {
        // The slave address sits from bit 16 up, and the 1 at bit 8 asks for a register address of
        // one byte, taken from TWI_IADR.
        mustWrite(twi, Twi::kMmr, (std::uint32_t{address} << 16) | Twi::kMmrMread | (1U << 8));
        mustWrite(twi, Twi::kIadr, reg);
        // A single byte is also the last one, so STOP has to go out together with START.
        mustWrite(twi, Twi::kCr, count == 1 ? Twi::kCrStart | Twi::kCrStop : Twi::kCrStart);
        std::vector<std::uint32_t> bytes;
        for (int i = 0; i < count; ++i) {
            // Set before the wait for the last byte, while that byte is still coming in. After the
            // wait the controller would already be reading one more.
            if (i == count - 1 && count > 1) {
                mustWrite(twi, Twi::kCr, Twi::kCrStop);
            }
            // NACK is waited for too, because a slave that does not answer never brings RXRDY.
            const std::uint32_t sr = waitFor(Twi::kSrRxrdy | Twi::kSrNack);
            if ((sr & Twi::kSrNack) != 0) {
                break;
            }
            bytes.push_back(mustRead(twi, Twi::kRhr));
        }
        // The STOP takes bus time of its own; waiting for TXCOMP lets the callers see the whole
        // transfer in the log.
        waitFor(Twi::kSrTxcomp);
        return bytes;
    }

    // The low and the high part of one SCL period at the divider of 89 set above.
    static constexpr std::uint64_t kSclCycles = 93 + 93;

    VirtualClock clock;
    Pmc pmc{clock};
    Pio pioA{'A', Pio::kBaseA};
    RecordingBus bus;
    // Refers to the members above, so it has to stay the last of them.
    Twi twi{clock, pmc, pioA, bus, true};
};

TEST_F(TwiTest, ReadAfterARegisterAddressMakesTheRepeatedStartItself) {
    const std::vector<std::uint32_t> bytes = readRegisters(0x51, 0x02, 7);
    EXPECT_EQ(bytes, (std::vector<std::uint32_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}));
    // The log writes numbers in decimal, so address 0x51 is 81. R81 follows w2 with no P between
    // them: the bus is not released before the repeated start.
    EXPECT_EQ(bus.log, (std::vector<std::string>{"W81", "w2", "R81", "r", "r", "r", "r", "r", "r",
                                                 "r", "P"}));
    EXPECT_EQ(status() & (Twi::kSrTxcomp | Twi::kSrRxrdy | Twi::kSrNack), Twi::kSrTxcomp);
    ASSERT_EQ(twi.transfers().size(), 1U);
    EXPECT_TRUE(twi.transfers()[0].acknowledged);
    EXPECT_EQ(twi.transfers()[0].written, (std::vector<std::uint8_t>{0x02}));
}

TEST_F(TwiTest, ReadTakesBusTimeAtTheClockRateOfCwgr) {
    const std::uint64_t start = clock.now();
    readRegisters(0x51, 0x02, 1);
    // START + address, register byte, repeated START + address, one data byte, STOP.
    const std::uint64_t cycles = (10 + 9 + 10 + 9 + 1) * kSclCycles;
    // 39 SCL periods of 186 cycles make 7254 cycles of MCK. The comparison is exact, so any extra
    // bit time in the model would fail it.
    EXPECT_EQ(clock.now() - start, cycles * kMck);
    EXPECT_EQ(bus.log, (std::vector<std::string>{"W81", "w2", "R81", "r", "P"}));
}

TEST_F(TwiTest, MasterWriteStartsWithTheFirstByteAndEndsWithStop) {
    mustWrite(twi, Twi::kMmr, 0x51U << 16);
    const std::uint32_t bytes[] = {0x02, 0x56, 0x34};
    mustWrite(twi, Twi::kThr, bytes[0]);
    // The write to TWI_THR alone starts the transfer, and both flags drop with it.
    EXPECT_EQ(status() & (Twi::kSrTxcomp | Twi::kSrTxrdy), 0U);
    for (std::uint32_t byte : {bytes[1], bytes[2]}) {
        // Without TXRDY the next write would be refused, so there is no point in going on.
        ASSERT_NE(waitFor(Twi::kSrTxrdy) & Twi::kSrTxrdy, 0U);
        mustWrite(twi, Twi::kThr, byte);
    }
    waitFor(Twi::kSrTxrdy);
    EXPECT_EQ(status() & Twi::kSrTxcomp, 0U) << "the bus is held until STOP";
    mustWrite(twi, Twi::kCr, Twi::kCrStop);
    EXPECT_NE(waitFor(Twi::kSrTxcomp) & Twi::kSrTxcomp, 0U);
    // 86 and 52 are the bytes 0x56 and 0x34 in decimal.
    EXPECT_EQ(bus.log, (std::vector<std::string>{"W81", "w2", "w86", "w52", "P"}));
}

TEST_F(TwiTest, AbsentSlaveGivesNackAndTxcomp) {
    // No slave answers at 0x51, so the transfer ends at the address byte and no data is read.
    bus.present = 0;
    EXPECT_TRUE(readRegisters(0x51, 0x02, 7).empty());
    ASSERT_EQ(twi.transfers().size(), 1U);
    EXPECT_FALSE(twi.transfers()[0].acknowledged);

    mustWrite(twi, Twi::kMmr, 0x51U << 16);
    mustWrite(twi, Twi::kThr, 0x02);
    // NACK is still in this status because nothing has read the register since it was set; the
    // next read no longer shows it.
    const std::uint32_t sr = waitFor(Twi::kSrTxcomp);
    EXPECT_EQ(sr & (Twi::kSrNack | Twi::kSrTxcomp), Twi::kSrNack | Twi::kSrTxcomp);
    EXPECT_EQ(status() & Twi::kSrNack, 0U) << "reading SR clears NACK";
    EXPECT_EQ(bus.log, (std::vector<std::string>{"W81", "P", "W81", "P"}))
        << "the controller ends the transfer with a STOP of its own";
}

TEST_F(TwiTest, StopSetAfterTheLastByteReadsOneTooMany) {
    mustWrite(twi, Twi::kMmr, (0x51U << 16) | Twi::kMmrMread | (1U << 8));
    mustWrite(twi, Twi::kIadr, 2);
    mustWrite(twi, Twi::kCr, Twi::kCrStart);
    waitFor(Twi::kSrRxrdy);
    // Reading the byte makes room for the next, and with no STOP set the controller goes on to
    // fetch it.
    mustRead(twi, Twi::kRhr);
    waitFor(Twi::kSrRxrdy);
    mustRead(twi, Twi::kRhr);
    mustWrite(twi, Twi::kCr, Twi::kCrStop);  // too late: the next byte is under way
    waitFor(Twi::kSrTxcomp);
    // The third byte came in although only two were wanted, and it stays in TWI_RHR.
    EXPECT_NE(status() & Twi::kSrRxrdy, 0U);
    mustWrite(twi, Twi::kMmr, (0x51U << 16) | Twi::kMmrMread | (1U << 8));
    // Settings may be changed at this point, but a new START is refused until the leftover byte
    // has been read.
    EXPECT_EQ(twi.write(Twi::kCr, Twi::kCrStart).fault,
              "a TWI transfer starts with an unread byte in TWI_RHR (STOP set too late?)");
}

TEST_F(TwiTest, RefusesAccessesAgainstTheSequences) {
    EXPECT_EQ(twi.read(Twi::kRhr).fault, "TWI_RHR read while RXRDY is clear");
    // TWI_MMR has not been written yet, so the direction is still write, where START has no place.
    EXPECT_EQ(twi.write(Twi::kCr, Twi::kCrStart).fault,
              "START in write mode: a master write starts with the first byte written to TWI_THR");
    mustWrite(twi, Twi::kMmr, 0x51U << 16);
    // Puts a transfer under way; the refusals of a second byte and of a new setting depend on it.
    mustWrite(twi, Twi::kThr, 0x02);
    EXPECT_EQ(twi.write(Twi::kThr, 0x03).fault,
              "TWI_THR written while TXRDY is clear: the byte would be lost");
    EXPECT_EQ(twi.write(Twi::kMmr, 0).fault, "a TWI setting is changed during a transfer");
    EXPECT_EQ(twi.write(Twi::kSr, 0).fault, "the register is read-only");
}

TEST_F(TwiTest, ResetOrDisableDuringATransferIsRefused) {
    mustWrite(twi, Twi::kMmr, (0x51U << 16) | Twi::kMmrMread | (1U << 8));
    mustWrite(twi, Twi::kIadr, 2);
    mustWrite(twi, Twi::kCr, Twi::kCrStart | Twi::kCrStop);
    // Neither command may cut off the one-byte read that has just started.
    for (std::uint32_t command : {Twi::kCrSwrst, Twi::kCrMsdis}) {
        EXPECT_NE(twi.write(Twi::kCr, command).fault, "") << command;
    }
    waitFor(Twi::kSrRxrdy);
    mustRead(twi, Twi::kRhr);
    waitFor(Twi::kSrTxcomp);
    // The same reset is taken once TXCOMP has come. The log shows one complete read, so the
    // refused commands left the bus alone.
    mustWrite(twi, Twi::kCr, Twi::kCrSwrst);
    EXPECT_EQ(bus.log, (std::vector<std::string>{"W81", "w2", "R81", "r", "P"}));
}

TEST_F(TwiTest, ReadWhoseLastByteCameBeforeStopFailsAtTheNextAccess) {
    mustWrite(twi, Twi::kMmr, (0x51U << 16) | Twi::kMmrMread | (1U << 8));
    mustWrite(twi, Twi::kIadr, 2);
    mustWrite(twi, Twi::kCr, Twi::kCrStart);
    // RHR is left full: the next byte waits in the shifter, received without STOP.
    waitFor(Twi::kSrRxrdy);
    // Runs past the first byte without reading it. When no event is pending, value_or keeps the
    // clock where it is.
    for (int i = 0; i < 3; ++i) clock.jumpTo(twi.nextEvent().value_or(clock.now()));
    EXPECT_EQ(twi.waitsForFirmware(),
              "the read goes on while STOP is not set: set STOP before the last byte (START with "
              "STOP for a one-byte read)");
    // The STOP itself is taken even though it comes too late; the fault shows only at a later
    // access.
    mustWrite(twi, Twi::kCr, Twi::kCrStop);
    // The first read empties TWI_RHR and the byte waiting in the shifter takes its place, which is
    // why a second read works at once.
    mustRead(twi, Twi::kRhr);
    mustRead(twi, Twi::kRhr);
    clock.jumpTo(twi.nextEvent().value_or(clock.now()));
    EXPECT_EQ(twi.read(Twi::kSr).fault,
              "the TWI read's last byte came in before STOP was set: set STOP in TWI_CR before "
              "the last byte (START with STOP for a one-byte read)");
}

TEST_F(TwiTest, WriteWithItsLastByteOutWaitsForStop) {
    mustWrite(twi, Twi::kMmr, 0x51U << 16);
    mustWrite(twi, Twi::kThr, 0x02);
    waitFor(Twi::kSrTxrdy);
    // The byte is out and neither another byte nor STOP has come, so time alone will not finish
    // the transfer.
    EXPECT_NE(twi.waitsForFirmware(), "");
    // The usual refusal of a setting gets the reason for the wait added, because polling for
    // TXCOMP would never end here.
    EXPECT_EQ(twi.write(Twi::kMmr, 0x52U << 16).fault,
              "a TWI setting is changed during a transfer (the write's last byte went out and "
              "STOP is not set: the controller holds the bus until the next byte or STOP, "
              "TXCOMP cannot come)");
    mustWrite(twi, Twi::kCr, Twi::kCrStop);
    // The wait is over as soon as STOP is written, before the bus has carried it out.
    EXPECT_EQ(twi.waitsForFirmware(), "");
    EXPECT_NE(waitFor(Twi::kSrTxcomp) & Twi::kSrTxcomp, 0U);
}

TEST_F(TwiTest, InterruptLineIsHighWhileSrAndImrShareABit) {
    EXPECT_FALSE(twi.interrupt.high()) << "TXCOMP and TXRDY are set but not enabled";
    mustWrite(twi, Twi::kIer, Twi::kSrRxrdy | Twi::kSrNack);
    EXPECT_EQ(mustRead(twi, Twi::kImr), Twi::kSrRxrdy | Twi::kSrNack);
    mustWrite(twi, Twi::kMmr, (0x51U << 16) | Twi::kMmrMread | (1U << 8));
    mustWrite(twi, Twi::kIadr, 2);
    mustWrite(twi, Twi::kCr, Twi::kCrStart | Twi::kCrStop);
    // The enabled bits are RXRDY and NACK, and neither is set while the address goes out.
    EXPECT_FALSE(twi.interrupt.high());
    clock.jumpTo(twi.nextEvent().value_or(0));  // the address byte
    clock.jumpTo(twi.nextEvent().value_or(0));  // the register address
    clock.jumpTo(twi.nextEvent().value_or(0));  // the repeated start
    EXPECT_FALSE(twi.interrupt.high());
    clock.jumpTo(twi.nextEvent().value_or(0));  // the byte: the event brings the line up
    // Asking for the next event brings the model up to the present, and the line with it.
    static_cast<void>(twi.nextEvent());
    EXPECT_TRUE(twi.interrupt.high()) << "RXRDY came with the byte";
    mustRead(twi, Twi::kRhr);
    // Reading the byte clears RXRDY, the only enabled bit that was set.
    EXPECT_FALSE(twi.interrupt.high());
    mustWrite(twi, Twi::kIer, Twi::kSrTxcomp);
    EXPECT_EQ(waitFor(Twi::kSrTxcomp) & Twi::kSrTxcomp, Twi::kSrTxcomp);
    EXPECT_TRUE(twi.interrupt.high());
    // TWI_IDR takes a full mask, bits without a model included, whereas TWI_IER refuses such bits
    // below.
    mustWrite(twi, Twi::kIdr, 0xFFFF'FFFF);
    EXPECT_FALSE(twi.interrupt.high());
    EXPECT_EQ(twi.write(Twi::kIer, bit(6)).fault, "TWI_IER bits 0x00000040 are not modelled");
    EXPECT_EQ(twi.write(Twi::kImr, 0).fault, "the register is read-only");
}

TEST_F(TwiTest, NackRaisesTheLineUntilSrIsRead) {
    // The slave is at 0x50 and the transfer goes to 0x51, so the address is not acknowledged.
    bus.present = 0x50;
    mustWrite(twi, Twi::kIer, Twi::kSrNack);
    mustWrite(twi, Twi::kMmr, 0x51U << 16);
    mustWrite(twi, Twi::kThr, 0x02);
    clock.jumpTo(twi.nextEvent().value_or(0));
    static_cast<void>(twi.nextEvent());
    EXPECT_TRUE(twi.interrupt.high());
    EXPECT_NE(status() & Twi::kSrNack, 0U);
    EXPECT_FALSE(twi.interrupt.high()) << "reading SR clears NACK";
}

// Each case spoils one condition and keeps the others good, so the fault names that condition
// alone.
TEST(TwiSetupTest, RefusesTransfersOfAnUnpreparedController) {
    struct Case {
        const char* what;
        bool clockOn;
        bool pins;
        bool openDrain;
        bool enable;
        std::uint32_t cwgr;
        const char* fault;
    };
    // A part of SCL lasts its divider times 2 to the power CKDIV, plus 4 cycles: CLDIV 5 with
    // CKDIV 1 gives 5 * 2 + 4 = 14 cycles, or 759 ns with the fraction dropped. In the frequency
    // case 25 cycles low and 12 high both pass their minimum times, but 18432000 / 37 is 498162
    // Hz.
    const Case cases[] = {
        {"clock", false, true, true, true, 89 | (89 << 8),
         "the TWI is used while its peripheral clock is off (PMC_PCER bit 11)"},
        {"master", true, true, true, false, 89 | (89 << 8),
         "a TWI transfer starts with the master disabled (MSEN)"},
        {"pins", true, false, true, true, 89 | (89 << 8),
         "a TWI transfer starts but PA23 is not handed to its peripheral (PIOA_PDR)"},
        {"open drain", true, true, false, true, 89 | (89 << 8),
         "a TWI transfer starts but PA23 is not open drain (PIOA_MDER)"},
        {"low time", true, true, true, true, 0 | (89 << 8),
         "a TWI transfer starts but its SCL low time of 4 cycles of MCK 18432000 Hz (CLDIV 0, "
         "CKDIV 0) is 217 ns, below the fast-mode minimum of 1300 ns (TWI_CWGR 0x00005900)"},
        {"high time", true, true, true, true, 89 | (6 << 8),
         "a TWI transfer starts but its SCL high time of 10 cycles of MCK 18432000 Hz (CHDIV 6, "
         "CKDIV 0) is 542 ns, below the fast-mode minimum of 600 ns (TWI_CWGR 0x00000659)"},
        {"divided low time", true, true, true, true, 5 | (89 << 8) | (1 << 16),
         "a TWI transfer starts but its SCL low time of 14 cycles of MCK 18432000 Hz (CLDIV 5, "
         "CKDIV 1) is 759 ns, below the fast-mode minimum of 1300 ns (TWI_CWGR 0x00015905)"},
        {"frequency", true, true, true, true, 21 | (8 << 8),
         "a TWI transfer starts but its SCL frequency of 498162 Hz is above the chip's 400 kHz "
         "(TWI_CWGR 0x00000815)"},
    };
    for (const Case& c : cases) {
        VirtualClock clock;
        Pmc pmc(clock);  // a reset PMC runs the slow clock
        // Has to come after the Pmc is built, or the slow clock would replace the rate that the
        // expected times rest on.
        runMainClock(clock);
        Pio pioA('A', Pio::kBaseA);
        RecordingBus bus;
        Twi twi(clock, pmc, pioA, bus, false);
        if (c.clockOn) {
            mustWrite(pmc, Pmc::kPcer, bit(11));
        }
        if (c.pins) {
            mustWrite(pioA, Pio::kPdr, bit(23) | bit(24));
            mustWrite(pioA, Pio::kAsr, bit(23) | bit(24));
        }
        if (c.openDrain) {
            mustWrite(pioA, Pio::kMder, bit(23) | bit(24));
        }
        // With its clock off the TWI would refuse these settings as well, so they are left out and
        // the write to TWI_THR below is the first use.
        if (c.clockOn) {
            mustWrite(twi, Twi::kCr, c.enable ? Twi::kCrMsen : Twi::kCrMsdis);
            mustWrite(twi, Twi::kCwgr, c.cwgr);
            mustWrite(twi, Twi::kMmr, 0x51U << 16);
        }
        // Writing the first byte is what starts a master write, so the conditions are checked
        // here.
        EXPECT_EQ(twi.write(Twi::kThr, 0x02).fault, c.fault) << c.what;
        // The refusal comes before anything goes out on the bus.
        EXPECT_TRUE(bus.log.empty()) << c.what;
    }
}

}  // namespace
