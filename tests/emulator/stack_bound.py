#!/usr/bin/env python3
"""Checks that the static stack figures of a firmware image bound what its threads use.

    stack_bound.py --emulate EMU --rtc-image TOOL --scenarios FILE.json IMAGE.elf

Runs each of the image's scenarios (FILE.json, keyed by the image's name) in the board
emulator, reads each thread's high-water mark from its JSON report (--report), and compares it with the worst case that
tools/stack_usage.py finds along the call graph (with the arguments in IMAGE.stack-args, which
the firmware build writes): a thread's figure is that of the root whose limit is the thread's
stack object (zel_stack_main for thread main). Fails when a measured figure exceeds the static one, when a guard
word was overwritten, when a stack's size in the report differs from its object in the image,
or when a run fails. Prints a table of the figures.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")

# A thread's root is the one whose limit is its stack object, which the emulator reports by
# the thread's name: zel_stack_main is thread main's.
STACK_OBJECT = "zel_stack_"
THREADS = ("main", "idle")


def static_figures(image):
    """Thread name -> (worst case in bytes, stack size) from the stack tool."""
    output = subprocess.run(
        [sys.executable, os.path.join(TOOLS, "stack_usage.py"), image,
         "@" + os.path.splitext(image)[0] + ".stack-args", "--json"],
        capture_output=True, text=True)
    if output.returncode not in (0, 1) or not output.stdout:
        raise SystemExit(f"stack_usage.py failed on {image}:\n{output.stderr}")
    if output.stderr:
        print(output.stderr, file=sys.stderr, end="")
    figures = {}
    for root in json.loads(output.stdout)["roots"]:
        limit_object = root.get("limit_object") or ""
        if limit_object.startswith(STACK_OBJECT):
            # Roots that share a stack (the interrupt entries on the IRQ stack, one at a time)
            # are bound by the deepest of them.
            name = limit_object[len(STACK_OBJECT):]
            deepest = max(root["bytes"], figures.get(name, (0, 0))[0])
            figures[name] = (deepest, root["limit"])
    return figures, output.returncode == 0


def measured_stacks(report_file):
    """Thread name -> (bytes used, size, guard intact), from the emulator's JSON report."""
    with open(report_file) as f:
        stacks = json.load(f).get("stacks", [])
    return {s["name"]: (s["used"], s["size"], s["guard_intact"]) for s in stacks}


def keys_for(answers):
    """Each answer typed over the offered default (Ctrl-H erases it); None: Enter."""
    return "".join("\r" if a is None else "\b" * 12 + a + "\r" for a in answers)


def run_scenario(args, scenario, work):
    command = [args.emulate, args.image]
    if "chip" in scenario:
        chip = os.path.join(work, "rtc.img")
        subprocess.run([args.rtc_image, "set", chip, "--utc", scenario["chip"]], check=True,
                       capture_output=True)
        command += ["--rtc", chip]
    else:
        command += ["--no-rtc"]
    if "input" in scenario:
        keys = os.path.join(work, "input")
        with open(keys, "w", newline="") as f:
            f.write(keys_for(scenario["input"]))
        command += ["--input", keys]
    if "seconds" in scenario:
        command += ["--seconds", str(scenario["seconds"])]
    report = os.path.join(work, "report.json")
    if os.path.exists(report):
        os.remove(report)
    command += ["--report", report]
    run = subprocess.run(command, capture_output=True, stdin=subprocess.DEVNULL)
    text = run.stderr.decode(errors="replace")
    stacks = measured_stacks(report) if os.path.isfile(report) else {}
    return run.returncode, text, stacks


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image")
    parser.add_argument("--emulate", required=True)
    parser.add_argument("--rtc-image", required=True)
    parser.add_argument("--scenarios", required=True)
    args = parser.parse_args()

    program = os.path.splitext(os.path.basename(args.image))[0]
    with open(args.scenarios) as f:
        scenarios = json.load(f).get(program)
    if not scenarios:
        raise SystemExit(f"{args.scenarios}: no scenarios for {program}")
    static, fits = static_figures(args.image)
    problems = [] if fits else ["the static figures exceed a stack, or a stack rule is wrong"]
    for thread in THREADS:
        if thread not in static:
            problems.append(f"no static figure for thread {thread}")

    print(f"{program}: static worst case " +
          ", ".join(f"{t} {b} of {s}" for t, (b, s) in sorted(static.items())))
    deepest = {}
    with tempfile.TemporaryDirectory() as work:
        for scenario in scenarios:
            status, report, stacks = run_scenario(args, scenario, work)
            name = scenario["name"]
            if status != 0:
                problems.append(f"{name}: the emulator ended with status {status}\n{report}")
                continue
            cells = []
            for thread, (bound, size) in sorted(static.items()):
                if thread not in stacks:
                    problems.append(f"{name}: no figure for stack {thread} in the report")
                    continue
                used, reported_size, intact = stacks[thread]
                cells.append(f"{thread} {used}")
                deepest[thread] = max(deepest.get(thread, 0), used)
                if used > bound:
                    problems.append(f"{name}: stack {thread} used {used} bytes, above the "
                                    f"static bound of {bound}")
                if not intact:
                    problems.append(f"{name}: the guard of stack {thread} was overwritten")
                if reported_size != size:
                    problems.append(f"{name}: stack {thread} is {reported_size} bytes in the "
                                    f"report, {size} in the image")
            for thread in sorted(set(stacks) - set(static)):
                problems.append(f"{name}: stack {thread} of the report has no static figure")
            print(f"  measured {', '.join(cells)}: {name}")
    print("  deepest measured " + ", ".join(f"{t} {b}" for t, b in sorted(deepest.items())))
    for problem in problems:
        print(f"{program}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
