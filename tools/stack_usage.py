#!/usr/bin/env python3
"""Worst-case stack depth of a firmware image's threads, along its call graph.

    stack_usage.py IMAGE.elf [--root ROOT[=LIMIT]]... [--calls CALLER=TARGETS]...
                   [--not-indirect REGEX]... [--map IMAGE.map] [--build-dir DIR] [--json]

Frames and direct calls come from the compiler's call-graph files (-fcallgraph-info=su: one
.ci beside each object that the map file shows in the link). Every function is also measured
from its disassembly (its pushes and stack-pointer subtractions, a subtraction through a
register whose value is a constant of the code included), and the larger figure counts: the
compiler's omits what a variadic function's prologue pushes of its register arguments. An
adjustment through a register whose value is unknown makes the frame dynamic; "mov sp, rN" is
a change of stacks (start-up, the thread switch), not a frame, and is not counted. Functions
without a call-graph file (the C library, libgcc, assembly) are measured from the disassembly
alone, with their bl/blx calls.

An indirect call may reach any function whose address the image stores (operation records,
tables), less those matching --not-indirect. --calls narrows that for the callers whose
demangled name matches CALLER to the stored functions whose demangled name matches TARGETS;
both are regular expressions (a demangled name matches with its anonymous namespaces or
without them), and TARGETS "@SECTION" names the functions whose addresses that
section holds (".init_array": the constructors, maybe none). A rule whose caller is linked but
makes no indirect call, whose targets match nothing, or a --not-indirect that matches no
function, is an error: a stale rule would otherwise change the figures silently. A rule whose
caller is not linked in this image does not apply to it.

A root is a symbol, or a function by its name in the source: the end of its qualified name,
whole components, without anonymous namespaces, and with the parameter types when it is
overloaded ("board::runMain", "zel::board::runMain", "send(char const*)"). Such a name must
match exactly one function of the image, so that a function moved into or out of an anonymous
namespace, or a file, is still the same root; a name that matches none or several is an error.
LIMIT is a number of bytes or "@SYMBOL": the size of that object in the image (a stack array),
or the value of an absolute symbol (a size the linker script sets).
A cycle is reported when it is made of direct calls only, and is never followed. Exit status:
0 when every root fits its limit, 1 when one does not or a rule is wrong, 2 for bad usage.
"""

import argparse
import bisect
import json
import os
import re
import struct
import subprocess
import sys

TOOL_PREFIX = "arm-none-eabi-"


def run(tool, *args):
    return subprocess.run([TOOL_PREFIX + tool, *args], check=True, capture_output=True,
                          text=True).stdout


def demangle(names):
    return dict(zip(names, run("c++filt", *names).splitlines())) if names else {}


ANONYMOUS = "(anonymous namespace)::"


def source_name(demangled):
    """(qualified name, parameter list) of a demangled function name, without anonymous
    namespaces: "zel::board::(anonymous namespace)::send(char const*)" gives
    ("zel::board::send", "(char const*)")."""
    name = demangled.replace(ANONYMOUS, "")
    if not name.endswith(")"):
        return name, ""
    depth = 0
    for at in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[at], 0)
        if depth == 0:
            return name[:at], name[at:]
    return name, ""


def find_root(root, functions, names):
    """The symbols a root names: itself when it is one, else the functions whose source name
    ends with it (see the usage)."""
    if root in functions:
        return [root]
    wanted = root.replace(ANONYMOUS, "")
    found = []
    for symbol in functions:
        qualified, parameters = source_name(names[symbol])
        candidate = qualified + parameters if "(" in wanted else qualified
        if candidate == wanted or candidate.endswith("::" + wanted):
            found.append(symbol)
    # Other names of the same code are one function.
    by_address = {}
    for symbol in sorted(found):
        by_address.setdefault(functions[symbol], symbol)
    return sorted(by_address.values())


# --- the image ------------------------------------------------------------------------------

class Elf:
    """The few parts of an ELF32 little-endian file this tool reads."""

    SHT_PROGBITS, SHT_SYMTAB, SHF_ALLOC, STT_FUNC, SHN_ABS = 1, 2, 2, 2, 0xFFF1

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:4] != b"\x7fELF" or self.data[4] != 1 or self.data[5] != 1:
            raise SystemExit(f"{path}: not an ELF32 little-endian file")
        (shoff,) = struct.unpack_from("<I", self.data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", self.data, 0x2E)
        self.sections = [struct.unpack_from("<IIIIIIIIII", self.data, shoff + i * shentsize)
                         for i in range(shnum)]
        names_offset = self.sections[shstrndx][4]
        self.section_names = [self._string(names_offset + s[0]) for s in self.sections]

    def _string(self, offset):
        return self.data[offset:self.data.index(b"\0", offset)].decode()

    def symbols(self):
        """Every symbol: (name, value, size, type, section index)."""
        for section in self.sections:
            if section[1] != self.SHT_SYMTAB:
                continue
            strings = self.sections[section[6]][4]
            for offset in range(section[4], section[4] + section[5], 16):
                name, value, size, info, _other, index = struct.unpack_from(
                    "<IIIBBH", self.data, offset)
                yield self._string(strings + name), value, size, info & 0xF, index

    def functions(self):
        """Function symbols: name -> start address (without the Thumb bit)."""
        return {name: value & ~1 for name, value, _size, kind, _index in self.symbols()
                if kind == self.STT_FUNC}

    def object_size(self, symbol):
        """The size of the object, or the value of an absolute symbol (a linker constant)."""
        for name, value, size, _kind, index in self.symbols():
            if name == symbol:
                return value if index == self.SHN_ABS else size
        return None

    def word_at(self, address):
        """The word the loaded image holds at address, or None."""
        for section in self.sections:
            start, offset, size = section[3], section[4], section[5]
            if (section[1] == self.SHT_PROGBITS and section[2] & self.SHF_ALLOC
                    and start <= address <= start + size - 4):
                return struct.unpack_from("<I", self.data, offset + address - start)[0]
        return None

    def section_words(self, name):
        """The aligned words of the named section, or None when there is no such section."""
        for section_name, section in zip(self.section_names, self.sections):
            if section_name == name:
                if section[1] != self.SHT_PROGBITS:
                    return set()
                return {struct.unpack_from("<I", self.data, at)[0]
                        for at in range(section[4], section[4] + section[5] - 3, 4)}
        return None

    def stored_words(self, skip_sections):
        """Every aligned word of the loaded sections, except those named."""
        words = set()
        for name, section in zip(self.section_names, self.sections):
            kind, flags, offset, size = section[1], section[2], section[4], section[5]
            if kind != self.SHT_PROGBITS or not flags & self.SHF_ALLOC or name in skip_sections:
                continue
            for at in range(offset, offset + size - 3, 4):
                words.add(struct.unpack_from("<I", self.data, at)[0])
        return words


def count_registers(text):
    count = 0
    for part in text.split(","):
        part = part.strip()
        if "-" in part:
            low, high = (int(r.strip()[1:]) for r in part.split("-"))
            count += high - low + 1
        elif part:
            count += 1
    return count


def signed(word):
    return word - (1 << 32) if word & 0x80000000 else word


def disassembled_labels(elf_path, word_at):
    """Each label of the disassembly: (start, frame bytes, call target addresses, whether it
    calls through a register, whether its frame is bounded)."""
    labels = []
    label = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
    call = re.compile(r"\tblx?\t([0-9a-f]+) <")
    indirect = re.compile(r"\tblx\tr\d+")  # "bx rN" is a return in Thumb library code
    push = re.compile(r"\t(?:push|stmdb\tsp!,|stmfd\tsp!,)\s*\{([^}]*)\}")
    sub_sp = re.compile(r"\tsub\tsp, (?:sp, )?#(\d+)")
    # The stack pointer moved by a register: "add sp, rN" (Thumb), "add sp, sp, rN" (ARM).
    by_register = re.compile(r"\t(add|sub)\tsp, (?:sp, )?(r\d+|ip|fp|sl)$")
    # Constants a register can hold before such a move: a literal, an immediate, shifted or
    # negated.
    literal = re.compile(r"\tldr\t(r\d+), \[pc, #-?\d+\]\s+@ \(([0-9a-f]+)")
    immediate = re.compile(r"\tmovs?\t(r\d+), #(-?\d+)")
    shifted = re.compile(r"\tlsls\t(r\d+), (r\d+), #(\d+)")
    negated = re.compile(r"\t(?:negs|rsbs)\t(r\d+), (r\d+)(?:, #0)?$")
    current = None
    known = {}
    for line in run("objdump", "-d", "--no-show-raw-insn", elf_path).splitlines():
        line = line.rstrip()
        match = label.match(line)
        if match:
            current = [int(match.group(1), 16), 0, set(), False, True]
            labels.append(current)
            known = {}
            continue
        if current is None:
            continue
        if match := push.search(line):
            current[1] += 4 * count_registers(match.group(1))
        elif match := sub_sp.search(line):
            current[1] += int(match.group(1))
        elif match := by_register.search(line):
            value = known.get(match.group(2))
            if value is None:
                current[4] = False
            else:
                grows = -value if match.group(1) == "add" else value
                current[1] += max(grows, 0)  # a positive add gives the frame back
        if match := call.search(line):
            current[2].add(int(match.group(1), 16))
        elif indirect.search(line):
            current[3] = True
        if match := literal.search(line):
            word = word_at(int(match.group(2), 16))
            known[match.group(1)] = None if word is None else signed(word)
        elif match := immediate.search(line):
            known[match.group(1)] = int(match.group(2))
        elif match := shifted.search(line):
            base = known.get(match.group(2))
            known[match.group(1)] = None if base is None else signed(
                (base << int(match.group(3))) & 0xFFFFFFFF)
        elif match := negated.search(line):
            base = known.get(match.group(2))
            known[match.group(1)] = None if base is None else -base
    return labels


# --- the compiler's call graph --------------------------------------------------------------

def linked_objects(map_path, build_dir):
    """The object files that the map file shows in the link."""
    with open(map_path) as f:
        text = f.read()
    objects = set()
    for archive, member in set(re.findall(r"(\S+\.a)\(([^)\s]+\.obj)\)", text)):
        library = os.path.basename(archive)[len("lib"):-len(".a")]
        root = os.path.join(build_dir, os.path.dirname(archive), "CMakeFiles", library + ".dir")
        for directory, _dirs, files in os.walk(root):
            if member in files:
                objects.add(os.path.join(directory, member))
    for path in set(re.findall(r"(?<![(\w])(\S+\.obj)\b(?!\))", text)):
        full = os.path.join(build_dir, path)
        if os.path.isfile(full):
            objects.add(full)
    return sorted(objects)


def symbol_of(title):
    """A unit-local function's title is "FILE:SYMBOL"; a public one's is its symbol."""
    return title.rsplit(":", 1)[-1]


class Graph:
    """Functions keyed by their call-graph title: frames in bytes and the calls they make."""

    def __init__(self):
        self.frames = {}       # title -> (bytes, bounded)
        self.calls = {}        # title -> set of titles or symbols
        self.indirect = set()  # titles that call through a pointer
        self.by_symbol = {}    # symbol -> [titles]

    def define(self, title, frame, bounded, calls=(), indirect=False):
        self.frames[title] = (frame, bounded)
        self.calls.setdefault(title, set()).update(calls)
        if indirect:
            self.indirect.add(title)
        self.by_symbol.setdefault(symbol_of(title), []).append(title)

    def load_callgraph(self, path):
        node = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"( shape : ellipse)? \}')
        edge = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
        size = re.compile(r"(\d+) bytes \(([^)]*)\)")
        with open(path) as f:
            for line in f:
                if (match := node.search(line)) and not match.group(3):
                    found = size.search(match.group(2))
                    self.define(match.group(1), int(found.group(1)) if found else 0,
                                found is not None and found.group(2) == "static")
                elif match := edge.search(line):
                    source, target = match.groups()
                    if target == "__indirect_call":
                        self.indirect.add(source)
                    else:
                        self.calls.setdefault(source, set()).add(target)

    def resolve(self, target):
        if target in self.frames:
            return [target]
        return self.by_symbol.get(symbol_of(target), [])


def build_graph(elf, elf_path, map_path, build_dir, functions):
    graph = Graph()
    for obj in linked_objects(map_path, build_dir):
        callgraph = obj[:-len(".obj")] + ".ci"
        if os.path.isfile(callgraph):
            graph.load_callgraph(callgraph)

    # The disassembly names every label; each belongs to the function symbol it lies in.
    canonical = {}
    for name, address in sorted(functions.items()):
        canonical.setdefault(address, name)
    starts = sorted(canonical)

    def containing(address):
        index = bisect.bisect_right(starts, address) - 1
        return canonical[starts[index]] if index >= 0 else None

    measured = {}
    for start, frame, targets, indirect, bounded in disassembled_labels(elf_path, elf.word_at):
        owner = containing(start)
        if owner is not None:
            entry = measured.setdefault(owner, [0, set(), False, True])
            entry[0] += frame
            entry[1] |= {containing(t) for t in targets}
            entry[2] |= indirect
            entry[3] &= bounded
    for name, (frame, callees, indirect, bounded) in measured.items():
        if name not in graph.by_symbol:
            graph.define(name, frame, bounded, callees - {name, None}, indirect)
            continue
        # The code may hold more than the compiler's figure says (a variadic function's
        # register arguments, pushed before the frame it reports).
        for title in graph.by_symbol[name]:
            compiled, compiled_bounded = graph.frames[title]
            graph.frames[title] = (max(compiled, frame), compiled_bounded and bounded)

    # The call graphs also list functions the linker dropped.
    for name in list(graph.by_symbol):
        if name not in functions:
            del graph.by_symbol[name]
    # Other names of the same code: __aeabi_uidiv is __udivsi3.
    for name, address in functions.items():
        owner = canonical[address]
        if name not in graph.by_symbol and owner in graph.by_symbol:
            graph.by_symbol[name] = graph.by_symbol[owner]
    return graph


# --- the deepest path -----------------------------------------------------------------------

class Search:
    def __init__(self, graph, indirect_targets_of):
        self.graph = graph
        self.indirect_targets_of = indirect_targets_of
        self.memo = {}
        self.active = []        # the path being measured: (title, reached through a pointer)
        self.notes = set()

    def worst(self, title):
        """Deepest stack from title down: (bytes, path of titles)."""
        if title in self.memo:
            return self.memo[title]
        graph = self.graph
        frame, bounded = graph.frames[title]
        if not bounded:
            self.notes.add(f"dynamic stack in {symbol_of(title)}")
        callees = []
        for target in sorted(graph.calls.get(title, ())):
            resolved = graph.resolve(target)
            if not resolved:
                self.notes.add(f"no frame known for {symbol_of(target)}, "
                               f"called by {symbol_of(title)}")
            callees += [(t, False) for t in resolved]
        if title in graph.indirect:
            callees += [(t, True) for t in self.indirect_targets_of(title)]
        deepest, deepest_path = 0, []
        for callee, through_pointer in callees:
            on_path = [i for i, (t, _p) in enumerate(self.active) if t == callee]
            if on_path or callee == title:
                steps = self.active[on_path[0] + 1:] if on_path else []
                if not through_pointer and not any(p for _t, p in steps):
                    self.notes.add(f"recursion through {symbol_of(callee)}")
                continue
            self.active.append((callee, through_pointer))
            depth, below = self.worst(callee)
            self.active.pop()
            if depth > deepest:
                deepest, deepest_path = depth, below
        self.memo[title] = (frame + deepest, [title] + deepest_path)
        return self.memo[title]


class Usage(argparse.ArgumentParser):
    """Unknown options: a one-line hint on stderr and exit status 2."""

    def error(self, message):
        self.exit(2, f"{self.prog}: {message} (see --help)\n")


def main():
    parser = Usage(description=__doc__.splitlines()[0], fromfile_prefix_chars="@",
                   epilog="Arguments may also come from a file, one a line: @FILE.")
    parser.add_argument("elf")
    parser.add_argument("--map", help="map file (default: the ELF's name with .map)")
    parser.add_argument("--build-dir", help="where the link ran (default: the build tree "
                                            "above the map file)")
    parser.add_argument("--root", action="append", default=[],
                        help="function to measure: ROOT, ROOT=BYTES or ROOT=@OBJECT (the size "
                             "of OBJECT in the image); ROOT: a symbol or a function's name in "
                             "the source")
    parser.add_argument("--calls", action="append", default=[],
                        help="CALLER=TARGETS: what the indirect calls of CALLER reach")
    parser.add_argument("--not-indirect", action="append", default=[],
                        help="functions no indirect call reaches (regular expression)")
    parser.add_argument("--json", action="store_true",
                        help="print the figures as JSON instead of text")
    args = parser.parse_args()

    map_path = args.map or os.path.splitext(args.elf)[0] + ".map"
    build_dir = args.build_dir or find_build_dir(map_path)
    elf = Elf(args.elf)
    functions = elf.functions()
    graph = build_graph(elf, args.elf, map_path, build_dir, functions)
    names = demangle(sorted(functions))
    problems = []

    def matches(pattern, symbol):
        """A rule's pattern against the demangled name, or that name without its anonymous
        namespaces."""
        name = names.get(symbol, symbol)
        return bool(pattern.search(name) or pattern.search(name.replace(ANONYMOUS, "")))

    # The vector table holds exception entries, which nothing calls.
    stored = elf.stored_words(skip_sections={".vectors"})
    excluded = [re.compile(p) for p in args.not_indirect]
    for pattern in excluded:
        if not any(pattern.search(n) or matches(pattern, n) for n in functions):
            problems.append(f"--not-indirect={pattern.pattern}: matches no function")
    taken = sorted(name for name, address in functions.items()
                   if (address in stored or address | 1 in stored)
                   and not any(p.search(name) or matches(p, name) for p in excluded))

    callers = sorted(t for t in graph.indirect if symbol_of(t) in functions)
    rules = []  # (caller pattern, names the rule allows)
    for rule in args.calls:
        caller, _, targets = rule.partition("=")
        pattern = re.compile(caller)
        if not any(matches(pattern, f) for f in functions):
            continue  # the caller is not linked in this image
        if not any(matches(pattern, symbol_of(t)) for t in callers):
            problems.append(f"--calls={rule}: the callers it matches make no indirect call")
        if targets.startswith("@"):
            words = elf.section_words(targets[1:])
            if words is None:
                problems.append(f"--calls={rule}: no section {targets[1:]} in the image")
                continue
            allowed = {n for n, a in functions.items() if a in words or a | 1 in words}
        else:
            target_pattern = re.compile(targets)
            allowed = {n for n in taken if matches(target_pattern, n)}
            if not allowed:
                problems.append(f"--calls={rule}: the targets match no function whose address "
                                f"the image stores")
        rules.append((pattern, allowed))

    def indirect_targets_of(title):
        applying = [allowed for c, allowed in rules if matches(c, symbol_of(title))]
        chosen = [n for n in taken if not applying] + sorted(set().union(*applying))
        return [t for n in chosen for t in graph.by_symbol.get(n, [])]

    for problem in problems:
        print(f"{args.elf}: {problem}", file=sys.stderr)
    failed = bool(problems)
    search = Search(graph, indirect_targets_of)
    figures = []
    for root in args.root:
        given, _, limit = root.partition("=")
        symbols = find_root(given, functions, names)
        if len(symbols) > 1:
            print(f"{given}: names {len(symbols)} functions, not one: "
                  f"{'; '.join(names[s] for s in symbols)}", file=sys.stderr)
            failed = True
            continue
        name = symbols[0] if symbols else given
        titles = graph.by_symbol.get(name, [])
        if not titles:
            print(f"{given}: not in the image", file=sys.stderr)
            failed = True
            continue
        limit_object = limit[1:] if limit.startswith("@") else None
        if limit.startswith("@"):
            size = elf.object_size(limit[1:])
            if not size:
                print(f"{name}: no object {limit[1:]} in the image for its limit",
                      file=sys.stderr)
                failed = True
                continue
            limit = str(size)
        search.notes = set()
        depth, path = max(search.worst(t) for t in titles)
        over = bool(limit) and depth > int(limit)
        failed |= over
        figures.append({"root": given, "symbol": name, "name": names.get(name, name),
                        "bytes": depth, "limit": int(limit) if limit else None,
                        "limit_object": limit_object, "over": over,
                        "path": [{"function": names.get(symbol_of(t), t),
                                  "frame": graph.frames[t][0]} for t in path],
                        "notes": sorted(search.notes)})
    if args.json:
        json.dump({"image": args.elf, "roots": figures, "problems": problems}, sys.stdout,
                  indent=2)
        print()
    else:
        for figure in figures:
            verdict = ""
            if figure["limit"] is not None:
                verdict = f" of {figure['limit']}" + (" -- OVER" if figure["over"] else "")
            print(f"{figure['name']}: {figure['bytes']} bytes{verdict}")
            for step in figure["path"]:
                print(f"  {step['frame']:5d}  {step['function']}")
            for note in figure["notes"]:
                print(f"  note: {note}")
    return 1 if failed else 0


def find_build_dir(map_path):
    """The link runs at the top of the build tree: the directory holding CMakeCache.txt."""
    directory = os.path.dirname(os.path.abspath(map_path))
    while not os.path.isfile(os.path.join(directory, "CMakeCache.txt")):
        parent = os.path.dirname(directory)
        if parent == directory:
            raise SystemExit(f"{map_path}: no build tree above it; give --build-dir")
        directory = parent
    return directory


if __name__ == "__main__":
    sys.exit(main())
