// The console's input from a host stream: taken no faster than the board reads it, so that an
// endless source costs a bounded backlog, and all of a finite one arrives in order.
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "emulator/console/console_input.h"
#include "emulator_run.h"

namespace {

using sim::emu::StreamInput;

// Takes bytes until hasByte() turns false, so the input is left empty and the next poll has the
// whole backlog's room to fill. With `taken` given, the bytes are appended to it, so calls in
// successive rounds build up one string.
std::size_t waiting(StreamInput& input, std::string* taken = nullptr) {
    std::size_t count = 0;
    while (input.hasByte()) {
        const std::uint8_t byte = input.takeByte();
        if (taken != nullptr) *taken += static_cast<char>(byte);
        ++count;
    }
    return count;
}

TEST(StreamInputTest, AnEndlessSourceIsReadNoFurtherThanTheBacklog) {
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    StreamInput input(zero);
    for (int round = 0; round < 3; ++round) {
        input.poll();
        input.poll();  // nothing taken in between: nothing more read
        EXPECT_EQ(waiting(input), StreamInput::kBacklog) << round;
        EXPECT_FALSE(input.ended());
    }
    // Half taken: only the room made is read.
    input.poll();
    // After the refill above, half the backlog is taken and the next poll may add just that half.
    // A poll that read a full backlog whatever was waiting would leave one and a half times
    // kBacklog here.
    for (std::size_t i = 0; i < StreamInput::kBacklog / 2; ++i) input.takeByte();
    input.poll();
    EXPECT_EQ(waiting(input), StreamInput::kBacklog);
    ::close(zero);
}

TEST(StreamInputTest, AFiniteStreamArrivesWholeInOrderAndThenEnds) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string sent;
    for (std::size_t i = 0; i < 3 * StreamInput::kBacklog + 17; ++i) {
        sent += static_cast<char>('a' + i % 26);
    }
    // Nothing reads the pipe yet, so all of `sent` must fit in the pipe's buffer: a much larger
    // kBacklog would make this write block for good.
    ASSERT_EQ(::write(ends[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    ::close(ends[1]);
    StreamInput input(ends[0]);
    std::string taken;
    // Ten rounds bound the loop, so a stream that never ends fails the test instead of hanging it.
    // Were ended() true with bytes still waiting, the loop would leave them out and `taken` would
    // fall short of `sent`.
    for (int round = 0; round < 10 && !input.ended(); ++round) {
        input.poll();
        EXPECT_LE(waiting(input, &taken), StreamInput::kBacklog);
        input.poll();
    }
    EXPECT_TRUE(input.ended());
    EXPECT_EQ(taken, sent);
    ::close(ends[0]);
}

TEST(StreamInputTest, EmulateOnAnEndlessStandardInputEndsAtItsTimeLimitWithItsReport) {
    const std::string image = emutest::firmwareImage("clockview");
    const emutest::Scratch scratch;
    const std::string report = scratch.path("report.json");
    // The shell supplies the redirection and then, through exec, becomes emulate, so the status
    // checked is emulate's own. The words after the script arrive as $0, $1 and $2.
    const emutest::EmulatorRun run =
        emutest::runProgram("/bin/sh",
                            {"-c",
                             std::string("exec \"$0\" \"$1\" --no-rtc --seconds 1 --report \"$2\" "
                                         "</dev/zero"),
                             ZEL_EMULATE, image, report});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(emutest::readFile(report).find("\"ending\": \"time limit\""), std::string::npos)
        << run.err;
}

}  // namespace
