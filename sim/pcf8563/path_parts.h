// The folder and the last name of a path, as the image files need them.
#pragma once

#include <string>

namespace sim {

inline std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

inline std::string baseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The prefix of the temporary files that saves of the image at path make beside it.
inline std::string temporaryPrefixOf(const std::string& path) {
    return "." + baseNameOf(path) + ".tmp-";
}

}  // namespace sim
