#!/usr/bin/python3
"""Performance and footprint beside the libraries a firmware team would otherwise use, all
measured in this one run: the goals table on stdout, the figures as JSON and Markdown under
build/bench/, and docs/performance.md rewritten only with --update-docs.

Needs the presets host and at91sam9xe built (./run bench builds them). Exit status 0 when
every figure was measured and both libraries agreed on every input, 1 otherwise (a missed
goal is reported, not failed), 2 for bad arguments."""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
ZONE_RULE = "EST5EDT,M3.5.0/2,M10.5.0/2"  # caltime's default zone as a glibc TZ rule
FUNCTIONS = ("gmtime_r", "localtime_r", "mktime")
HOST_GOALS = {"gmtime_r": 8, "localtime_r": 5, "mktime": 5}  # times faster than glibc
BOARD_GOALS = {"arm": 4, "thumb": 2}  # times fewer instructions than newlib-nano
FLASH_GOALS = {"clockview": 5632, "clockset": 9728}  # bytes
STACK_GOAL = 512  # bytes of the main thread's stack, static worst case
# The interrupt-driven kit's figures: goal, and the polled kit's figure before it.
SLEEP_GOALS = {
    "clockview_awake": (0.001, "1.0"), "clockview_instructions_per_pass": (5000, "116,000"),
    "clockset_awake": (0.001, "1.0"), "clockview_virtual_per_host_s": (10000, "about 270"),
    "longest_read_wait_us": (86.8, "(bytes lost)")}
CHARACTER_US = 86.8  # one character at 115200 baud 8N1


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.exit(2, f"bench: {message} (see --help)\n")


class Failure(Exception):
    """A figure that could not be taken, or libraries that disagree."""


def run(command, **options):
    return subprocess.run(command, capture_output=True, check=False, **options)


# --- the board emulator ----------------------------------------------------------------------

def emulator_report(emulator, image, *arguments):
    """Runs an image; answers its console bytes and the report, in the emulator's JSON schema."""
    with tempfile.TemporaryDirectory() as work:
        report_file = Path(work) / "report.json"
        supports_json = b"--report" in run([emulator, "--help"]).stdout
        extra = ["--report", str(report_file)] if supports_json else []
        result = run([emulator, image, *arguments, *extra], stdin=subprocess.DEVNULL)
        if supports_json and report_file.exists():
            return result.stdout, json.loads(report_file.read_text()), result
        return result.stdout, parse_report_prose(result.stderr.decode()), result


def parse_report_prose(text):
    """The report as the emulator wrote it before it had --report."""
    report = {"ending": text.splitlines()[0] if text else "", "stacks": [], "i2c": {}}
    for name, key in (("instructions", "instructions"), ("fast-forwards", "fast_forwards")):
        match = re.search(rf"^  {name}: (\d+)", text, re.M)
        report[key] = int(match.group(1)) if match else None
    for match in re.finditer(r"^  stack (\w+): (\d+) of (\d+) bytes used, guard (\w+)", text, re.M):
        report["stacks"].append({"name": match.group(1), "used": int(match.group(2)),
                                 "size": int(match.group(3)),
                                 "guard_intact": match.group(4) == "intact"})
    match = re.search(r"^  i2c transfers: (\d+)", text, re.M)
    report["i2c"]["transfers"] = int(match.group(1)) if match else None
    return report


def stack_used(report, name="main"):
    return next((s["used"] for s in report["stacks"] if s["name"] == name), None)


# --- host: the conversions beside glibc ------------------------------------------------------

def host_figures(host):
    program = host / "bench" / "host_time_bench"
    # glibc's mktime and localtime_r read TZ from the environment on every call, searching the
    # whole environment: with TZ alone in it, that search costs glibc least.
    result = run([program, "--benchmark_format=json"], env={"TZ": ZONE_RULE})
    if result.returncode != 0:
        raise Failure("host: " + result.stderr.decode().strip())
    data = json.loads(result.stdout)
    inputs = int(data["context"]["inputs"])
    times = {}  # (function, library, order) -> ns per call of each round
    for bench in data["benchmarks"]:
        function, library, order, _ = bench["name"].split("/", 3)
        times.setdefault((function, library, order), []).append(bench["cpu_time"] / inputs)
    figures = {}
    for (function, library, order), values in times.items():
        figures.setdefault(order, {}).setdefault(function, {})[library] = {
            "min": min(values), "median": statistics.median(values), "max": max(values),
            "rounds": len(values)}
    return {"inputs": inputs, "context": data["context"], "figures": figures}


# --- board: the conversions beside newlib-nano, in the emulator ------------------------------

def multilib_of(map_file):
    """Which of newlib-nano's libraries the image links, from its linker map."""
    match = re.search(r"arm-none-eabi/lib/(\S*?)lib[cg]_nano\.a", map_file.read_text())
    return (match.group(1).rstrip("/") or ".") if match else "?"


def library_calls(archive):
    """Calls from caltime's code into libgcc's arithmetic, by name."""
    text = run(["arm-none-eabi-objdump", "-d", archive]).stdout.decode()
    calls = {}
    for name in re.findall(r"\tblx?\t.*<(__aeabi_\w+|__\w*div\w*)>", text):
        calls[name] = calls.get(name, 0) + 1
    return calls


def caltime_options(target):
    """The compile options of caltime in each state's image, as bench/target wrote them."""
    lines = (target / "bench" / "target" / "caltime-options.txt").read_text().splitlines()
    return dict(line.split(" ", 1) for line in lines if " " in line)


def board_figures(emulator, target):
    figures = {}
    for state in BOARD_GOALS:
        image = target / "bench" / "target" / f"timebench-{state}.elf"
        console, report, _ = emulator_report(emulator, image, "--no-rtc", "--seconds", "15")
        text = console.decode(errors="replace").replace("\r", "")
        if "differ " in text or not re.search(r"^agree \d+", text, re.M):
            raise Failure(f"board ({state}): the libraries disagree:\n{text}")
        entry = {"multilib": multilib_of(image.with_suffix(".map")), "functions": {},
                 "caltime_options": caltime_options(target).get(state, "?"),
                 "caltime_library_calls": library_calls(
                     target / "bench" / "target" / f"libcaltime_{state}.a")}
        if any("div" in name for name in entry["caltime_library_calls"]):
            raise Failure(f"board ({state}): caltime calls a division: "
                          f"{entry['caltime_library_calls']}")
        for line in text.splitlines():
            part = line.split()
            if part[:1] == ["cycles"]:
                ours, theirs = [float(v) for v in part[3:6]], [float(v) for v in part[7:10]]
                entry["functions"][part[1]] = {
                    "zel": dict(zip(("mean", "min", "max"), ours)),
                    "newlib": dict(zip(("mean", "min", "max"), theirs))}
        if set(entry["functions"]) != set(FUNCTIONS):
            raise Failure(f"board ({state}): no figures in\n{text}")
        figures[state] = entry
    return figures


# --- sleeping and the console at the line rate -----------------------------------------------

def sleep_figures(emulator, host, target, work):
    """clockview over 10 virtual minutes with a chip, clockset waiting a minute for a key, and
    clockset's dialogue pasted at the line rate."""
    chip = Path(work) / "sleep-rtc.img"
    made = run([host / "sim" / "rtc-image", "set", str(chip), "--utc", "2021-01-15T10:20:30Z"])
    if made.returncode != 0:
        raise Failure(f"rtc-image: {made.stderr.decode(errors='replace')}")
    apps = target / "apps"
    console, view, _ = emulator_report(emulator, apps / "clockview.elf", "--rtc", str(chip),
                                       "--seconds", "600")
    passes = console.count(b"\r") - console.count(b"\r\n")
    if passes == 0 or "cpu" not in view:
        raise Failure("clockview: no passes, or no cpu figures in its report")
    _, waiting, _ = emulator_report(emulator, apps / "clockset.elf", "--rtc", str(chip),
                                    "--seconds", "60")
    dialogue = Path(work) / "pasted"
    dialogue.write_bytes(b"".join(b"\b" * 12 + answer + b"\r"
                                  for answer in (b"+01:00", b"2031/07/20", b"10:00:00")))
    _, pasted, _ = emulator_report(emulator, apps / "clockset.elf", "--rtc", str(chip),
                                   "--input", str(dialogue))
    return {
        "clockview_awake": view["cpu"]["awake_fraction"],
        "clockview_instructions_per_pass": view["instructions"] / passes,
        "clockview_passes": passes,
        "clockview_virtual_per_host_s": view["virtual_time_s"] / view["host_time_s"],
        "clockset_awake": waiting["cpu"]["awake_fraction"],
        "pasted_bytes": len(dialogue.read_bytes()),
        "pasted_lost": pasted["console"]["lost"],
        "longest_read_wait_us": pasted["console"]["longest_read_wait_us"]}


def sleep_rows(figures):
    rows = []
    texts = {
        "clockview_awake": ("clockview awake fraction, 10 virtual minutes", "{:.5f}"),
        "clockview_instructions_per_pass": ("clockview instructions per display pass", "{:,.0f}"),
        "clockset_awake": ("clockset awake fraction while it waits a minute for a key", "{:.5f}"),
        "clockview_virtual_per_host_s": ("clockview virtual seconds per host second", "{:,.0f}"),
        "longest_read_wait_us": ("console, longest wait from a pasted byte's completion to its "
                                 "read, us", "{:.1f}")}
    for key, (measure, form) in texts.items():
        goal, before = SLEEP_GOALS[key]
        value = figures[key]
        at_least = key == "clockview_virtual_per_host_s"
        met = value >= goal if at_least else value <= goal
        rows.append([measure, form.format(value), f"polled kit: {before}", "",
                     f"{'≥' if at_least else '≤'} {goal:,}", "met" if met else "missed"])
    rows.append([f"clockset dialogue pasted at 115200 baud, bytes lost of {figures['pasted_bytes']}",
                 str(figures["pasted_lost"]), "polled kit: 50 of 51", "", "0",
                 "met" if figures["pasted_lost"] == 0 else "missed"])
    return rows


# --- footprint and stacks --------------------------------------------------------------------

def image_size(elf):
    """Flash (text + data) and RAM (data + bss) of an image."""
    fields = run(["arm-none-eabi-size", "-B", elf]).stdout.decode().splitlines()[1].split()
    text, data, bss = (int(v) for v in fields[:3])
    return text + data, data + bss


def symbol_size(elf, name):
    for line in run(["arm-none-eabi-nm", "-S", elf]).stdout.decode().splitlines():
        part = line.split()
        if len(part) == 4 and part[3] == name:
            return int(part[1], 16)
    return None


FLASH_SECTIONS = {".vectors", ".text", ".ARM.exidx", ".init_array", ".data"}
ORIGINS = [  # where flash bytes come from, by the input file of the linker map
    # nano.specs links the C library as libc_nano.a and again as libg_nano.a (-lg).
    (r"lib[cg]_nano\.a\(", "newlib-nano C library"), (r"libgcc\.a\(", "libgcc (arithmetic)"),
    (r"libstdc\+\+", "libstdc++"), (r"libcaltime\.a\(", "caltime (calendar conversions)"),
    (r"librtc\.a\(", "rtc (clock service, chip driver)"), (r"libedline\.a\(", "edline (line editor)"),
    (r"libzel_platform\.a\((format|stream|scan)\.cpp\.obj\)", "kit formatted I/O"),
    (r"libzel_platform\.a\(|vectors\.S\.obj$", "kit and board support"),
    (r"newlib_(stdio|heap)\.cpp\.obj$|libnewlib_shim\.a\(|libkit_streams\.a\(",
     "newlib glue (_write, heap, calendar and stream names)"), (r"^linker", "linker stubs")]


def flash_by_origin(map_file):
    """Bytes of each origin in the sections that the flash holds, and the alignment fill."""
    parts, section, pending = {}, None, False
    lines = map_file.read_text().split("Linker script and memory map", 1)[-1].splitlines()
    for line in lines:
        if re.match(r"^[./]", line):
            section, pending = line.split()[0], False
            continue
        if section not in FLASH_SECTIONS:
            continue
        field = line.split()
        if line.startswith(" *fill*") and len(field) >= 3:
            parts["alignment"] = parts.get("alignment", 0) + int(field[2], 16)
        elif re.match(r"^ [^ *]", line) and len(field) == 1:
            pending = True
            continue
        elif (re.match(r"^ [^ *]", line) and len(field) >= 4 and field[1].startswith("0x")
              and field[2].startswith("0x")) or (pending and len(field) >= 3 and
                                                  field[0].startswith("0x")):
            size, origin = (field[2], " ".join(field[3:])) if not pending else \
                (field[1], " ".join(field[2:]))
            name = next((n for p, n in ORIGINS if re.search(p, origin)), "program")
            parts[name] = parts.get(name, 0) + int(size, 16)
        pending = False
    return {k: v for k, v in parts.items() if v > 0}


def static_stack(target, name):
    """The main thread's deepest stack from tools/stack_usage.py, and whether a cut recursion
    makes it a lower bound."""
    output = run(["cmake", "--build", target, "--target", f"{name}_stack"]).stdout.decode()
    match = re.search(r"::runMain\(\): (\d+) bytes", output)
    if not match:
        return None, False
    after = output[match.end():].split("\n")
    notes = []
    for line in after[1:]:
        if line and not line.startswith(" "):
            break
        notes.append(line)
    return int(match.group(1)), any("recursion" in n for n in notes)


def measured_stacks(emulator, host, target, work):
    """Main stacks in use: clockview for a few display passes, clockset through a dialogue."""
    chip = work / "rtc.img"
    fresh = [host / "sim" / "rtc-image", "set", chip, "--utc", "2024-06-15T12:00:00Z"]
    run(fresh)
    _, view, _ = emulator_report(emulator, target / "apps" / "clockview.elf", "--rtc", chip,
                                 "--seconds", "4")
    # Zone -01:00, a date and a time, each typed over the default with backspaces.
    dialogue = work / "dialogue"
    dialogue.write_bytes(b"\b" * 6 + b"-01:00\r" + b"\b" * 10 + b"2024/06/15\r" + b"\b" * 8 +
                         b"12:34:56\r")
    run(fresh)
    _, dialog, _ = emulator_report(emulator, target / "apps" / "clockset.elf", "--rtc", chip,
                                   "--input", dialogue)
    return {"clockview": stack_used(view), "clockset": stack_used(dialog)}


def footprint_figures(emulator, host, target, work):
    figures = {}
    measured = measured_stacks(emulator, host, target, work)
    for name in FLASH_GOALS:
        ours = target / "apps" / f"{name}.elf"
        theirs = target / "bench" / "target" / f"{name}-newlib.elf"
        flash, ram = image_size(ours)
        their_flash, their_ram = image_size(theirs) if theirs.exists() else (None, None)
        depth, lower_bound = static_stack(target, name)
        figures[name] = {
            "flash": flash, "ram": ram, "newlib_flash": their_flash, "newlib_ram": their_ram,
            "main_stack_size": symbol_size(ours, "zel_stack_main"),
            "main_stack_static": depth, "main_stack_static_is_lower_bound": lower_bound,
            "main_stack_measured": measured[name],
            "flash_by_origin": flash_by_origin(ours.with_suffix(".map")),
            "newlib_flash_by_origin": flash_by_origin(theirs.with_suffix(".map"))
            if theirs.exists() else {}}
    return figures


# --- the goals table -------------------------------------------------------------------------

def speedup_row(measure, ours, theirs, goal, unit, spread_ours, spread_theirs):
    ratio = theirs / ours
    verdict = "met" if ratio >= goal else f"missed: needs ≤ {theirs / goal:.1f}"
    return [measure, f"{ours:.1f} ({spread_ours})", f"{theirs:.1f} ({spread_theirs})",
            f"{ratio:.2f}×", f"≥ {goal}× {unit}", verdict]


def goal_rows(results):
    rows = []
    host = results["host"]["figures"]["drawn"]
    for function in FUNCTIONS:
        ours, theirs = host[function]["zel"], host[function]["libc"]
        rows.append(speedup_row(
            f"host `{function}`, ns per call, {results['host']['inputs']} distinct random inputs",
            ours["median"], theirs["median"], HOST_GOALS[function], "faster",
            f"{ours['min']:.1f}–{ours['max']:.1f}", f"{theirs['min']:.1f}–{theirs['max']:.1f}"))
    for state, entry in results["board"].items():
        for function in FUNCTIONS:
            ours, theirs = entry["functions"][function]["zel"], entry["functions"][function]["newlib"]
            rows.append(speedup_row(
                f"ARM926 `{function}`, instructions per call, caltime `{entry['caltime_options']}` "
                f"(newlib-nano multilib `{entry['multilib']}`)",
                ours["mean"], theirs["mean"], BOARD_GOALS[state], "fewer",
                f"{ours['min']:.0f}–{ours['max']:.0f}", f"{theirs['min']:.0f}–{theirs['max']:.0f}"))
    for name, entry in results["footprint"].items():
        goal = FLASH_GOALS[name]
        rows.append([f"{name} flash, bytes", str(entry["flash"]), str(entry["newlib_flash"]),
                     f"{entry['newlib_flash'] / entry['flash']:.2f}×" if entry["newlib_flash"] else "",
                     f"≤ {goal}", "met" if entry["flash"] <= goal else
                     f"missed by {entry['flash'] - goal}"])
        static, measured, size = (entry["main_stack_static"], entry["main_stack_measured"],
                                  entry["main_stack_size"])
        ok = static is not None and measured is not None and static <= STACK_GOAL and \
            static >= measured
        rows.append([f"{name} main stack, static worst case (measured), bytes",
                     f"{static} ({measured})", "", "", f"≤ {STACK_GOAL} of {size}, ≥ measured",
                     "met" if ok else "missed"])
    return rows


def markdown_table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    return "\n".join(lines + ["| " + " | ".join(row) + " |" for row in rows])


def report_markdown(results, rows):
    host = results["host"]
    ascending = [[f"`{f}`", f"{host['figures']['ascending'][f]['zel']['median']:.1f}",
                  f"{host['figures']['ascending'][f]['libc']['median']:.1f}",
                  f"{host['figures']['ascending'][f]['libc']['median'] / host['figures']['ascending'][f]['zel']['median']:.2f}×"]
                 for f in FUNCTIONS]
    origins = sorted({o for e in results["footprint"].values()
                      for o in (*e["flash_by_origin"], *e["newlib_flash_by_origin"])})
    breakdown = [[o] + [str(e[k].get(o, "-")) for e in results["footprint"].values()
                        for k in ("flash_by_origin", "newlib_flash_by_origin")] for o in origins]
    context = host["context"]
    return "\n".join([
        "# Performance and footprint", "",
        f"Generated by `./run bench --update-docs` (bench/bench.py) on {results['date']}: every "
        "figure beside the same figure for the library a firmware team would otherwise use, "
        "measured in the same run. Ratio: the usual library's figure over this system's. In "
        "brackets: the spread (host: least and greatest of the rounds; board: least and greatest "
        "chunk of 64 calls).", "",
        markdown_table(["measure", "this system", "usual library", "ratio", "goal", "verdict"], rows),
        "", "## How each figure was taken", "",
        f"- Host: bench/host_time_bench.cpp, {context.get('host_name', 'this machine')}, "
        f"{results['cpu']}, {results['glibc']}, the process pinned to processor "
        f"{context['cpu_pinned']}; {host['inputs']} distinct counts drawn from 1970 to 2037 and "
        "their local times (mktime with tm_isdst -1), in the order drawn; each round converts "
        f"every input {context['passes']} times, and the libraries alternate, this system first, "
        f"for {context['rounds']} rounds; the figure is the median round. glibc runs with TZ="
        f"{ZONE_RULE} (this system's default zone and rule) as the whole environment: its "
        "mktime and localtime_r look TZ up in the environment on every call. Before timing, "
        "the program checks that both libraries give the same results for every input.",
        "- The same inputs in ascending order, where most calls fall in the year of the call "
        "before (as in a clock display), ns per call:", "",
        markdown_table(["function", "this system", "glibc", "ratio"], ascending), "",
        "- Board: bench/target/time_bench.cpp in the board emulator, which counts one MCK cycle "
        "per instruction: the image reads the PIT (MCK/16) around each loop over a chunk of 64 "
        "of the same pseudo-random inputs (4096 in all) and subtracts the same loop calling an "
        "empty function; the empty loop, this system and newlib-nano take turns on each chunk. "
        "Two images: this system's calendar built in Thumb state with the options the images "
        "ship it with, beside newlib-nano's Thumb library, and built in ARM state at -O2 (the "
        "faster build, not shipped) beside newlib-nano's ARM-state library; the table names "
        "each build's options, and `-m<state>` on the link line picks the multilib named there. "
        "Both images first check that the libraries agree on every input. Calls from this "
        "system's calendar into libgcc: "
        + "; ".join(f"{state} state: " + (", ".join(f"`{n}` {c}" for n, c in sorted(
            e["caltime_library_calls"].items())) or "none")
            for state, e in results["board"].items())
        + " (no division, and no 64-bit multiplication: in Thumb state, where a reciprocal "
        "needs more than 32 bits, one shared function forms the high word from 16-bit partial "
        "products).",
        "- Where the time goes: `gmtime_r` is one multiplication for the day count, one for "
        "the 4-year cycle (years counted from March, the leap day last), one for month and day "
        "together, three for the time of day and the weekday, with no branch on the data; "
        "`localtime_r` is that twice, less the month, plus the daylight-saving window computed "
        "from the weekday of 31 March (one comparison); `mktime` reads usual fields directly "
        "and tests the window for the standard and the daylight reading, converting again only "
        "when the two disagree (the skipped and repeated hours, or a flag against the window). "
        "No division anywhere: every division by a constant is a multiplication (ARM's long "
        "multiply, or a 32-bit one where the range allows; Thumb state, which has no long "
        "multiply, forms the high word from partial products).",
        "- Footprint: `arm-none-eabi-size` of the MinSizeRel images; flash = text + data, "
        "RAM = data + bss. Static stacks: tools/stack_usage.py through the NAME_stack targets; "
        "measured stacks: the emulator's high-water mark of the painted main stack (clockview "
        "for 4 s with a clock chip; clockset through a scripted dialogue); the stack's size is "
        "the image's `zel_stack_main` symbol.",
        "- Sleeping and the console (the rows whose third column is the polled kit's figure "
        "before the interrupt-driven one): clockview for 600 virtual seconds with a clock chip, "
        "its awake fraction from the emulator's report (1 - time in wait for interrupt over "
        "virtual time), its instructions over its display passes, and virtual over host "
        "seconds; clockset for 60 virtual seconds waiting at its first question; clockset's "
        "dialogue (twelve backspaces over each default, then +01:00, 2031/07/20 and 10:00:00, "
        "each ended by CR) pasted as one burst at the line rate, with the report's count of "
        "bytes lost and the longest a received byte waited in DBGU_RHR before the firmware read "
        f"it, against the {CHARACTER_US} us a character lasts.",
        "- Flash by origin, from the linker maps:", "",
        markdown_table(["flash by origin, bytes"] + [c for n in results["footprint"]
                                                     for c in (n, "with newlib-nano")], breakdown),
        ""])


def main():
    parser = Parser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--update-docs", action="store_true",
                        help="also rewrite docs/performance.md")
    parser.add_argument("--host-build", default=os.environ.get("ZEL_BENCH_HOST_DIR",
                                                               TOP / "build" / "host"), type=Path)
    parser.add_argument("--target-build", default=os.environ.get("ZEL_BENCH_TARGET_DIR",
                                                                 TOP / "build" / "at91sam9xe"),
                        type=Path)
    parser.add_argument("--output", default=TOP / "build" / "bench", type=Path,
                        help="folder for results.json and performance.md (build/bench)")
    arguments = parser.parse_args()
    emulator = arguments.host_build / "sim" / "emulator" / "emulate"
    cpu = next((line.split(":", 1)[1].strip() for line in
                Path("/proc/cpuinfo").read_text().splitlines() if line.startswith("model name")),
               "unknown processor")
    results = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "cpu": cpu,
               "glibc": os.confstr("CS_GNU_LIBC_VERSION")}
    try:
        with tempfile.TemporaryDirectory() as work:
            results["host"] = host_figures(arguments.host_build)
            results["board"] = board_figures(emulator, arguments.target_build)
            results["footprint"] = footprint_figures(emulator, arguments.host_build,
                                                     arguments.target_build, Path(work))
            results["sleep"] = sleep_figures(emulator, arguments.host_build,
                                             arguments.target_build, Path(work))
    except (Failure, OSError, ValueError, KeyError, IndexError) as error:
        print(f"bench: {error}", file=sys.stderr)
        return 1
    rows = goal_rows(results) + sleep_rows(results["sleep"])
    markdown = report_markdown(results, rows)
    arguments.output.mkdir(parents=True, exist_ok=True)
    (arguments.output / "results.json").write_text(json.dumps(results, indent=2) + "\n")
    (arguments.output / "performance.md").write_text(markdown)
    print(markdown_table(["measure", "this system", "usual library", "ratio", "goal", "verdict"],
                         rows))
    origins = sorted({o for e in results["footprint"].values() for o in e["flash_by_origin"]})
    print()
    print(markdown_table(["flash by origin, bytes"] + list(results["footprint"]),
                         [[o] + [str(e["flash_by_origin"].get(o, "-"))
                                 for e in results["footprint"].values()] for o in origins]))
    print(f"\nwritten to {arguments.output / 'results.json'} and performance.md")
    if arguments.update_docs:
        (TOP / "docs" / "performance.md").write_text(markdown)
        print("written to docs/performance.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
