// For the comparison images only: the kit's formatted I/O names served by newlib-nano's stdio.
// The programs' own sources are compiled with this folder ahead of the kit's headers, so their
// unqualified printf, sprintf, sscanf and puts are newlib's. Their stdout and stdin name the
// console's two directions, which freopen binds: newlib's standard output (unbuffered, as the
// display line, which never ends in a line feed, needs) and the kit's streams, which the
// libraries (line editor, clock service) keep using.
#pragma once

#include <cstdio>

// newlib's <stdio.h> makes these macros for its own streams; here they are the kit's names.
#undef stdin
#undef stdout

namespace bench::newlib_stdio {

enum class Stream { input, output };

Stream* freopen(const char* name, const char* mode, Stream* stream);

extern Stream standardInput;
extern Stream standardOutput;

}  // namespace bench::newlib_stdio

namespace zel {

using ::printf;
using ::puts;
using ::snprintf;
using ::sprintf;
using ::sscanf;
using bench::newlib_stdio::freopen;

inline bench::newlib_stdio::Stream* const stdin = &bench::newlib_stdio::standardInput;
inline bench::newlib_stdio::Stream* const stdout = &bench::newlib_stdio::standardOutput;

}  // namespace zel
