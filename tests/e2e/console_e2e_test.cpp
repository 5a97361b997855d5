// The console's end of things: output that cannot be written, the terminal across Ctrl-Z and
// fatal signals, and the console on a pseudo-terminal of its own.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "e2e_fixture.h"
#include "pty_session.h"
#include "support/console_texts.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using texts::kZonePrompt;

enum class Sink { Full, Closed, BrokenPipe };

struct SinkRun {
    int status;
    std::string errors;
};

// Runs the program with its output going where it cannot be written; input "\r\r\r".
SinkRun runIntoSink(const std::vector<std::string>& argv, Sink sink) {
    const int errorFd = unnamedFile();
    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0) return {-1, "setup failed"};
    const pid_t child = fork();
    if (child == 0) {
        // A session of its own takes the child away from the test's controlling terminal, so it
        // has only the descriptors set up here.
        setsid();
        dup2(input[0], STDIN_FILENO);
        dup2(errorFd, STDERR_FILENO);
        // /dev/full can be opened but refuses each write with ENOSPC; the closed descriptor gives
        // EBADF instead.
        if (sink == Sink::Full) dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        if (sink == Sink::Closed) close(STDOUT_FILENO);
        if (sink == Sink::BrokenPipe) dup2(output[1], STDOUT_FILENO);
        // The child must drop its own copy of the read end too: while any reader is left, writes
        // would land in the pipe's buffer and not give EPIPE.
        close(output[0]);
        close(output[1]);
        execOrDie(argv);
    }
    close(output[0]);  // nobody reads: every write fails with EPIPE
    close(output[1]);
    close(input[0]);
    [[maybe_unused]] const ssize_t typed = write(input[1], "\r\r\r", 3);
    SinkRun run{-1, {}};
    run.status = waitOrKill(child, std::chrono::steady_clock::now() + 5s);
    // The input stays open until the program has ended, so the failed output, not an end of input,
    // is what has to end it.
    close(input[1]);
    run.errors = readAndClose(errorFd);
    return run;
}

class ConsoleE2eTest : public HostBoardTest {};

TEST_F(ConsoleE2eTest, OutputThatCannotBeWrittenIsReportedNotTakenForPowerOff) {
    const struct {
        Sink sink;
        const char* reason;
    } sinks[] = {{Sink::Full, "No space left on device"},
                 {Sink::Closed, "Bad file descriptor"},
                 {Sink::BrokenPipe, "Broken pipe"}};
    for (const char* exe : {CLOCKSET_EXE, CLOCKVIEW_EXE}) {
        for (const auto& s : sinks) {
            SCOPED_TRACE(std::string(exe) + ", " + s.reason);
            writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
            const std::string before = fileBytes();
            const SinkRun run = runIntoSink({exe, "--rtc", image}, s.sink);
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
            EXPECT_THAT(run.errors, HasSubstr("console output failed: " + std::string(s.reason)));
            EXPECT_EQ(fileBytes(), before) << "nothing was set";
        }
    }
}

// Raw needs both bits clear and cooked needs both set, so a half-restored terminal, with ICANON
// back but ECHO still off, is neither.
bool isRaw(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }
bool isCooked(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO); }

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// The session's program is its terminal's session leader, whose process group is orphaned:
// the stop itself is discarded there, so the test sees the terminal as the stopped program
// leaves it, and then sends the continue that a shell's fg would send.
TEST_F(ConsoleE2eTest, CtrlZRestoresTheTerminalAndFgMakesItRawAndRedrawsTheLine) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    PtySession session({CLOCKSET_EXE, "--rtc", image});
    const std::string line = kZonePrompt + "+05:00";
    ASSERT_TRUE(session.readUntilContains(line));
    session.type("\x02\x02");  // Ctrl-B twice: the cursor two places back, "+05:|00"
    // The echoed backspaces show that both keys were handled; a stop sent earlier could catch the
    // cursor at the end of the line.
    ASSERT_TRUE(session.readUntilContains(line + "\b\b"));
    ASSERT_TRUE(isRaw(session.terminal()));

    kill(session.pid(), SIGTSTP);
    bool cooked = false;
    // The terminal's mode is not part of the output that could be waited for, so it is polled, 200
    // times 10 ms or about 2 s at most.
    for (int tries = 0; tries < 200 && !cooked; ++tries) {
        std::this_thread::sleep_for(10ms);
        cooked = isCooked(session.terminal());
    }
    ASSERT_TRUE(cooked) << "the shell gets its terminal back as it was";
    kill(session.pid(), SIGCONT);
    ASSERT_TRUE(session.readUntilContains(line + "\b\b" + "\r" + line + "\b\b", 2s))
        << "the line drawn again with the cursor where it was: " << session.output();
    EXPECT_TRUE(isRaw(session.terminal()));
    // Raw again: a key is taken at once, without Enter.
    session.type("1");
    // With the cursor at "+05:|00", the 1 is printed together with the 00 behind it, then two
    // backspaces put the cursor back after the 1. The leading two backspaces are the end of the
    // redraw.
    EXPECT_TRUE(
        session.readUntil([](const std::string& out) { return out.ends_with("\b\b100\b\b"); }, 2s))
        << session.output();
    // Once at the start and once for the redraw; the key alone must not draw the prompt again.
    EXPECT_EQ(count(session.output(), kZonePrompt), 2u);
}

TEST_F(ConsoleE2eTest, FatalSignalsLeaveTheTerminalAsItWas) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    const int fatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGQUIT};
    for (const int signal : fatal) {
        SCOPED_TRACE(strsignal(signal));
        PtySession session({CLOCKVIEW_EXE, "--rtc", image});
        // A date on the screen shows that the program is up; a signal sent before the terminal was
        // raw would prove nothing about restoring it.
        ASSERT_TRUE(session.readUntilContains("Mar 2024"));
        ASSERT_TRUE(isRaw(session.terminal()));
        kill(session.pid(), signal);
        const int status = session.wait();
        // The program must still die of the signal it was sent, so that its parent sees the true
        // cause, while the two signals in the next loop end it by a normal exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(isCooked(session.terminal()));
    }
    for (const int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        PtySession session({CLOCKSET_EXE, "--rtc", image});
        ASSERT_TRUE(session.readUntilContains(kZonePrompt));
        kill(session.pid(), signal);
        const int status = session.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3)
            << "powered off before the chip was set: " << status;
        EXPECT_TRUE(isCooked(session.terminal()));
    }
}

// The console on a pseudo-terminal of its own, as on the board's debug port.
TEST_F(ConsoleE2eTest, PtyOptionPutsTheConsoleOnAPseudoTerminal) {
    writeChip(chipHolding(2024, 3, 15, 19, 7, 33));
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        // With standard input and output on /dev/null, what is read later can only have come
        // through the pseudo-terminal.
        dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
        dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
        dup2(errors[1], STDERR_FILENO);
        close(errors[0]);
        execOrDie({CLOCKSET_EXE, "--pty", "--rtc", image});
    }
    // Without this close the test would hold a writer itself, and a child that died early would
    // not show as end of file on the pipe.
    close(errors[1]);
    std::string said;
    for (int tries = 0; tries < 200 && said.find('\n') == std::string::npos; ++tries) {
        pollfd p = {errors[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[128];
        const ssize_t n = read(errors[0], buffer, sizeof buffer);
        if (n <= 0) break;
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(said.rfind("console: /dev/pts/", 0), 0u) << said;
    // The 9 is the length of "console: ". For "console: /dev/pts/7" the line feed is at 19, so 10
    // characters are taken: "/dev/pts/7".
    const std::string name = said.substr(9, said.find('\n') - 9);
    const int port = open(name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(port, 0) << name;
    termios line{};
    ASSERT_EQ(tcgetattr(port, &line), 0);
    EXPECT_TRUE(isRaw(line));
    EXPECT_EQ(line.c_oflag & OPOST, 0u) << "bytes pass as they are";

    std::string seen;
    // What was read stays in seen between calls, so text that came along with an earlier read is
    // still found. Each call tries at most 200 times, waiting up to 50 ms each time, so it gives
    // up after about 10 s.
    const auto readUntil = [&](const std::string& text) {
        for (int tries = 0; tries < 200 && seen.find(text) == std::string::npos; ++tries) {
            pollfd p = {port, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(port, buffer, sizeof buffer);
            if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    };
    EXPECT_TRUE(readUntil(texts::kWriterBanner + kZonePrompt + "+05:00")) << seen;
    ASSERT_EQ(write(port, "\r", 1), 1);
    EXPECT_TRUE(readUntil(texts::kAccepted + texts::kDatePrompt)) << seen;
    close(port);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "not set: " << status;
    close(errors[0]);
}

}  // namespace
}  // namespace e2e
