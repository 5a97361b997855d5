# Checks how an image is laid out for the board and the emulator:
#   cmake -DREADELF=... -DNM=... -DIMAGE=IMAGE.elf -DBIN=IMAGE.bin -P check_image.cmake
# - the vector table is the first thing in flash, at 0x00200000, it is the entry point, and the
#   reset vector leads to the reset handler;
# - every loaded byte sits in flash and the .bin holds exactly them (a section that lands
#   outside flash by mistake swells the .bin to the distance between the regions);
# - the two thread stacks, found by their symbols as the emulator finds them, lie at the
#   bottom of the SRAM and are 8-byte aligned at both ends.
foreach(variable READELF NM IMAGE BIN)
    if(NOT ${variable})
        message(FATAL_ERROR "${variable} not given")
    endif()
endforeach()

set(flash_start 0x00200000)
set(flash_end 0x00280000)
set(problems "")

execute_process(COMMAND ${READELF} -W -S "${IMAGE}" OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${IMAGE}")
endif()
execute_process(COMMAND ${READELF} -W -l "${IMAGE}" OUTPUT_VARIABLE segments)
execute_process(COMMAND ${READELF} -h "${IMAGE}" OUTPUT_VARIABLE header)
execute_process(COMMAND ${NM} -S "${IMAGE}" OUTPUT_VARIABLE symbols)

# The vector table section.
if(sections MATCHES "\\] \\.vectors +PROGBITS +([0-9a-f]+) [0-9a-f]+ ([0-9a-f]+)")
    math(EXPR vectors_address "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR vectors_size "0x${CMAKE_MATCH_2}")
    if(NOT vectors_address EQUAL flash_start)
        list(APPEND problems "vectors at ${vectors_address}, not ${flash_start}")
    endif()
    if(vectors_size LESS 32)
        list(APPEND problems "vector table of ${vectors_size} bytes: eight vectors need 32")
    endif()
else()
    list(APPEND problems "no .vectors section")
endif()

# The core starts at the reset vector (through the mirror at address 0).
if(header MATCHES "Entry point address: +(0x[0-9a-f]+)")
    if(NOT CMAKE_MATCH_1 EQUAL flash_start)
        list(APPEND problems "entry point ${CMAKE_MATCH_1}, not the reset vector at ${flash_start}")
    endif()
else()
    list(APPEND problems "no entry point")
endif()

# Loaded segments: physical (load) addresses within flash; the lowest one is the vectors'.
string(REGEX MATCHALL "LOAD +0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+ 0x[0-9a-f]+" loads "${segments}")
set(lowest "")
set(loaded_end 0)
foreach(load IN LISTS loads)
    string(REGEX MATCH "LOAD +0x[0-9a-f]+ 0x[0-9a-f]+ (0x[0-9a-f]+) (0x[0-9a-f]+)" _ "${load}")
    set(physical ${CMAKE_MATCH_1})
    set(file_size ${CMAKE_MATCH_2})
    if(file_size EQUAL 0)
        continue()
    endif()
    math(EXPR end "${physical} + ${file_size}" OUTPUT_FORMAT HEXADECIMAL)
    if(physical LESS flash_start OR end GREATER flash_end)
        list(APPEND problems "loaded bytes at ${physical}..${end} outside the flash")
    endif()
    if(lowest STREQUAL "" OR physical LESS lowest)
        set(lowest ${physical})
    endif()
    if(end GREATER loaded_end)
        set(loaded_end ${end})
    endif()
endforeach()
if(lowest STREQUAL "")
    list(APPEND problems "nothing loaded")
elseif(NOT lowest EQUAL flash_start)
    list(APPEND problems "the image starts at ${lowest}, not at ${flash_start}")
endif()

# The .bin: the loaded bytes from the start of flash, nothing more.
file(SIZE "${BIN}" bin_size)
if(lowest AND NOT lowest STREQUAL "")
    math(EXPR expected "${loaded_end} - ${lowest}")
    if(NOT bin_size EQUAL expected)
        list(APPEND problems "${BIN} holds ${bin_size} bytes, the loaded image ${expected}")
    endif()
endif()

# The reset vector: "ldr pc, [pc, #24]" takes the address at 0x20, which is the reset handler.
file(READ "${BIN}" head LIMIT 36 HEX)
string(SUBSTRING "${head}" 0 8 first_word)
if(NOT first_word STREQUAL "18f09fe5")
    list(APPEND problems "first vector is not ldr pc, [pc, #24] (${first_word})")
endif()
string(LENGTH "${head}" head_length)
if(head_length EQUAL 72 AND symbols MATCHES "(^|\n)([0-9a-f]+) [0-9a-f]+ T zel_reset\n")
    set(reset_address ${CMAKE_MATCH_2})
    string(SUBSTRING "${head}" 64 8 word)
    # little-endian word to its address
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" reset_target "${word}")
    if(NOT reset_target STREQUAL reset_address)
        list(APPEND problems
             "reset vector leads to 0x${reset_target}, zel_reset is 0x${reset_address}")
    endif()
else()
    list(APPEND problems "no reset handler zel_reset behind the vectors")
endif()

# The thread stacks, as the emulator finds them by their symbols: main at the bottom of the
# SRAM, idle right above it, each a whole number of 8-byte units. Their sizes are the image's
# own (the board states them once, in its stacks.h).
set(sram_start 0x00300000)
set(stack_text "")
set(next_stack ${sram_start})
foreach(name IN ITEMS zel_stack_main zel_stack_idle)
    if(symbols MATCHES "(^|\n)([0-9a-f]+) ([0-9a-f]+) [bBdD] ${name}\n")
        math(EXPR address "0x${CMAKE_MATCH_2}" OUTPUT_FORMAT HEXADECIMAL)
        math(EXPR size "0x${CMAKE_MATCH_3}")
        math(EXPR units "${size} % 8")
        if(size EQUAL 0 OR NOT units EQUAL 0)
            list(APPEND problems "${name} has ${size} bytes, not a whole number of 8-byte units")
        endif()
        if(NOT address EQUAL next_stack)
            list(APPEND problems "${name} at ${address}, not at ${next_stack}")
        endif()
        math(EXPR next_stack "${address} + ${size}" OUTPUT_FORMAT HEXADECIMAL)
        string(APPEND stack_text " ${name} ${size}")
    else()
        list(APPEND problems "no data object ${name}")
    endif()
endforeach()

if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "${IMAGE}:\n  ${text}")
endif()
message(STATUS "${IMAGE}: laid out for the board; stacks:${stack_text}")
