/* Settings of the library build that the fsio tool and its mount link: the
 * build's own settings (fsio/build_config.h, from the CMake options, when the
 * build writes it), with
 * what a PC program always wants turned on below. */
#ifndef FSIO_TOOL_CONFIG_H
#define FSIO_TOOL_CONFIG_H

#if __has_include("fsio/build_config.h")
#include "fsio/build_config.h"
#endif

/* The tool makes, changes and searches cards whatever the firmware leaves out. */
#undef FSIO_READ_ONLY
#define FSIO_READ_ONLY 0
#undef FSIO_USE_FORMAT
#define FSIO_USE_FORMAT 1
#undef FSIO_USE_DIRS
#define FSIO_USE_DIRS 1
#undef FSIO_USE_SEARCH
#define FSIO_USE_SEARCH 1
/* The tool's df, truncate, touch, mv, label, stat and partition choice. */
#undef FSIO_USE_EXTRA_CALLS
#define FSIO_USE_EXTRA_CALLS 1
/* The tool and the mount show and take the names PCs write. */
#undef FSIO_USE_LFN
#define FSIO_USE_LFN 1

#endif
