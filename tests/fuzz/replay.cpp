// Replays fuzz cases kept as regression cases (tests/fuzz/regressions), and
// any other case files or directories named on the command line, through the
// same script runner as the fuzz target, without a fuzzer. A case that breaks
// a rule aborts with a message; the program returns 0 when all pass.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fs_script.hpp"

namespace {

int replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::printf("%s (%zu bytes)\n", file.filename().string().c_str(), bytes.size());
  std::fflush(stdout);
  fsio::fuzz::run_input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int cases = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(path)) {
        if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files) cases += replay(f);
    } else {
      cases += replay(path);
    }
  }
  std::printf("%d cases replayed, every rule kept\n", cases);
  return 0;
}
