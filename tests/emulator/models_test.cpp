// The peripheral models on their own, driven register by register as a driver would.
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/console_input.h"
#include "emulator/console_output.h"
#include "emulator/dbgu.h"
#include "emulator/eefc.h"
#include "emulator/faulty_bus.h"
#include "emulator/flash_store.h"
#include "emulator/i2c_bus.h"
#include "emulator/i2c_wires.h"
#include "emulator/idle_detector.h"
#include "emulator/pio.h"
#include "emulator/pit.h"
#include "emulator/pmc.h"
#include "emulator/text.h"
#include "emulator/twi.h"
#include "emulator/virtual_clock.h"
#include "emulator/wdt.h"

namespace {

using namespace sim::emu;

constexpr std::uint64_t kMck = VirtualClock::kMainClockTicks;  // ticks per MCK cycle at 18.432 MHz

// A new VirtualClock ticks at the 32,768 Hz slow clock. Tests that are not about start-up call
// this first, which spares them the oscillator sequence through the PMC.
void runMainClock(VirtualClock& clock) { clock.setClocks(kMck, kMck); }
// Cycles are turned into ticks at the rate in force at the call, so the clock has to be set before
// time is counted in master clock cycles.
void advanceMck(VirtualClock& clock, std::uint64_t cycles) {
    clock.advance(cycles * clock.ticksPerMck());
}

// For reads the model has to accept: a refusal fails the test but does not end it, and the value
// is handed back all the same. Where a refusal is expected, the tests call read() themselves and
// compare the fault.
std::uint32_t mustRead(Peripheral& model, std::uint32_t offset) {
    const Reply reply = model.read(offset);
    EXPECT_EQ(reply.fault, "") << model.name() << " + " << offset;
    return reply.value;
}

// The counterpart for writes. The offset goes into the failure message because many of these calls
// run inside fixture constructors, where the line alone says little.
void mustWrite(Peripheral& model, std::uint32_t offset, std::uint32_t value) {
    const Reply reply = model.write(offset, value);
    EXPECT_EQ(reply.fault, "") << model.name() << " + " << offset;
}

TEST(VirtualClockTest, CountsMasterClockCyclesAcrossRateChanges) {
    VirtualClock clock;
    // Ten whole slow clock cycles and a fraction of seven ticks, which must not count as a cycle.
    clock.advance(10 * VirtualClock::kSlowClockTicks + 7);
    EXPECT_EQ(clock.mckCycles(), 10U);
    runMainClock(clock);
    clock.advance(2 * kMck);
    // The ten cycles from before the change are kept and two at the new rate are added.
    EXPECT_EQ(clock.mckCycles(), 12U);
    EXPECT_EQ(clock.mckHz(), 18'432'000U);
    // Cycle 14 is exactly two cycles away from cycle 12, so the seven ticks left over at the old
    // rate do not shift the cycles at the new one.
    EXPECT_EQ(clock.timeOfMckCycle(14), clock.now() + 2 * kMck);
    EXPECT_EQ(VirtualClock::toNanoseconds(VirtualClock::kTicksPerSecond), 1'000'000'000U);
    // One slow clock cycle lasts 30,517.6 ns; the conversion cuts the fraction off.
    EXPECT_EQ(VirtualClock::toNanoseconds(VirtualClock::kSlowClockTicks), 30'517U);
}

TEST(PmcTest, MainOscillatorIsReadyAfterItsStartUpTime) {
    VirtualClock clock;
    Pmc pmc(clock);
    EXPECT_EQ(mustRead(pmc, Pmc::kSr) & Pmc::kSrMoscs, 0U);
    // The start-up time is given in units of eight slow clock cycles: 0x40 * 8 = 512 cycles,
    // 15.625 ms.
    mustWrite(pmc, Pmc::kCkgrMor, Pmc::kMorMoscen | (0x40U << 8));
    EXPECT_EQ(pmc.write(Pmc::kMckr, Pmc::kCssMain).fault,
              "the main oscillator is selected before MOSCS is set");
    // One slow clock cycle short of the 512, so that the next advance shows the flag rising
    // exactly on time.
    clock.advance((0x40 * 8 - 1) * VirtualClock::kSlowClockTicks);
    EXPECT_EQ(mustRead(pmc, Pmc::kSr) & Pmc::kSrMoscs, 0U);
    // Events are given as absolute times. The oscillator was switched on at time zero, so here the
    // event equals the length of the start-up.
    ASSERT_EQ(pmc.nextEvent(),
              std::optional<std::uint64_t>(0x40 * 8 * VirtualClock::kSlowClockTicks));
    clock.advance(VirtualClock::kSlowClockTicks);
    EXPECT_NE(mustRead(pmc, Pmc::kSr) & Pmc::kSrMoscs, 0U);

    mustWrite(pmc, Pmc::kMckr, Pmc::kCssMain);
    // The new rate is in force at once, while MCKRDY still reads clear: firmware that does not
    // wait for the flag already runs at the new speed.
    EXPECT_EQ(clock.mckHz(), 18'432'000U);
    EXPECT_EQ(mustRead(pmc, Pmc::kSr) & Pmc::kSrMckrdy, 0U)
        << "MCKRDY drops while the clock switches";
    clock.advance(Pmc::kMckSwitchSlowCycles * VirtualClock::kSlowClockTicks);
    EXPECT_NE(mustRead(pmc, Pmc::kSr) & Pmc::kSrMckrdy, 0U);
    // Stopping the oscillator would leave the chip without a clock, so the model refuses it for as
    // long as the main clock is selected.
    EXPECT_EQ(pmc.write(Pmc::kCkgrMor, 0).fault,
              "the main oscillator is stopped while it drives the master clock");
}

TEST(PmcTest, RefusesWhatItDoesNotModel) {
    VirtualClock clock;
    Pmc pmc(clock);
    EXPECT_EQ(pmc.read(Pmc::kPcer).fault, "the register is write-only");
    EXPECT_EQ(pmc.write(Pmc::kSr, 0).fault, "the register is read-only");
    EXPECT_EQ(pmc.write(Pmc::kMckr, Pmc::kCssPlla).fault,
              "PLLA as the master clock source is not modelled");
    EXPECT_EQ(pmc.read(0x18).fault, "no register modelled at this offset");
    // Bit 11 is the TWI's peripheral clock. The query below is the model's own view of it, since
    // the register that sets it is write-only.
    mustWrite(pmc, Pmc::kPcer, bit(11));
    EXPECT_TRUE(pmc.peripheralClockEnabled(11));
    EXPECT_FALSE(pmc.peripheralClockEnabled(2));
}

TEST(WdtTest, ModeRegisterIsWrittenOnceAndMustDisable) {
    VirtualClock clock;
    Wdt wdt(clock);
    // The refused write does not use up the single write that the register allows: the next line
    // still succeeds.
    EXPECT_NE(wdt.write(Wdt::kMr, 0x3FFF'2FFF).fault, "") << "a running watchdog is not modelled";
    mustWrite(wdt, Wdt::kMr, Wdt::kMrWddis);
    EXPECT_EQ(wdt.write(Wdt::kMr, Wdt::kMrWddis).fault,
              "WDT_MR can be written only once after reset");
    // Longer than the 16 seconds after which a running watchdog expires, so the disable bit must
    // really have taken effect.
    clock.advance(20 * VirtualClock::kTicksPerSecond);
    EXPECT_FALSE(wdt.expired());
}

TEST(WdtTest, ExpiresAfterSixteenSecondsWhenLeftRunning) {
    VirtualClock clock;
    Wdt wdt(clock);
    // The two steps end at 15.9 s and 16.1 s and so enclose the expiry without depending on its
    // exact tick.
    clock.advance(16 * VirtualClock::kTicksPerSecond - VirtualClock::kTicksPerSecond / 10);
    EXPECT_FALSE(wdt.expired());
    clock.advance(VirtualClock::kTicksPerSecond / 5);
    EXPECT_TRUE(wdt.expired());
}

// The interval timer at the full master clock. Its value registers hold two fields: CPIV, the
// running count, in the low bits, and PICNT, the number of periods completed, above it.
class PitTest : public ::testing::Test {
protected:
    PitTest() { runMainClock(clock); }
    // Time in the timer's own unit. The counter advances once per kMckPerCount master clock
    // cycles.
    void advanceCounts(std::uint64_t counts) { advanceMck(clock, counts * Pit::kMckPerCount); }
    static std::uint32_t picnt(std::uint32_t value) { return value >> Pit::kPicntLow; }
    static std::uint32_t cpiv(std::uint32_t value) { return value & Pit::kCpivMask; }

    VirtualClock clock;
    Pit pit{clock};
};

TEST_F(PitTest, PiirReadsWithoutClearingAndPivrClears) {
    // The counter runs from 0 up to the value written, so 1151 gives a period of 1152 counts,
    // which is one millisecond.
    mustWrite(pit, Pit::kMr, 1151 | Pit::kMrPiten);
    // Three full periods and five counts more, which is what the two fields must show: PICNT 3 and
    // CPIV 5.
    advanceCounts(3 * 1152 + 5);
    const std::uint32_t first = mustRead(pit, Pit::kPiir);
    EXPECT_EQ(picnt(first), 3U);
    EXPECT_EQ(cpiv(first), 5U);
    EXPECT_EQ(mustRead(pit, Pit::kPiir), first) << "PIIR changes nothing";
    EXPECT_EQ(mustRead(pit, Pit::kSr), Pit::kSrPits);
    // PIVR answers with the same value as PIIR, and only then clears. Firmware that adds PICNT to
    // its tick total must use this one read for both, or periods would be lost.
    EXPECT_EQ(mustRead(pit, Pit::kPivr), first);
    const std::uint32_t after = mustRead(pit, Pit::kPiir);
    EXPECT_EQ(picnt(after), 0U) << "reading PIVR clears PICNT";
    // Clearing the period count leaves the running count alone, so no time is lost by reading.
    EXPECT_EQ(cpiv(after), 5U);
    EXPECT_EQ(mustRead(pit, Pit::kSr), 0U) << "and PITS";
    // From count 5, another 1152 counts pass one period end, so PICNT is 1 again.
    advanceCounts(1152);
    EXPECT_EQ(picnt(mustRead(pit, Pit::kPiir)), 1U);
}

TEST_F(PitTest, NextEventIsThePeriodBoundary) {
    mustWrite(pit, Pit::kMr, 1151 | Pit::kMrPiten);
    advanceCounts(100);
    // Of the 1152 counts in the period, 100 have passed and 1052 are left.
    const std::uint64_t boundary = clock.now() + 1052 * Pit::kMckPerCount * kMck;
    EXPECT_EQ(pit.nextEvent(), std::optional<std::uint64_t>(boundary));
    // Lands exactly on the event. The period must already count as complete there, with CPIV back
    // at 0, or a jump to the next event would find nothing changed.
    clock.jumpTo(boundary);
    const std::uint32_t value = mustRead(pit, Pit::kPiir);
    EXPECT_EQ(picnt(value), 1U);
    EXPECT_EQ(cpiv(value), 0U);
}

TEST_F(PitTest, DisabledCounterFinishesItsPeriodAndRests) {
    mustWrite(pit, Pit::kMr, 99 | Pit::kMrPiten);
    advanceCounts(40);
    // Clears the enable bit at count 40 of a period of 100. The counter still runs on to the end
    // of that period.
    mustWrite(pit, Pit::kMr, 99);
    advanceCounts(200);
    const std::uint32_t value = mustRead(pit, Pit::kPivr);
    // A counter that kept running would stand at count 240 and show two periods; this one stopped
    // after the first.
    EXPECT_EQ(picnt(value), 1U);
    EXPECT_EQ(cpiv(value), 0U);
    // With the counter at rest there is nothing left to wait for, so it offers no time to jump to.
    EXPECT_EQ(pit.nextEvent(), std::nullopt);
}

TEST_F(PitTest, RefusesWritesToItsCountersAndInterrupts) {
    for (std::uint32_t offset : {Pit::kSr, Pit::kPivr, Pit::kPiir}) {
        EXPECT_EQ(pit.write(offset, 0).fault, "the register is read-only") << offset;
    }
    // The timer built on its own here refuses the interrupt enable bit; the rest of the value is a
    // mode that the other tests use.
    EXPECT_NE(pit.write(Pit::kMr, 1151 | Pit::kMrPiten | Pit::kMrPitien).fault, "");
}

// The captured console and a configured debug unit at 115200 baud.
class DbguTest : public ::testing::Test {
protected:
    // The temporary file has to be open before ConsoleOutput is built on it, and the debug unit
    // takes a reference to that output. Hence the construction in the body, in this order.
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
    // What a transmitter needs before it accepts a byte: its pin, the line format, the baud rate
    // and the enable bits. The refusal tests leave out or change one of these at a time.
    void configure() {
        configurePins();
        mustWrite(*dbgu, Dbgu::kMr, Dbgu::kParNone << Dbgu::kMrParLow);
        // The baud rate is MCK / (16 * CD): 18,432,000 / 160 = 115,200.
        mustWrite(*dbgu, Dbgu::kBrgr, 10);
        mustWrite(*dbgu, Dbgu::kCr, Dbgu::kCrRxen | Dbgu::kCrTxen);
    }
    // Returns everything written since the test began, not just what is new, because it reads the
    // file from its start. The flush comes first, as the output may still hold bytes back.
    std::string sent() {
        output->flush();
        std::rewind(sink);
        std::string text;
        // Kept as an int until it is compared: as a char, the byte 0xFF could not be told from
        // EOF.
        for (int c = std::fgetc(sink); c != EOF; c = std::fgetc(sink)) {
            text.push_back(static_cast<char>(c));
        }
        return text;
    }
    std::uint32_t status() { return mustRead(*dbgu, Dbgu::kSr); }

    // Master clock cycles per character: 16 * 10 for one bit at CD 10, times ten bits for start,
    // eight data bits and stop. That is 1600 cycles, about 87 us.
    static constexpr std::uint64_t kCharacterCycles = 16 * 10 * 10;

    VirtualClock clock;
    Pio pioB{'B', Pio::kBaseB};
    ScriptInput input{{'a', '\r'}};
    std::FILE* sink = nullptr;
    std::unique_ptr<ConsoleOutput> output;
    std::unique_ptr<Dbgu> dbgu;
};

TEST_F(DbguTest, TransmitterHoldsOneByteBehindTheShifter) {
    configure();
    EXPECT_EQ(status() & (Dbgu::kSrTxrdy | Dbgu::kSrTxempty), Dbgu::kSrTxrdy | Dbgu::kSrTxempty);
    mustWrite(*dbgu, Dbgu::kThr, 'o');
    // The first byte moves straight on into the shifter. The holding register is free again, but
    // the transmitter is no longer empty.
    EXPECT_EQ(status() & (Dbgu::kSrTxrdy | Dbgu::kSrTxempty), Dbgu::kSrTxrdy);
    mustWrite(*dbgu, Dbgu::kThr, 'k');
    // The second byte has to wait behind the first, so there is room for no third one until a
    // character time has passed.
    EXPECT_EQ(status() & Dbgu::kSrTxrdy, 0U);
    EXPECT_EQ(dbgu->write(Dbgu::kThr, '!').fault,
              "DBGU_THR written while TXRDY is clear: the byte would be lost");
    advanceMck(clock, kCharacterCycles);
    EXPECT_EQ(status() & (Dbgu::kSrTxrdy | Dbgu::kSrTxempty), Dbgu::kSrTxrdy);
    advanceMck(clock, kCharacterCycles);
    EXPECT_EQ(status() & Dbgu::kSrTxempty, Dbgu::kSrTxempty);
    // The refused byte is not in the output; the two accepted ones come out in order.
    EXPECT_EQ(sent(), "ok");
}

TEST_F(DbguTest, ReceivedBytesArriveOneCharacterTimeAfterTheLastWasTaken) {
    configure();
    // The first byte of the script is not there at once either: it needs one character time from
    // the moment the receiver is enabled.
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U);
    advanceMck(clock, kCharacterCycles);
    ASSERT_EQ(status() & Dbgu::kSrRxrdy, Dbgu::kSrRxrdy);
    EXPECT_EQ(mustRead(*dbgu, Dbgu::kRhr), std::uint32_t{'a'});
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U);
    const std::uint64_t firstTaken = clock.now();
    EXPECT_EQ(dbgu->lastInputTakenAt(), firstTaken);
    // One cycle short of a character time after the first byte was read, then the last cycle. The
    // next byte is timed from the read, so slow firmware does not lose scripted input.
    advanceMck(clock, kCharacterCycles - 1);
    EXPECT_EQ(status() & Dbgu::kSrRxrdy, 0U);
    advanceMck(clock, 1);
    // Arrival alone must not move this time. It marks what the firmware has consumed, so a byte
    // left unread cannot pass for activity.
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
    // Each row spoils one part of a working set-up, so the message can be traced to that part. The
    // slow clock row keeps CD 10: 32,768 / 160 gives the 204 baud in its text.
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
        // A new clock already ticks at the slow rate, so the row that wants it just skips this
        // step.
        if (!c.slowClock) {
            runMainClock(caseClock);
        }
        Pio pins('B', Pio::kBaseB);
        if (c.pins) {
            mustWrite(pins, Pio::kPdr, bit(15));
            mustWrite(pins, Pio::kAsr, bit(15));
        }
        // Clock, pins and unit are new for each row, but the output is shared. The check after the
        // loop therefore covers the whole table: no refused byte reached the console.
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
    // TXRDY stays clear while the transmitter is disabled, so firmware that polls the flag would
    // wait, and firmware that does not is stopped by the fault below.
    EXPECT_EQ(status() & Dbgu::kSrTxrdy, 0U);
    EXPECT_EQ(dbgu->write(Dbgu::kThr, 'x').fault,
              "DBGU_THR written while the transmitter is disabled (TXEN)");
    EXPECT_EQ(dbgu->read(0x40).fault, "no register modelled at this offset");
}

// A bus that records what the controller put on the wires; slaves at the given addresses.
class RecordingBus final : public I2cBus {
public:
    void advanceTo(std::uint64_t) override {}
    // Addresses and bytes are logged in decimal: a write to 0x51 appears as W81, and the data byte
    // 0x56 as w86. The address is logged before the answer, so attempts that nobody acknowledges
    // show up too.
    bool start(std::uint8_t address, bool read) override {
        log.push_back(std::string(read ? "R" : "W") + std::to_string(address));
        return address == present;
    }
    bool write(std::uint8_t byte) override {
        log.push_back("w" + std::to_string(byte));
        return true;
    }
    // Each read gives the next number from 0x10 on, so a byte lost, repeated or out of order shows
    // in the result.
    std::uint8_t read() override {
        log.push_back("r");
        return next++;
    }
    void stop() override { log.push_back("P"); }

    std::uint8_t present = 0x51;
    std::uint8_t next = 0x10;
    std::vector<std::string> log;
};

class TwiTest : public ::testing::Test {
protected:
    // The order matters: with its peripheral clock off the TWI refuses accesses, so the PMC comes
    // first. The pins are handed over and made open drain before any transfer, and the software
    // reset goes before the enable and the clock setting that it would undo.
    TwiTest() {
        runMainClock(clock);
        mustWrite(pmc, Pmc::kPcer, bit(11));
        mustWrite(pioA, Pio::kPdr, bit(23) | bit(24));
        mustWrite(pioA, Pio::kMder, bit(23) | bit(24));
        mustWrite(twi, Twi::kCr, Twi::kCrSwrst);
        mustWrite(twi, Twi::kCr, Twi::kCrMsen | Twi::kCrSvdis);
        mustWrite(twi, Twi::kCwgr, 89 | (89 << 8));
    }
    std::uint32_t status() { return mustRead(twi, Twi::kSr); }
    // Runs time on until the status shows one of the bits; answers the status.
    std::uint32_t waitFor(std::uint32_t bits) {
        // Bounds the loop: a controller that keeps offering events without ever setting the bit
        // gives 0 after 100 rounds instead of a test that hangs.
        for (int guard = 0; guard < 100; ++guard) {
            const std::uint32_t sr = status();
            if ((sr & bits) != 0) {
                return sr;
            }
            const std::optional<std::uint64_t> next = twi.nextEvent();
            // No event left means that the controller waits for the firmware, so more time would
            // change nothing.
            if (!next) {
                return sr;
            }
            clock.jumpTo(*next);
        }
        return 0;
    }
    // The read of the fact sheet: register address in IADR, STOP during the last byte.
    std::vector<std::uint32_t> readRegisters(std::uint8_t address, std::uint32_t reg, int count) {
        // The device address starts at bit 16, and the 1 at bit 8 asks for one byte of internal
        // address. The controller sends that byte itself and then turns the bus round.
        mustWrite(twi, Twi::kMmr, (std::uint32_t{address} << 16) | Twi::kMmrMread | (1U << 8));
        mustWrite(twi, Twi::kIadr, reg);
        // A one-byte read has no earlier byte during which STOP could be set, so it goes together
        // with START.
        mustWrite(twi, Twi::kCr, count == 1 ? Twi::kCrStart | Twi::kCrStop : Twi::kCrStart);
        std::vector<std::uint32_t> bytes;
        for (int i = 0; i < count; ++i) {
            // STOP has to be set while the last byte is still coming in. By the time that byte can
            // be read from RHR, the controller has begun another.
            if (i == count - 1 && count > 1) {
                mustWrite(twi, Twi::kCr, Twi::kCrStop);
            }
            const std::uint32_t sr = waitFor(Twi::kSrRxrdy | Twi::kSrNack);
            if ((sr & Twi::kSrNack) != 0) {
                break;
            }
            bytes.push_back(mustRead(twi, Twi::kRhr));
        }
        // The transfer ends only after the STOP has gone out, later than the last byte. Without
        // this wait the next setting would be refused as a change during a transfer.
        waitFor(Twi::kSrTxcomp);
        return bytes;
    }

    // One SCL period: each half lasts the divider value plus four cycles, 89 + 4 = 93. Together
    // 186 cycles, about 99 kHz.
    static constexpr std::uint64_t kSclCycles = 93 + 93;

    VirtualClock clock;
    Pmc pmc{clock};
    Pio pioA{'A', Pio::kBaseA};
    RecordingBus bus;
    Twi twi{clock, pmc, pioA, bus, true};
};

TEST_F(TwiTest, ReadAfterARegisterAddressMakesTheRepeatedStartItself) {
    const std::vector<std::uint32_t> bytes = readRegisters(0x51, 0x02, 7);
    EXPECT_EQ(bytes, (std::vector<std::uint32_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}));
    // No P stands between the register byte and R81: a STOP there would end the first transfer
    // instead of turning it round. The only STOP comes after the seventh byte.
    EXPECT_EQ(bus.log, (std::vector<std::string>{"W81", "w2", "R81", "r", "r", "r", "r", "r", "r",
                                                 "r", "P"}));
    EXPECT_EQ(status() & (Twi::kSrTxcomp | Twi::kSrRxrdy | Twi::kSrNack), Twi::kSrTxcomp);
    // Both halves count as one transfer, and its written bytes are just the register number.
    ASSERT_EQ(twi.transfers().size(), 1U);
    EXPECT_TRUE(twi.transfers()[0].acknowledged);
    EXPECT_EQ(twi.transfers()[0].written, (std::vector<std::uint8_t>{0x02}));
}

TEST_F(TwiTest, ReadTakesBusTimeAtTheClockRateOfCwgr) {
    const std::uint64_t start = clock.now();
    readRegisters(0x51, 0x02, 1);
    // START + address, register byte, repeated START + address, one data byte, STOP.
    const std::uint64_t cycles = (10 + 9 + 10 + 9 + 1) * kSclCycles;
    // 39 bit times of 186 cycles are 7254 cycles, about 394 us. An address or data byte takes nine
    // bits with its acknowledge, a START adds one, and so does the STOP.
    EXPECT_EQ(clock.now() - start, cycles * kMck);
    EXPECT_EQ(bus.log, (std::vector<std::string>{"W81", "w2", "R81", "r", "P"}));
}

TEST_F(TwiTest, MasterWriteStartsWithTheFirstByteAndEndsWithStop) {
    mustWrite(twi, Twi::kMmr, 0x51U << 16);
    const std::uint32_t bytes[] = {0x02, 0x56, 0x34};
    // In write mode there is no START command: the first byte written to THR opens the transfer.
    mustWrite(twi, Twi::kThr, bytes[0]);
    // TXRDY drops here, unlike on the debug unit after its first byte, because the address has to
    // go out before the data byte can move on.
    EXPECT_EQ(status() & (Twi::kSrTxcomp | Twi::kSrTxrdy), 0U);
    for (std::uint32_t byte : {bytes[1], bytes[2]}) {
        ASSERT_NE(waitFor(Twi::kSrTxrdy) & Twi::kSrTxrdy, 0U);
        mustWrite(twi, Twi::kThr, byte);
    }
    waitFor(Twi::kSrTxrdy);
    EXPECT_EQ(status() & Twi::kSrTxcomp, 0U) << "the bus is held until STOP";
    // Given only once TXRDY says that the last byte has left the holding register.
    mustWrite(twi, Twi::kCr, Twi::kCrStop);
    EXPECT_NE(waitFor(Twi::kSrTxcomp) & Twi::kSrTxcomp, 0U);
    EXPECT_EQ(bus.log, (std::vector<std::string>{"W81", "w2", "w86", "w52", "P"}));
}

TEST_F(TwiTest, AbsentSlaveGivesNackAndTxcomp) {
    // Leaves the bus without a slave at 0x51, so the address itself is refused.
    bus.present = 0;
    EXPECT_TRUE(readRegisters(0x51, 0x02, 7).empty());
    ASSERT_EQ(twi.transfers().size(), 1U);
    EXPECT_FALSE(twi.transfers()[0].acknowledged);

    mustWrite(twi, Twi::kMmr, 0x51U << 16);
    mustWrite(twi, Twi::kThr, 0x02);
    // Waits on TXCOMP and looks at NACK in the same answer. That one read clears NACK, so a driver
    // has to keep the value it read.
    const std::uint32_t sr = waitFor(Twi::kSrTxcomp);
    EXPECT_EQ(sr & (Twi::kSrNack | Twi::kSrTxcomp), Twi::kSrNack | Twi::kSrTxcomp);
    EXPECT_EQ(status() & Twi::kSrNack, 0U) << "reading SR clears NACK";
    // The same for the read and the write: the address, then STOP. Neither the register number nor
    // the data byte goes out after a NACK.
    EXPECT_EQ(bus.log, (std::vector<std::string>{"W81", "P", "W81", "P"}))
        << "the controller ends the transfer with a STOP of its own";
}

TEST_F(TwiTest, StopSetAfterTheLastByteReadsOneTooMany) {
    mustWrite(twi, Twi::kMmr, (0x51U << 16) | Twi::kMmrMread | (1U << 8));
    mustWrite(twi, Twi::kIadr, 2);
    mustWrite(twi, Twi::kCr, Twi::kCrStart);
    waitFor(Twi::kSrRxrdy);
    mustRead(twi, Twi::kRhr);
    waitFor(Twi::kSrRxrdy);
    mustRead(twi, Twi::kRhr);
    mustWrite(twi, Twi::kCr, Twi::kCrStop);  // too late: the next byte is under way
    waitFor(Twi::kSrTxcomp);
    // The byte that was under way when STOP came is received in full and lies in RHR, although the
    // firmware asked for no more.
    EXPECT_NE(status() & Twi::kSrRxrdy, 0U);
    mustWrite(twi, Twi::kMmr, (0x51U << 16) | Twi::kMmrMread | (1U << 8));
    // The model reports the mistake at the next start, where the stale byte would otherwise be
    // taken for the first one of the new read.
    EXPECT_EQ(twi.write(Twi::kCr, Twi::kCrStart).fault,
              "a TWI transfer starts with an unread byte in TWI_RHR (STOP set too late?)");
}

TEST_F(TwiTest, RefusesAccessesAgainstTheSequences) {
    EXPECT_EQ(twi.read(Twi::kRhr).fault, "TWI_RHR read while RXRDY is clear");
    // After reset the mode register has the read bit clear, which is why START alone is a mistake
    // here.
    EXPECT_EQ(twi.write(Twi::kCr, Twi::kCrStart).fault,
              "START in write mode: a master write starts with the first byte written to TWI_THR");
    mustWrite(twi, Twi::kMmr, 0x51U << 16);
    mustWrite(twi, Twi::kThr, 0x02);
    EXPECT_EQ(twi.write(Twi::kThr, 0x03).fault,
              "TWI_THR written while TXRDY is clear: the byte would be lost");
    // The transfer opened above has not finished, and the address and direction in MMR belong to
    // it until TXCOMP.
    EXPECT_EQ(twi.write(Twi::kMmr, 0).fault, "a TWI setting is changed during a transfer");
    EXPECT_EQ(twi.write(Twi::kSr, 0).fault, "the register is read-only");
}

TEST_F(TwiTest, ResetOrDisableDuringATransferIsRefused) {
    mustWrite(twi, Twi::kMmr, (0x51U << 16) | Twi::kMmrMread | (1U << 8));
    mustWrite(twi, Twi::kIadr, 2);
    mustWrite(twi, Twi::kCr, Twi::kCrStart | Twi::kCrStop);
    // A reset and a disable would both cut the frame in the middle and could leave the slave
    // driving SDA. Neither attempt may disturb the read that is under way, as the log at the end
    // shows.
    for (std::uint32_t command : {Twi::kCrSwrst, Twi::kCrMsdis}) {
        EXPECT_NE(twi.write(Twi::kCr, command).fault, "") << command;
    }
    waitFor(Twi::kSrRxrdy);
    mustRead(twi, Twi::kRhr);
    waitFor(Twi::kSrTxcomp);
    // The same command is accepted once TXCOMP is set.
    mustWrite(twi, Twi::kCr, Twi::kCrSwrst);
    EXPECT_EQ(bus.log, (std::vector<std::string>{"W81", "w2", "R81", "r", "P"}));
}

TEST_F(TwiTest, ReadWhoseLastByteCameBeforeStopFailsAtTheNextAccess) {
    mustWrite(twi, Twi::kMmr, (0x51U << 16) | Twi::kMmrMread | (1U << 8));
    mustWrite(twi, Twi::kIadr, 2);
    mustWrite(twi, Twi::kCr, Twi::kCrStart);
    // RHR is left full: the next byte waits in the shifter, received without STOP.
    waitFor(Twi::kSrRxrdy);
    // Enough steps for the second byte to come in behind the unread first one. Where no event is
    // left, the jump goes to the present time and does nothing.
    for (int i = 0; i < 3; ++i) clock.jumpTo(twi.nextEvent().value_or(clock.now()));
    EXPECT_EQ(twi.waitsForFirmware(),
              "the read goes on while STOP is not set: set STOP before the last byte (START with "
              "STOP for a one-byte read)");
    // Too late for the byte that is already in the shifter. The two reads below take both bytes,
    // so what remains wrong is only the way the read ended.
    mustWrite(twi, Twi::kCr, Twi::kCrStop);
    mustRead(twi, Twi::kRhr);
    mustRead(twi, Twi::kRhr);
    clock.jumpTo(twi.nextEvent().value_or(clock.now()));
    // The fault comes with an access, not at the moment of the mistake, so it points to an
    // instruction of the firmware that is waiting for this read.
    EXPECT_EQ(twi.read(Twi::kSr).fault,
              "the TWI read's last byte came in before STOP was set: set STOP in TWI_CR before "
              "the last byte (START with STOP for a one-byte read)");
}

TEST_F(TwiTest, WriteWithItsLastByteOutWaitsForStop) {
    mustWrite(twi, Twi::kMmr, 0x51U << 16);
    mustWrite(twi, Twi::kThr, 0x02);
    waitFor(Twi::kSrTxrdy);
    // Between the last byte and STOP only the firmware can move the transfer on, and the model can
    // say so. That lets a wait for TXCOMP be reported as a mistake instead of running for ever.
    EXPECT_NE(twi.waitsForFirmware(), "");
    EXPECT_EQ(twi.write(Twi::kMmr, 0x52U << 16).fault,
              "a TWI setting is changed during a transfer (the write's last byte went out and "
              "STOP is not set: the controller holds the bus until the next byte or STOP, "
              "TXCOMP cannot come)");
    mustWrite(twi, Twi::kCr, Twi::kCrStop);
    // The reason is gone as soon as STOP is set, before the STOP itself is on the bus.
    EXPECT_EQ(twi.waitsForFirmware(), "");
    EXPECT_NE(waitFor(Twi::kSrTxcomp) & Twi::kSrTxcomp, 0U);
}

TEST(PioTest, PinsSelectPeripheralAFromResetAndBOnlyWhenAsked) {
    Pio pio('B', Pio::kBaseB);
    mustWrite(pio, Pio::kPdr, bit(15));
    EXPECT_EQ(mustRead(pio, Pio::kAbsr), 0U);
    // An empty string means that the pin is ready for use. The `false` asks for peripheral A.
    EXPECT_EQ(pio.checkPin(15, false), "");
    mustWrite(pio, Pio::kBsr, bit(15));
    EXPECT_EQ(mustRead(pio, Pio::kAbsr), bit(15));
    EXPECT_EQ(pio.checkPin(15, false), "PB15 selects peripheral B (PIOB_BSR), not A");
    mustWrite(pio, Pio::kAsr, bit(15));
    EXPECT_EQ(pio.checkPin(15, false), "");
    mustWrite(pio, Pio::kPer, bit(15));
    // Taking the pin back with PER counts even though peripheral A is still selected: the
    // selection has effect only while the peripheral has the pin.
    EXPECT_EQ(pio.checkPin(15, false), "PB15 is not handed to its peripheral (PIOB_PDR)");
    EXPECT_EQ(mustRead(pio, Pio::kPsr) & bit(15), bit(15));
    EXPECT_NE(pio.write(Pio::kOer, bit(15)).fault, "") << "no wires modelled on PIOB";
    EXPECT_NE(pio.read(Pio::kPdsr).fault, "");
}

// The bus wires of PIOA with a slave that holds SDA low from power-on.
class I2cWiresTest : public ::testing::Test {
protected:
    // The wires are attached before any pin is set up, so that they follow the pins from the
    // start. The pins become open drain before they are handed to the TWI.
    I2cWiresTest() {
        runMainClock(clock);
        pioA.attach(&wires);
        wires.reset();
        mustWrite(pmc, Pmc::kPcer, bit(11));
        mustWrite(pioA, Pio::kMder, kPins);
        mustWrite(pioA, Pio::kPdr, kPins);
        mustWrite(twi, Twi::kCr, Twi::kCrMsen | Twi::kCrSvdis);
        mustWrite(twi, Twi::kCwgr, 89 | (89 << 8));
    }
    // Rounds up to whole ticks, so a wait is never shorter than asked. 1200 ns becomes the 1220 ns
    // that one of the fault texts below reports.
    void wait(std::uint64_t ns) {
        clock.advance((ns * VirtualClock::kTicksPerSecond + 999'999'999) / 1'000'000'000);
    }
    // Drives a pin through the PIO and waits half a 100 kHz clock.
    void drive(std::uint32_t offset, std::uint32_t pin) {
        mustWrite(pioA, offset, pin);
        wait(5000);
    }
    // Reads the level on the wire, not what the PIO drives: SDA is low as soon as either side
    // pulls it down.
    bool sdaHigh() { return (mustRead(pioA, Pio::kPdsr) & bit(Twi::kPinTwd)) != 0; }

    static constexpr std::uint32_t kPins = bit(Twi::kPinTwd) | bit(Twi::kPinTwck);
    static constexpr std::uint32_t kScl = bit(Twi::kPinTwck);
    static constexpr std::uint32_t kSda = bit(Twi::kPinTwd);

    VirtualClock clock;
    Pmc pmc{clock};
    Pio pioA{'A', Pio::kBaseA};
    RecordingBus chip;
    FaultyBus bus{chip, {I2cFault{I2cFault::Kind::SdaLow, 0, 0}}};  // from power-on
    Twi twi{clock, pmc, pioA, bus, true};
    I2cWires wires{clock, twi, bus};
};

TEST_F(I2cWiresTest, StuckSlaveStallsTheStartUntilNineClocksAndAStopFreeTheBus) {
    mustWrite(twi, Twi::kMmr, 0x51U << 16);
    mustWrite(twi, Twi::kThr, 0x02);
    // SDA is low, so the START cannot go out. The controller offers no event either, as no amount
    // of time frees the bus.
    EXPECT_TRUE(twi.stalledByBus());
    EXPECT_EQ(twi.nextEvent(), std::nullopt);
    // Only the first 40 characters are compared, up to `way `; the rest of the message is left
    // open.
    EXPECT_EQ(twi.write(Twi::kCr, Twi::kCrSwrst).fault.substr(0, 40),
              "SWRST while a TWI transfer is under way ");

    // Levels first, then the outputs, and the pins last. Taken over before SODR had set both lines
    // high, they would be pulled low, which the slave could take for a clock or a START.
    mustWrite(pioA, Pio::kSodr, kPins);
    mustWrite(pioA, Pio::kOer, kPins);
    drive(Pio::kPer, kPins);
    EXPECT_FALSE(sdaHigh());
    // SDA must stay low before each of the clocks and rise only after the last. One clock is SCL
    // low and then high, with SDA released throughout.
    for (unsigned i = 0; i < FaultyBus::kStuckClocks; ++i) {
        EXPECT_FALSE(sdaHigh()) << "clock " << i;
        drive(Pio::kCodr, kScl);
        drive(Pio::kSodr, kScl);
    }
    EXPECT_TRUE(sdaHigh()) << "the slave has clocked out its byte";
    EXPECT_EQ(wires.clocks(), FaultyBus::kStuckClocks);
    // A STOP made by hand: with SCL low, SDA is pulled low; SCL goes high, and then SDA rises
    // while SCL is high. Changing SDA first, with SCL still high, would make a START.
    drive(Pio::kCodr, kScl);
    drive(Pio::kCodr, kSda);
    drive(Pio::kSodr, kScl);
    drive(Pio::kSodr, kSda);
    EXPECT_EQ(wires.stops(), 1U);
    EXPECT_FALSE(twi.transferUnderWay()) << "the frame ended on the bus";
    mustWrite(pioA, Pio::kPdr, kPins);
    // Refused before, accepted now: the STOP on the wires has ended the frame that the controller
    // had begun.
    mustWrite(twi, Twi::kCr, Twi::kCrSwrst);
    ASSERT_EQ(twi.transfers().size(), 1U);
    EXPECT_TRUE(twi.transfers()[0].cut);
    EXPECT_EQ(chip.log, (std::vector<std::string>{"P"})) << "the chip saw only the STOP";
}

TEST_F(I2cWiresTest, ClocksWithSdaHeldByTheMasterAcknowledgeAndFreeNothing) {
    // Only SCL is set high. SDA keeps its reset level and is driven low as soon as the output is
    // on.
    mustWrite(pioA, Pio::kSodr, kScl);
    mustWrite(pioA, Pio::kOer, kPins);
    drive(Pio::kPer, kPins);  // SDA driven low by the master too
    // Twice the clocks that would free the slave, to show that the number alone does not help.
    // With SDA low at the ninth clock the slave sees an acknowledge and sends another byte.
    for (unsigned i = 0; i < 2 * FaultyBus::kStuckClocks; ++i) {
        drive(Pio::kCodr, kScl);
        drive(Pio::kSodr, kScl);
    }
    mustWrite(pioA, Pio::kSodr, kSda);
    EXPECT_FALSE(sdaHigh()) << "each ninth clock was an acknowledge";
    // After SDA is released, the usual number of clocks is enough.
    for (unsigned i = 0; i < FaultyBus::kStuckClocks; ++i) {
        drive(Pio::kCodr, kScl);
        drive(Pio::kSodr, kScl);
    }
    EXPECT_TRUE(sdaHigh());
}

TEST(FaultyBusTest, SlaveGetsStuckAtTheStopAfterItsByte) {
    RecordingBus chip;
    // The 2 counts bytes on the bus with the address as the first, so the fault belongs to the
    // register byte 0x02.
    FaultyBus bus(chip, {I2cFault{I2cFault::Kind::SdaLow, 2, 0}});
    EXPECT_FALSE(bus.sdaHeldLow());
    bus.start(0x51, false);
    bus.write(0x02);
    EXPECT_FALSE(bus.sdaHeldLow()) << "not before the transfer ends";
    bus.stop();
    EXPECT_TRUE(bus.sdaHeldLow());
}

TEST_F(I2cWiresTest, ClockThroughThePioKeepsTheFastModeTimesAndOpenDrain) {
    mustWrite(pioA, Pio::kSodr, kPins);
    mustWrite(pioA, Pio::kOer, kPins);
    drive(Pio::kPer, kPins);
    mustWrite(pioA, Pio::kCodr, kScl);
    wait(1200);
    // A refused write leaves the line as it was, so SCL is still low and the next wait adds to the
    // same low phase.
    EXPECT_EQ(pioA.write(Pio::kSodr, kScl).fault,
              "SCL (PA24) driven through the PIO was low for 1220 ns, below the fast-mode "
              "minimum of 1300 ns");
    wait(100);
    mustWrite(pioA, Pio::kSodr, kScl);
    wait(500);
    // The high phase has its own, shorter limit: 600 ns against 1300 ns for the low one.
    EXPECT_EQ(pioA.write(Pio::kCodr, kScl).fault,
              "SCL (PA24) driven through the PIO was high for 515 ns, below the fast-mode "
              "minimum of 600 ns");

    // A second PIO on the same wires whose MDER is not written, so its outputs would drive high as
    // well as low.
    Pio pushPull('A', Pio::kBaseA);
    pushPull.attach(&wires);
    // After reset the PIO has the pin: enabling its output drives the bus at once.
    EXPECT_EQ(pushPull.write(Pio::kOer, kScl).fault,
              "PA24 is driven by the PIO but is not open drain (PIOA_MDER): it would fight the "
              "bus");
}

TEST_F(I2cWiresTest, PinsCannotBeTakenFromATransferThatTheBusDoesNotHold) {
    // A bus without faults, with its own controller, wires and pins, because the slave of the
    // fixture holds SDA low and would stall any transfer.
    FaultyBus healthy{chip, {}};
    Twi free{clock, pmc, pioA, healthy, false};
    I2cWires freeWires{clock, free, healthy};
    Pio pins('A', Pio::kBaseA);
    pins.attach(&freeWires);
    mustWrite(pins, Pio::kMder, kPins);
    mustWrite(pins, Pio::kPdr, kPins);
    mustWrite(free, Twi::kCr, Twi::kCrMsen);
    mustWrite(free, Twi::kCwgr, 89 | (89 << 8));
    mustWrite(free, Twi::kMmr, 0x51U << 16);
    mustWrite(free, Twi::kThr, 0x02);
    // The opposite of the stuck bus, where the same step is allowed: there the frame can only be
    // ended through the pins, here it would finish by itself and is given up for nothing.
    EXPECT_EQ(pins.write(Pio::kPer, kPins).fault,
              "PIO_PER takes PA24 from the TWI during a transfer that the bus does not hold up "
              "(TXCOMP clear): the transfer is given up without STOP");
}

TEST(FaultyBusTest, CountsBytesOverTheRunAndHitsEachFaultOnce) {
    RecordingBus chip;
    std::string error;
    const std::optional<I2cFault> nack = parseI2cFault("nack-at=3", error);
    const std::optional<I2cFault> stretch = parseI2cFault("stretch=150@2", error);
    ASSERT_TRUE(nack && stretch) << error;
    FaultyBus bus(chip, {*nack, *stretch});
    EXPECT_EQ(bus.stretchNs(), 0U);
    EXPECT_TRUE(bus.start(0x51, false));  // byte 1
    // The stretch is told ahead, after byte 1 for byte 2, so that the controller can lengthen the
    // byte it is about to send. 150 us are 150,000 ns.
    EXPECT_EQ(bus.stretchNs(), 150'000U);
    EXPECT_TRUE(bus.write(0x02));  // byte 2
    EXPECT_EQ(bus.stretchNs(), 0U);
    // A slave cannot refuse a byte that it sends itself, so the fault meant for byte 3 waits for
    // the next byte the master sends.
    EXPECT_EQ(bus.read(), 0x10);  // byte 3 is sent by the slave: the fault moves on
    EXPECT_FALSE(bus.write(0x03)) << "byte 4, the first acknowledged from byte 3 on";
    EXPECT_TRUE(bus.write(0x04)) << "once only";
    EXPECT_EQ(chip.log, (std::vector<std::string>{"W81", "w2", "r", "w4"}))
        << "the refused byte never reached the slave";
    EXPECT_FALSE(bus.sdaHeldLow());
}

TEST(FaultyBusTest, ParsesTheFaultsAndRefusesTheRest) {
    std::string error;
    const std::optional<I2cFault> stuck = parseI2cFault("sda-low", error);
    ASSERT_TRUE(stuck);
    EXPECT_EQ(stuck->kind, I2cFault::Kind::SdaLow);
    const std::optional<I2cFault> stretch = parseI2cFault("stretch=25", error);
    ASSERT_TRUE(stretch);
    // A stretch without `@` applies to the first byte.
    EXPECT_EQ(stretch->at, 1U);
    EXPECT_EQ(stretch->microseconds, 25U);
    const std::optional<I2cFault> later = parseI2cFault("sda-low@24", error);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->at, 24U);
    // Bytes are counted from 1, so a position of 0 is refused, as are a stretch of 0 us and an `@`
    // with nothing behind it.
    for (const char* bad : {"nack-at=0", "nack-at=", "nack-at=x", "stretch=0", "stretch=5@",
                            "stretch=5@0", "sda-high", "sda-low@0", "sda-low@", ""}) {
        EXPECT_FALSE(parseI2cFault(bad, error)) << bad;
        EXPECT_NE(error.find("--i2c-fault takes"), std::string::npos) << bad;
    }
}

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
    // One thing is wrong in each row. SCL phases last (divider << CKDIV) + 4 cycles: CLDIV 5 with
    // CKDIV 1 gives 14 cycles, 759 ns. In the last row both phases are long enough, 25 and 12
    // cycles or 1356 and 651 ns, but together they make 37 cycles, 498 kHz.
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
        // Has to come after the PMC is built, which puts the clock back to the slow rate.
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
        // With the peripheral clock off these writes would be refused themselves, so that row goes
        // straight to the THR write, which must fail for the same reason.
        if (c.clockOn) {
            mustWrite(twi, Twi::kCr, c.enable ? Twi::kCrMsen : Twi::kCrMsdis);
            mustWrite(twi, Twi::kCwgr, c.cwgr);
            mustWrite(twi, Twi::kMmr, 0x51U << 16);
        }
        EXPECT_EQ(twi.write(Twi::kThr, 0x02).fault, c.fault) << c.what;
        // The set-up is checked before the START: a refused transfer leaves no trace on the bus.
        EXPECT_TRUE(bus.log.empty()) << c.what;
    }
}

class EefcTest : public ::testing::Test {
protected:
    // Builds a command word with a valid key: the command in the low bits, its argument, such as a
    // page number, in FARG, and the key at the top. A test of the key has to put its word together
    // by hand.
    static std::uint32_t fcr(std::uint32_t command, std::uint32_t argument) {
        return (Eefc::kFcrKey << Eefc::kFcrKeyLow) | (argument << Eefc::kFcrFargLow) | command;
    }
    // A command with the key; answers EEFC_FSR once the controller is ready again.
    std::uint32_t command(std::uint32_t command, std::uint32_t argument) {
        mustWrite(eefc, Eefc::kFcr, fcr(command, argument));
        // A refused command leaves no event to wait for; the status can then be read at once.
        if (const std::optional<std::uint64_t> ready = eefc.nextEvent()) {
            clock.jumpTo(*ready);
        }
        // Reading FSR clears its error flags, so a caller that wants them has to use this answer.
        return mustRead(eefc, Eefc::kFsr);
    }
    // Fills the whole latch with a pattern in which each word repeats one byte and the byte goes
    // up by one per word. A page has 128 words, so the last byte is `first` + 127.
    void fillLatch(std::uint32_t flashAddressOffset, std::uint8_t first) {
        for (std::uint32_t i = 0; i < FlashStore::kPageBytes; i += 4) {
            const auto byte = static_cast<std::uint8_t>(first + i / 4);
            const std::uint32_t word = byte * 0x0101'0101U;
            EXPECT_EQ(eefc.latchWrite(flashAddressOffset + i, 4, word).fault, "");
        }
    }
    std::uint8_t flashByte(std::uint32_t page, std::uint32_t at) const {
        return store.bytes[page * FlashStore::kPageBytes + at];
    }

    VirtualClock clock;
    FlashStore store;
    Eefc eefc{clock, store};
};

TEST_F(EefcTest, PageCommandProgramsTheNamedPageFromTheLatchAndStaysBusyMeanwhile) {
    // The latch is filled through the addresses of some other page: FARG decides.
    fillLatch(7 * FlashStore::kPageBytes, 0x10);
    // Writing to flash addresses fills the latch and nothing else; the flash keeps its contents
    // until a page command.
    EXPECT_EQ(store.bytes[7 * FlashStore::kPageBytes], FlashStore::kErased);
    mustWrite(eefc, Eefc::kFcr, fcr(Eefc::kEraseWritePage, 3));
    EXPECT_TRUE(eefc.busy());
    EXPECT_EQ(mustRead(eefc, Eefc::kFsr) & Eefc::kFsrFrdy, 0U);
    EXPECT_NE(eefc.write(Eefc::kFcr, fcr(Eefc::kGetGpnvmBits, 0)).fault, "")
        << "a command while the last one runs";
    // The command was given at time zero, so the time of the event is the programming time itself.
    ASSERT_EQ(eefc.nextEvent(), std::optional<std::uint64_t>(Eefc::kPageProgramTicks));
    clock.jumpTo(Eefc::kPageProgramTicks);
    EXPECT_EQ(mustRead(eefc, Eefc::kFsr), Eefc::kFsrFrdy);
    EXPECT_EQ(flashByte(3, 0), 0x10);
    // Byte 511 belongs to word 127, so its value is 0x10 + 127 = 0x8F.
    EXPECT_EQ(flashByte(3, 511), 0x10 + 127);
    EXPECT_EQ(flashByte(7, 0), FlashStore::kErased);
    const std::optional<Eefc::Range> changed = eefc.takeChanged();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->first, 3 * FlashStore::kPageBytes);
    // The range is given in bytes, and its end is the first byte after the page: 1536 to 2048 for
    // page 3.
    EXPECT_EQ(changed->end, 4 * FlashStore::kPageBytes);

    // Write page without erase only clears bits; the latch was erased by the last command.
    EXPECT_EQ(eefc.latchWrite(3 * FlashStore::kPageBytes, 4, 0xFFFF'FF0F).fault, "");
    EXPECT_EQ(command(Eefc::kWritePage, 3), Eefc::kFsrFrdy);
    // Programming can only turn ones into zeros, so old and new are combined with AND: 0x10 & 0x0F
    // is 0. Writing 0x0F proper would take an erase first.
    EXPECT_EQ(flashByte(3, 0), 0x10 & 0x0F);
    EXPECT_EQ(flashByte(3, 4), 0x11) << "erased latch bytes leave the page as it was";
    // Offset 2 is not a multiple of four; the next call is aligned but only two bytes wide. Both
    // are refused, not split or padded.
    EXPECT_EQ(eefc.latchWrite(2, 4, 0).fault,
              "the flash's latch buffer takes aligned 32-bit words only");
    EXPECT_EQ(eefc.latchWrite(0, 2, 0).fault,
              "the flash's latch buffer takes aligned 32-bit words only");
}

TEST_F(EefcTest, CommandWithoutTheKeyOrUnknownIsIgnoredWithFcmde) {
    fillLatch(0, 0x20);
    // The first row is a good command for page 5 but for its key, which is why page 5 is looked at
    // afterwards. The rows with kPages and kGpnvmBits are each one past the last valid number.
    const std::uint32_t refused[] = {
        (0xA5U << Eefc::kFcrKeyLow) | (5U << Eefc::kFcrFargLow) | Eefc::kEraseWritePage,
        fcr(Eefc::kEraseWritePage, FlashStore::kPages),  // no such page
        fcr(0x06, 0),                                    // no such command
        fcr(Eefc::kSetGpnvmBit, FlashStore::kGpnvmBits),
    };
    for (std::uint32_t value : refused) {
        mustWrite(eefc, Eefc::kFcr, value);
        EXPECT_FALSE(eefc.busy()) << hex32(value);
        // The mistake is reported in a status flag and not as a fault, as firmware can see and
        // handle it. The controller is ready again at once.
        EXPECT_EQ(mustRead(eefc, Eefc::kFsr), Eefc::kFsrFrdy | Eefc::kFsrFcmde) << hex32(value);
        EXPECT_EQ(mustRead(eefc, Eefc::kFsr), Eefc::kFsrFrdy) << "reading FSR clears FCMDE";
    }
    EXPECT_EQ(flashByte(5, 0), FlashStore::kErased);
    EXPECT_FALSE(eefc.takeChanged());
}

TEST_F(EefcTest, LockBitOfARegionRefusesWritesToItsThirtyTwoPages) {
    // A lock covers 32 pages, and any page names its region: 40 / 32 = 1.
    EXPECT_EQ(command(Eefc::kSetLockBit, 40), Eefc::kFsrFrdy);  // region 1: pages 32 to 63
    EXPECT_EQ(command(Eefc::kGetLockBits, 0), Eefc::kFsrFrdy);
    EXPECT_EQ(mustRead(eefc, Eefc::kFrr), bit(1));
    // The first and the last page of the region, to catch a boundary that is off by one.
    for (std::uint32_t page : {32U, 63U}) {
        // Filled again for each command, since a page command leaves the latch erased.
        fillLatch(0, 0x30);
        EXPECT_EQ(command(Eefc::kEraseWritePage, page), Eefc::kFsrFrdy | Eefc::kFsrFlocke) << page;
        EXPECT_EQ(flashByte(page, 0), FlashStore::kErased) << page;
    }
    // One locked region is enough to refuse erasing the whole flash, even though the others are
    // open.
    EXPECT_EQ(command(Eefc::kEraseAll, 0), Eefc::kFsrFrdy | Eefc::kFsrFlocke);
    fillLatch(0, 0x30);
    EXPECT_EQ(command(Eefc::kEraseWritePageLock, 64), Eefc::kFsrFrdy);
    EXPECT_EQ(flashByte(64, 0), 0x30);
    // Page 64 is the first of region 2. The page is programmed before the lock takes hold, so the
    // command does not block itself.
    EXPECT_EQ(store.lockBits, bit(1) | bit(2)) << "and locked its region";
    // Page 33 clears the lock that was set through page 40: both lie in region 1.
    EXPECT_EQ(command(Eefc::kClearLockBit, 33), Eefc::kFsrFrdy);
    EXPECT_EQ(command(Eefc::kClearLockBit, 64), Eefc::kFsrFrdy);
    EXPECT_EQ(store.lockBits, 0U);
    EXPECT_EQ(command(Eefc::kEraseAll, 0), Eefc::kFsrFrdy);
    EXPECT_EQ(flashByte(64, 0), FlashStore::kErased);
}

TEST_F(EefcTest, GpnvmBitsAndTheDescriptor) {
    EXPECT_EQ(command(Eefc::kSetGpnvmBit, FlashStore::kGpnvmBootFromFlash), Eefc::kFsrFrdy);
    EXPECT_TRUE(store.bootsFromFlash());
    EXPECT_EQ(command(Eefc::kSetGpnvmBit, FlashStore::kGpnvmBrownOut), Eefc::kFsrFrdy);
    // Clears one bit after another was set; the result below must still show the brown-out bit, so
    // the commands act on single bits.
    EXPECT_EQ(command(Eefc::kClearGpnvmBit, FlashStore::kGpnvmBootFromFlash), Eefc::kFsrFrdy);
    EXPECT_EQ(command(Eefc::kGetGpnvmBits, 0), Eefc::kFsrFrdy);
    EXPECT_EQ(mustRead(eefc, Eefc::kFrr), bit(FlashStore::kGpnvmBrownOut));

    EXPECT_EQ(command(Eefc::kGetDescriptor, 0), Eefc::kFsrFrdy);
    std::vector<std::uint32_t> words;
    // The result register hands out the next word of the descriptor at each read, so the order of
    // the reads is the order of the fields.
    for (int i = 0; i < 6; ++i) words.push_back(mustRead(eefc, Eefc::kFrr));
    // Identifier, size, page size, planes, plane size, lock regions, then each region's size.
    EXPECT_EQ(words, (std::vector<std::uint32_t>{0, 512 * 1024, 512, 1, 512 * 1024, 32}));
    // The 32 regions of 16 KiB add up to the 512 KiB given above. The read after them gives 0 and
    // no fault.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(mustRead(eefc, Eefc::kFrr), 16U * 1024) << i;
    EXPECT_EQ(mustRead(eefc, Eefc::kFrr), 0U) << "past the descriptor";
}

TEST_F(EefcTest, WaitStatesAreFieldFwsOfTheModeRegister) {
    EXPECT_EQ(eefc.waitStates(), 0U) << "reset value";
    mustWrite(eefc, Eefc::kFmr, 1U << Eefc::kFmrFwsLow);
    EXPECT_EQ(eefc.waitStates(), 1U);
    EXPECT_EQ(mustRead(eefc, Eefc::kFmr), 1U << Eefc::kFmrFwsLow);
    // Only modelled bits are accepted, so a setting without effect in the model does not pass
    // unnoticed.
    EXPECT_NE(eefc.write(Eefc::kFmr, bit(16)).fault, "");
    EXPECT_EQ(eefc.read(Eefc::kFcr).fault, "the register is write-only");
    // The reset has to put the wait states back to 0, the value the firmware finds at its next
    // start.
    eefc.reset();
    EXPECT_EQ(eefc.waitStates(), 0U);
}

TEST(IdleDetectorTest, SeesPollingOnlyAfterRepeatedUnchangedReads) {
    IdleDetector idle;
    const std::uint32_t piir = 0xFFFF'FD3C;
    const std::uint32_t pivr = 0xFFFF'FD38;
    // The first read of each register only records its value: there is nothing yet to compare it
    // with. Counting starts at the third call.
    EXPECT_FALSE(idle.statusRead(piir, 0));
    EXPECT_FALSE(idle.statusRead(pivr, 0));
    EXPECT_FALSE(idle.statusRead(piir, 0));
    EXPECT_FALSE(idle.statusRead(pivr, 0));
    EXPECT_TRUE(idle.statusRead(piir, 0)) << "three unchanged reads of registers seen before";
    EXPECT_FALSE(idle.statusRead(piir, 1U << 20)) << "an event bit changed";
    // After the change the count starts again. These are the first and second unchanged reads, so
    // the last read of this test would be the third and report polling, had otherAccess() not come
    // between.
    idle.statusRead(piir, 1U << 20);
    idle.statusRead(piir, 1U << 20);
    idle.otherAccess();
    EXPECT_FALSE(idle.statusRead(piir, 1U << 20))
        << "another access in between is work, not waiting";
}

TEST(IdleDetectorTest, ForgetsARegisterThatTheLoopNoLongerReads) {
    IdleDetector idle;
    const std::uint32_t twiSr = 0xFFFA'C020;
    const std::uint32_t piir = 0xFFFF'FD3C;
    // A wait for the TWI polled with a time-out on the PIT, then a wait on the PIT alone.
    idle.statusRead(twiSr, 0);
    idle.statusRead(piir, 0);
    ASSERT_NE(idle.end() - idle.begin(), 0);
    // One read more than the limit, and none of them of the TWI register, which is therefore
    // dropped. A register kept too long would let its peripheral's events go on deciding how far
    // time may jump.
    for (unsigned i = 0; i < IdleDetector::kForgottenAfter + 1; ++i) idle.statusRead(piir, 0);
    ASSERT_EQ(idle.end() - idle.begin(), 1) << "only the PIT is still part of the loop";
    EXPECT_EQ(idle.begin()->address, piir);
}

}  // namespace
