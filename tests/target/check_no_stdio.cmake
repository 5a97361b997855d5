# Fails when a C-library stdio function is linked into an image:
#   cmake -DNM=arm-none-eabi-nm -DIMAGE=IMAGE.elf -P check_no_stdio.cmake
# The kit's own formatted I/O lives in namespace zel, so its symbols are mangled and never match.
if(NOT IMAGE OR NOT NM)
    message(FATAL_ERROR "usage: cmake -DNM=... -DIMAGE=IMAGE.elf -P check_no_stdio.cmake")
endif()

execute_process(COMMAND ${NM} "${IMAGE}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${IMAGE}")
endif()

# Whole-name patterns: the printf and scanf families with their reentrant and integer-only
# variants, the character and block writers and readers, and the stream machinery behind them.
set(stdio_patterns
    "_*[a-z]*printf(_r|_i|_common)?"
    "_*[a-z]*scanf(_r|_i)?"
    "_*v?fputs(_r)?" "_*puts(_r)?" "_*fputc(_r)?" "_*putc(_r)?" "_*putchar(_r)?"
    "_*fwrite(_r)?" "_*fread(_r)?" "_*fgetc(_r)?" "_*getc(_r)?" "_*getchar(_r)?"
    "_*fflush(_r)?" "_*fopen(_r)?" "_*fclose(_r)?" "_*freopen(_r)?"
    "_write(_r)?" "_read(_r)?" "_lseek(_r)?" "_close(_r)?" "_fstat(_r)?" "_isatty(_r)?"
    "__sfvwrite_r" "__sprint_r" "__swsetup_r" "__smakebuf_r" "__swbuf_r" "__srget_r"
    "__sflush_r" "__sinit" "__sfp" "__swrite" "__sread" "__sseek" "__sclose" "__sglue"
    "_cleanup_r" "__stdio_exit_handler" "_stdio_exit")

string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
    # "ADDRESS TYPE NAME", or "TYPE NAME" for an undefined symbol
    if(line MATCHES "^([0-9a-fA-F]+ )?[A-Za-z] ([^ ]+)$")
        set(name "${CMAKE_MATCH_2}")
        foreach(pattern IN LISTS stdio_patterns)
            if(name MATCHES "^(${pattern})$")
                list(APPEND found "${name}")
                break()
            endif()
        endforeach()
    endif()
endforeach()

if(found)
    list(REMOVE_DUPLICATES found)
    list(JOIN found " " names)
    message(FATAL_ERROR "C-library stdio linked into ${IMAGE}: ${names}")
endif()
message(STATUS "no C-library stdio in ${IMAGE}")
