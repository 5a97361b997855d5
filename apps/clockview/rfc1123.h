// The date text "Thu, 01 Jan 1970 00:00:00" of a UTC record.
#pragma once

#include "caltime/time.h"

namespace zel::app {

// Formats into one static 32-byte buffer, overwritten by every call, and returns it.
char* Rfc1123TimeString(const struct tm* time);

}  // namespace zel::app
