/*
 * Serves one debugger over a local TCP connection. listen() and then accept() set the connection
 * up; after that control alternates between halted(), which answers packets until one resumes or
 * ends the session, and interruptRequested(), which looks for a reason to halt while the board
 * runs. Both read through the same reader_, so bytes left over by one are found by the other.
 * breakpoints_ and watches_ are filled by packets during a halt, and watchHit() tests accesses
 * against the watches. Waits for the connection go through waitFor(), which gives up when a stop
 * is asked for.
 */
#include "emulator/debug/gdb_stub.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim::emu::gdb {

namespace {

// The ARM core and CPSR, numbered 0..16 on the wire in this order.
constexpr const char* kTargetXml =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "  <architecture>arm</architecture>\n"
    "  <feature name=\"org.gnu.gdb.arm.core\">\n"
    "    <reg name=\"r0\" bitsize=\"32\"/>\n"
    "    <reg name=\"r1\" bitsize=\"32\"/>\n"
    "    <reg name=\"r2\" bitsize=\"32\"/>\n"
    "    <reg name=\"r3\" bitsize=\"32\"/>\n"
    "    <reg name=\"r4\" bitsize=\"32\"/>\n"
    "    <reg name=\"r5\" bitsize=\"32\"/>\n"
    "    <reg name=\"r6\" bitsize=\"32\"/>\n"
    "    <reg name=\"r7\" bitsize=\"32\"/>\n"
    "    <reg name=\"r8\" bitsize=\"32\"/>\n"
    "    <reg name=\"r9\" bitsize=\"32\"/>\n"
    "    <reg name=\"r10\" bitsize=\"32\"/>\n"
    "    <reg name=\"r11\" bitsize=\"32\"/>\n"
    "    <reg name=\"r12\" bitsize=\"32\"/>\n"
    "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "    <reg name=\"lr\" bitsize=\"32\"/>\n"
    "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "    <reg name=\"cpsr\" bitsize=\"32\"/>\n"
    "  </feature>\n"
    "</target>\n";

// How long one wait for the connection lasts before the stop flag is looked at again: a
// signal that lands just before the wait begins is then seen this much later.
constexpr int kWaitSliceMs = 100;
constexpr int kErrorNoSpace = 28;        // ENOSPC: no breakpoint or watchpoint left
constexpr int kErrorMessageSize = 0x5a;  // EMSGSIZE: a packet longer than PacketSize

// A memory reply takes two hex digits per byte: (16384 - 8) / 2 = 8188 bytes become 16376
// characters, which leaves eight for the framing.
constexpr std::size_t kLongestRead = (kPacketSize - 8) / 2;

std::string errorReply(int code) {
    char text[8];
    // The code goes out as two hex digits, so 28 reads "E1c".
    std::snprintf(text, sizeof text, "E%02x", code);
    return text;
}

// "ADDR,LENGTH" and what follows it (after ':' for writes).
bool parseRange(const std::string& text, std::uint32_t& address, std::uint32_t& length,
                std::string* rest) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    // The first ':' after the comma ends the length. Binary data may hold more of them, and they
    // stay in rest: "200000,4:" followed by four bytes gives address 0x200000, length 4 and those
    // bytes.
    const std::size_t end = rest != nullptr ? text.find(':', comma) : text.size();
    if (end == std::string::npos) return false;
    const std::optional<std::uint32_t> start = parseHexNumber(text.substr(0, comma));
    const std::optional<std::uint32_t> count =
        parseHexNumber(text.substr(comma + 1, end - comma - 1));
    // The outputs are assigned only after both numbers have parsed, so a refused range leaves the
    // caller's values alone.
    if (!start || !count) return false;
    address = *start;
    length = *count;
    if (rest != nullptr) *rest = text.substr(end + 1);
    return true;
}

}  // namespace

Stub::~Stub() {
    if (connection_ >= 0) ::close(connection_);
    if (listener_ >= 0) ::close(listener_);
}

bool Stub::listen(std::uint16_t port, std::string& error) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        error = std::string("cannot open a socket for the debugger: ") + std::strerror(errno);
        return false;
    }
    // Lets a new run take the port while connections of the run before still linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Bound to the loopback address, so only programs on this host can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, static_cast<sockaddr*>(static_cast<void*>(&address)), sizeof address) !=
            0 ||
        ::listen(listener_, 1) != 0) {
        // The call that failed last has set errno, and it is read here before anything else is
        // asked of the system.
        error = "cannot listen for the debugger on 127.0.0.1:" + std::to_string(port) + ": " +
                (errno == EADDRINUSE ? "another program listens there" : std::strerror(errno));
        return false;
    }
    return true;
}

bool Stub::accept(std::string& error) {
    // Blocks until a debugger connects; listen() must have succeeded before. A signal whose
    // handler does not restart the call ends the wait with an error.
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) {
        error = std::string("no debugger connected: ") + std::strerror(errno);
        return false;
    }
    // Packets are small and the debugger waits for many of the answers, so they must not be held
    // back to be merged with later ones.
    const int yes = 1;
    ::setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::close(listener_);
    // There is one debugger per run, so the listener goes once it has connected; -1 keeps the
    // destructor from closing the same number again.
    listener_ = -1;
    return true;
}

// False means only that a stop was asked for. True means that the next send or recv is worth
// trying, which includes a connection that has failed or hung up, as that call then gives the
// reason.
bool Stub::waitFor(short events) {
    for (;;) {
        if (stopAsked()) return false;
        pollfd ready{connection_, events, 0};
        const int n = ::poll(&ready, 1, kWaitSliceMs);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the call that follows reports it
    }
}

bool Stub::sendRaw(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!waitFor(POLLOUT)) return false;
        // MSG_NOSIGNAL turns a vanished debugger into an error instead of a SIGPIPE that would end
        // the emulator. MSG_DONTWAIT leaves the waiting to waitFor(), where the stop flag is seen.
        const ssize_t n = ::send(connection_, bytes.data() + sent, bytes.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        // The socket may take only part of the bytes, and the next round goes on from there.
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool Stub::send(const std::string& payload) {
    // Kept in framed form so that a '-' from the debugger can be answered with the same bytes. The
    // single '+' and '-' go through sendRaw() and do not replace it.
    lastSent_ = framePacket(payload);
    return sendRaw(lastSent_);
}

// The next packet from the debugger (acknowledged), nullopt when the connection is gone. An
// interrupt byte while halted is answered with the stop reply, as the board is halted already.
std::optional<std::string> Stub::receivePacket() {
    for (;;) {
        // Events already in the reader come before the socket: several packets may arrive in one
        // read, and waiting for new bytes first could leave them unanswered.
        while (std::optional<Incoming> incoming = reader_.next()) {
            switch (incoming->kind) {
            case Incoming::Kind::Packet:
                // A failed acknowledgement is not looked at here; the loss shows when the reply is
                // sent or the next bytes are read.
                sendRaw("+");
                return std::move(incoming->payload);
            case Incoming::Kind::BadChecksum:
                sendRaw("-");
                break;
            case Incoming::Kind::Overlong:
                // Received whole, so not to be sent again: refused as too long.
                sendRaw("+");
                send(errorReply(kErrorMessageSize));
                break;
            case Incoming::Kind::Nack:
                sendRaw(lastSent_);
                break;
            case Incoming::Kind::Interrupt:
                send(stopReply_);
                break;
            case Incoming::Kind::Ack:
                break;
            }
        }
        // nullopt stands for a stop as well as for a lost connection, and halted() tells them
        // apart with stopAsked().
        if (!waitFor(POLLIN)) return std::nullopt;
        char bytes[4096];
        const ssize_t n = ::recv(connection_, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return std::nullopt;
        reader_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
    }
}

// While the board runs, a debugger sends nothing but the interrupt byte until it has a stop
// reply: the rest (acknowledgements, a packet cut short, a flood) is dropped unparsed.
bool Stub::interruptRequested() {
    // Without a debugger there is nobody to interrupt the board, which simply runs on.
    if (connection_ < 0) return false;
    // First what came with the packet that resumed the board.
    while (const std::optional<Incoming> incoming = reader_.next()) {
        // Bytes behind the interrupt stay in the reader, where halted() finds them as the next
        // packets.
        if (incoming->kind == Incoming::Kind::Interrupt) return true;
    }
    // Drops a packet that was only begun, as the rest of it would be passed over by the scan
    // below.
    reader_.reset();
    // The bound keeps a debugger that sends without pause from holding the board in this loop. It
    // is tested between reads, so the last read may go past it.
    for (std::size_t looked = 0; looked < kRunningLookBytes;) {
        char bytes[4096];
        const ssize_t n = ::recv(connection_, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // recv gives 0 at the end of the stream, unlike the negative result for a connection that
        // is merely quiet.
        if (n == 0) return true;  // a closed connection halts the board too; halted() ends it
        if (n < 0) return false;  // nothing more has arrived
        const auto length = static_cast<std::size_t>(n);
        looked += length;
        // The raw bytes are searched without regard to packets, and the first 0x03 counts.
        if (const void* at = std::memchr(bytes, kInterrupt, length); at != nullptr) {
            // What follows the interrupt is the debugger's next packets.
            const auto after = static_cast<std::size_t>(static_cast<const char*>(at) - bytes) + 1;
            reader_.reset();
            reader_.feed(std::string_view(bytes + after, length - after));
            return true;
        }
    }
    return false;
}

// Reports the halt, then answers packets until one of them sets resume. Signal 5 with the extra
// text "watch:300010;" gives the stop reply "T05watch:300010;". The result tells the caller how to
// go on: Stopped when a stop was asked for, Detach also when the connection is lost.
Resume Stub::halted(Target& target, int signal, const std::string& extra) {
    char head[8];
    std::snprintf(head, sizeof head, "T%02x", static_cast<unsigned>(signal));
    // Kept for the whole halt, because '?' and an interrupt byte during it are answered with the
    // same text.
    stopReply_ = head + extra;
    if (!send(stopReply_)) return stopAsked() ? Resume::Stopped : Resume::Detach;
    for (;;) {
        const std::optional<std::string> packet = receivePacket();
        if (!packet && stopAsked()) return Resume::Stopped;
        if (!packet) {
            // The debugger went away: the board runs on.
            ::close(connection_);
            connection_ = -1;
            return Resume::Detach;
        }
        std::optional<Resume> resume;
        const std::string reply = answer(target, *packet, resume);
        // Continue and step get no reply now: the debugger takes the next stop reply as their
        // answer.
        if (resume) {
            if (*resume == Resume::Detach) send("OK");
            // The protocol expects an answer to vKill but none to the old 'k' packet, which also
            // ends in Kill.
            if (*resume == Resume::Kill && packet->starts_with("vKill")) send("OK");
            if (*resume == Resume::Detach || *resume == Resume::Kill) {
                // The debugger is done with the board: the connection ends here.
                ::close(connection_);
                connection_ = -1;
            }
            return *resume;
        }
        // An empty reply is sent as well, as "$#00", which tells the debugger that the packet is
        // not supported.
        if (!send(reply)) return stopAsked() ? Resume::Stopped : Resume::Detach;
    }
}

void Stub::exited(int status) {
    if (connection_ < 0) return;
    char reply[8];
    // The protocol's exit report holds one byte of status, so 256 is reported as 0.
    std::snprintf(reply, sizeof reply, "W%02x", static_cast<unsigned>(status & 0xFF));
    // Once: a debugger that reads nothing does not hold the run's end.
    const std::string packet = framePacket(reply);
    [[maybe_unused]] const ssize_t sent =
        ::send(connection_, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::optional<std::string> Stub::watchHit(std::uint32_t address, unsigned size, bool write) const {
    // The watches are tried in the order they were set, and the first that matches is the one
    // reported.
    for (const Watch& watch : watches_) {
        const bool kindMatches =
            watch.kind == WatchKind::Access ||
            (write ? watch.kind == WatchKind::Write : watch.kind == WatchKind::Read);
        // Both ranges include their start and exclude their end. A 4-byte access at 0x300000 meets
        // a 1-byte watch at 0x300002, as 0x300000 < 0x300003 and 0x300002 < 0x300004. The sums are
        // taken in 64 bits so that a range ending at the top of the address space does not wrap to
        // 0.
        const bool overlaps =
            std::uint64_t{address} < std::uint64_t{watch.address} + watch.length &&
            std::uint64_t{watch.address} < std::uint64_t{address} + size;
        if (kindMatches && overlaps) {
            const char* name = watch.kind == WatchKind::Write  ? "watch"
                               : watch.kind == WatchKind::Read ? "rwatch"
                                                               : "awatch";
            char text[32];
            // The address given is that of the watchpoint, not of the access, since the debugger
            // looks up its own watchpoint by it.
            std::snprintf(text, sizeof text, "%s:%x;", name, static_cast<unsigned>(watch.address));
            return std::string(text);
        }
    }
    return std::nullopt;
}

// Gives the reply's payload for one packet. A packet that resumes or ends the session sets resume
// instead, and halted() then ignores the text. An empty text without resume means not supported,
// and the debugger then tries another way or does without.
std::string Stub::answer(Target& target, const std::string& packet, std::optional<Resume>& resume) {
    const char command = packet.empty() ? '\0' : packet[0];
    const std::string arguments = packet.empty() ? "" : packet.substr(1);
    switch (command) {
    case '?':
        return stopReply_;
    case 'g':
        return readRegisters(target);
    case 'G':
        return writeRegisters(target, arguments);
    case 'p': {
        const std::optional<std::uint32_t> number = parseHexNumber(arguments);
        // The number is hexadecimal: "p10" asks for register 16, the CPSR.
        if (!number || *number >= Target::kRegisterCount) return errorReply(1);
        return wordToHex(target.registerValue(*number));
    }
    case 'P': {
        const std::size_t equals = arguments.find('=');
        const std::optional<std::uint32_t> number =
            equals == std::string::npos ? std::nullopt
                                        : parseHexNumber(arguments.substr(0, equals));
        // The value is in the target's byte order, unlike the register number: "Pf=00002000" sets
        // the pc to 0x00200000.
        const std::optional<std::uint32_t> value =
            number ? wordFromHex(arguments.substr(equals + 1)) : std::nullopt;
        if (!number || *number >= Target::kRegisterCount || !value) return errorReply(1);
        target.setRegister(*number, *value);
        return "OK";
    }
    case 'm':
        return readMemory(target, arguments);
    case 'M':
        return writeMemory(target, arguments, false);
    case 'X':
        return writeMemory(target, arguments, true);
    case 'Z':
    case 'z':
        return breakpoint(target, packet, command == 'Z');
    case 'c':
    case 'C':
        // A signal to deliver (C) means nothing to this board; an address to resume at does.
        if (command == 'c' && !arguments.empty()) {
            if (const std::optional<std::uint32_t> at = parseHexNumber(arguments)) {
                // Register 15 is the pc, so the board goes on from the given address.
                target.setRegister(15, *at);
            }
        }
        resume = Resume::Continue;
        return {};
    case 's':
        if (!arguments.empty()) {
            if (const std::optional<std::uint32_t> at = parseHexNumber(arguments)) {
                target.setRegister(15, *at);
            }
        }
        resume = Resume::Step;
        return {};
    case 'D':
        resume = Resume::Detach;
        return {};
    case 'k':
        resume = Resume::Kill;
        return {};
    case 'H':
        // Selects a thread for later packets; there is just one, so any choice is accepted.
        return "OK";
    case 'T':
        return "OK";  // the one thread is alive
    case 'q':
        if (packet.starts_with("qSupported")) {
            // The size in hexadecimal, as the protocol writes it.
            char size[16];
            std::snprintf(size, sizeof size, "%zx", kPacketSize);
            return "PacketSize=" + std::string(size) + ";qXfer:features:read+";
        }
        if (packet.starts_with("qXfer:features:read:")) {
            return features(packet.substr(std::strlen("qXfer:features:read:")));
        }
        // The run was made for the debugger, not attached to: its quit ends the run as kill
        // does, and only detach leaves the board running.
        if (packet == "qAttached") return "0";
        if (packet == "qC") return "QC1";
        // The thread list comes in parts: "m1" names thread 1, and the "l" that answers the next
        // query ends the list.
        if (packet == "qfThreadInfo") return "m1";
        if (packet == "qsThreadInfo") return "l";
        if (packet.starts_with("qSymbol")) return "OK";
        if (packet.starts_with("qRcmd,")) return monitor(target, packet.substr(6));
        return {};
    case 'v':
        if (packet.starts_with("vCont?")) return "vCont;c;C;s;S";
        if (packet.starts_with("vCont;")) {
            resume = vCont(packet.substr(6));
            // An action that vCont() does not know leaves resume empty, so the board stays halted
            // and the debugger gets an error.
            return resume ? std::string() : errorReply(1);
        }
        if (packet.starts_with("vKill")) {
            resume = Resume::Kill;
            return {};
        }
        return {};
    default:
        return {};
    }
}

std::optional<Resume> Stub::vCont(const std::string& actions) {
    // The first action decides for the one thread: "s", "S05", "c", "C05", each maybe ":1".
    switch (actions.empty() ? '\0' : actions[0]) {
    case 's':
    case 'S':
        // A signal number or thread after the letter is not read: "S05:1" steps just as "s" does.
        return Resume::Step;
    case 'c':
    case 'C':
        return Resume::Continue;
    default:
        return std::nullopt;
    }
}

std::string Stub::readRegisters(Target& target) {
    std::string hex;
    // Eight digits for each register with no separator, in the order of the target description,
    // which is how the debugger splits them up again.
    for (unsigned n = 0; n < Target::kRegisterCount; ++n) hex += wordToHex(target.registerValue(n));
    return hex;
}

std::string Stub::writeRegisters(Target& target, const std::string& hex) {
    // Checked before the loop, so that a text that is too short changes no register and substr()
    // stays within the text.
    if (hex.size() < Target::kRegisterCount * 8) return errorReply(1);
    for (unsigned n = 0; n < Target::kRegisterCount; ++n) {
        const std::optional<std::uint32_t> value = wordFromHex(hex.substr(n * 8, 8));
        if (!value) return errorReply(1);
        target.setRegister(n, *value);
    }
    return "OK";
}

std::string Stub::readMemory(Target& target, const std::string& arguments) {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    if (!parseRange(arguments, address, length, nullptr)) return errorReply(1);
    // The protocol allows a reply shorter than what was asked for, and the debugger then asks for
    // the rest. The cut also limits how much is read from the target at once.
    if (length > kLongestRead) length = kLongestRead;
    std::vector<std::uint8_t> bytes;
    // Code 14 goes out as "E0e" when the target cannot give the range.
    if (!target.peekMemory(address, length, bytes)) return errorReply(14);  // EFAULT
    return toHex(bytes.data(), bytes.size());
}

std::string Stub::writeMemory(Target& target, const std::string& arguments, bool binary) {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::string data;
    if (!parseRange(arguments, address, length, &data)) return errorReply(1);
    std::vector<std::uint8_t> bytes;
    if (binary) {
        // The escapes of an X packet were already removed by PacketReader, so these are the bytes
        // to store.
        bytes.assign(data.begin(), data.end());
    } else {
        const std::optional<std::vector<std::uint8_t>> decoded = fromHex(data);
        if (!decoded) return errorReply(1);
        bytes = *decoded;
    }
    // The length counts bytes after decoding: "4:deadbeef" fits, as eight hex digits are four
    // bytes. A mismatch is refused before the target's memory is touched.
    if (bytes.size() != length) return errorReply(1);
    if (length == 0) return "OK";  // gdb probes X support with an empty write
    return target.pokeMemory(address, bytes) ? "OK" : errorReply(14);
}

std::string Stub::breakpoint(Target& target, const std::string& packet, bool insert) {
    // "Ztype,addr,kind"
    const char type = packet.size() > 1 ? packet[1] : '\0';
    std::uint32_t address = 0;
    std::uint32_t kind = 0;
    // The size is tested first, so packet[2] and substr(3) stay within a short packet.
    // "Z0,200100,2" gives type '0', address 0x200100 and kind 2.
    if (packet.size() < 3 || packet[2] != ',' ||
        !parseRange(packet.substr(3), address, kind, nullptr)) {
        return errorReply(1);
    }
    switch (type) {
    case '0':  // software breakpoint: kind 2 Thumb, 3 Thumb-2, 4 ARM; the code hook checks it
    case '1':  // hardware breakpoint: the same to this board
        if (insert) {
            // Bit 0 marks Thumb code and is no part of the place, so it is cleared here and on
            // removal alike: 0x200101 and 0x200100 are one breakpoint.
            const std::uint32_t at = address & ~1U;
            // The limit applies only to a new address; setting a known one again succeeds even
            // when the set is full.
            if (breakpoints_.count(at) == 0 && breakpoints_.size() >= kMostBreakpoints) {
                return errorReply(kErrorNoSpace);
            }
            breakpoints_.insert(at);  // the same address twice is one breakpoint
        } else {
            breakpoints_.erase(address & ~1U);
        }
        return "OK";
    case '2':
    case '3':
    case '4': {
        const WatchKind watchKind = type == '2'   ? WatchKind::Write
                                    : type == '3' ? WatchKind::Read
                                                  : WatchKind::Access;
        if (insert) {
            // A length of 0 becomes 1, as the overlap test in watchHit() would miss an access that
            // starts at the very address of an empty watch.
            const Watch watch{watchKind, address, kind == 0 ? 1 : kind};
            const bool known = std::any_of(watches_.begin(), watches_.end(), [&](const Watch& w) {
                return w.kind == watch.kind && w.address == watch.address &&
                       w.length == watch.length;
            });
            // Looked for before the limit is tested, so repeating a packet succeeds with a full
            // list and adds no second entry that a single removal would leave behind.
            if (known) return "OK";  // one watchpoint, set twice
            if (watches_.size() >= kMostWatchpoints) return errorReply(kErrorNoSpace);
            target.watchMemory();
            watches_.push_back(watch);
        } else {
            // Removing a watchpoint that is not set changes nothing and is still answered with OK,
            // so a repeated packet does no harm.
            for (auto it = watches_.begin(); it != watches_.end(); ++it) {
                if (it->kind == watchKind && it->address == address) {
                    watches_.erase(it);
                    break;
                }
            }
        }
        return "OK";
    }
    default:
        // An unknown type gets the empty reply, which means not supported, and not an error.
        return {};
    }
}

std::string Stub::features(const std::string& arguments) {
    // "target.xml:offset,length"
    const std::size_t colon = arguments.find(':');
    if (colon == std::string::npos || arguments.substr(0, colon) != "target.xml") {
        return errorReply(0);
    }
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    if (!parseRange(arguments.substr(colon + 1), offset, length, nullptr)) return errorReply(1);
    const std::string xml = kTargetXml;
    // An offset at or past the end is answered with "l" alone. This also keeps substr() below from
    // throwing.
    if (offset >= xml.size()) return "l";
    const std::string chunk = xml.substr(offset, length);
    // 'm' tells the debugger to ask again from the end of this piece, 'l' that it was the last
    // one. substr() shortens a length that runs past the end.
    return (offset + chunk.size() >= xml.size() ? "l" : "m") + chunk;
}

// "monitor time": the board's virtual time and instruction count; "monitor help".
std::string Stub::monitor(Target& target, const std::string& hexCommand) {
    // The command line arrives in hexadecimal: "time" comes as 74696d65.
    const std::optional<std::vector<std::uint8_t>> bytes = fromHex(hexCommand);
    if (!bytes) return errorReply(1);
    const std::string command(bytes->begin(), bytes->end());
    std::string text;
    if (command == "time") {
        const std::uint64_t ns = target.virtualTimeNs();
        char line[96];
        std::snprintf(line, sizeof line, "virtual time %llu.%09llu s, %llu instructions\n",
                      static_cast<unsigned long long>(ns / 1'000'000'000),
                      static_cast<unsigned long long>(ns % 1'000'000'000),
                      static_cast<unsigned long long>(target.instructionCount()));
        text = line;
    } else if (command == "help" || command.empty()) {
        text = "monitor time   the board's virtual time and instruction count\n";
    } else {
        text = "unknown monitor command '" + command + "' (try 'monitor help')\n";
    }
    // An 'O' packet holds text for the debugger to print, also in hex. It must go out before the
    // OK, which ends the command on the debugger's side.
    send("O" + toHex(text));
    return "OK";
}

}  // namespace sim::emu::gdb
