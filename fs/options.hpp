// The build configuration (<fsio/config.h>) as constants for the library's
// code, so that both sides of an option compile and `if constexpr` drops the
// side a build leaves out.
#pragma once

#include "config.h"

namespace fsio::options {
inline constexpr int kMaxFilesOpen = FSIO_MAX_FILES_OPEN;
inline constexpr bool kReadOnly = FSIO_READ_ONLY != 0;
inline constexpr bool kUseFormat = FSIO_HAS_FORMAT != 0;
inline constexpr bool kUseDirs = FSIO_HAS_DIRS != 0;
inline constexpr bool kUseSearch = FSIO_HAS_SEARCH != 0;
inline constexpr bool kExtraCalls = FSIO_USE_EXTRA_CALLS != 0;
inline constexpr bool kLock = FSIO_USE_LOCK != 0;
inline constexpr bool kLongNames = FSIO_USE_LFN != 0;
}  // namespace fsio::options
