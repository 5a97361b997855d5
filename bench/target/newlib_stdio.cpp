// The least that newlib-nano's stdio needs from a bare-metal board: writes go to the console
// device (which sends LF as CR LF, like the kit's stdout), reads find nothing, every stream is
// a terminal.
#include <cerrno>
#include <sys/stat.h>

#include "kit/device.h"
#include "kit/timer.h"

extern "C" {

int _write(int, const char* buffer, int length) {
    zel::Device* console = &zel::devDebug;
    for (int i = 0; i < length; ++i) console->ops->putChar(console, buffer[i]);
    return length;
}

int _read(int, char*, int) { return 0; }

int _close(int) {
    errno = EBADF;
    return -1;
}

int _lseek(int, int, int) { return 0; }

int _fstat(int, struct stat* status) {
    status->st_mode = S_IFCHR;
    return 0;
}

int _isatty(int) { return 1; }

// abort() is linked in behind the stdio machinery; nothing here raises a signal or exits.
int _getpid() { return 1; }

int _kill(int, int) {
    errno = EINVAL;
    return -1;
}

[[noreturn]] void _exit(int) {
    for (;;) zel::ZelIdle();
}

}  // extern "C"
