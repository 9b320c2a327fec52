/* The lock test's library settings: the lock hooks and the everyday calls. */
#define FSIO_USE_LOCK 1
#define FSIO_USE_EXTRA_CALLS 1
#define FSIO_MAX_FILES_OPEN 6
