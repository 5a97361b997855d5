// The board: an ARM926EJ-S core on the CPU engine, the memories of the chip, and the models of
// the peripherals that the firmware touches. It boots from the reset vector and runs until an
// end condition; any access that no model serves stops it with a fault report.
#pragma once

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "emulator/core/interrupt_line.h"
#include "emulator/i2c/clock_chip_bus.h"
#include "emulator/peripherals/aic.h"
#include "emulator/console/console_input.h"
#include "emulator/console/console_output.h"
#include "emulator/peripherals/dbgu.h"
#include "emulator/peripherals/eefc.h"
#include "emulator/image/elf_image.h"
#include "emulator/debug/gdb_stub.h"
#include "emulator/i2c/faulty_bus.h"
#include "emulator/peripherals/flash_store.h"
#include "emulator/machine/boot_bus.h"
#include "emulator/machine/debug_stops.h"
#include "emulator/machine/flash_access.h"
#include "emulator/machine/i2c_wires.h"
#include "emulator/machine/idle_detector.h"
#include "emulator/machine/loop_state.h"
#include "emulator/peripherals/pio.h"
#include "emulator/peripherals/pit.h"
#include "emulator/peripherals/pmc.h"
#include "emulator/boot/rom_monitor.h"
#include "emulator/peripherals/rstc.h"
#include "emulator/machine/stack_meter.h"
#include "emulator/machine/watch_rewind.h"
#include "emulator/peripherals/twi.h"
#include "emulator/core/virtual_clock.h"
#include "emulator/peripherals/wdt.h"
#include "emulator/wires/wire_recorder.h"

namespace sim::emu {

struct RunLimits {
    std::optional<std::uint64_t> stopAt;  // virtual time at which the run ends
    bool endWhenInputIdle = false;        // end once the firmware took no input byte for 2 s
    bool realtime = false;                // pace virtual time to the wall clock
    bool allowResets = false;             // a watchdog reset restarts the board, not a fault
    const volatile std::sig_atomic_t* interrupted = nullptr;
    // How often the run looks at the host (console, signals, pacing); a program on the other
    // end of a pseudo-terminal waits for answers, and gets them sooner with a shorter slice.
    std::uint64_t sliceTicks = VirtualClock::kTicksPerSecond / 100;
};

enum class Ending { TimeLimit, InputIdle, Interrupted, Fault, Trap, HostError };

// Where a fault happened, as far as it is known.
struct FaultSite {
    std::optional<std::uint32_t> address;     // the accessed address
    std::optional<std::string> registerName;  // "TWI + 0x34" for a peripheral's register
    std::optional<std::uint32_t> pc;          // the faulting instruction
};

struct RunResult {
    Ending ending = Ending::TimeLimit;
    std::string detail;  // the fault, the trap or the host error
    FaultSite site;      // for a fault
};

class Board : public gdb::Target, private BoardPort {
public:
    static constexpr std::uint64_t kInputLingerTicks = 2 * VirtualClock::kTicksPerSecond;

    // The flash holds the image's bytes (ELF segments, or the one segment of a raw image) with
    // the boot-from-flash bit set.
    Board(const std::vector<ElfSegment>& image, std::vector<StackRegion> stacks,
          ConsoleOutput& output, ConsoleInput& input, ClockChipBus& bus, bool traceI2c,
          std::vector<I2cFault> i2cFaults = {});
    ~Board() override;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Empty when the board is ready to run; else why it cannot (the image does not fit, ...).
    const std::string& setupError() const { return setupError_; }

    RunResult run(const RunLimits& limits);

    std::uint64_t instructions() const { return instructions_; }
    std::uint64_t virtualTime() const { return clock_.now(); }
    unsigned resets() const { return resets_; }
    unsigned watchdogResets() const { return watchdogResets_; }
    std::uint64_t fastForwards() const { return fastForwards_; }
    // Virtual time that the core spent asleep in wait for interrupt.
    std::uint64_t asleepTime() const { return asleepTicks_; }
    const Dbgu& dbgu() const { return dbgu_; }
    // Before run: how the console input's bytes reach the DBGU's receiver.
    void setInputPace(InputPace pace) { dbgu_.setInputPace(pace); }
    const std::vector<StackReport>& stacks() const { return stackMeter_.reports(); }
    const Twi& twi() const { return twi_; }
    // A debugger takes over: the board halts at its reset vector and runs as it says.
    void attachDebugger(gdb::Stub* stub) { debugger_ = stub; }

    // gdb::Target: what the debugger sees of the halted board.
    std::uint32_t registerValue(unsigned number) override;
    void setRegister(unsigned number, std::uint32_t value) override;
    bool peekMemory(std::uint32_t address, std::size_t length,
                    std::vector<std::uint8_t>& bytes) override;
    bool pokeMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) override;
    std::uint64_t virtualTimeNs() const override;
    std::uint64_t instructionCount() const override { return instructions_; }
    void watchMemory() override;

    // Called with every I2C transfer as it ends.
    void onI2cTransfer(std::function<void(const I2cTransfer&)> observer) {
        twi_.onTransfer(std::move(observer));
    }
    const I2cWires& wires() const { return wires_; }
    // Before run: every model's drive of the recorded wires goes to the recorder, which is
    // settled as the run goes and at its end.
    void recordWires(WireRecorder& recorder);
    // The internal flash as the flash controller keeps it; loaded with the image's bytes, the
    // boot-from-flash bit set.
    FlashStore& flashStore() { return flashStore_; }
    const FlashStore& flashStore() const { return flashStore_; }
    // The flash controller, for a host that writes the latch buffer and the commands itself
    // (the ROM's boot program).
    Eefc& flashController() { return eefc_; }
    // Before run: the flash is the one of a flash file instead, and every change that the flash
    // controller makes is saved there. With GPNVM 3 clear the ROM's boot program runs, with the
    // given faults (tests).
    void useFlashFile(std::string path, const FlashStore& content, MonitorFaults faults);

private:
    struct MmioRegion {
        Board* board;
        std::uint32_t base;
    };

    // The engine's hooks (board.cpp).
    static void onCode(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
    static bool onInvalidMemory(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                                std::int64_t value, void* user);
    static void onInterrupt(uc_engine* uc, std::uint32_t number, void* user);
    static bool onInvalidInstruction(uc_engine* uc, void* user);
    static std::uint64_t onMmioRead(uc_engine* uc, std::uint64_t offset, unsigned size, void* user);
    static void onMmioWrite(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                            void* user);

    // What one model's signals do to the others (board_wiring.cpp).
    void wireModels();
    // Brings the models up to the present and writes the wires as far as they are drawn.
    void settleWires();
    // Why no interrupt could ever wake the core from a wait for interrupt; empty when one can.
    std::string wakeFault() const;

    // The engine's set-up, power-on and the core's registers (board.cpp).
    bool setUpEngine();
    bool loadFlash(const std::vector<ElfSegment>& image);
    void powerOn();
    void resetBoard();
    std::uint32_t readRegister(int id) const;
    void writeRegister(int id, std::uint32_t value);
    void enterException(std::uint32_t vector, std::uint32_t mode, std::uint32_t returnAddress);

    // The peripherals' registers, fast-forward, faults and the run's end (board.cpp).
    Peripheral* peripheralAt(std::uint32_t address);
    // poll: the read counts for fast-forward (the processor's reads, not the boot program's).
    std::uint32_t mmioRead(std::uint32_t address, unsigned size, bool poll = true);
    void mmioWrite(std::uint32_t address, unsigned size, std::uint32_t value);
    void statusPolled(std::uint32_t address, const Reply& reply);
    // The polling loop at the present read keeps nothing of the values that moved in its streak.
    bool loopKeepsNothingOfWhatMoved();
    // The first event of a model after now, or `limit` when none comes before it.
    std::uint64_t nextEventBefore(std::uint64_t limit);
    void fastForward();
    void fault(bool write, unsigned size, std::uint32_t address, std::uint64_t value,
               const std::string& why);
    void stopWith(Ending ending, std::string detail, FaultSite site = {});
    void stopEngine();
    bool waitsForInterrupt(std::uint32_t pc) const;
    // Brings the models up to now (their lines with them) and notes their next event.
    void refreshModels();
    // The core takes the IRQ before the instruction at `at` (board_interrupts.cpp).
    void takeInterrupt(std::uint32_t at);
    // Asleep in wait for interrupt: virtual time goes from one model event to the next until
    // nIRQ is asserted or the check point comes.
    void sleepUntilInterrupt();
    bool interruptsMayCome() const;
    std::uint64_t nextCheckpoint(const RunLimits& limits) const;

    // The steps of the run (board.cpp): a slice of the processor or the boot program up to
    // the next check point, what it left behind, and the ends of the run.
    struct Slice {
        uc_err error = UC_ERR_OK;
        bool stepped = false;            // a single step for the debugger
        bool monitor = false;            // the ROM's boot program ran, not the processor
        bool returnedToMonitor = false;  // code that G called returned
        bool slept = false;              // the core slept in wait for interrupt
        bool stepRan = false;            // the step's instruction ran
    };
    Slice runSlice(const RunLimits& limits);
    // Undoes the flash stores, drops stale decoded code, rewinds a watched instruction.
    void settleAfterSlice();
    // Why the engine stopped by itself, the stacks' paint, a TWI fault seen in time.
    void noteWhyTheSliceEnded(const Slice& slice);
    // False when the run ends: it does not expect resets.
    bool takeWatchdogReset(const RunLimits& limits);
    // The flash file, the console, the debugger; false when the run ends.
    bool serveHost(bool stepped);
    // The limits of the run that hold now: interrupted, the time limit, the idle input.
    std::optional<RunResult> endOfRun(const RunLimits& limits) const;
    void paceToWallClock(std::chrono::steady_clock::time_point wallStart) const;

    // The debugger's side (board_debug.cpp): breakpoints, watchpoints, the halted board.
    static void onSramAccess(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                             std::int64_t value, void* user);
    // Serves the debugger while the board is halted; false when the run is to end.
    bool serveDebugger(int signal, const std::string& extra);
    void rewindWatchedInstruction();

    // The boot program's side (board_monitor.cpp): its bus, its time slices, the hand-over.
    bool stopped() const override;
    std::uint32_t readPeripheral(std::uint32_t address, unsigned size) override;
    void writePeripheral(std::uint32_t address, unsigned size, std::uint32_t value) override;
    void refuse(bool write, unsigned size, std::uint32_t address, std::uint32_t value,
                const std::string& why) override;
    uc_err runMonitor();
    void startProcessorAt(std::uint32_t address);
    void returnToMonitor();
    bool mapBootMemory();
    void saveFlashIfChanged();
    std::string codeLocation() const;

    VirtualClock clock_;
    ConsoleOutput& output_;
    ConsoleInput& input_;
    ClockChipBus& bus_;
    FaultyBus faultyBus_;

    FlashStore flashStore_;
    Pmc pmc_;
    Wdt wdt_;
    Rstc rstc_;
    Aic aic_;
    // Source 1: the system controller's peripherals share it.
    WiredOr systemInterrupts_;
    Pit pit_;
    Pio pioA_;
    Pio pioB_;
    Dbgu dbgu_;
    Twi twi_;
    I2cWires wires_;
    Eefc eefc_;
    std::vector<Peripheral*> peripherals_;
    // The models that a peripheral reset (RSTC_CR PERRST) restarts.
    std::vector<Peripheral*> peripheralResetDomain_;
    IdleDetector idle_;
    LoopState loopState_;

    FlashAccess flashAccess_;
    bool flashChanged_ = false;  // commands changed the flash: decoded instructions are stale
    bool monitorRunning_ = false;
    bool monitorCalled_ = false;  // the processor runs code that the monitor called with G
    bool flashAtZero_ = true;     // address 0 shows the flash (GPNVM 3 set), else the ROM
    std::optional<std::string> flashFile_;
    FlashStore savedFlash_;           // as the flash file has it
    bool flashMaybeChanged_ = false;  // a flash command ran since the last save
    std::vector<std::uint8_t> rom_;
    std::vector<std::uint8_t> sram_;
    StackMeter stackMeter_;
    // The ROM's boot program and the bus it reaches the chip through.
    BootBus bootBus_{*this, sram_, rom_, flashStore_, eefc_, flashAtZero_};
    RomMonitor monitor_{bootBus_, clock_, MonitorFaults{}};

    uc_engine* uc_ = nullptr;
    uc_context* powerOnContext_ = nullptr;
    MmioRegion systemController_{this, 0};
    MmioRegion twiBlock_{this, 0};
    std::string setupError_;

    std::uint64_t checkpoint_ = 0;
    std::uint64_t instructions_ = 0;
    std::uint64_t lastAddress_ = 0;
    std::uint64_t fastForwards_ = 0;
    // The first model event after the last refresh; at or past it the models are refreshed.
    std::uint64_t nextModelEvent_ = 0;
    bool irqAsserted_ = false;  // the AIC's nIRQ
    std::optional<std::uint32_t> interruptBefore_;  // the instruction that an IRQ comes before
    bool asleep_ = false;
    std::uint64_t asleepTicks_ = 0;
    unsigned resets_ = 0;
    unsigned watchdogResets_ = 0;
    bool resetPending_ = false;
    bool engineStopAsked_ = false;
    std::optional<RunResult> stopped_;

    WireRecorder* wireRecorder_ = nullptr;
    gdb::Stub* debugger_ = nullptr;
    bool watching_ = false;
    DebugStops debugStops_;
    WatchRewind watchRewind_;
    std::chrono::steady_clock::duration haltedFor_{};  // wall time spent halted
};

}  // namespace sim::emu
