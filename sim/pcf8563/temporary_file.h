// The temporary file that a save writes before it renames it over the file it replaces.
#pragma once

#include <sys/types.h>

#include <string>

namespace sim {

// Opens a new temporary file beside target, named PREFIX PID - RANDOM (temporaryPrefixOf): the
// process id lets a later save clear it away when its writer died, the random part keeps the
// name unguessable, and O_EXCL with O_NOFOLLOW refuses a file or link planted under it. Answers
// the descriptor with temporary set, or -1 with error set to errno.
int openTemporaryBeside(const std::string& target, mode_t mode, std::string& temporary, int& error);

}  // namespace sim
