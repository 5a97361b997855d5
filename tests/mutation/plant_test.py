#!/usr/bin/env python3
"""How a mutant's edits are located: definitions by name, token patterns inside them, and the
refusals that say where the runner looked."""

import difflib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plant  # noqa: E402

SOURCE = """\
#include "registers.h"

namespace zel {

namespace {

constexpr std::uint32_t kClocks = 9;  // nine
constexpr std::uint32_t kPins = PIN_A | PIN_B;

void clearBus();

void setPins(std::uintptr_t offset, std::uint32_t pins) { writeRegister(PIOA_BASE, offset, pins); }

// Frees the bus.
void clearBus() {
    writeRegister(PIOA_BASE, PIO_SODR, kPins);  // released once driven
    for (std::uint32_t i = 0; i < kClocks; ++i) {
        setPins(PIO_CODR, PIN_B);
        setPins(PIO_SODR, /* the clock */ PIN_B);
    }
    if (stuck()) setPins(PIO_CODR, PIN_A);
    const std::uint32_t ticks =
        (readRegister(PIT_BASE, PIT_PIVR) & PIT_PIVR_PICNT_MASK) >> PIT_PIVR_PICNT_SHIFT;
}

class Transfer {
public:
    Transfer(std::uintptr_t base) : base_(base), done_{false} {}
    void finish() {
        if (!stopSet_) command(TWI_CR_STOP);
        clearBus();
    }

private:
    std::uintptr_t base_;
    bool done_;
};

struct Probe {
    void finish() { clearBus(); }
};

}  // namespace

namespace board {
enum class Trap : std::uint8_t { Stack = 1, Abort = 2 };
}  // namespace board

}  // namespace zel
"""


def planted(*edits, **mutant):
    body = {"fault": "f", "file": "bus.cpp", **mutant}
    if len(edits) == 1:
        body.update(edits[0])
    else:
        body["edits"] = list(edits)
    return plant.plant("bus.cpp", SOURCE, body)


def changed_lines(after):
    before, after = SOURCE.splitlines(), after.splitlines()
    return [line for line in difflib.unified_diff(before, after, lineterm="", n=0)
            if line[:1] in "+-" and not line.startswith(("+++", "---"))]


class Definitions(unittest.TestCase):
    def test_definitions_by_qualified_name_without_the_anonymous_namespace(self):
        source = plant.Source("bus.cpp", SOURCE)
        names = {(d.kind, d.title()) for d in source.definitions}
        for expected in [("function", "zel::clearBus"), ("function", "zel::setPins"),
                         ("function", "zel::Transfer::Transfer"),
                         ("function", "zel::Transfer::finish"),
                         ("function", "zel::Probe::finish"), ("variable", "zel::kClocks"),
                         ("variable", "zel::clearBus::ticks"),
                         ("enumerator", "zel::board::Trap::Abort")]:
            self.assertIn(expected, names)
        # The declaration and the calls of clearBus are not definitions of it.
        self.assertEqual(1, sum(d.title() == "zel::clearBus" for d in source.definitions))

    def test_a_name_defined_twice_needs_more_of_its_qualified_name(self):
        with self.assertRaisesRegex(plant.PlantError, r"`finish` names 2 definitions, not one: "
                                    r"zel::Transfer::finish \(line 29\), "
                                    r"zel::Probe::finish \(line 40\)"):
            planted({"in": "finish", "delete": "clearBus()"})
        self.assertEqual(["-        clearBus();"],
                         changed_lines(planted({"in": "Transfer::finish",
                                                "delete": "clearBus()"})))

    def test_an_unknown_name_lists_the_functions_defined(self):
        with self.assertRaisesRegex(plant.PlantError, r"no definition of `readTicks`; the "
                                    r"functions it defines: zel::Probe::finish, .*zel::setPins"):
            planted({"in": "readTicks", "replace": "PIT_PIVR", "with": "PIT_PIIR"})


class Operations(unittest.TestCase):
    CASES = [
        ("a constant's value",
         {"in": "kClocks", "replace": "9", "with": "8"},
         ["-constexpr std::uint32_t kClocks = 9;  // nine",
          "+constexpr std::uint32_t kClocks = 8;  // nine"]),
        ("a whole name, not a longer one that starts with it",
         {"in": "clearBus", "replace": "PIT_PIVR", "with": "PIT_PIIR"},
         ["-        (readRegister(PIT_BASE, PIT_PIVR) & PIT_PIVR_PICNT_MASK) >> "
          "PIT_PIVR_PICNT_SHIFT;",
          "+        (readRegister(PIT_BASE, PIT_PIIR) & PIT_PIVR_PICNT_MASK) >> "
          "PIT_PIVR_PICNT_SHIFT;"]),
        ("spacing and comments do not count",
         {"in": "clearBus", "delete": "setPins( PIO_SODR,PIN_B )"},
         ["-        setPins(PIO_SODR, /* the clock */ PIN_B);"]),
        ("a deleted line takes its comment",
         {"in": "clearBus", "delete": "writeRegister(PIOA_BASE, PIO_SODR, ...)"},
         ["-    writeRegister(PIOA_BASE, PIO_SODR, kPins);  // released once driven"]),
        ("the unbraced body of an if leaves a body",
         {"in": "clearBus", "delete": "setPins(PIO_CODR, PIN_A)"},
         ["-    if (stuck()) setPins(PIO_CODR, PIN_A);", "+    if (stuck()) {}"]),
        ("a pattern that starts with the if takes the whole if",
         {"in": "Transfer::finish", "delete": "if (!stopSet_) ..."},
         ["-        if (!stopSet_) command(TWI_CR_STOP);"]),
        ("a wildcard spans a bracketed group",
         {"in": "clearBus", "replace": "(... & PIT_PIVR_PICNT_MASK)", "with": "0u"},
         ["-        (readRegister(PIT_BASE, PIT_PIVR) & PIT_PIVR_PICNT_MASK) >> "
          "PIT_PIVR_PICNT_SHIFT;",
          "+        0u >> PIT_PIVR_PICNT_SHIFT;"]),
        ("a removed operand takes a space with it",
         {"in": "kPins", "replace": "| PIN_B", "with": ""},
         ["-constexpr std::uint32_t kPins = PIN_A | PIN_B;",
          "+constexpr std::uint32_t kPins = PIN_A;"]),
        ("statements go in at the indentation of the one they precede",
         {"in": "Transfer::finish", "insert_before": "clearBus()", "text": "reset();\nwait();"},
         ["+        reset();", "+        wait();"]),
        ("the exact text, as the fallback",
         {"exact": "namespace board {", "with": "namespace plank {"},
         ["-namespace board {", "+namespace plank {"]),
    ]

    def test_each_operation_changes_only_what_it_names(self):
        for name, edit, expected in self.CASES:
            with self.subTest(name):
                self.assertEqual(expected, changed_lines(planted(edit)))

    def test_a_helper_goes_above_the_comment_of_the_definition_it_precedes(self):
        after = planted({"in": "clearBus", "define_before": "void helper() {}"})
        self.assertIn("void clearBus();\n\nvoid setPins", after)
        self.assertIn("{ writeRegister(PIOA_BASE, offset, pins); }\n\nvoid helper() {}\n\n"
                      "// Frees the bus.\nvoid clearBus() {\n", after)

    def test_edits_are_located_in_the_unchanged_text(self):
        after = planted({"delete": "setPins(PIO_CODR, PIN_B)"},
                        {"replace": "kPins);", "with": "PIN_B);"}, **{"in": "clearBus"})
        self.assertEqual(["-    writeRegister(PIOA_BASE, PIO_SODR, kPins);  // released once "
                          "driven",
                          "+    writeRegister(PIOA_BASE, PIO_SODR, PIN_B);  // released once "
                          "driven",
                          "-        setPins(PIO_CODR, PIN_B);"], changed_lines(after))


class Refusals(unittest.TestCase):
    CASES = [
        ("a pattern found nowhere names the definition and its lines",
         {"in": "clearBus", "delete": "setPins(PIO_PDR, ...)"},
         r"bus\.cpp: in `zel::clearBus` \(lines 15-24\): `setPins\(PIO_PDR, \.\.\.\)` "
         r"matches nowhere, not once"),
        ("a pattern found twice says where",
         {"in": "clearBus", "replace": "setPins(PIO_CODR, ...)", "with": "x"},
         r"`setPins\(PIO_CODR, \.\.\.\)` matches 2 times \(lines 18, 21\), not once"),
        ("outside its definition a pattern is not looked for",
         {"in": "setPins", "replace": "kPins", "with": "x"},
         r"in `zel::setPins` \(lines 12-12\): `kPins` matches nowhere"),
        ("an insertion into an unbraced body",
         {"in": "clearBus", "insert_before": "setPins(PIO_CODR, PIN_A)", "text": "x();"},
         r"is the unbraced body of a control statement"),
        ("exact text that occurs twice",
         {"exact": "setPins(PIO_CODR", "with": "x"},
         r"the text to change occurs 2 times, not once"),
        ("an edit without an operation",
         {"in": "clearBus", "swap": "a"},
         r"unknown edit keys \['swap'\]"),
    ]

    def test_each_refusal_says_where_it_looked(self):
        for name, edit, message in self.CASES:
            with self.subTest(name):
                with self.assertRaisesRegex(plant.PlantError, message):
                    planted(edit)

    def test_exact_text_reaches_a_file_that_is_not_cpp(self):
        assembly = ".macro entry name\n\\name:\n    subs pc, lr, #4\n.endm\n"
        after = plant.plant("entries.S", assembly, {"exact": "#4", "with": "#0"})
        self.assertEqual(assembly.replace("#4", "#0"), after)
        with self.assertRaises(plant.PlantError):
            plant.plant("entries.S", assembly, {"replace": "subs", "with": "sub"})

    def test_overlapping_edits(self):
        with self.assertRaisesRegex(plant.PlantError, r"two edits overlap at line 16"):
            planted({"replace": "PIO_SODR, kPins", "with": "x"},
                    {"delete": "writeRegister(PIOA_BASE, PIO_SODR, kPins)"}, **{"in": "clearBus"})


if __name__ == "__main__":
    unittest.main()
