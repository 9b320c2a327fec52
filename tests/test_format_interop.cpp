// Volumes made by FSformat, checked by another system's file-system checker
// (fsck.fat from dosfstools, run read-only). Every volume is copied out of the
// card into a sparse file holding just the volume.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "card_model.hpp"
#include "fat_image.hpp"
#include "fixture.hpp"
#include "host_board.hpp"

namespace {

using fsio::test::Fat;

struct FsckResult {
  int status = -1;
  std::string output;
};

// Uses the shell's command lookup to see whether fsck.fat is on the PATH; the fixture skips every
// interop test when it is not.
bool fsck_available() { return std::system("command -v fsck.fat >/dev/null 2>&1") == 0; }

// Writes sectors first .. first + count - 1 of the card to `path`, leaving
// holes where the card holds zeros.
void dump_volume(sim::CardModel& card, std::uint64_t first, std::uint64_t count, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  // Sizing the file up front keeps it exactly count sectors long even when the trailing sectors
  // are all zero and are never written.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(count * 512)), 0);
  static const std::array<std::uint8_t, 512> zero{};
  std::array<std::uint8_t, 512> s{};
  for (std::uint64_t i = 0; i < count; ++i) {
    ASSERT_TRUE(card.read_sector(first + i, s.data()));
    // All-zero sectors are skipped, so they stay holes in the file and still read back as zeros.
    if (s == zero) continue;
    ASSERT_EQ(::pwrite(fd, s.data(), s.size(), static_cast<off_t>(i * 512)), 512);
  }
  ::close(fd);
}

// Copies bytes [offset, offset + length) of the sparse file `from` to `to`,
// visiting only the parts that hold data.
void copy_sparse_range(const std::string& from, std::uint64_t offset, std::uint64_t length, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY);
  int out = ::open(to.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  ASSERT_EQ(::ftruncate(out, static_cast<off_t>(length)), 0);
  // Data is moved in pieces of at most 1 MiB, so a long data run never needs a buffer as big as
  // itself.
  std::vector<char> chunk(1 << 20);
  off_t pos = static_cast<off_t>(offset);
  const off_t end = static_cast<off_t>(offset + length);
  while (pos < end) {
    // SEEK_DATA finds the next data at or after pos. It fails when only a hole is left, and that
    // ends the copy, as does data found past the range.
    off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0 || data >= end) break;
    // The run ends at the next hole, clipped to the range end. For example, offset 32256 and
    // length 43 * 512 give an end of 54288, so data of the next sectors is left out.
    off_t hole = std::min(::lseek(in, data, SEEK_HOLE), end);
    for (off_t at = data; at < hole;) {
      std::size_t n = static_cast<std::size_t>(std::min<off_t>(hole - at, static_cast<off_t>(chunk.size())));
      ASSERT_EQ(::pread(in, chunk.data(), n, at), static_cast<ssize_t>(n));
      // Output positions are shifted down by offset, so byte `offset` of the card image becomes
      // byte 0 of the volume file.
      ASSERT_EQ(::pwrite(out, chunk.data(), n, at - static_cast<off_t>(offset)), static_cast<ssize_t>(n));
      at += static_cast<off_t>(n);
    }
    // Resumes after this data run. The hole itself needs no copying, because the ftruncate above
    // already reads as zeros there.
    pos = hole;
  }
  ::close(in);
  ::close(out);
}

std::string temp_path(const std::string& name) { return std::string(FSIO_BINARY_DIR) + "/interop_" + name; }

FsckResult run_fsck(const std::string& path) {
  FsckResult r;
  // -n makes fsck.fat check without writing, and -V adds a verification pass. stderr is merged
  // into the captured text so it shows in failure messages.
  std::string command = "fsck.fat -n -V '" + path + "' 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) r.output += line;
  int raw = ::pclose(p);
  // A checker killed by a signal leaves status at -1, so it can never pass as exit code 0.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// fsck must find nothing to mend in the volume image at `path`.
void expect_clean(const std::string& path) {
  FsckResult r = run_fsck(path);
  EXPECT_EQ(r.status, 0) << r.output;
  // Anything fsck would change shows as a message about what it would do or
  // a numbered choice; a clean volume has neither.
  EXPECT_EQ(r.output.find("Auto-"), std::string::npos) << r.output;
  // Numbered choices start a line with "1)", hence the search for a preceding newline.
  EXPECT_EQ(r.output.find("\n1)"), std::string::npos) << r.output;
  // The image is kept whenever the test has recorded any failure so far, so a failing volume can
  // still be inspected.
  if (!::testing::Test::HasFailure()) ::unlink(path.c_str());
}

class FormatInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fsck_available()) GTEST_SKIP() << "fsck.fat is not installed (./run test installs dosfstools)";
    // Board and library state are reset before each case, so cards and FSIO state from one case
    // don't leak into the next.
    host::reset_board();
    fsio::test::reset_library_state();
  }
};

struct NewVolumeCase {
  const char* name;
  DWORD sectors;
  const char* label;
};

class NewVolumeInterop : public FormatInterop, public ::testing::WithParamInterface<NewVolumeCase> {};

// One partition at sector 63, formatted in mode 1.
TEST_P(NewVolumeInterop, FsckFindsNothingToMend) {
  const NewVolumeCase& c = GetParam();
  // The card length rounds the partition start plus the volume up to a multiple of 1024 sectors.
  // For 43 sectors: 63 + 43 = 106, which becomes 1024.
  const std::uint64_t card_sectors = (63 + std::uint64_t{c.sectors} + 1023) / 1024 * 1024;
  // An image file card: sparse on disk, so even the big volumes cost little.
  const std::string image = temp_path(std::string(c.name) + "_card.img");
  {
    int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(card_sectors * 512)), 0);
    ::close(fd);
  }
  sim::CardModel& card = host::attach_image_card(sim::CardType::sdhc, image);
  ZAVO_SDSPI_InitIO();
  ASSERT_EQ(ZAVO_SDSPI_MediaInitialize()->errorCode, MEDIA_NO_ERROR);
  // Every case uses partition code 0x0B whatever its size. The FAT type comes from FSformat in
  // mode 1.
  ASSERT_TRUE(fsio::test::partition_card(card, 63, c.sectors, 0x0B)) << int{FSerrno};
  std::string label = c.label ? c.label : "";
  // A label reaches FSformat only when the case has one; otherwise it gets nullptr. label.data()
  // supplies the non-const char pointer.
  ASSERT_EQ(FSformat(1, 0x1234ABCD, c.label ? label.data() : nullptr), 0) << int{FSerrno};
  host::detach_card();
  const std::string volume = temp_path(std::string(c.name) + ".img");
  // The volume starts at byte 63 * 512 = 32256 of the card image and is copied out on its own for
  // fsck.
  copy_sparse_range(image, 63 * 512, std::uint64_t{c.sectors} * 512, volume);
  ::unlink(image.c_str());
  expect_clean(volume);
}

// The sizes come from the geometry boundaries. 43 is the smallest accepted size, with one cluster.
// 4153 still gives FAT12, 4157 is the first FAT16 size and 4193632 is the first FAT32 size.
INSTANTIATE_TEST_SUITE_P(
    Sizes, NewVolumeInterop,
    ::testing::Values(NewVolumeCase{"fat12_one_cluster", 43, nullptr},     //
                      NewVolumeCase{"fat12_4135", 4135, "INTEROP"},         //
                      NewVolumeCase{"fat12_4136", 4136, nullptr},           //
                      NewVolumeCase{"fat12_4152", 4152, "A"},               //
                      NewVolumeCase{"fat12_4153", 4153, nullptr},           //
                      NewVolumeCase{"fat16_4157", 4157, "ELEVEN CHAR"},     //
                      NewVolumeCase{"fat16_66054", 66054, "TWO"},           //
                      NewVolumeCase{"fat16_3862528", 3862528, nullptr},     //
                      NewVolumeCase{"fat16_4193631", 4193631, "BIG16"},     //
                      NewVolumeCase{"fat32_4193632", 4193632, "SMALL32"}),  //
    [](const ::testing::TestParamInfo<NewVolumeCase>& param_info) { return std::string(param_info.param.name); });

struct ExistingVolumeCase {
  const char* name;
  fsio::test::VolumeOptions options;
  const char* label;
  // The label is written at the boot-sector label field: offset 71 for FAT32 and 43 otherwise.
  const char* old_boot_label;  // the boot sector's label before the format (11 characters), if any
};

class ExistingVolumeInterop : public FormatInterop, public ::testing::WithParamInterface<ExistingVolumeCase> {};

// A volume with files and a directory, emptied in place (mode 0).
TEST_P(ExistingVolumeInterop, FsckFindsNothingToMend) {
  const ExistingVolumeCase& c = GetParam();
  fsio::test::Volume& vol = fsio::test::build_volume(c.options);
  // A file, a directory and a file inside it give mode 0 FAT chains and directory entries to
  // empty.
  vol.add_file("ONE.TXT", std::string(5000, 'x'));
  DWORD sub = vol.add_dir("SUB");
  vol.add_file("TWO.TXT", "two", sub);
  if (c.old_boot_label != nullptr) {
    auto boot = vol.read(vol.first_sector);
    std::memcpy(&boot[vol.fat == Fat::fat32 ? 71 : 43], c.old_boot_label, 11);
    vol.write(vol.first_sector, boot);
  }
  std::string label = c.label ? c.label : "";
  // Mode 0 reformats the existing volume in place; the serial argument is 0 here.
  ASSERT_EQ(FSformat(0, 0, c.label ? label.data() : nullptr), 0) << int{FSerrno};
  const std::string volume = temp_path(std::string(c.name) + "_mode0.img");
  // Only the volume's own sectors are dumped, so fsck sees the volume alone and not the partition
  // table.
  dump_volume(vol.card(), vol.first_sector, vol.total_sectors, volume);
  expect_clean(volume);
}

// The cases cover each FAT type, a stale boot-sector label that is either replaced or dropped, and
// a FAT32 root directory placed at cluster 300.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ExistingVolumeInterop,
    ::testing::Values(ExistingVolumeCase{"fat12", {.fat = Fat::fat12}, nullptr, nullptr},
                      ExistingVolumeCase{"fat16_label", {.fat = Fat::fat16}, "EMPTIED", "OLD LABEL  "},
                      ExistingVolumeCase{"fat16_label_dropped", {.fat = Fat::fat16}, nullptr, "OLD LABEL  "},
                      ExistingVolumeCase{"fat32", {.fat = Fat::fat32}, nullptr, nullptr},
                      ExistingVolumeCase{"fat32_root_elsewhere", {.fat = Fat::fat32, .root_cluster = 300}, "ROOT300",
                                         nullptr}),
    [](const ::testing::TestParamInfo<ExistingVolumeCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
