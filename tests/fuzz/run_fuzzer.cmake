# Runs one fuzzer for SECONDS on a working copy of its seeds (WORK), so that what it finds
# stays in the build tree. A crash, a leak or a broken check fails the test; the input that
# caused it is left in WORK/../<fuzzer>-crash-* for reproduction.
if(NOT EXISTS ${FUZZER})
    message(FATAL_ERROR "${FUZZER} is not built")
endif()
file(MAKE_DIRECTORY ${WORK})
file(GLOB seeds ${SEEDS}/*)
if(seeds)
    file(COPY ${seeds} DESTINATION ${WORK})
endif()
get_filename_component(name ${FUZZER} NAME)
get_filename_component(artifacts ${WORK} DIRECTORY)
set(dictionary)
if(DICTIONARY)
    set(dictionary -dict=${DICTIONARY})
endif()
execute_process(
    COMMAND ${FUZZER} -max_total_time=${SECONDS} -rss_limit_mb=2048 -timeout=10
            -print_final_stats=1 -artifact_prefix=${artifacts}/${name}- ${dictionary} ${WORK}
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} found a fault (status ${status})")
endif()
