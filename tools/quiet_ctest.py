#!/usr/bin/python3
"""Runs ctest with the given arguments and shows only what a person needs to read: the progress
on one line (on a terminal), every failed test with its output in full, and ctest's summary.
The summary also goes to --summary FILE, so that a caller running several test sets can repeat
them all at the end. The exit status is ctest's.

    quiet_ctest.py --summary FILE [--title TEXT] -- ctest ARGUMENTS...
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

# "12/338 Test  #45: Name.Of.Test ......   Passed    0.02 sec": ctest pads the name with dots, and
# a parametrised test's name goes on with its parameter ("Case/1  # GetParam() = 7").
RESULT = re.compile(r"^\s*(\d+)/(\d+) Test\s+#\d+: (.*?) \.{3,}\s*(\**)(.*?)\s+([\d.]+ sec)\s*$")
START = re.compile(r"^\s*Start\s+\d+: ")
SUMMARY = re.compile(r"^\d+% tests passed, \d+ tests? failed out of \d+")


class Progress:
    """One line, rewritten in place, on a terminal; nothing elsewhere."""

    def __init__(self, stream):
        self.stream = stream
        self.shown = False
        self.on_terminal = stream.isatty()

    def show(self, text):
        if not self.on_terminal:
            return
        width = shutil.get_terminal_size((80, 24)).columns - 1
        self.stream.write("\r" + text[:width] + "\033[K")
        self.stream.flush()
        self.shown = True

    def clear(self):
        if self.shown:
            self.stream.write("\r\033[K")
            self.stream.flush()
            self.shown = False


def main():
    parser = argparse.ArgumentParser(prog="quiet_ctest")
    parser.add_argument("--summary", required=True, help="the file the summary is added to")
    parser.add_argument("--title", default="", help="the line that heads the summary")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no ctest command given")

    out = sys.stdout
    progress = Progress(out)
    summary = []
    in_failure = False
    in_summary = False
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, errors="replace", bufsize=1)
    for line in child.stdout:
        line = line.rstrip("\n")
        if in_summary:
            summary.append(line)
            continue
        if SUMMARY.match(line):
            progress.clear()
            in_summary = True
            summary.append(line)
            continue
        if START.match(line):
            continue
        result = RESULT.match(line)
        if result:
            done, total, name, stars, verdict, took = result.groups()
            in_failure = bool(stars) or verdict.strip() not in ("Passed", "Skipped")
            if in_failure:
                progress.clear()
                out.write(f"{done}/{total} {verdict.strip()}: {name} ({took})\n")
            else:
                progress.show(f"{done}/{total} {verdict.strip().lower()} {name}")
            continue
        if in_failure:
            out.write(line + "\n")
        elif line.strip() and not line.startswith(("Test project", "Internal ctest",
                                                   "Running main()")):
            # Something ctest said outside any test (a configuration problem): keep it.
            progress.clear()
            out.write(line + "\n")
    status = child.wait()
    progress.clear()

    while summary and not summary[-1].strip():
        summary.pop()
    # The label times say nothing about what passed or failed.
    kept = []
    skipping = False
    for line in summary:
        if line.startswith("Label Time Summary"):
            skipping = True
            continue
        if skipping and not line.strip():
            skipping = False
            continue
        if not skipping:
            kept.append(line)
    if not kept:
        kept = [f"ctest ended with status {status} before its summary"]
    block = ([args.title] if args.title else []) + ["   " + line for line in kept if line.strip()]
    with open(args.summary, "a", encoding="utf-8") as file:
        file.write("\n".join(block) + "\n")
    out.write("\n".join(block) + "\n")
    return status


if __name__ == "__main__":
    sys.exit(main())
