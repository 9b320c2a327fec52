// Card names on the PC: the code page, terminal escapes and host-path checks.
#include "names.hpp"

#include <cstdint>

namespace cli {
namespace {

// Code page 850: the character of each byte from 0x80 on.
constexpr char32_t kCodePage850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The UTF-8 sequence at text[at]: its character and length, or length 0 when
// the bytes there are not UTF-8 (overlong forms and surrogates included).
std::size_t next_utf8(std::string_view text, std::size_t at, char32_t* c) {
  // Reads text[at] without a bounds check, so callers must pass at < text.size(). The lead byte
  // sets the sequence length, its payload bits and the smallest value that length may encode.
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t length;
  char32_t value;
  char32_t least;
  if (b < 0x80) {
    *c = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    length = 2, value = b & 0x1F, least = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, value = b & 0x0F, least = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, value = b & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text returns 0 instead of reading past the end.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    // Every continuation byte must have the form 10xxxxxx; each one adds six bits to the value.
    if ((next & 0xC0) != 0x80) return 0;
    value = value << 6 | (next & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates. Bytes C0 80 decode to 0, below
  // least 0x80, so they are rejected; ED A0 80 decode to 0xD800, a surrogate, so they are rejected
  // too.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return length;
}

// Tests code points, not raw bytes: C0 (below 0x20), DEL (0x7F) and C1 (0x80-0x9F).
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Values with a C escape get its letter; all others get a backslash and three octal digits. For
// example 27 gives "\033" and 0xC3 gives "\303".
void append_escape(std::string& out, unsigned value) {
  switch (value) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  out += '\\';
  out += static_cast<char>('0' + ((value >> 6) & 7));
  out += static_cast<char>('0' + ((value >> 3) & 7));
  out += static_cast<char>('0' + (value & 7));
}

}  // namespace

// Every card byte becomes exactly one character. Bytes below 0x80, control bytes included, are
// kept as they are; higher bytes go through the code page table.
std::string card_name_text(std::string_view card) {
  std::string out;
  for (std::size_t i = 0; i < card.size(); ++i) {
    auto b = static_cast<unsigned char>(card[i]);
    // A name's first byte 0xE5 is kept as 0x05 (0xE5 marks a removed entry).
    if (i == 0 && b == 0x05) b = 0xE5;
    // Because b is at least 0x80 here, b - 0x80 lies in 0..127, inside the table.
    append_utf8(out, b < 0x80 ? char32_t{b} : kCodePage850[b - 0x80]);
  }
  return out;
}

bool card_name_bytes(std::string_view text, std::string* card) {
  // The result is built locally and moved into *card only on success, so *card is untouched when
  // false is returned.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = next_utf8(text, i, &c);
    if (length == 0) return false;
    i += length;
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    std::size_t byte = 0;
    while (byte < 128 && kCodePage850[byte] != c) ++byte;
    if (byte == 128) return false;
    out += static_cast<char>(0x80 + byte);
  }
  *card = std::move(out);
  return true;
}

// Each library character from U+0000 to U+00FF stands for the card byte of that number; those
// bytes are then shown through the code page. For example U+0090 becomes byte 0x90. Invalid UTF-8
// or any character above U+00FF returns the input unchanged.
std::string alias_text(std::string_view library) {
  std::string bytes;
  for (std::size_t i = 0; i < library.size();) {
    char32_t c = 0;
    const std::size_t length = next_utf8(library, i, &c);
    if (length == 0 || c > 0xFF) return std::string(library);
    bytes += static_cast<char>(c);
    i += length;
  }
  return card_name_text(bytes);
}

// Maps the text to card bytes through the code page, then writes each byte back as the code point
// of the same number. A byte 0x90 becomes U+0090, encoded as C2 90.
bool alias_library_name(std::string_view text, std::string* library) {
  std::string bytes;
  if (!card_name_bytes(text, &bytes)) return false;
  std::string out;
  bool beyond_ascii = false;
  for (char b : bytes) {
    // The cast to unsigned char is needed because char may be signed, which would make bytes of
    // 0x80 and above negative.
    const auto byte = static_cast<unsigned char>(b);
    beyond_ascii = beyond_ascii || byte >= 0x80;
    append_utf8(out, byte);
  }
  // An all-ASCII result is refused, leaving *library untouched.
  if (!beyond_ascii) return false;
  *library = std::move(out);
  return true;
}

bool utf16_length(std::string_view text, std::size_t* units) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = next_utf8(text, i, &c);
    if (length == 0) return false;
    // Characters at U+10000 and above take a surrogate pair, so they count as two units.
    count += c >= 0x10000 ? 2 : 1;
    i += length;
  }
  *units = count;
  return true;
}

std::string terminal_text(std::string_view text) {
  std::string out;
  // The input size is only a lower bound, since escapes lengthen the output.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = next_utf8(text, i, &c);
    // An invalid byte is escaped on its own and decoding resumes at the next byte, so valid text
    // after it is still shown normally.
    if (length == 0) {
      append_escape(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    // Doubling the backslash keeps the output's escapes unambiguous.
    if (c == '\\') {
      out += "\\\\";
    } else if (control(c)) {
      // A C1 control is two bytes of UTF-8: each is shown.
      for (std::size_t k = 0; k < length; ++k) append_escape(out, static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

// Decodes first, so code-page bytes become UTF-8 and a leading 0x05 becomes a letter before the
// checks run.
bool host_component(std::string_view card, std::string* component) {
  // A leading 0x05 stands for 0xE5, a letter: the text shows it as one.
  return host_text_component(card_name_text(card), component);
}

bool host_text_component(std::string_view shown, std::string* component) {
  // Empty, "." and ".." would name the directory itself or its parent rather than a new entry.
  if (shown.empty() || shown == "." || shown == "..") return false;
  for (char c : shown) {
    const auto b = static_cast<unsigned char>(c);
    // Checks bytes, not characters. Every byte of a multibyte UTF-8 sequence is 0x80 or above, so
    // only ASCII separators, bytes below 0x20 and DEL can match here.
    if (b == '/' || b == '\\' || b < 0x20 || b == 0x7F) return false;
  }
  *component = std::string(shown);
  return true;
}

}  // namespace cli
