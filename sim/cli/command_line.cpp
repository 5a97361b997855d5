/*
 * Runs getopt_long over a private copy of the command line and turns its answers into option codes
 * or a one-line problem. The scan position lives in getopt's process-wide variables, which the
 * constructor resets, so finish with one scanner, operands() included, before building the next. A
 * file-wide flag carries a --version request from next() to printHelp, which has no scanner to
 * ask.
 */
#include "cli/command_line.h"

#include <cstdio>
#include <cstring>

namespace sim::cli {

namespace {

constexpr int kVersionOption = 0x7fff;  // beyond every tool's own option codes

bool lastScanAskedVersion = false;

}  // namespace

std::string programName(const char* argv0) {
    if (argv0 == nullptr || *argv0 == '\0') return "program";
    const char* slash = std::strrchr(argv0, '/');
    return slash != nullptr ? slash + 1 : argv0;
}

std::string versionLine(const std::string& program) {
    return program + " (" ZEL_PROJECT ") " ZEL_VERSION;
}

void printHelp(const std::string& program, const std::string& usage) {
    const std::string text = lastScanAskedVersion ? versionLine(program) + "\n" : usage;
    std::fputs(text.c_str(), stdout);
}

// The leading ':' makes getopt_long answer ':' for a missing value instead of '?'; next() chooses
// its message by that.
OptionScanner::OptionScanner(int argc, const char* const argv[], const char* shortOptions,
                             const option* longOptions)
    : shortOptions_(std::string(":") + shortOptions) {
    for (const option* o = longOptions; o != nullptr && o->name != nullptr; ++o) {
        longOptions_.push_back(*o);
    }
    longOptions_.push_back({"version", no_argument, nullptr, kVersionOption});
    longOptions_.push_back({nullptr, 0, nullptr, 0});
    lastScanAskedVersion = false;
    for (int i = 0; i < argc; ++i) words_.emplace_back(argv[i] != nullptr ? argv[i] : "");
    if (words_.empty()) words_.emplace_back("program");
    // Pointers are taken only after words_ is complete, since growing it could move the strings
    // and leave them dangling.
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
    // 0, not 1: glibc then forgets the state of any earlier scan.
    optind = 0;
    opterr = 0;
}

int OptionScanner::next() {
    const int argc = static_cast<int>(argv_.size()) - 1;
    const int found =
        getopt_long(argc, argv_.data(), shortOptions_.c_str(), longOptions_.data(), nullptr);
    // Points into words_, so it is valid only while the scanner lives; null when the option has no
    // value.
    value_ = optarg;
    if (found == kVersionOption) {
        versionAsked_ = lastScanAskedVersion = true;
        return 'h';
    }
    if (found != '?' && found != ':') return found;
    // The word that getopt_long just looked at, as the user wrote it (without any "=value").
    const std::string written =
        optind > 0 && optind <= argc ? argv_[static_cast<std::size_t>(optind - 1)] : "";
    std::string word = written;
    // A short option is named by its letter alone: "-ab" with an unknown b is reported as "-b".
    if (optopt != 0 && !word.starts_with("--")) {
        word = std::string("-") + static_cast<char>(optopt);
    } else if (const std::size_t equals = word.find('='); equals != std::string::npos) {
        word.resize(equals);
    }
    // getopt_long answers '?' for both errors, but leaves optopt 0 for an unknown long option:
    // "--version=1" leaves kVersionOption there and is told it takes no value.
    const bool valueGiven = found == '?' && optopt != 0 && word.starts_with("--") &&
                            written.find('=') != std::string::npos;
    if (found == ':') {
        problem_ = "option '" + word + "' needs a value";
    } else if (valueGiven) {
        problem_ = "option '" + word + "' takes no value";
    } else {
        problem_ = "unknown option '" + word + "'";
    }
    return '?';
}

// Call after next() has answered -1: by then getopt_long has moved the operands behind the
// options, and optind marks the first.
std::vector<std::string> OptionScanner::operands() const {
    std::vector<std::string> rest;
    const int argc = static_cast<int>(argv_.size()) - 1;
    for (int i = optind; i < argc; ++i) rest.emplace_back(argv_[static_cast<std::size_t>(i)]);
    return rest;
}

int usageError(const std::string& program, const std::string& problem) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), problem.c_str(),
                 program.c_str());
    return kBadUsage;
}

}  // namespace sim::cli
