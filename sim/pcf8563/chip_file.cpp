/*
 * Shares one chip image among programs by means of a lock file, and keeps a live chip in step with
 * it. Opening resolves links once, loads or creates the image under the lock, then lets the lock
 * go. After that each transfer is a begin() and end() pair: begin() takes the lock and rebuilds
 * the chip if the stored bytes differ from those last seen, and end() saves a written chip and
 * unlocks. The lock is therefore held across the caller's work between the two, and a begin() that
 * succeeded needs its end().
 */
#include "pcf8563/chip_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pcf8563/image_format.h"
#include "pcf8563/path_parts.h"

namespace sim {

namespace {

constexpr int kMostLinks = 40;
constexpr std::time_t kAbandonedAfterSeconds = 2;
constexpr long kLockPollNs = 2'000'000;
constexpr mode_t kLockMode = 0666;  // narrowed by the umask for a fresh image
constexpr int kLockOpenAttempts = 3;

std::string describeErrno(int error) { return std::strerror(error); }

// A whole-file write lock on the open file description, so that two openers in one process
// exclude each other as two programs do.
bool tryLock(int fd, int& error) {
    // Zero start and length reach from the first byte to the end of the file however long it is,
    // and F_OFD_SETLK requires l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno == EINTR) continue;
        error = errno;
        return false;
    }
}

// Reads the process number that acquire() leaves in the lock file. The file can be empty, for
// instance just after another program took the lock and before it wrote its number; the answer is
// then the general one.
std::string holderOf(int fd) {
    char text[24] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return "another program";
    return "process " + std::string(text, static_cast<std::size_t>(got));
}

}  // namespace

std::string imageTarget(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
        // The extra byte shows truncation: readlink filling the whole buffer means the link grew
        // after lstat, and the path is then left as it is. A reported size of 0 gets a buffer of
        // 257 bytes.
        std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 256) + 1,
                         '\0');
        const ssize_t length = ::readlink(current.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return current;
        link.resize(static_cast<std::size_t>(length));
        // A link /a/b that holds c/img leads to /a/c/img.
        current = link[0] == '/' ? link : directoryOf(current) + "/" + link;
    }
    return current;  // a loop of links: the save reports it
}

void removeAbandonedTemporaries(const std::string& target) {
    const std::string folder = directoryOf(target);
    const std::string prefix = temporaryPrefixOf(target);
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        char* end = nullptr;
        const long writer = std::strtol(name.c_str() + prefix.size(), &end, 10);
        // After the prefix a name must go on with a process number and a dash, as in "1234-".
        // Without digits strtol gives 0, which is skipped too. This process's own files stay,
        // since one may belong to a save still under way.
        if (writer <= 0 || *end != '-' || writer == ::getpid()) continue;
        // Signal 0 only asks whether the process exists. Just ESRCH proves that it is gone; EPERM
        // means it runs under another user, so its file is kept.
        if (::kill(static_cast<pid_t>(writer), 0) == 0 || errno != ESRCH) continue;
        const std::string file = folder + "/" + name;
        struct stat status {};
        if (::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            now - status.st_mtime >= kAbandonedAfterSeconds) {
            ::unlink(file.c_str());
        }
    }
    ::closedir(directory);
}

ImageLock::~ImageLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool ImageLock::open(const std::string& target, std::string& error) {
    lockPath_ = target + ".lock";
    // Made with the image's own mode (and group, where allowed), so that whoever may write the
    // image may take its lock, and nobody else is given more.
    struct stat image {};
    const bool imageExists = ::stat(target.c_str(), &image) == 0 && S_ISREG(image.st_mode);
    const mode_t mode = imageExists ? (image.st_mode & kLockMode) : kLockMode;
    // Exclusive creation comes first because it tells whether this call made the file; only then
    // are mode and group set, and a lock file that already exists keeps its own. If the file
    // vanishes between the two opens, the next attempt creates it again.
    for (int attempt = 0; attempt < kLockOpenAttempts && fd_ < 0; ++attempt) {
        fd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd_ >= 0) {
            if (imageExists) {
                // The umask narrowed the mode given to open.
                [[maybe_unused]] const int moded = ::fchmod(fd_, mode);
                if (image.st_gid != ::getegid()) {
                    // An owner of -1 leaves the owner unchanged. Failure is accepted: the lock
                    // file then keeps the group it was made with.
                    [[maybe_unused]] const int owned = ::fchown(fd_, static_cast<uid_t>(-1),
                                                                image.st_gid);
                }
            }
            break;
        }
        if (errno != EEXIST) break;
        fd_ = ::open(lockPath_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0 && errno != ENOENT) break;  // ENOENT: removed meanwhile, made again
    }
    if (fd_ < 0) {
        error = target + ": cannot use " + what_ + ": cannot make its lock file " + lockPath_ +
                ": " + describeErrno(errno);
        return false;
    }
    return true;
}

bool ImageLock::acquire(std::string& error, int waitMs, bool* busy) {
    if (busy != nullptr) *busy = false;
    // The steady clock keeps the wait independent of changes to the wall clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    int code = 0;
    // The lock is tried before the deadline is looked at, so a wait of 0 still makes one attempt.
    while (!tryLock(fd_, code)) {
        // Both codes mean that another holder has the lock; any other error would not pass with
        // waiting.
        if (code != EAGAIN && code != EACCES) {
            error = lockPath_ + ": cannot lock " + what_ + ": " + describeErrno(code);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline && busy != nullptr) {
            *busy = true;
            error = holderOf(fd_);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error = lockPath_ + ": " + what_ + " is locked by " + holderOf(fd_) +
                    ", which has held it for more than " + std::to_string(kImageLockWaitMs / 1000) +
                    " s";
            return false;
        }
        timespec pause = {0, kLockPollNs};
        ::nanosleep(&pause, nullptr);
    }
    held_ = true;
    // Who holds it, for the message of whoever waits in vain.
    const std::string pid = std::to_string(::getpid());
    // Emptied first, or a shorter number would keep the tail of a longer one: 99 written over
    // 12345 would read 99345. The lock is held even if this note cannot be written.
    if (::ftruncate(fd_, 0) == 0) {
        [[maybe_unused]] const ssize_t put = ::pwrite(fd_, pid.data(), pid.size(), 0);
    }
    return true;
}

void ImageLock::release() {
    if (!held_) return;
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd_, F_OFD_SETLK, &lock);
    // The descriptor stays open, so acquire() can be called again without another open().
    held_ = false;
}

bool ChipFile::open(const std::string& path, bool makeFolder, std::int64_t nowNs,
                    std::string& error, int lockWaitMs, bool* busy) {
    if (busy != nullptr) *busy = false;
    target_ = imageTarget(path);
    struct stat status {};
    if (::stat(target_.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        imageIsReadOnly(target_, status)) {
        error = path + ": the chip image is read-only; the programs save every change to it";
        return false;
    }
    // A file that is no image is refused before anything is made beside it.
    ChipImage image{};
    // This first look happens without the lock and only decides whether to go on; the chip is
    // built from the second load below.
    const ImageLoad first = loadImage(path, image, error);
    if (first == ImageLoad::Refused) return false;
    if (first == ImageLoad::Missing && makeFolder && !ensureParentDirectory(target_, error)) {
        return false;
    }
    if (struct stat folder{};
        first == ImageLoad::Missing && ::stat(directoryOf(target_).c_str(), &folder) != 0) {
        const std::string why = errno == ENOENT ? " does not exist" : ": " + describeErrno(errno);
        error = path + ": cannot use the chip image: its folder " + directoryOf(target_) + why;
        return false;
    }
    if (!lock_.open(target_, error) || !lock_.acquire(error, lockWaitMs, busy)) return false;
    removeAbandonedTemporaries(target_);

    // Again under the lock: another program may have saved it meanwhile.
    switch (loadImage(target_, image, error)) {
    case ImageLoad::Loaded:
        break;
    case ImageLoad::Refused:
        // Released by hand on each failing path, because the lock is a member and would otherwise
        // stay held after the return.
        lock_.release();
        return false;
    case ImageLoad::Missing:
        // A chip with a fresh battery starts counting now.
        image = freshImage(nowNs);
        if (!saveImage(target_, image, error)) {
            lock_.release();
            return false;
        }
        break;
    }
    chip_.emplace(chipAt(image, nowNs));
    // Kept in encoded form, so that begin() can compare images byte for byte.
    seen_ = encodeImage(image);
    lock_.release();
    error.clear();
    return true;
}

bool ChipFile::begin(std::int64_t nowNs, bool& reread, std::string& error, int lockWaitMs,
                     bool* busy) {
    reread = false;
    if (!lock_.acquire(error, lockWaitMs, busy)) return false;
    ChipImage image{};
    switch (loadImage(target_, image, error)) {
    case ImageLoad::Loaded:
        // Equal bytes leave the live chip untouched, along with any state the image does not
        // carry.
        if (const ImageBytes bytes = encodeImage(image); bytes != seen_) {
            chip_.emplace(chipAt(image, nowNs));
            seen_ = bytes;
            reread = true;
        }
        break;
    case ImageLoad::Missing:
        break;  // removed meanwhile: the chip goes on, and its next save brings the file back
    case ImageLoad::Refused:
        lock_.release();
        return false;
    }
    error.clear();
    return true;
}

bool ChipFile::end(std::int64_t nowNs, std::string& error, bool* saved) {
    bool ok = true;
    const bool written = chip_->takeWritten();
    if (written) {
        const ChipImage image = imageOf(*chip_, nowNs);
        ok = saveImage(target_, image, error);
        // Recorded only after a successful save, so that the next begin() does not mistake this
        // program's own save for another's.
        if (ok) seen_ = encodeImage(image);
    }
    if (saved != nullptr) *saved = written && ok;
    // Reached after a failed save as well, so other programs are not kept waiting.
    lock_.release();
    return ok;
}

}  // namespace sim
