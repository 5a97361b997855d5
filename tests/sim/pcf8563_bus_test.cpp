// The chip model on the bus: register pointer, latched reads, writes and their side effects.
#include <gtest/gtest.h>

#include <vector>

#include "pcf8563/pcf8563.h"
#include "sim_test_support.h"

namespace simtest {
namespace {

// 31 December of year 99, 23:59:59, a Friday, century flag clear.
const TimeRegisters kLastSecondOf99 = {0x59, 0x59, 0x23, 0x31, 5, 0x12, 0x99};

// The first byte after start(false) sets the register pointer and the bytes after it go to
// consecutive registers. With empty data the transfer just moves the pointer and writes no
// register.
void writeTransfer(Pcf8563& chip, std::uint8_t pointer, const std::vector<std::uint8_t>& data) {
    chip.start(false);
    chip.write(pointer);
    for (const std::uint8_t byte : data) chip.write(byte);
    chip.stop();
}

// The second start comes without a stop() in between, so the pointer set by the write half is used
// by the read half and the time stays latched from the first start.
std::vector<std::uint8_t> readTransfer(Pcf8563& chip, std::uint8_t pointer, std::size_t count) {
    chip.start(false);
    chip.write(pointer);
    chip.start(true);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) bytes.push_back(chip.read());
    chip.stop();
    return bytes;
}

// Register i holds 0xA0 + i, so a byte read back names its own address: 0xA7 can have come from
// register 7 alone.
Pcf8563::Registers numbered() {
    Pcf8563::Registers registers{};
    for (std::size_t i = 0; i < registers.size(); ++i) {
        registers[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    return registers;
}

TEST(Pcf8563Bus, PointerMovesOnAndWraps) {
    struct Case {
        std::uint8_t pointerByte;
        std::size_t count;
        // The addresses touched, in transfer order. The 17-byte case lists 15 twice because it
        // goes all the way round the 16 registers.
        std::vector<std::size_t> addresses;
    };
    const Case cases[] = {
        {0x02, 7, {2, 3, 4, 5, 6, 7, 8}},
        {0x0E, 4, {14, 15, 0, 1}},
        {0x0F, 17, {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {0x1D, 3, {13, 14, 15}},  // the upper nibble of the pointer is not decoded
    };
    for (const Case& c : cases) {
        // Cast to int because a uint8_t would be streamed into the trace as a character.
        SCOPED_TRACE(static_cast<int>(c.pointerByte));
        // No time passes, so the registers read are exactly those given.
        Pcf8563 reader(numbered());
        std::vector<std::uint8_t> expected;
        for (const std::size_t address : c.addresses) expected.push_back(numbered()[address]);
        EXPECT_EQ(readTransfer(reader, c.pointerByte, c.count), expected);

        Pcf8563 writer(Pcf8563::Registers{});
        std::vector<std::uint8_t> data;
        for (std::size_t i = 0; i < c.count; ++i) {
            data.push_back(static_cast<std::uint8_t>(0x40 + i));
        }
        writeTransfer(writer, c.pointerByte, data);
        Pcf8563::Registers want{};
        // Assigned in transfer order, so on a full wrap the later byte wins: in the 17-byte case
        // register 15 first gets 0x40 and ends as 0x50.
        for (std::size_t i = 0; i < c.count; ++i) want[c.addresses[i]] = data[i];
        EXPECT_EQ(writer.registers(), want);
        // The pointer rests one past the last register touched, modulo 16: four bytes from 0x0E
        // end at register 1 and leave 2, while ending at register 15 leaves 0.
        EXPECT_EQ(writer.pointer(), (c.addresses.back() + 1) % 16);
    }
}

TEST(Pcf8563Bus, ReadWithoutPointerByteGoesOnFromThePointer) {
    Pcf8563 chip(numbered());
    EXPECT_EQ(readTransfer(chip, 0x05, 2), (std::vector<std::uint8_t>{0xA5, 0xA6}));
    // Two reads from 5 left the pointer at 7 and stop() did not reset it, so a transfer that opens
    // directly for reading gets register 7.
    chip.start(true);
    EXPECT_EQ(chip.read(), 0xA7);
    chip.stop();
}

TEST(Pcf8563Bus, OutsideATransferNothingHappens) {
    Pcf8563 chip(numbered());
    // With no start() before it, 0x02 is not taken as a pointer nor 0x55 as data. A read outside a
    // transfer gives 0xFF and leaves the pointer at 0.
    chip.write(0x02);
    chip.write(0x55);
    EXPECT_EQ(chip.read(), 0xFF);
    EXPECT_EQ(chip.registers(), numbered());
    EXPECT_EQ(chip.pointer(), 0);
    EXPECT_FALSE(chip.takeWritten());
}

// A burst read that straddles a second, a day and the century sees one moment; the time
// that passed is counted in at stop().
TEST(Pcf8563Bus, TransferLatchesTheTimeAndCatchesUpAtStop) {
    Pcf8563 chip(withTime(kLastSecondOf99));
    chip.elapse(900000000);
    chip.start(false);
    chip.write(Pcf8563::kVlSeconds);
    chip.start(true);
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 7; ++i) {
        burst.push_back(chip.read());
        // Time moves on between bytes, 7 * 0.5 s in total. Without the latch the second read would
        // already find the minutes rolled over.
        chip.elapse(500000000);
    }
    EXPECT_EQ(burst, std::vector<std::uint8_t>(kLastSecondOf99.begin(), kLastSecondOf99.end()));
    EXPECT_EQ(hex(timeOf(chip.registers())), hex(kLastSecondOf99));
    // Pending time runs from the start condition. The 0.9 s from before it is already in the
    // divider and is not included here.
    EXPECT_EQ(chip.pendingNanoseconds(), 3500000000U);
    chip.stop();
    // 0.9 s + 3.5 s later: 4 whole seconds into year 00, century flag set.
    EXPECT_EQ(hex(timeOf(chip.registers())), hex({0x03, 0x00, 0x00, 0x01, 6, 0x81, 0x00}));
    EXPECT_EQ(chip.subsecondNanoseconds(), 400000000U);
    EXPECT_EQ(chip.pendingNanoseconds(), 0U);
}

TEST(Pcf8563Bus, RepeatedStartKeepsTheTimeLatched) {
    Pcf8563 chip(withTime(kLastSecondOf99));
    chip.start(false);
    chip.write(Pcf8563::kVlSeconds);
    chip.elapse(2 * kSecond);
    chip.start(true);
    EXPECT_EQ(chip.read(), 0x59);
    // A start that opens a new write without a stop() before it still belongs to the same bus
    // session. It must not release the latch, or the next read would return 0x01 instead of 0x59.
    chip.start(false);
    chip.write(Pcf8563::kVlSeconds);
    chip.start(true);
    EXPECT_EQ(chip.read(), 0x59);
    chip.stop();
    // The 2 s held back are counted in at stop(): 59 goes to 00, then to 01.
    EXPECT_EQ(chip.registers()[Pcf8563::kVlSeconds], 0x01);
}

TEST(Pcf8563Bus, WritingSecondsRestartsTheDivider) {
    // Outside a transfer: the phase built up before the write is gone.
    Pcf8563 chip(withTime(kLastSecondOf99));
    chip.elapse(700000000);
    writeTransfer(chip, Pcf8563::kVlSeconds, {0x30});
    EXPECT_EQ(chip.subsecondNanoseconds(), 0U);
    // The next tick is due a full second after the write. Had the 0.7 s survived, the seconds
    // would have changed after another 0.3 s.
    chip.elapse(999999999);
    EXPECT_EQ(chip.registers()[Pcf8563::kVlSeconds], 0x30);
    chip.elapse(1);
    EXPECT_EQ(chip.registers()[Pcf8563::kVlSeconds], 0x31);

    // Inside a transfer: only the time after the write is counted in at stop().
    Pcf8563 held(withTime(kLastSecondOf99));
    held.elapse(300000000);
    held.start(false);
    held.write(Pcf8563::kVlSeconds);
    held.elapse(800000000);
    // This write drops both the 0.3 s of phase and the 0.8 s pending since the start. If they were
    // kept, stop() would count 0.3 + 0.8 + 0.9 = 2 s and the seconds would read 0x12.
    held.write(0x10);
    held.elapse(900000000);
    held.stop();
    EXPECT_EQ(held.registers()[Pcf8563::kVlSeconds], 0x10);
    EXPECT_EQ(held.subsecondNanoseconds(), 900000000U);
}

TEST(Pcf8563Bus, WritingOtherRegistersKeepsTheDivider) {
    Pcf8563 chip(withTime(kLastSecondOf99));
    chip.elapse(700000000);
    writeTransfer(chip, Pcf8563::kMinutes, {0x10, 0x11, 0x12, 0x05, 0x03, 0x24});
    EXPECT_EQ(chip.subsecondNanoseconds(), 700000000U);
    // 0.7 s + 0.3 s completes the second that was running during the write, so 59 carries to 00
    // and the newly written minutes go from 10 to 11.
    chip.elapse(300000000);
    EXPECT_EQ(hex(timeOf(chip.registers())), hex({0x00, 0x11, 0x11, 0x12, 0x05, 0x03, 0x24}));
}

TEST(Pcf8563Bus, VoltageLowChangesOnlyByWritingSeconds) {
    struct Case {
        const char* name;
        std::uint8_t address;
        std::vector<std::uint8_t> data;
        bool voltageLowAfter;
    };
    const Case cases[] = {
        {"seconds written with bit 7 clear", Pcf8563::kVlSeconds, {0x12}, false},
        {"seconds written with bit 7 set", Pcf8563::kVlSeconds, {0x92}, true},
        {"time written from 02h with bit 7 clear",
         Pcf8563::kVlSeconds,
         {0x00, 0x00, 0x00, 0x01, 4, 0x01, 0x70},
         false},
        {"minutes to years written", Pcf8563::kMinutes, {0x00, 0x00, 0x01, 4, 0x01, 0x70}, true},
        {"control and status written", Pcf8563::kControlStatus1, {0x00, 0x00}, true},
        {"every register but 02h, wrapping around it",
         Pcf8563::kMinutes,
         {0, 0, 1, 4, 1, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag starts set, so a case that expects it afterwards without writing 02h shows that
        // it was kept. The 15-byte case runs from 03h over 0Fh to 01h and stops just short of 02h.
        Pcf8563 chip(withTime({0x80 | 0x45, 0x30, 0x12, 0x15, 3, 0x86, 0x24}));
        writeTransfer(chip, c.address, c.data);
        // A day of counting rewrites the seconds many times, which must neither set nor clear the
        // flag.
        chip.elapse(86400 * kSecond);
        EXPECT_EQ((chip.registers()[Pcf8563::kVlSeconds] & Pcf8563::kVoltageLow) != 0,
                  c.voltageLowAfter);
    }
}

TEST(Pcf8563Bus, WrittenIsReportedOnceAndNotForReadsOrPointers) {
    Pcf8563 chip(numbered());
    readTransfer(chip, 0x02, 7);
    EXPECT_FALSE(chip.takeWritten());
    // A pointer byte with no data changes no register, so it does not count as a write.
    writeTransfer(chip, 0x02, {});
    EXPECT_FALSE(chip.takeWritten());
    writeTransfer(chip, 0x0D, {0x00});
    EXPECT_TRUE(chip.takeWritten());
    // takeWritten() clears the mark as it reports it, so a second call without a new write returns
    // false.
    EXPECT_FALSE(chip.takeWritten());
}

TEST(Pcf8563Bus, SettingStopClearsTheDivider) {
    Pcf8563 chip(withTime(kLastSecondOf99));
    chip.elapse(600000000);
    writeTransfer(chip, Pcf8563::kControlStatus1, {Pcf8563::kStop});
    EXPECT_TRUE(chip.stopped());
    EXPECT_EQ(chip.subsecondNanoseconds(), 0U);
    // Time that passes while the stop bit is set is dropped, not saved up for the moment the bit
    // is cleared.
    chip.elapse(3 * kSecond);
    writeTransfer(chip, Pcf8563::kControlStatus1, {0x00});
    // One nanosecond short of a second after the release, so the time must be unchanged. Any of
    // the earlier 0.6 s left in the divider would have caused a tick here.
    chip.elapse(999999999);
    EXPECT_EQ(hex(timeOf(chip.registers())), hex(kLastSecondOf99));
}

}  // namespace
}  // namespace simtest
