// Chip images that cannot be used, and saves that cannot be made: both programs refuse with a
// message naming the file, exit with status 1, and leave what was on disk as it was.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "pcf8563/crc32.h"
#include "pcf8563/image_format.h"
#include "pty_session.h"
#include "support/console_texts.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Keep the zone, then 2031-06-15 10:20:30: a setting that writes the chip.
const std::string kSetting = std::string("\r") + std::string(10, '\b') + "2031/06/15\r" +
                             std::string(8, '\b') + "10:20:30\r";

// How a child is kept from writing where it could otherwise.
enum class Restriction {
    None,
    Unprivileged,  // runs as an unprivileged user, for whom a folder's mode counts
    NoFileSize,    // may not write a single byte to any file (SIGXFSZ ignored: EFBIG)
};

constexpr uid_t kNobody = 65534;

struct Outcome {
    int status;
    std::string output;
    std::string errors;
};

// What the ended child left in a pipe (a few hundred bytes at most, well inside its buffer).
std::string readAll(int fd) {
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

int scratchFile() {
    char path[] = "/tmp/clockfw-e2e-io-XXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    return fd;
}

// Runs the program with `input` as its console and no terminal; bounded, in case it hangs.
// Its output goes to pipes, which no file size limit touches.
Outcome runRestricted(const std::vector<std::string>& argv, const std::string& input,
                      Restriction restriction) {
    const int in = scratchFile();
    int out[2];
    int err[2];
    EXPECT_TRUE(in >= 0 && pipe(out) == 0 && pipe(err) == 0);
    EXPECT_EQ(write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    lseek(in, 0, SEEK_SET);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        dup2(in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        if (restriction == Restriction::Unprivileged && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                setresuid(kNobody, kNobody, kNobody) != 0) {
                _exit(126);
            }
        }
        if (restriction == Restriction::NoFileSize) {
            signal(SIGXFSZ, SIG_IGN);  // kept across exec: writes fail with EFBIG instead
            const rlimit none = {0, 0};
            if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(126);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Outcome run{-1, {}, {}};
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            run.status = status;
            break;
        }
        usleep(5000);
    }
    if (run.status == -1) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    run.output = readAll(out[0]);
    run.errors = readAll(err[0]);
    close(in);
    close(out[0]);
    close(err[0]);
    return run;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class ChipImageE2eTest : public HostBoardTest {
protected:
    std::vector<std::string> program(const char* exe) { return {exe, "--rtc", image}; }

    void writeBytes(const std::string& bytes) {
        std::ofstream file(image, std::ios::binary | std::ios::trunc);
        file << bytes;
    }

    // The bytes of a valid image, edited by `change`, with the checksum made right again
    // when `reseal` is set.
    template <typename Change>
    std::string validImageWith(Change change, bool reseal) {
        writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
        std::string bytes = fileBytes();
        change(bytes);
        if (reseal) {
            const std::uint32_t crc =
                sim::crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                           sim::kImageChecksumOffset);
            for (std::size_t i = 0; i < 4; ++i) {
                bytes[sim::kImageChecksumOffset + i] = static_cast<char>(crc >> (8 * i));
            }
        }
        return bytes;
    }
};

TEST_F(ChipImageE2eTest, UnusableImagesAreRefusedAndLeftAsTheyWere) {
    const auto noChange = [](std::string&) {};
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"truncated in the header", validImageWith(noChange, false).substr(0, 10)},
        {"truncated in the registers", validImageWith(noChange, false).substr(0, 20)},
        {"one byte short", validImageWith(noChange, false).substr(0, sim::kImageSize - 1)},
        {"one byte too many", validImageWith(noChange, false) + "x"},
        {"a register changed",
         validImageWith([](std::string& b) { b[sim::kImageRegistersOffset + 2] ^= 0x01; }, false)},
        {"the checksum changed",
         validImageWith([](std::string& b) { b[sim::kImageChecksumOffset] ^= 0x40; }, false)},
        {"another version",
         validImageWith([](std::string& b) { b[sim::kImageVersionOffset] = 2; }, true)},
        {"a foreign file", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0')},
        {"text", "2024-03-15 19:07:33\n"},
    };
    for (const auto& c : cases) {
        for (const char* exe : {CLOCKVIEW_EXE, CLOCKSET_EXE}) {
            SCOPED_TRACE(std::string(c.what) + ", " + exe);
            writeBytes(c.bytes);
            const Outcome run = runRestricted(program(exe), "\r\r\r", Restriction::None);
            EXPECT_TRUE(exitedWith(run.status, 1)) << run.status;
            EXPECT_THAT(run.errors, HasSubstr(image));
            EXPECT_EQ(run.output, "") << "the program never starts";
            EXPECT_EQ(fileBytes(), c.bytes) << "left byte for byte";
            EXPECT_EQ(entries(dir), std::vector<std::string>{"rtc.img"});
        }
    }
}

TEST_F(ChipImageE2eTest, AFolderInTheImagesPlaceIsRefused) {
    ASSERT_EQ(mkdir(image.c_str(), 0700), 0);
    for (const char* exe : {CLOCKVIEW_EXE, CLOCKSET_EXE}) {
        SCOPED_TRACE(exe);
        const Outcome run = runRestricted(program(exe), "", Restriction::None);
        EXPECT_TRUE(exitedWith(run.status, 1)) << run.status;
        EXPECT_THAT(run.errors, HasSubstr(image));
        EXPECT_TRUE(entries(image).empty());
    }
}

// A read-only folder, as an unprivileged user sees it; or no room for a single byte. In a
// read-only folder the image's lock file cannot be made, so the program stops at its start.
struct SaveFailure {
    const char* what;
    Restriction restriction;
    mode_t folderMode;
    bool refusedAtStart;
};
const SaveFailure kSaveFailures[] = {
    {"read-only folder", Restriction::Unprivileged, 0555, true},
    {"no byte may be written", Restriction::NoFileSize, 0700, false},
};

// A copy of a program that any user may run, wherever the build tree lies; removed with
// the scratch folder's sibling when the test ends.
class RunnableCopy {
public:
    explicit RunnableCopy(const std::string& exe) {
        char pattern[] = "/tmp/clockfw-e2e-bin-XXXXXX";
        EXPECT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/" + std::filesystem::path(exe).filename().string();
        std::filesystem::copy_file(exe, path_);
        chmod(dir_.c_str(), 0755);
        chmod(path_.c_str(), 0755);
    }
    ~RunnableCopy() { std::filesystem::remove_all(dir_); }
    RunnableCopy(const RunnableCopy&) = delete;
    RunnableCopy& operator=(const RunnableCopy&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string dir_;
    std::string path_;
};

TEST_F(ChipImageE2eTest, AFailedSaveKeepsThePreviousImage) {
    const RunnableCopy clockset(CLOCKSET_EXE);
    for (const SaveFailure& f : kSaveFailures) {
        SCOPED_TRACE(f.what);
        writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
        ASSERT_EQ(chmod(image.c_str(), 0644), 0) << "readable by the unprivileged user";
        const std::string before = fileBytes();
        ASSERT_EQ(chmod(dir.c_str(), f.folderMode), 0);
        const Outcome run = runRestricted(program(clockset.path()), kSetting, f.restriction);
        chmod(dir.c_str(), 0700);
        if (f.refusedAtStart) {
            EXPECT_EQ(run.output, "") << "the program never starts";
        } else {
            EXPECT_THAT(run.output, HasSubstr(texts::kTimePrompt))
                << "the dialogue ran up to the setting";
        }
        EXPECT_TRUE(exitedWith(run.status, 1)) << run.status << " " << run.errors;
        EXPECT_THAT(run.errors, HasSubstr(image));
        EXPECT_EQ(fileBytes(), before);
        const std::vector<std::string> left = entries(dir);
        EXPECT_TRUE(left == std::vector<std::string>{"rtc.img"} ||
                    left == (std::vector<std::string>{"rtc.img", "rtc.img.lock"}))
            << "no temporary file is left";
    }
}

TEST_F(ChipImageE2eTest, AFreshImageThatCannotBeSavedStopsTheStart) {
    const RunnableCopy clockview(CLOCKVIEW_EXE);
    const RunnableCopy clockset(CLOCKSET_EXE);
    for (const SaveFailure& f : kSaveFailures) {
        SCOPED_TRACE(f.what);
        ASSERT_EQ(chmod(dir.c_str(), f.folderMode), 0);
        for (const char* exe : {clockview.path(), clockset.path()}) {
            SCOPED_TRACE(exe);
            const Outcome run = runRestricted(program(exe), "", f.restriction);
            EXPECT_TRUE(exitedWith(run.status, 1)) << run.status;
            EXPECT_THAT(run.errors, HasSubstr(image));
            EXPECT_EQ(run.output, "");
            const std::vector<std::string> left = entries(dir);
            EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"rtc.img.lock"})
                << "no image and no temporary file";
        }
        chmod(dir.c_str(), 0700);
    }
}

}  // namespace
}  // namespace e2e
