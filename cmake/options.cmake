# The library's build options. Each is a cache variable here and a macro of
# the same name in the header this file writes (fsio/build_config.h in the
# build tree, installed beside the public headers), which <fsio/config.h>
# reads when FSIO_BUILD_CONFIG is defined. <fsio/config.h> says what each one does.
#
# A project that keeps its settings in a header of its own names it in
# FSIO_CONFIG_FILE instead; the cache variables below are then not written.
set(FSIO_CONFIG_FILE "" CACHE FILEPATH "A header of your own with the settings of <fsio/config.h> (the options below are then not used)")

# Values, written as they are.
set(FSIO_MAX_FILES_OPEN 3 CACHE STRING "How many files may be open at once (1 to 16)")
set(fsio_config_values FSIO_MAX_FILES_OPEN)

# Switches, written as 0 or 1.
option(FSIO_READ_ONLY "Read-only build: no call that changes the card" OFF)
option(FSIO_USE_FORMAT "FSformat and FSCreateMBR" ON)
option(FSIO_USE_DIRS "The directory calls FSmkdir, FSchdir, FSrmdir, FSgetcwd" ON)
option(FSIO_USE_SEARCH "The wildcard search FindFirst and FindNext" ON)
option(FSIO_USE_LFN "Long file names (UTF-8 names of up to 255 UTF-16 code units)" OFF)
option(FSIO_USE_EXTRA_CALLS "The everyday calls: free space, truncate, stat, label, time stamps, move, partition choice, card set-up, unmount" OFF)
option(FSIO_USE_LOCK "Lock hooks taken around every public call, for a multitasking system" OFF)
set(fsio_config_switches FSIO_READ_ONLY FSIO_USE_FORMAT FSIO_USE_DIRS FSIO_USE_SEARCH FSIO_USE_LFN FSIO_USE_EXTRA_CALLS FSIO_USE_LOCK)

add_library(fsio_config INTERFACE)
add_library(fsio::config ALIAS fsio_config)
set_target_properties(fsio_config PROPERTIES EXPORT_NAME config)
if(FSIO_CONFIG_FILE)
  target_compile_definitions(fsio_config INTERFACE "FSIO_CONFIG_FILE=\"${FSIO_CONFIG_FILE}\"")
else()
  set(fsio_config_text "/* Written by the build from its cache variables: the settings of <fsio/config.h>. */\n")
  foreach(name IN LISTS fsio_config_values)
    string(APPEND fsio_config_text "#define ${name} ${${name}}\n")
  endforeach()
  foreach(name IN LISTS fsio_config_switches)
    if(${name})
      string(APPEND fsio_config_text "#define ${name} 1\n")
    else()
      string(APPEND fsio_config_text "#define ${name} 0\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/config/fsio/build_config.h CONTENT "${fsio_config_text}")
  target_include_directories(fsio_config INTERFACE
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/config> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_definitions(fsio_config INTERFACE FSIO_BUILD_CONFIG=1)
  set(FSIO_BUILD_CONFIG_HEADER ${PROJECT_BINARY_DIR}/config/fsio/build_config.h)
endif()
