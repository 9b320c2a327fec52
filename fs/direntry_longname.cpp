// Long names: UTF-8 in and out, UTF-16 on the card, the capital table PCs
// compare names with, the sets of long-name entries and their aliases.
#include "direntry_longname.hpp"

#include <cstdint>
#include <cstring>

#include "direntry.hpp"
#include "volume.hpp"

namespace fsio::lfn {

WORD gUnits[kMaxUnits];
BYTE gLength;
Wanted gWanted;
bool gHasLongName;

namespace {

#include "direntry_upcase.inc"

constexpr std::size_t kRuns = sizeof kUpcaseStart / sizeof kUpcaseStart[0];
static_assert(sizeof kUpcaseLength == kRuns && sizeof kUpcaseOffsetOf == kRuns);

// Byte offsets of the 13 code units in a long-name entry.
constexpr BYTE kUnitAt[kUnitsPerPart] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr BYTE kNone = 0xFF;  // no set being read

bool is_free(const BYTE* e) { return e[0] == dirent::kDeleted || e[0] == dirent::kEmpty; }

// Characters an 8.3 entry holds as they are (besides capitals and digits).
bool short_punct(WORD c) {
  for (const char* p = "$%'-_@~`!(){}^#&"; *p != '\0'; ++p) {
    if (c == static_cast<unsigned char>(*p)) return true;
  }
  return false;
}
bool short_char(WORD c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || short_punct(c);
}

// The set being read by a scan, and what a lookup learns besides.
struct ScanState {
  BYTE expect = kNone;  // order of the part expected next; 0: the set is whole; kNone: none
  BYTE sum = 0;         // checksum every part of the set carries
  bool same = false;    // lookup: every part read so far spells gUnits
  WORD set_first = 0;   // slot of the set's first part
  WORD found_first = 0; // slot of the set of the last 8.3 entry passed (its own index without one)
  // The free slots for a new entry: a run of `need` slots, within one sector
  // when it fits in one.
  WORD run_first = 0;
  BYTE run_length = 0;
  bool run_done = false;
  WORD end_at = 0;      // where the directory's entries end (the end mark), for the new entry
  // Aliases in use close to the one a new entry would take.
  bool bare_taken = false;
  WORD tails = 0;         // bit n: basis~n in use (n 1..9)
  WORD hashed_tails = 0;  // bit n: the hashed basis ~n in use
  DWORD max_tail = 0;     // highest tail in use on the basis
  bool by_name = false;   // the lookup is of the name take_name gave
};
ScanState gScan;

// The alias being chosen: the basis (entry form, from the long name), whether
// it lost anything on the way, and the short basis with a hash of the name.
struct Basis {
  char form[11];
  BYTE base_length;
  bool lossy;
  char hashed[6];
  BYTE hashed_length;
};
Basis gBasis;

BYTE need() { return static_cast<BYTE>(gWanted.parts + 1); }

void make_basis() {
  Basis& b = gBasis;
  std::memset(b.form, ' ', sizeof b.form);
  b.lossy = false;
  int last_dot = -1;
  for (int i = 0; i < gLength; ++i) {
    if (gUnits[i] == '.') last_dot = i;
  }
  int start = 0;
  while (start < gLength && gUnits[start] == '.') ++start;
  if (last_dot < start) last_dot = -1;
  if (start != 0) b.lossy = true;
  auto put = [&b](WORD c, int& out, int limit) {
    if (c == ' ' || c == '.') {
      b.lossy = true;
      return;
    }
    char ch = '_';
    if (c < 0x80 && short_char(c)) {
      ch = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    } else {
      b.lossy = true;
    }
    if (out < limit) {
      b.form[out++] = ch;
    } else {
      b.lossy = true;
    }
  };
  int out = 0;
  const int base_end = last_dot < 0 ? gLength : last_dot;
  for (int i = start; i < base_end; ++i) put(gUnits[i], out, 8);
  if (out == 0) {
    b.form[out++] = '_';
    b.lossy = true;
  }
  b.base_length = static_cast<BYTE>(out);
  if (last_dot >= 0) {
    int ext = 8;
    for (int i = last_dot + 1; i < gLength; ++i) put(gUnits[i], ext, 11);
  }
  // The short basis: two characters of the basis and four hex digits of a
  // hash of the whole name, so that the many names that share a basis get
  // aliases that stay apart without numbering them all.
  WORD hash = 0;
  for (int i = 0; i < gLength; ++i) hash = static_cast<WORD>(hash * 31u + gUnits[i] + 7u);
  b.hashed_length = 0;
  for (int i = 0; i < 2 && i < b.base_length; ++i) b.hashed[b.hashed_length++] = b.form[i];
  for (int shift = 12; shift >= 0; shift -= 4) {
    b.hashed[b.hashed_length++] = "0123456789ABCDEF"[(hash >> shift) & 0xF];
  }
}

// Notes an 8.3 name in use against the basis and the hashed basis.
void note_alias(const BYTE* name) {
  const Basis& b = gBasis;
  if (std::memcmp(name, b.form, 11) == 0) gScan.bare_taken = true;
  if (std::memcmp(name + 8, b.form + 8, 3) != 0) return;
  int tilde = -1;
  for (int i = 1; i < 8; ++i) {
    if (name[i] == '~') tilde = i;
  }
  if (tilde < 0) return;
  DWORD n = 0;
  int digits = 0;
  for (int i = tilde + 1; i < 8 && name[i] != ' '; ++i) {
    if (name[i] < '0' || name[i] > '9') return;
    n = n * 10 + (name[i] - '0');
    ++digits;
  }
  if (digits == 0 || n == 0) return;
  for (int i = tilde + 1 + digits; i < 8; ++i) {
    if (name[i] != ' ') return;
  }
  const int plain_prefix = b.base_length < 7 - digits ? b.base_length : 7 - digits;
  if (tilde == plain_prefix && std::memcmp(name, b.form, static_cast<std::size_t>(tilde)) == 0) {
    if (n <= 9) gScan.tails = static_cast<WORD>(gScan.tails | (1u << n));
    if (n > gScan.max_tail) gScan.max_tail = n;
  }
  if (digits == 1 && tilde == b.hashed_length && std::memcmp(name, b.hashed, b.hashed_length) == 0) {
    gScan.hashed_tails = static_cast<WORD>(gScan.hashed_tails | (1u << n));
  }
}

// Writes `prefix` ~ n into the alias's name part.
void put_tail(const char* prefix, int prefix_length, DWORD n) {
  char digits[8];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  std::memset(gWanted.form, ' ', 8);
  const int keep = prefix_length < 7 - count ? prefix_length : 7 - count;
  std::memcpy(gWanted.form, prefix, static_cast<std::size_t>(keep));
  gWanted.form[keep] = '~';
  for (int i = 0; i < count; ++i) gWanted.form[keep + 1 + i] = digits[count - 1 - i];
  std::memcpy(gWanted.form + 8, gBasis.form + 8, 3);
}

// Picks the alias of a new entry from what the scan noted: the basis itself
// when nothing was lost and it is free, then basis~1 to ~4, then the hashed
// basis ~1 to ~9, then one past the highest tail on the basis. No second
// scan: every alias considered was compared with every name in use.
bool choose_alias() {
  const Basis& b = gBasis;
  if (!b.lossy && !gScan.bare_taken) {
    std::memcpy(gWanted.form, b.form, 11);
    return true;
  }
  for (DWORD n = 1; n <= 4; ++n) {
    if ((gScan.tails >> n & 1) == 0) {
      put_tail(b.form, b.base_length, n);
      return true;
    }
  }
  for (DWORD n = 1; n <= 9; ++n) {
    if ((gScan.hashed_tails >> n & 1) == 0) {
      put_tail(b.hashed, b.hashed_length, n);
      return true;
    }
  }
  if (gScan.max_tail >= 999999) return false;
  put_tail(b.form, b.base_length, gScan.max_tail + 1);
  return true;
}

// Takes a long-name entry into the set being read. With `compare` each
// part is compared with gUnits; otherwise its units are gathered there.
void take_part(const BYTE* e, WORD index, bool compare) {
  const BYTE order = static_cast<BYTE>(e[0] & 0x1F);
  const bool last = (e[0] & kLastPart) != 0;
  const bool sound = order != 0 && order <= kMaxParts && e[12] == 0 && e[26] == 0 && e[27] == 0;
  if (last && sound) {
    gScan.expect = order;
    gScan.sum = e[kChecksumAt];
    gScan.set_first = index;
    // The last part tells the name's length: its units up to a 0x0000.
    int units = 0;
    while (units < kUnitsPerPart && load_word(e, kUnitAt[units]) != 0) ++units;
    const int length = (order - 1) * kUnitsPerPart + units;
    if (length == 0 || length > kMaxUnits || (units == 0 && order > 1)) {
      gScan.expect = kNone;
      return;
    }
    if (compare) {
      gScan.same = length == gLength;
    } else {
      gLength = static_cast<BYTE>(length);
    }
  } else if (!sound || last || gScan.expect == kNone || gScan.expect == 0 || order != gScan.expect ||
             e[kChecksumAt] != gScan.sum) {
    gScan.expect = kNone;
    return;
  }
  const int from = (order - 1) * kUnitsPerPart;
  for (int k = 0; k < kUnitsPerPart && from + k < kMaxUnits; ++k) {
    const WORD unit = load_word(e, kUnitAt[k]);
    if (compare) {
      if (gScan.same && from + k < gLength && upcase(unit) != upcase(gUnits[from + k])) gScan.same = false;
    } else if (from + k < gLength) {
      gUnits[from + k] = unit;
    }
  }
  --gScan.expect;
}

// At an 8.3 entry: whether the set read is whole and names it.
bool set_names(const BYTE* e) {
  const bool whole = gScan.expect == 0 && short_name_checksum(e) == gScan.sum;
  gScan.expect = kNone;
  return whole;
}

void add_free(WORD index) {
  if (gScan.run_done) return;
  if (gScan.run_length == 0 || (need() <= kDirEntriesPerSector && index % kDirEntriesPerSector == 0)) {
    gScan.run_first = index;
    gScan.run_length = 0;
  }
  if (++gScan.run_length == need()) gScan.run_done = true;
}

std::size_t utf8_length(WORD unit, WORD next) {
  if (unit < 0x80) return 1;
  if (unit < 0x800) return 2;
  if (unit >= 0xD800 && unit < 0xDC00 && next >= 0xDC00 && next < 0xE000) return 4;
  return 3;
}

// Decodes one character of UTF-8 at s (n bytes left): its code point and
// length, or 0 for a malformed sequence.
int decode_utf8(const unsigned char* s, std::size_t n, std::uint32_t* cp) {
  const unsigned char c = s[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int len = 0;
  std::uint32_t v = 0;
  std::uint32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    v = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    v = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    v = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(len) > n) return 0;
  for (int i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = v << 6 | (s[i] & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return 0;
  *cp = v;
  return len;
}

bool refused_char(std::uint32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return true;
  for (const char* p = "\"*/:<>?\\|"; *p != '\0'; ++p) {
    if (cp == static_cast<unsigned char>(*p)) return true;
  }
  return false;
}

}  // namespace

WORD upcase(WORD unit) {
  if (unit < 0x80) return unit >= 'a' && unit <= 'z' ? static_cast<WORD>(unit - 0x20) : unit;
  // The last run that starts at or before the unit.
  std::size_t lo = 0;
  std::size_t hi = kRuns;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (kUpcaseStart[mid] <= unit) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return unit;
  const std::size_t run = lo - 1;
  const WORD offset = static_cast<WORD>(unit - kUpcaseStart[run]);
  const BYTE length = kUpcaseLength[run];
  if ((length & 0x80) != 0) {
    if ((offset & 1) != 0 || offset / 2 >= (length & 0x7F)) return unit;
  } else if (offset >= length) {
    return unit;
  }
  return static_cast<WORD>(unit + kUpcaseOffset[kUpcaseOffsetOf[run]]);
}

bool take_name(const char* name, std::size_t length) {
  gWanted.armed = false;
  gWanted.active = false;
  const auto* s = reinterpret_cast<const unsigned char*>(name);
  int units = 0;
  for (std::size_t i = 0; i < length;) {
    std::uint32_t cp = 0;
    const int n = decode_utf8(s + i, length - i, &cp);
    if (n == 0 || refused_char(cp)) return false;
    i += static_cast<std::size_t>(n);
    if (cp >= 0x10000) {
      if (units + 2 > kMaxUnits) return false;
      cp -= 0x10000;
      gUnits[units++] = static_cast<WORD>(0xD800 + (cp >> 10));
      gUnits[units++] = static_cast<WORD>(0xDC00 + (cp & 0x3FF));
    } else {
      if (units + 1 > kMaxUnits) return false;
      gUnits[units++] = static_cast<WORD>(cp);
    }
  }
  if (units == 0 || gUnits[units - 1] == '.' || gUnits[units - 1] == ' ') return false;
  gLength = static_cast<BYTE>(units);

  // An 8.3 name: at most one dot, not first, a name part of 1..8 and an
  // extension of 0..3 characters an 8.3 entry holds. Stored as it is when
  // each part is in one case; otherwise it gets a set.
  Wanted& w = gWanted;
  w.short_form = false;
  w.case_bits = 0;
  std::memset(w.form, ' ', sizeof w.form);
  int dot = -1;
  bool fits = gUnits[0] != '.';
  for (int i = 0; i < units && fits; ++i) {
    const WORD c = gUnits[i];
    if (c == '.') {
      fits = dot < 0 && i <= 8 && units - i - 1 <= 3;
      dot = i;
    } else {
      fits = short_char(c) && (dot >= 0 || i < 8);
    }
  }
  bool lower[2] = {false, false};
  bool upper[2] = {false, false};
  if (fits) {
    w.short_form = true;
    int out = 0;
    for (int i = 0; i < units; ++i) {
      const WORD c = gUnits[i];
      const int part = dot >= 0 && i > dot ? 1 : 0;
      if (c == '.') {
        out = 8;
        continue;
      }
      if (c >= 'a' && c <= 'z') lower[part] = true;
      if (c >= 'A' && c <= 'Z') upper[part] = true;
      w.form[out++] = static_cast<char>(upcase(c));
    }
  }
  if (fits && !(lower[0] && upper[0]) && !(lower[1] && upper[1])) {
    w.parts = 0;
    w.case_bits = static_cast<BYTE>((lower[0] ? kLowerBase : 0) | (lower[1] ? kLowerExt : 0));
  } else {
    w.parts = static_cast<BYTE>((units + kUnitsPerPart - 1) / kUnitsPerPart);
  }
  w.active = true;
  return true;
}

bool begin_lookup() {
  gScan = ScanState{};
  gScan.by_name = gWanted.active;
  gWanted.active = false;
  gWanted.armed = false;
  if (gScan.by_name && gWanted.parts != 0) make_basis();
  return gScan.by_name;
}

Seen observe(const BYTE* e, WORD index) {
  if (is_free(e)) {
    gScan.expect = kNone;
    add_free(index);
    return Seen::other;
  }
  gScan.run_length = 0;
  if ((e[dirent::kAttr] & 0x3F) == dirent::kAttrLongName) {
    take_part(e, index, true);
    return Seen::part;
  }
  const bool whole = gScan.expect == 0 && short_name_checksum(e) == gScan.sum;
  gScan.expect = kNone;
  // (An entry with a whole set of its own: where that set starts.)
  gScan.found_first = whole ? gScan.set_first : index;
  const bool named = whole && gScan.same && gScan.by_name;
  if (gScan.by_name && gWanted.parts != 0) note_alias(e);
  if ((e[dirent::kAttr] & dirent::kAttrVolume) != 0) return Seen::other;
  return named ? Seen::named : Seen::other;
}

WORD found_first() { return gScan.found_first; }

Slots finish_lookup(WORD index) {
  gScan.end_at = index;
  Slots slots{gScan.run_first, true};
  if (!gScan.run_done) {
    // The run goes on from the end of the directory: every slot from there
    // is free, or will be once the directory has grown.
    WORD first = gScan.run_length != 0 && gScan.run_first + gScan.run_length == index ? gScan.run_first : index;
    const WORD last = static_cast<WORD>(first + need() - 1);
    if (need() <= kDirEntriesPerSector && first / kDirEntriesPerSector != last / kDirEntriesPerSector) {
      first = static_cast<WORD>(last / kDirEntriesPerSector * kDirEntriesPerSector);
    }
    slots = Slots{first, false};
  }
  gWanted.armed = gScan.by_name && (gWanted.parts == 0 || choose_alias());
  return slots;
}

WORD end_of_entries() { return gScan.end_at; }

void begin_read() { gScan.expect = kNone; }

Seen read_set_at(const BYTE* e) {
  gHasLongName = false;
  if (is_free(e)) {
    gScan.expect = kNone;
    return Seen::other;
  }
  if ((e[dirent::kAttr] & 0x3F) == dirent::kAttrLongName) {
    take_part(e, 0, false);
    return Seen::part;
  }
  gHasLongName = set_names(e);
  return gHasLongName ? Seen::named : Seen::other;
}

namespace {

// Decodes the pattern's next character as UTF-16 (one unit or a pair).
int pattern_unit(const char* p, std::uint32_t* cp) {
  std::size_t n = 0;
  while (n < 4 && p[n] != 0) ++n;
  return decode_utf8(reinterpret_cast<const unsigned char*>(p), n, cp);
}

bool glob(const char* p, const WORD* s, int count) {
  const char* star_p = nullptr;
  int star_s = 0;
  int at = 0;
  for (;;) {
    if (*p != 0) {
      if (*p == '*') {
        star_p = ++p;
        star_s = at;
        continue;
      }
      std::uint32_t cp = 0;
      const int len = pattern_unit(p, &cp);
      if (at < count && len > 0) {
        bool ok = false;
        int used = 1;
        if (cp == '?') {
          ok = true;
          if (s[at] >= 0xD800 && s[at] < 0xDC00 && at + 1 < count) used = 2;
        } else if (cp >= 0x10000) {
          const std::uint32_t v = cp - 0x10000;
          ok = at + 1 < count && s[at] == 0xD800 + (v >> 10) && s[at + 1] == 0xDC00 + (v & 0x3FF);
          used = 2;
        } else {
          ok = upcase(static_cast<WORD>(cp)) == upcase(s[at]);
        }
        if (ok) {
          p += len;
          at += used;
          continue;
        }
      }
    } else if (at == count) {
      return true;
    }
    if (star_p == nullptr || star_s >= count) return false;
    p = star_p;
    at = ++star_s;
  }
}

}  // namespace

bool pattern_matches(const char* pattern, const WORD* units, int count) {
  if (glob(pattern, units, count)) return true;
  // "NAME.*" matches NAME without an extension too.
  const std::size_t n = std::strlen(pattern);
  if (n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*') {
    for (int i = 0; i < count; ++i) {
      if (units[i] == '.') return false;
    }
    char head[kMaxUnits + 1];
    if (n - 2 > kMaxUnits) return false;
    std::memcpy(head, pattern, n - 2);
    head[n - 2] = 0;
    return glob(head, units, count);
  }
  return false;
}

const char* gPattern;

bool search_matches(const BYTE* e) {
  if (gHasLongName && pattern_matches(gPattern, gUnits, gLength)) return true;
  WORD shown[12];
  const int count = short_display(e, shown);
  return pattern_matches(gPattern, shown, count);
}

bool pattern_valid(const char* pattern) {
  const auto* s = reinterpret_cast<const unsigned char*>(pattern);
  const std::size_t n = std::strlen(pattern);
  if (n == 0 || n > kMaxUnits) return false;
  for (std::size_t i = 0; i < n;) {
    std::uint32_t cp = 0;
    const int len = decode_utf8(s + i, n - i, &cp);
    if (len == 0 || (refused_char(cp) && cp != '*' && cp != '?')) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}

int short_display(const BYTE* e, WORD* units) {
  int out = 0;
  const bool lower_base = (e[dirent::kNtRes] & kLowerBase) != 0;
  const bool lower_ext = (e[dirent::kNtRes] & kLowerExt) != 0;
  auto unit = [](BYTE c, bool lower) -> WORD {
    // 0x05 stands for a first byte of 0xE5.
    if (lower && c >= 'A' && c <= 'Z') return static_cast<WORD>(c + 0x20);
    return c;
  };
  for (int i = 0; i < 8 && e[i] != ' '; ++i) units[out++] = unit(i == 0 && e[0] == 0x05 ? 0xE5 : e[i], lower_base);
  if (e[8] != ' ' || e[9] != ' ' || e[10] != ' ') {
    units[out++] = '.';
    for (int i = 8; i < 11 && e[i] != ' '; ++i) units[out++] = unit(e[i], lower_ext);
  }
  return out;
}

bool alias_spells(const BYTE* e) {
  if ((e[dirent::kAttr] & dirent::kAttrVolume) != 0) return false;
  bool beyond = e[0] == 0x05;
  for (int i = 0; i < dirent::kNameLength; ++i) beyond = beyond || e[i] >= 0x80;
  if (!beyond) return false;
  WORD shown[12];
  const int count = short_display(e, shown);
  if (count != gLength) return false;
  for (int i = 0; i < count; ++i) {
    if (upcase(shown[i]) != upcase(gUnits[i])) return false;
  }
  return true;
}

std::size_t to_utf8(const WORD* units, int count, char* out, std::size_t out_size) {
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    std::uint32_t cp = units[i];
    const WORD next = i + 1 < count ? units[i + 1] : 0;
    const std::size_t len = utf8_length(units[i], next);
    if (len == 4) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    }
    if (at + len + 1 > out_size) break;
    if (len == 1) {
      out[at++] = static_cast<char>(cp);
    } else if (len == 2) {
      out[at++] = static_cast<char>(0xC0 | cp >> 6);
      out[at++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (len == 3) {
      out[at++] = static_cast<char>(0xE0 | cp >> 12);
      out[at++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out[at++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[at++] = static_cast<char>(0xF0 | cp >> 18);
      out[at++] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out[at++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out[at++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  if (out_size != 0) out[at] = 0;
  return at;
}

void fill_part(BYTE* p, BYTE order, BYTE sum) {
  std::memset(p, 0, kDirEntryBytes);
  p[0] = static_cast<BYTE>(order | (order == gWanted.parts ? kLastPart : 0));
  p[dirent::kAttr] = dirent::kAttrLongName;
  p[kChecksumAt] = sum;
  const int from = (order - 1) * kUnitsPerPart;
  for (int k = 0; k < kUnitsPerPart; ++k) {
    const int at = from + k;
    const WORD unit = at < gLength ? gUnits[at] : (at == gLength ? 0x0000 : 0xFFFF);
    store_word(p, kUnitAt[k], unit);
  }
}

bool put_parts(FILEOBJ fo, WORD short_index, BYTE sum, bool in_buffer) {
  const WORD first = static_cast<WORD>(short_index - gWanted.parts);
  const WORD sector_start = static_cast<WORD>(short_index / kDirEntriesPerSector * kDirEntriesPerSector);
  if (in_buffer) {
    for (WORD i = first > sector_start ? first : sector_start; i < short_index; ++i) {
      fill_part(fo->dsk->buffer + (i % kDirEntriesPerSector) * kDirEntryBytes, static_cast<BYTE>(short_index - i), sum);
    }
    return true;
  }
  if (first >= sector_start) return true;
  // Sector by sector, in the order of the slots: the alias, last, names them.
  DirCursor scan(fo, first);
  for (WORD i = first; i < sector_start; ++i) {
    DIRENTRY e = nullptr;
    if (dir_next(scan, &e) != DirRead::entry) return false;
    fill_part(reinterpret_cast<BYTE*>(e), static_cast<BYTE>(short_index - i), sum);
    if ((i + 1) % kDirEntriesPerSector == 0) {
      WORD at = i;
      if (Write_File_Entry(fo, &at) != 1) return false;
    }
  }
  return true;
}

}  // namespace fsio::lfn
