// 8.3 names: character check, file-name and directory-name formatting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.hpp"
#include "FSIO_internal.hpp"

namespace {

// One table row: the input name, the mode (nonzero lets '*' and '?' through), whether formatting
// must succeed, and the expected 11-byte blank-padded result, which is nullptr for refused rows.
struct NameCase {
    const char* input;
    BYTE mode;
    bool ok;
    const char* form;  // 11 characters when ok
};

// Renders a name for failure messages, escaping spaces, control bytes and bytes from 0x7F up as
// \xNN so that code-page bytes and padding show up in test output.
std::string show(const char* s) {
    std::string out;
    for (const char* p = s; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x21 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += *p;
        }
    }
    return out;
}

// The input as the test name, with the mode when wildcards are allowed.
std::string name_case_name(const ::testing::TestParamInfo<NameCase>& info) {
    // The suffix keeps test names unique when the same input appears in both modes, as "FILE*.TXT"
    // does.
    return fsio::test::name_part(info.param.input) + (info.param.mode != 0 ? "_wildcards" : "");
}

class FileNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTable, FormatsOrRefuses) {
    const NameCase& c = GetParam();
    // The input is copied into a writable buffer because the call takes a non-const pointer; the
    // check after the call proves the copy was left as it was.
    char input[32];
    std::strcpy(input, c.input);
    char form[12];
    // Filling with 'x' shows which bytes the call wrote; form[11] must still hold 'x' afterwards.
    std::memset(form, 'x', sizeof form);
    const BYTE result = FormatFileName(input, form, c.mode);
    EXPECT_EQ(result, c.ok ? 1 : 0) << show(c.input);
    EXPECT_STREQ(input, c.input) << "the caller's string is never changed";
    EXPECT_EQ(form[11], 'x') << "exactly 11 bytes written";
    // A refused name still leaves the output as 11 spaces, so stale bytes never stand in for a
    // name.
    EXPECT_EQ(std::string(form, 11), c.ok ? std::string(c.form) : std::string(11, ' ')) << show(c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTable,
    ::testing::Values(
        NameCase{"FILE1.TXT", 0, true, "FILE1   TXT"},
        NameCase{"file1.txt", 0, true, "FILE1   TXT"},
        NameCase{"NOEXT", 0, true, "NOEXT      "},
        NameCase{"NOEXT.", 0, true, "NOEXT      "},
        NameCase{"ABCDEFGH.IJK", 0, true, "ABCDEFGHIJK"},
        NameCase{"A.B", 0, true, "A       B  "},
        NameCase{"ABCDEFGH.IJKL", 0, false, nullptr},  // 13 characters
        NameCase{"ABCDEFGHI.TXT", 0, false, nullptr},  // 13 characters
        NameCase{"ABCDEFGHI", 0, false, nullptr},      // name part of 9
        NameCase{"ABCDEFGHI.T", 0, false, nullptr},
        NameCase{"ABC.DEFG", 0, false, nullptr},       // extension of 4
        NameCase{"", 0, false, nullptr},
        NameCase{".", 0, false, nullptr},
        NameCase{"..", 0, false, nullptr},
        NameCase{".HIDDEN", 0, false, nullptr},
        NameCase{"A.B.C", 0, false, nullptr},
        NameCase{"A B.TXT", 0, false, nullptr},
        NameCase{"A+B.TXT", 0, false, nullptr},
        // Code-page letters as another system stored them: taken as they
        // stand, not folded; a leading 0xE5 is held as 0x05.
        NameCase{"A\xE9.TXT", 0, true, "A\xE9      TXT"},
        NameCase{"caf\x82.txt", 0, true, "CAF\x82    TXT"},
        NameCase{"\xE5" "A.TXT", 0, true, "\x05" "A      TXT"},
        NameCase{"\x05" "ABC.TXT", 0, true, "\x05" "ABC    TXT"},
        NameCase{"!#$%&'()", 0, true, "!#$%&'()   "},
        NameCase{"-^_{}~@`.\x7F", 0, true, "-^_{}~@`\x7F  "},
        NameCase{"FILE*.TXT", 0, false, nullptr},
        NameCase{"FILE?.TXT", 0, false, nullptr},
        NameCase{"FILE*.TXT", 1, true, "FILE*   TXT"},
        NameCase{"file?.t*", 1, true, "FILE?   T* "},
        NameCase{"*.*", 1, true, "*       *  "},
        NameCase{"*", 1, true, "*          "}),
    name_case_name);

// Every refused character class, alone in a name, in both modes.
TEST(ValidateChars, RefusesEachForbiddenCharacter) {
    // Starting at 1 keeps strchr from matching the list's terminating NUL, which would wrongly
    // mark byte 0 as listed.
    for (int c = 1; c < 256; ++c) {
        char name[4] = {'A', static_cast<char>(c), 'B', '\0'};
        // 0x05 is accepted because it is the stored form of a leading 0xE5 (see the "\x05"
        // "ABC.TXT" row).
        const bool control_or_high = c < 0x21 && c != 0x05;  // bytes from 0x80 on are code-page letters
        const bool listed = std::strchr("\"+,/:;<=>[\\]|", c) != nullptr;
        const bool wildcard = c == '*' || c == '?';
        for (BYTE mode : {BYTE{0}, BYTE{1}}) {
            char copy[4];
            // ValidateChars upper-cases in place, so each mode gets a fresh copy of the name.
            std::memcpy(copy, name, sizeof copy);
            const bool want = !(control_or_high || listed || (wildcard && mode == 0));
            EXPECT_EQ(ValidateChars(copy, mode), want ? 1 : 0) << "char 0x" << std::hex << c << " mode " << int(mode);
        }
    }
}

TEST(ValidateChars, UpperCasesInPlaceAndAllowsOneDot) {
    char name[] = "abc.z{";
    // Only lower-case ASCII letters are folded; '{' passes unchanged.
    EXPECT_EQ(ValidateChars(name, 0), 1);
    EXPECT_STREQ(name, "ABC.Z{");
    char two[] = "a.b.c";
    EXPECT_EQ(ValidateChars(two, 0), 0);
    // An empty string passes the character check, even though FormatFileName refuses "".
    char empty[] = "";
    EXPECT_EQ(ValidateChars(empty, 0), 1);
}

// Unlike file names, directory components with an over-long name or extension are cut to fit
// rather than refused, and "" or "." becomes "_".
class DirNameTable : public ::testing::TestWithParam<NameCase> {};

TEST_P(DirNameTable, FormatsInPlaceOrRefuses) {
    const NameCase& c = GetParam();
    char buffer[20];
    // The 'x' fill beyond the copied string lets the loop below find any stray write.
    std::memset(buffer, 'x', sizeof buffer);
    std::strcpy(buffer, c.input);
    const std::size_t length = std::strlen(c.input);
    const BYTE result = FormatDirName(buffer, c.mode);
    EXPECT_EQ(result, c.ok ? 1 : 0) << show(c.input);
    if (c.ok) {
        EXPECT_EQ(std::string(buffer, 11), std::string(c.form)) << show(c.input);
        // For "ABCDEFGHIJ.TXT" (14 characters), the caller's string covers bytes 0 to 14, so
        // checking starts at 15; for "subdir" it starts at 12, just past the terminator.
        EXPECT_EQ(buffer[11], '\0');
        // Nothing written past the 12-byte result or the caller's string.
        for (std::size_t i = std::max<std::size_t>(12, length + 1); i < sizeof buffer; ++i) {
            EXPECT_EQ(buffer[i], 'x') << i;
        }
    }
}

// "A*" is refused in mode 0 and kept as it stands in mode 1, matching the wildcard rule for file
// names.
INSTANTIATE_TEST_SUITE_P(
    Components, DirNameTable,
    ::testing::Values(NameCase{"subdir", 0, true, "SUBDIR     "},
                      NameCase{"ABCDEFGHIJ", 0, true, "ABCDEFGH   "},  // name part cut to eight
                      NameCase{"ABCDEFGHIJ.TXT", 0, true, "ABCDEFGH   "},
                      NameCase{"ABCDEFGH.TXT", 0, true, "ABCDEFGHTXT"},
                      NameCase{"dir.ext", 0, true, "DIR     EXT"},
                      NameCase{"A.BCDEFGHIJK", 0, true, "A       BCD"},  // extension cut to three
                      NameCase{".", 0, true, "_          "},
                      NameCase{"", 0, true, "_          "},
                      NameCase{".x", 0, true, "_       X  "},
                      NameCase{"..", 0, false, nullptr},
                      NameCase{"A B", 0, false, nullptr},
                      NameCase{"A*", 0, false, nullptr},
                      NameCase{"A*", 1, true, "A*         "}),
    name_case_name);

}  // namespace
