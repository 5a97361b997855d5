// The flash file in a shared folder and with a second user: saved through links to the file
// they name with its mode, a read-only file refused, temporary names that nobody can plant,
// and one board at a time holding the file.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emulator/image/flash_file.h"
#include "emulator/image/held_flash_file.h"
#include "emulator_run.h"
#include "pcf8563/path_parts.h"

namespace {

using sim::emu::FlashLoad;
using sim::emu::FlashStore;
using sim::emu::HeldFlashFile;

// The first byte serves as a mark telling which save a file holds; the other bytes keep the
// store's defaults.
FlashStore storeWith(std::uint8_t first) {
    FlashStore store;
    store.bytes[0] = first;
    store.lockBits = 0x10;
    return store;
}

// A file that does not load gives 0, so the tests mark their saves with values other than 0 to
// keep a failure distinct from a match.
std::uint8_t firstByte(const std::string& path) {
    FlashStore store;
    std::string error;
    return sim::emu::loadFlashFile(path, store, error) == FlashLoad::Loaded ? store.bytes[0] : 0;
}

// stat follows links, so this is the mode of the file named in the end. The mask drops the file
// type bits and keeps the permissions with setuid, setgid and sticky; a failed stat gives 0.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// lstat looks at the name itself, where stat would report the file behind the link.
bool isLink(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

TEST(HeldFlashFileTest, ASaveThroughALinkReplacesTheFileItNamesAndKeepsItsMode) {
    // The umask is fixed because it decides the outcome: a file created with 0660 under 022 ends
    // up as 0640. Finding 0660 after the save therefore shows that the mode was carried over and
    // not left to creation.
    const mode_t umaskBefore = ::umask(022);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0660}}) {
        SCOPED_TRACE(mode);
        const emutest::Scratch scratch;
        const std::string real = scratch.path("real.flash");
        const std::string link = scratch.path("board.flash");
        std::string error;
        ASSERT_TRUE(sim::emu::saveFlashFile(real, storeWith(1), error)) << error;
        // chmod ignores the umask, so the file starts with exactly the mode under test.
        ASSERT_EQ(::chmod(real.c_str(), mode), 0);
        // The link's text is relative and is resolved from the folder the link is in, not from the
        // working directory of the test.
        ASSERT_EQ(::symlink("real.flash", link.c_str()), 0);

        ASSERT_TRUE(sim::emu::saveFlashFile(link, storeWith(2), error)) << error;
        EXPECT_TRUE(isLink(link)) << "the link stays a link";
        EXPECT_EQ(firstByte(real), 2);
        EXPECT_EQ(modeOf(real), mode);
        // The run holds the file the link names, and its lock is made with that file's mode.
        HeldFlashFile held;
        FlashStore store;
        ASSERT_TRUE(held.open(link, false, store, error)) << error;
        // The target is the resolved path, so the lock file stands beside the real file. Boards
        // started through different links to one file then meet at the same lock.
        EXPECT_EQ(held.target(), scratch.path("real.flash"));
        EXPECT_EQ(store.bytes[0], 2);
        EXPECT_EQ(modeOf(real + ".lock"), mode);
    }
    ::umask(umaskBefore);
}

TEST(HeldFlashFileTest, AReadOnlyFileIsRefusedAndLeftAsItWas) {
    const emutest::Scratch scratch;
    const std::string path = scratch.path("board.flash");
    std::string error;
    ASSERT_TRUE(sim::emu::saveFlashFile(path, storeWith(1), error)) << error;
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

    // Replacing a file by a rename needs write permission on its folder only, so the file's own
    // mode would not stop it. The refusal has to come from a look at the mode.
    EXPECT_FALSE(sim::emu::saveFlashFile(path, storeWith(2), error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
    HeldFlashFile held;
    FlashStore store;
    EXPECT_FALSE(held.open(path, false, store, error));
    EXPECT_EQ(error, path +
                         ": cannot use the flash file: it is read-only, and the board saves "
                         "every change to it");
    const emutest::EmulatorRun run = emutest::runEmulator({"--flash", path, "--seconds", "0.1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("read-only"), std::string::npos) << run.err;
    // Still the first save's mark, after a direct save, an open and a whole run have each been
    // refused.
    EXPECT_EQ(firstByte(path), 1);
    EXPECT_EQ(modeOf(path), 0444U);
}

TEST(HeldFlashFileTest, TemporaryNamesCannotBePlantedOrGuessed) {
    const emutest::Scratch scratch;
    const std::string path = scratch.path("board.flash");
    // If a save opened one of the planted links for writing, the bytes would land in this file, so
    // its unchanged text is the proof.
    const std::string victim = scratch.write("victim", "keep me");
    // Links at the names a writer of this process could be expected to use.
    const std::string pid = std::to_string(::getpid());
    for (const std::string& name : {"board.flash.tmp-" + pid, ".board.flash.tmp-" + pid,
                                    ".board.flash.tmp-" + pid + "-0000000000000000"}) {
        ASSERT_EQ(::symlink(victim.c_str(), scratch.path(name).c_str()), 0);
    }
    // The watch begins after the links are planted, so their creation is not among the events.
    // Non-blocking, so that the read below returns at once even if nothing was queued.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_CREATE reports names that come into being; a rename onto the final name is a different
    // event and is not asked for.
    ASSERT_GE(::inotify_add_watch(watch, sim::directoryOf(path).c_str(), IN_CREATE), 0);
    std::string error;
    // Several saves by one process, so that the names can be compared with each other and not just
    // with the pattern.
    for (std::uint8_t save = 1; save <= 3; ++save) {
        ASSERT_TRUE(sim::emu::saveFlashFile(path, storeWith(save), error)) << error;
    }
    // The buffer is read as inotify_event records and needs their alignment. The room is ample: a
    // record here is a 16-byte header and a padded name of some 48 bytes, about 64 in all.
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    std::vector<std::string> made;
    // Records vary in length, so each step is the header plus that record's own len: with 64-byte
    // records at goes 0, 64, 128. A failed read gives -1, the loop does not run, and the count of
    // names checked below fails.
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        // The name is padded with NULs up to len, so it is read as a C string and not by its
        // length.
        made.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    EXPECT_EQ(emutest::readFile(victim), "keep me");
    EXPECT_FALSE(isLink(path));
    EXPECT_EQ(firstByte(path), 3);
    // One temporary name per save, each with the writer's pid and 64 random bits.
    const std::regex form("\\.board\\.flash\\.tmp-" + pid + "-[0-9a-f]{16}");
    std::vector<std::string> temporaries;
    for (const std::string& name : made) {
        if (name != "board.flash") temporaries.push_back(name);
    }
    ASSERT_EQ(temporaries.size(), 3U);
    for (const std::string& name : temporaries) {
        EXPECT_TRUE(std::regex_match(name, form)) << name;
    }
    // Sorting puts equal names side by side, which std::unique needs. It returns the end of the
    // range only if it found no duplicate.
    std::sort(temporaries.begin(), temporaries.end());
    EXPECT_EQ(std::unique(temporaries.begin(), temporaries.end()), temporaries.end());
}

TEST(HeldFlashFileTest, ASecondBoardOnTheFileIsRefusedNamingTheHolder) {
    const emutest::Scratch scratch;
    const std::string path = scratch.path("board.flash");
    std::string error;
    ASSERT_TRUE(sim::emu::saveFlashFile(path, storeWith(7), error)) << error;
    // Both holders below live in this process, so the pid expected is the test's own. It also
    // means that two opens within one process must exclude each other, which classic fcntl record
    // locks do not do.
    const std::string inUse = path + ": cannot use the flash file: process " +
                              std::to_string(::getpid()) + " runs a board from it";
    {
        // The inner block sets how long the hold lasts: first is destroyed at its closing brace,
        // and the run after it depends on that.
        HeldFlashFile first;
        FlashStore store;
        ASSERT_TRUE(first.open(path, false, store, error)) << error;
        HeldFlashFile second;
        EXPECT_FALSE(second.open(path, false, store, error));
        EXPECT_EQ(error, inUse);
        // emulate, the same: refused at once, the file as it was.
        const emutest::EmulatorRun run =
            emutest::runEmulator({"--flash", path, "--erase", "--seconds", "0.1"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("emulate: " + inUse), std::string::npos) << run.err;
        // --erase was given, so a 7 here shows that the refusal came before anything was erased.
        EXPECT_EQ(firstByte(path), 7);
    }
    // Released with its holder.
    const emutest::EmulatorRun run =
        emutest::runEmulator({"--flash", path, "--erase", "--seconds", "0.1"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Erased flash reads 0xFF, so this run got the file and saved the erased contents to it.
    EXPECT_EQ(firstByte(path), 0xFF);
}

}  // namespace
