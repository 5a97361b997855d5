// The command-line convention that every tool of this tree follows, on top of getopt_long:
// -h/--help print the usage to standard output and exit 0; an option's value is given as
// "--opt=value" or "--opt value"; a bad option or value is named in one line on standard error,
// followed by "Try 'NAME --help'.", and the exit status is 2. --version is every tool's: it
// prints "NAME (PROJECT) VERSION" and exits 0.
#pragma once

#include <getopt.h>

#include <string>
#include <vector>

namespace sim::cli {

inline constexpr int kBadUsage = 2;

// The program's name as it was started, without its folder.
std::string programName(const char* argv0);

// "NAME (PROJECT) VERSION", the line that --version prints, from the build's project version.
std::string versionLine(const std::string& program);

// Walks a command line with getopt_long (options and operands in any order, unique prefixes of
// long options accepted). The arguments are copied, so the caller's argv stays as it was, and
// the scan starts afresh each time, so a parser can run any number of times in one process.
class OptionScanner {
public:
    // shortOptions without the leading ':'; the scanner adds it.
    OptionScanner(int argc, const char* const argv[], const char* shortOptions,
                  const option* longOptions);

    // The next option as getopt_long answers it, -1 at the end. A bad option answers '?' and
    // problem() says what was wrong ("unknown option '--x'", "option '--rtc' needs a value").
    // --version, which the scanner adds to every tool's options, answers 'h' as -h does (each
    // tool prints and stops there) and sets versionAsked().
    int next();
    bool versionAsked() const { return versionAsked_; }
    const char* value() const { return value_; }
    const std::string& problem() const { return problem_; }
    // What was not an option, in order ("--" ends the options).
    std::vector<std::string> operands() const;

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
    std::string shortOptions_;
    std::vector<option> longOptions_;  // the tool's, then --version
    bool versionAsked_ = false;
    const char* value_ = nullptr;
    std::string problem_;
};

// What -h or --version asks, on standard output: the version line when the last scanner met
// --version, else usage. For a tool whose parser does not hand its scanner on.
void printHelp(const std::string& program, const std::string& usage);

// Prints "NAME: problem" and the hint to standard error; answers kBadUsage.
int usageError(const std::string& program, const std::string& problem);

}  // namespace sim::cli
