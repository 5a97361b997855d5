// A program run on a pseudo-terminal, as an operator at a terminal would run it.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

class PtySession {
public:
    explicit PtySession(const std::vector<std::string>& argv);
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    void type(const std::string& keys);
    // Reads until the output seen so far satisfies `done` or the time runs out; answers
    // whether it was satisfied.
    bool readUntil(const std::function<bool(const std::string&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool readUntilContains(const std::string& text,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));
    void readFor(std::chrono::milliseconds duration);
    const std::string& output() const { return output_; }

    // The terminal settings as the program has left them.
    termios terminal() const;
    // Sends Ctrl-C through the terminal, as a person would.
    void interrupt() { type("\x03"); }
    // Waits for the program to end: its wait status, or -1 when it did not end in time.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
    pid_t pid() const { return child_; }
    // CPU seconds that the ended program used (user + system).
    double cpuSeconds() const { return cpuSeconds_; }

private:
    int master_ = -1;
    pid_t child_ = -1;
    std::string output_;
    double cpuSeconds_ = 0;
};

// Runs argv (argv[0] a path) in place of this process, a forked child; exits 127 when it cannot.
[[noreturn]] void execOrDie(const std::vector<std::string>& argv);

// A file that no longer has a name, for a child's standard error; throws when none can be made.
int unnamedFile();
// What was written to the file, from its start; closes it.
std::string readAndClose(int fd);

// Waits for the child until `end`: its wait status, or -1 when it had not ended by then, and
// then it is killed and reaped.
int waitOrKill(pid_t child, std::chrono::steady_clock::time_point end);

// A program run with its standard input from a file and its output captured, no terminal.
struct PipeRun {
    int status;
    std::string output;
    std::string errors;
};
PipeRun runWithoutTerminal(const std::vector<std::string>& argv, const std::string& input,
                           std::chrono::milliseconds limit);

}  // namespace e2e
