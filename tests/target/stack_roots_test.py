#!/usr/bin/env python3
"""Which functions a stack root names: a symbol, or a name from the source that survives the
function's move into or out of an anonymous namespace."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import stack_usage  # noqa: E402

# symbol -> (address, demangled name)
IMAGE = {
    "_ZN3zel5board12_GLOBAL__N_17runMainEv":
        (0x100, "zel::board::(anonymous namespace)::runMain()"),
    "_ZN3zel5board7runIdleEv": (0x140, "zel::board::runIdle()"),
    "_ZN3zel5board12_GLOBAL__N_14sendEPKc":
        (0x180, "zel::board::(anonymous namespace)::send(char const*)"),
    "_ZN3zel5board12_GLOBAL__N_14sendEc":
        (0x1c0, "zel::board::(anonymous namespace)::send(char)"),
    "_ZN3zel3app4mainEv": (0x200, "zel::app::main()"),
    "_ZN3zel3app12_GLOBAL__N_14mainEv": (0x240, "zel::app::(anonymous namespace)::main()"),
    "zel_start": (0x280, "zel_start"),
    "__udivsi3": (0x2c0, "__udivsi3"),
    "__aeabi_uidiv": (0x2c0, "__aeabi_uidiv"),
}
FUNCTIONS = {symbol: address for symbol, (address, _name) in IMAGE.items()}
NAMES = {symbol: name for symbol, (_address, name) in IMAGE.items()}


def found(root):
    return [NAMES[s] for s in stack_usage.find_root(root, FUNCTIONS, NAMES)]


class StackRoots(unittest.TestCase):
    CASES = [
        ("a symbol names itself", "_ZN3zel5board12_GLOBAL__N_17runMainEv",
         ["zel::board::(anonymous namespace)::runMain()"]),
        ("a C symbol", "zel_start", ["zel_start"]),
        ("the qualified name, without the anonymous namespace", "zel::board::runMain",
         ["zel::board::(anonymous namespace)::runMain()"]),
        ("or with it", "zel::board::(anonymous namespace)::runMain",
         ["zel::board::(anonymous namespace)::runMain()"]),
        ("a function outside any anonymous namespace", "zel::board::runIdle",
         ["zel::board::runIdle()"]),
        ("the end of the qualified name", "board::runIdle", ["zel::board::runIdle()"]),
        ("whole components only", "unIdle", []),
        ("another namespace is another function", "app::runIdle", []),
        ("an overload named by its parameters", "board::send(char const*)",
         ["zel::board::(anonymous namespace)::send(char const*)"]),
        ("an overload without them names both", "board::send",
         ["zel::board::(anonymous namespace)::send(char const*)",
          "zel::board::(anonymous namespace)::send(char)"]),
        ("a name in two namespaces, one of them anonymous", "app::main",
         ["zel::app::main()", "zel::app::(anonymous namespace)::main()"]),
        ("other names of the same code are one function", "__aeabi_uidiv", ["__aeabi_uidiv"]),
    ]

    def test_each_root_names_the_functions_it_should(self):
        for name, root, expected in self.CASES:
            with self.subTest(name):
                self.assertCountEqual(expected, found(root))

    def test_source_names_split_off_the_parameters(self):
        self.assertEqual(("zel::board::send", "(char const*)"), stack_usage.source_name(
            "zel::board::(anonymous namespace)::send(char const*)"))
        self.assertEqual(("zel::Call<void (*)(int)>::run", "(void (*)(int))"),
                         stack_usage.source_name("zel::Call<void (*)(int)>::run(void (*)(int))"))
        self.assertEqual(("zel_start", ""), stack_usage.source_name("zel_start"))


if __name__ == "__main__":
    unittest.main()
