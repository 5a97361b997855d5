#!/usr/bin/env python3
"""Planted faults in the board support: each mutant is a copy of platform/at91sam9xe with one
fault put in (mutants.json). Only the firmware objects that depend on the changed file are
compiled again, with the commands of the configured at91sam9xe build tree; the images are linked
against copies of its archives and run through the emulator's firmware scenarios, which stop at
the first failing test. The suite passes when the unchanged images pass the scenarios and every
mutant makes one of them fail; it lists each fault and the test that caught it.

A legal variation is the other kind of entry: a change that the chip allows (the PIT enabled
before the clock switch, more flash wait states than needed, a register order the datasheet
leaves free), which every scenario must pass, so that the board's models are seen to refuse
what the chip punishes and nothing else. It has "variation" in place of "fault":

  {"variation": "a slower bus clear (50 kHz)", "file": "i2c_bus.cpp",
   "in": "kHalfClockUs", "replace": "kTwiBusHz / 2", "with": "kTwiBusHz"}

A mutant names the definition it changes and an operation inside it, so that the code around
may be tidied without moving the fault:

  {"fault": "bus cleared with eight clocks", "file": "i2c_bus.cpp",
   "in": "kBusClearClocks", "replace": "9", "with": "8"}
  {"fault": "bus cleared without the STOP", "file": "i2c_bus.cpp", "in": "clearBus",
   "edits": [{"delete": "setPins(PIO_CODR, PIN_TWI_TWD)"},
             {"delete": "setPins(PIO_SODR, PIN_TWI_TWD)"}]}

- "file": the file of platform/at91sam9xe, or a header of platform/ that it includes by that
  path ("ring/byte_ring.h"; the mutant's copy goes beside the board's files, where the include
  finds it first); "fault": what goes wrong, or "variation": what is done otherwise and allowed,
  as the listing shows it.
- "in": a function (its body is searched) or a variable, constant or enumerator (its
  initializer), by its name or the end of its qualified name ("finish", "Transfer::finish",
  "board::startSystemTimer"); anonymous namespaces are not part of a name. It must name one
  definition in the file: a name defined twice needs more of its qualified name. Without
  "in", patterns are looked for in the whole file.
- One operation, or several in "edits" (each may give its own "in"):
  "replace": PATTERN, "with": TEXT       the match becomes TEXT;
  "delete": PATTERN                      the statement holding the match goes (the unbraced
                                         body of an if, for or while becomes "{}"; a pattern
                                         that starts with the "if" takes the whole if);
  "insert_before": PATTERN, "text": TEXT TEXT goes in as statements before the statement
                                         holding the match, at its indentation;
  "define_before": TEXT                  TEXT (a helper definition) goes before the definition
                                         named by "in";
  "exact": TEXT, "with": TEXT            the fallback: exact text, anywhere in the file.
- A PATTERN is C++ tokens: spacing, line breaks and comments do not count, and a name matches
  only a whole name (PIT_PIVR does not match PIT_PIVR_PICNT_MASK). "..." stands for any run of
  tokens with balanced brackets, shortest first: "writeRegister(PIOA_BASE, PIO_PDR, ...)".
- Every pattern must match exactly once in its definition, every "exact" text once in the file,
  and every edit is located in the unchanged file; otherwise the mutant is NOT PLANTED and the
  listing says where it looked (the definition and its lines) and how often the pattern matched.

--show prints each mutant as a diff of the source without building or running anything: the way
to check a new mutant's edits.
"""

import argparse
import concurrent.futures
import difflib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plant  # noqa: E402

PLATFORM = os.path.join("platform", "at91sam9xe")
IMAGES = ("clockview", "clockset")
# The firmware scenarios of the emulator tests, the quickest to fail first.
SCENARIOS = ":".join([
    "FirmwareSleepTest.*",
    "ClockviewTest.*",
    "ClocksetTest.*",
    "ClocksetPasteTest.*",
    "Answers/ClocksetTest.*",
    "FirmwareStackTest.*",
    "ClockviewI2cFaultTest.*",
    "FirmwareWatchdogTest.*",
    "FirmwareTimerTest.*",
    "WaveDecodeTest.*",
])


def ninja(build, *arguments):
    return subprocess.run(["ninja", "-C", build, *arguments], check=True, capture_output=True,
                          text=True).stdout


class BuildTree:
    """What the configured at91sam9xe tree does to make the two images."""

    def __init__(self, build, source):
        self.build = os.path.abspath(build)
        self.source = os.path.abspath(source)
        self.platform = os.path.join(self.source, PLATFORM)
        self.compiles = []  # (source file, object path relative to the tree, argv)
        for entry in json.loads(ninja(self.build, "-t", "compdb")):
            file = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
            if not file.startswith(self.platform + os.sep):
                continue
            argv = shlex.split(entry["command"])
            self.compiles.append((file, entry["output"], argv))
        self.links = {}
        self.raw_copies = {}  # the raw image's objcopy, which the link's command ends with
        for image in IMAGES:
            commands = ninja(self.build, "-t", "commands", f"apps/{image}.elf").splitlines()
            # ": && g++ ... -o apps/NAME.elf ... && cd ... && objcopy ... NAME.bin".
            steps = commands[-1].split(" && ")
            self.links[image] = shlex.split(steps[1])
            objcopy = [shlex.split(step) for step in steps[2:] if "objcopy" in step]
            if objcopy:
                self.raw_copies[image] = objcopy[0]
        # The headers each object was compiled from, as ninja recorded them.
        self.deps = {}
        current = None
        for line in ninja(self.build, "-t", "deps").splitlines():
            if line and not line[0].isspace():
                current = line.split(":")[0]
                self.deps[current] = set()
            elif line.strip() and current is not None:
                self.deps[current].add(os.path.normpath(line.strip()))
        archive_command = next(line for line in ninja(self.build, "-t", "commands",
                                                      "apps/clockview.elf").splitlines()
                               if "libzel_platform.a" in line and " qc " in line)
        self.ar = shlex.split(archive_command.split(" && ")[2])[0]

    def dependents(self, changed):
        """The compiled sources that are or include the changed file."""
        return [(file, output, argv) for file, output, argv in self.compiles
                if file == changed or changed in self.deps.get(output, ())]


def title(mutant):
    return mutant.get("fault") or mutant.get("variation")


def is_variation(mutant):
    return "variation" in mutant


def original(platform, file):
    """The file a mutant names: the board's own, else a header of the platform folder."""
    own = os.path.join(platform, file)
    return own if os.path.exists(own) else os.path.join(os.path.dirname(platform), file)


def apply(mutant, copy):
    path = os.path.join(copy, mutant["file"])
    with open(path, encoding="utf-8") as text:
        content = text.read()
    content = plant.plant(mutant["file"], content, mutant)
    with open(path, "w", encoding="utf-8") as text:
        text.write(content)


def show(mutants, source):
    """Each mutant's change as a diff; 1 when one cannot be planted."""
    failed = 0
    for mutant in mutants:
        path = original(os.path.join(source, PLATFORM), mutant["file"])
        with open(path, encoding="utf-8") as text:
            before = text.read()
        print(f"# {'variation: ' if is_variation(mutant) else ''}{title(mutant)}")
        try:
            after = plant.plant(mutant["file"], before, mutant)
        except plant.PlantError as error:
            print(f"NOT PLANTED: {error}")
            failed = 1
            continue
        name = os.path.relpath(path, source)
        sys.stdout.writelines(difflib.unified_diff(
            before.splitlines(True), after.splitlines(True), name, name, n=1))
    return failed


def build_mutant(tree, mutant, work):
    copy = os.path.join(work, "at91sam9xe")
    shutil.rmtree(work, ignore_errors=True)
    shutil.copytree(tree.platform, copy)
    changed = original(tree.platform, mutant["file"])
    if not os.path.exists(os.path.join(copy, mutant["file"])):
        os.makedirs(os.path.dirname(os.path.join(copy, mutant["file"])), exist_ok=True)
        shutil.copyfile(changed, os.path.join(copy, mutant["file"]))
    apply(mutant, copy)
    objects = os.path.join(work, "objects")
    os.makedirs(objects)
    replaced = {}  # object path in the tree -> the mutant's object
    for file, output, argv in tree.dependents(changed):
        mutant_source = os.path.join(copy, os.path.relpath(file, tree.platform))
        mutant_object = os.path.join(objects, output.replace("/", "_"))
        command = []
        skip = 0
        for word in argv:
            if skip:
                skip -= 1
                continue
            if word in ("-MD",):
                continue
            if word in ("-MT", "-MF"):
                skip = 1
                continue
            command.append(word)
        command = [mutant_source if word == file else word for word in command]
        command[command.index("-o") + 1] = mutant_object
        run = subprocess.run(command, cwd=tree.build, capture_output=True, text=True)
        if run.returncode != 0:
            said = next((line for line in run.stderr.splitlines() if "error" in line), "")
            raise RuntimeError(f"the mutant does not compile: {said}\n{run.stderr}")
        replaced[output] = mutant_object
    archives = {}
    apps = os.path.join(work, "apps")
    os.makedirs(apps)
    for image, argv in tree.links.items():
        command = []
        for word in argv:
            if word in replaced:
                word = replaced[word]
            elif word.endswith(".a") and word not in archives:
                members = [obj for out, obj in replaced.items()
                           if os.path.dirname(out).startswith(os.path.dirname(word))]
                if members:
                    copy_archive = os.path.join(work, os.path.basename(word))
                    shutil.copyfile(os.path.join(tree.build, word), copy_archive)
                    # Members are named by the object's file name.
                    for out, obj in replaced.items():
                        if os.path.dirname(out).startswith(os.path.dirname(word)):
                            named = os.path.join(work, "members", os.path.basename(out))
                            os.makedirs(os.path.dirname(named), exist_ok=True)
                            shutil.copyfile(obj, named)
                            subprocess.run([tree.ar, "r", copy_archive, named], check=True,
                                           capture_output=True)
                    archives[word] = copy_archive
                else:
                    archives[word] = word
            if word in archives:
                word = archives[word]
            if word.startswith("-T") and word[2:].startswith(tree.platform):
                word = "-T" + os.path.join(copy, os.path.relpath(word[2:], tree.platform))
            if word.startswith("-Wl,-Map="):
                word = "-Wl,-Map=" + os.path.join(apps, image + ".map")
            command.append(word)
        command[command.index("-o") + 1] = os.path.join(apps, image + ".elf")
        run = subprocess.run(command, cwd=tree.build, capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"the mutant does not link:\n{run.stderr}")
        if image in tree.raw_copies:
            # The raw image beside the ELF, as the tree makes it: the scenarios run both.
            raw = {".elf": os.path.join(apps, image + ".elf"),
                   ".bin": os.path.join(apps, image + ".bin")}
            command = [next((path for end, path in raw.items()
                             if word.endswith(os.sep + image + end)), word)
                       for word in tree.raw_copies[image]]
            subprocess.run(command, check=True, capture_output=True)
    return apps


def run_scenarios(tests, firmware):
    """The first failing scenario, or None when all pass."""
    environment = dict(os.environ, ZEL_FIRMWARE_DIR=firmware)
    run = subprocess.run([tests, f"--gtest_filter={SCENARIOS}", "--gtest_fail_fast",
                          "--gtest_brief=1"], env=environment, capture_output=True, text=True)
    failed = re.search(r"^\[  FAILED  \] (\S+)", run.stdout, re.MULTILINE)
    if run.returncode == 0:
        return None
    name = failed.group(1) if failed else f"the test program (status {run.returncode})"
    # What the emulator said, when the run ended early.
    said = re.search(r"^emulate: ((fault|trap): .*)$", run.stdout, re.MULTILINE)
    return name + (f" ({said.group(1)[:150]})" if said else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", help="the configured at91sam9xe build tree")
    parser.add_argument("--source", required=True, help="the source tree")
    parser.add_argument("--mutants", required=True, help="the planted faults (JSON)")
    parser.add_argument("--tests", help="the emulator test program")
    parser.add_argument("--work", help="a folder for the mutants")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--show", action="store_true",
                        help="print each mutant as a diff, and build nothing")
    options = parser.parse_args()
    for name in ("build", "source", "tests", "work"):
        if getattr(options, name):
            setattr(options, name, os.path.abspath(getattr(options, name)))

    started = time.monotonic()
    with open(options.mutants, encoding="utf-8") as text:
        mutants = json.load(text)
    if options.show:
        return show(mutants, options.source)
    missing = [f"--{name}" for name in ("build", "tests", "work") if not getattr(options, name)]
    if missing:
        parser.error(f"{', '.join(missing)} required to run the mutants")
    tree = BuildTree(options.build, options.source)
    baseline = run_scenarios(options.tests, os.path.join(tree.build, "apps"))
    if baseline is not None:
        print(f"mutation: the unchanged images fail {baseline}: nothing can be judged")
        return 1

    def judge(index):
        mutant = mutants[index]
        try:
            apps = build_mutant(tree, mutant, os.path.join(options.work, f"mutant{index:02d}"))
        except (RuntimeError, subprocess.CalledProcessError) as error:  # PlantError too
            return index, None, str(error)
        return index, run_scenarios(options.tests, apps), None

    results = [None] * len(mutants)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for index, caught, error in pool.map(judge, range(len(mutants))):
            results[index] = (caught, error)

    survivors = 0  # faults not caught and variations refused, or either not planted
    faults = [index for index, mutant in enumerate(mutants) if not is_variation(mutant)]
    variations = [index for index, mutant in enumerate(mutants) if is_variation(mutant)]
    width = max(len(title(mutant)) for mutant in mutants)
    for kind, entries in (("planted faults", faults), ("legal variations", variations)):
        if entries:
            print(f"{kind}:")
        for index in entries:
            mutant = mutants[index]
            caught, error = results[index]
            if error is not None:
                survivors += 1
                verdict = "NOT PLANTED: " + error.strip().splitlines()[0]
            elif is_variation(mutant):
                if caught is None:
                    verdict = "passes, as the chip allows it"
                else:
                    survivors += 1
                    verdict = "REFUSED by " + caught
            elif caught is None:
                survivors += 1
                verdict = "SURVIVED: every scenario passed"
            else:
                verdict = "caught by " + caught
            print(f"  {title(mutant):<{width}}  {verdict}")
    caught_faults = sum(1 for index in faults
                        if results[index][0] is not None and results[index][1] is None)
    passing = sum(1 for index in variations if results[index] == (None, None))
    print(f"mutation: {caught_faults} of {len(faults)} planted faults caught, {passing} of "
          f"{len(variations)} legal variations pass, in {time.monotonic() - started:.1f} s with "
          f"{options.jobs} jobs")
    return 0 if survivors == 0 else 1

if __name__ == "__main__":
    sys.exit(main())
