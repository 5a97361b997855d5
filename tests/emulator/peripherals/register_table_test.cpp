// The register dispatcher's rules on a small model: refusals in the models' words, kept values
// and their reset values, served bits, guards before them, handlers and status peeks.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "emulator/peripherals/register_table.h"

namespace {

using namespace sim::emu;

// Tests RegisterTable on a small model whose five registers each use it in a different way: a
// plain kept value, a status with a read handler and a peek, a command with a write handler, a
// guarded setting and a constant. The table holds only the rules, while the values live in the
// Model passed to every call. The fixture resets the model through the table first, so each test
// starts from the reset values.
constexpr std::uint32_t kMode = 0x00;
constexpr std::uint32_t kStatus = 0x04;
constexpr std::uint32_t kCommand = 0x08;
constexpr std::uint32_t kSetting = 0x0C;
constexpr std::uint32_t kFixed = 0x10;
constexpr std::uint32_t kGap = 0x14;
// Lies within the served bits, so that the reset value could also be written back.
constexpr std::uint32_t kModeReset = 0x0000'0F00;
constexpr std::uint32_t kModeServed = 0x0000'FF01;
// Outside the served bits 0xFFFF of M_SET, so a write of it breaks the guard's rule and the served
// bits' rule at once.
constexpr std::uint32_t kBusyBit = bit(31);

struct Model {
    std::uint32_t mode = 0;
    std::uint32_t setting = 0;
    std::uint32_t statusReads = 0;
    std::uint32_t lastCommand = 0;
    bool busy = false;

    // Every read changes the answer, so a read that should not have happened shows up in the next
    // value.
    Reply readStatus() {
        ++statusReads;
        return Reply::statusValue(statusReads, 1);
    }
    // The value is recorded even when the command is then refused, so lastCommand tells whether
    // the handler was reached.
    Reply command(std::uint32_t value) {
        lastCommand = value;
        return value == 0 ? Reply::refused("an empty command") : Reply::ok();
    }
    // The text is the refusal itself; an empty one lets the write go on.
    std::string busyRefused(std::uint32_t value) const {
        return busy || (value & kBusyBit) != 0 ? "a setting is changed while busy" : "";
    }
    // Gives the count without adding to it, unlike readStatus.
    std::optional<std::uint32_t> peekStatus() { return statusReads; }

    static const RegisterTable<Model>& registers() {
        // clang-format off
        static constexpr Register<Model> kRows[] = {
            {.name = "M_MODE", .offset = kMode, .access = Access::ReadWrite,
             .resetValue = kModeReset, .served = kModeServed, .stored = &Model::mode},
            {.name = "M_SR", .offset = kStatus, .access = Access::ReadOnly,
             .read = &Model::readStatus, .peek = &Model::peekStatus},
            {.name = "M_CR", .offset = kCommand, .access = Access::WriteOnly, .served = 0xFF,
             .write = &Model::command},
            {.name = "M_SET", .offset = kSetting, .access = Access::ReadWrite, .resetValue = 7,
             .served = 0xFFFF, .stored = &Model::setting, .guard = &Model::busyRefused,
             .namedInRefusal = false},
            {.name = "M_ID", .offset = kFixed, .access = Access::ReadOnly, .resetValue = 0x1234},
        };
        // clang-format on
        static constexpr RegisterTable<Model> kTable{kRows};
        // The rows and the table are static and constant, so every model shares them and the
        // reference stays valid.
        return kTable;
    }
};

class RegisterTableTest : public ::testing::Test {
protected:
    // The fields of the model start at 0; it is this reset that brings M_MODE to 0x0F00 and M_SET
    // to 7.
    RegisterTableTest() { table.reset(model); }
    Reply read(std::uint32_t offset) { return table.read(model, offset); }
    Reply write(std::uint32_t offset, std::uint32_t value) {
        return table.write(model, offset, value);
    }

    Model model;
    const RegisterTable<Model>& table = Model::registers();
};

TEST_F(RegisterTableTest, RefusalsAreWordedAsTheModelsWordThem) {
    struct Case {
        bool write;
        std::uint32_t offset;
        std::uint32_t value;
        const char* fault;
    };
    // Offset 0x02 lies inside the first register's word and counts as no register. A refusal names
    // only the bits not served: 0x0102 to M_MODE holds the served bit 0x100 and is refused for
    // 0x2. M_SET leaves its name out because of namedInRefusal.
    for (const Case& c : {
             Case{false, kGap, 0, "no register modelled at this offset"},
             Case{true, kGap, 0, "no register modelled at this offset"},
             Case{false, 0x02, 0, "no register modelled at this offset"},
             Case{false, kCommand, 0, "the register is write-only"},
             Case{true, kStatus, 1, "the register is read-only"},
             Case{true, kFixed, 1, "the register is read-only"},
             Case{true, kMode, 0x0000'0102, "M_MODE bits 0x00000002 are not modelled"},
             Case{true, kMode, 0x8000'0001, "M_MODE bits 0x80000000 are not modelled"},
             Case{true, kCommand, 0x100, "M_CR bits 0x00000100 are not modelled"},
             Case{true, kSetting, 0x0001'0000, "bits 0x00010000 are not modelled"},
             Case{true, kCommand, 0, "an empty command"},
         }) {
        const Reply reply = c.write ? write(c.offset, c.value) : read(c.offset);
        EXPECT_EQ(reply.fault, c.fault) << (c.write ? "write " : "read ") << c.offset;
        EXPECT_EQ(reply.value, 0U);
    }
    // None of the refused writes changed a kept value. The command 0x100 never reached the
    // handler, or lastCommand would hold it.
    EXPECT_EQ(model.mode, kModeReset);
    EXPECT_EQ(model.lastCommand, 0U);
}

TEST_F(RegisterTableTest, ResetPutsTheResetValuesBackAndReadsShowTheKeptValue) {
    EXPECT_EQ(read(kMode).value, kModeReset);
    EXPECT_EQ(read(kSetting).value, 7U);
    // M_ID has no stored member, so its reset value is what a read answers.
    EXPECT_EQ(read(kFixed).value, 0x1234U);
    EXPECT_EQ(write(kMode, kModeServed).fault, "");
    EXPECT_EQ(write(kSetting, 0xBEEF).fault, "");
    EXPECT_EQ(read(kMode).value, kModeServed);
    EXPECT_EQ(read(kSetting).value, 0xBEEFU);
    table.reset(model);
    EXPECT_EQ(model.mode, kModeReset);
    EXPECT_EQ(model.setting, 7U);
}

TEST_F(RegisterTableTest, TheGuardGoesBeforeTheServedBitsAndKeepsTheValue) {
    // Both the guard and the served bits would refuse this value: the guard speaks.
    EXPECT_EQ(write(kSetting, kBusyBit).fault, "a setting is changed while busy");
    // 0x10 is within the served bits, so now only the guard can refuse it.
    model.busy = true;
    EXPECT_EQ(write(kSetting, 0x10).fault, "a setting is changed while busy");
    EXPECT_EQ(model.setting, 7U);
}

TEST_F(RegisterTableTest, HandlersServeTheirRegistersAndPeeksHaveNoEffect) {
    EXPECT_EQ(write(kCommand, 0x42).fault, "");
    EXPECT_EQ(model.lastCommand, 0x42U);
    const Reply status = read(kStatus);
    EXPECT_TRUE(status.status);
    EXPECT_EQ(status.value, 1U);
    // Two peeks in a row answer 1 and the next read answers 2, so neither peek counted as a read.
    EXPECT_EQ(table.peek(model, kStatus), std::optional<std::uint32_t>(1));
    EXPECT_EQ(table.peek(model, kStatus), std::optional<std::uint32_t>(1));
    EXPECT_EQ(read(kStatus).value, 2U);
    // M_MODE can be read but has no peek of its own, and gets the same empty answer as an offset
    // without a register.
    EXPECT_EQ(table.peek(model, kMode), std::nullopt);
    EXPECT_EQ(table.peek(model, kGap), std::nullopt);
}

}  // namespace
