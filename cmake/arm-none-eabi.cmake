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
# The float ABI must be the firmware's: objects built for the hard-float ABI
# (floating-point arguments in FPU registers) do not link with soft-float ones,
# even though the library itself does no floating-point arithmetic. A
# Cortex-M4F project with -mfloat-abi=hard sets FSIO_ARM_FLOAT_ABI=hard and
# FSIO_ARM_FPU=fpv4-sp-d16 (a Cortex-M7 with double precision: fpv5-d16).
set(FSIO_ARM_FLOAT_ABI soft CACHE STRING "Float ABI (-mfloat-abi): soft, softfp or hard")
set_property(CACHE FSIO_ARM_FLOAT_ABI PROPERTY STRINGS soft softfp hard)
set(FSIO_ARM_FPU "" CACHE STRING "FPU (-mfpu) for softfp and hard, e.g. fpv4-sp-d16; empty: the core's default")
set(fsio_arm_flags "-mcpu=${FSIO_ARM_CPU} -mthumb -mfloat-abi=${FSIO_ARM_FLOAT_ABI}")
if(FSIO_ARM_FPU)
  string(APPEND fsio_arm_flags " -mfpu=${FSIO_ARM_FPU}")
endif()
set(CMAKE_C_FLAGS_INIT "${fsio_arm_flags} -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${fsio_arm_flags} -ffunction-sections -fdata-sections")
set(CMAKE_ASM_FLAGS_INIT "${fsio_arm_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${fsio_arm_flags} -Wl,--gc-sections")

# Build tools (python, bash) come from the PC; packages a firmware finds with
# find_package may live anywhere (CMAKE_PREFIX_PATH).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
