// Runs the outside FAT tools (mkfs.fat, fsck.fat, sfdisk, mtools) on card
// image files, for tests that check the library against other systems.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fsio::test {

struct ToolRun {
  int status = -1;      // exit status, -1 when the program did not end normally
  std::string output;   // standard output and standard error together
};

// Runs `command` under the shell with mtools' geometry checks off.
ToolRun run_tool(const std::string& command);

// True when mkfs.fat, fsck.fat, sfdisk and mtools can all be run.
bool outside_tools_available();

// A card image file with one FAT volume made by mkfs.fat.
struct ToolImage {
  std::string path;
  std::uint64_t offset = 0;  // byte offset of the volume in the image (0: no partition table)
  // The image as mtools names it: path, or path@@offset.
  std::string mtools_target() const;
  std::string volume_path() const;  // path of a copy holding just the volume, for fsck.fat
};

struct ToolVolumeOptions {
  int fat = 16;                 // 12, 16 or 32
  std::uint32_t size_kib = 8192;
  int sectors_per_cluster = 1;
  bool partition_table = false; // one partition starting at sector 2048
  std::string label;            // empty: none
};

// Makes a new image file at `path`. Fails the calling test on error.
ToolImage make_tool_image(const std::string& path, const ToolVolumeOptions& options);

// Writes `contents` to a temporary file and copies it into the volume as
// `dos_path` ("::/DIR/NAME.TXT"); extra mcopy options in `flags`.
void mtools_put(const ToolImage& image, const std::string& dos_path, const std::string& contents);
void mtools_mkdir(const ToolImage& image, const std::string& dos_path);
// mattrib flags such as "+r +h".
void mtools_attrib(const ToolImage& image, const std::string& flags, const std::string& dos_path);
// The bytes of a file in the volume, as mtools reads them; `ok` false when mtools fails.
std::string mtools_get(const ToolImage& image, const std::string& dos_path, bool* ok = nullptr);

// One entry as mtools lists it: short name "NAME.EXT" (or the long name when
// present), size, directory flag, attributes "RHSA" letters present.
struct ToolEntry {
  std::string short_name;  // 8.3 form, "NAME.EXT" or "NAME"
  std::string long_name;   // empty when none
  std::uint32_t size = 0;
  bool directory = false;
  std::string attributes;  // the letters of mattrib: subset of "ARSH"
};
// Lists the directory `dos_path` ("::/" for the root), without "." and "..".
std::vector<ToolEntry> mtools_list(const ToolImage& image, const std::string& dos_path);

// fsck.fat -n on the volume: passes when it finds nothing to mend.
ToolRun fsck_volume(const ToolImage& image);
bool fsck_clean(const ToolRun& run);

}  // namespace fsio::test
