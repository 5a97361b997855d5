// libFuzzer target: the framing of the debugger's packets on any bytes from the connection.
// The input: byte 0 chooses where the bytes are cut into the pieces that the connection
// delivers (a piece of 1 + byte0 bytes, or the whole when byte 0 is 0); the rest is the stream.
// Checked: the events do not depend on how the stream is cut; no packet is longer than
// PacketSize; a packet framed again reads back as itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/debug/gdb_packet.h"

namespace {

using sim::emu::gdb::Incoming;
using sim::emu::gdb::PacketReader;

void require(bool ok) {
    if (!ok) __builtin_trap();
}

std::vector<Incoming> eventsOf(std::string_view stream, std::size_t piece) {
    PacketReader reader;
    std::vector<Incoming> events;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        reader.feed(stream.substr(at, piece));
        while (std::optional<Incoming> incoming = reader.next()) events.push_back(*incoming);
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t piece = data[0] == 0 ? stream.size() + 1 : std::size_t{data[0]} + 1U;
    const std::vector<Incoming> whole = eventsOf(stream, stream.size() + 1);
    const std::vector<Incoming> cut = eventsOf(stream, piece);
    require(whole.size() == cut.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        require(whole[i].kind == cut[i].kind && whole[i].payload == cut[i].payload);
        require(whole[i].payload.size() <= sim::emu::gdb::kPacketSize);
        if (whole[i].kind == Incoming::Kind::Packet) {
            const std::vector<Incoming> again =
                eventsOf(sim::emu::gdb::framePacket(whole[i].payload), 4096);
            require(again.size() == 1 || whole[i].payload.size() * 2 > sim::emu::gdb::kPacketSize);
            if (again.size() == 1 && again[0].kind == Incoming::Kind::Packet) {
                require(again[0].payload == whole[i].payload);
            }
        }
    }
    return 0;
}
