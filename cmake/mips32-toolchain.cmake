# Cross build for the MIPS32r2 little-endian target with Debian's mipsel-linux-gnu
# compilers. Programs are linked statically so that qemu-mipsel runs them without a
# target sysroot; CTest runs every test program through the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(FSIO_CROSS_PREFIX mipsel-linux-gnu- CACHE STRING "Prefix of the cross tools")
set(CMAKE_C_COMPILER ${FSIO_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${FSIO_CROSS_PREFIX}g++)

set(CMAKE_C_FLAGS_INIT "-march=mips32r2 -EL")
set(CMAKE_CXX_FLAGS_INIT "-march=mips32r2 -EL")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(FSIO_QEMU_MIPSEL qemu-mipsel REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FSIO_QEMU_MIPSEL})

# Headers and libraries of the target come from the cross toolchain only; build
# tools (python, bash) from the PC.
set(CMAKE_FIND_ROOT_PATH /usr/mipsel-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
