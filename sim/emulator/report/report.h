// What the emulator says about a run when it ends, and its exit status.
#pragma once

#include <cstdio>

#include "emulator/machine/board.h"

namespace sim::emu {

inline constexpr int kExitOk = 0;
inline constexpr int kExitCannotRun = 1;
inline constexpr int kExitFault = 2;
inline constexpr int kExitTrap = 3;
inline constexpr int kExitStackGuard = 4;

void printReport(std::FILE* out, const Board& board, const RunResult& result, double hostSeconds);
int exitStatus(const Board& board, const RunResult& result);

}  // namespace sim::emu
