// Volumes made and filled by other systems' tools (mkfs.fat, sfdisk, mtools),
// read and changed through the library, then checked again by those tools:
// fsck.fat -n must find nothing to mend and mtools must see what the library
// wrote. Skipped when the tools are not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "SD-SPI.hpp"
#include "fat_image.hpp"
#include "fixture.hpp"
#include "host_board.hpp"
#include "outside_tools.hpp"

namespace {

using fsio::test::ToolEntry;
using fsio::test::ToolImage;
using fsio::test::ToolVolumeOptions;

constexpr unsigned kAllButLabel = 0x37;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Bytes that differ from file to file and from offset to offset.
std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

std::string image_path(const std::string& name) { return std::string(FSIO_BINARY_DIR) + "/interop_" + name + ".img"; }

// What the library lists in its current directory: short name -> entry.
struct LibEntry {
  std::uint32_t size;
  unsigned char attributes;
};
std::map<std::string, LibEntry> library_list() {
  std::map<std::string, LibEntry> out;
  SearchRec rec{};
  if (FindFirst("*.*", kAllButLabel, &rec) != 0) return out;
  do {
    const std::string name = rec.filename;
    if (name != "." && name != "..") out[name] = LibEntry{rec.filesize, rec.attributes};
  } while (FindNext(&rec) == 0);
  return out;
}

std::string library_read(const char* name, bool* ok) {
  const std::optional<std::string> got = fsio::test::read_whole_file(name);
  *ok = got.has_value();
  return got.value_or("");
}

bool library_write(const char* name, const char* mode, const std::string& bytes) {
  FSFILE* f = FSfopen(name, mode);
  if (f == nullptr) return false;
  const bool wrote = FSfwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return FSfclose(f) == 0 && wrote;
}

std::string attribute_letters(unsigned char a) {
  std::string s;
  if (a & 0x20) s += 'A';
  if (a & 0x04) s += 'S';
  if (a & 0x02) s += 'H';
  if (a & 0x01) s += 'R';
  return s;
}
std::string sorted(std::string s) {
  std::sort(s.begin(), s.end());
  return s;
}

// Mounts the image file with the library (a fresh board and library state).
// A standard-capacity card: its CSD states a 1.44 MB image's size exactly, where an
// SDHC card counts whole 512 KiB units and the volume would reach past it.
bool mount_image(const ToolImage& image) {
  host::reset_board();
  fsio::test::reset_library_state();
  host::attach_image_card(sim::CardType::sdsc, image.path);
  return FSInit() != 0;
}

// Lets the outside tools see the image: the card is taken out.
void unmount_image() { host::detach_card(); }

char* dir_arg(std::string& s) { return s.data(); }

// The mtools view of directory `dos_dir` must equal the library's view of the
// same directory (the library standing in it): names, sizes, attributes, bytes.
void expect_same_directory(const ToolImage& image, const std::string& dos_dir,
                           const std::map<std::string, LibEntry>& lib,
                           const std::map<std::string, std::string>& lib_bytes) {
  const std::vector<ToolEntry> tool = fsio::test::mtools_list(image, dos_dir);
  std::map<std::string, const ToolEntry*> by_short;
  for (const ToolEntry& e : tool) by_short[upper(e.short_name)] = &e;
  std::vector<std::string> lib_names, tool_names;
  for (const auto& [name, entry] : lib) lib_names.push_back(name);
  for (const auto& [name, entry] : by_short) tool_names.push_back(name);
  ASSERT_EQ(lib_names, tool_names) << "directory " << dos_dir;
  for (const auto& [name, entry] : lib) {
    const ToolEntry& t = *by_short[name];
    SCOPED_TRACE(dos_dir + name);
    EXPECT_EQ(t.directory, (entry.attributes & 0x10) != 0);
    if (!t.directory) {
      EXPECT_EQ(t.size, entry.size);
    }
    EXPECT_EQ(sorted(t.attributes), sorted(attribute_letters(entry.attributes)));
    auto bytes = lib_bytes.find(name);
    if (bytes != lib_bytes.end()) {
      bool ok = false;
      const std::string from_tool =
          fsio::test::mtools_get(image, dos_dir + (t.long_name.empty() ? t.short_name : t.long_name), &ok);
      EXPECT_TRUE(ok);
      EXPECT_TRUE(from_tool == bytes->second) << "contents differ, sizes " << from_tool.size() << " vs "
                                              << bytes->second.size();
    }
  }
}

struct ToolCase {
  const char* name;
  ToolVolumeOptions options;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class ToolVolume : public ::testing::TestWithParam<ToolCase> {
 protected:
  void SetUp() override {
    if (!fsio::test::outside_tools_available())
      GTEST_SKIP() << "mkfs.fat, fsck.fat, sfdisk or mtools missing (./run test installs them)";
    // An image of its own per test: ctest -j runs the tests of one layout at once.
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : test) {
      if (c == '/') c = '_';
    }
    image_ = fsio::test::make_tool_image(image_path(test), GetParam().options);
    cluster_ = 512u * static_cast<std::uint32_t>(GetParam().options.sectors_per_cluster);
  }
  void TearDown() override {
    host::detach_card();
    if (!HasFailure() && !image_.path.empty()) std::remove(image_.path.c_str());
  }

  // Files of many sizes around sector and cluster edges, nested directories,
  // read-only and hidden files and names that need long-name entries.
  void fill_with_tools() {
    const std::uint32_t c = cluster_;
    const std::vector<std::uint32_t> sizes = {0, 1, 511, 512, 513, c - 1, c, c + 1, 3 * c + 17, 70001};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string name = "SIZE" + std::to_string(i) + ".BIN";
      expected_["::/"][name] = pattern_bytes(sizes[i], static_cast<unsigned>(i));
      fsio::test::mtools_put(image_, "::/" + name, expected_["::/"][name]);
    }
    fsio::test::mtools_mkdir(image_, "::/ONE");
    fsio::test::mtools_mkdir(image_, "::/ONE/TWO");
    fsio::test::mtools_mkdir(image_, "::/ONE/TWO/THREE");
    expected_["::/ONE/TWO/THREE/"]["DEEP.TXT"] = "deep down";
    fsio::test::mtools_put(image_, "::/ONE/TWO/THREE/DEEP.TXT", "deep down");
    expected_["::/ONE/"]["MID.DAT"] = pattern_bytes(2 * c + 3, 99);
    fsio::test::mtools_put(image_, "::/ONE/MID.DAT", expected_["::/ONE/"]["MID.DAT"]);
    fsio::test::mtools_put(image_, "::/LOCKED.TXT", "read only");
    fsio::test::mtools_attrib(image_, "+r", "::/LOCKED.TXT");
    fsio::test::mtools_put(image_, "::/SECRET.TXT", "hidden");
    fsio::test::mtools_attrib(image_, "+h -a", "::/SECRET.TXT");
    expected_["::/"]["LOCKED.TXT"] = "read only";
    expected_["::/"]["SECRET.TXT"] = "hidden";
    long_names_ = {"A long file name.text", "Name to be changed.txt", "Mixed Case Name With Many Words.data"};
    for (std::size_t i = 0; i < long_names_.size(); ++i) {
      fsio::test::mtools_put(image_, "::/" + long_names_[i], pattern_bytes(600 + i, 40 + static_cast<unsigned>(i)));
    }
    fsio::test::mtools_put(image_, "::/ONE/Another long name.txt", "long name in a subdirectory");
  }

  // Everything the tools see, read through the library from the root.
  void expect_library_reads_tree(const std::string& dos_dir, int depth = 0) {
    ASSERT_LT(depth, 8);
    const std::vector<ToolEntry> tool = fsio::test::mtools_list(image_, dos_dir);
    ASSERT_TRUE(mount_image(image_)) << int{FSerrno};
    std::string path = dos_dir.substr(2);  // "/ONE/" form
    std::replace(path.begin(), path.end(), '/', '\\');
    ASSERT_EQ(FSchdir(dir_arg(path)), 0) << path;
    const auto lib = library_list();
    std::map<std::string, std::string> bytes;
    for (const ToolEntry& t : tool) {
      SCOPED_TRACE(dos_dir + t.short_name);
      auto it = lib.find(upper(t.short_name));
      ASSERT_NE(it, lib.end()) << "the library does not list it";
      EXPECT_EQ(it->second.attributes & 0x10, t.directory ? 0x10 : 0);
      EXPECT_EQ(sorted(attribute_letters(it->second.attributes)), sorted(t.attributes));
      if (t.directory) continue;
      EXPECT_EQ(it->second.size, t.size);
      bool ok = false;
      bytes[it->first] = library_read(it->first.c_str(), &ok);
      EXPECT_TRUE(ok) << int{FSerrno};
    }
    EXPECT_EQ(lib.size(), tool.size()) << "the library lists entries the tools do not";
    unmount_image();
    expect_same_directory(image_, dos_dir, lib, bytes);
    for (const ToolEntry& t : tool) {
      if (t.directory) expect_library_reads_tree(dos_dir + (t.long_name.empty() ? t.short_name : t.long_name) + "/",
                                                 depth + 1);
    }
  }

  void expect_clean() {
    const fsio::test::ToolRun r = fsio::test::fsck_volume(image_);
    EXPECT_TRUE(fsio::test::fsck_clean(r)) << r.output;
  }

  ToolImage image_;
  std::uint32_t cluster_ = 512;
  std::map<std::string, std::map<std::string, std::string>> expected_;
  std::vector<std::string> long_names_;
};

TEST_P(ToolVolume, LibraryReadsAndListsWhatToolsWrote) {
  fill_with_tools();
  ASSERT_FALSE(HasFailure());
  expect_library_reads_tree("::/");
  // Contents known in advance, read by name through the library.
  ASSERT_TRUE(mount_image(image_));
  for (const auto& [dir, files] : expected_) {
    std::string path = dir.substr(2);
    std::replace(path.begin(), path.end(), '/', '\\');
    ASSERT_EQ(FSchdir(dir_arg(path)), 0);
    for (const auto& [name, contents] : files) {
      bool ok = false;
      EXPECT_TRUE(library_read(name.c_str(), &ok) == contents) << dir << name;
      EXPECT_TRUE(ok);
    }
  }
  // The label the tools wrote is found by a label search.
  ASSERT_EQ(FSchdir(const_cast<char*>("\\")), 0);
  SearchRec rec{};
  ASSERT_EQ(FindFirst("*.*", 0x08, &rec), 0);
  EXPECT_EQ(std::string(rec.filename), "TOOLS LABEL");
  unmount_image();
  expect_clean();
}

TEST_P(ToolVolume, ToolsSeeWhatLibraryChanged) {
  fill_with_tools();
  ASSERT_FALSE(HasFailure());
  const auto before = fsio::test::mtools_list(image_, "::/");
  auto short_of = [&](const std::string& long_name) {
    for (const ToolEntry& e : before)
      if (e.long_name == long_name) return upper(e.short_name);
    return std::string();
  };
  const std::string removed_long = short_of(long_names_[0]);
  const std::string renamed_long = short_of(long_names_[1]);
  ASSERT_FALSE(removed_long.empty());
  ASSERT_FALSE(renamed_long.empty());

  ASSERT_TRUE(mount_image(image_)) << int{FSerrno};
  std::map<std::string, std::string> root_bytes;
  // Create, overwrite a tool-written file, append, seek and write.
  root_bytes["NEW.TXT"] = pattern_bytes(3 * cluster_ + 5, 7);
  ASSERT_TRUE(library_write("NEW.TXT", "w", root_bytes["NEW.TXT"]));
  root_bytes["SIZE9.BIN"] = "short now";
  ASSERT_TRUE(library_write("SIZE9.BIN", "w", root_bytes["SIZE9.BIN"]));
  root_bytes["SIZE5.BIN"] = pattern_bytes(cluster_ - 1, 5) + pattern_bytes(cluster_ + 2, 55);
  ASSERT_TRUE(library_write("SIZE5.BIN", "a", pattern_bytes(cluster_ + 2, 55)));
  {
    std::string b = pattern_bytes(3 * cluster_ + 17, 8);
    b.replace(cluster_ - 2, 10, "0123456789");
    root_bytes["SIZE8.BIN"] = b;
    FSFILE* f = FSfopen("SIZE8.BIN", "r+");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FSfseek(f, static_cast<long>(cluster_ - 2), SEEK_SET), 0);
    ASSERT_EQ(FSfwrite("0123456789", 1, 10, f), 10u);
    ASSERT_EQ(FSfclose(f), 0);
  }
  // Remove and rename entries that carry long names, and plain ones.
  ASSERT_EQ(FSremove(removed_long.c_str()), 0) << int{FSerrno};
  ASSERT_EQ(FSremove("SIZE1.BIN"), 0);
  {
    FSFILE* f = FSfopen(renamed_long.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FSrename("RENAMED.TXT", f), 0) << int{FSerrno};
    ASSERT_EQ(FSfclose(f), 0);
    f = FSfopen("SIZE2.BIN", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FSrename("SIZE2.NEW", f), 0);
    ASSERT_EQ(FSfclose(f), 0);
  }
  root_bytes["SIZE2.NEW"] = pattern_bytes(511, 2);
  // Attributes: make one file read-only and hidden, clear them on another.
  {
    FSFILE* f = FSfopen("SIZE3.BIN", "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(FSattrib(f, 0x01 | 0x02 | 0x20), 0);
    ASSERT_EQ(FSfclose(f), 0);
  }
  // Directories: a new tree, a removed tree written by the tools, and a
  // directory grown past its first cluster.
  ASSERT_EQ(FSmkdir(const_cast<char*>("MADE\\BY\\LIB")), 0) << int{FSerrno};
  ASSERT_EQ(FSrmdir(const_cast<char*>("ONE"), TRUE), 0) << int{FSerrno};
  ASSERT_EQ(FSmkdir(const_cast<char*>("WIDE")), 0);
  ASSERT_EQ(FSchdir(const_cast<char*>("WIDE")), 0);
  std::map<std::string, std::string> wide_bytes;
  // Past its first cluster on one-sector clusters; a few entries elsewhere
  // (each new entry scans the directory, so big clusters would be slow).
  const std::uint32_t wide_files = cluster_ == 512 ? 512 / 32 + 3 : 5;
  for (std::uint32_t i = 0; i < wide_files; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    wide_bytes[name] = "file " + std::to_string(i);
    ASSERT_TRUE(library_write(name.c_str(), "w", wide_bytes[name])) << name << " " << int{FSerrno};
  }
  const auto wide_lib = library_list();
  ASSERT_EQ(FSchdir(const_cast<char*>("\\MADE\\BY\\LIB")), 0);
  ASSERT_TRUE(library_write("LEAF.TXT", "w", "leaf"));
  const auto leaf_lib = library_list();
  ASSERT_EQ(FSchdir(const_cast<char*>("\\")), 0);
  const auto root_lib = library_list();
  unmount_image();

  expect_clean();
  EXPECT_EQ(root_lib.count("ONE"), 0u);
  EXPECT_EQ(root_lib.count(removed_long), 0u);
  EXPECT_EQ(root_lib.count(renamed_long), 0u);
  EXPECT_EQ(root_lib.at("SIZE3.BIN").attributes, 0x23);
  expect_same_directory(image_, "::/", root_lib, root_bytes);
  expect_same_directory(image_, "::/WIDE/", wide_lib, wide_bytes);
  expect_same_directory(image_, "::/MADE/BY/LIB/", leaf_lib, {{"LEAF.TXT", "leaf"}});
  // The removed and renamed entries' long names are gone with them.
  for (const ToolEntry& e : fsio::test::mtools_list(image_, "::/")) {
    EXPECT_NE(e.long_name, long_names_[0]);
    EXPECT_NE(e.long_name, long_names_[1]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ToolVolume,
    ::testing::Values(ToolCase{"fat12_s1", {.fat = 12, .size_kib = 1440, .sectors_per_cluster = 1, .label = "TOOLS LABEL"}},
                      ToolCase{"fat12_s8_table", {.fat = 12, .size_kib = 8192, .sectors_per_cluster = 8,
                                                  .partition_table = true, .label = "TOOLS LABEL"}},
                      ToolCase{"fat16_s1_table", {.fat = 16, .size_kib = 8192, .sectors_per_cluster = 1,
                                                  .partition_table = true, .label = "TOOLS LABEL"}},
                      ToolCase{"fat16_s64", {.fat = 16, .size_kib = 160 * 1024, .sectors_per_cluster = 64,
                                             .label = "TOOLS LABEL"}},
                      ToolCase{"fat32_s1", {.fat = 32, .size_kib = 40 * 1024, .sectors_per_cluster = 1,
                                            .label = "TOOLS LABEL"}},
                      ToolCase{"fat32_s8_table", {.fat = 32, .size_kib = 300 * 1024, .sectors_per_cluster = 8,
                                                  .partition_table = true, .label = "TOOLS LABEL"}}),
    [](const ::testing::TestParamInfo<ToolCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace

namespace {

struct FormatCase {
  const char* name;
  DWORD sectors;  // of the partition, at sector 63
  const char* label;
  bool again_in_place;  // formatted a second time, in mode 0
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class LibraryFormat : public ::testing::TestWithParam<FormatCase> {};

// Volumes the library formats take files written by the tools, which the
// library then reads; fsck.fat finds nothing to mend before or after.
TEST_P(LibraryFormat, ToolsWriteAndLibraryReads) {
  if (!fsio::test::outside_tools_available()) GTEST_SKIP() << "outside FAT tools missing";
  const FormatCase& c = GetParam();
  ToolImage image{image_path(std::string("format_") + c.name), 63 * 512};
  std::remove(image.path.c_str());
  { std::FILE* f = std::fopen(image.path.c_str(), "wb"); ASSERT_NE(f, nullptr); std::fclose(f); }
  ASSERT_EQ(::truncate(image.path.c_str(), static_cast<off_t>((63 + std::uint64_t{c.sectors} + 1023) / 1024 * 1024 * 512)), 0);
  host::reset_board();
  fsio::test::reset_library_state();
  sim::CardModel& card = host::attach_image_card(sim::CardType::sdhc, image.path);
  ZAVO_SDSPI_InitIO();
  ASSERT_EQ(ZAVO_SDSPI_MediaInitialize()->errorCode, MEDIA_NO_ERROR);
  ASSERT_TRUE(fsio::test::partition_card(card, 63, c.sectors, 0x0C)) << int{FSerrno};
  std::string label = c.label ? c.label : "";
  ASSERT_EQ(FSformat(1, 0x2468ACE0, c.label ? label.data() : nullptr), 0) << int{FSerrno};
  if (c.again_in_place) {
    ASSERT_EQ(FSformat(0, 0, c.label ? label.data() : nullptr), 0) << int{FSerrno};
  }
  unmount_image();
  fsio::test::ToolRun r = fsio::test::fsck_volume(image);
  EXPECT_TRUE(fsio::test::fsck_clean(r)) << r.output;

  const std::string big = pattern_bytes(40000, 3);
  fsio::test::mtools_put(image, "::/BIG.BIN", big);
  fsio::test::mtools_mkdir(image, "::/SUB");
  fsio::test::mtools_put(image, "::/SUB/A long name here.txt", "written by the tools");
  r = fsio::test::fsck_volume(image);
  EXPECT_TRUE(fsio::test::fsck_clean(r)) << r.output;

  ASSERT_TRUE(mount_image(image)) << int{FSerrno};
  bool ok = false;
  EXPECT_TRUE(library_read("BIG.BIN", &ok) == big);
  EXPECT_TRUE(ok);
  ASSERT_EQ(FSchdir(const_cast<char*>("SUB")), 0);
  const auto sub = library_list();
  ASSERT_EQ(sub.size(), 1u);
  EXPECT_EQ(library_read(sub.begin()->first.c_str(), &ok), "written by the tools");
  EXPECT_TRUE(ok);
  unmount_image();
  if (!::testing::Test::HasFailure()) std::remove(image.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Types, LibraryFormat,
    ::testing::Values(FormatCase{"fat12_label", 4135, "LIBRARY", false},
                      FormatCase{"fat12_in_place", 4135, nullptr, true},
                      FormatCase{"fat16", 66054, nullptr, false},
                      FormatCase{"fat16_label_in_place", 66054, "LIB16", true},
                      FormatCase{"fat32_label", 4193632, "LIB32", false}),
    [](const ::testing::TestParamInfo<FormatCase>& param_info) { return std::string(param_info.param.name); });

// Filling a volume written by the tools: the write stops at disk full with
// the bytes that fitted, and the tools agree on the file and find the volume clean.
TEST(ToolVolumeFull, LibraryFillsVolumeToDiskFull) {
  if (!fsio::test::outside_tools_available()) GTEST_SKIP() << "outside FAT tools missing";
  const ToolImage image = fsio::test::make_tool_image(image_path("full"), {.fat = 12, .size_kib = 360, .sectors_per_cluster = 1, .partition_table = false, .label = ""});
  fsio::test::mtools_put(image, "::/KEEP.TXT", "kept");
  ASSERT_TRUE(mount_image(image));
  FSFILE* f = FSfopen("FILL.BIN", "w");
  ASSERT_NE(f, nullptr);
  const std::string chunk = pattern_bytes(4096, 11);
  std::string written;
  for (int i = 0; i < 200; ++i) {
    const std::size_t n = FSfwrite(chunk.data(), 1, chunk.size(), f);
    written += chunk.substr(0, n);
    if (n < chunk.size()) break;
  }
  EXPECT_EQ(FSerror(), CE_DISK_FULL);
  EXPECT_EQ(FSfclose(f), 0);
  unmount_image();
  const fsio::test::ToolRun r = fsio::test::fsck_volume(image);
  EXPECT_TRUE(fsio::test::fsck_clean(r)) << r.output;
  bool ok = false;
  EXPECT_TRUE(fsio::test::mtools_get(image, "::/FILL.BIN", &ok) == written);
  EXPECT_TRUE(ok);
  EXPECT_EQ(fsio::test::mtools_get(image, "::/KEEP.TXT"), "kept");
  if (!::testing::Test::HasFailure()) std::remove(image.path.c_str());
}

}  // namespace
