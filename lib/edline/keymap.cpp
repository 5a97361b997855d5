#include "edline/edline.h"

namespace zel {

namespace {
constexpr std::int32_t kCarriageReturn = 13;
constexpr std::int32_t kLineFeed = 10;
}  // namespace

std::int32_t EdLineKeyMap(std::int32_t ch, std::int32_t* state) {
    if (ch == kCarriageReturn) {
        *state = -1;
        return kLineFeed;
    }
    // A line feed right after a carriage return belongs to that line's end.
    bool swallowed = ch == kLineFeed && *state < 0;
    *state = 0;
    return swallowed ? 0 : ch;
}

}  // namespace zel
