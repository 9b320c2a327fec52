// The directory tree (dirtree.cpp): the working directory, path walks,
// making and removing directories.
#pragma once

#include "state.hpp"

// ---- Directory tree (dirtree.cpp) --------------------------------------------

int chdirhelper(BYTE mode, const char* ramptr, const char* romptr);
namespace fsio {
// The walk of FSchdir on a mounted volume: the current directory moves only
// when the whole path could be walked. CE_GOOD or the FSchdir error code.
[[nodiscard]] CETYPE change_dir(const char* path);
}  // namespace fsio
BYTE GetPreviousEntry(FSFILE* fo);
int mkdirhelper(BYTE mode, const char* ramptr, const char* romptr);
int CreateDIR(char* path);
BYTE writeDotEntries(DISK* disk, DWORD dotAddress, DWORD dotdotAddress);
int rmdirhelper(BYTE mode, const char* ramptr, const char* romptr, unsigned char rmsubdirs);
int eraseDir(char* path);
