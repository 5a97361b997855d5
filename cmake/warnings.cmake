# Warnings are errors everywhere; product code gets the strict set, tests the common one.
set(ZEL_COMMON_WARNINGS -Wall -Wextra -Werror)
set(ZEL_STRICT_WARNINGS ${ZEL_COMMON_WARNINGS} -Wpedantic -Wshadow -Wconversion
    -Wsign-conversion -Wformat=2 -Wcast-qual -Wold-style-cast -Wnull-dereference
    -Wimplicit-fallthrough -Wundef)

# Product code: apps/, lib/, platform/, sim/.
function(zel_product_target target)
    target_compile_options(${target} PRIVATE ${ZEL_STRICT_WARNINGS})
endfunction()

function(zel_test_target target)
    target_compile_options(${target} PRIVATE ${ZEL_COMMON_WARNINGS})
endfunction()
