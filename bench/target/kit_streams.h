// The kit's standard streams, bound apart from newlib's <cstdio>, whose stdin and stdout are
// macros that would take the place of the kit's names.
#pragma once

namespace bench {

// Binds the kit's standard input and output to the console: the line editor uses them.
void bindKitStreams();

}  // namespace bench
