// The host board's entry: bring the board up, then run the program in this thread.
#include "host/board.h"
#include "kit/app.h"

int main(int argc, char** argv) {
#ifdef ZEL_PROGRAM_SETS_CLOCK
    zel::host::setProgramSetsClock();
#endif
    zel::host::checkStandardStreams();
    const zel::host::BoardOptions options = zel::host::parseOptions(argc, argv);
    zel::host::startTimer();
    zel::host::startI2cBus(options);
    zel::host::startConsole(options.pty);
    zel::app::main();
}
