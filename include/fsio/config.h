/* Build configuration of the file-system library, for C and C++ alike.
 *
 * Every setting below has a default that gives the library as it has always
 * been. To change one, define it in a header of your own and name that header
 * in FSIO_CONFIG_FILE when you compile the library and the code that calls it
 * (for example -DFSIO_CONFIG_FILE='"my_fsio_config.h"'); whatever your header
 * leaves undefined keeps its default. The CMake build writes such a header
 * from its cache variables (fsio/build_config.h in the build tree and the
 * installed package, read when FSIO_BUILD_CONFIG is defined) and passes it
 * on to every target that links fsio::fsio, so a CMake project sets the
 * options with -D on the cmake command line instead.
 *
 * The library and every program that includes its headers must be built with
 * the same settings: some of them change the public records.
 */
#ifndef FSIO_CONFIG_H
#define FSIO_CONFIG_H

#if defined(FSIO_CONFIG_FILE)
#include FSIO_CONFIG_FILE
#elif defined(FSIO_BUILD_CONFIG)
#include <fsio/build_config.h>
#endif

/* How many files may be open at once (each costs one file record of static
 * RAM); FSfopen refuses one more with CE_TOO_MANY_FILES_OPEN. 1 to 16. */
#ifndef FSIO_MAX_FILES_OPEN
#define FSIO_MAX_FILES_OPEN 3
#endif

#if FSIO_MAX_FILES_OPEN < 1 || FSIO_MAX_FILES_OPEN > 16
#error "FSIO_MAX_FILES_OPEN must be 1 to 16"
#endif

#endif /* FSIO_CONFIG_H */
