#!/usr/bin/env bash
# Performance and footprint beside the libraries a firmware team would otherwise use, all
# measured in this one run: prints the table and writes it, with its notes, to
# docs/performance.md. Needs the presets host and at91sam9xe built (./run bench builds them).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
host=$top/build/host
target=$top/build/at91sam9xe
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

rows=()     # "measure|this system|usual library|ratio|goal|verdict"
notes=()    # lines of Markdown after the table
failures=0  # measurements that could not be taken

row() { rows+=("$1|$2|$3|$4|$5|$6"); }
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
    note "- In ascending order most calls fall in the year of the call before (as in a clock display) and the branches are easy to predict:"$'\n\n'"$table"$'\n'
}

# --- footprint --------------------------------------------------------------------------------

# flash = text + data (the load image of .data), RAM = data + bss (the thread stacks included).
image_size() {
    arm-none-eabi-size -B "$1" | awk 'NR == 2 { print $1 + $2, $2 + $3 }'
}

footprint() {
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
    [ ${#maps[@]} -gt 0 ] && flash_breakdown maps labels
    note "- Footprint: \`arm-none-eabi-size\` of the MinSizeRel images; flash = text + data, RAM = data + bss (the two thread stacks, 1536 bytes, included; the heap not). Each comparison image is the program with newlib-nano's formatted I/O and time conversions in place of the kit's and caltime's (bench/target/clockview_newlib.cpp: \`printf\`, \`puts\`, \`snprintf\`, \`gmtime\`; bench/target/clockset_newlib.cpp: \`printf\`, \`sprintf\`, \`sscanf\`, \`puts\`, \`localtime\` and \`mktime\` with the zone as a TZ rule), unbuffered standard output written through \`_write\` to the same console device; the start-up, threads, I2C, chip driver, clock service and line editor are the same code, so caltime's \`_mkgmtime\` and \`gmtime\`, which the clock service uses, stay in them."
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

static_stack() {
    local image=$1 line
    if ! command -v python3 >/dev/null; then
        echo "n/a"
        return
    fi
    line=$(python3 "$top/tools/stack_usage.py" "$image" 2>/dev/null | head -1) || true
    sed -n 's/.*: \([0-9][0-9]*\) bytes.*/\1/p' <<<"$line"
}

stacks() {
    local name image value
    for name in clockview clockset; do
        image=$target/apps/$name.elf
        [ -f "$image" ] || continue
        value=$(static_stack "$image")
        if [ -z "$value" ] || [ "$value" = "n/a" ]; then
            missing "$name main stack, static worst case, bytes" "≤ $stack_goal of $stack_size" \
                "tools/stack_usage.py gave no figure"
            continue
        fi
        row "$name main stack, static worst case, bytes" "$value" "" "" \
            "≤ $stack_goal of $stack_size" "$(limit_verdict "$value" "$stack_goal" bytes)"
    done
    note "- Static stack figures: tools/stack_usage.py over the compiler's -fstack-usage and -fcallgraph-info data, from the main thread's entry down the deepest call chain; indirect calls may reach every function whose address the image stores."
}

# --- report -----------------------------------------------------------------------------------

host_bench
footprint
stacks

{
    echo "| measure | this system | usual library | ratio | goal | verdict |"
    echo "|---|---:|---:|---:|---|---|"
    for r in "${rows[@]}"; do
        IFS='|' read -r measure ours theirs r_ratio goal verdict <<<"$r"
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
