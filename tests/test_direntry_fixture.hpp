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
#include "fat_image.hpp"
#include "fixture.hpp"
#include "host_board.hpp"
#include "rtcc_model.hpp"

namespace dtest {

using Sector = std::array<std::uint8_t, 512>;

struct Layout {
    BYTE type;               // 1 FAT12, 2 FAT16, 3 FAT32
    BYTE spc = 1;            // sectors per cluster
    WORD root_entries = 512; // fixed root of FAT12/16
};

using fsio::test::type_code_name;
using fsio::test::type_code_test_name;

// Small volumes of each FAT type (the cluster count decides the type).
inline Layout small_layout(BYTE type, BYTE spc = 1) { return Layout{type, spc, 512}; }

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
    // Builds the volume with the shared image builder, mounts it, and starts
    // the RTCC at the firmware's start value.
    void create(const Layout& layout) {
        fsio::test::VolumeOptions options;
        options.fat = layout.type == 1 ? fsio::test::Fat::fat12
                      : layout.type == 2 ? fsio::test::Fat::fat16 : fsio::test::Fat::fat32;
        options.sectors_per_cluster = layout.spc;
        options.root_entries = layout.root_entries;
        image_ = &fsio::test::mount_volume(options);
        ASSERT_TRUE(fsio::test::mounted()) << "mount failed, FSerrno " << int(FSerrno);
        ASSERT_EQ(gDiskData.type, layout.type) << type_code_name(layout.type);
        card_ = &image_->card();
        fsio::test::start_rtcc();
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

    // Where things lie, as the image builder laid the volume out (never as
    // the library under test computes it).
    const fsio::test::Volume& image() const { return *image_; }
    DWORD cluster_sector(DWORD cluster) const { return image_->cluster_sector(cluster); }

    // FAT entry of a cluster as the first FAT copy holds it on the card.
    DWORD fat_get(DWORD cluster) { return image_->fat_entry(cluster) & (gDiskData.type == 3 ? 0x0FFFFFFF : 0xFFFF); }

    // Sets a FAT entry in every copy on the card; the library's FAT buffer
    // is forgotten so that it reads the new value.
    void fat_set(DWORD cluster, DWORD value) {
        image_->set_fat_entry(cluster, value);
        gLastFATSectorRead = fsio::kNoSector;
        gNeedFATWrite = FALSE;
    }

    DWORD end_of_chain() const { return image_->end_of_chain(); }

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
        const DWORD spc = image_->sectors_per_cluster;
        if (d.clusters.empty()) return image_->root_sector + ordinal;
        return cluster_sector(d.clusters.at(ordinal / spc)) + ordinal % spc;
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
    fsio::test::Volume* image_ = nullptr;
    sim::CardModel* card_ = nullptr;
    DWORD next_free_ = 2;
};

}  // namespace dtest
