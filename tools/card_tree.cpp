// Prints the contents of a card as a tree, read through the file-system
// library: names, sizes and time stamps of every file and directory.
//
//   card_tree [--image PATH] [--type sdhc|sdhc-acmd41|sdsc|sdv1|mmc]
//
// Without --image the board attaches the card named by CARD_IMAGE/CARD_TYPE.
// Exit status: 0 listed, 2 bad arguments, 3 no card or no mountable volume,
// 4 a directory could not be listed or entered.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FSIO.hpp"
#include "FSIO_internal.hpp"
#include "card_model.hpp"
#include "host_board.hpp"

namespace {

constexpr int kExitListed = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoVolume = 3;
constexpr int kExitWalkFailed = 4;

// Everything but volume labels (and long-name entries, never listed).
constexpr unsigned kListMask = 0x37;
constexpr unsigned char kAttrDirectory = 0x10;
// Bounds the recursion in print_tree: the root is depth 0, so subdirectories are entered only
// while depth + 1 stays below 64.
constexpr std::size_t kMaxDepth = 64;  // a looped directory chain ends here
constexpr std::size_t kNameColumn = 40;  // sizes and stamps line up after it

struct Entry {
    std::string name;
    unsigned char attributes;
    std::uint32_t size_bytes;
    std::uint32_t timestamp;
};

// Decodes a packed FAT time stamp with the date in the high 16 bits and the time in the low 16.
// The year counts from 1980, and seconds are stored in two-second units. For example, a time field
// of 0x602A gives 12 hours, minute 1 and 10 × 2 = 20 seconds, so 12:01:20.
std::string format_timestamp(std::uint32_t stamp) {
    const unsigned date = stamp >> 16;
    const unsigned time = stamp & 0xFFFFu;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15u, date & 31u,
                  time >> 11, (time >> 5) & 63u, (time & 31u) * 2);
    return text;
}

// Only the read-only (0x01), hidden (0x02) and system (0x04) bits are shown. With none of them set
// it returns an empty string, so no bracket is printed.
std::string format_attributes(unsigned char a) {
    std::string s;
    if (a & 0x01) s += 'R';
    if (a & 0x02) s += 'H';
    if (a & 0x04) s += 'S';
    return s.empty() ? s : " [" + s + "]";
}

// Lists the current directory, "." and ".." left out.
bool list_directory(std::vector<Entry>& out) {
    SearchRec rec{};
    // A directory with no matching entry fails FindFirst with CE_FILE_NOT_FOUND, and that counts
    // as a successful empty listing. Any other error is a failure.
    if (FindFirst("*.*", kListMask, &rec) != 0) return FSerror() == CE_FILE_NOT_FOUND;  // empty
    do {
        if (std::strcmp(rec.filename, ".") != 0 && std::strcmp(rec.filename, "..") != 0)
            out.push_back({rec.filename, rec.attributes, rec.filesize, rec.timestamp});
    } while (FindNext(&rec) == 0);
    // Enumeration ends with FindNext failing. Only CE_FILE_NOT_FOUND marks a normal end, and
    // entries collected before another error stay in out.
    return FSerror() == CE_FILE_NOT_FOUND;
}

struct Totals {
    unsigned files = 0;
    unsigned directories = 0;
    std::uint64_t bytes = 0;
    bool failed = false;
};

void print_tree(const std::string& prefix, std::size_t depth, Totals& totals) {
    std::vector<Entry> entries;
    // On a failed listing, the entries read before the error are still printed and walked below.
    if (!list_directory(entries)) {
        std::printf("%s(directory could not be read, error %u)\n", prefix.c_str(), static_cast<unsigned>(FSerror()));
        totals.failed = true;
    }
    for (std::size_t n = 0; n < entries.size(); ++n) {
        const Entry& e = entries[n];
        const bool last = n + 1 == entries.size();
        const bool dir = (e.attributes & kAttrDirectory) != 0;
        std::string label = e.name + (dir ? "\\" : "");
        std::string size = dir ? "" : std::to_string(e.size_bytes) + " bytes";
        std::string left = prefix + (last ? "`-- " : "|-- ") + label;
        // Names shorter than the column are padded with spaces. Longer ones are left whole, and
        // their size and stamp are pushed right.
        if (left.size() < kNameColumn) left.resize(kNameColumn, ' ');
        std::printf("%s %12s  %s%s\n", left.c_str(), size.c_str(), format_timestamp(e.timestamp).c_str(),
                    format_attributes(e.attributes).c_str());
        if (!dir) {
            ++totals.files;
            totals.bytes += e.size_bytes;
            continue;
        }
        ++totals.directories;
        // The subdirectory is counted but not entered. This also stops a directory chain that
        // loops back on itself.
        if (depth + 1 >= kMaxDepth) {
            std::printf("%s    (deeper levels not shown)\n", prefix.c_str());
            totals.failed = true;
            continue;
        }
        // FSchdir takes a non-const char pointer, so the name and ".." are copied into writable
        // buffers.
        std::vector<char> name(e.name.begin(), e.name.end());
        name.push_back('\0');
        char up[] = "..";
        if (FSchdir(name.data()) != 0) {
            std::printf("%s    (cannot enter, error %u)\n", prefix.c_str(), static_cast<unsigned>(FSerror()));
            totals.failed = true;
            continue;
        }
        print_tree(prefix + (last ? "    " : "|   "), depth + 1, totals);
        // The walk climbs back with "..". If that fails, the current directory is unknown, so the
        // remaining siblings cannot be entered and this level stops.
        if (FSchdir(up) != 0) {
            std::printf("%s    (cannot return to the parent, error %u)\n", prefix.c_str(),
                        static_cast<unsigned>(FSerror()));
            totals.failed = true;
            return;
        }
    }
}

// Matches exactly and case-sensitively. On no match, type is left unchanged.
bool parse_card_type(const std::string& text, sim::CardType& type) {
    const std::pair<const char*, sim::CardType> names[] = {{"sdhc", sim::CardType::sdhc},
                                                           {"sdhc-acmd41", sim::CardType::sdhc_acmd41},
                                                           {"sdsc", sim::CardType::sdsc},
                                                           {"sdv1", sim::CardType::sdv1},
                                                           {"mmc", sim::CardType::mmc}};
    for (const auto& [name, value] : names) {
        if (text == name) {
            type = value;
            return true;
        }
    }
    return false;
}

// Maps the library's FAT type code. Any value other than 1, 2 or 3 prints as FAT?.
const char* fat_name(BYTE type) {
    switch (type) {
        case 1: return "FAT12";
        case 2: return "FAT16";
        case 3: return "FAT32";
        default: return "FAT?";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string image;
    sim::CardType type = sim::CardType::sdhc;
    for (int n = 1; n < argc; ++n) {
        const std::string arg = argv[n];
        // Each option needs a value after it. A trailing option, an unknown argument or an
        // unrecognised type name all end in the usage message.
        if (arg == "--image" && n + 1 < argc) {
            image = argv[++n];
        } else if (arg == "--type" && n + 1 < argc && parse_card_type(argv[n + 1], type)) {
            ++n;
        } else {
            std::fprintf(stderr, "usage: card_tree [--image PATH] [--type sdhc|sdhc-acmd41|sdsc|sdv1|mmc]\n");
            return kExitUsage;
        }
    }
    // The parsed type is used only here, so --type without --image changes nothing.
    if (!image.empty()) host::attach_image_card(type, image);

    // FSInit must succeed before gDiskData holds the mounted volume's geometry that is read below.
    if (!FSInit()) {
        std::printf("no mountable volume (error %u)\n", static_cast<unsigned>(FSerror()));
        return kExitNoVolume;
    }
    // Widening before the multiply keeps the product from overflowing the narrower field types.
    const std::uint64_t cluster_bytes = std::uint64_t{gDiskData.SecPerClus} * gDiskData.sectorSize;
    std::printf("%s volume, %u clusters of %llu bytes\n", fat_name(gDiskData.type),
                static_cast<unsigned>(gDiskData.maxcls), static_cast<unsigned long long>(cluster_bytes));
    std::printf("\\\n");
    Totals totals;
    print_tree("", 0, totals);
    std::printf("%u files, %u directories, %llu bytes\n", totals.files, totals.directories,
                static_cast<unsigned long long>(totals.bytes));
    // A partial tree still prints its totals, but any unreadable, unenterable or too-deep
    // directory makes the exit status 4.
    return totals.failed ? kExitWalkFailed : kExitListed;
}
