// Two writers and a reader on one chip image, the writers killed outright at random moments,
// most of them inside a save. Each writer owns three registers holding a counter that it
// steps in every transfer; it acknowledges a value once its transfer has ended. After every
// kill the image must load (no torn image), hold at least the last value each writer
// acknowledged (no lost update), and the reader must never see a counter go back (no writer
// undoing another's registers).
//
// CLOCKFW_KILLS sets how many kills must land inside a save, between the temporary file's
// creation and its rename (default 100, a few seconds); a run by hand with CLOCKFW_KILLS=1000
// records the figures as test properties (--gtest_output=xml:FILE).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "e2e_fixture.h"
#include "pcf8563/chip_file.h"

namespace e2e {
namespace {

using Registers = sim::Pcf8563::Registers;

constexpr std::array<std::uint8_t, 2> kFirstRegister = {0x09, 0x0C};

std::uint32_t counterOf(const Registers& r, int writer) {
    const std::uint8_t at = kFirstRegister[static_cast<std::size_t>(writer)];
    return static_cast<std::uint32_t>(r[at] << 16 | r[at + 1] << 8 | r[at + 2]);
}

// One transfer as a board's I2C bus makes it: a write of the pointer and data, or a burst read.
bool transfer(sim::ChipFile& file, const std::uint8_t* send, std::size_t count, Registers* read) {
    std::string error;
    bool reread = false;
    if (!file.begin(sim::wallClockNs(), reread, error)) return false;
    sim::Pcf8563& chip = file.chip();
    chip.start(false);
    for (std::size_t i = 0; i < count; ++i) chip.write(send[i]);
    if (read != nullptr) {
        chip.start(true);
        for (std::uint8_t& byte : *read) byte = chip.read();
    }
    chip.stop();
    return file.end(sim::wallClockNs(), error);
}

[[noreturn]] void runWriter(const std::string& image, int writer, int acks) {
    sim::ChipFile file;
    std::string error;
    if (!file.open(image, false, sim::wallClockNs(), error)) _exit(2);
    for (;;) {
        Registers now{};
        const std::uint8_t pointer = 0x00;
        if (!transfer(file, &pointer, 1, &now)) _exit(3);
        const std::uint32_t next = (counterOf(now, writer) + 1) & 0xFFFFFF;
        const std::uint8_t send[] = {kFirstRegister[static_cast<std::size_t>(writer)],
                                     static_cast<std::uint8_t>(next >> 16),
                                     static_cast<std::uint8_t>(next >> 8),
                                     static_cast<std::uint8_t>(next)};
        if (!transfer(file, send, sizeof send, nullptr)) _exit(4);
        if (write(acks, &next, sizeof next) != sizeof next) _exit(5);
    }
}

// Reads the chip in a loop; one byte to `faults` for every counter seen going back.
[[noreturn]] void runReader(const std::string& image, int faults) {
    sim::ChipFile file;
    std::string error;
    if (!file.open(image, false, sim::wallClockNs(), error)) _exit(2);
    std::array<std::uint32_t, 2> seen = {0, 0};
    for (;;) {
        Registers now{};
        const std::uint8_t pointer = 0x00;
        if (!transfer(file, &pointer, 1, &now)) _exit(3);
        for (int w = 0; w < 2; ++w) {
            const std::uint32_t value = counterOf(now, w);
            if (value < seen[static_cast<std::size_t>(w)]) {
                [[maybe_unused]] const ssize_t put = write(faults, "!", 1);
            }
            seen[static_cast<std::size_t>(w)] = value;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

struct Child {
    pid_t pid = -1;
    int pipe = -1;  // our end
};

template <typename Run>
Child spawn(Run run) {
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        run(ends[1]);
    }
    close(ends[1]);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    return {pid, ends[0]};
}

// The last value acknowledged on a writer's pipe since the last call, or `last`.
std::uint32_t drainAcks(int pipe, std::uint32_t last) {
    std::uint32_t values[256];
    for (ssize_t n; (n = read(pipe, values, sizeof values)) > 0;) {
        const auto count = static_cast<std::size_t>(n) / sizeof(std::uint32_t);
        if (count > 0) last = values[count - 1];
    }
    return last;
}

int temporariesOf(const std::string& dir, pid_t pid) {
    const std::string prefix = ".rtc.img.tmp-" + std::to_string(pid) + "-";
    int found = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::string(e->d_name).rfind(prefix, 0) == 0) ++found;
        }
        closedir(d);
    }
    return found;
}

class KillStressE2eTest : public HostBoardTest {};

TEST_F(KillStressE2eTest, KilledWritersNeitherTearNorLoseNorUndo) {
    const char* asked = std::getenv("CLOCKFW_KILLS");
    const int wanted = asked != nullptr ? std::atoi(asked) : 100;
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    std::mt19937 random(20240315);  // fixed, so that a failure can be replayed
    std::uniform_int_distribution<int> delayUs(0, 4000);
    std::uniform_int_distribution<int> pick(0, 1);

    std::array<Child, 2> writers;
    std::array<std::uint32_t, 2> acked = {0, 0};
    for (int w = 0; w < 2; ++w) {
        writers[static_cast<std::size_t>(w)] =
            spawn([&, w](int acks) { runWriter(image, w, acks); });
    }
    const Child reader = spawn([&](int faults) { runReader(image, faults); });

    int torn = 0;
    int lost = 0;
    int insideSave = 0;
    int kills = 0;
    for (; insideSave < wanted && kills < 50 * wanted; ++kills) {
        const int w = pick(random);
        Child& victim = writers[static_cast<std::size_t>(w)];
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        kill(victim.pid, SIGKILL);
        int status = 0;
        waitpid(victim.pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer " << w << " ended by itself: " << status;
        insideSave += temporariesOf(dir, victim.pid) > 0 ? 1 : 0;
        for (int v = 0; v < 2; ++v) {
            acked[static_cast<std::size_t>(v)] =
                drainAcks(writers[static_cast<std::size_t>(v)].pipe,
                          acked[static_cast<std::size_t>(v)]);
        }
        sim::ChipImage loaded{};
        std::string error;
        if (sim::loadImage(image, loaded, error) != sim::ImageLoad::Loaded) {
            ++torn;
        } else {
            for (int v = 0; v < 2; ++v) {
                if (counterOf(loaded.registers, v) < acked[static_cast<std::size_t>(v)]) ++lost;
            }
        }
        close(victim.pipe);
        victim = spawn([&, w](int acks) { runWriter(image, w, acks); });
    }
    for (const Child& c : writers) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
        close(c.pipe);
    }
    kill(reader.pid, SIGKILL);
    int readerStatus = 0;
    waitpid(reader.pid, &readerStatus, 0);
    EXPECT_TRUE(WIFSIGNALED(readerStatus)) << "the reader failed: " << readerStatus;
    char faults[256];
    const ssize_t undone = read(reader.pipe, faults, sizeof faults);
    close(reader.pipe);

    const sim::Pcf8563::Registers last = readChip();
    EXPECT_GE(insideSave, wanted) << "kills inside a save, of " << kills;
    EXPECT_EQ(torn, 0) << "torn images";
    EXPECT_EQ(lost, 0) << "acknowledged updates lost";
    EXPECT_LE(undone, 0) << "counters seen going back";
    EXPECT_GT(counterOf(last, 0), 0u);
    EXPECT_GT(counterOf(last, 1), 0u);
    RecordProperty("kills", kills);
    RecordProperty("kills_inside_a_save", insideSave);
    RecordProperty("torn_images", torn);
    RecordProperty("acknowledged_updates_lost", lost);
    RecordProperty("registers_of_another_writer_undone", undone > 0 ? static_cast<int>(undone) : 0);
    RecordProperty("saves_writer_0", static_cast<int>(counterOf(last, 0)));
    RecordProperty("saves_writer_1", static_cast<int>(counterOf(last, 1)));
}

}  // namespace
}  // namespace e2e
