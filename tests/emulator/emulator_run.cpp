/*
 * Starts a program as a child process, waits for it and gathers its exit status and output through
 * files in a temporary folder. runEmulator adds a report file on top of runProgram and parses it,
 * and stackReport then searches that result. Each run has folders of its own, which live until
 * their files have been read back into the returned EmulatorRun.
 */
#include "emulator_run.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace emutest {

// A file that cannot be opened gives an empty string, the same as an empty file; runEmulator
// relies on this when no report was written.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Scratch::Scratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "emulator-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    dir_ = pattern;
}

Scratch::~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string Scratch::write(const std::string& name, const std::string& contents) const {
    const std::string file = path(name);
    // The temporary stream is closed at the end of this statement, so the contents are on file
    // before a child is given the path.
    std::ofstream(file, std::ios::binary) << contents;
    return file;
}

EmulatorRun runEmulator(const std::vector<std::string>& arguments) {
    bool named = false;
    for (const std::string& argument : arguments) {
        // The prefix test also catches the joined form, such as --report=x.json; the caller then
        // reads that file and run.report stays null.
        named = named || argument.starts_with("--report");
    }
    if (named) {
        return runProgram(ZEL_EMULATE, arguments);
    }
    const Scratch scratch;
    const std::string reportPath = scratch.path("report.json");
    std::vector<std::string> withReport = arguments;
    withReport.insert(withReport.end(), {"--report", reportPath});
    EmulatorRun run = runProgram(ZEL_EMULATE, withReport);
    const std::string text = readFile(reportPath);
    if (!text.empty()) {
        run.report = nlohmann::json::parse(text);
    }
    return run;
}

EmulatorRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds stopAfter) {
    const Scratch scratch;
    const std::string outPath = scratch.path("out");
    const std::string errPath = scratch.path("err");
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change until the spawn is done.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    EmulatorRun run;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        pid_t done = 0;
        if (stopAfter.count() > 0) {
            const auto deadline = std::chrono::steady_clock::now() + stopAfter;
            // WNOHANG answers 0 while the child still runs.
            while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (done == 0) {
                ::kill(child, SIGINT);
            }
        }
        // A child already reaped in the loop must not be waited for again: that call would fail
        // and overwrite done, losing the status.
        if (done == 0) {
            done = ::waitpid(child, &status, 0);
        }
        if (done == child && WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

nlohmann::json stackReport(const EmulatorRun& run, std::string_view name) {
    if (run.report.is_object()) {
        for (const nlohmann::json& stack : run.report["stacks"]) {
            if (stack["name"] == name) {
                return stack;
            }
        }
    }
    return nullptr;
}

std::string probeImage(const std::string& name) {
    return std::string(ZEL_PROBE_DIR) + "/" + name + ".elf";
}

std::string firmwareImage(const std::string& name) {
    // The mutation suite runs the scenarios on images of its own.
    const char* dir = std::getenv("ZEL_FIRMWARE_DIR");
    // An empty variable counts as unset, and both fall back to the folder compiled in.
    return std::string(dir != nullptr && *dir != '\0' ? dir : ZEL_FIRMWARE_DIR) + "/" + name +
           ".elf";
}

}  // namespace emutest
