// emulate: runs an AT91SAM9XE512 firmware image unchanged on a model of the board.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/command_line.h"
#include "cli/i2c_trace.h"
#include "emulator/wires/vcd_writer.h"
#include "emulator/image/bin_image.h"
#include "emulator/machine/board.h"
#include "emulator/i2c/clock_chip_bus.h"
#include "emulator/console/console_input.h"
#include "emulator/console/console_output.h"
#include "emulator/console/console_pty.h"
#include "emulator/image/elf_image.h"
#include "emulator/image/file_bytes.h"
#include "emulator/image/held_flash_file.h"
#include "emulator/debug/gdb_stub.h"
#include "emulator/report/json_report.h"
#include "emulator/host/options.h"
#include "emulator/report/report.h"
#include "emulator/machine/stack_watch.h"
#include "emulator/console/terminal_mode.h"
#include "pcf8563/image.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onSignal(int) { interrupted = 1; }

int cannotRun(const std::string& why) {
    std::fprintf(stderr, "emulate: %s\n", why.c_str());
    return sim::emu::kExitCannotRun;
}

// The line that names the program holding the chip's image, once for each time the chip stays
// busy. On a raw terminal the line of its own begins below what the console wrote, and a line
// feed alone would not return the cursor.
void tellChipBusy(const std::string& image, const std::string& holder) {
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    std::fprintf(stderr, "%semulate: the clock chip did not answer: its image %s is held by %s%s",
                 terminal ? "\r\n" : "", image.c_str(), holder.c_str(), terminal ? "\r\n" : "\n");
    std::fflush(stderr);
}

// The clock chip on bus 0, as its image file has it; a missing file is a fresh chip, saved
// at once so that the file exists. The default image's folder is made; a folder named by the
// user must exist.
bool attachChip(const sim::emu::Options& options, sim::emu::ClockChipBus& bus, std::string& error) {
    if (options.noRtc) {
        return true;
    }
    const bool defaultImage = !options.rtcImage;
    const std::string image = defaultImage ? sim::defaultImagePath() : *options.rtcImage;
    bus.onBusy([image](const std::string& holder) { tellChipBusy(image, holder); });
    return bus.attach(image, defaultImage, error);
}

// What the flash holds: the image's bytes (an ELF's segments and its painted stacks, or a raw
// image), or nothing when the board boots from a flash file.
bool loadImage(const sim::emu::Options& options, std::vector<sim::emu::ElfSegment>& segments,
               std::vector<sim::emu::StackRegion>& stacks, std::string& error) {
    using namespace sim::emu;
    if (options.flashFile) {
        return true;
    }
    if (isBinImagePath(options.image)) {
        std::optional<std::vector<ElfSegment>> bin = loadBinImage(options.image, error);
        if (bin) {
            segments = std::move(*bin);
        }
        return bin.has_value();
    }
    const std::optional<ElfImage> image = ElfImage::load(options.image, error);
    if (!image) {
        return false;
    }
    stacks = findStacks(*image, error);
    if (!error.empty()) {
        error = options.image + ": cannot load the image: " + error;
        return false;
    }
    segments = image->segments();
    return true;
}

bool isRegularFile(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The board's console line and what kind of host is on its other end.
struct Console {
    std::unique_ptr<sim::emu::ConsoleInput> input;
    std::unique_ptr<sim::emu::ConsoleOutput> output;
    std::unique_ptr<sim::emu::ConsolePty> pty;
    bool inputCanEnd = true;
    bool terminal = false;  // a person at a terminal, who gets real time
};

// On a pseudo-terminal, a client comes and goes: the line never ends by itself.
bool openPtyConsole(Console& console, std::string& error) {
    using namespace sim::emu;
    console.pty = ConsolePty::open(error);
    if (!console.pty) {
        return false;
    }
    console.input = std::make_unique<StreamInput>(console.pty->masterFd());
    console.output = std::make_unique<ConsoleOutput>(console.pty->masterFd());
    console.inputCanEnd = false;
    return true;
}

// A script, given or on a redirected standard input: the run is deterministic.
bool openScriptConsole(const sim::emu::Options& options, Console& console, std::string& error) {
    using namespace sim::emu;
    std::vector<std::uint8_t> bytes;
    const std::string path = options.input ? *options.input : "/dev/stdin";
    if (!readFileBytes(path, kLargestInputFile, bytes, error)) {
        return false;
    }
    console.input = std::make_unique<ScriptInput>(std::move(bytes));
    console.output = std::make_unique<ConsoleOutput>(stdout);
    return true;
}

// Standard input as it delivers: a terminal (a person) or a pipe.
void openStreamConsole(Console& console) {
    using namespace sim::emu;
    console.input = std::make_unique<StreamInput>(STDIN_FILENO);
    console.output = std::make_unique<ConsoleOutput>(stdout);
    console.terminal = ::isatty(STDIN_FILENO) != 0;
    console.inputCanEnd = !console.terminal;
}

bool openConsole(const sim::emu::Options& options, Console& console, std::string& error) {
    if (options.pty) {
        return openPtyConsole(console, error);
    }
    if (options.input || isRegularFile(STDIN_FILENO)) {
        return openScriptConsole(options, console, error);
    }
    openStreamConsole(console);
    return true;
}

// Every I2C transfer into the trace file, at its virtual time.
bool traceI2c(const std::string& path, sim::emu::Board& board, sim::cli::I2cTraceFile& trace,
              std::string& error) {
    if (!trace.open(path, error)) {
        return false;
    }
    board.onI2cTransfer([&trace](const sim::emu::I2cTransfer& transfer) {
        trace.write({sim::emu::VirtualClock::toNanoseconds(transfer.at), transfer.address,
                     transfer.acknowledged, transfer.written, transfer.read});
    });
    return true;
}

// The board starts halted once a debugger has connected.
bool waitForDebugger(std::uint16_t port, sim::emu::Board& board, sim::emu::gdb::Stub& debugger,
                     std::string& error) {
    if (!debugger.listen(port, error)) {
        return false;
    }
    std::fprintf(stderr, "emulate: waiting for gdb on 127.0.0.1:%u\n", static_cast<unsigned>(port));
    if (!debugger.accept(error)) {
        return false;
    }
    board.attachDebugger(&debugger);
    // A signal ends the run while the board is halted too.
    debugger.stopWhen(&interrupted);
    return true;
}

// Whether the board leaves reset, and why not.
enum class Start { Run, Interrupted, Failed };

// The board leaves reset once a terminal program has opened the console, so that it sees the
// board's first bytes; the clock chip, which counted on meanwhile, is read again then.
Start waitForTerminal(const sim::emu::Options& options, Console& console,
                      sim::emu::ClockChipBus& bus, std::string& error) {
    if (!console.pty || options.noWait) {
        return Start::Run;
    }
    if (!console.pty->waitForClient(&interrupted)) {
        return Start::Interrupted;
    }
    return attachChip(options, bus, error) ? Start::Run : Start::Failed;
}

sim::emu::RunLimits runLimits(const sim::emu::Options& options, const Console& console) {
    using namespace sim::emu;
    RunLimits limits;
    limits.stopAt = options.stopAt;
    // A person at the debugger decides when the run ends, not the end of the input.
    limits.endWhenInputIdle = !options.stopAt && console.inputCanEnd && !options.gdbPort;
    limits.realtime = options.realtime || console.terminal || options.pty;
    limits.allowResets = options.allowResets;
    if (console.pty) {
        // A program on the pseudo-terminal waits for answers: look at the host more often.
        limits.sliceTicks = VirtualClock::kTicksPerSecond / 1000;
    }
    limits.interrupted = &interrupted;
    return limits;
}

}  // namespace

int main(int argc, char* argv[]) {
    using namespace sim::emu;
    std::string error;
    const std::optional<Options> options = parseOptions(argc, argv, error);
    if (!options) {
        return sim::cli::usageError("emulate", error);
    }
    if (options->help) {
        sim::cli::printHelp("emulate", usageText());
        return kExitOk;
    }

    std::vector<ElfSegment> segments;
    std::vector<StackRegion> stacks;
    if (!loadImage(*options, segments, stacks, error)) {
        return cannotRun(error);
    }
    // Held to the end of the run: no other board runs from it meanwhile.
    FlashStore flash;
    HeldFlashFile flashFile;
    if (options->flashFile && !flashFile.open(*options->flashFile, options->erase, flash, error)) {
        return cannotRun(error);
    }
    auto bus = std::make_unique<ClockChipBus>();
    if (!attachChip(*options, *bus, error)) {
        return cannotRun(error);
    }

    Console console;
    if (!openConsole(*options, console, error)) {
        return cannotRun(error);
    }
    Board board(segments, std::move(stacks), *console.output, *console.input, *bus, false,
                options->i2cFaults);
    if (!board.setupError().empty()) {
        return cannotRun(options->image + ": cannot start the board: " + board.setupError());
    }
    board.setInputPace(options->inputPace);
    if (options->flashFile) {
        board.useFlashFile(flashFile.target(), flash,
                           MonitorFaults{options->monitorDropReply, options->monitorFlipByte,
                                         options->monitorDropReplyAfter});
        board.flashController().setBusyFactor(options->flashBusyFactor);
    }
    sim::cli::I2cTraceFile trace;
    if (options->traceI2c && !traceI2c(*options->traceI2c, board, trace, error)) {
        return cannotRun(error);
    }
    VcdWriter vcd(options->vcdTicks);
    WireRecorder wireRecorder(vcd);
    if (options->vcd) {
        const std::string firmware =
            options->flashFile ? "the flash file " + *options->flashFile : options->image;
        if (!vcd.open(*options->vcd, firmware, error)) {
            return cannotRun(error);
        }
        board.recordWires(wireRecorder);
    }
    sim::emu::gdb::Stub debugger;
    if (options->gdbPort && !waitForDebugger(*options->gdbPort, board, debugger, error)) {
        return cannotRun(error);
    }

    for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        std::signal(stop, onSignal);
    }
    // A closed console pipe ends the run through a failed write, with the terminal restored.
    std::signal(SIGPIPE, SIG_IGN);
    const RunLimits limits = runLimits(*options, console);
    if (console.pty) {
        std::fprintf(stderr, "console: %s\n", console.pty->path().c_str());
        std::fflush(stderr);
    }
    const Start start = waitForTerminal(*options, console, *bus, error);
    if (start == Start::Failed) {
        return cannotRun(error);
    }
    const auto started = std::chrono::steady_clock::now();
    RunResult result;
    {
        TerminalMode raw(console.terminal ? STDIN_FILENO : -1);
        // A signal while the board was held in reset ends the run before its first instruction.
        result = start == Start::Run ? board.run(limits) : RunResult{Ending::Interrupted, {}, {}};
    }
    const double hostSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!console.pty && console.output->bytesSent() > 0 && ::isatty(STDOUT_FILENO) != 0) {
        // The console line may be unfinished; the report starts on a line of its own.
        std::fputs("\r\n", stdout);
        std::fflush(stdout);
    }
    printReport(stderr, board, result, hostSeconds);
    int status = exitStatus(board, result);
    if (!vcd.close(board.virtualTime(), error)) {
        std::fprintf(stderr, "emulate: %s\n", error.c_str());
        status = kExitCannotRun;
    }
    debugger.exited(status);
    if (options->reportPath) {
        const std::string report = jsonReport(board, result, hostSeconds, status);
        if (!writeJsonReport(*options->reportPath, report, error)) {
            std::fprintf(stderr, "emulate: %s\n", error.c_str());
            status = kExitCannotRun;
        }
    }
    return status;
}
