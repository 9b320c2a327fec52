// The bench workloads W1-W5 on the target's instruction set: a statically
// linked MIPS32r2 program (built at -Os by tools/bench/mips_bench.py) that
// runs them through the library on a RAM disk holding the FAT32 volume made
// by mkfs.fat, each from the fresh volume. Around each measured stretch it
// calls fsio_mark_start and fsio_mark_stop, where the counting plugin of
// qemu-mipsel (insn_count.c) reads its counter.
//
// Nothing here calls the C library between the markers (the RAM disk and the
// workloads copy with their own loops; the program is built with
// -fno-tree-loop-distribute-patterns so that they stay loops), so that what
// the plugin counts in the C library is what the file system asked for.
//
//   workloads_mips IMAGE     prints "ID ok" or "ID FAILED: why", one line per
//                            measured stretch, in the order of the markers
#include <fsio/FSIO.hpp>
#include <fsio/SD-SPI.hpp>
#include <fsio/port.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
[[gnu::noinline]] void fsio_mark_start() { asm volatile("" ::: "memory"); }
[[gnu::noinline]] void fsio_mark_stop() { asm volatile("" ::: "memory"); }
}

namespace {

constexpr std::uint32_t kMiB = 1024 * 1024;
constexpr DWORD kMaxSectors = 1u << 20;  // 512 MiB

// ---- The RAM disk: the volume as made, and the sectors written since ----

DWORD sectors = 0;
BYTE* base[kMaxSectors];     // nullptr: a sector of zeros
BYTE* written[kMaxSectors];  // nullptr: as in base

void copy_sector(BYTE* to, const BYTE* from) {
  for (int i = 0; i < 512; ++i) to[i] = from[i];
}

void zero_sector(BYTE* to) {
  for (int i = 0; i < 512; ++i) to[i] = 0;
}

void fresh_volume() {
  for (DWORD s = 0; s < sectors; ++s) {
    std::free(written[s]);
    written[s] = nullptr;
  }
}

// The sectors of the (sparse) image that hold anything but zeros.
bool load_image(const char* path) {
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return false;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  sectors = static_cast<DWORD>(end / 512 < kMaxSectors ? end / 512 : kMaxSectors);
  static BYTE buffer[512];
  off_t data = ::lseek(fd, 0, SEEK_DATA);
  while (data >= 0 && data < end) {
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) hole = end;
    for (off_t at = data / 512 * 512; at < hole && at / 512 < sectors; at += 512) {
      if (::pread(fd, buffer, 512, at) != 512) break;
      bool zero = true;
      for (BYTE b : buffer) zero = zero && b == 0;
      if (zero) continue;
      base[at / 512] = static_cast<BYTE*>(std::malloc(512));
      copy_sector(base[at / 512], buffer);
    }
    data = ::lseek(fd, hole, SEEK_DATA);
  }
  ::close(fd);
  return sectors > 0;
}

MEDIA_INFORMATION info;

// ---- The workloads (as tools/bench/workloads.cpp runs them) ----

BYTE pattern[kMiB];
BYTE back[kMiB + 1];
char failure[128];

void fail(const char* what) {
  if (failure[0] == 0) std::snprintf(failure, sizeof failure, "%s (FSerrno %d)", what, FSerrno);
}

bool write_file(const char* name, const BYTE* data, std::size_t size, std::size_t call) {
  FSFILE* f = FSfopen(name, "w");
  if (f == nullptr) return fail("create"), false;
  for (std::size_t at = 0; at < size; at += call) {
    const std::size_t n = size - at < call ? size - at : call;
    if (FSfwrite(data + at, 1, n, f) != n) {
      fail("short write");
      FSfclose(f);
      return false;
    }
  }
  if (FSfclose(f) != 0) return fail("close"), false;
  return true;
}

// The file after a new mount holds exactly `expected`.
void check_file(const char* name, const BYTE* expected, std::size_t size) {
  if (FSInit() != 1) return fail("remount");
  FSFILE* f = FSfopen(name, "r");
  if (f == nullptr) return fail("open after remount");
  std::size_t got = 0;
  for (;;) {
    const std::size_t n = FSfread(back + got, 1, sizeof back - got < 32768 ? sizeof back - got : 32768, f);
    if (n == 0) break;
    got += n;
  }
  FSfclose(f);
  if (got != size || std::memcmp(back, expected, size) != 0) fail("does not read back as written");
}

// DATA.BIN written in 32 KiB calls, then a new mount: no sector held.
bool prepare_data_file() {
  if (!write_file("DATA.BIN", pattern, kMiB, 32768)) return false;
  if (FSInit() != 1) return fail("remount"), false;
  return true;
}

void w1(std::size_t call) {
  fsio_mark_start();
  write_file("DATA.BIN", pattern, kMiB, call);
  fsio_mark_stop();
  check_file("DATA.BIN", pattern, kMiB);
}

void w2(std::size_t call) {
  if (!prepare_data_file()) {
    fsio_mark_start();
    fsio_mark_stop();
    return;
  }
  std::size_t got = 0;
  fsio_mark_start();
  FSFILE* f = FSfopen("DATA.BIN", "r");
  if (f != nullptr) {
    while (got < kMiB) {
      const std::size_t n = FSfread(back + got, 1, kMiB - got < call ? kMiB - got : call, f);
      if (n == 0) break;
      got += n;
    }
    FSfclose(f);
  }
  fsio_mark_stop();
  if (f == nullptr) fail("open DATA.BIN");
  if (got != kMiB || std::memcmp(back, pattern, kMiB) != 0) fail("read differs");
}

// "F000.TXT" .. "F199.TXT" without the C library's formatting.
void numbered(char* name, int i) {
  const char form[] = "F000.TXT";
  for (int k = 0; k < 9; ++k) name[k] = form[k];
  name[1] = static_cast<char>('0' + i / 100);
  name[2] = static_cast<char>('0' + i / 10 % 10);
  name[3] = static_cast<char>('0' + i % 10);
}

void w3() {
  char dir[] = "D";
  char name[16];
  static char listed[200][13];
  static SearchRec rec;
  int count = 0;
  fsio_mark_start();
  if (FSmkdir(dir) != 0) fail("mkdir D");
  if (FSchdir(dir) != 0) fail("chdir D");
  for (int i = 0; i < 200; ++i) {
    numbered(name, i);
    FSFILE* f = FSfopen(name, "w");
    if (f == nullptr || FSfclose(f) != 0) fail("create");
  }
  for (int r = FindFirst("F*.TXT", 0x2F, &rec); r == 0; r = FindNext(&rec)) {
    if (count < 200) {
      for (int k = 0; k < 13; ++k) listed[count][k] = rec.filename[k];
    }
    ++count;
  }
  for (int i = 0; i < 200; ++i) {
    numbered(name, i);
    if (FSremove(name) != 0) fail("remove");
  }
  fsio_mark_stop();
  if (count != 200) fail("the search did not return 200 names");
  for (int i = 0; i < 200 && i < count; ++i) {
    numbered(name, i);
    if (std::strcmp(listed[i], name) != 0) {
      fail("search order");
      break;
    }
  }
  if (FSInit() != 1 || FSchdir(dir) != 0) return fail("remount");
  if (FindFirst("*.*", 0x2F, &rec) == 0) fail("D not empty after the deletes");
}

void w4() {
  static char path[] = "\\ONE\\TWO\\THREE";
  static char cwd[64];
  static const char kText[] = "fourteen bytes";
  fsio_mark_start();
  if (FSmkdir(path) != 0) fail("mkdir");
  if (FSchdir(path) != 0) fail("chdir");
  if (FSgetcwd(cwd, sizeof cwd) == nullptr) fail("getcwd");
  FSFILE* f = FSfopen("FILE.TXT", "w");
  if (f == nullptr || FSfwrite(kText, 1, 14, f) != 14 || FSfclose(f) != 0) fail("FILE.TXT");
  fsio_mark_stop();
  if (std::strcmp(cwd, path) != 0) fail("getcwd differs");
  if (FSInit() != 1 || FSchdir(path) != 0) return fail("remount");
  f = FSfopen("FILE.TXT", "r");
  char text[16] = {};
  if (f == nullptr || FSfread(text, 1, 15, f) != 14 || std::memcmp(text, kText, 14) != 0) fail("FILE.TXT differs");
  if (f != nullptr) FSfclose(f);
}

void w5() {
  static BYTE expected[kMiB];
  static BYTE block[512];
  std::memcpy(expected, pattern, kMiB);
  if (!prepare_data_file()) {
    fsio_mark_start();
    fsio_mark_stop();
    return;
  }
  std::uint32_t x = 0x2545F491;
  fsio_mark_start();
  FSFILE* f = FSfopen("DATA.BIN", "r+");
  for (int i = 0; i < 1000 && f != nullptr; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const std::uint32_t offset = (x % 2048) * 512;
    for (BYTE& b : block) b = static_cast<BYTE>(i * 7 + 1);
    if (FSfseek(f, static_cast<long>(offset), 0) != 0 || FSfwrite(block, 1, 512, f) != 512) {
      fail("overwrite");
      break;
    }
    for (int k = 0; k < 512; ++k) expected[offset + k] = block[k];
  }
  if (f != nullptr && FSfclose(f) != 0) fail("close");
  fsio_mark_stop();
  if (f == nullptr) fail("open r+");
  check_file("DATA.BIN", expected, kMiB);
}

}  // namespace

// ---- The sector device and the clock the library is linked with ----

void ZAVO_SDSPI_InitIO(void) {}

MEDIA_INFORMATION* ZAVO_SDSPI_MediaInitialize(void) {
  info.errorCode = MEDIA_NO_ERROR;
  info.validityFlags.value = 0;
  info.validityFlags.bits.sectorSize = 1;
  info.sectorSize = 512;
  return &info;
}

BYTE ZAVO_SDSPI_SectorRead(DWORD sector_addr, BYTE* buffer) {
  if (sector_addr >= sectors) return FALSE;
  if (buffer == nullptr) return TRUE;
  const BYTE* from = written[sector_addr] != nullptr ? written[sector_addr] : base[sector_addr];
  if (from != nullptr) {
    copy_sector(buffer, from);
  } else {
    zero_sector(buffer);
  }
  return TRUE;
}

BYTE ZAVO_SDSPI_SectorWrite(DWORD sector_addr, BYTE* buffer, BYTE allowWriteToZero) {
  if (sector_addr >= sectors || (sector_addr == 0 && allowWriteToZero == 0)) return FALSE;
  if (written[sector_addr] == nullptr) written[sector_addr] = static_cast<BYTE*>(std::malloc(512));
  if (written[sector_addr] == nullptr) return FALSE;
  copy_sector(written[sector_addr], buffer);
  return TRUE;
}

BYTE ZAVO_SDSPI_MultiSectorRead(DWORD sector_addr, BYTE* buffer, DWORD sector_count) {
  for (DWORD i = 0; i < sector_count; ++i) {
    if (ZAVO_SDSPI_SectorRead(sector_addr + i, buffer + i * 512) != TRUE) return FALSE;
  }
  return TRUE;
}

BYTE ZAVO_SDSPI_MultiSectorWrite(DWORD sector_addr, BYTE* buffer, DWORD sector_count, BYTE allowWriteToZero) {
  for (DWORD i = 0; i < sector_count; ++i) {
    if (ZAVO_SDSPI_SectorWrite(sector_addr + i, buffer + i * 512, allowWriteToZero) != TRUE) return FALSE;
  }
  return TRUE;
}

BYTE ZAVO_SDSPI_WriteProtectState(void) { return 0; }
BYTE ZAVO_SDSPI_MediaDetect(void) { return 1; }
WORD ZAVO_SDSPI_ReadSectorSize(void) { return 512; }
DWORD ZAVO_SDSPI_ReadCapacity(void) { return sectors - 1; }
BYTE ZAVO_SDSPI_ShutdownMedia(void) { return 0; }

namespace board {
DWORD rtcc_time_word() { return 0x10300000; }  // 10:30:00
DWORD rtcc_date_word() { return 0x24061500; }  // 2024-06-15
}  // namespace board

int main(int argc, char** argv) {
  if (argc < 2 || !load_image(argv[1])) {
    std::fprintf(stderr, "usage: workloads_mips IMAGE (a FAT volume made by mkfs.fat)\n");
    return 2;
  }
  for (std::uint32_t i = 0; i < kMiB; ++i) pattern[i] = static_cast<BYTE>((i * 31u) ^ (i >> 9) ^ 0x5A);
  struct Workload {
    const char* id;
    void (*body)();
  };
  static const Workload kWorkloads[] = {
      {"W1-512", [] { w1(512); }}, {"W1-100", [] { w1(100); }}, {"W1-32K", [] { w1(32768); }},
      {"W2-512", [] { w2(512); }}, {"W2-100", [] { w2(100); }}, {"W3", w3},
      {"W4", w4},                  {"W5", w5},
  };
  int failed = 0;
  for (const Workload& w : kWorkloads) {
    if (argc > 2 && std::strcmp(argv[2], w.id) != 0) continue;
    fresh_volume();
    failure[0] = 0;
    if (FSInit() != 1) {
      fail("mount");
      fsio_mark_start();
      fsio_mark_stop();
    } else {
      w.body();
    }
    if (failure[0] != 0) {
      std::printf("%s FAILED: %s\n", w.id, failure);
      ++failed;
    } else {
      std::printf("%s ok\n", w.id);
    }
  }
  return failed == 0 ? 0 : 1;
}
