// Names read from a card on their way to the PC: the file name a copy off the
// card writes, the text a terminal is shown, and the code page that makes
// names other systems wrote readable and typeable.
#include <gtest/gtest.h>

#include <string>

#include "names.hpp"

namespace {

using cli::card_name_bytes;
using cli::card_name_text;
using cli::host_component;
using cli::terminal_text;

// Every name a crafted card could hold that would leave the target folder, or
// could not be a file name in it, is refused; the others become UTF-8.
TEST(HostNames, OnlyNamesThatStayOneComponentBecomeFileNames) {
  struct Case {
    std::string card;
    const char* component;  // nullptr: refused
  };
  const Case cases[] = {
      {"README.TXT", "README.TXT"},
      {"CAF\x90.TXT", "CAFÉ.TXT"},
      {"\x05" "A.TXT", "ÕA.TXT"},        // a leading 0x05 stands for 0xE5
      {"A\x05.TXT", nullptr},             // elsewhere it is a control byte
      {"../../HZ.TXT", nullptr},
      {"..", nullptr},
      {".", nullptr},
      {"", nullptr},
      {"/TMP/HZX.TXT", nullptr},
      {"..\\HZ.TXT", nullptr},
      {"A/B", nullptr},
      {std::string("A\0B", 3), nullptr},
      {"A\x1b[2J.TXT", nullptr},
      {"LINE\n.TXT", nullptr},
      {"DEL\x7f.TXT", nullptr},
      {"...", "..."},                     // three dots are one name, inside the folder
      {"-RF", "-RF"},
  };
  for (const Case& c : cases) {
    std::string out = "untouched";
    const bool ok = host_component(c.card, &out);
    EXPECT_EQ(ok, c.component != nullptr) << terminal_text(c.card);
    if (c.component != nullptr) {
      EXPECT_EQ(out, c.component);
    }
  }
}

// What the tool prints of a name: control characters, backslashes and bytes
// that are not UTF-8 as escapes, as `ls -b` shows them; text stays text.
TEST(HostNames, TerminalTextEscapesWhatCouldSteerTheTerminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"PLAIN.TXT", "PLAIN.TXT"},
      {"CAFÉ.TXT", "CAFÉ.TXT"},
      {"A\x1b[2JB", "A\\033[2JB"},
      {"A\nB\tC\rD", "A\\nB\\tC\\rD"},
      {"A\\B", "A\\\\B"},
      {"\x7f", "\\177"},
      {"\xc2\x9b" "31m", "\\302\\23331m"},  // C1 control (CSI) in UTF-8
      {"\x90\xff", "\\220\\377"},            // not UTF-8
      {"\xc0\xaf", "\\300\\257"},            // an overlong '/'
      {std::string("\0", 1), "\\000"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(terminal_text(text), shown) << shown;
}

// Every byte of code page 850 shows as one character and is typed back to the
// same byte, so a name as listed opens the file; text the code page lacks, or
// that is not UTF-8, is no card name.
TEST(HostNames, CodePageRoundTrips) {
  for (int b = 0x20; b < 0x100; ++b) {
    const std::string card(1, static_cast<char>(b));
    std::string back;
    ASSERT_TRUE(card_name_bytes(card_name_text(card), &back)) << b;
    EXPECT_EQ(back, card) << b;
  }
  std::string card;
  ASSERT_TRUE(card_name_bytes("café", &card));
  EXPECT_EQ(card, "caf\x82");  // not folded: 'é', not 'É'
  EXPECT_FALSE(card_name_bytes("€", &card));
  EXPECT_FALSE(card_name_bytes("\x90", &card));
}

}  // namespace
