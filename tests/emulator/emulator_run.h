// Runs the emulate executable as a separate process, the way a script or CI would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emutest {

struct EmulatorRun {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;  // the console's bytes
    std::string err;  // the report
};

EmulatorRun runEmulator(const std::vector<std::string>& arguments);

// The value after "key: " on the report's line for key, if there is one.
std::optional<std::string> reportValue(const std::string& report, std::string_view key);
std::uint64_t reportNumber(const std::string& report, std::string_view key);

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
