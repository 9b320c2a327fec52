/* Settings of the library build that the fsio tool and its mount link: the
 * build's own settings (fsio/build_config.h, from the CMake options, when the
 * build writes it), with
 * what a PC program always wants turned on below. */
#ifndef FSIO_TOOL_CONFIG_H
#define FSIO_TOOL_CONFIG_H

#if __has_include("fsio/build_config.h")
#include "fsio/build_config.h"
#endif

/* The tool and the mount show and take the names PCs write. */
#undef FSIO_USE_LFN
#define FSIO_USE_LFN 1

#endif
