// Long names (direntry_longname.cpp), for builds with FSIO_USE_LFN: names of up to
// 255 UTF-16 code units, given and returned in UTF-8, stored as a set of
// long-name entries in front of an 8.3 entry (its alias). Only code under
// `if constexpr (options::kLongNames)` calls into this unit, so a build
// without long names links none of it.
//
// A set on the card: entries of attribute 0x0F right before the 8.3 entry,
// the last part first. Each holds 13 code units at fixed offsets, its order
// number in byte 0 (1 for the entry right before the alias, 0x40 added to the
// last one) and the alias's checksum in byte 13. A set is believed only when
// its order numbers run down to 1 without a gap, every part carries the same
// checksum and that checksum is the alias's: anything else falls back to the
// alias, as other systems do.
#pragma once

#include <cstddef>

#include "state.hpp"

namespace fsio::lfn {

inline constexpr int kMaxUnits = 255;     // UTF-16 code units of a name
inline constexpr int kUnitsPerPart = 13;  // code units in one long-name entry
inline constexpr int kMaxParts = 20;      // (255 + 12) / 13
inline constexpr BYTE kLastPart = 0x40;   // order byte of the set's last part (first on the card)
inline constexpr WORD kChecksumAt = 13;   // byte of a long-name entry holding the alias's checksum
// Byte 12 of an 8.3 entry: its name part, its extension, in lower case.
inline constexpr BYTE kLowerBase = 0x08;
inline constexpr BYTE kLowerExt = 0x10;
// The longest UTF-8 form of a name (three bytes for every code unit), with its terminator.
inline constexpr std::size_t kMaxUtf8 = kMaxUnits * 3 + 1;

// The name a call is about (the last one given to take_name): its UTF-16
// code units as given, in gUnits[0 .. gLength - 1]. The same buffer holds the
// name a search or getcwd reads from the card (read_set), one at a time.
extern WORD gUnits[kMaxUnits];
extern BYTE gLength;

// The simple capital of a code unit (the upper-case mapping PCs compare
// names with); a unit without one is returned as it is.
WORD upcase(WORD unit);

// What a name given by a caller needs on the card.
struct Wanted {
  bool short_form;  // it reads as an 8.3 name without regard to case: `form` holds it in capitals
  BYTE parts;       // long-name entries a new entry of this name needs (0: the 8.3 entry alone)
  BYTE case_bits;   // byte 12 of a new 8.3 entry: kLowerBase / kLowerExt for a lower-case part
  bool armed;       // a lookup has just chosen `alias` and the slots for a new entry of this name
  bool active;      // take_name has given it and no lookup has taken it yet
  char form[11];    // entry form of the name (short_form), else the alias being chosen
};
extern Wanted gWanted;

// Checks the `length` bytes of UTF-8 at `name` (one path component) and makes
// it the name of the call (gUnits, gWanted). False for a name that no entry may
// hold: invalid UTF-8, a control character or one of "*/:<>?\|, a trailing
// dot or space, "." or "..", more than 255 code units, nothing at all.
[[nodiscard]] bool take_name(const char* name, std::size_t length);

// What a scan of a directory learns entry by entry for a lookup of gWanted:
// whether a set in front of an alias spells the name, which aliases close to
// the one a new entry would take are in use, and where a run of free slots
// long enough for the new entry starts.
enum class Seen : BYTE {
  part,    // a long-name entry: taken in, nothing else to do with it
  named,   // an 8.3 entry whose set spells the name sought
  other,   // any other entry (free, an alias without a matching set, a label)
};
// begin_lookup takes the name take_name gave (false when none was given: a
// lookup of an 8.3 name in entry form, as internal callers make; observe
// then never reports Seen::named and finish_lookup arms nothing).
bool begin_lookup();
Seen observe(const BYTE* entry, WORD index);
// The scan met the end of the directory (the end mark, or the end of the
// chain or fixed area) at `index`, no entry of the name found: picks the
// alias of a new entry and where its slots go (gWanted.armed). Returns the
// first slot of the new entry's set and whether every slot up to its 8.3
// entry was read free (otherwise they lie at or past the end of the directory).
struct Slots {
  WORD first;
  bool known_free;
};
Slots finish_lookup(WORD index);
// Where the entries of the directory ended for that lookup (the end mark's
// slot): slots of a new set between there and its first are marked deleted
// before the set is written, so that no end mark stands in front of it.
WORD end_of_entries();
// The first slot of the set of the entry the lookup has just found (the
// entry's own index when no set stands in front of it).
WORD found_first();

// Searches (FindFirst/FindNext, getcwd): gathers each set into gUnits as the
// scan passes it. read_set_at returns true at an 8.3 entry whose set is
// whole and belongs to it (gUnits/gLength then hold its long name).
void begin_read();
// Whether the 8.3 entry read_set_at saw last had its long name in gUnits.
extern bool gHasLongName;
Seen read_set_at(const BYTE* entry);

// Whether the wildcard pattern `pattern` (UTF-8, * and ?) matches the name of
// `units` code units, without regard to case. A pattern ending in ".*"
// matches a name without a dot, as "*.*" matches every name on PCs.
bool pattern_matches(const char* pattern, const WORD* units, int count);
// The pattern of the search under way (FindFirst/FindNext), and whether the
// 8.3 entry read_set_at saw last matches it by its long name or its name as
// shown.
extern const char* gPattern;
bool search_matches(const BYTE* entry);
// A checked pattern: valid UTF-8, none of the characters a name may not hold
// but the two wildcards, at most 255 bytes.
bool pattern_valid(const char* pattern);

// The name of an 8.3 entry as PCs show it: "NAME.EXT", a part flagged lower
// case in byte 12 in lower case, as code units (at most 12) in `units`.
int short_display(const BYTE* entry, WORD* units);
// Whether the 8.3 entry `entry`, not a label, whose name has a byte beyond
// ASCII (a PC's code page), shows as the name of the call (gUnits) without
// regard to case.
bool alias_spells(const BYTE* entry);
// UTF-8 of `count` code units into out (at most out_size bytes with the
// terminator; a name that does not fit is cut at a character's end).
std::size_t to_utf8(const WORD* units, int count, char* out, std::size_t out_size);

// Writes the entries of a new entry's set (gUnits, gWanted.parts) in the slots
// in front of `short_index`, whose alias has checksum `sum`: the parts that lie
// in sectors before the alias's sector are written sector by sector here;
// with `in_buffer`, the parts in the alias's own sector are put into the data
// buffer (which holds that sector) for the alias's write. False when a sector
// cannot be read or written.
void fill_part(BYTE* entry, BYTE order, BYTE sum);
[[nodiscard]] bool put_parts(FILEOBJ fo, WORD short_index, BYTE sum, bool in_buffer);

}  // namespace fsio::lfn
