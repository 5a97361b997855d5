// The report of a run as one JSON object, for scripts (emulate --report FILE). The keys are
// listed in docs/emulator.md; they are only ever added to, never renamed.
#pragma once

#include <string>

#include "emulator/machine/board.h"

namespace sim::emu {

std::string jsonReport(const Board& board, const RunResult& result, double hostSeconds,
                       int exitStatus);

// False with error (naming the file) when the file cannot be written.
bool writeJsonReport(const std::string& path, const std::string& report, std::string& error);

}  // namespace sim::emu
