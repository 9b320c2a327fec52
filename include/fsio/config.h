/* Build configuration of the file-system library, for C and C++ alike.
 *
 * Every setting below has a default that gives the library as it has always
 * been. To change one, define it in a header of your own and name that header
 * in FSIO_CONFIG_FILE when you compile the library and the code that calls it
 * (for example -DFSIO_CONFIG_FILE='"my_fsio_config.h"'); whatever your header
 * leaves undefined keeps its default. The CMake build writes such a header
 * from its cache variables (fsio/build_config.h in the build tree) and passes
 * it on to every target that links fsio::fsio, so a CMake project sets the
 * options with -D on the cmake command line instead.
 *
 * The library and every program that includes its headers must be built with
 * the same settings: some of them change the public records.
 */
#ifndef FSIO_CONFIG_H
#define FSIO_CONFIG_H

#ifdef FSIO_CONFIG_FILE
#include FSIO_CONFIG_FILE
#endif

/* How many files may be open at once (each costs one file record of static
 * RAM); FSfopen refuses one more with CE_TOO_MANY_FILES_OPEN. 1 to 16. */
#ifndef FSIO_MAX_FILES_OPEN
#define FSIO_MAX_FILES_OPEN 3
#endif

#if FSIO_MAX_FILES_OPEN < 1 || FSIO_MAX_FILES_OPEN > 16
#error "FSIO_MAX_FILES_OPEN must be 1 to 16"
#endif

/* Long file names (0 or 1). With 1, every call that takes a name or a path
 * takes names of up to 255 UTF-16 code units per component, in UTF-8, and
 * finds an entry by its long name or its 8.3 alias without regard to case (as
 * PCs compare names); a name that is not 8.3 is stored as a long name with a
 * unique alias, an 8.3 name in lower case with the lower-case flags PCs set.
 * FindFirst/FindNext return the long name too (SearchRec.longname, a field
 * that exists only in this build) and take long patterns; FSgetcwd returns
 * the long names of the path. Costs about 520 bytes of static RAM (a name
 * buffer) and the code and upper-case table in flash. With 0 the library
 * knows 8.3 names only, as it always has. */
#ifndef FSIO_USE_LFN
#define FSIO_USE_LFN 0
#endif

#endif /* FSIO_CONFIG_H */
