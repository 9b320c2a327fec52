// Every internal header of the library, for the tests and PC tools that
// reach its internals. The library's own files include the headers of the
// subsystems they use:
//   layout.hpp    the card's bytes: sizes, FAT marks, boot sector and entry layouts
//   state.hpp     the shared state (each piece defined with its owner)
//   fence.hpp     the write fence: the one way a sector is written
//   cache.hpp     the sector cache: the two buffers and every sector transfer
//   volume.hpp    the mount
//   fat.hpp       FAT entries and cluster chains
//   direntry.hpp  names, entries, the directory cursor, lookup, creation
//   dirtree.hpp   the working directory, path walks, mkdir and rmdir
#pragma once

#include "cache.hpp"
#include "dirtree.hpp"
#include "direntry.hpp"
#include "fat.hpp"
#include "fence.hpp"
#include "layout.hpp"
#include "state.hpp"
#include "volume.hpp"
