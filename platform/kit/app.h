// The program entry that the kit calls once, in the thread "main", when the board is up.
#pragma once

namespace zel::app {

[[noreturn]] void main();

}  // namespace zel::app
