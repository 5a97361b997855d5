// What the host board's exit status tells a script: for clockset, whether the chip was set.
#include <csignal>

#include "host/board.h"

namespace zel::host {

namespace {

bool setsClock = false;
volatile std::sig_atomic_t chipWritten = 0;  // read by the hang-up handler

}  // namespace

void setProgramSetsClock() { setsClock = true; }

bool programSetsClock() { return setsClock; }

void noteChipWritten() { chipWritten = 1; }

int powerOffStatus() { return setsClock && chipWritten == 0 ? kNotSetStatus : 0; }

}  // namespace zel::host
