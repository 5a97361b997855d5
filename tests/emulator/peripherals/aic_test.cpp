// The interrupt controller: nIRQ from its sources' lines, the priority stack of IVR and
// EOICR, spurious entries, edge and level sources, protect mode and the refusals.
#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "emulator/peripherals/aic.h"
#include "model_test_support.h"

namespace {

using namespace sim::emu;
using namespace model_test;

// Drives an interrupt controller through its registers and source lines, and checks the nIRQ
// output, the vectors it hands out and its status registers. The fixture gives every source a
// vector of its own, so the value read from IVR tells which source was entered. A typical test
// sets up a source, raises its line, enters by reading IVR and leaves by writing EOICR. Entries
// and ends have to pair up, because the priority stack carries over from step to step within a
// test. Two parameterised suites repeat one sequence over pairs of priorities and over source
// types.
constexpr unsigned kSysc = kPeripheralIdSysc;
constexpr unsigned kTwi = kPeripheralIdTwi;
// Lies far from the values vectorOf gives, so a read of IVR that entered nothing cannot pass for a
// real source.
constexpr std::uint32_t kSpuriousVector = 0x5E5E'0000;

// Vectors are 16 bytes apart and so differ for every source: source 1 gives 0x00201010, source 2
// gives 0x00201020.
std::uint32_t vectorOf(unsigned source) { return 0x0020'1000 + source * 0x10; }

class AicTest : public ::testing::Test {
protected:
    // Only the vectors are written here. The sources stay disabled until a test writes IECR, and a
    // reset of the controller wipes the vectors again.
    AicTest() {
        for (unsigned source = 0; source < Aic::kSources; ++source) {
            mustWrite(aic, Aic::kSvr + 4 * source, vectorOf(source));
        }
        mustWrite(aic, Aic::kSpu, kSpuriousVector);
    }
    // The mode goes in before the enable, so the source is never live with an old priority or
    // type. Neither value is masked, so the caller must keep both within their fields. The default
    // type 0 is a level source.
    void setSource(unsigned source, std::uint32_t priority, std::uint32_t type = 0) {
        mustWrite(aic, Aic::kSmr + 4 * source, (type << Aic::kSmrSrctypeLow) | priority);
        mustWrite(aic, Aic::kIecr, bit(source));
    }
    // Outside protect mode this read has an effect: it pushes a level on the priority stack, even
    // when the answer is the spurious vector. In protect mode it only shows the vector, and a
    // write of IVR does the entering.
    std::uint32_t enter() { return mustRead(aic, Aic::kIvr); }
    // Ends the innermost entry, a spurious one included, and leaves the levels below it in place.
    void end() { mustWrite(aic, Aic::kEoicr, 0); }

    Aic aic;
};

TEST_F(AicTest, LevelSourceAssertsIrqUntilEnteredAndAgainAfterEoicrWhileItsLineIsHigh) {
    setSource(kSysc, 3);
    EXPECT_FALSE(aic.irq.high());
    aic.setSourceLevel(kSysc, true);
    EXPECT_TRUE(aic.irq.high());
    EXPECT_EQ(mustRead(aic, Aic::kIpr), bit(kSysc));
    EXPECT_EQ(mustRead(aic, Aic::kCisr), Aic::kCisrNirq);
    EXPECT_EQ(enter(), vectorOf(kSysc));
    EXPECT_EQ(mustRead(aic, Aic::kIsr), kSysc);
    EXPECT_FALSE(aic.irq.high()) << "its own level is on the stack";
    EXPECT_EQ(mustRead(aic, Aic::kIpr), bit(kSysc)) << "a level source stays pending";
    end();
    EXPECT_TRUE(aic.irq.high()) << "still high after EOICR: it interrupts again";
    EXPECT_EQ(enter(), vectorOf(kSysc));
    // The line drops while the handler is still running, so this time the EOICR finds nothing
    // pending. In the first round the line stayed up and the same write brought irq back.
    aic.setSourceLevel(kSysc, false);
    end();
    EXPECT_FALSE(aic.irq.high());
    EXPECT_EQ(mustRead(aic, Aic::kIpr), 0U);
}

TEST_F(AicTest, OnlyEnabledSourcesAssertIrqAndOnlyModelledOnesCanBeEnabled) {
    // No setSource call comes first: the line goes up on a source that is still disabled.
    aic.setSourceLevel(kTwi, true);
    EXPECT_EQ(mustRead(aic, Aic::kIpr), bit(kTwi)) << "pending whether enabled or not";
    EXPECT_FALSE(aic.irq.high());
    EXPECT_EQ(enter(), kSpuriousVector) << "a disabled source is not entered";
    // The spurious read took a level too, so it is ended before the source is enabled.
    end();
    mustWrite(aic, Aic::kIecr, bit(kTwi));
    EXPECT_EQ(mustRead(aic, Aic::kImr), bit(kTwi));
    EXPECT_TRUE(aic.irq.high());
    mustWrite(aic, Aic::kIdcr, 0xFFFF'FFFF);  // every source off, as start-up code does
    EXPECT_EQ(mustRead(aic, Aic::kImr), 0U);
    EXPECT_FALSE(aic.irq.high());
    // These two use write directly because the refusal is the expected result. The text names just
    // the offending bits: bit 2 is 0x00000004.
    EXPECT_EQ(aic.write(Aic::kIecr, bit(2)).fault, "AIC_IECR bits 0x00000004 are not modelled");
    EXPECT_EQ(aic.write(Aic::kIscr, bit(0)).fault, "AIC_ISCR bits 0x00000001 are not modelled");
}

// One row of the priority table. The two numbers are the priorities written to SMR, where the
// larger one wins.
struct PriorityCase {
    std::uint32_t syscPriority;
    std::uint32_t twiPriority;
    unsigned first;  // the source entered first with both pending
};

// GoogleTest finds this by the argument's type and prints it for a failing case, which would
// otherwise show as raw bytes.
void PrintTo(const PriorityCase& c, std::ostream* os) {
    *os << "SYSC " << c.syscPriority << ", TWI " << c.twiPriority;
}

class AicPriorityTest : public AicTest, public ::testing::WithParamInterface<PriorityCase> {};

// Both lines are up before the first entry, so priority decides and not arrival. The SYSC line
// rises first in every case, yet with priorities 0 and 6 the TWI is entered first.
TEST_P(AicPriorityTest, HighestPriorityFirstAndTheOtherOnlyAfterEoicr) {
    const PriorityCase& c = GetParam();
    setSource(kSysc, c.syscPriority);
    setSource(kTwi, c.twiPriority);
    aic.setSourceLevel(kSysc, true);
    aic.setSourceLevel(kTwi, true);
    const unsigned second = c.first == kSysc ? kTwi : kSysc;
    EXPECT_EQ(enter(), vectorOf(c.first));
    EXPECT_FALSE(aic.irq.high()) << "the other is not higher: it waits";
    end();
    EXPECT_TRUE(aic.irq.high());
    // A level source still asserted comes first again: its line is taken down now.
    aic.setSourceLevel(c.first, false);
    EXPECT_EQ(enter(), vectorOf(second));
    EXPECT_EQ(mustRead(aic, Aic::kIsr), second);
}

// The first two rows let each source win once, and the last two are ties. The row with 0 and 0
// also shows that the lowest priority still interrupts when the stack is empty.
INSTANTIATE_TEST_SUITE_P(Orders, AicPriorityTest,
                         ::testing::Values(PriorityCase{7, 1, kSysc}, PriorityCase{0, 6, kTwi},
                                           PriorityCase{4, 4, kSysc},  // lower number first
                                           PriorityCase{0, 0, kSysc}));

// The stack goes from empty to 2, then 2 and 5, back to 2 and to empty again. A source gets
// through only when its priority is above the top entry.
TEST_F(AicTest, HigherPriorityNestsAndEoicrPopsOneLevelAtATime) {
    setSource(kTwi, 2);
    setSource(kSysc, 5);
    aic.setSourceLevel(kTwi, true);
    EXPECT_EQ(enter(), vectorOf(kTwi));
    aic.setSourceLevel(kSysc, true);
    EXPECT_TRUE(aic.irq.high()) << "a higher priority interrupts the handler";
    EXPECT_EQ(enter(), vectorOf(kSysc));
    EXPECT_EQ(mustRead(aic, Aic::kIsr), kSysc);
    // Taken down before the EOICR, or priority 5 would assert irq over the TWI's 2 again and hide
    // what the pop left behind.
    aic.setSourceLevel(kSysc, false);
    end();
    EXPECT_EQ(mustRead(aic, Aic::kIsr), kTwi) << "back in the TWI's level";
    EXPECT_FALSE(aic.irq.high()) << "the TWI's own level is still on the stack";
    end();
    EXPECT_TRUE(aic.irq.high()) << "the TWI's line is still high";
    // A pending source does not count as current until IVR is read, so ISR is 0 although irq is
    // high.
    EXPECT_EQ(mustRead(aic, Aic::kIsr), 0U);
}

TEST_F(AicTest, EveryIvrReadNeedsItsEoicrOrTheSameLevelNeverInterruptsAgain) {
    setSource(kSysc, 3);
    aic.setSourceLevel(kSysc, true);
    EXPECT_EQ(enter(), vectorOf(kSysc));
    // A fresh rise of the line does not help: its priority 3 is not above the 3 already on the
    // stack.
    aic.setSourceLevel(kSysc, false);
    aic.setSourceLevel(kSysc, true);
    EXPECT_FALSE(aic.irq.high()) << "no EOICR yet";
    end();
    EXPECT_TRUE(aic.irq.high());
}

TEST_F(AicTest, SpuriousReadAnswersSpuAndItsEoicrKeepsTheLevelBelow) {
    EXPECT_EQ(enter(), kSpuriousVector);
    end();
    setSource(kTwi, 2);
    setSource(kSysc, 6);
    aic.setSourceLevel(kTwi, true);
    EXPECT_EQ(enter(), vectorOf(kTwi));
    // Inside the TWI's handler, a read with nothing higher pending is spurious.
    EXPECT_EQ(enter(), kSpuriousVector);
    end();
    EXPECT_EQ(mustRead(aic, Aic::kIsr), kTwi) << "the spurious EOICR popped its own entry only";
    EXPECT_FALSE(aic.irq.high());
    // Priority 6 gets through, so the entry left on the stack does not block sources above the
    // TWI's 2.
    aic.setSourceLevel(kSysc, true);
    EXPECT_TRUE(aic.irq.high());
}

// One SRCTYPE value and whether it makes the source edge triggered; the test derives its
// expectations from that flag.
struct SourceTypeCase {
    std::uint32_t srctype;
    bool edge;
};

void PrintTo(const SourceTypeCase& c, std::ostream* os) { *os << "SRCTYPE " << c.srctype; }

class AicSourceTypeTest : public AicTest, public ::testing::WithParamInterface<SourceTypeCase> {};

TEST_P(AicSourceTypeTest, EdgeIsLatchedUntilEnteredOrClearedLevelFollowsTheLine) {
    const SourceTypeCase& c = GetParam();
    setSource(kSysc, 4, c.srctype);
    // The pulse is over before anything looks at it. An edge source has latched it, while a level
    // source has nothing left to show.
    aic.setSourceLevel(kSysc, true);
    aic.setSourceLevel(kSysc, false);
    EXPECT_EQ(aic.irq.high(), c.edge) << "a pulse that ended";
    EXPECT_EQ(mustRead(aic, Aic::kIpr), c.edge ? bit(kSysc) : 0U);

    // For an edge source this is a second edge while the first is still latched. One entry clears
    // both, so the two edges give a single interrupt.
    aic.setSourceLevel(kSysc, true);
    EXPECT_EQ(enter(), vectorOf(kSysc));
    end();
    EXPECT_EQ(aic.irq.high(), !c.edge) << "the IVR read clears an edge, a level stays";

    // With the line low, ISCR is the only thing left that could make the source pending.
    aic.setSourceLevel(kSysc, false);
    mustWrite(aic, Aic::kIscr, bit(kSysc));
    EXPECT_EQ(aic.irq.high(), c.edge) << "ISCR sets an edge source only";
    mustWrite(aic, Aic::kIccr, bit(kSysc));
    EXPECT_FALSE(aic.irq.high()) << "ICCR clears it";
}

INSTANTIATE_TEST_SUITE_P(SrcTypes, AicSourceTypeTest,
                         ::testing::Values(SourceTypeCase{0, false}, SourceTypeCase{1, true},
                                           SourceTypeCase{2, false}, SourceTypeCase{3, true}));

TEST_F(AicTest, ProtectModeReadsChangeNothingAndTheIvrWriteEnters) {
    // PROT has to be set before the first read of IVR, which would otherwise enter the interrupt.
    mustWrite(aic, Aic::kDcr, Aic::kDcrProt);
    setSource(kSysc, 3, 1);  // edge: the write clears it
    aic.setSourceLevel(kSysc, true);
    EXPECT_EQ(enter(), vectorOf(kSysc));
    EXPECT_EQ(enter(), vectorOf(kSysc)) << "a debugger may read it again";
    EXPECT_TRUE(aic.irq.high());
    // Does what a plain read does outside protect mode: it pushes the level, clears the edge and
    // makes SYSC the current source.
    mustWrite(aic, Aic::kIvr, 0);
    EXPECT_FALSE(aic.irq.high());
    EXPECT_EQ(mustRead(aic, Aic::kIpr), 0U) << "the edge was cleared by the write";
    EXPECT_EQ(mustRead(aic, Aic::kIsr), kSysc);
    // The first write used up the earlier reads, so a second one without a new read is refused.
    EXPECT_EQ(aic.write(Aic::kIvr, 0).fault,
              "AIC_IVR written in protect mode without a read of it first: the write "
              "acknowledges the interrupt that the read showed");
    end();
    EXPECT_EQ(mustRead(aic, Aic::kIsr), 0U);

    mustWrite(aic, Aic::kDcr, 0);
    EXPECT_EQ(aic.write(Aic::kIvr, 0).fault,
              "AIC_IVR written outside protect mode (AIC_DCR PROT clear): reading it entered "
              "the interrupt already");
}

TEST_F(AicTest, GlobalMaskHoldsIrqLowWhateverIsPending) {
    setSource(kTwi, 1);
    aic.setSourceLevel(kTwi, true);
    mustWrite(aic, Aic::kDcr, Aic::kDcrGmsk);
    EXPECT_FALSE(aic.irq.high());
    EXPECT_TRUE(aic.globallyMasked());
    // The source stayed pending behind the mask, so irq rises without any change on its line.
    mustWrite(aic, Aic::kDcr, 0);
    EXPECT_TRUE(aic.irq.high());
}

TEST_F(AicTest, PriorityStackHoldsEightLevelsAndRefusesANinthEntry) {
    // Spurious reads are enough to fill the stack, since each takes a level; no source has to be
    // set up.
    for (int read = 0; read < 8; ++read) {
        EXPECT_EQ(enter(), kSpuriousVector);
    }
    EXPECT_EQ(aic.read(Aic::kIvr).fault,
              "AIC_IVR read with the priority stack full (8 levels): every read of AIC_IVR needs "
              "its write of AIC_EOICR");
    // One end brings the depth from 8 to 7, which leaves room for exactly one more read.
    end();
    EXPECT_EQ(enter(), kSpuriousVector);
}

TEST_F(AicTest, RefusesWhatTheSheetDoesNotDefine) {
    const struct {
        std::uint32_t offset;
        std::uint32_t value;
        const char* fault;
    } cases[] = {
        {Aic::kSmr + 4 * kSysc, 0x80, "AIC_SMR bits 0x00000080 are not modelled"},
        {Aic::kDcr, 0x4, "AIC_DCR bits 0x00000004 are not modelled"},
        {Aic::kImr, 0, "the register is read-only"},
        {Aic::kIpr, 0, "the register is read-only"},
        {Aic::kIsr, 0, "the register is read-only"},
        {0x104, 0, "no register modelled at this offset"},  // FVR: no FIQ source modelled
    };
    // Calls write directly, as mustWrite is for accesses that should succeed. The offset is
    // printed to tell the rows apart.
    for (const auto& c : cases) {
        EXPECT_EQ(aic.write(c.offset, c.value).fault, c.fault) << c.offset;
    }
    for (std::uint32_t offset : {Aic::kIecr, Aic::kIdcr, Aic::kIccr, Aic::kIscr, Aic::kEoicr}) {
        EXPECT_EQ(aic.read(offset).fault, "the register is write-only") << offset;
    }
}

TEST_F(AicTest, ResetDisablesEverySourceAndEmptiesTheStackButTheLinesStay) {
    setSource(kSysc, 3);
    aic.setSourceLevel(kSysc, true);
    // The reset comes in the middle of a handler, with a level on the stack and the line still
    // high.
    EXPECT_EQ(enter(), vectorOf(kSysc));
    aic.reset();
    EXPECT_EQ(mustRead(aic, Aic::kImr), 0U);
    EXPECT_EQ(mustRead(aic, Aic::kSvr + 4 * kSysc), 0U);
    EXPECT_EQ(mustRead(aic, Aic::kIsr), 0U);
    EXPECT_EQ(mustRead(aic, Aic::kIpr), bit(kSysc)) << "the peripheral still asserts its line";
    // Enabling is all that is needed. Had the entry of priority 3 survived the reset, irq would
    // stay low here.
    mustWrite(aic, Aic::kIecr, bit(kSysc));
    EXPECT_TRUE(aic.irq.high()) << "nothing left on the stack";
}

}  // namespace
