#include "pcf8563/temporary_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "pcf8563/path_parts.h"

namespace sim {

namespace {

constexpr int kTemporaryAttempts = 100;
constexpr std::size_t kTemporaryRandomBytes = 8;

// A random suffix for a temporary name, so that nobody can plant a file or link under the name
// before the save makes it. Empty when the system gives no randomness (errno set).
std::string randomSuffix() {
    std::uint8_t bytes[kTemporaryRandomBytes];
    std::size_t done = 0;
    while (done < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + done, sizeof bytes - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return {};
        done += static_cast<std::size_t>(got);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string suffix;
    for (const std::uint8_t b : bytes) {
        suffix += kDigits[b >> 4];
        suffix += kDigits[b & 0x0F];
    }
    return suffix;
}

}  // namespace

int openTemporaryBeside(const std::string& target, mode_t mode, std::string& temporary,
                        int& error) {
    const std::string stem =
        directoryOf(target) + "/" + temporaryPrefixOf(target) + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        const std::string suffix = randomSuffix();
        if (suffix.empty()) break;
        temporary = stem + suffix;
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    error = errno;
    return -1;
}

}  // namespace sim
