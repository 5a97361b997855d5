# Cross-build for the AT91SAM9XE512 (ARM926EJ-S) with Debian's gcc-arm-none-eabi and newlib-nano.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the target")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the target")
set(CMAKE_NM arm-none-eabi-nm CACHE FILEPATH "nm for the target")

# Probing links a static library: a bare-metal executable needs the board's linker script.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Instruction set of the compiled code: "thumb" gives the smaller images (see docs/firmware.md);
# the vectors and the thread switch are ARM code either way.
set(ZEL_ARM_STATE "thumb" CACHE STRING "Instruction set of compiled C and C++: arm or thumb")
set_property(CACHE ZEL_ARM_STATE PROPERTY STRINGS arm thumb)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEL_ARM_STATE)

set(zel_cpu_flags "-mcpu=arm926ej-s -mfloat-abi=soft")
if(ZEL_ARM_STATE STREQUAL "thumb")
    string(APPEND zel_cpu_flags " -mthumb")
else()
    string(APPEND zel_cpu_flags " -marm")
endif()

# -fstack-usage and -fcallgraph-info (read by tools/stack_usage.py) do not change the code.
set(zel_code_flags "-ffunction-sections -fdata-sections -fno-common")
string(APPEND zel_code_flags " -fstack-usage -fcallgraph-info=su")
set(zel_cxx_flags "-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
string(APPEND zel_cxx_flags " -fno-unwind-tables -fno-asynchronous-unwind-tables")

# nano.specs when compiling too, so newlib-nano's headers describe the library that is linked;
# the link lines repeat the compile flags, so it is not given to the linker again.
set(CMAKE_C_FLAGS_INIT "${zel_cpu_flags} --specs=nano.specs ${zel_code_flags}")
set(CMAKE_CXX_FLAGS_INIT "${zel_cpu_flags} --specs=nano.specs ${zel_code_flags} ${zel_cxx_flags}")
set(CMAKE_ASM_FLAGS_INIT "${zel_cpu_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections -Wl,--use-blx")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
