// libFuzzer target: the command lines of the host board's programs, of emulate and of
// rtc-image. The input: a first byte choosing the parser (0, 1, 2 modulo 3), then the
// arguments separated by NUL bytes (at most 16). rtc-image runs whole, in a scratch folder of
// its own that is also its default image's home; arguments naming another folder are skipped.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "emulator/host/options.h"
#include "host/board.h"

int rtcImageMain(int argc, char** argv);

namespace {

void require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // rtc-image's messages and tables would drown the fuzzer's own output.
    static std::vector<char*> arguments(*argv, *argv + *argc);
    static char quiet[] = "-close_fd_mask=3";
    arguments.push_back(quiet);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size() - 1);
    *argv = arguments.data();
    static char folder[] = "/tmp/fuzz-options-XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) __builtin_trap();
    setenv("XDG_STATE_HOME", folder, 1);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::string> words = {"program"};
    std::string word;
    for (std::size_t i = 1; i < size && words.size() <= 16; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (words.size() <= 16) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    std::string problem;
    switch (data[0] % 3) {
    case 0: {
        bool help = false;
        const auto options = zel::host::parseOptions(argc, argv.data(), problem, help);
        require(options.has_value() || !problem.empty());
        break;
    }
    case 1: {
        const auto options = sim::emu::parseOptions(argc, argv.data(), problem);
        require(options.has_value() || !problem.empty());
        break;
    }
    default:
        for (const std::string& w : words) {
            if (w.find('/') != std::string::npos) return 0;
        }
        require(rtcImageMain(argc, argv.data()) >= 0);
        break;
    }
    return 0;
}
