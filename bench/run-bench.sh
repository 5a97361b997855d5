#!/usr/bin/env bash
# Performance and footprint beside the libraries a firmware team would otherwise use, all
# measured in this one run: prints the table and writes it, with its notes, to
# docs/performance.md. Needs the presets host and at91sam9xe built (./run bench builds them);
# ZEL_BENCH_HOST_DIR and ZEL_BENCH_TARGET_DIR name other build folders of the two boards.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=${ZEL_BENCH_HOST_DIR:-$top/build/host}
target=${ZEL_BENCH_TARGET_DIR:-$top/build/at91sam9xe}
emulator=$host/sim/emulator/emulate
report=$top/docs/performance.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Goals.
host_speedup_goal=5       # times faster than the host C library
target_speedup_goal=4     # times fewer instructions than newlib-nano
clockview_flash_goal=8192
clockset_flash_goal=12288
stack_goal=512            # bytes of the main thread's 1024
stack_size=1024

rows=()     # "section|measure|this system|usual library|ratio|goal|verdict"
section=0   # the table lists the rows by section, in the order they came within one
notes=()    # lines of Markdown after the table
failures=0  # measurements that could not be taken

row() { rows+=("$section|$1|$2|$3|$4|$5|$6"); }
note() { notes+=("$1"); }
missing() {
    failures=$((failures + 1))
    row "$1" "n/a" "n/a" "" "$2" "not measured: $3"
}

# awk arithmetic, for the decimals bash lacks.
calc() { awk "BEGIN { printf \"%s\", $1 }"; }
ratio() { calc "($2 > 0) ? sprintf(\"%.1f×\", $1 / $2) : \"\""; }  # how many times $2 fits in $1

# "met" when the usual library takes at least goal times what this system takes; else how far
# off, and the figure that would meet it.
speedup_verdict() {
    local ours=$1 theirs=$2 goal=$3
    calc "($theirs >= $goal * $ours) ? \"met\" : \
          sprintf(\"missed: %.1f× of %d×, needs ≤ %.1f\", $theirs / $ours, $goal, $theirs / $goal)"
}

# "met" when the figure stays within the limit.
limit_verdict() {
    local value=$1 limit=$2 unit=$3
    if [ "$value" -le "$limit" ]; then
        echo "met, $((limit - value)) $unit to spare"
    else
        echo "missed by $((value - limit)) $unit"
    fi
}

# --- host: the conversions beside the host C library ------------------------------------------

host_bench() {
    section=1
    local program=$host/bench/host_time_bench
    if [ ! -x "$program" ]; then
        missing "host conversions" "≥ ${host_speedup_goal}× faster" "$program is not built"
        return
    fi
    "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_format=csv >"$work/host.csv" 2>"$work/host.err" || {
        cat "$work/host.err" >&2
        missing "host conversions" "≥ ${host_speedup_goal}× faster" "the benchmark failed"
        return
    }
    # cpu_time of the median of the repetitions, nanoseconds per call.
    median() { awk -F, -v name="\"$1_median\"" '$1 == name { printf "%.1f", $4 }' "$work/host.csv"; }
    local name ours theirs
    for name in gmtime_r localtime_r mktime; do
        ours=$(median "$name/zel")
        theirs=$(median "$name/libc")
        row "host \`$name\`, ns per call" "$ours" "$theirs (glibc)" "$(ratio "$theirs" "$ours")" \
            "≥ ${host_speedup_goal}× faster" "$(speedup_verdict "$ours" "$theirs" "$host_speedup_goal")"
    done
    local gm local make
    gm=$(median gmtime_r/zel) local=$(median localtime_r/zel) make=$(median mktime/zel)
    local cpu glibc
    cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null || true)
    glibc=$(getconf GNU_LIBC_VERSION 2>/dev/null || echo "the host C library")
    note "- Host: one process, ${cpu:-unknown CPU}, $glibc with TZ=EST5EDT,M3.5.0/2,M10.5.0/2 (the same zone and daylight-saving rule as this system's defaults); 4096 pseudo-random counts from 1970 to 2037 and their local times (mktime with tm_isdst -1), each call on the next input; the median of 5 repetitions. Before timing, the program checks that both libraries give the same results for every input."
    local table="| same inputs in ascending order, ns per call | this system | glibc | ratio |"$'\n'"|---|---:|---:|---:|"
    for name in gmtime_r localtime_r mktime; do
        ours=$(median "$name/zel/ascending")
        theirs=$(median "$name/libc/ascending")
        table+=$'\n'"| \`$name\` | $ours | $theirs | $(ratio "$theirs" "$ours") |"
    done
    note "- This system's \`localtime_r\` takes as long as $(calc "sprintf(\"%.1f\", $local / $gm)") of its \`gmtime_r\` calls, and \`mktime\` as long as $(calc "sprintf(\"%.1f\", $make / $gm)"): the goal for them needs \`localtime_r\` within $(calc "sprintf(\"%.1f\", $(median localtime_r/libc) / $host_speedup_goal / $gm)") and \`mktime\` within $(calc "sprintf(\"%.1f\", $(median mktime/libc) / $host_speedup_goal / $gm)") \`gmtime_r\` times."
    note "- What holds them back: \`localtime_r\` is one \`gmtime_r\`, the daylight-saving test and, in summer, a shift of the fields by the bias; \`mktime\` adds the field arithmetic and the standard-time reading before its local one. The daylight-saving window is cached for one year at a time, so inputs from random years recompute it on almost every call, and the year placement, the month scan and the window test branch on the data, which random inputs keep the processor from predicting. Within the design (one division into 4-year cycles, at most three comparisons, a linear month scan, a one-year window cache) there is no conversion left to remove: reaching 5× would take \`localtime_r\` at about the cost of one \`gmtime_r\`."
    note "- In ascending order most calls fall in the year of the call before (as in a clock display) and the branches are easy to predict:"$'\n\n'"$table"$'\n'
}

# --- target: the conversions beside newlib-nano's, in the emulator -----------------------------

# emulate NAME IMAGE ARGS...: runs IMAGE; its console output in $work/NAME.out, its report in
# $work/NAME.err; the emulator's exit status is the function's.
emulate() {
    local name=$1 image=$2
    shift 2
    local status=0
    "$emulator" "$image" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null || status=$?
    return $status
}
report_value() { sed -n "s/^  $2: *\([0-9][0-9]*\).*/\1/p" "$work/$1.err" | head -1; }
main_stack_used() { sed -n 's/^  stack main: \([0-9][0-9]*\) of .*/\1/p' "$work/$1.err"; }

# A chip that holds the same moment at the start of every run.
fresh_chip() { "$host/sim/rtc-image" set "$work/rtc.img" --utc '2024-06-15 12:00:00' >/dev/null; }

target_bench() {
    section=2
    local image=$target/bench/target/timebench.elf
    if [ ! -x "$emulator" ] || [ ! -f "$image" ]; then
        missing "target conversions" "≥ ${target_speedup_goal}× fewer" "emulator or timebench.elf not built"
        return
    fi
    if ! emulate timebench "$image" --no-rtc --seconds 15 || ! grep -q '^agree ' "$work/timebench.out"; then
        cat "$work/timebench.out" "$work/timebench.err" >&2
        missing "target conversions" "≥ ${target_speedup_goal}× fewer" "timebench failed in the emulator"
        return
    fi
    local name ours theirs
    for name in gmtime_r localtime_r mktime; do
        read -r ours theirs < <(awk -v name="$name" '$1 == "cycles" && $2 == name { print $4, $6 }' \
                                    "$work/timebench.out" | tr -d '\r')
        row "target \`$name\`, instructions per call" "$ours" "$theirs (newlib-nano)" \
            "$(ratio "$theirs" "$ours")" "≥ ${target_speedup_goal}× fewer" \
            "$(speedup_verdict "$ours" "$theirs" "$target_speedup_goal")"
    done
    local newlib
    newlib=$(dpkg-query -W -f='${Version}' libnewlib-arm-none-eabi 2>/dev/null || echo "?")
    note "- Target: bench/target/time_bench.cpp in the board emulator, where one instruction is one MCK cycle: the image reads the PIT (MCK/16) around each loop over the host's 4096 inputs, and subtracts the same loop calling an empty function. Both libraries run in the image as the images are built (MinSizeRel, $(target_state) state; newlib-nano $newlib, 64-bit \`time_t\`, TZ set with \`setenv\` and \`tzset\`); the image first checks that they agree on every input. The ARM926EJ-S has no divide instruction, and Thumb code cannot use the long multiply that turns a division by a constant into a multiplication: every \`/\` and \`%\` there is a call into libgcc's division (tens of instructions each). So the board builds this system's calendar conversions in ARM state at -O2 (\`zel_speed_critical\` in platform/at91sam9xe), where they are multiplications; newlib-nano is as Debian ships it (Thumb). Calls of libgcc's division left in the code of each of this system's conversions: $(division_calls "$image")."
}

# The instruction set the target build compiles C++ to.
target_state() {
    sed -n 's/^ZEL_ARM_STATE:[A-Z]*=//p' "$target/CMakeCache.txt" 2>/dev/null || echo "?"
}

# Calls of libgcc's division in each conversion's own code (not in what it calls).
division_calls() {
    arm-none-eabi-objdump -d --no-show-raw-insn -C "$1" | awk '
        /^[0-9a-f]+ <zel::(gmtime_r|localtime_r|mktime|_isindst)\(/ {
            name = $2; sub(/^<zel::/, "", name); sub(/\(.*/, "", name); current = name; next }
        /^[0-9a-f]+ </ { current = "" }
        current != "" && /\tblx?\t.*<__(aeabi_u?idiv(mod)?|u?divsi3)>/ { calls[current] += 1 }
        END {
            line = ""
            for (n in calls) line = line (line == "" ? "" : ", ") "`" n "` " calls[n]
            print line == "" ? "none" : line
        }'
}

# --- target: one display pass of clockview ----------------------------------------------------

# From a short run: the moment of the first display-loop read (a 7-byte burst) and the period of
# the loop, in seconds.
display_phase() {
    local byte=" [0-9A-F][0-9A-F]"
    awk -v burst="read$byte$byte$byte$byte$byte$byte$byte\$" '/^  i2c at / && $0 ~ burst { t[n++] = $3 }
         END { if (n >= 3) printf "%.9f %.9f\n", t[1], (t[n - 1] - t[1]) / (n - 2) }' "$work/$1.err"
}

# display_pass NAME IMAGE: sets pass_instructions, pass_transfers, pass_bytes, pass_bursts,
# pass_stack, pass_period; 1 when the image does not run.
display_pass() {
    local name=$1 image=$2 first period short long
    fresh_chip
    emulate "$name-probe" "$image" --rtc "$work/rtc.img" --seconds 4 --trace-i2c || return 1
    read -r first period < <(display_phase "$name-probe") || return 1
    # Both runs end in the middle of a sleep, 20 periods apart.
    short=$(calc "$first + 5.5 * $period")
    long=$(calc "$first + 25.5 * $period")
    fresh_chip
    emulate "$name-short" "$image" --rtc "$work/rtc.img" --seconds "$short" --trace-i2c || return 1
    fresh_chip
    emulate "$name-long" "$image" --rtc "$work/rtc.img" --seconds "$long" --trace-i2c || return 1
    local passes_short passes_long
    passes_short=$(LC_ALL=C grep -ao $'\r[A-Z][a-z][a-z], ' "$work/$name-short.out" | wc -l)
    passes_long=$(LC_ALL=C grep -ao $'\r[A-Z][a-z][a-z], ' "$work/$name-long.out" | wc -l)
    local passes=$((passes_long - passes_short))
    [ "$passes" -gt 0 ] || return 1
    pass_instructions=$(calc "($(report_value "$name-long" instructions) - $(report_value "$name-short" instructions)) / $passes")
    pass_transfers=$(calc "($(report_value "$name-long" "i2c transfers") - $(report_value "$name-short" "i2c transfers")) / $passes")
    pass_bytes=$(calc "($(stat -c %s "$work/$name-long.out") - $(stat -c %s "$work/$name-short.out")) / $passes")
    # Transfers of the display loop that are one 7-byte read after the register address.
    pass_bursts=$(calc "($(grep -Ec 'wrote 02, read( [0-9A-F]{2}){7}$' "$work/$name-long.err") - $(grep -Ec 'wrote 02, read( [0-9A-F]{2}){7}$' "$work/$name-short.err")) / $passes")
    pass_stack=$(main_stack_used "$name-long")
    pass_period=$period
}

# Instructions that the idle thread executes while the main thread sleeps 500 ms: the emulator
# skips ahead through the PIT polling loop, but not without running it a few times per period.
idle_share() {
    local image=$target/bench/target/sleeponly.elf
    emulate sleep-short "$image" --no-rtc --seconds 10 || return 1
    emulate sleep-long "$image" --no-rtc --seconds 20 || return 1
    calc "($(report_value sleep-long instructions) - $(report_value sleep-short instructions)) / 10 * 0.5"
}

display_work() {
    section=4
    local ours=$target/apps/clockview.elf theirs=$target/bench/target/clockview-newlib.elf
    if [ ! -x "$emulator" ] || [ ! -f "$ours" ] || [ ! -f "$theirs" ]; then
        missing "clockview work per display pass" "" "emulator or images not built"
        return
    fi
    local idle
    if ! idle=$(idle_share); then
        missing "clockview work per display pass" "" "sleeponly.elf failed in the emulator"
        return
    fi
    local our_total our_transfers our_bytes our_bursts our_stack our_period
    if ! display_pass clockview "$ours"; then
        missing "clockview work per display pass" "" "clockview failed in the emulator"
        return
    fi
    our_total=$pass_instructions our_transfers=$pass_transfers our_bytes=$pass_bytes
    our_bursts=$pass_bursts our_stack=$pass_stack our_period=$pass_period
    local their_total their_transfers their_bytes their_stack
    if display_pass clockview-newlib "$theirs"; then
        their_total=$pass_instructions their_transfers=$pass_transfers their_bytes=$pass_bytes
        their_stack=$pass_stack
    else
        their_total="n/a" their_transfers="n/a" their_bytes="n/a" their_stack="n/a"
    fi
    local our_work their_work="n/a"
    our_work=$(calc "sprintf(\"%.0f\", $our_total - $idle)")
    [ "$their_total" != "n/a" ] && their_work=$(calc "sprintf(\"%.0f\", $their_total - $idle)")
    row "clockview work per display pass, instructions" "$our_work" "$their_work (newlib-nano)" \
        "$(ratio "$their_work" "$our_work")" "" ""
    local shape="$our_bursts of them a 7-byte read"
    [ "$our_bursts" = "$our_transfers" ] && [ "$our_transfers" = 1 ] && shape="a 7-byte read"
    row "clockview I2C transfers per pass" "$our_transfers ($shape)" \
        "$their_transfers" "" "1, one 7-byte burst" \
        "$(calc "($our_transfers == 1 && $our_bursts == 1) ? \"met\" : \"missed\"")"
    row "clockview console bytes per pass" "$our_bytes" "$their_bytes" "" "29" \
        "$(calc "($our_bytes == 29) ? \"met\" : \"missed\"")"
    section=5
    row "clockview main stack, measured, bytes" "$our_stack" "$their_stack (newlib-nano)" \
        "$(ratio "$their_stack" "$our_stack")" "≤ $stack_goal of $stack_size" \
        "$(limit_verdict "$our_stack" "$stack_goal" bytes)"
    note "- Display pass: clockview and its newlib-nano twin in the emulator with a clock chip, twice each, the runs ending in the middle of a sleep 20 periods of the loop apart (period $(calc "sprintf(\"%.1f\", $our_period * 1000)") ms: 500 ms of sleep, the I2C read and 29 characters at 115200 baud); the figures are the differences over those 20 passes. The emulator skips ahead in virtual time through every polling wait (the sleep, the console's transmitter, the TWI), but runs each polling loop a few times first: a sleep-only image (bench/target/sleep_only.cpp) executes $(calc "sprintf(\"%.0f\", $idle)") instructions per 500 ms, which the work figure leaves out (executed in all: $(calc "sprintf(\"%.0f\", $our_total)") per pass, $(calc "\"$their_total\" == \"n/a\" ? \"n/a\" : sprintf(\"%.0f\", $their_total)") with newlib-nano). On the board the idle thread polls for the whole sleep; the work is what the pass costs. Measured stacks: the emulator's high-water mark of the painted 1024-byte main stack."
}

clockset_stack() {
    section=6
    local ours=$target/apps/clockset.elf theirs=$target/bench/target/clockset-newlib.elf
    if [ ! -x "$emulator" ] || [ ! -f "$ours" ]; then
        missing "clockset main stack, measured, bytes" "≤ $stack_goal of $stack_size" "emulator or image not built"
        return
    fi
    # Zone -01:00, then a date and a time typed over the defaults, each line edited with
    # backspaces (Ctrl-H).
    printf '\b\b\b\b\b\b-01:00\r\b\b\b\b\b\b\b\b\b\b2024/06/15\r\b\b\b\b\b\b\b\b12:34:56\r' >"$work/dialogue"
    fresh_chip
    if ! emulate clockset "$ours" --rtc "$work/rtc.img" --input "$work/dialogue" --trace-i2c ||
        ! grep -q 'wrote 02 56 34 10 15 06 86 24' "$work/clockset.err"; then
        cat "$work/clockset.out" "$work/clockset.err" >&2
        missing "clockset main stack, measured, bytes" "≤ $stack_goal of $stack_size" "the dialogue did not set the clock"
        return
    fi
    local our_stack their_stack="n/a" status=0
    our_stack=$(main_stack_used clockset)
    if [ -f "$theirs" ]; then
        fresh_chip
        emulate clockset-newlib "$theirs" --rtc "$work/rtc.img" --input "$work/dialogue" || status=$?
        if [ "$status" -eq 0 ]; then
            their_stack=$(main_stack_used clockset-newlib)
        elif grep -q 'fault: write .* to 0x002FF' "$work/clockset-newlib.err"; then
            # The main stack is the lowest thing in the SRAM: overflowing it writes below.
            their_stack="overflows"
            local fault pc where
            fault=$(sed -n 's/^emulate: fault: //p' "$work/clockset-newlib.err")
            pc=$(sed -n 's/.* at pc \(0x[0-9A-Fa-f]*\):.*/\1/p' <<<"$fault")
            where=$(arm-none-eabi-addr2line -f -e "$theirs" "$pc" 2>/dev/null | head -1)
            note "- The newlib-nano clockset cannot run on the 1024-byte main stack: newlib-nano's scanf (in \`${where:-?}\`) writes below the stack: \`$fault\`. The frame of its scanf core (\`__ssvfiscanf_r\`) alone is most of that stack."
        else
            their_stack="failed"
        fi
    fi
    row "clockset main stack, measured, bytes" "$our_stack" "$their_stack (newlib-nano)" \
        "$( [ "$their_stack" -eq "$their_stack" ] 2>/dev/null && ratio "$their_stack" "$our_stack")" \
        "≤ $stack_goal of $stack_size" "$(limit_verdict "$our_stack" "$stack_goal" bytes)"
    note "- clockset's measured stack: a scripted dialogue (zone -01:00, 2024/06/15, 12:34:56, each typed over the default with backspaces) that sets the chip to 10:34:56 UTC."
}

# --- footprint --------------------------------------------------------------------------------

# flash = text + data (the load image of .data), RAM = data + bss (the thread stacks included).
image_size() {
    arm-none-eabi-size -B "$1" | awk 'NR == 2 { print $1 + $2, $2 + $3 }'
}

footprint() {
    section=3
    local apps=$target/apps refs=$target/bench/target
    local name ours theirs
    local maps=() labels=()
    for name in clockview clockset; do
        local goal_var=${name}_flash_goal
        local goal=${!goal_var}
        ours=$apps/$name.elf
        theirs=$refs/$name-newlib.elf
        if [ ! -f "$ours" ] || [ ! -f "$theirs" ]; then
            missing "$name flash, bytes" "≤ $goal" "image not built"
            continue
        fi
        local our_flash our_ram their_flash their_ram
        read -r our_flash our_ram < <(image_size "$ours")
        read -r their_flash their_ram < <(image_size "$theirs")
        row "$name flash, bytes" "$our_flash" "$their_flash (newlib-nano)" \
            "$(ratio "$their_flash" "$our_flash")" "≤ $goal" \
            "$(limit_verdict "$our_flash" "$goal" bytes)"
        row "$name RAM (data + bss), bytes" "$our_ram" "$their_ram (newlib-nano)" \
            "$(ratio "$their_ram" "$our_ram")" "" ""
        maps+=("${ours%.elf}.map" "${theirs%.elf}.map")
        labels+=("$name" "with newlib-nano")
    done
    note "- Footprint: \`arm-none-eabi-size\` of the MinSizeRel images; flash = text + data, RAM = data + bss (the two thread stacks, 1536 bytes, included; the heap not). Each comparison image is the program with newlib-nano's formatted I/O and time conversions in place of the kit's and caltime's (bench/target/clockview_newlib.cpp: \`printf\`, \`puts\`, \`snprintf\`, \`gmtime\`; bench/target/clockset_newlib.cpp: \`printf\`, \`sprintf\`, \`sscanf\`, \`puts\`, \`localtime\` and \`mktime\` with the zone as a TZ rule), unbuffered standard output written through \`_write\` to the same console device; the start-up, threads, I2C, chip driver, clock service and line editor are the same code, so caltime's \`_mkgmtime\` and \`gmtime\`, which the clock service uses, stay in them."
    if [ ${#maps[@]} -gt 0 ]; then flash_breakdown maps labels; fi
}

# Where the flash of the images goes, from their linker maps: flash_breakdown MAPS LABELS
# (the names of two arrays).
flash_breakdown() {
    local -n map_list=$1 label_list=$2
    local i header="| flash by origin, bytes |" rule="|---|"
    for i in "${!map_list[@]}"; do
        awk -f "$top/bench/flash_parts.awk" "${map_list[$i]}" >"$work/parts.$i"
        header+=" ${label_list[$i]} |"
        rule+="---:|"
    done
    local table
    table=$(awk -F'\t' '
        FNR == 1 { column += 1 }
        { bytes[$1, column] = $2; parts[$1] = 1 }
        END {
            for (p in parts) {
                line = "| " p " |"
                for (c = 1; c <= column; ++c) line = line " " (((p, c) in bytes) ? bytes[p, c] : "-") " |"
                print line
            }
        }' $(for i in "${!map_list[@]}"; do echo "$work/parts.$i"; done) | sort)
    note "- Flash by origin, from the linker maps (strings that the linker merges are counted in each input, so the parts may exceed the total by a few bytes):"$'\n\n'"$header"$'\n'"$rule"$'\n'"$table"$'\n'
}

# --- stacks -----------------------------------------------------------------------------------

# The firmware build's own measurement of an image (its target NAME_stack runs
# tools/stack_usage.py with the board's rules for indirect calls): the main thread's worst case
# in bytes, with "≥ " before it when the tool had to cut a recursion.
static_stack() {
    local name=$1 output depth
    output=$(cmake --build "$target" --target "${name}_stack" 2>&1) || true
    depth=$(sed -n 's/^.*::runMain(): \([0-9][0-9]*\) bytes.*$/\1/p' <<<"$output" | head -1)
    [ -n "$depth" ] || return 0
    # The notes of the main thread's figure come before the next thread's line.
    if awk '/::runMain\(\):/ { on = 1; next } /^[^ ]/ { on = 0 } on && /note: recursion/ { found = 1 }
            END { exit !found }' <<<"$output"; then
        depth="≥ $depth"
    fi
    echo "$depth"
}

stacks() {
    local name ours theirs
    for name in clockview clockset; do
        [ "$name" = clockview ] && section=5 || section=6
        ours=$(static_stack "$name")
        theirs=$(static_stack "$name-newlib")
        if [ -z "$ours" ]; then
            missing "$name main stack, static worst case, bytes" "≤ $stack_goal of $stack_size" \
                "no figure from the ${name}_stack target"
            continue
        fi
        local times=""
        [ -n "$theirs" ] && times=$(ratio "${theirs#≥ }" "$ours")
        [ "${theirs#≥ }" != "$theirs" ] && times="≥ $times"
        row "$name main stack, static worst case, bytes" "$ours" "${theirs:-n/a} (newlib-nano)" \
            "$times" "≤ $stack_goal of $stack_size" \
            "$(limit_verdict "$ours" "$stack_goal" bytes)"
    done
    note "- Static stacks: the firmware build's NAME_stack targets (tools/stack_usage.py over the compiler's -fstack-usage and -fcallgraph-info frames, library code measured from its disassembly, indirect calls resolved by the board's rules), the deepest path from the main thread's entry. \"≥\": the tool cut a recursion in the C library's stdio, so the true bound may be higher. It also misses frames that code sets up through a register (\`add sp, rN\`), as newlib-nano's scanf core does: the newlib-nano figures are lower bounds (see the measured ones)."
}

# --- report -----------------------------------------------------------------------------------

host_bench
target_bench
footprint
stacks
display_work
clockset_stack

{
    echo "| measure | this system | usual library | ratio | goal | verdict |"
    echo "|---|---:|---:|---:|---|---|"
    printf '%s\n' "${rows[@]}" | sort -s -t'|' -k1,1n |
        while IFS='|' read -r _ measure ours theirs r_ratio goal verdict; do
            echo "| $measure | $ours | $theirs | $r_ratio | $goal | $verdict |"
        done
} >"$work/table.md"

{
    echo "# Performance and footprint"
    echo
    echo "Generated by \`./run bench\` (bench/run-bench.sh) on $(date -u '+%Y-%m-%d %H:%M UTC'): every figure beside the same figure for the library a firmware team would otherwise use, measured in the same run. Ratio: the usual library's figure over this system's."
    echo
    cat "$work/table.md"
    echo
    echo "## How each figure was taken"
    echo
    for n in "${notes[@]}"; do echo "$n"; done
} >"$report"

cat "$work/table.md"
echo
echo "written to ${report#"$top"/}"
[ "$failures" -eq 0 ]
