// The board's wiring: what a model's signals do to the other models and to the board. The
// models only raise their signals; this file alone decides who hears them.
#include "emulator/machine/board.h"

#include <algorithm>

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
