/*
 * Drives the outside FAT tools through the shell and captures their exit status and output.
 * make_tool_image sizes a sparse image with truncate, can partition it with sfdisk, and then
 * formats it with mkfs.fat. The mtools helpers copy, list and set attributes through the image's
 * mtools target, which carries the byte offset when the image has a partition. fsck_volume gives
 * fsck.fat a copy that holds only the volume, and fsck_clean reads the report. Temporary files are
 * named from the process id and a running counter.
 */
#include "outside_tools.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fsio::test {

namespace {

// Wraps the text in single quotes for the shell; each quote inside becomes '\'' (close, escaped
// quote, reopen), so it's turns into 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Only blanks are stripped from the front, but blanks, \r and \n are stripped from the end; a
// string of blanks only gives "".
std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \r\n");
  return s.substr(b, e - b + 1);
}

int temp_counter = 0;

// The process id keeps parallel test processes apart, and the counter keeps files within one
// process apart.
std::string temp_file_path() {
  return std::filesystem::temp_directory_path().string() + "/interop_tmp_" + std::to_string(::getpid()) + "_" +
         std::to_string(temp_counter++);
}

// ASSERT_EQ returns only from this helper and not from the calling test, although the failure is
// still recorded.
void must(const ToolRun& r, const std::string& what) { ASSERT_EQ(r.status, 0) << what << "\n" << r.output; }

}  // namespace

ToolRun run_tool(const std::string& command) {
  ToolRun r;
  // Standard error is joined to standard output, so ToolRun::output holds both.
  const std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  // If popen fails, the status stays -1 and the output stays empty.
  if (p == nullptr) return r;
  char line[1024];
  while (std::fgets(line, sizeof line, p) != nullptr) r.output += line;
  const int raw = ::pclose(p);
  // A program ended by a signal gives -1.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

bool outside_tools_available() {
  // The tools are looked up once per process, and the static keeps the answer.
  static const bool available =
      std::system("{ command -v mkfs.fat && command -v fsck.fat && command -v sfdisk && command -v mcopy "
                  "&& command -v mdir && command -v mattrib && command -v mmd; } >/dev/null 2>&1") == 0;
  return available;
}

std::string ToolImage::mtools_target() const {
  return offset == 0 ? quote(path) : quote(path + "@@" + std::to_string(offset));
}

std::string ToolImage::volume_path() const { return offset == 0 ? path : path + ".volume"; }

ToolImage make_tool_image(const std::string& path, const ToolVolumeOptions& o) {
  // With a partition table the volume starts at sector 2048, which is 1 MiB into the image.
  ToolImage image{path, o.partition_table ? 2048u * 512u : 0u};
  std::remove(path.c_str());
  // size_kib is converted to 512-byte sectors: 8192 KiB gives 16384 sectors.
  const std::uint64_t volume_sectors = std::uint64_t{o.size_kib} * 2;
  const std::uint64_t image_bytes = image.offset + volume_sectors * 512;
  // truncate fails when the file does not exist, so an empty file is created; the next truncate
  // then sets the full size without writing data.
  if (::truncate(path.c_str(), 0) != 0) {
    std::ofstream(path).close();
  }
  EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(image_bytes)), 0) << path;
  std::string mkfs = "mkfs.fat -F " + std::to_string(o.fat) + " -s " + std::to_string(o.sectors_per_cluster) +
                     " -i 12345678";
  if (!o.label.empty()) mkfs += " -n " + quote(o.label);
  if (o.partition_table) {
    // Partition types are 0x01, 0x06 and 0x0C for FAT12, FAT16 and FAT32.
    const char* code = o.fat == 12 ? "1" : o.fat == 16 ? "6" : "c";
    const std::string table = "start=2048, size=" + std::to_string(volume_sectors) + ", type=" + code;
    const ToolRun part = run_tool("echo " + quote(table) + " | sfdisk -q " + quote(path));
    EXPECT_EQ(part.status, 0) << part.output;
    // mkfs.fat writes the volume at that sector, while its size argument stays in KiB.
    mkfs += " --offset 2048";
  }
  const ToolRun made = run_tool(mkfs + " " + quote(path) + " " + std::to_string(o.size_kib));
  EXPECT_EQ(made.status, 0) << mkfs << "\n" << made.output;
  return image;
}

void mtools_put(const ToolImage& image, const std::string& dos_path, const std::string& contents) {
  const std::string tmp = temp_file_path();
  {
    std::ofstream out(tmp, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  }
  // -o overwrites a file of the same name in the volume.
  const ToolRun r = run_tool("mcopy -o -i " + image.mtools_target() + " " + quote(tmp) + " " + quote(dos_path));
  std::remove(tmp.c_str());
  must(r, "mcopy to " + dos_path);
}

void mtools_mkdir(const ToolImage& image, const std::string& dos_path) {
  must(run_tool("mmd -i " + image.mtools_target() + " " + quote(dos_path)), "mmd " + dos_path);
}

void mtools_attrib(const ToolImage& image, const std::string& flags, const std::string& dos_path) {
  must(run_tool("mattrib -i " + image.mtools_target() + " " + flags + " " + quote(dos_path)), "mattrib " + dos_path);
}

std::string mtools_get(const ToolImage& image, const std::string& dos_path, bool* ok) {
  const std::string tmp = temp_file_path();
  const ToolRun r = run_tool("mcopy -n -i " + image.mtools_target() + " " + quote(dos_path) + " " + quote(tmp));
  // When mcopy fails, the function still returns whatever the temporary file holds, which is empty
  // when the file was never made.
  if (ok != nullptr) *ok = r.status == 0;
  std::ifstream in(tmp, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::remove(tmp.c_str());
  return bytes.str();
}

std::vector<ToolEntry> mtools_list(const ToolImage& image, const std::string& dos_path) {
  std::vector<ToolEntry> entries;
  const ToolRun listing = run_tool("mdir -a -i " + image.mtools_target() + " " + quote(dos_path));
  EXPECT_EQ(listing.status, 0) << "mdir " << dos_path << "\n" << listing.output;
  std::istringstream lines(listing.output);
  std::string line;
  // Entry lines: name (8) blank ext (3) blank, then a size or <DIR>, date,
  // time, and the long name when there is one.
  while (std::getline(lines, line)) {
    // Headers, blank lines and totals do not match the entry layout, which needs at least 20
    // characters, a non-blank first column and blanks at columns 8 and 12.
    if (line.size() < 20 || line[0] == ' ' || line[8] != ' ' || line[12] != ' ') continue;
    if (line.rfind("Directory for", 0) == 0) continue;
    ToolEntry e;
    const std::string name = trim(line.substr(0, 8));
    const std::string ext = trim(line.substr(9, 3));
    if (name == "." || name == "..") continue;
    e.short_name = ext.empty() ? name : name + "." + ext;
    // Size, date and time follow column 13, and whatever is left after the time is the long name.
    std::istringstream rest(line.substr(13));
    std::string size, date, time;
    rest >> size >> date >> time;
    e.directory = size == "<DIR>";
    if (!e.directory) e.size = static_cast<std::uint32_t>(std::stoul(size));
    std::string tail;
    std::getline(rest, tail);
    e.long_name = trim(tail);
    entries.push_back(e);
  }
  // Attributes, keyed by the name mattrib shows (the long name when there is one).
  std::string pattern = dos_path;
  if (pattern.back() != '/') pattern += '/';
  const ToolRun attrs = run_tool("mattrib -i " + image.mtools_target() + " " + quote(pattern + "*"));
  std::map<std::string, std::string> by_name;
  std::istringstream alines(attrs.output);
  while (std::getline(alines, line)) {
    // Each mattrib line holds the flag letters and then the full path starting at "::/"; the
    // letters are the non-blank characters before that path.
    const std::size_t at = line.find("::/");
    if (at == std::string::npos) continue;
    std::string letters;
    for (char c : line.substr(0, at))
      if (c != ' ') letters += c;
    std::string full = line.substr(at);
    // The key is the last component of the path.
    by_name[full.substr(full.find_last_of('/') + 1)] = letters;
  }
  for (ToolEntry& e : entries) {
    std::string key = e.long_name;
    if (key.empty()) {
      // mdir shows the short name's parts apart; mattrib joins them.
      key = e.short_name;
    }
    auto it = by_name.find(key);
    // An entry that mattrib did not list keeps an empty attribute string.
    if (it != by_name.end()) e.attributes = it->second;
  }
  return entries;
}

ToolRun fsck_volume(const ToolImage& image) {
  if (image.offset != 0) {
    // Only the parts of the sparse image that hold data are copied.
    const int in = ::open(image.path.c_str(), O_RDONLY);
    const int out = ::open(image.volume_path().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const off_t end = ::lseek(in, 0, SEEK_END);
    // The copy is as long as the image minus the offset; a failed open or resize returns status -1
    // with no output.
    if (in < 0 || out < 0 || ::ftruncate(out, end - static_cast<off_t>(image.offset)) != 0) return ToolRun{};
    std::vector<char> chunk(1 << 20);
    for (off_t pos = static_cast<off_t>(image.offset); pos < end;) {
      // SEEK_DATA and SEEK_HOLE find each run of data, which is copied in chunks of at most 1 MiB
      // and moved back by the offset, so the holes stay holes in the copy.
      const off_t data = ::lseek(in, pos, SEEK_DATA);
      if (data < 0) break;
      const off_t hole = ::lseek(in, data, SEEK_HOLE);
      for (off_t at = data; at < hole;) {
        const ssize_t n = ::pread(in, chunk.data(), std::min<off_t>(hole - at, static_cast<off_t>(chunk.size())), at);
        if (n <= 0 || ::pwrite(out, chunk.data(), static_cast<std::size_t>(n), at - static_cast<off_t>(image.offset)) != n)
          break;
        at += n;
      }
      pos = hole;
    }
    ::close(in);
    ::close(out);
  }
  // -n makes no changes to the volume.
  ToolRun r = run_tool("fsck.fat -n -V " + quote(image.volume_path()));
  // Only the temporary copy is removed, never the image itself.
  if (image.offset != 0) std::remove(image.volume_path().c_str());
  return r;
}

bool fsck_clean(const ToolRun& run) {
  // The run is clean when fsck exits with 0 and prints no automatic fix, no numbered question
  // ("\n1)") and no wrong free count.
  return run.status == 0 && run.output.find("Auto-") == std::string::npos &&
         run.output.find("\n1)") == std::string::npos && run.output.find("Free cluster summary wrong") == std::string::npos;
}

}  // namespace fsio::test
