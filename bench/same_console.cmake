# Fails unless two firmware images write the same console bytes in the same emulated run:
#   cmake -DEMULATE=... -DFIRST=A.elf -DSECOND=B.elf [-DSECONDS=N] -P same_console.cmake
# The comparison images must do what the program does, or their figures compare nothing.
foreach(var EMULATE FIRST SECOND)
    if(NOT ${var})
        message(FATAL_ERROR "usage: cmake -DEMULATE=... -DFIRST=A.elf -DSECOND=B.elf -P same_console.cmake")
    endif()
endforeach()
if(NOT SECONDS)
    set(SECONDS 3)
endif()

foreach(image IN ITEMS FIRST SECOND)
    execute_process(COMMAND ${EMULATE} ${${image}} --no-rtc --seconds ${SECONDS}
                    OUTPUT_VARIABLE console_${image} ERROR_VARIABLE report RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${${image}} did not run to the end (status ${status}):\n${report}")
    endif()
endforeach()

string(LENGTH "${console_FIRST}" length)
if(length EQUAL 0)
    message(FATAL_ERROR "${FIRST} wrote nothing to the console")
endif()
if(NOT console_FIRST STREQUAL console_SECOND)
    message(FATAL_ERROR "the consoles differ:\n${FIRST}:\n${console_FIRST}\n${SECOND}:\n${console_SECOND}")
endif()
message(STATUS "the same ${length} console bytes")
