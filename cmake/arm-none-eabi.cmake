# Cross build for Cortex-M with the GNU Arm Embedded toolchain (Debian
# gcc-arm-none-eabi, libnewlib-arm-none-eabi): bare metal, Thumb code.
#
# FSIO_ARM_CPU picks the core (cortex-m3 by default; cortex-m0plus, cortex-m4,
# ...). The flags here are the core's only; a firmware adds its own linker
# script and start-up code. Configured with this file the project builds the
# libraries alone (no PC board, tests or tools).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(FSIO_ARM_CPU cortex-m3 CACHE STRING "Cortex-M core of the cross build (-mcpu)")

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_AR arm-none-eabi-ar CACHE FILEPATH "")
set(CMAKE_RANLIB arm-none-eabi-ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")

# Compiler checks build a static library: linking needs a firmware's start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(fsio_arm_flags "-mcpu=${FSIO_ARM_CPU} -mthumb -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${fsio_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${fsio_arm_flags} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "-mcpu=${FSIO_ARM_CPU} -mthumb")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
