// The kit's standard streams, bound apart from newlib's <cstdio>, whose stdin and stdout are
// macros that would take the place of the kit's names.
#pragma once

namespace bench {

// Bind the kit's standard output or input to the console: the line editor uses them.
void bindKitOutput();
void bindKitInput();

}  // namespace bench
