// Names read from a card, as the PC shows them and as it takes them: one
// place for the code page of 8.3 names, for text safe on a terminal, and for
// the check a card name passes before it becomes a file name on the PC.
//
// An 8.3 name holds bytes 0x80-0xFF where a PC wrote letters of its code page
// ("CAF\x90.TXT" for "café.txt"). The program shows and takes those bytes as
// code page 850 (the Western European PC code page): every byte has one
// character, so a name shown can be typed back and finds the same bytes.
// Letters beyond ASCII are not folded to upper case: the name as listed is the
// name that opens the file.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The card's bytes of an 8.3 name ("NAME.EXT" as FindFirst gives it) as
// UTF-8: bytes 0x80-0xFF through code page 850, a leading 0x05 as the 0xE5
// it stands for, every other byte (control bytes too) as it is.
std::string card_name_text(std::string_view card);

// UTF-8 text as the card's bytes: ASCII as it is, other characters by their
// code page 850 byte. False when the text is not UTF-8 or holds a character
// the code page lacks.
bool card_name_bytes(std::string_view text, std::string* card);

// The name of an 8.3 entry as the library gives it with long names on: each
// of the card's bytes as the character of that number ("CAF\u0090.txt"),
// the lower-case flags applied. alias_text shows it as card_name_text shows
// the card's bytes, in the case the library gave ("CAF\u00C9.txt"): the text
// unchanged when it holds a character past U+00FF (it is no such name).
std::string alias_text(std::string_view library);
// The reverse, for a name typed in the PC's code page: the library's form of
// the 8.3 entry whose bytes card_name_bytes gives for `text`. False when the
// text has no character beyond ASCII or one the code page lacks (it can only
// be a long name, or an ASCII name the library matches itself).
bool alias_library_name(std::string_view text, std::string* library);

// The UTF-16 code units of UTF-8 text (two for a character past U+FFFF) in
// *units; false when the text is not UTF-8.
bool utf16_length(std::string_view text, std::size_t* units);

// Text for a terminal: control characters (C0, DEL, C1), backslashes and
// bytes that are not UTF-8 escaped as `ls -b` shows them ("\n", "\033",
// "\\"), everything else as it is.
std::string terminal_text(std::string_view text);

// The card name (its bytes) as one component of a path on the PC, in
// *component (UTF-8): false for a name that could reach outside the directory
// it is written into or cannot be a file name there: empty, "." or "..", or
// holding '/', '\\', NUL or a control character.
bool host_component(std::string_view card, std::string* component);
// The same for a name as shown (UTF-8, a long name or what card_name_text
// gives): the check above on its characters, the text kept as it is.
bool host_text_component(std::string_view shown, std::string* component);

}  // namespace cli
