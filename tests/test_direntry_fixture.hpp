// Shared set-up of the directory-layer suites: a small mounted volume on a
// memory card, and back-door helpers that lay out directories, entries and
// FAT chains byte by byte, so that each test builds exactly the directory it
// is about.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FSIO_internal.hpp"
#include "card_model.hpp"
#include "host_board.hpp"
#include "rtcc_model.hpp"

namespace dtest {

using Sector = std::array<std::uint8_t, 512>;

struct Layout {
    BYTE type;              // 1 FAT12, 2 FAT16, 3 FAT32
    std::uint32_t sectors;  // volume size
    BYTE spc;               // sectors per cluster
    WORD root_entries;      // fixed root of FAT12/16
    BYTE fats = 2;
};

inline const char* type_name(BYTE type) { return type == 1 ? "FAT12" : type == 2 ? "FAT16" : "FAT32"; }

// Small volumes of each FAT type (the cluster count decides the type).
inline Layout small_layout(BYTE type, BYTE spc = 1) {
    switch (type) {
    case 1: return Layout{1, 2048, spc, 64};
    case 2: return Layout{2, 4400u * spc + 200, spc, 512};
    default: return Layout{3, 66600u * spc + 1200, spc, 0};
    }
}

// The 11-character form of "NAME.EXT" (no checks: tests write odd names too).
inline std::string form(const std::string& name) {
    std::string out(11, ' ');
    const auto dot = name.find('.');
    const std::string base = name.substr(0, dot);
    std::memcpy(out.data(), base.data(), std::min<std::size_t>(base.size(), 8));
    if (dot != std::string::npos) {
        const std::string ext = name.substr(dot + 1);
        std::memcpy(out.data() + 8, ext.data(), std::min<std::size_t>(ext.size(), 3));
    }
    return out;
}

class Volume {
public:
    // Builds the volume without a partition table, attaches it as an SDHC
    // memory card and mounts it.
    void create(const Layout& layout) {
        host::reset_board();
        host::rtcc_reset();
        host::rtcc_set(0x23594500, 0x12123100);
        layout_ = layout;
        card_ = &host::attach_memory_card(sim::CardType::sdhc, layout.sectors);
        format();
        gNeedDataWrite = FALSE;
        gBufferOwner = nullptr;
        ASSERT_EQ(FSInit(), 1) << "mount failed, FSerrno " << int(FSerrno);
        ASSERT_EQ(gDiskData.type, layout.type) << type_name(layout.type);
        next_free_ = FatRootDirClusterValue + 1;
        if (next_free_ < 2) next_free_ = 2;
    }

    sim::CardModel& card() { return *card_; }
    std::uint64_t reads() const { return card_->control().counters.sectors_read; }
    std::uint64_t writes() const { return card_->control().counters.sectors_written; }

    Sector read(std::uint64_t lba) {
        Sector s{};
        EXPECT_TRUE(card_->read_sector(lba, s.data()));
        return s;
    }
    void write(std::uint64_t lba, const Sector& s) { EXPECT_TRUE(card_->write_sector(lba, s.data())); }

    DWORD cluster_sector(DWORD cluster) const { return gDiskData.data + (cluster - 2) * gDiskData.SecPerClus; }

    // FAT entry of a cluster as the first FAT copy holds it on the card.
    DWORD fat_get(DWORD cluster) {
        const auto [sector, offset] = fat_position(cluster);
        Sector s = read(sector);
        Sector s2 = read(sector + 1);
        switch (gDiskData.type) {
        case 1: {
            const unsigned lo = s[offset];
            const unsigned hi = offset + 1 < 512 ? s[offset + 1] : s2[0];
            const unsigned v = lo | hi << 8;
            return (cluster & 1) ? v >> 4 : v & 0xFFF;
        }
        case 2: return s[offset] | s[offset + 1] << 8;
        default:
            return (s[offset] | s[offset + 1] << 8 | s[offset + 2] << 16 | static_cast<DWORD>(s[offset + 3]) << 24) &
                   0x0FFFFFFF;
        }
    }

    // Sets a FAT entry in every copy on the card; the library's FAT buffer
    // is forgotten so that it reads the new value.
    void fat_set(DWORD cluster, DWORD value) {
        for (BYTE copy = 0; copy < gDiskData.fatcopy; ++copy) {
            auto [sector, offset] = fat_position(cluster);
            sector += copy * gDiskData.fatsize;
            Sector s = read(sector);
            Sector s2 = read(sector + 1);
            switch (gDiskData.type) {
            case 1: {
                auto put = [&](unsigned at, std::uint8_t byte) { (at < 512 ? s[at] : s2[at - 512]) = byte; };
                auto get = [&](unsigned at) { return at < 512 ? s[at] : s2[at - 512]; };
                if (cluster & 1) {
                    put(offset, static_cast<std::uint8_t>((get(offset) & 0x0F) | (value << 4 & 0xF0)));
                    put(offset + 1, static_cast<std::uint8_t>(value >> 4));
                } else {
                    put(offset, static_cast<std::uint8_t>(value));
                    put(offset + 1, static_cast<std::uint8_t>((get(offset + 1) & 0xF0) | (value >> 8 & 0x0F)));
                }
                write(sector + 1, s2);
                break;
            }
            case 2:
                s[offset] = static_cast<std::uint8_t>(value);
                s[offset + 1] = static_cast<std::uint8_t>(value >> 8);
                break;
            default:
                for (int i = 0; i < 4; ++i) s[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
            }
            write(sector, s);
        }
        gLastFATSectorRead = fsio::kNoSector;
        gNeedFATWrite = FALSE;
    }

    DWORD end_of_chain() const { return gDiskData.type == 1 ? 0xFFF : gDiskData.type == 2 ? 0xFFFF : 0x0FFFFFFF; }

    // Takes n unused clusters and links them into a chain; returns them.
    std::vector<DWORD> chain(std::size_t n) {
        std::vector<DWORD> clusters;
        for (std::size_t i = 0; i < n; ++i) clusters.push_back(next_free_++);
        for (std::size_t i = 0; i < n; ++i) fat_set(clusters[i], i + 1 < n ? clusters[i + 1] : end_of_chain());
        return clusters;
    }

    // A directory: the fixed root (no clusters) or a chain of clusters.
    struct Dir {
        DWORD first = 0;
        std::vector<DWORD> clusters;
    };
    Dir root() {
        Dir d;
        d.first = FatRootDirClusterValue;
        if (gDiskData.type == 3) {
            for (DWORD c = d.first; c >= 2 && c < fsio::kLastClusterFat32; c = fat_get(c)) d.clusters.push_back(c);
        }
        return d;
    }
    Dir subdir(std::size_t clusters) {
        Dir d;
        d.clusters = chain(clusters);
        d.first = d.clusters.front();
        return d;
    }

    std::uint64_t entry_lba(const Dir& d, WORD index) const {
        const DWORD ordinal = index / 16;
        if (d.clusters.empty()) return gDiskData.root + ordinal;
        return cluster_sector(d.clusters.at(ordinal / gDiskData.SecPerClus)) + ordinal % gDiskData.SecPerClus;
    }

    std::array<std::uint8_t, 32> get_entry(const Dir& d, WORD index) {
        const Sector s = read(entry_lba(d, index));
        std::array<std::uint8_t, 32> e{};
        std::memcpy(e.data(), s.data() + (index % 16) * 32, 32);
        return e;
    }
    void put_raw(const Dir& d, WORD index, const std::array<std::uint8_t, 32>& e) {
        const std::uint64_t lba = entry_lba(d, index);
        Sector s = read(lba);
        std::memcpy(s.data() + (index % 16) * 32, e.data(), 32);
        write(lba, s);
    }
    // A short entry: 11-character name (or "NAME.EXT"), attributes, first cluster, size.
    void put(const Dir& d, WORD index, const std::string& name, BYTE attr, DWORD cluster = 0, DWORD size = 0,
             WORD wrt_time = 0x1111, WORD wrt_date = 0x2222, WORD crt_time = 0x3333, WORD crt_date = 0x4444) {
        std::array<std::uint8_t, 32> e{};
        const std::string n = name.size() == 11 && name.find('.') == std::string::npos ? name : form(name);
        std::memcpy(e.data(), n.data(), 11);
        e[11] = attr;
        auto w16 = [&](int at, unsigned v) { e[at] = static_cast<std::uint8_t>(v); e[at + 1] = static_cast<std::uint8_t>(v >> 8); };
        w16(14, crt_time);
        w16(16, crt_date);
        w16(20, cluster >> 16);
        w16(22, wrt_time);
        w16(24, wrt_date);
        w16(26, cluster & 0xFFFF);
        w16(28, size & 0xFFFF);
        w16(30, size >> 16);
        put_raw(d, index, e);
    }
    // Fills indexes [from, to) with live files named F<index>.
    void fill(const Dir& d, WORD from, WORD to) {
        for (WORD i = from; i < to; ++i) put(d, i, "F" + std::to_string(i) + ".DAT", 0x20);
    }

    // A scratch object naming a directory, ready for a scan from its start.
    FSFILE object_for(const Dir& d) const {
        FSFILE fo{};
        fo.dsk = &gDiskData;
        fo.dirclus = d.first;
        fo.dirccls = d.first;
        return fo;
    }

    // Forget everything the library buffers, after back-door changes.
    void forget_buffers() {
        gLastDataSectorRead = fsio::kNoSector;
        gBufferOwner = nullptr;
        gLastFATSectorRead = fsio::kNoSector;
    }

private:
    std::pair<std::uint64_t, unsigned> fat_position(DWORD cluster) const {
        const std::uint64_t byte = gDiskData.type == 1 ? cluster + cluster / 2 : gDiskData.type == 2 ? cluster * 2 : cluster * 4;
        return {gDiskData.fat + byte / 512, static_cast<unsigned>(byte % 512)};
    }

    // A fresh volume with sector 0 as its boot sector.
    void format() {
        const Layout& l = layout_;
        const WORD reserved = l.type == 3 ? 32 : 1;
        const DWORD root_sectors = l.type == 3 ? 0 : (l.root_entries * 32u + 511) / 512;
        DWORD fatsize = 1;
        for (;;) {
            const DWORD data = l.sectors - reserved - l.fats * fatsize - root_sectors;
            const DWORD clusters = data / l.spc;
            const DWORD bytes = l.type == 1 ? (clusters + 2) * 3 / 2 + 1 : (clusters + 2) * (l.type == 2 ? 2 : 4);
            const DWORD need = (bytes + 511) / 512;
            if (need <= fatsize) break;
            fatsize = need;
        }
        Sector b{};
        auto w16 = [&](int at, unsigned v) { b[at] = static_cast<std::uint8_t>(v); b[at + 1] = static_cast<std::uint8_t>(v >> 8); };
        auto w32 = [&](int at, DWORD v) { w16(at, v & 0xFFFF); w16(at + 2, v >> 16); };
        b[0] = 0xEB; b[1] = 0x3C; b[2] = 0x90;
        std::memcpy(b.data() + 3, "TESTFMT ", 8);
        w16(11, 512);
        b[13] = l.spc;
        w16(14, reserved);
        b[16] = l.fats;
        w16(17, l.type == 3 ? 0 : l.root_entries);
        if (l.sectors < 65536 && l.type != 3) w16(19, l.sectors); else w32(32, l.sectors);
        b[21] = 0xF8;
        if (l.type == 3) {
            w32(36, fatsize);
            w32(44, 2);  // root cluster
            w16(48, 1);
            w16(50, 6);
            b[66] = 0x29;
            std::memcpy(b.data() + 71, "NO NAME    FAT32   ", 19);
        } else {
            w16(22, fatsize);
            b[38] = 0x29;
            std::memcpy(b.data() + 43, l.type == 1 ? "NO NAME    FAT12   " : "NO NAME    FAT16   ", 19);
        }
        b[510] = 0x55;
        b[511] = 0xAA;
        write(0, b);
        if (l.type == 3) write(6, b);
        for (BYTE copy = 0; copy < l.fats; ++copy) {
            Sector f{};
            const std::uint64_t at = reserved + copy * fatsize;
            if (l.type == 1) { f[0] = 0xF8; f[1] = 0xFF; f[2] = 0xFF; }
            if (l.type == 2) { f[0] = 0xF8; f[1] = 0xFF; f[2] = 0xFF; f[3] = 0xFF; }
            if (l.type == 3) {
                const std::uint8_t head[12] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
                std::memcpy(f.data(), head, sizeof head);  // clusters 0, 1 and the root's end of chain
            }
            write(at, f);
        }
    }

    Layout layout_{};
    sim::CardModel* card_ = nullptr;
    DWORD next_free_ = 2;
};

}  // namespace dtest
