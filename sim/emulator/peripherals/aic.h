// Advanced interrupt controller: the sources' lines come in, nIRQ goes to the core. Reading
// AIC_IVR enters an interrupt (the highest-priority pending, enabled source, or the spurious
// vector) and pushes its level on the priority stack; AIC_EOICR pops it. Only a higher
// priority asserts nIRQ while a level is on the stack.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "emulator/core/interrupt_line.h"
#include "emulator/core/memory_map.h"
#include "emulator/peripherals/register_table.h"

namespace sim::emu {

class Aic final : public Peripheral {
public:
    static constexpr std::uint32_t kBase = 0xFFFF'F000;
    static constexpr unsigned kSources = 32;
    static constexpr std::uint32_t kSmr = 0x000;  // AIC_SMR(n) at kSmr + 4 n
    static constexpr std::uint32_t kSvr = 0x080;  // AIC_SVR(n) at kSvr + 4 n
    static constexpr std::uint32_t kIvr = 0x100;
    static constexpr std::uint32_t kIsr = 0x108;
    static constexpr std::uint32_t kIpr = 0x10C;
    static constexpr std::uint32_t kImr = 0x110;
    static constexpr std::uint32_t kCisr = 0x114;
    static constexpr std::uint32_t kIecr = 0x120;
    static constexpr std::uint32_t kIdcr = 0x124;
    static constexpr std::uint32_t kIccr = 0x128;
    static constexpr std::uint32_t kIscr = 0x12C;
    static constexpr std::uint32_t kEoicr = 0x130;
    static constexpr std::uint32_t kSpu = 0x134;
    static constexpr std::uint32_t kDcr = 0x138;

    static constexpr std::uint32_t kSmrPriorMask = 0x7;
    static constexpr unsigned kSmrSrctypeLow = 5;
    static constexpr std::uint32_t kSmrSrctypeMask = 0x3U << kSmrSrctypeLow;
    // Internal sources: SRCTYPE 0 or 2 is level-sensitive, 1 or 3 edge-triggered.
    static constexpr std::uint32_t kSmrEdge = bit(kSmrSrctypeLow);
    static constexpr std::uint32_t kCisrNfiq = bit(0);
    static constexpr std::uint32_t kCisrNirq = bit(1);
    static constexpr std::uint32_t kDcrProt = bit(0);
    static constexpr std::uint32_t kDcrGmsk = bit(1);
    static constexpr unsigned kSourceFiq = 0;
    // The sources whose peripherals the board models; the others cannot be enabled or set.
    static constexpr std::uint32_t kModelledSources =
        bit(kPeripheralIdSysc) | bit(kPeripheralIdTwi);
    static constexpr unsigned kStackDepth = 8;  // one level for each priority

    Aic();

    std::string_view name() const override { return "AIC"; }
    std::uint32_t base() const override { return kBase; }
    std::uint32_t span() const override { return 0x200; }
    Reply read(std::uint32_t offset) override;
    Reply write(std::uint32_t offset, std::uint32_t value) override;
    void reset() override;

    // A source's line from its peripheral (the board's wiring drives it).
    void setSourceLevel(unsigned source, bool high);
    // nIRQ to the core: a pending, enabled source of a priority above the present level.
    InterruptLine irq;
    // The sources enabled in AIC_IMR.
    std::uint32_t enabledSources() const { return imr_; }
    // DCR GMSK masks nIRQ whatever is pending.
    bool globallyMasked() const { return (dcr_ & kDcrGmsk) != 0; }

private:
    struct Level {
        std::optional<unsigned> source;  // none for a spurious entry
        int priority;                    // the level that the entry holds
    };

    static const RegisterTable<Aic>& registers();
    bool edgeTriggered(unsigned source) const { return (smr_[source] & kSmrEdge) != 0; }
    unsigned priority(unsigned source) const { return smr_[source] & kSmrPriorMask; }
    int currentLevel() const;
    std::uint32_t pending() const;
    // The source that an IVR read now enters: the highest priority above the present level,
    // the lowest number among equals; none when the read is spurious.
    std::optional<unsigned> sourceToEnter() const;
    void updateIrq();
    Reply readSourceRegister(std::uint32_t offset);
    Reply writeSourceRegister(std::uint32_t offset, std::uint32_t value);
    // The vector of what an IVR read enters now, without its effects.
    std::uint32_t vectorOf(std::optional<unsigned> source) const;
    std::optional<Reply> enter(std::optional<unsigned> source);

    Reply readIvr();
    Reply writeIvr(std::uint32_t value);
    std::string ivrWriteRefused(std::uint32_t value) const;
    Reply readIpr();
    Reply readCisr();
    Reply readIsr();
    Reply enable(std::uint32_t value);
    Reply disable(std::uint32_t value);
    Reply clearEdges(std::uint32_t value);
    Reply setEdges(std::uint32_t value);
    Reply endOfInterrupt(std::uint32_t value);
    Reply writeDcr(std::uint32_t value);

    std::array<std::uint32_t, kSources> smr_{};
    std::array<std::uint32_t, kSources> svr_{};
    std::uint32_t imr_ = 0;
    std::uint32_t spu_ = 0;
    std::uint32_t dcr_ = 0;
    std::uint32_t levels_ = 0;       // bit n: source n's line is high
    std::uint32_t edgesLatched_ = 0;  // bit n: a rising edge of source n waits
    std::array<Level, kStackDepth> stack_{};
    unsigned depth_ = 0;
    // In protect mode, what the last IVR read showed: the IVR write enters it.
    std::optional<std::optional<unsigned>> shownInProtectMode_;
};

}  // namespace sim::emu
