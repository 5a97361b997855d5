// The flash file, the monitor's command parser and its XMODEM ends, on their own.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/image/bin_image.h"
#include "emulator/image/flash_file.h"
#include "emulator/boot/monitor_command.h"
#include "emulator/boot/xmodem.h"
#include "pcf8563/crc32.h"
#include "emulator_run.h"

namespace {

using sim::emu::FlashLoad;
using sim::emu::FlashStore;
using sim::emu::MonitorParser;

// Exercises the flash file format, raw image loading, the command parser and the XMODEM ends
// directly; only one test starts the emulator itself. The flash tests encode this recognisable
// store, alter bytes of the result and decode it again. An altered file keeps its old checksum
// unless withChecksum renews it, which decides whether the checksum or a later check refuses it.
// The parser gets its text one character at a time, and the XMODEM ends exchange bytes through two
// strings that stand for the line, under a clock that the tests set by hand.
FlashStore programmedStore() {
    FlashStore store;
    for (std::size_t i = 0; i < 1000; ++i) {
        store.bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    store.bytes[FlashStore::kBytes - 1] = 0x42;
    store.gpnvm = 1U << FlashStore::kGpnvmBootFromFlash;
    store.lockBits = 0x8000'0001;
    return store;
}

// The file with its checksum made again, as a writer of its documented layout does.
std::vector<std::uint8_t> withChecksum(std::vector<std::uint8_t> file) {
    // The checksum covers bytes 0 to 23 and the flash from byte 32 on, leaving out bytes 24 to 31,
    // where it is stored itself. The file must hold at least the 32 header bytes.
    std::vector<std::uint8_t> covered(file.begin(), file.begin() + 24);
    covered.insert(covered.end(), file.begin() + 32, file.end());
    const std::uint32_t crc = sim::crc32(covered.data(), covered.size());
    // Stored low byte first: 0x12345678 becomes 78 56 34 12 at bytes 24 to 27.
    for (unsigned i = 0; i < 4; ++i) {
        file[24 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    return file;
}

TEST(FlashFileTest, AMissingFileIsReportedSoThatABlankChipStandsForIt) {
    const emutest::Scratch scratch;
    FlashStore store = programmedStore();
    std::string error;
    // Missing is a result apart from Refused, so a caller can begin with a blank chip in the one
    // case and stop in the other.
    EXPECT_EQ(sim::emu::loadFlashFile(scratch.path("none"), store, error), FlashLoad::Missing);
    const FlashStore blank;
    EXPECT_EQ(blank.gpnvm, 0U);
    EXPECT_EQ(blank.lockBits, 0U);
    ASSERT_EQ(blank.bytes.size(), 512U * 1024);
    // Erased flash reads as ones, so a blank chip is 0xFF throughout and not zero.
    EXPECT_EQ(blank.bytes, std::vector<std::uint8_t>(512 * 1024, 0xFF));
}

TEST(FlashFileTest, SavedAndLoadedBackUnchanged) {
    const emutest::Scratch scratch;
    const std::string path = scratch.path("board.flash");
    const FlashStore saved = programmedStore();
    std::string error;
    ASSERT_TRUE(sim::emu::saveFlashFile(path, saved, error)) << error;
    // The header takes 32 bytes and the flash is stored whole, however little of it is programmed.
    EXPECT_EQ(emutest::readFile(path).size(), 32U + 512 * 1024);
    FlashStore loaded;
    ASSERT_EQ(sim::emu::loadFlashFile(path, loaded, error), FlashLoad::Loaded) << error;
    EXPECT_EQ(loaded.bytes, saved.bytes);
    EXPECT_EQ(loaded.gpnvm, saved.gpnvm);
    EXPECT_EQ(loaded.lockBits, saved.lockBits);
    // The header as documented.
    const std::vector<std::uint8_t> file = sim::emu::encodeFlashFile(saved);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 8), "ZELFLASH");
    EXPECT_EQ(file[8], 2);
    // The boot bit is GPNVM 3, so the low byte is 1 << 3.
    EXPECT_EQ(file[16], 0x08);
    // The lock bits 0x8000'0001 are stored low byte first, which puts their top byte last, just
    // before the checksum.
    EXPECT_EQ(file[23], 0x80);
    // The flash starts right behind the header, with the pattern i * 7 giving 0 and then 7.
    EXPECT_EQ(file[32], 0x00);
    EXPECT_EQ(file[33], 0x07);
}

TEST(FlashFileTest, DamagedOrForeignFilesAreRefusedWithTheReason) {
    const std::vector<std::uint8_t> good = sim::emu::encodeFlashFile(programmedStore());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    };
    // Replaces one byte and leaves the stored checksum as it was, so a change that no earlier
    // check catches ends as a checksum error.
    auto changed = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    auto cut = [&](std::size_t size) {
        return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(size));
    };
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0xFF);
    // The reasons also fix the order of the checks. A wrong first byte or version breaks the
    // checksum as well, yet it must be reported as what it is, because "checksum" would send the
    // user looking for damage in a file that is merely foreign or newer.
    const Case cases[] = {
        {"empty", {}, "empty"},
        {"another file", changed(0, 'X'), "not a flash file"},
        {"header cut", cut(20), "truncated"},
        {"flash cut", cut(good.size() - 1), "truncated"},
        {"one byte more", longer, "oversized"},
        {"other version", changed(8, 3), "version 3 is not supported"},
        {"flash byte flipped", changed(32 + 5000, 0x00), "checksum"},
        {"GPNVM bit flipped", changed(16, 0x05), "checksum"},
        {"lock bit flipped", changed(21, 0x01), "checksum"},
    };
    for (const Case& c : cases) {
        FlashStore store;
        // The decoder returns the reason as text, and an empty text means success.
        EXPECT_NE(sim::emu::decodeFlashFile(c.bytes, store).find(c.reason), std::string::npos)
            << c.what << ": " << sim::emu::decodeFlashFile(c.bytes, store);
    }
    // Through the file: refused, named, and left as it was.
    const emutest::Scratch scratch;
    // These 23 bytes are shorter than the header, yet the expected reason is a foreign file and
    // not a truncated one: the signature is looked at before the length.
    const std::string path = scratch.write("bad.flash", "not a flash file at all");
    FlashStore store;
    std::string error;
    EXPECT_EQ(sim::emu::loadFlashFile(path, store, error), FlashLoad::Refused);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("not a flash file"), std::string::npos) << error;
    EXPECT_EQ(emutest::readFile(path), "not a flash file at all");
}

// A file of the version that recorded the boot bit as GPNVM 2: that bit is read as GPNVM 3, so
// the board it describes still boots from its flash, and it is saved in today's version.
TEST(FlashFileTest, AFileOfTheFirstVersionKeepsItsBootFromFlash) {
    struct Case {
        std::uint32_t oldBits;
        std::uint32_t bits;
    };
    // Bit 2 moves to bit 3 while bits 0 and 1 stay, so 0b111 becomes 0b1011.
    const Case cases[] = {
        {0b000, 0b0000}, {0b100, 0b1000}, {0b010, 0b0010}, {0b011, 0b0011}, {0b111, 0b1011},
    };
    for (const Case& c : cases) {
        FlashStore saved = programmedStore();
        // The old bits are written unchanged under today's version; setting the version byte below
        // is what makes the decoder translate them.
        saved.gpnvm = c.oldBits;
        std::vector<std::uint8_t> file = sim::emu::encodeFlashFile(saved);
        file[8] = 1;  // as the first version wrote it; the checksum covers the version too
        file = withChecksum(file);
        FlashStore store;
        EXPECT_EQ(sim::emu::decodeFlashFile(file, store), "") << c.oldBits;
        EXPECT_EQ(store.gpnvm, c.bits) << c.oldBits;
        EXPECT_EQ(store.bootsFromFlash(), (c.oldBits & 0b100) != 0) << c.oldBits;
        EXPECT_EQ(store.bytes, saved.bytes);
    }
    FlashStore saved = programmedStore();
    saved.gpnvm = 0b1000;  // bit 3 did not exist in the first version
    std::vector<std::uint8_t> file = sim::emu::encodeFlashFile(saved);
    file[8] = 1;
    FlashStore store;
    // The checksum is renewed here so that the refusal can only come from the bit itself.
    // Accepting it would mix up an unknown bit with the translated boot bit.
    EXPECT_NE(sim::emu::decodeFlashFile(withChecksum(file), store).find("GPNVM bits beyond bit 2"),
              std::string::npos);
}

TEST(FlashFileTest, EmulateCreatesABlankChipAndRefusesADamagedFile) {
    const emutest::Scratch scratch;
    const std::string path = scratch.path("board.flash");
    // The file does not exist yet, so this short run has to create it and still end with status 0.
    const emutest::EmulatorRun blank = emutest::runEmulator({"--flash", path, "--seconds", "0.1"});
    EXPECT_EQ(blank.status, 0) << blank.err;
    // Starting from a programmed store shows that the load replaces the bytes, the GPNVM bits and
    // the lock bits; a field it skipped would keep its old value and fail below.
    FlashStore store = programmedStore();
    std::string error;
    ASSERT_EQ(sim::emu::loadFlashFile(path, store, error), FlashLoad::Loaded) << error;
    EXPECT_EQ(store.bytes, FlashStore{}.bytes);
    EXPECT_EQ(store.gpnvm, 0U);
    EXPECT_EQ(store.lockBits, 0U);

    std::string damaged = emutest::readFile(path);
    // Offset 1000 of the file is flash byte 968, which is 0xFF on the blank chip, so the 0 changes
    // the data but not the checksum.
    damaged[1000] = 0;
    scratch.write("board.flash", damaged);
    const emutest::EmulatorRun refused =
        emutest::runEmulator({"--flash", path, "--seconds", "0.1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(path + ": cannot use the flash file: damaged"), std::string::npos)
        << refused.err;
    // The refused file must stay as it is: writing a blank chip over it would destroy what could
    // still be recovered.
    EXPECT_EQ(emutest::readFile(path), damaged);
}

TEST(BinImageTest, ARawImageIsOneSegmentAtTheStartOfTheFlash) {
    const emutest::Scratch scratch;
    std::string error;
    const auto image = sim::emu::loadBinImage(scratch.write("a.bin", "\x01\x02\x03"), error);
    ASSERT_TRUE(image) << error;
    ASSERT_EQ(image->size(), 1U);
    EXPECT_EQ((*image)[0].address, 0x0020'0000U);
    EXPECT_EQ((*image)[0].bytes, (std::vector<std::uint8_t>{1, 2, 3}));

    EXPECT_FALSE(sim::emu::loadBinImage(scratch.write("empty.bin", ""), error));
    EXPECT_NE(error.find("empty"), std::string::npos) << error;
    // One byte more than the flash holds, the smallest image that must be refused.
    EXPECT_FALSE(
        sim::emu::loadBinImage(scratch.write("big.bin", std::string(FlashStore::kBytes + 1, 'x')),
                               error));
    EXPECT_NE(error.find("do not fit"), std::string::npos) << error;
    EXPECT_FALSE(sim::emu::loadBinImage(scratch.path("none.bin"), error));
    EXPECT_NE(error.find("none.bin: cannot be opened"), std::string::npos) << error;
    // Only the path is judged, so these files need not exist. A bare ".bin" is a name without a
    // stem and does not count.
    EXPECT_TRUE(sim::emu::isBinImagePath("dir/clockview.bin"));
    EXPECT_FALSE(sim::emu::isBinImagePath("clockview.elf"));
    EXPECT_FALSE(sim::emu::isBinImagePath(".bin"));
}

// A command as typed, ending in the # that decides it. For a refused command the letter, address
// and value are not compared.
struct ParseCase {
    const char* text;
    bool complete;
    char letter;
    std::uint32_t address;
    std::uint32_t value;
};

TEST(MonitorParserTest, CommandsOfTheMonitorAndTheirArguments) {
    // Numbers are hexadecimal without a prefix. Writes need a value that fits their width, so H
    // takes ABCD but not 10000. Reads take an optional size after the address, and even the comma
    // may be missing, as in "wFFFFFA08#".
    const ParseCase cases[] = {
        {"N#", true, 'N', 0, 0},
        {"T#", true, 'T', 0, 0},
        {"V#", true, 'V', 0, 0},
        {"W200000,DEADbeef#", true, 'W', 0x200000, 0xDEADBEEF},
        {"w300000,#", true, 'w', 0x300000, 0},
        {"wFFFFFA08#", true, 'w', 0xFFFFFA08, 0},
        {"H300002,ABCD#", true, 'H', 0x300002, 0xABCD},
        {"h300002,#", true, 'h', 0x300002, 0},
        {"O300001,7F#", true, 'O', 0x300001, 0x7F},
        {"o300001,#", true, 'o', 0x300001, 0},
        {"S300000,#", true, 'S', 0x300000, 0},
        {"R200000,200#", true, 'R', 0x200000, 0x200},
        {"G300000#", true, 'G', 0x300000, 0},
        {"\r\n  V#", true, 'V', 0, 0},  // Enter pressed before a command
        {"V1#", false, 0, 0, 0},
        {"W200000#", false, 0, 0, 0},        // no value
        {"W200000,#", false, 0, 0, 0},       // empty value
        {"H300000,10000#", false, 0, 0, 0},  // wider than a half word
        {"O300000,100#", false, 0, 0, 0},    // wider than a byte
        {"w123456789,#", false, 0, 0, 0},    // nine digits
        {"wXYZ,#", false, 0, 0, 0},
        {"w00000000,4#", true, 'w', 0, 4},  // a read with its size, as hosts send it
        {"h300002,2#", true, 'h', 0x300002, 2},
        {"S300100,34#", true, 'S', 0x300100, 0x34},
        {"w300000,4X#", false, 0, 0, 0},  // a size that is no number
        {"w300000,4,#", false, 0, 0, 0},
        {"R200000#", false, 0, 0, 0},  // no size
        {"G#", false, 0, 0, 0},
        {"Q#", false, 0, 0, 0},
        {"#", false, 0, 0, 0},
        {"W200000,00000000000000000000000000000000000000#", false, 0, 0, 0},  // overlong
    };
    for (const ParseCase& c : cases) {
        MonitorParser parser;
        const std::string text = c.text;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            // Nothing is refused before the #, not even a text that is already wrong such as
            // "wXYZ," or one that is too long. The parser therefore swallows the rest of a bad
            // command instead of taking it for the start of another.
            ASSERT_EQ(parser.feed(text[i]), MonitorParser::Step::Pending) << c.text;
        }
        const MonitorParser::Step step = parser.feed(text.back());
        ASSERT_EQ(step, c.complete ? MonitorParser::Step::Complete : MonitorParser::Step::Refused)
            << c.text;
        if (c.complete) {
            EXPECT_EQ(parser.command().letter, c.letter) << c.text;
            EXPECT_EQ(parser.command().address, c.address) << c.text;
            EXPECT_EQ(parser.command().value, c.value) << c.text;
        }
    }
}

TEST(MonitorParserTest, ARefusedCommandLeavesNothingBehindForTheNext) {
    MonitorParser parser;
    for (const char c : std::string("W2000")) {
        parser.feed(c);
    }
    // The write has an address but no value. Had its digits stayed behind, the next address would
    // not come out as 0x300000.
    EXPECT_EQ(parser.feed('#'), MonitorParser::Step::Refused);
    for (const char c : std::string("w300000,")) {
        parser.feed(c);
    }
    ASSERT_EQ(parser.feed('#'), MonitorParser::Step::Complete);
    EXPECT_EQ(parser.command().letter, 'w');
    EXPECT_EQ(parser.command().address, 0x300000U);
}

namespace xm = sim::emu::xmodem;

TEST(XmodemTest, CrcOfTheCheckString) {
    const char* check = "123456789";
    // The usual check value of the XMODEM variant, whose CRC starts at 0; starting at 0xFFFF would
    // give 0x29B1. The length 9 leaves out the terminating NUL.
    EXPECT_EQ(xm::crc16(reinterpret_cast<const std::uint8_t*>(check), 9), 0x31C3);
}

// The monitor's sender feeds the monitor's receiver, byte by byte, with an optional fault on
// the line: both ends must agree on every byte and recover from a damaged block.
std::vector<std::uint8_t> transfer(const std::vector<std::uint8_t>& source, std::size_t damageAt,
                                   xm::Outcome& senderEnd, xm::Outcome& receiverEnd) {
    std::vector<std::uint8_t> sink;
    xm::Sender sender(
        [&](std::uint32_t offset, std::uint8_t* block, std::size_t count) {
            // Copies just the count asked for, which must stay within the source: of 300 bytes, 44
            // are left for the third block. Filling up the rest of the block is the sender's task.
            std::memcpy(block, source.data() + offset, count);
            return true;
        },
        static_cast<std::uint32_t>(source.size()), 100, 10);
    xm::Receiver receiver(
        [&](std::uint32_t offset, const std::uint8_t* block) {
            // The block is placed by its offset and not appended, so one that is delivered again
            // overwrites itself.
            sink.resize(offset + xm::kBlockBytes);
            std::memcpy(sink.data() + offset, block, xm::kBlockBytes);
            return true;
        },
        10);
    std::string toSender;
    std::string toReceiver;
    sender.start(0);
    // The receiver speaks first: its start puts the request into toSender, and without it neither
    // end would have a byte to react to.
    receiver.start(0, toSender);
    senderEnd = receiverEnd = xm::Outcome::Running;
    std::size_t sent = 0;
    // The round limit ends a transfer in which both ends wait for each other. The outcome then
    // stays Running and the caller's checks fail instead of the test hanging. Time stands at 0
    // throughout, so recovery has to come from the replies and not from a timeout.
    for (int round = 0; round < 10000 &&
                        (senderEnd == xm::Outcome::Running || receiverEnd == xm::Outcome::Running);
         ++round) {
        std::string replies;
        for (const char c : toSender) {
            if (senderEnd == xm::Outcome::Running) {
                senderEnd = sender.byte(static_cast<std::uint8_t>(c), 0, toReceiver);
            }
        }
        // Cleared before the receiver runs, because its answers go into the same string for the
        // next round.
        toSender.clear();
        for (char c : toReceiver) {
            // The count runs over the whole transfer, repeated blocks included, so one byte at
            // most is damaged and the repeat arrives intact.
            if (sent++ == damageAt) {
                c = static_cast<char>(c ^ 0x10);
            }
            if (receiverEnd == xm::Outcome::Running) {
                receiverEnd = receiver.byte(static_cast<std::uint8_t>(c), 0, toSender);
            }
        }
        toReceiver.clear();
    }
    return sink;
}

TEST(XmodemTest, SenderAndReceiverMoveEveryByteAndRecoverFromADamagedBlock) {
    std::vector<std::uint8_t> source(300);
    for (std::size_t i = 0; i < source.size(); ++i) {
        // Neighbouring blocks differ, byte 0 being 1 and byte 128 being 129, so a block stored one
        // place off is noticed.
        source[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    // The first position lies beyond the bytes sent and damages nothing. A block takes 133 bytes
    // on the line: 3 of header, 128 of data and 2 of CRC. Position 60 is thus in the data of the
    // first block, and 133 + 2 is the complement of the block number in the second.
    for (const std::size_t damageAt : {std::size_t{99999}, std::size_t{60}, std::size_t{133 + 2}}) {
        xm::Outcome senderEnd{};
        xm::Outcome receiverEnd{};
        const std::vector<std::uint8_t> sink = transfer(source, damageAt, senderEnd, receiverEnd);
        EXPECT_EQ(senderEnd, xm::Outcome::Done) << damageAt;
        EXPECT_EQ(receiverEnd, xm::Outcome::Done) << damageAt;
        // 300 bytes fill three blocks of 128, and the receiver stores 384 because it is not told
        // the real length. The assertion also guards the comparison below, which reads 300 bytes
        // of the sink.
        ASSERT_EQ(sink.size(), 3 * xm::kBlockBytes) << damageAt;
        EXPECT_TRUE(std::equal(source.begin(), source.end(), sink.begin())) << damageAt;
        // The last block is padded.
        EXPECT_EQ(sink.back(), xm::kPad);
    }
}

TEST(XmodemTest, ASenderGivesUpWhenNoReceiverStarts) {
    xm::Sender sender([](std::uint32_t, std::uint8_t*, std::size_t) { return true; }, 128, 100, 10);
    sender.start(0);
    // The third constructor argument is the wait for a receiver, counted from the time given to
    // start.
    EXPECT_EQ(sender.deadline(), 100U);
    std::string out;
    EXPECT_EQ(sender.byte(xm::kNak, 1, out), xm::Outcome::Running);  // only CRC is spoken
    EXPECT_TRUE(out.empty());
    // Reaching the deadline exactly already counts as expired. The sender then cancels with two
    // CAN bytes, the only output it has made.
    EXPECT_EQ(sender.timeout(100, out), xm::Outcome::Failed);
    EXPECT_EQ(out, std::string(2, static_cast<char>(xm::kCan)));
}

}  // namespace
