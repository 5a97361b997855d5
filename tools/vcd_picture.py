#!/usr/bin/python3
"""Draws one pass of clockview from the board's recorded wires: the I2C read of the clock chip
on TWCK and TWD, and the line it prints on DTXD, with what sigrok-cli decodes on them.

    tools/vcd_picture.py [--emulate PATH] [--image clockview.elf] [--out docs/clockview-pass.png]

Runs emulate on the image with a chip set to a fixed time for 0.53 virtual seconds with
--vcd, takes the pass that starts after 0.5 s, decodes it with sigrok-cli (I2C and UART at
115200 baud) and plots the four wires with the decoded bytes above them (Debian's
python3-matplotlib). Nothing in the picture is drawn by hand: the levels are the file's, the
labels the decoder's.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIRES = ("TWCK", "TWD", "DTXD", "DRXD")
PASS_AFTER_NS = 500_000_000  # the pass that the picture shows starts after this moment
RUN_SECONDS = "0.53"


def read_vcd(path):
    """The changes of each wire as lists of (ns, level), and the file's last time."""
    names, waves, now = {}, {}, 0
    with open(path) as vcd:
        for line in vcd:
            line = line.strip()
            if line.startswith("$var "):
                fields = line.split()
                names[fields[3]] = fields[4]
                waves[fields[4]] = []
            elif line.startswith("#"):
                now = int(line[1:])
            elif len(line) == 2 and line[0] in "01" and line[1] in names:
                waves[names[line[1]]].append((now, int(line[0])))
    return waves, now


def decode(vcd, skip_ns, decoder, annotations):
    """sigrok-cli's annotations as (start ns, end ns, text), from skip_ns on."""
    out = subprocess.run(
        ["sigrok-cli", "-i", vcd, "-I", f"vcd:skip={skip_ns}", "-P", decoder, "-A", annotations,
         "--protocol-decoder-samplenum"], check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        span, _, text = line.partition(" ")
        start, _, end = span.partition("-")
        found.append((int(start) + skip_ns, int(end) + skip_ns, text.split(": ", 1)[1]))
    return found


def chip_image(path, rtc_image):
    """A chip set to Tue, 29 Feb 2000 12:34:56 UTC just before the run."""
    subprocess.run([rtc_image, "set", path, "--utc", "2000-02-29T12:34:56Z"], check=True,
                   capture_output=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--emulate", default=os.path.join(TOP, "build/host/sim/emulator/emulate"))
    parser.add_argument("--rtc-image", default=os.path.join(TOP, "build/host/sim/rtc-image"))
    parser.add_argument("--image", default=os.path.join(TOP, "build/at91sam9xe/apps/clockview.elf"))
    parser.add_argument("--out", default=os.path.join(TOP, "docs/clockview-pass.png"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as scratch:
        vcd = os.path.join(scratch, "wires.vcd")
        rtc = os.path.join(scratch, "rtc.img")
        chip_image(rtc, args.rtc_image)
        subprocess.run([args.emulate, args.image, "--rtc", rtc, "--seconds", RUN_SECONDS,
                        "--vcd", vcd], check=True, capture_output=True)
        waves, end = read_vcd(vcd)
        start = next(ns for ns, _ in waves["TWCK"] if ns > PASS_AFTER_NS)
        skip = start - 50_000
        i2c = decode(vcd, skip, "i2c:scl=TWCK:sda=TWD",
                     "i2c=start:repeat-start:stop:address-read:address-write:data-read:"
                     "data-write:ack:nack")
        uart = decode(vcd, skip, "uart:rx=DTXD:baudrate=115200", "uart=rx-data")
    last = max([e for _, e, _ in i2c + uart] + [start])
    window = (skip, last + 100_000)
    draw(waves, end, window, i2c, uart, args.out)
    print(f"{args.out}: {len(i2c)} I2C and {len(uart)} UART annotations, "
          f"{(window[1] - window[0]) / 1e6:.2f} ms from {window[0] / 1e9:.6f} s")


def steps(changes, window, end):
    """The wire's level as step points across the window."""
    level = 1
    xs, ys = [], []
    for ns, value in changes:
        if ns <= window[0]:
            level = value
            continue
        if ns >= window[1]:
            break
        xs += [ns, ns]
        ys += [level, value]
        level = value
    xs = [window[0]] + xs + [min(window[1], end)]
    ys = [level if not ys else ys[0]] + ys + [level]
    return [(x - window[0]) / 1000 for x in xs], ys


def short(text):
    """A decoder's annotation as a label: bytes in hex, the console's as the characters."""
    for long, brief in (("Address write: ", "W "), ("Address read: ", "R "),
                        ("Data write: ", ""), ("Data read: ", ""), ("Start repeat", "Sr"),
                        ("Start", "S"), ("Stop", "P")):
        if text.startswith(long):
            return brief + text[len(long):]
    return text


def plot_wire(axis, wire, waves, end, window, labels):
    xs, ys = steps(waves[wire], window, end)
    axis.plot(xs, ys, linewidth=0.8, color="tab:blue")
    axis.set_ylim(-0.3, 2.2)
    axis.set_yticks([0, 1])
    axis.set_ylabel(wire, rotation=0, labelpad=25)
    for first, last, text, row in labels:
        if not window[0] <= first < window[1]:
            continue
        middle = ((first + last) / 2 - window[0]) / 1000
        axis.text(middle, 1.3 + 0.45 * row, text, ha="center", fontsize=6.5)


def draw(waves, end, window, i2c, uart, out):
    # On TWD: conditions and bytes in one row, acknowledges in the other; "Read" and "Write"
    # repeat what the address label says.
    i2c_labels = [(a, b, short(t), 1 if t in ("ACK", "NACK") else 0) for a, b, t in i2c
                  if t not in ("Read", "Write")]
    uart_labels = []
    for k, (a, b, t) in enumerate(uart):
        code = int(t, 16)
        text = chr(code) if 0x20 < code < 0x7F else {0x20: "SP", 0x0D: "CR", 0x0A: "LF"}.get(
            code, t)
        uart_labels.append((a, b, text, k % 2))
    figure, axes = plt.subplots(len(WIRES) + 2, 1, figsize=(14, 9),
                                gridspec_kw={"height_ratios": [1, 1, 1, 1, 0.12, 1.3]})
    figure.suptitle("clockview, one pass: the chip's time read over I2C, then the line on the "
                    f"console (from {window[0] / 1e9:.6f} s of virtual time)")
    labels = {"TWCK": [], "TWD": i2c_labels, "DTXD": uart_labels, "DRXD": []}
    for axis, wire in zip(axes, WIRES):
        plot_wire(axis, wire, waves, end, window, labels[wire])
    axes[len(WIRES) - 1].set_xlabel("microseconds")
    axes[len(WIRES)].axis("off")
    # Below: the start of the read, SCL and SDA together, to show the bit timing of TWI_CWGR.
    zoom = (window[0] + 40_000, window[0] + 40_000 + 260_000)
    axis = axes[-1]
    for wire, offset, colour in (("TWCK", 1.5, "tab:red"), ("TWD", 0, "tab:blue")):
        xs, ys = steps(waves[wire], zoom, end)
        axis.plot(xs, [y + offset for y in ys], linewidth=0.9, color=colour, label=wire)
    for first, last, text, row in i2c_labels:
        if zoom[0] <= first < zoom[1]:
            axis.text(((first + last) / 2 - zoom[0]) / 1000, 2.75 + 0.3 * row, text,
                      ha="center", fontsize=7)
    axis.set_ylim(-0.3, 3.5)
    axis.set_yticks([0.5, 2])
    axis.set_yticklabels(["TWD", "TWCK"])
    axis.set_xlabel(f"microseconds from {zoom[0] / 1e9:.6f} s: the START, the address, the "
                    "register address and the repeated START")
    figure.tight_layout()
    figure.savefig(out, dpi=110)


if __name__ == "__main__":
    sys.exit(main())
