// Fuzz target for the fsio program's step from a card name to a file name on
// the PC and to text on a terminal (tools/fsio/names.cpp): whatever bytes an
// entry holds, a name accepted as a path component stays one component, the
// terminal text holds no control byte, and the code page gives the bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "names.hpp"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view card(reinterpret_cast<const char*>(data), size);
  std::string component;
  if (cli::host_component(card, &component)) {
    check(!component.empty() && component != "." && component != "..");
    for (const char c : component) {
      const auto b = static_cast<unsigned char>(c);
      check(b != '/' && b != '\\' && b >= 0x20 && b != 0x7F);
    }
    std::string back;
    check(cli::card_name_bytes(component, &back));
    std::string expected(card);
    if (!expected.empty() && static_cast<unsigned char>(expected[0]) == 0x05) expected[0] = static_cast<char>(0xE5);
    check(back == expected);
  }
  // The text shown: printable characters and escapes only, valid UTF-8.
  const std::string shown = cli::terminal_text(card);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto b = static_cast<unsigned char>(shown[i]);
    check(b >= 0x20 && b != 0x7F);
    if (b == 0xC2 && i + 1 < shown.size()) check(static_cast<unsigned char>(shown[i + 1]) >= 0xA0);
  }
  std::string again;
  check(cli::card_name_bytes(cli::card_name_text(card), &again));
  return 0;
}
