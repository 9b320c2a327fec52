/* The library build of the long-name bench (W6): the build's settings with
 * long names on. */
#ifndef FSIO_BENCH_LFN_CONFIG_H
#define FSIO_BENCH_LFN_CONFIG_H

#if __has_include("fsio/build_config.h")
#include "fsio/build_config.h"
#endif

#undef FSIO_USE_LFN
#define FSIO_USE_LFN 1

#endif
