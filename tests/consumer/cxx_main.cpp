// A C++ program using the library through <fsio/FSIO.hpp> on the RAM disk.
#include <fsio/FSIO.hpp>

#include <cstdio>
#include <cstring>

int main() {
  if (FSCreateMBR(63, 8192) != 0 || FSformat(1, 0x2024, "CONSUMER") != 0 || FSInit() != 1) {
    std::printf("mount failed: FSerrno %d\n", FSerrno);
    return 1;
  }
  if (FSmkdir("DATA") != 0 || FSchdir("DATA") != 0) return 2;
  static const char kText[] = "written through fsio::fsio\n";
  FSFILE* f = FSfopen("LOG.TXT", "w");
  if (f == nullptr || FSfwrite(kText, 1, sizeof kText - 1, f) != sizeof kText - 1 || FSfclose(f) != 0) return 3;
  char back[64] = {};
  f = FSfopen("LOG.TXT", "r");
  if (f == nullptr || FSfread(back, 1, sizeof back, f) != sizeof kText - 1 || FSerrno != fsio::kCeEndOfFile) return 4;
  if (FSfclose(f) != 0 || std::strcmp(back, kText) != 0) return 5;
  char cwd[32];
  if (FSgetcwd(cwd, sizeof cwd) == nullptr || std::strcmp(cwd, "\\DATA") != 0) return 6;
  std::printf("C++ consumer: %s", back);
  return 0;
}
