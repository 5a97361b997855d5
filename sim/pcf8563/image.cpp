#include "pcf8563/image.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "pcf8563/chip_file.h"
#include "pcf8563/image_format.h"
#include "pcf8563/path_parts.h"
#include "pcf8563/temporary_file.h"

namespace sim {

namespace {

constexpr mode_t kStateDirectoryMode = 0700;
constexpr mode_t kImageMode = 0666;  // narrowed by the umask, as for any new file

std::string describeErrno(int error) { return std::strerror(error); }

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, so that a failing close can be reported; answers errno or 0.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Reads up to size bytes; answers the count, or -1 with errno set.
ssize_t readFully(int fd, std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Answers 0 or errno.
int writeFully(int fd, const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        if (put == 0) return ENOSPC;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

// Answers 0 or errno. Filesystems that cannot sync a folder say so with EINVAL or ENOTSUP;
// their rename is as durable as it gets.
int syncDirectory(const std::string& directory) {
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return errno;
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return errno;
    return fd.close();
}

std::int64_t subtractSaturating(std::int64_t value, std::uint64_t amount) {
    constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
    const std::uint64_t room =
        static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(kLowest);
    if (amount > room) return kLowest;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) - amount);
}

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return found->pw_dir;
    }
    return {};
}

}  // namespace

ImageLoad loadImage(const std::string& path, ChipImage& image, std::string& error) {
    ImageFault fault = ImageFault::None;
    return loadImage(path, image, error, fault);
}

ImageLoad loadImage(const std::string& path, ChipImage& image, std::string& error,
                    ImageFault& fault) {
    fault = ImageFault::None;
    const auto refuse = [&](ImageFault why, const std::string& reason) {
        fault = why;
        error = path + ": " + reason;
        return ImageLoad::Refused;
    };
    // Non-blocking, so that a FIFO given by mistake is refused instead of waited on.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return ImageLoad::Missing;
        return refuse(ImageFault::Unreadable, "cannot read: " + describeErrno(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return refuse(ImageFault::Unreadable, "cannot read: " + describeErrno(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        const bool directory = S_ISDIR(status.st_mode);
        return refuse(ImageFault::Unreadable, directory ? "cannot read: is a directory"
                                                        : "cannot read: not a regular file");
    }
    std::uint8_t bytes[kImageSize + 1];
    const ssize_t length = readFully(fd.get(), bytes, sizeof bytes);
    if (length < 0) return refuse(ImageFault::Unreadable, "cannot read: " + describeErrno(errno));

    std::string reason;
    const ImageFault decoded = decodeImage(bytes, static_cast<std::size_t>(length), image, reason);
    if (decoded != ImageFault::None) return refuse(decoded, reason);
    error.clear();
    return ImageLoad::Loaded;
}

bool saveImage(const std::string& path, const ChipImage& image, std::string& error) {
    const auto fail = [&](const std::string& what, int code) {
        error = path + ": cannot save chip image: " + what + ": " + describeErrno(code);
        return false;
    };
    // Through a link to the file it names, which keeps its mode and, where allowed, its owner.
    const std::string target = imageTarget(path);
    struct stat previous {};
    const bool replacing = ::stat(target.c_str(), &previous) == 0 && S_ISREG(previous.st_mode);
    if (replacing && imageIsReadOnly(target, previous)) {
        error = path + ": cannot save chip image: the image is read-only";
        return false;
    }
    std::string temporary;
    int openError = 0;
    FileDescriptor fd(openTemporaryBeside(target, kImageMode, temporary, openError));
    if (fd.get() < 0) return fail("cannot create a temporary file", openError);

    const auto discard = [&](const std::string& what, int code) {
        ::unlink(temporary.c_str());
        return fail(what, code);
    };
    if (replacing) {
        if (::fchmod(fd.get(), previous.st_mode & 07777) != 0) {
            return discard("cannot keep the image's mode", errno);
        }
        if ((previous.st_uid != ::geteuid() || previous.st_gid != ::getegid()) &&
            ::fchown(fd.get(), previous.st_uid, previous.st_gid) != 0 && errno != EPERM) {
            return discard("cannot keep the image's owner", errno);
        }
    }
    const ImageBytes bytes = encodeImage(image);
    if (const int code = writeFully(fd.get(), bytes.data(), bytes.size()); code != 0) {
        return discard("cannot write", code);
    }
    if (::fsync(fd.get()) != 0) return discard("cannot sync", errno);
    if (const int code = fd.close(); code != 0) return discard("cannot write", code);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return discard("cannot replace the previous image", errno);
    }
    removeAbandonedTemporaries(target);
    if (const int code = syncDirectory(directoryOf(target)); code != 0) {
        return fail("saved, but the directory could not be synced", code);
    }
    error.clear();
    return true;
}

bool imageIsReadOnly(const std::string& target, const struct stat& status) {
    // The mode bits too: a privileged user may write a file that nobody is meant to write.
    return (status.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0;
}

ChipImage freshImage(std::int64_t nowNs) {
    ChipImage image{};
    image.registers = {
        0x00,  // 00h control/status 1: running
        0x00,  // 01h control/status 2: no interrupts
        0x80,  // 02h VL set, 00 seconds
        0x00,  // 03h minutes 00
        0x00,  // 04h hours 00
        0x01,  // 05h day 01
        0x06,  // 06h weekday 6, Saturday
        0x81,  // 07h century flag set, January
        0x00,  // 08h year 00: 2000
        0x80,  // 09h minute alarm disabled
        0x80,  // 0Ah hour alarm disabled
        0x80,  // 0Bh day alarm disabled
        0x80,  // 0Ch weekday alarm disabled
        0x80,  // 0Dh CLKOUT enabled at 32.768 kHz
        0x03,  // 0Eh timer disabled, 1/60 Hz source
        0x00,  // 0Fh timer count
    };
    image.savedAtNs = nowNs;
    return image;
}

Pcf8563 chipAt(const ChipImage& image, std::int64_t nowNs) {
    Pcf8563 chip(image.registers);
    if (nowNs > image.savedAtNs) {
        // Unsigned, so that the difference of any two instants fits.
        chip.elapse(static_cast<std::uint64_t>(nowNs) -
                    static_cast<std::uint64_t>(image.savedAtNs));
    }
    return chip;
}

ChipImage imageOf(const Pcf8563& chip, std::int64_t nowNs) {
    const std::uint64_t pending = chip.pendingNanoseconds();
    const std::uint64_t lag =
        pending > std::numeric_limits<std::uint64_t>::max() - chip.subsecondNanoseconds()
            ? std::numeric_limits<std::uint64_t>::max()
            : pending + chip.subsecondNanoseconds();
    return ChipImage{chip.registers(), subtractSaturating(nowNs, lag)};
}

std::int64_t wallClockNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * Pcf8563::kNanosecondsPerSecond + now.tv_nsec;
}

std::string defaultImagePath() {
    const std::string tail = "/clockfw/rtc.img";
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return state + tail;
    }
    const std::string home = homeDirectory();
    if (!home.empty()) return home + "/.local/state" + tail;
    return "rtc.img";
}

bool ensureParentDirectory(const std::string& path, std::string& error) {
    const std::string directory = directoryOf(path);
    // Every prefix that ends before a slash, and the folder itself.
    for (std::size_t end = 1; end <= directory.size(); ++end) {
        if (end < directory.size() && directory[end] != '/') continue;
        const std::string part = directory.substr(0, end);
        if (::mkdir(part.c_str(), kStateDirectoryMode) == 0) continue;
        const int code = errno;
        struct stat status {};
        if (code == EEXIST && ::stat(part.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            continue;
        }
        const std::string why =
            code == EEXIST ? std::string("exists and is not a directory") : describeErrno(code);
        error = part + ": cannot make the directory for " + path + ": " + why;
        return false;
    }
    error.clear();
    return true;
}

}  // namespace sim
