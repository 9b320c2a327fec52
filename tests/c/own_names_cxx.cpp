// The C++ half of the own-names program (own_names.c): a vendor header that
// defines BOOL, TRUE and FALSE as macros comes first, and the program defines
// routines under the names of the library's inside with the same parameters
// (C++ linkage); the public C++ headers compile after the macros and the
// library links beside the routines.
#define BOOL int
#define TRUE 1
#define FALSE 0
typedef unsigned long DWORD;  // deliberately not the library's width

#include <fsio/FSIO.hpp>
#include <fsio/SD-SPI.hpp>
#include <fsio/port.hpp>

#include <cstdint>

std::uint32_t ReadFAT(DISK* dsk, std::uint32_t ccls) { return dsk == nullptr ? ccls + 1 : 0; }
std::uint8_t flushData() { return 42; }
FSFILE* cwdptr = nullptr;

extern "C" int own_names_cxx(void) {
  if (ReadFAT(nullptr, 1) != 2 || flushData() != 42 || cwdptr != nullptr) return 1;
  // The library's own working directory is still there.
  char path[8];
  if (FSgetcwd(path, sizeof path) == nullptr || path[0] != '\\') return 2;
  return TRUE == 1 && FALSE == 0 && static_cast<DWORD>(fsio::kCeEndOfFile) == 61 ? 0 : 3;
}
