# Cross build for Cortex-M with Debian's bare-metal toolchain (gcc-arm-none-eabi,
# libnewlib-arm-none-eabi). Nothing is run on the PC: the compiler checks link
# a static library instead of a program, which needs no start-up code.
#
# FSIO_ARM_CPU picks the core (cortex-m3 by default; cortex-m0plus, cortex-m4,
# ...). The flags here are the core's only; a firmware adds its own linker
# script and start-up code. Configured with this file the project builds the
# libraries alone (no PC board, tests or tools): the cortex-m preset.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(FSIO_ARM_CPU cortex-m3 CACHE STRING "Cortex-M core the code is built for (-mcpu)")
set(CMAKE_C_FLAGS_INIT "-mcpu=${FSIO_ARM_CPU} -mthumb -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=${FSIO_ARM_CPU} -mthumb -ffunction-sections -fdata-sections")
set(CMAKE_ASM_FLAGS_INIT "-mcpu=${FSIO_ARM_CPU} -mthumb")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mcpu=${FSIO_ARM_CPU} -mthumb -Wl,--gc-sections")

# Build tools (python, bash) come from the PC; packages a firmware finds with
# find_package may live anywhere (CMAKE_PREFIX_PATH).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
