// A model's registers declared once, one row each, and the one dispatcher that serves reads,
// writes, refusals, status peeks and resets from the rows. The model keeps only the side
// effects: a handler per register where an access does more than keep a value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "emulator/peripherals/peripheral.h"

namespace sim::emu {

enum class Access { ReadWrite, ReadOnly, WriteOnly };

inline constexpr std::uint32_t kAllBits = ~std::uint32_t{0};

template <class Model>
struct Register {
    std::string_view name;  // the datasheet's name, "PIT_MR"
    std::uint32_t offset;
    Access access;
    std::uint32_t resetValue = 0;
    // The bits a write may set; a write with others is refused as not modelled.
    std::uint32_t served = kAllBits;
    // Where the value is kept when the register holds one: a read without a handler shows it,
    // a write without a handler sets it, a reset puts resetValue in it.
    std::uint32_t Model::*stored = nullptr;
    Reply (Model::*read)() = nullptr;
    Reply (Model::*write)(std::uint32_t value) = nullptr;
    // A refusal with its own reason that goes before the check of the served bits (empty when
    // the write may go on).
    std::string (Model::*guard)(std::uint32_t value) const = nullptr;
    // The stable part of a status register as a read would show it now, without its effects.
    std::optional<std::uint32_t> (Model::*peek)() = nullptr;
    // Some models name the register in their refusal of unserved bits, some leave it to the
    // fault report's "TWI + 0x04".
    bool namedInRefusal = true;
};

// The refusal of a value with bits outside `known`, which the model does not serve
// ("DBGU_MR bits 0x00000100 are not modelled"); nullopt when there are none.
inline std::optional<Reply> unmodelledBits(std::string_view name, std::uint32_t value,
                                           std::uint32_t known) {
    if ((value & ~known) == 0) {
        return std::nullopt;
    }
    std::string why(name);
    why += name.empty() ? "bits " : " bits ";
    return Reply::refused(why + hex32(value & ~known) + " are not modelled");
}

template <class Model>
class RegisterTable {
public:
    constexpr explicit RegisterTable(std::span<const Register<Model>> rows) : rows_(rows) {}

    const Register<Model>* at(std::uint32_t offset) const {
        for (const Register<Model>& row : rows_) {
            if (row.offset == offset) {
                return &row;
            }
        }
        return nullptr;
    }

    Reply read(Model& model, std::uint32_t offset) const {
        const Register<Model>* row = at(offset);
        if (row == nullptr) {
            return Reply::noRegister();
        }
        if (row->access == Access::WriteOnly) {
            return Reply::writeOnly();
        }
        if (row->read != nullptr) {
            return (model.*(row->read))();
        }
        return Reply::ok(row->stored != nullptr ? model.*(row->stored) : row->resetValue);
    }

    Reply write(Model& model, std::uint32_t offset, std::uint32_t value) const {
        const Register<Model>* row = at(offset);
        if (row == nullptr) {
            return Reply::noRegister();
        }
        if (row->access == Access::ReadOnly) {
            return Reply::readOnly();
        }
        if (row->guard != nullptr) {
            if (std::string why = (model.*(row->guard))(value); !why.empty()) {
                return Reply::refused(std::move(why));
            }
        }
        if (const std::optional<Reply> refused =
                unmodelledBits(row->namedInRefusal ? row->name : "", value, row->served)) {
            return *refused;
        }
        if (row->write != nullptr) {
            return (model.*(row->write))(value);
        }
        if (row->stored != nullptr) {
            model.*(row->stored) = value;
        }
        return Reply::ok();
    }

    std::optional<std::uint32_t> peek(Model& model, std::uint32_t offset) const {
        const Register<Model>* row = at(offset);
        if (row == nullptr || row->peek == nullptr) {
            return std::nullopt;
        }
        return (model.*(row->peek))();
    }

    // Puts every kept value back to its reset value.
    void reset(Model& model) const {
        for (const Register<Model>& row : rows_) {
            if (row.stored != nullptr) {
                model.*(row.stored) = row.resetValue;
            }
        }
    }

private:
    std::span<const Register<Model>> rows_;
};

}  // namespace sim::emu
