// Runs the emulate executable as a separate process, the way a script or CI would.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace emutest {

struct EmulatorRun {
    int status = -1;        // exit status, or -1 when it did not exit normally
    std::string out;        // the console's bytes
    std::string err;        // the text report
    nlohmann::json report;  // the JSON report (--report); null when none was written
};

// Runs emulate with a --report file of its own (unless the arguments name one) and reads it.
EmulatorRun runEmulator(const std::vector<std::string>& arguments);
// Any program, the same way: standard input from /dev/null, the outputs captured. With
// stopAfter, a program still running then gets SIGINT (its status is then -1 when it dies of it).
EmulatorRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds stopAfter = std::chrono::milliseconds(0));

// The report's entry for the stack of that name; null when there is none.
nlohmann::json stackReport(const EmulatorRun& run, std::string_view name);

std::string probeImage(const std::string& name);
std::string firmwareImage(const std::string& name);

// A fresh folder for one test's files, removed with everything in it at the end.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes a file and answers its path.
    std::string write(const std::string& name, const std::string& contents) const;

private:
    std::string dir_;
};

std::string readFile(const std::string& path);

}  // namespace emutest
