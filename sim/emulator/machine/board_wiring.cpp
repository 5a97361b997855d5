// The board's wiring: what a model's signals do to the other models and to the board. The
// models only raise their signals; this file alone decides who hears them.
#include "emulator/machine/board.h"

#include <algorithm>

#include "emulator/core/memory_map.h"
#include "emulator/core/text.h"

namespace sim::emu {

void Board::wireModels() {
    pioA_.attach(&wires_);
    peripheralResetDomain_ = {&twi_, &pioA_, &pioB_};

    // A fetch from the flash must keep its access time at the present clock, wait states and
    // controller state: each change is checked at the next fetch.
    pmc_.clockChanged.connect([this] { flashAccess_.recheckFetches(); });
    eefc_.waitStatesChanged.connect([this] { flashAccess_.recheckFetches(); });
    eefc_.commandWritten.connect([this] {
        flashAccess_.recheckFetches();
        flashMaybeChanged_ = true;
        if (eefc_.takeChanged()) {
            // The run stops before the next instruction to drop the decoded instructions.
            flashChanged_ = true;
        }
    });

    // Interrupt requests: the system controller's peripherals share source 1, the TWI has 11;
    // the AIC's nIRQ goes to the core, which looks at it between two instructions.
    systemInterrupts_.attach(pit_.interrupt);
    systemInterrupts_.attach(dbgu_.interrupt);
    systemInterrupts_.output().connect(
        [this](bool high) { aic_.setSourceLevel(kPeripheralIdSysc, high); });
    twi_.interrupt.connect([this](bool high) { aic_.setSourceLevel(kPeripheralIdTwi, high); });
    aic_.irq.connect([this](bool high) { irqAsserted_ = high; });

    rstc_.processorResetRequested.connect([this] {
        resetPending_ = true;
        stopEngine();
    });
    rstc_.peripheralResetRequested.connect([this] {
        for (Peripheral* peripheral : peripheralResetDomain_) {
            peripheral->reset();
        }
        wires_.reset();
    });
}

std::string Board::wakeFault() const {
    if (aic_.globallyMasked()) {
        return "AIC_DCR GMSK masks the interrupt line: the core would never wake";
    }
    const std::uint32_t enabled = aic_.enabledSources() & Aic::kModelledSources;
    if (enabled == 0) {
        return "no interrupt source is enabled in the AIC (AIC_IMR " +
               hex32(aic_.enabledSources()) + "): the core would never wake";
    }
    const bool systemCanAssert = (enabled & bit(kPeripheralIdSysc)) != 0 &&
                                 (pit_.interruptEnabled() || dbgu_.interruptsEnabled());
    const bool twiCanAssert = (enabled & bit(kPeripheralIdTwi)) != 0 && twi_.interruptsEnabled();
    if (!systemCanAssert && !twiCanAssert) {
        return "no peripheral of the sources enabled in the AIC (AIC_IMR " +
               hex32(aic_.enabledSources()) +
               ") enables an interrupt of its own (PIT_MR PITIEN, DBGU_IMR, TWI_IMR): the core "
               "would never wake";
    }
    return {};
}

void Board::recordWires(WireRecorder& recorder) {
    wireRecorder_ = &recorder;
    // One slave drives SDA, whether the TWI's bytes or the PIO's clocks move it.
    WireDrive& slaveSda = recorder.driver(Wire::Twd);
    twi_.drawOn(I2cDrives{.masterScl = &recorder.driver(Wire::Twck),
                          .masterSda = &recorder.driver(Wire::Twd),
                          .slaveScl = &recorder.driver(Wire::Twck),
                          .slaveSda = &slaveSda});
    wires_.drawOn(recorder.driver(Wire::Twck), recorder.driver(Wire::Twd), slaveSda);
    dbgu_.drawOn(recorder.driver(Wire::Dtxd), recorder.driver(Wire::Drxd));
}

void Board::settleWires() {
    if (wireRecorder_ == nullptr) {
        return;
    }
    nextEventBefore(clock_.now());
    wireRecorder_->settle(std::min({clock_.now(), twi_.drawnBefore(), dbgu_.drawnBefore()}));
}

}  // namespace sim::emu
