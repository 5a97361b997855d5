// The chip image file: its bytes, loading, refusing, atomic saving and the default path.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <regex>

#include "pcf8563/chip_file.h"
#include "pcf8563/crc32.h"
#include "pcf8563/image.h"
#include "pcf8563/image_format.h"
#include "sim_test_support.h"

namespace simtest {
namespace {

using sim::ChipImage;
using sim::ImageFault;
using sim::ImageLoad;

// All sixteen register bytes differ, and so do the eight bytes of the saved instant, so a byte
// lost, repeated or out of order changes the result.
ChipImage sampleImage() {
    return {{0x00, 0x13, 0xD9, 0x59, 0x23, 0x31, 0x05, 0x12, 0x99, 0x80, 0x81, 0x82, 0x83, 0x84,
             0x02, 0xFF},
            0x0123456789ABCDEFLL};
}

// Reads width bytes from offset at, lowest byte first: 01 00 00 00 gives 1. The range must lie
// within the vector, and width must not exceed 8.
std::uint64_t littleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at,
                           std::size_t width) {
    std::uint64_t value = 0;
    // Each byte is widened before the shift; as an int it could not be moved by 32 bits or more.
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
    return value;
}

// The reverse of littleEndian. Bits of the value above the given width are dropped.
void putLittleEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value,
                     std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Recomputes the checksum over the first 36 bytes and stores it in the four after them. It must
// follow any other change to the bytes, and the vector must hold at least 40.
void fixChecksum(std::vector<std::uint8_t>& bytes) {
    putLittleEndian(bytes, 36, sim::crc32(bytes.data(), 36), 4);
}

// The customary check value of CRC-32. It pins down polynomial, bit order, start value and final
// inversion at once, which the other tests cannot do as they compute their checksums with the same
// function.
TEST(ImageFile, Crc32CheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(sim::crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
              0xCBF43926U);
}

// Fixes the offsets: magic at 0, version at 8, the sixteen registers at 12, the saved instant at
// 28 and the checksum at 36, 40 bytes together. Files already on disk depend on them, so a change
// here needs a new version number.
TEST(ImageFile, LayoutOfTheBytes) {
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    std::string error;
    ASSERT_TRUE(sim::saveImage(path, sampleImage(), error)) << error;
    const std::vector<std::uint8_t> bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 40U);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "CLKFWRTC");
    EXPECT_EQ(littleEndian(bytes, 8, 4), 1U);
    const ChipImage image = sampleImage();
    EXPECT_TRUE(std::equal(image.registers.begin(), image.registers.end(), bytes.begin() + 12));
    EXPECT_EQ(littleEndian(bytes, 28, 8), 0x0123456789ABCDEFULL);
    EXPECT_EQ(littleEndian(bytes, 36, 4), sim::crc32(bytes.data(), 36));
}

TEST(ImageFile, RoundTrip) {
    // Negative and extreme instants show that the sign survives being stored as plain bytes.
    const std::int64_t instants[] = {0, -1, 1700000000123456789LL,
                                     std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max()};
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    for (const std::int64_t savedAt : instants) {
        SCOPED_TRACE(savedAt);
        ChipImage image = sampleImage();
        image.savedAtNs = savedAt;
        std::string error;
        ASSERT_TRUE(sim::saveImage(path, image, error)) << error;
        ChipImage loaded{};
        EXPECT_EQ(sim::loadImage(path, loaded, error), ImageLoad::Loaded) << error;
        EXPECT_EQ(loaded.registers, image.registers);
        EXPECT_EQ(loaded.savedAtNs, savedAt);
    }
    // Five saves to one path leave one file: neither a temporary nor a lock file comes from
    // saveImage itself.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"rtc.img"});
}

TEST(ImageFile, MissingFile) {
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    ChipImage image = sampleImage();
    std::string error;
    // Starts with a fault, so the None expected below must have been written by loadImage.
    ImageFault fault = ImageFault::ChecksumMismatch;
    EXPECT_EQ(sim::loadImage(path, image, error, fault), ImageLoad::Missing);
    EXPECT_EQ(fault, ImageFault::None);
    // Looking for an image does not create one.
    EXPECT_TRUE(dir.entries().empty());
}

TEST(ImageFile, RefusedFilesAreLeftAsTheyWere) {
    struct Case {
        const char* name;
        // Changes the bytes of a good image in place before they are written to disk.
        std::function<void(std::vector<std::uint8_t>&)> damage;
        ImageFault fault;
        const char* reason;
    };
    // The cases also fix which fault wins when several apply. Five bytes of the right magic are
    // Truncated, while the six of "hello" with its newline are NotAnImage, because they do not
    // begin as an image does. A wrong magic is reported before the bad checksum it causes, and a
    // foreign version before a wrong length.
    const Case cases[] = {
        {"empty", [](auto& b) { b.clear(); }, ImageFault::Truncated,
         "truncated chip image (0 of 40"},
        {"cut in the magic", [](auto& b) { b.resize(5); }, ImageFault::Truncated, "truncated"},
        {"cut in the version", [](auto& b) { b.resize(10); }, ImageFault::Truncated, "truncated"},
        {"cut before the checksum", [](auto& b) { b.resize(39); }, ImageFault::Truncated,
         "truncated chip image (39 of 40 bytes)"},
        {"a text file",
         [](auto& b) {
             b.assign({'h', 'e', 'l', 'l', 'o', '\n'});
         },
         ImageFault::NotAnImage, "not a chip image"},
        {"magic changed", [](auto& b) { b[0] = 'c'; }, ImageFault::NotAnImage, "not a chip image"},
        {"version 2",
         [](auto& b) {
             putLittleEndian(b, 8, 2, 4);
             // With the checksum made good again, the version is the only thing wrong.
             fixChecksum(b);
         },
         ImageFault::UnsupportedVersion, "unsupported chip image version 2"},
        {"version 2, longer",
         [](auto& b) {
             putLittleEndian(b, 8, 2, 4);
             // Another version may have another length, so the file must be refused for its
             // version and not as Oversized. The checksum is left unrepaired on purpose: it must
             // not be looked at first.
             b.resize(64);
         },
         ImageFault::UnsupportedVersion, "version 2"},
        {"a byte too many", [](auto& b) { b.push_back(0); }, ImageFault::Oversized, "longer"},
        {"register bit flipped", [](auto& b) { b[14] ^= 0x01; }, ImageFault::ChecksumMismatch,
         "checksum mismatch"},
        {"saved time bit flipped", [](auto& b) { b[35] ^= 0x80; }, ImageFault::ChecksumMismatch,
         "checksum mismatch"},
        {"checksum bit flipped", [](auto& b) { b[39] ^= 0x10; }, ImageFault::ChecksumMismatch,
         "checksum mismatch"},
    };
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    std::string error;
    ASSERT_TRUE(sim::saveImage(path, sampleImage(), error)) << error;
    const std::vector<std::uint8_t> good = readBytes(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so faults do not add up.
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        writeBytes(path, bytes);
        // 42 marks the caller's image; a refused load must leave it as it was.
        ChipImage image = sim::freshImage(42);
        ImageFault fault = ImageFault::None;
        EXPECT_EQ(sim::loadImage(path, image, error, fault), ImageLoad::Refused);
        EXPECT_EQ(fault, c.fault);
        EXPECT_NE(error.find(path + ": "), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A refused file is not repaired, replaced or removed.
        EXPECT_EQ(readBytes(path), bytes);
        EXPECT_EQ(image.registers, sim::freshImage(42).registers);
        EXPECT_EQ(image.savedAtNs, 42);
    }
}

TEST(ImageFile, DirectoryIsRefusedAsUnreadable) {
    ScratchDir dir;
    ChipImage image{};
    std::string error;
    ImageFault fault = ImageFault::None;
    // On Linux a directory can be opened for reading but not read, so the failure comes after the
    // open and must not be taken for Missing.
    EXPECT_EQ(sim::loadImage(dir.path(), image, error, fault), ImageLoad::Refused);
    EXPECT_EQ(fault, ImageFault::Unreadable);
    EXPECT_NE(error.find(dir.path() + ": cannot read"), std::string::npos) << error;
}

// Root may write into a read-only directory; the test only means something where chmod bites.
bool chmodStopsWrites(const ScratchDir& dir) {
    const std::string probe = dir.file("probe");
    // Tries the very thing a save needs, a new file in the directory. If it works the probe is
    // removed again, so it does not appear in later listings.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
}

TEST(ImageFile, SaveIntoReadOnlyDirectoryKeepsThePreviousImage) {
    ScratchDir dir;
    const std::string path = dir.file("rtc.img");
    std::string error;
    ASSERT_TRUE(sim::saveImage(path, sampleImage(), error)) << error;
    const std::vector<std::uint8_t> before = readBytes(path);
    // The image itself stays writable, but a save needs a new file beside it, and the directory no
    // longer allows that.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    if (!chmodStopsWrites(dir)) {
        ::chmod(dir.path().c_str(), 0700);
        // The mode is put back before the skip, so that the directory's contents can be removed
        // again.
        GTEST_SKIP() << "running with the privilege to write into read-only directories";
    }
    // The save must fail as a whole and not fall back to writing over the old image in place.
    EXPECT_FALSE(sim::saveImage(path, sim::freshImage(0), error));
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_EQ(readBytes(path), before);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"rtc.img"});
}

TEST(ImageFile, FailedSavesLeaveNoTemporaryFile) {
    ScratchDir dir;
    std::string error;

    // The parent directory does not exist, and saveImage does not create it; that is the task of
    // ensureParentDirectory.
    const std::string inMissing = dir.file("missing/rtc.img");
    EXPECT_FALSE(sim::saveImage(inMissing, sampleImage(), error));
    EXPECT_NE(error.find(inMissing + ": cannot save chip image"), std::string::npos) << error;

    // A directory in the image's place cannot be replaced by a file.
    const std::string occupied = dir.file("rtc.img");
    ASSERT_EQ(::mkdir(occupied.c_str(), 0700), 0);
    // A file inside shows that the directory was neither emptied nor moved away.
    writeBytes(occupied + "/keep", {1, 2, 3});
    // Here the failure comes late, at the rename, when the temporary file has already been written
    // and has to be removed again.
    EXPECT_FALSE(sim::saveImage(occupied, sampleImage(), error));
    EXPECT_NE(error.find("cannot replace the previous image"), std::string::npos) << error;
    EXPECT_EQ(readBytes(occupied + "/keep"), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"rtc.img"});
}

TEST(ImageFile, ASaveRemovesTheTemporariesOfKilledWriters) {
    ScratchDir dir;
    const std::string image = dir.file("rtc.img");
    // A child that has ended and been waited for supplies a PID with no process behind it.
    const pid_t gone = ::fork();
    // _exit leaves at once, without running the exit handlers or flushing the output buffers
    // copied from the test process.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string abandoned = ".rtc.img.tmp-" + std::to_string(gone) + "-0";
    const std::string justNow = ".rtc.img.tmp-" + std::to_string(gone) + "-1";
    // The parent of the test is a running process other than the saver, so its file may still be
    // in use.
    const std::string live = ".rtc.img.tmp-" + std::to_string(::getppid()) + "-0";
    // The writer is gone here too, but the name belongs to another image, which this save has no
    // business with.
    const std::string otherImage = ".other.img.tmp-" + std::to_string(gone) + "-0";
    for (const std::string& name : {abandoned, live, otherImage}) {
        writeBytes(dir.file(name), {1});
        // Older than a moment: a dead writer's file that young might be another namespace's.
        const timespec aMinuteAgo[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        // Sets the access and modification times a minute back, since a file just written would
        // count as too young to remove.
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.file(name).c_str(), aMinuteAgo, 0), 0);
    }
    writeBytes(dir.file(justNow), {2});

    std::string error;
    ASSERT_TRUE(sim::saveImage(image, sampleImage(), error)) << error;
    // Only the abandoned file goes. Each of the others misses one condition: the same image, a
    // dead writer, or enough age.
    std::vector<std::string> kept = {otherImage, justNow, live, "rtc.img"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir.entries(), kept);
}

// ASSERT needs a function that returns void. A failure leaves this helper and marks the test as
// failed, but the test itself runs on.
void save(const std::string& path, const ChipImage& image) {
    std::string error;
    ASSERT_TRUE(sim::saveImage(path, image, error)) << error;
}

// Another user of a shared folder cannot guess where a save writes before its rename: links
// planted under every name of the form PREFIX PID - N a saving process could count to neither
// redirect the save nor stop it.
TEST(ImageFile, LinksPlantedAtCountedTemporaryNamesNeitherRedirectNorBlockASave) {
    ScratchDir dir;
    const std::string image = dir.file("rtc.img");
    const std::string victim = dir.file("victim");
    save(image, sampleImage());
    writeBytes(victim, {7, 7, 7});
    constexpr int kPlanted = 200;
    const pid_t saver = ::fork();
    if (saver == 0) {
        // The PID survives the exec: the names are planted for the very process that saves.
        for (int n = 0; n < kPlanted; ++n) {
            const std::string name =
                dir.file(".rtc.img.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n));
            // 100 stands for a link that could not be planted and 101 for a program that could not
            // be started, so the exit status tells these apart.
            if (::symlink(victim.c_str(), name.c_str()) != 0) ::_exit(100);
        }
        // Keeps the tool's output out of the test's own.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(RTC_IMAGE_TOOL, "rtc-image", "now", image.c_str(), static_cast<char*>(nullptr));
        ::_exit(101);
    }
    ASSERT_GT(saver, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(saver, &status, 0), saver);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A write that followed one of the links would have ended up in this file.
    EXPECT_EQ(readBytes(victim), (std::vector<std::uint8_t>{7, 7, 7}));
    struct stat link {};
    // lstat looks at the name itself; stat would follow a link and report the file behind it.
    ASSERT_EQ(::lstat(image.c_str(), &link), 0);
    EXPECT_TRUE(S_ISREG(link.st_mode));
    ChipImage saved{};
    std::string error;
    EXPECT_EQ(sim::loadImage(image, saved, error), ImageLoad::Loaded) << error;
    EXPECT_NE(saved.registers, sampleImage().registers);  // the host's time, not the sample's
    // The links stay where they were planted, and the save left no temporary file.
    std::vector<std::string> others;
    int links = 0;
    for (const std::string& name : dir.entries()) {
        if (name.starts_with(".rtc.img.tmp-")) {
            ASSERT_EQ(::lstat(dir.file(name).c_str(), &link), 0);
            links += S_ISLNK(link.st_mode) ? 1 : 0;
        } else {
            others.push_back(name);
        }
    }
    // The links also survive the save's own clean-up of old temporaries: they are fresh and carry
    // the PID of the process doing the saving.
    EXPECT_EQ(links, kPlanted);
    // The lock file comes from the tool, which takes the image's lock; a bare saveImage leaves
    // none.
    EXPECT_EQ(others, (std::vector<std::string>{"rtc.img", "rtc.img.lock", "victim"}));
}

TEST(ImageFile, TemporaryNamesCarryTheWritersPidAndARandomPart) {
    ScratchDir dir;
    // A temporary file is gone once the save returns, so its name can only be caught as it is
    // created. Without IN_NONBLOCK the read below would hang if no file had been made.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Only creations are watched. The rename to rtc.img is reported as a move, so three saves give
    // exactly three events.
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    for (int save = 0; save < 3; ++save) {
        std::string error;
        ASSERT_TRUE(sim::saveImage(dir.file("rtc.img"), sampleImage(), error)) << error;
    }
    std::vector<std::string> made;
    // The bytes are read in place as inotify_event, which needs that type's alignment. The three
    // events with their names fit easily, so one read fetches them all.
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        made.emplace_back(event->name);
        // Events vary in length: len counts the name with its padding and can be 0. After a failed
        // read got is negative, the loop does not run and the count check below fails.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    ASSERT_EQ(made.size(), 3U);
    const std::regex form("\\.rtc\\.img\\.tmp-" + std::to_string(::getpid()) + "-[0-9a-f]{16}");
    for (const std::string& name : made) EXPECT_TRUE(std::regex_match(name, form)) << name;
    std::sort(made.begin(), made.end());
    // unique only drops equal neighbours, so the sort must come first; an unchanged end means that
    // no name came twice.
    EXPECT_EQ(std::unique(made.begin(), made.end()), made.end());
}

// The lock file is made with the image's mode: whoever may write the image may take its lock,
// and a private image does not get a lock that others may open.
TEST(ImageLockFile, IsMadeWithTheImagesModeWhateverTheUmask) {
    // This umask would cut 0660 down to 0640 and 0666 to 0644, so those modes come out right only
    // if they are set apart from the creation. The umask belongs to the whole process and is put
    // back at the end.
    const mode_t umaskBefore = ::umask(022);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0660}, mode_t{0666}}) {
        // A new directory for each mode, since a lock file left by the previous round would keep
        // its old mode.
        ScratchDir dir;
        const std::string image = dir.file("rtc.img");
        save(image, sampleImage());
        ASSERT_EQ(::chmod(image.c_str(), mode), 0);
        sim::ChipFile chip;
        std::string error;
        // Opening the chip file is what creates the lock beside the image.
        ASSERT_TRUE(chip.open(image, false, 0, error)) << error;
        struct stat lock {};
        ASSERT_EQ(::stat((image + ".lock").c_str(), &lock), 0);
        // The mask drops the file type and keeps the permission bits with setuid, setgid and
        // sticky.
        EXPECT_EQ(lock.st_mode & 07777, mode) << std::oct << mode;
    }
    // A fresh image and its lock both get 0666 less the umask.
    ScratchDir dir;
    sim::ChipFile chip;
    std::string error;
    ASSERT_TRUE(chip.open(dir.file("rtc.img"), false, 0, error)) << error;
    struct stat image {};
    struct stat lock {};
    ASSERT_EQ(::stat(dir.file("rtc.img").c_str(), &image), 0);
    ASSERT_EQ(::stat(dir.file("rtc.img.lock").c_str(), &lock), 0);
    // 0666 without the 022 of the umask.
    EXPECT_EQ(image.st_mode & 07777, 0644U);
    EXPECT_EQ(lock.st_mode & 07777, 0644U);
    ::umask(umaskBefore);
}

TEST(ImageFile, EnsureParentDirectory) {
    ScratchDir dir;
    std::string error;
    // Two levels are missing, so one mkdir would not do.
    const std::string path = dir.file("state/clockfw/rtc.img");
    ASSERT_TRUE(sim::ensureParentDirectory(path, error)) << error;
    struct stat status {};
    ASSERT_EQ(::stat(dir.file("state/clockfw").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The new directory is open to its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0700U);
    // A directory that is already there is a success, so the call can be repeated before each use.
    EXPECT_TRUE(sim::ensureParentDirectory(path, error)) << error;
    std::string saveError;
    EXPECT_TRUE(sim::saveImage(path, sampleImage(), saveError)) << saveError;

    writeBytes(dir.file("plain"), {0});
    // A plain file stands where a directory is needed; the message must name that file and not
    // just the full path.
    EXPECT_FALSE(sim::ensureParentDirectory(dir.file("plain/clockfw/rtc.img"), error));
    EXPECT_NE(error.find(dir.file("plain")), std::string::npos) << error;
    EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
}

// Sets an environment variable for the length of a scope (unset for nullopt).
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the change, because setting the variable may invalidate
        // the pointer from getenv.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    // An empty old_ means the variable was not set, and it is unset again; one that was set to an
    // empty string gets that string back.
    ~EnvironmentVariable() { set(old_); }

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ImageFile, DefaultPath) {
    struct Case {
        std::optional<std::string> stateHome;
        std::string expected;
    };
    // Only an absolute XDG_STATE_HOME is used. Unset, empty and relative values all fall back to
    // .local/state under HOME; a relative one would make the path depend on the working directory.
    const Case cases[] = {
        {"/var/state", "/var/state/clockfw/rtc.img"},
        {std::nullopt, "/home/op/.local/state/clockfw/rtc.img"},
        {"", "/home/op/.local/state/clockfw/rtc.img"},
        {"relative/state", "/home/op/.local/state/clockfw/rtc.img"},
    };
    EnvironmentVariable home("HOME", "/home/op");
    for (const Case& c : cases) {
        // Restored at the end of each round, so no case sees the value of the one before.
        EnvironmentVariable stateHome("XDG_STATE_HOME", c.stateHome);
        EXPECT_EQ(sim::defaultImagePath(), c.expected) << c.stateHome.value_or("(unset)");
    }
}

}  // namespace
}  // namespace simtest
