# Flash bytes of a firmware image by where they come from, read from its linker map:
#   awk -f flash_parts.awk IMAGE.map     prints "PART<TAB>BYTES" lines
# Counted: every input section placed in a section that the flash holds (the vectors, code,
# constants, and the load image of .data), and the alignment fill between them.

function part_of(origin) {
    if (origin ~ /libc_nano\.a\(/) return "newlib-nano C library"
    if (origin ~ /libgcc\.a\(/) return "libgcc (division)"
    if (origin ~ /libstdc\+\+/) return "libstdc++"
    if (origin ~ /libcaltime\.a\(/) return "caltime (calendar conversions)"
    if (origin ~ /librtc\.a\(/) return "rtc (clock service, chip driver)"
    if (origin ~ /libedline\.a\(/) return "edline (line editor)"
    if (origin ~ /libzel_platform\.a\((format|stream|scan)\.cpp\.obj\)/) return "kit formatted I/O"
    if (origin ~ /libzel_platform\.a\(/ || origin ~ /vectors\.S\.obj$/) return "kit and board support"
    if (origin ~ /newlib_stdio\.cpp\.obj$/) return "newlib stdio hooks (_write ...)"
    if (origin ~ /^linker/) return "linker stubs"
    return "program"
}

# "0x1f4" -> 500; plain POSIX awk has no strtonum.
function hex(text,    value, i, digit) {
    value = 0
    text = tolower(substr(text, 3))
    for (i = 1; i <= length(text); ++i) {
        digit = index("0123456789abcdef", substr(text, i, 1)) - 1
        value = value * 16 + digit
    }
    return value
}

function count(origin, size) {
    bytes[part_of(origin)] += hex(size)
}

/^Linker script and memory map/ { in_map = 1; next }
!in_map { next }

# An output section starts in the first column.
/^[.\/]/ {
    section = $1
    in_flash = section == ".vectors" || section == ".text" || section == ".ARM.exidx" ||
               section == ".init_array" || section == ".data"
    pending = 0
    next
}
!in_flash { next }

/^ \*fill\*/ { bytes["alignment"] += hex($3); pending = 0; next }

# An input section on one line: name, address, size, origin.
/^ [^ *]/ && NF >= 4 && $2 ~ /^0x/ && $3 ~ /^0x/ {
    origin = $4
    for (i = 5; i <= NF; ++i) origin = origin " " $i
    count(origin, $3)
    pending = 0
    next
}

# A long input-section name stands alone; its address, size and origin follow.
/^ [^ *]/ && NF == 1 { pending = 1; next }
pending && $1 ~ /^0x/ && $2 ~ /^0x/ && NF >= 3 {
    origin = $3
    for (i = 4; i <= NF; ++i) origin = origin " " $i
    count(origin, $2)
    pending = 0
    next
}
{ pending = 0 }

END {
    for (part in bytes) if (bytes[part] > 0) printf "%s\t%d\n", part, bytes[part]
}
