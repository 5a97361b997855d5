#include "emulator_run.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace emutest {

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

Scratch::Scratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "emulator-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    dir_ = pattern;
}

Scratch::~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string Scratch::write(const std::string& name, const std::string& contents) const {
    const std::string file = path(name);
    std::ofstream(file, std::ios::binary) << contents;
    return file;
}

EmulatorRun runEmulator(const std::vector<std::string>& arguments) {
    const Scratch scratch;
    const std::string outPath = scratch.path("out");
    const std::string errPath = scratch.path("err");
    std::vector<std::string> words{ZEL_EMULATE};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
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
        if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

std::optional<std::string> reportValue(const std::string& report, std::string_view key) {
    std::istringstream lines(report);
    std::string line;
    const std::string prefix = "  " + std::string(key) + ": ";
    while (std::getline(lines, line)) {
        if (line.starts_with(prefix)) {
            return line.substr(prefix.size());
        }
    }
    return std::nullopt;
}

std::uint64_t reportNumber(const std::string& report, std::string_view key) {
    const std::optional<std::string> value = reportValue(report, key);
    return value ? std::strtoull(value->c_str(), nullptr, 10) : 0;
}

std::string probeImage(const std::string& name) {
    return std::string(ZEL_PROBE_DIR) + "/" + name + ".elf";
}

std::string firmwareImage(const std::string& name) {
    return std::string(ZEL_FIRMWARE_DIR) + "/" + name + ".elf";
}

}  // namespace emutest
