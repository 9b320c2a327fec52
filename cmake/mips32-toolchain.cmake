# Cross build for the MIPS32r2 target with Debian's mipsel-linux-gnu compilers.
# Programs are linked statically so that qemu-mipsel runs them without a target
# sysroot; CTest runs every test program through the emulator (which, like the
# chip, traps unaligned word loads).
#
# FSIO_TARGET_ENDIAN=big builds the same code big-endian (mips-linux-gnu,
# qemu-mips): a run that shows nothing depends on the byte order of the machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(FSIO_TARGET_ENDIAN little CACHE STRING "Byte order of the MIPS32r2 build: little (the chip) or big")
if(FSIO_TARGET_ENDIAN STREQUAL "big")
  set(fsio_triple mips-linux-gnu)
  set(fsio_endian_flag -EB)
  set(fsio_qemu qemu-mips)
else()
  set(fsio_triple mipsel-linux-gnu)
  set(fsio_endian_flag -EL)
  set(fsio_qemu qemu-mipsel)
endif()

set(CMAKE_C_COMPILER ${fsio_triple}-gcc)
set(CMAKE_CXX_COMPILER ${fsio_triple}-g++)

# 64-bit file offsets: the PC side of the build (card images of several GB,
# test fixtures) handles files past 2 GB on this 32-bit target as on the PC.
set(CMAKE_C_FLAGS_INIT "-march=mips32r2 ${fsio_endian_flag} -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-march=mips32r2 ${fsio_endian_flag} -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(FSIO_QEMU ${fsio_qemu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FSIO_QEMU})

# Headers and libraries of the target come from the cross toolchain only; build
# tools (python, bash) from the PC.
set(CMAKE_FIND_ROOT_PATH /usr/${fsio_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
