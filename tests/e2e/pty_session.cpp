/*
 * Starts a program either on a new pseudo-terminal or with files and a pipe, and waits for it
 * within a time limit. PtySession gathers the program's output into one growing string, but only
 * while one of its read calls or wait() is running. Both ways of starting fork and then replace
 * the child through execOrDie. A limit is turned once into a fixed end on the steady clock, so
 * that repeated polls share the time instead of starting it afresh. A child is reaped by wait(),
 * the destructor or waitOrKill.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace e2e {

namespace {

// Never negative, because poll() takes a negative timeout as no limit at all.
int remainingMs(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the child until `end`; the wait status, or -1. Records its CPU time.
int waitUntil(pid_t child, std::chrono::steady_clock::time_point end, double& cpu) {
    for (;;) {
        int status = 0;
        rusage usage{};
        // With WNOHANG the call returns 0 while the child still runs, so the loop looks again
        // every 10 ms. One look is taken even when `end` has already passed.
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child) {
            cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            return status;
        }
        if (done < 0 || remainingMs(end) == 0) return -1;
        usleep(10000);
    }
}

}  // namespace

void execOrDie(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit() would
    // run and flush a second time.
    _exit(127);
}

int unnamedFile() {
    char path[] = "/tmp/e2e-errors-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // The file lives on without a name until its last descriptor is closed.
    unlink(path);
    return fd;
}

std::string readAndClose(int fd) {
    std::string contents;
    // A child that inherited the descriptor shares its offset, which its writes have moved to the
    // end.
    lseek(fd, 0, SEEK_SET);
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return contents;
}

int waitOrKill(pid_t child, std::chrono::steady_clock::time_point end) {
    double cpu = 0;
    const int status = waitUntil(child, end, cpu);
    // The result stays -1 after the kill, so the caller can tell a time-out from the program's own
    // end.
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return status;
}

PtySession::PtySession(const std::vector<std::string>& argv) {
    termios settings{};
    cfmakeraw(&settings);
    // A terminal as a login shell leaves it: canonical input with echo, output post-processing.
    settings.c_iflag = ICRNL | IXON;
    // ONLCR makes a line feed from the program arrive in output_ as CR LF, until the program
    // changes the settings.
    settings.c_oflag = OPOST | ONLCR;
    settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    settings.c_cflag = CS8 | CREAD;
    // Together with ISIG this turns the byte 3 that interrupt() types into SIGINT for the program.
    settings.c_cc[VINTR] = 3;
    settings.c_cc[VMIN] = 1;
    winsize size = {24, 80, 0, 0};
    child_ = forkpty(&master_, nullptr, &settings, &size);
    if (child_ < 0) throw std::runtime_error("forkpty failed");
    if (child_ == 0) execOrDie(argv);
}

PtySession::~PtySession() {
    // wait() sets child_ to -1 once the program is reaped; a signal sent later could hit another
    // process given the same number.
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtySession::type(const std::string& keys) {
    std::size_t done = 0;
    // write() may take only part of the keys, so the next call goes on where it stopped.
    while (done < keys.size()) {
        const ssize_t n = write(master_, keys.data() + done, keys.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool PtySession::readUntil(const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The test sees all output since the start, so text that came before this call can satisfy it
    // without a read.
    while (!done(output_)) {
        pollfd p = {master_, POLLIN, 0};
        const int ready = poll(&p, 1, remainingMs(end));
        if (ready == 0) return false;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        char buffer[256];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return done(output_);  // the program has gone and closed the terminal
        output_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

bool PtySession::readUntilContains(const std::string& text, std::chrono::milliseconds limit) {
    return readUntil([&](const std::string& out) { return out.find(text) != std::string::npos; },
                     limit);
}

void PtySession::readFor(std::chrono::milliseconds duration) {
    readUntil([](const std::string&) { return false; }, duration);
}

termios PtySession::terminal() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
}

int PtySession::wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const int status = waitUntil(child_, end, cpuSeconds_);
    if (status != -1) child_ = -1;
    // Output written just before the end may still lie in the terminal, so up to 50 ms go to
    // collecting it.
    readUntil([](const std::string&) { return false; }, std::chrono::milliseconds(50));
    return status;
}

PipeRun runWithoutTerminal(const std::vector<std::string>& argv, const std::string& input,
                           std::chrono::milliseconds limit) {
    char inputPath[] = "/tmp/e2e-input-XXXXXX";
    const int inputFd = mkstemp(inputPath);
    if (inputFd < 0) throw std::runtime_error("mkstemp failed");
    if (write(inputFd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        throw std::runtime_error("cannot write the input file");
    }
    // The child shares this offset; left at the end, it would give end of file at once.
    lseek(inputFd, 0, SEEK_SET);
    unlink(inputPath);
    const int errorFd = unnamedFile();
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child == 0) {
        setsid();  // no controlling terminal
        dup2(inputFd, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(errorFd, STDERR_FILENO);
        close(out[0]);
        execOrDie(argv);
    }
    close(inputFd);
    // With a write end still open here, read() would not report end of file once the child has
    // gone.
    close(out[1]);
    PipeRun run{-1, {}, {}};
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, remainingMs(end)) <= 0) break;
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    // Reading and waiting share one end: of a 700 ms limit with 600 spent reading, 100 are left
    // here. The errors are read afterwards, when the child has finished writing them.
    run.status = waitOrKill(child, end);
    close(out[0]);
    run.errors = readAndClose(errorFd);
    return run;
}

}  // namespace e2e
