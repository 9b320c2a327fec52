// libFuzzer entry: one card image and script per input (see fs_script.hpp).
#include <cstddef>
#include <cstdint>

#include "fs_script.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fsio::fuzz::run_input(data, size);
  return 0;
}
