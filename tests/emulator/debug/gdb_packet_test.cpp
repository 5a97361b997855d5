// The framing of the debugger's packets: what each run of bytes gives, whole or a byte at a
// time, and what a packet past PacketSize or one cut short costs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/debug/gdb_packet.h"

namespace {

using sim::emu::gdb::framePacket;
using sim::emu::gdb::Incoming;
using sim::emu::gdb::kPacketSize;
using sim::emu::gdb::PacketReader;
using Kind = Incoming::Kind;

// Gives each event a text that the tables below can compare. The payload is shown just for a
// packet, so a test that cares about another kind's payload must check it separately.
std::string describe(const Incoming& incoming) {
    switch (incoming.kind) {
    case Kind::Packet:
        return "packet " + incoming.payload;
    case Kind::Interrupt:
        return "interrupt";
    case Kind::Ack:
        return "ack";
    case Kind::Nack:
        return "nack";
    case Kind::BadChecksum:
        return "bad checksum";
    case Kind::Overlong:
        return "overlong";
    }
    return "?";
}

// Whole, one feed may leave several events queued, so next() is called until it gives none. A byte
// at a time, the reader must carry a half-read packet, escape or checksum from one feed to the
// next.
std::vector<std::string> eventsOf(const std::string& bytes, bool byteAtATime) {
    PacketReader reader;
    std::vector<std::string> events;
    const auto drain = [&] {
        while (const std::optional<Incoming> incoming = reader.next()) {
            events.push_back(describe(*incoming));
        }
    };
    if (byteAtATime) {
        for (const char c : bytes) {
            reader.feed(std::string(1, c));
            drain();
        }
    } else {
        reader.feed(bytes);
        drain();
    }
    return events;
}

TEST(GdbPacketReaderTest, EachRunOfBytesGivesItsEventsWholeOrByteByByte) {
    // One byte short of the limit: "X" in front makes a payload of exactly kPacketSize, "Xa" one
    // of kPacketSize + 1. The frame's own '$', '#' and checksum do not count.
    const std::string body(kPacketSize - 1, 'a');
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> events;
    };
    // A checksum is the sum of the bytes between '$' and '#', modulo 256, in hexadecimal: 'g'
    // alone gives 67, and "a}" gives 61h + 7Dh = DEh, taken over the bytes as sent, before escapes
    // are undone.
    const Case cases[] = {
        {"a packet", "$g#67", {"packet g"}},
        {"acks, noise and the interrupt", "+x-\x03", {"ack", "nack", "interrupt"}},
        {"a wrong checksum", "$g#68", {"bad checksum"}},
        {"a checksum that is no number", "$g#zz", {"bad checksum"}},
        {"escapes undone", framePacket("X0,2:#$"), {"packet X0,2:#$"}},
        {"an escape at the end stands for itself", "$a}#de", {"packet a}"}},
        {"a '$' starts again: the packet before was cut short", "$m0,4$g#67", {"packet g"}},
        {"the interrupt inside a packet is a data byte",
         framePacket("X0,1:\x03"),
         {"packet X0,1:\x03"}},
        {"PacketSize bytes", framePacket("X" + body), {"packet X" + body}},
        {"one byte more", framePacket("Xa" + body), {"overlong"}},
        {"after an overlong packet, the next",
         framePacket("Xa" + body) + "+$g#67",
         {"overlong", "ack", "packet g"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eventsOf(c.bytes, false), c.events) << c.what;
        EXPECT_EQ(eventsOf(c.bytes, true), c.events) << c.what << ", a byte at a time";
    }
}

TEST(GdbPacketReaderTest, AnEndlessPacketIsNotKeptAndResetForgetsOneBegun) {
    PacketReader reader;
    const std::string chunk(4096, 'a');
    reader.feed("$");
    // 64 MiB in chunks, as the connection delivers them: nothing comes of it.
    for (int i = 0; i < 16 * 1024; ++i) {
        reader.feed(chunk);
        ASSERT_FALSE(reader.next().has_value());
    }
    // The overlong packet is reported once its end has come. Its checksum is right, as 2^26 times
    // 61h is 0 modulo 256, so the length alone condemns it. The packet behind it in the same feed
    // must still be found.
    reader.feed("#00$g#67");
    std::optional<Incoming> incoming = reader.next();
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->kind, Kind::Overlong);
    EXPECT_TRUE(incoming->payload.empty());
    incoming = reader.next();
    ASSERT_TRUE(incoming);
    EXPECT_EQ(describe(*incoming), "packet g");

    reader.feed("$m0,4");
    EXPECT_FALSE(reader.next().has_value());
    // Without the reset, the 0x03 would join the unfinished packet as data and next() would give
    // nothing.
    reader.reset();
    reader.feed("\x03");
    incoming = reader.next();
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->kind, Kind::Interrupt) << "not a byte of the packet begun";
}

}  // namespace
