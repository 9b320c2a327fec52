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

/* The everyday calls beside the original ones (1) or not (0): free space
 * (FSgetfree) with the FAT32 FSInfo counts kept and written back, the
 * next-free hint, FSftruncate, FSstat, FSgetlabel/FSsetlabel, FSutime and
 * FSsetclock, FSmove, FSmount with a partition choice, FScreatecard,
 * FSunmount. Off, the library, its footprint and every byte it writes to a
 * card are as without them; on, FAT32 volumes get their FSInfo counts written
 * back true when quiet, and a new chain starts at the FSInfo next-free hint. */
#ifndef FSIO_USE_EXTRA_CALLS
#define FSIO_USE_EXTRA_CALLS 0
#endif

/* Lock hooks for a multitasking system (1) or none (0): with FSIO_USE_LOCK,
 * FSsetlockhooks takes a lock and an unlock routine, called around every
 * public call, so that tasks may call the library at the same time. Off, no
 * code at all. */
#ifndef FSIO_USE_LOCK
#define FSIO_USE_LOCK 0
#endif

#endif /* FSIO_CONFIG_H */
