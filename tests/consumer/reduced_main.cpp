// A program for a library built with calls left out (<fsio/config.h>): it
// uses what the build has, on a RAM disk loaded from a volume image made by
// mkfs.fat, and checks that a read-only build refuses every way of opening
// for writing. The image holds HELLO.TXT ("hello\r\n") in the root and
// SUB\INNER.TXT ("inner\r\n"). Usage: reduced_main IMAGE [OUT-IMAGE].
// Exit status 0 when every step did what the build promises.
#include <fsio/FSIO.hpp>
#include <fsio/SD-SPI.hpp>
#include <fsio/fsio_types.hpp>
#include <fsio/port.hpp>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<BYTE> disk;
MEDIA_INFORMATION info;
int failures = 0;

DWORD sector_count() { return static_cast<DWORD>(disk.size() / 512); }

void expect(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s (FSerrno %d)\n", what, FSerrno);
    ++failures;
  }
}

// Reads the whole of name in the current directory and compares it with text.
bool reads_back(const char* name, const char* text) {
  FSFILE* f = FSfopen(name, "r");
  if (f == nullptr) return false;
  char back[64] = {};
  const std::size_t n = FSfread(back, 1, sizeof back - 1, f);
  const bool closed = FSfclose(f) == 0;
  return closed && n == std::strlen(text) && std::strcmp(back, text) == 0;
}

}  // namespace

void ZAVO_SDSPI_InitIO(void) {}

MEDIA_INFORMATION* ZAVO_SDSPI_MediaInitialize(void) {
  info.errorCode = MEDIA_NO_ERROR;
  info.validityFlags.value = 0;
  info.validityFlags.bits.sectorSize = 1;
  info.sectorSize = 512;
  return &info;
}

BYTE ZAVO_SDSPI_SectorRead(DWORD sector_addr, BYTE* buffer) {
  if (sector_addr >= sector_count()) return FALSE;
  if (buffer != nullptr) std::memcpy(buffer, &disk[std::size_t{sector_addr} * 512], 512);
  return TRUE;
}

BYTE ZAVO_SDSPI_SectorWrite(DWORD sector_addr, BYTE* buffer, BYTE allowWriteToZero) {
  if (sector_addr >= sector_count() || (sector_addr == 0 && allowWriteToZero == 0)) return FALSE;
  std::memcpy(&disk[std::size_t{sector_addr} * 512], buffer, 512);
  return TRUE;
}

BYTE ZAVO_SDSPI_WriteProtectState(void) { return 0; }
BYTE ZAVO_SDSPI_MediaDetect(void) { return 1; }
WORD ZAVO_SDSPI_ReadSectorSize(void) { return 512; }
DWORD ZAVO_SDSPI_ReadCapacity(void) { return sector_count() - 1; }
BYTE ZAVO_SDSPI_ShutdownMedia(void) { return 0; }

uint32_t fsio_port_rtcc_time_word(void) { return 0x10300000; }  // 10:30:00
uint32_t fsio_port_rtcc_date_word(void) { return 0x24061500; }  // 2024-06-15

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reduced_main IMAGE [OUT-IMAGE]\n");
    return 2;
  }
  if (std::FILE* in = std::fopen(argv[1], "rb")) {
    std::fseek(in, 0, SEEK_END);
    disk.resize(static_cast<std::size_t>(std::ftell(in)));
    std::fseek(in, 0, SEEK_SET);
    const bool read = std::fread(disk.data(), 1, disk.size(), in) == disk.size();
    std::fclose(in);
    if (!read || disk.size() < 512 * 64) return 2;
  } else {
    return 2;
  }

  expect(FSInit() == 1, "mount");
  expect(reads_back("HELLO.TXT", "hello\r\n"), "HELLO.TXT reads back");

#if FSIO_HAS_WRITE
  {
    // A logger's calls: create, write, flush, write, close.
    FSFILE* log = FSfopen("LOG.TXT", "w");
    expect(log != nullptr, "create LOG.TXT");
    if (log != nullptr) {
      expect(FSfwrite("one\r\n", 1, 5, log) == 5, "write");
      expect(FSfflush(log) == 0, "flush");
      expect(FSfwrite("two\r\n", 1, 5, log) == 5, "write after flush");
      expect(FSfclose(log) == 0, "close");
    }
    expect(reads_back("LOG.TXT", "one\r\ntwo\r\n"), "LOG.TXT reads back");
    FSFILE* tmp = FSfopen("TMP.TXT", "w");
    expect(tmp != nullptr && FSfclose(tmp) == 0, "create TMP.TXT");
    expect(FSremove("TMP.TXT") == 0, "remove TMP.TXT");
  }
#else
  {
    // Every mode but "r" is refused, and nothing is created.
    for (const char* mode : {"w", "a", "r+", "w+", "a+"}) {
      FSerrno = CE_GOOD;
      expect(FSfopen("HELLO.TXT", mode) == nullptr && FSerrno == CE_WRITE_PROTECTED, "read-only build refuses a write mode");
      expect(FSfopen("NEW.TXT", mode) == nullptr && FSerrno == CE_WRITE_PROTECTED, "read-only build creates nothing");
    }
    FSFILE* f = FSfopen("HELLO.TXT", "r");
    expect(f != nullptr && FSfflush(f) == 0 && FSfclose(f) == 0, "flush of a read-only file");
    expect(FSfopen("NEW.TXT", "r") == nullptr && FSerrno == CE_FILE_NOT_FOUND, "no file was created");
  }
#endif

#if FSIO_HAS_DIRS
  {
    expect(FSchdir("SUB") == 0, "chdir SUB");
    char cwd[32] = {};
    expect(FSgetcwd(cwd, sizeof cwd) != nullptr && std::strcmp(cwd, "\\SUB") == 0, "getcwd");
    expect(reads_back("INNER.TXT", "inner\r\n"), "SUB\\INNER.TXT reads back");
    expect(FSchdir("\\") == 0, "chdir to the root");
  }
#endif

#if FSIO_HAS_DIR_EDIT
  {
    expect(FSmkdir("LOGS\\2024") == 0, "mkdir LOGS\\2024");
    expect(FSchdir("LOGS\\2024") == 0, "chdir LOGS\\2024");
    FSFILE* f = FSfopen("DAY.CSV", "w");
    expect(f != nullptr && FSfwrite("1,2\r\n", 1, 5, f) == 5 && FSfclose(f) == 0, "write LOGS\\2024\\DAY.CSV");
    expect(FSchdir("\\") == 0, "back to the root");
    expect(FSmkdir("GONE") == 0 && FSrmdir("GONE", 0) == 0, "mkdir and rmdir GONE");
  }
#endif

#if FSIO_HAS_SEARCH
  {
    SearchRec rec{};
    int found = 0;
    bool hello = false;
    for (int r = FindFirst("*.TXT", 0x2F, &rec); r == 0; r = FindNext(&rec)) {
      ++found;
      hello = hello || std::strcmp(rec.filename, "HELLO.TXT") == 0;
    }
    expect(found >= 1 && hello, "FindFirst/FindNext list HELLO.TXT");
  }
#endif

  if (argc > 2) {
    // The volume as this build left it, for the outside checker.
    std::FILE* out = std::fopen(argv[2], "wb");
    expect(out != nullptr && std::fwrite(disk.data(), 1, disk.size(), out) == disk.size(), "save the image");
    if (out != nullptr) std::fclose(out);
  }

#if FSIO_HAS_FORMAT
  expect(FSformat(0, 0x2024, "REDUCED") == 0, "format");
  expect(FSInit() == 1, "mount after format");
  expect(FSfopen("HELLO.TXT", "r") == nullptr && FSerrno == CE_FILE_NOT_FOUND, "HELLO.TXT gone after format");
#endif

  if (failures == 0) std::printf("reduced build: every step as promised\n");
  return failures == 0 ? 0 : 1;
}
