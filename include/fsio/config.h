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

/* Read-only build: 1 leaves out every call that changes the card (FSfwrite,
 * FSremove, FSrename, FSattrib, FSmkdir, FSrmdir, FSformat, FSCreateMBR: not
 * declared, not built) and the library writes no sector. FSfopen opens for
 * reading only: any other mode ("w", "a", "r+", ...) fails with
 * CE_WRITE_PROTECTED, as "w" and "a" do on a write-protected card. FSfflush
 * stays (nothing is ever pending: it returns 0). */
#ifndef FSIO_READ_ONLY
#define FSIO_READ_ONLY 0
#endif

/* FSformat and FSCreateMBR: 0 leaves both out (not declared, not built).
 * A read-only build has neither, whatever this says. */
#ifndef FSIO_USE_FORMAT
#define FSIO_USE_FORMAT 1
#endif

/* Directory calls FSmkdir, FSchdir, FSrmdir and FSgetcwd: 0 leaves all four
 * out (not declared, not built); files are then opened, created and searched
 * in the root directory. A read-only build has no FSmkdir or FSrmdir. */
#ifndef FSIO_USE_DIRS
#define FSIO_USE_DIRS 1
#endif

/* Wildcard search FindFirst and FindNext: 0 leaves both out, with their
 * record SearchRec (not declared, not built). */
#ifndef FSIO_USE_SEARCH
#define FSIO_USE_SEARCH 1
#endif

/* Which public calls a build has, from the settings above (for the library's
 * headers and for code that adapts to the build). */
#define FSIO_HAS_WRITE (!FSIO_READ_ONLY)
#define FSIO_HAS_FORMAT (FSIO_USE_FORMAT && !FSIO_READ_ONLY)
#define FSIO_HAS_DIRS (FSIO_USE_DIRS)
#define FSIO_HAS_DIR_EDIT (FSIO_USE_DIRS && !FSIO_READ_ONLY)
#define FSIO_HAS_SEARCH (FSIO_USE_SEARCH)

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
