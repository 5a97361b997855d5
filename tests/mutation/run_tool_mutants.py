#!/usr/bin/env python3
"""Planted faults in the flash tool: each mutant is a copy of tools/flash.py with one fault put in
(tool_mutants.json), run through the flash e2e scenarios against the emulated board, which stop
at the first failing one. The suite passes when the unchanged tool passes the scenarios and every
mutant makes one of them fail; it lists each fault and the scenario that caught it.

A mutant names the definition it changes and the text it replaces inside it:

  {"fault": "the boot bit set as GPNVM 2", "file": "flash.py",
   "in": "GPNVM_BOOT_FROM_FLASH", "replace": "3", "with": "2"}

- "in": a module-level function or constant, or a method as "Class.method"; its lines are
  searched. Without "in", the whole file is.
- "replace" must occur exactly once there; otherwise the mutant is NOT PLANTED and the listing
  says where it looked and how often the text occurred.
"""

import argparse
import ast
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

TOOLS = "tools"
# The flash e2e scenarios that a fault of the tool should meet, the quickest to fail first.
SCENARIOS = [
    "FlashAndBootTest."
    "test_a_board_holding_the_other_image_is_reprogrammed_and_its_brown_out_bits_kept",
    "FlashAndBootTest.test_a_slow_flash_controller_is_waited_for",
    "FlashAndBootTest.test_clockview_bin_is_flashed_and_the_board_then_boots_it",
]


class PlantError(Exception):
    pass


def definition_lines(source, name):
    """(first, last) line numbers, 1-based, of the definition called name."""
    tree = ast.parse(source)
    parts = name.split(".")
    scope = tree.body
    found = None
    for depth, part in enumerate(parts):
        found = None
        for node in scope:
            names = []
            if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
                names = [node.name]
            elif isinstance(node, ast.Assign) and depth == len(parts) - 1:
                names = [target.id for target in node.targets if isinstance(target, ast.Name)]
            if part in names:
                found = node
                break
        if found is None:
            raise PlantError(f"no definition {name!r}")
        scope = getattr(found, "body", [])
    return found.lineno, found.end_lineno


def plant(source, mutant):
    """The source with the mutant's fault in it."""
    lines = source.splitlines(keepends=True)
    first, last = (definition_lines(source, mutant["in"]) if "in" in mutant
                   else (1, len(lines)))
    region = "".join(lines[first - 1:last])
    count = region.count(mutant["replace"])
    if count != 1:
        where = f"{mutant['in']} (lines {first}-{last})" if "in" in mutant else "the file"
        raise PlantError(f"{mutant['replace']!r} occurs {count} times in {where}")
    region = region.replace(mutant["replace"], mutant["with"])
    return "".join(lines[:first - 1]) + region + "".join(lines[last:])


# Debian's own Python, which has the serial and XMODEM modules the scenarios and the tool use.
PYTHON = "/usr/bin/python3"


def run_scenarios(scenarios, tool, environment):
    """The first failing scenario, or None when all pass."""
    run = subprocess.run([PYTHON, scenarios, "-f", *SCENARIOS],
                         env=dict(environment, ZEL_FLASH_TOOL=tool), capture_output=True,
                         text=True, timeout=600)
    if run.returncode == 0:
        return None
    # unittest names a failure "FAIL: test_name (__main__.Class.test_name)".
    failed = re.search(r"^(?:FAIL|ERROR): \S+ \((?:__main__\.)?(\S+)\)", run.stderr,
                       re.MULTILINE)
    return failed.group(1) if failed else f"the scenarios (status {run.returncode})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--mutants", required=True, help="the planted faults (JSON)")
    parser.add_argument("--scenarios", required=True, help="the flash e2e test file")
    parser.add_argument("--work", required=True, help="a folder for the mutants")
    parser.add_argument("--jobs", type=int, default=4)
    options = parser.parse_args()
    started = time.monotonic()
    with open(options.mutants, encoding="utf-8") as text:
        mutants = json.load(text)
    environment = dict(os.environ)
    scenarios = os.path.abspath(options.scenarios)
    baseline = run_scenarios(scenarios, os.path.join(options.source, TOOLS, "flash.py"),
                             environment)
    if baseline is not None:
        print(f"mutation: the unchanged flash tool fails {baseline}: nothing can be judged")
        return 1

    def judge(index):
        mutant = mutants[index]
        with open(os.path.join(options.source, TOOLS, mutant["file"]), encoding="utf-8") as file:
            source = file.read()
        try:
            planted = plant(source, mutant)
        except PlantError as error:
            return None, str(error)
        folder = os.path.join(os.path.abspath(options.work), f"tool{index:02d}")
        os.makedirs(folder, exist_ok=True)
        tool = os.path.join(folder, mutant["file"])
        with open(tool, "w", encoding="utf-8") as file:
            file.write(planted)
        return run_scenarios(scenarios, tool, environment), None

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        results = list(pool.map(judge, range(len(mutants))))
    survivors = 0
    width = max(len(mutant["fault"]) for mutant in mutants)
    for mutant, (caught, error) in zip(mutants, results):
        if error is not None:
            survivors += 1
            verdict = "NOT PLANTED: " + error
        elif caught is None:
            survivors += 1
            verdict = "SURVIVED: every scenario passed"
        else:
            verdict = "caught by " + caught
        print(f"{mutant['fault']:<{width}}  {verdict}")
    print(f"mutation: {len(mutants) - survivors} of {len(mutants)} planted faults in the flash "
          f"tool caught in {time.monotonic() - started:.1f} s with {options.jobs} jobs")
    return 0 if survivors == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
