/*
 * Keeps a flash store in a file across runs. encodeFlashFile() and decodeFlashFile() convert
 * between the store and the file's bytes, while loadFlashFile() and saveFlashFile() do the disk
 * work around them. Decoding changes the store only after every check has passed, so a refused
 * file leaves the caller's store as it was. Saving completes a temporary file first and renames it
 * over the target as the last step, and an error on the way removes the temporary.
 */
#include "emulator/image/flash_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pcf8563/chip_file.h"
#include "pcf8563/crc32.h"
#include "pcf8563/image.h"
#include "pcf8563/temporary_file.h"

namespace sim::emu {

namespace {

constexpr char kMagic[8] = {'Z', 'E', 'L', 'F', 'L', 'A', 'S', 'H'};
// The checksum covers the header only up to its own field. The reserved word after it is outside
// the sum, so decoding compares it with 0 separately.
constexpr std::size_t kChecksumOffset = 24;
constexpr std::size_t kFileSize = kFlashFileHeaderSize + FlashStore::kBytes;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as for any new file

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12. Bits above 16 are
// dropped.
void put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t get16(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8;
}

std::uint32_t get32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        // Widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit a
        // signed int.
        value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    }
    return value;
}

// The CRC-32 of the header up to the checksum, then the flash bytes, as one run.
std::uint32_t checksumOf(const std::vector<std::uint8_t>& file) {
    // Needs at least a full header, or the iterators would run past the end; decodeFlashFile()
    // checks the length before it calls this.
    std::vector<std::uint8_t> covered(file.begin(), file.begin() + kChecksumOffset);
    covered.insert(covered.end(), file.begin() + kFlashFileHeaderSize, file.end());
    return sim::crc32(covered.data(), covered.size());
}

std::string errnoText() { return std::strerror(errno); }

// Why a file beside path could not be made, in the user's words: a missing folder by its name.
std::string savingProblem(const std::string& path) {
    // Reads errno, so the caller has to set it and call nothing in between that could change it.
    // When a file is being created, ENOENT points to the folder.
    if (errno != ENOENT) {
        return errnoText();
    }
    const std::size_t slash = path.rfind('/');
    // "a/b" gives "a", "/b" gives "/", and a plain "b" gives the current folder.
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    return "its folder " + folder + " does not exist";
}

// Returns 0 or an errno value. A write may take only part of the bytes, so the loop goes on from
// where it stopped.
int writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A write that takes nothing sets no errno and would repeat for ever, so it counts as
            // a full disk.
            return put < 0 ? errno : ENOSPC;
        }
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

}  // namespace

std::vector<std::uint8_t> encodeFlashFile(const FlashStore& store) {
    // Filled with zeros, which is what leaves the reserved word at 0.
    std::vector<std::uint8_t> file(kFlashFileHeaderSize, 0);
    std::memcpy(file.data(), kMagic, sizeof kMagic);
    put16(&file[8], kFlashFileVersion);
    put16(&file[10], kFlashFileHeaderSize);
    put32(&file[12], FlashStore::kBytes);
    put32(&file[16], store.gpnvm);
    put32(&file[20], store.lockBits);
    file.insert(file.end(), store.bytes.begin(), store.bytes.end());
    // Has to come last: the sum covers the header fields set above and the flash bytes just added.
    put32(&file[kChecksumOffset], checksumOf(file));
    return file;
}

std::string decodeFlashFile(const std::vector<std::uint8_t>& file, FlashStore& store) {
    if (file.empty()) {
        return "empty: not a flash file";
    }
    // The magic is tested before the header length, so that a short foreign file is called foreign
    // and not truncated. Under eight bytes, "ZELF" matches as far as it goes and is truncated;
    // "ABC" is not a flash file.
    if (file.size() < sizeof kMagic || std::memcmp(file.data(), kMagic, sizeof kMagic) != 0) {
        return file.size() < sizeof kMagic && std::memcmp(file.data(), kMagic, file.size()) == 0
                   ? "truncated: shorter than a flash file header"
                   : "not a flash file (the magic ZELFLASH is missing)";
    }
    if (file.size() < kFlashFileHeaderSize) {
        return "truncated: shorter than a flash file header";
    }
    // The version is judged before the other fields, so that an unknown format is reported as
    // such.
    const std::uint32_t version = get16(&file[8]);
    if (version != kFlashFileVersion && version != kFlashFileVersionBootBitTwo) {
        return "flash file version " + std::to_string(version) + " is not supported (only " +
               std::to_string(kFlashFileVersionBootBitTwo) + " and " +
               std::to_string(kFlashFileVersion) + ")";
    }
    if (get16(&file[10]) != kFlashFileHeaderSize || get32(&file[12]) != FlashStore::kBytes ||
        get32(&file[28]) != 0) {
        return "the header does not describe a 512 KiB flash";
    }
    // Comes before the checksum, so that a cut file is reported as truncated and not as damaged.
    if (file.size() != kFileSize) {
        return (file.size() < kFileSize ? "truncated: " : "oversized: ") +
               std::to_string(file.size()) + " bytes instead of " + std::to_string(kFileSize);
    }
    if (get32(&file[kChecksumOffset]) != checksumOf(file)) {
        return "damaged: the checksum does not match the contents";
    }
    std::uint32_t gpnvm = get32(&file[16]);
    if (version == kFlashFileVersionBootBitTwo) {
        // Its bit 2 meant boot from flash, and it had no brown-out reset bit.
        constexpr std::uint32_t kOldBootBit = 2;
        constexpr std::uint32_t kOldBits = 3;
        // Bit 3 has to be clear in the old version; this also ensures that the moved boot bit does
        // not merge with one already set.
        if ((gpnvm >> kOldBits) != 0) {
            return "GPNVM bits beyond bit " + std::to_string(kOldBits - 1) + " are set";
        }
        const std::uint32_t boot = gpnvm >> kOldBootBit & 1U;
        // An old value of 5 (bits 2 and 0) becomes 9: bit 2 is taken out, leaving 1, and put back
        // as bit 3. The new bit 2 stays clear.
        gpnvm = (gpnvm & ~(1U << kOldBootBit)) | boot << FlashStore::kGpnvmBootFromFlash;
    }
    if ((gpnvm >> FlashStore::kGpnvmBits) != 0) {
        return "GPNVM bits beyond bit " + std::to_string(FlashStore::kGpnvmBits - 1) + " are set";
    }
    store.gpnvm = gpnvm;
    store.lockBits = get32(&file[20]);
    store.bytes.assign(file.begin() + kFlashFileHeaderSize, file.end());
    return {};
}

FlashLoad loadFlashFile(const std::string& path, FlashStore& store, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Only a file that does not exist counts as missing, and error stays untouched. One that
        // exists but may not be opened is refused, so that it is not taken for a blank chip.
        if (errno == ENOENT) {
            return FlashLoad::Missing;
        }
        error = path + ": cannot read the flash file: " + errnoText();
        return FlashLoad::Refused;
    }
    struct stat status {};
    std::vector<std::uint8_t> file;
    std::string why;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "cannot read the flash file: not a regular file";
    } else {
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                why = "cannot read the flash file: " + errnoText();
                break;
            }
            if (got == 0) {
                break;
            }
            file.insert(file.end(), buffer, buffer + got);
            // At most one buffer beyond kFileSize is held, however long the file;
            // decodeFlashFile() then refuses it as oversized.
            if (file.size() > kFileSize) {
                break;  // enough to know that it is too long
            }
        }
    }
    ::close(fd);
    if (why.empty()) {
        if (std::string refused = decodeFlashFile(file, store); !refused.empty()) {
            why = "cannot use the flash file: " + refused;
        }
    }
    if (!why.empty()) {
        error = path + ": " + why;
        return FlashLoad::Refused;
    }
    return FlashLoad::Loaded;
}

bool saveFlashFile(const std::string& path, const FlashStore& store, std::string& error) {
    // Sets error and returns false, so that a failing step can return its result directly.
    const auto fail = [&](const std::string& why) {
        error = path + ": cannot save the flash file: " + why;
        return false;
    };
    // Through a link to the file it names, which keeps its mode and, where allowed, its owner.
    const std::string target = sim::imageTarget(path);
    struct stat previous {};
    // False when the target does not exist yet; the new file then keeps the mode it was created
    // with.
    const bool replacing = ::stat(target.c_str(), &previous) == 0 && S_ISREG(previous.st_mode);
    // A rename needs write permission on the folder, not on the file, so without this test a
    // read-only file would be replaced.
    if (replacing && sim::imageIsReadOnly(target, previous)) {
        return fail("the file is read-only");
    }
    std::string temporary;
    int code = 0;
    const int fd = sim::openTemporaryBeside(target, kNewFileMode, temporary, code);
    if (fd < 0) {
        // The failure comes back in code, but savingProblem() looks at errno.
        errno = code;
        return fail(savingProblem(target));
    }
    if (replacing) {
        // The mask keeps the permission bits with setuid, setgid and sticky, and leaves out the
        // file type. Owner and group are set only if they differ, and EPERM is accepted because an
        // ordinary user may not give files away.
        if (::fchmod(fd, previous.st_mode & 07777) != 0) {
            code = errno;
        } else if ((previous.st_uid != ::geteuid() || previous.st_gid != ::getegid()) &&
                   ::fchown(fd, previous.st_uid, previous.st_gid) != 0 && errno != EPERM) {
            code = errno;
        }
    }
    const std::vector<std::uint8_t> file = encodeFlashFile(store);
    // No fsync: the rename keeps the file whole if the emulator is killed, which is the
    // failure that matters here; a sync per page command would cost more than the command.
    if (code == 0) {
        // From here each step runs only while code is 0, so the first failure is the one reported.
        code = writeAll(fd, file.data(), file.size());
    }
    // Closed in every case, and before the rename, as a delayed write error can still show up
    // here.
    if (::close(fd) != 0 && code == 0) {
        code = errno;
    }
    // The temporary lies in the target's own folder, so the rename stays within one file system
    // and replaces the target in one step.
    if (code == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        code = errno;
    }
    if (code != 0) {
        ::unlink(temporary.c_str());
        // Uses the saved code, since unlink() may have changed errno.
        return fail(std::strerror(code));
    }
    sim::removeAbandonedTemporaries(target);
    return true;
}

}  // namespace sim::emu
