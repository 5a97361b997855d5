/*
 * Reads a regular file into memory within a size limit. Type and size are checked on the open
 * descriptor, not the path, so the checks apply to the very file that is read.
 */
#include "emulator/image/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::emu {

namespace {

// Words for the error message; the last return is for a type that none of the tests know.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

}  // namespace

bool readFileBytes(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                   std::string& error) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": cannot be opened: " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0;
    if (!ok) {
        error = path + ": cannot be read: " + std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        error = path + ": cannot be read: " + kindOf(status.st_mode) + ", not a regular file";
        ok = false;
    } else if (static_cast<std::uint64_t>(status.st_size) > maxBytes) {
        error = path + ": cannot be read: " + std::to_string(status.st_size) +
                " bytes, more than the " + std::to_string(maxBytes) + " that make sense";
        ok = false;
    }
    // Emptied once the file is open, even if it is then refused. A read that fails midway leaves
    // the part read so far, so use bytes only when the result is true.
    bytes.clear();
    if (ok) bytes.reserve(static_cast<std::size_t>(status.st_size));
    while (ok) {
        std::uint8_t buffer[65536];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = path + ": cannot be read: " + std::strerror(errno);
            ok = false;
        } else if (got == 0) {
            break;
        } else if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
            error = path + ": cannot be read: grew past " + std::to_string(maxBytes) + " bytes";
            ok = false;
        } else {
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace sim::emu
