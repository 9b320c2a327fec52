// Directory entries by index: loading and writing entries across sectors and
// clusters, the ends of a directory, long-name entries, copying entries into
// file objects; creating and erasing entries.
#include <gtest/gtest.h>

#include "test_direntry_fixture.hpp"

namespace {

using dtest::Volume;

std::string name_of(DIRENTRY e) { return std::string(reinterpret_cast<const char*>(e), 11); }

class EntryAccess : public ::testing::TestWithParam<BYTE> {
protected:
    Volume v;
};

// With two sectors per cluster, a three-cluster directory is walked by index:
// forced loads from the start and non-forced steps reach the same entries.
TEST_P(EntryAccess, StepsAcrossSectorsAndClusters) {
    v.create(dtest::small_layout(GetParam(), 2));
    Volume::Dir d = v.subdir(3);
    v.fill(d, 0, 96);
    FSFILE fo = v.object_for(d);

    WORD index = 0;
    ASSERT_NE(Cache_File_Entry(&fo, &index, TRUE), nullptr);
    for (index = 0; index < 96; ++index) {
        const auto before = v.reads();
        DIRENTRY e = Cache_File_Entry(&fo, &index, FALSE);
        ASSERT_NE(e, nullptr) << index;
        EXPECT_EQ(name_of(e), dtest::form("F" + std::to_string(index) + ".DAT")) << index;
        EXPECT_EQ(fo.dirccls, d.clusters[index / 32]) << index;
        // A new sector costs its own read (and at a cluster step a FAT sector);
        // the first is still held from the forced load above.
        if (index == 0) {
            EXPECT_EQ(v.reads(), before);
        } else if (index % 16 == 0) {
            EXPECT_GE(v.reads() - before, 1u) << index;
            EXPECT_LE(v.reads() - before, 2u) << index;
        } else {
            EXPECT_EQ(v.reads(), before) << index;
        }
    }
    for (WORD i : {WORD{15}, WORD{16}, WORD{31}, WORD{32}, WORD{70}, WORD{95}}) {
        fo.dirccls = fo.dirclus;
        DIRENTRY e = Cache_File_Entry(&fo, &i, TRUE);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(name_of(e), dtest::form("F" + std::to_string(i) + ".DAT")) << i;
        EXPECT_EQ(fo.dirccls, d.clusters[i / 32]);
    }
    // A changed entry goes back to its own sector.
    WORD i = 70;
    fo.dirccls = fo.dirclus;
    DIRENTRY e = Cache_File_Entry(&fo, &i, TRUE);
    ASSERT_NE(e, nullptr);
    std::memcpy(e, "CHANGED TXT", 11);
    ASSERT_EQ(Write_File_Entry(&fo, &i), 1);
    EXPECT_EQ(std::memcmp(v.get_entry(d, 70).data(), "CHANGED TXT", 11), 0);
    EXPECT_EQ(std::memcmp(v.get_entry(d, 69).data(), dtest::form("F69.DAT").data(), 11), 0);
}

// Eight sectors per cluster: a forced load of 130 walks one cluster and reads
// sector 0 of the second cluster; 131 right after costs no card access.
TEST_P(EntryAccess, ForcedLoadWalksTheChainThenStepsInTheBuffer) {
    v.create(dtest::small_layout(GetParam(), 8));
    Volume::Dir d = v.subdir(2);
    v.fill(d, 128, 133);
    FSFILE fo = v.object_for(d);
    WORD i = 130;
    DIRENTRY e = Cache_File_Entry(&fo, &i, TRUE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(name_of(e), dtest::form("F130.DAT"));
    EXPECT_EQ(reinterpret_cast<BYTE*>(e), gDataBuffer + 2 * 32);
    EXPECT_EQ(fo.dirccls, d.clusters[1]);
    const auto reads = v.reads();
    i = 131;
    e = Cache_File_Entry(&fo, &i, FALSE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(name_of(e), dtest::form("F131.DAT"));
    EXPECT_EQ(v.reads(), reads);
}

// The end of the chain, reached forced or stepping, sets nextClusterIsLast and
// leaves dirccls at the directory's last cluster.
TEST_P(EntryAccess, EndOfChainIsFlaggedAndKeepsTheLastCluster) {
    v.create(dtest::small_layout(GetParam(), 2));
    Volume::Dir d = v.subdir(1);
    v.fill(d, 0, 32);
    FSFILE fo = v.object_for(d);
    WORD end = 32;
    nextClusterIsLast = 0;
    EXPECT_EQ(Cache_File_Entry(&fo, &end, TRUE), nullptr);
    EXPECT_EQ(nextClusterIsLast, 1);
    EXPECT_EQ(fo.dirccls, d.first);

    nextClusterIsLast = 0;
    WORD i = 31;
    fo.dirccls = fo.dirclus;
    ASSERT_NE(Cache_File_Entry(&fo, &i, TRUE), nullptr);
    const auto reads = v.reads();
    EXPECT_EQ(Cache_File_Entry(&fo, &end, FALSE), nullptr);
    EXPECT_EQ(nextClusterIsLast, 1);
    EXPECT_EQ(fo.dirccls, d.first);
    EXPECT_LE(v.reads() - reads, 1u) << "at most the FAT sector, no directory sector";
}

// A damaged link (to cluster 0, 1 or past the volume) or an unreadable FAT
// ends the directory without calling it full: nothing is read outside the
// directory and the directory is not grown over it.
TEST_P(EntryAccess, DamagedOrUnreadableChainEndsWithoutLookingFull) {
    v.create(dtest::small_layout(GetParam(), 1));
    const DWORD beyond = gDiskData.maxcls + 2;
    for (DWORD link : {DWORD{0}, DWORD{1}, beyond, beyond + 100}) {
        Volume::Dir d = v.subdir(1);
        v.fill(d, 0, 16);
        v.fat_set(d.first, link);
        FSFILE fo = v.object_for(d);
        WORD i = 16;
        nextClusterIsLast = 0;
        EXPECT_EQ(Cache_File_Entry(&fo, &i, TRUE), nullptr) << link;
        EXPECT_EQ(nextClusterIsLast, 0) << link;
        WORD slot = 0;
        EXPECT_EQ(FindEmptyEntries(&fo, &slot), 0) << link;
        EXPECT_EQ(v.fat_get(d.first), link) << "not grown";
    }
    Volume::Dir d = v.subdir(2);
    v.fill(d, 0, 16);
    v.forget_buffers();
    const DWORD fat_sector = v.image().fat_sector + (GetParam() == 1 ? d.first * 3 / 2 : d.first * (GetParam() == 2 ? 2 : 4)) / 512;
    v.card().control().fail_read_sector = fat_sector;
    FSFILE fo = v.object_for(d);
    WORD slot = 0;
    nextClusterIsLast = 0;
    EXPECT_EQ(FindEmptyEntries(&fo, &slot), 0);
    EXPECT_EQ(nextClusterIsLast, 0);
    v.card().control().clear_faults();
    EXPECT_EQ(v.fat_get(d.clusters[1]), v.end_of_chain());
}

INSTANTIATE_TEST_SUITE_P(Fat, EntryAccess, ::testing::Values(BYTE{1}, BYTE{2}, BYTE{3}),
                         dtest::type_code_test_name);

class FixedRoot : public ::testing::TestWithParam<BYTE> {
protected:
    Volume v;
};

// The fixed root ends where the data area begins, without nextClusterIsLast.
TEST_P(FixedRoot, EndsAtTheDataArea) {
    v.create(dtest::small_layout(GetParam()));
    Volume::Dir root = v.root();
    const WORD entries = gDiskData.maxroot;
    v.fill(root, 0, entries);
    FSFILE fo = v.object_for(root);
    WORD last = entries - 1;
    DIRENTRY e = Cache_File_Entry(&fo, &last, TRUE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(name_of(e), dtest::form("F" + std::to_string(entries - 1) + ".DAT"));
    nextClusterIsLast = 0;
    WORD end = entries;
    EXPECT_EQ(Cache_File_Entry(&fo, &end, FALSE), nullptr);
    EXPECT_EQ(Cache_File_Entry(&fo, &end, TRUE), nullptr);
    EXPECT_EQ(nextClusterIsLast, 0);
}

INSTANTIATE_TEST_SUITE_P(Fat, FixedRoot, ::testing::Values(BYTE{1}, BYTE{2}),
                         dtest::type_code_test_name);

// A root area of 272 sectors: entries past the 256th sector are read and
// written in their own sector, never in the sector 256 places earlier.
TEST(LargeDirectories, RootAreaLongerThan256Sectors) {
    Volume v;
    dtest::Layout layout = dtest::small_layout(2);
    layout.root_entries = 272 * 16;
    v.create(layout);
    Volume::Dir root = v.root();
    v.fill(root, 12 * 16, 12 * 16 + 1);
    v.put(root, 268 * 16 + 3, "FAR.TXT", 0x20);
    FSFILE fo = v.object_for(root);
    WORD i = 268 * 16 + 3;
    DIRENTRY e = Cache_File_Entry(&fo, &i, TRUE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(name_of(e), dtest::form("FAR.TXT"));
    reinterpret_cast<BYTE*>(e)[11] = 0x21;
    ASSERT_EQ(Write_File_Entry(&fo, &i), 1);
    EXPECT_EQ(v.get_entry(root, 268 * 16 + 3)[11], 0x21);
    EXPECT_EQ(v.get_entry(root, 12 * 16 + 3)[0], 0) << "sector 12 untouched";
    WORD end = 272 * 16;
    EXPECT_EQ(Cache_File_Entry(&fo, &end, TRUE), nullptr);
}

// A directory of 300 one-sector clusters: a forced load walks all the way.
TEST(LargeDirectories, ChainLongerThan255Clusters) {
    Volume v;
    v.create(dtest::small_layout(2, 1));
    Volume::Dir d = v.subdir(300);
    const WORD far = 280 * 16 + 5;
    v.put(d, far, "DEEP.TXT", 0x20);
    v.put(d, (280 - 256) * 16 + 5, "SHALLOW.TXT", 0x20);
    FSFILE fo = v.object_for(d);
    WORD i = far;
    DIRENTRY e = Cache_File_Entry(&fo, &i, TRUE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(name_of(e), dtest::form("DEEP.TXT"));
    EXPECT_EQ(fo.dirccls, d.clusters[280]);
    ASSERT_EQ(Write_File_Entry(&fo, &i), 1);
    WORD end = 300 * 16;
    fo.dirccls = fo.dirclus;
    nextClusterIsLast = 0;
    EXPECT_EQ(Cache_File_Entry(&fo, &end, TRUE), nullptr);
    EXPECT_EQ(nextClusterIsLast, 1);
}

// A directory of 4096 clusters holds indexes 0 to 65535; with every entry in
// use the scan ends at 65535 instead of wrapping to 0, and the directory is
// not grown.
TEST(LargeDirectories, IndexLimitEndsTheScan) {
    Volume v;
    v.create(dtest::small_layout(2, 1));
    Volume::Dir d = v.subdir(4096);
    dtest::Sector full{};
    for (int slot = 0; slot < 16; ++slot) {
        std::memcpy(full.data() + slot * 32, "FULL    TXT", 11);
        full[slot * 32 + 11] = 0x20;
    }
    for (DWORD c : d.clusters) v.write(v.cluster_sector(c), full);
    FSFILE fo = v.object_for(d);
    std::memcpy(fo.name, "NEW     TXT", 11);
    WORD handle = 0;
    EXPECT_EQ(CreateFileEntry(&fo, &handle, 0), CE_DIR_FULL);
    EXPECT_EQ(v.fat_get(d.clusters.back()), v.end_of_chain());
    EXPECT_EQ(std::memcmp(v.get_entry(d, 0).data(), "FULL    TXT", 11), 0);
    WORD limit = 0xFFFF;
    fo.dirccls = fo.dirclus;
    EXPECT_EQ(Cache_File_Entry(&fo, &limit, TRUE), nullptr);
}

class Entries : public ::testing::Test {
protected:
    void SetUp() override { v.create(dtest::small_layout(2)); }
    Volume v;
};

TEST_F(Entries, LoadDirAttribStepsOverLongNameEntries) {
    Volume::Dir d = v.subdir(2);
    v.put(d, 2, "xlongname01", 0x0F);
    v.put(d, 3, "SHORT.TXT", 0x20);
    v.put(d, 14, "xlongname02", 0x0F);
    v.put(d, 15, "xlongname03", 0x0F);
    v.put(d, 16, "ACROSS.TXT", 0x20);
    v.put(d, 17, "GONE.TXT", 0x20);
    auto gone = v.get_entry(d, 17);
    gone[0] = 0xE5;
    v.put_raw(d, 17, gone);
    v.put(d, 18, "xorphan0001", 0x0F);  // followed by the end of the directory
    FSFILE fo = v.object_for(d);

    struct Case { WORD index; const char* want; WORD after; };
    for (const Case& c : {Case{2, "SHORT.TXT", 3}, Case{3, "SHORT.TXT", 3}, Case{14, "ACROSS.TXT", 16},
                          Case{17, nullptr, 17}, Case{18, nullptr, 19}, Case{20, nullptr, 20}}) {
        WORD i = c.index;
        fo.dirccls = 12345;  // reset by the call itself
        DIRENTRY e = LoadDirAttrib(&fo, &i);
        if (c.want == nullptr) {
            EXPECT_EQ(e, nullptr) << c.index;
        } else {
            ASSERT_NE(e, nullptr) << c.index;
            EXPECT_EQ(name_of(e), dtest::form(c.want)) << c.index;
            EXPECT_EQ(i, c.after) << c.index;
        }
    }
}

TEST_F(Entries, FillFileObjectCopiesAndClassifies) {
    Volume::Dir d = v.subdir(1);
    v.put(d, 0, "file.txt", 0x21, 0x00010002, 1234, 0x1111, 0x2222, 0x3333, 0x4444);
    v.put(d, 1, "SUB", 0x10, 7, 0, 0x1111, 0x2222, 0x3333, 0x4444);
    v.put(d, 2, "DEAD.TXT", 0x20);
    auto dead = v.get_entry(d, 2);
    dead[0] = 0xE5;
    v.put_raw(d, 2, dead);
    FSFILE fo = v.object_for(d);
    WORD i = 0;
    ASSERT_NE(Cache_File_Entry(&fo, &i, TRUE), nullptr);

    ASSERT_EQ(Fill_File_Object(&fo, &i), 0);
    EXPECT_EQ(std::string(fo.name, 11), "FILE    TXT");
    EXPECT_EQ(fo.cluster, 65536u + 2);
    EXPECT_EQ(fo.size, 1234u);
    EXPECT_EQ(fo.attributes, 0x21);
    EXPECT_EQ(fo.entry, 0);
    EXPECT_EQ(fo.time, 0x1111);  // a file carries its write stamp
    EXPECT_EQ(fo.date, 0x2222);

    i = 1;
    ASSERT_EQ(Fill_File_Object(&fo, &i), 0);
    EXPECT_EQ(fo.time, 0x3333);  // a directory its creation stamp
    EXPECT_EQ(fo.date, 0x4444);
    EXPECT_EQ(fo.entry, 1);

    FSFILE before;
    std::memcpy(&before, &fo, sizeof fo);
    i = 2;
    EXPECT_EQ(Fill_File_Object(&fo, &i), 1);
    i = 3;
    EXPECT_EQ(Fill_File_Object(&fo, &i), 2);
    EXPECT_EQ(std::memcmp(&before, &fo, sizeof fo), 0) << "deleted and free entries change nothing";
}

// ---- Creation and deletion ------------------------------------------------------

class Creation : public ::testing::TestWithParam<BYTE> {
protected:
    Volume v;

    // Makes the clusters the allocator will hand out next non-zero, so that
    // zeroing by the allocation shows.
    void dirty_free_clusters(int n) {
        dtest::Sector junk;
        junk.fill(0xA5);
        const DWORD maxc = gDiskData.maxcls + 2;
        int done = 0;
        for (DWORD c = 2; c < maxc && done < n; ++c) {
            if (v.fat_get(c) != 0) continue;
            for (BYTE s = 0; s < v.image().sectors_per_cluster; ++s) v.write(v.cluster_sector(c) + s, junk);
            ++done;
        }
    }
    void flush_fat() {
        if (gNeedFATWrite) {
            ASSERT_EQ(WriteFAT(&gDiskData, 0, 0, TRUE), 0u);
        }
    }
};

// A new directory holds "." and "..": the first new entry is index 2, with
// the name, attribute, size 0 and one RTCC reading in every stamp. A file's
// entry names no cluster (it gets one when written); a directory's names a
// cluster of its own that ends its chain and holds only "." and "..", stamped
// like the entry.
TEST_P(Creation, NewEntryInAFreshSubdirectory) {
    v.create(dtest::small_layout(GetParam(), 2));
    Volume::Dir d = v.subdir(1);
    v.put(d, 0, ".          ", 0x10, d.first);
    v.put(d, 1, "..         ", 0x10, 0);
    dirty_free_clusters(4);
    for (BYTE mode : {BYTE{0}, BYTE{0x12}}) {
        FSFILE fo = v.object_for(d);
        std::memcpy(fo.name, mode ? "NEWDIR     " : "NEW     TXT", 11);
        WORD handle = 77;
        FSerrno = CE_BAD_FILE;
        ASSERT_EQ(CreateFileEntry(&fo, &handle, mode), CE_GOOD);
        EXPECT_EQ(FSerrno, CE_GOOD);
        const WORD want = mode ? 3 : 2;
        EXPECT_EQ(handle, want);
        EXPECT_EQ(fo.entry, want);
        flush_fat();
        const auto e = v.get_entry(d, want);
        EXPECT_EQ(std::memcmp(e.data(), fo.name, 11), 0);
        EXPECT_EQ(e[11], mode ? 0x10 : 0x20);
        EXPECT_EQ(e[12], 0);
        EXPECT_EQ(e[13], 100);                    // 23:59:45, odd second
        auto w16 = [&](int at) { return e[at] | e[at + 1] << 8; };
        EXPECT_EQ(w16(14), 0xBF76);               // created
        EXPECT_EQ(w16(16), 0x419F);
        EXPECT_EQ(w16(18), 0x419F);               // accessed
        EXPECT_EQ(w16(22), 0xBF76);               // written
        EXPECT_EQ(w16(24), 0x419F);
        EXPECT_EQ(w16(28) | w16(30) << 16, 0);    // size
        const DWORD cluster = static_cast<DWORD>(w16(20)) << 16 | w16(26);
        if (mode == 0) {
            EXPECT_EQ(cluster, 0u);
        } else {
            ASSERT_GE(cluster, 2u);
            EXPECT_EQ(v.fat_get(cluster), v.end_of_chain());
            dtest::Sector first = v.read(v.cluster_sector(cluster));
            EXPECT_EQ(std::memcmp(first.data(), ".          \x10", 12), 0);
            EXPECT_EQ(std::memcmp(first.data() + 32, "..         \x10", 12), 0);
            EXPECT_EQ(first[13], 100);
            EXPECT_EQ(first[14] | first[15] << 8, 0xBF76);
            EXPECT_EQ(first[26] | first[27] << 8, static_cast<int>(cluster & 0xFFFF));
            EXPECT_EQ(first[32 + 26] | first[32 + 27] << 8, static_cast<int>(d.first & 0xFFFF));
            std::fill(first.begin(), first.begin() + 64, 0);
            for (auto b : first) EXPECT_EQ(b, 0);
            for (BYTE sec = 1; sec < v.image().sectors_per_cluster; ++sec) {
                for (auto b : v.read(v.cluster_sector(cluster) + sec)) EXPECT_EQ(b, 0);
            }
        }
        EXPECT_EQ(fo.attributes, mode ? 0x10 : 0x20);
        EXPECT_EQ(fo.size, 0u);
        EXPECT_EQ(fo.time, 0xBF76);
        EXPECT_EQ(fo.date, 0x419F);
    }
}

TEST_P(Creation, ReusesADeletedSlot) {
    v.create(dtest::small_layout(GetParam()));
    Volume::Dir d = v.subdir(1);
    v.fill(d, 0, 10);
    auto dead = v.get_entry(d, 5);
    dead[0] = 0xE5;
    v.put_raw(d, 5, dead);
    FSFILE fo = v.object_for(d);
    std::memcpy(fo.name, "AGAIN   TXT", 11);
    WORD handle = 0;
    ASSERT_EQ(CreateFileEntry(&fo, &handle, 0), CE_GOOD);
    EXPECT_EQ(handle, 5);
    EXPECT_EQ(std::memcmp(v.get_entry(d, 5).data(), "AGAIN   TXT", 11), 0);
    for (WORD i : {WORD{4}, WORD{6}, WORD{9}}) {
        EXPECT_EQ(std::memcmp(v.get_entry(d, i).data(), dtest::form("F" + std::to_string(i) + ".DAT").data(), 11), 0);
    }
    EXPECT_EQ(v.get_entry(d, 10)[0], 0);
}

// A full cluster-chained directory gets a zeroed cluster linked after its
// last one, and the entry lands in its first slot. The FAT32 root grows too.
TEST_P(Creation, FullSubdirectoryGrowsByAZeroedCluster) {
    v.create(dtest::small_layout(GetParam(), 4));
    Volume::Dir d = GetParam() == 3 ? v.root() : v.subdir(1);
    v.fill(d, 0, 64);
    dirty_free_clusters(3);
    FSFILE fo = v.object_for(d);
    std::memcpy(fo.name, "GROWN   TXT", 11);
    WORD handle = 0;
    ASSERT_EQ(CreateFileEntry(&fo, &handle, 0), CE_GOOD);
    EXPECT_EQ(handle, 64);
    flush_fat();
    const DWORD added = v.fat_get(d.first);
    ASSERT_GE(added, 2u);
    ASSERT_LT(added, gDiskData.maxcls + 2);
    EXPECT_EQ(v.fat_get(added), v.end_of_chain());
    d.clusters.push_back(added);
    const auto e = v.get_entry(d, 64);
    EXPECT_EQ(std::memcmp(e.data(), "GROWN   TXT", 11), 0);
    // Every other byte of the new cluster is zero.
    for (BYTE s = 0; s < v.image().sectors_per_cluster; ++s) {
        const dtest::Sector data = v.read(v.cluster_sector(added) + s);
        for (int b = s == 0 ? 32 : 0; b < 512; ++b) ASSERT_EQ(data[b], 0) << "sector " << int(s) << " byte " << b;
    }
}

TEST_P(Creation, EraseFreesTheChain) {
    v.create(dtest::small_layout(GetParam()));
    Volume::Dir d = v.subdir(1);
    const std::vector<DWORD> chain = v.chain(3);
    v.put(d, 0, "THREE.TXT", 0x20, chain[0], 3 * 512);
    v.put(d, 1, "EMPTY.TXT", 0x20, 0, 0);
    v.put(d, 2, "KEEP.TXT", 0x20, chain[2] + 1, 1);
    v.fat_set(chain[2] + 1, v.end_of_chain());
    FSFILE fo = v.object_for(d);
    WORD i = 0;
    FSerrno = CE_BAD_FILE;
    ASSERT_EQ(FILEerase(&fo, &i, TRUE), CE_GOOD);
    EXPECT_EQ(FSerrno, CE_GOOD);
    EXPECT_EQ(v.get_entry(d, 0)[0], 0xE5);
    for (DWORD c : chain) EXPECT_EQ(v.fat_get(c), 0u) << c;
    EXPECT_EQ(v.fat_get(chain[2] + 1), v.end_of_chain());

    const auto writes = v.writes();
    i = 1;
    ASSERT_EQ(FILEerase(&fo, &i, TRUE), CE_GOOD);
    EXPECT_EQ(v.get_entry(d, 1)[0], 0xE5);
    EXPECT_EQ(v.writes() - writes, 1u) << "an empty file changes only its entry";
    EXPECT_EQ(v.fat_get(chain[2] + 1), v.end_of_chain());
}

// Erasing a free slot, or a slot that cannot be loaded, leaves it alone.
TEST_P(Creation, EraseRefusals) {
    v.create(dtest::small_layout(GetParam()));
    Volume::Dir d = v.subdir(1);
    v.put(d, 0, "GONE.TXT", 0x20, 0);
    auto dead = v.get_entry(d, 0);
    dead[0] = 0xE5;
    v.put_raw(d, 0, dead);
    v.put(d, 1, "LIVE.TXT", 0x20, 0);
    FSFILE fo = v.object_for(d);
    for (WORD index : {WORD{0}, WORD{2}}) {
        WORD i = index;
        FSerrno = CE_GOOD;
        EXPECT_EQ(FILEerase(&fo, &i, TRUE), CE_FILE_NOT_FOUND);
        EXPECT_EQ(FSerrno, CE_ERASE_FAIL);
    }
    v.forget_buffers();
    v.card().control().fail_read_sector = v.entry_lba(d, 1);
    WORD i = 1;
    EXPECT_EQ(FILEerase(&fo, &i, TRUE), CE_BADCACHEREAD);
    EXPECT_EQ(FSerrno, CE_ERASE_FAIL);
    v.card().control().clear_faults();
    EXPECT_EQ(v.get_entry(d, 1)[0], 'L');
}

// An entry whose first cluster lies outside the data region (damaged card)
// or names the FAT32 root is deleted without freeing anything.
TEST_P(Creation, EraseOfADamagedEntryFreesNothing) {
    v.create(dtest::small_layout(GetParam()));
    Volume::Dir d = v.subdir(1);
    const DWORD beyond = gDiskData.maxcls + 2;
    v.put(d, 0, "BAD.TXT", 0x20, beyond);
    v.put(d, 1, "ROOT.TXT", 0x20, FatRootDirClusterValue == 0 ? 1 : FatRootDirClusterValue);
    FSFILE fo = v.object_for(d);
    const auto root_link = v.fat_get(FatRootDirClusterValue == 0 ? 2 : FatRootDirClusterValue);
    for (WORD index : {WORD{0}, WORD{1}}) {
        WORD i = index;
        EXPECT_EQ(FILEerase(&fo, &i, TRUE), CE_GOOD);
        EXPECT_EQ(v.get_entry(d, index)[0], 0xE5);
    }
    EXPECT_EQ(v.fat_get(FatRootDirClusterValue == 0 ? 2 : FatRootDirClusterValue), root_link);
}

// The entry's slot cannot be loaded again after its cluster was allocated:
// the call fails, the entry keeps first cluster 0 and the cluster is free.
TEST_P(Creation, ReloadFailureInCreateFirstClusterFailsCleanly) {
    v.create(dtest::small_layout(GetParam()));
    Volume::Dir d = v.subdir(1);
    FSFILE fo = v.object_for(d);
    char name[] = "LATE    TXT";
    WORD handle = 0;
    ASSERT_EQ(PopulateEntries(&fo, name, &handle, 0), CE_GOOD);
    v.forget_buffers();
    v.card().control().fail_read_sector = v.entry_lba(d, 0);
    EXPECT_EQ(CreateFirstCluster(&fo), CE_BADCACHEREAD);
    v.card().control().clear_faults();
    flush_fat();
    const auto e = v.get_entry(d, 0);
    EXPECT_EQ(std::memcmp(e.data(), name, 11), 0);
    EXPECT_EQ(e[20] | e[21] | e[26] | e[27], 0);
    for (DWORD c = 2; c < 2 + 64; ++c) {
        if (c == d.first || c == FatRootDirClusterValue) continue;
        EXPECT_EQ(v.fat_get(c), 0u) << "cluster " << c << " left allocated";
    }
}

// A directory sector that cannot be read during the slot search makes the
// creation fail with the read failure (not "directory full") without growing
// the directory; a failed entry write allocates nothing.
TEST_P(Creation, CardFailuresAllocateNothing) {
    v.create(dtest::small_layout(GetParam()));
    Volume::Dir d = v.subdir(2);
    v.fill(d, 0, 16);
    FSFILE fo = v.object_for(d);
    std::memcpy(fo.name, "NOPE    TXT", 11);
    v.card().control().fail_read_sector = v.entry_lba(d, 16);
    WORD handle = 0;
    EXPECT_EQ(CreateFileEntry(&fo, &handle, 0), CE_BADCACHEREAD);
    EXPECT_EQ(FSerrno, CE_BADCACHEREAD);
    v.card().control().clear_faults();
    EXPECT_EQ(v.fat_get(d.clusters[1]), v.end_of_chain());

    v.card().control().fail_write_sector = v.entry_lba(d, 16);
    EXPECT_EQ(CreateFileEntry(&fo, &handle, 0), CE_WRITE_ERROR);
    v.card().control().clear_faults();
    flush_fat();
    for (DWORD c = d.clusters[1] + 1; c < d.clusters[1] + 32; ++c) EXPECT_EQ(v.fat_get(c), 0u) << c;
}

INSTANTIATE_TEST_SUITE_P(Fat, Creation, ::testing::Values(BYTE{1}, BYTE{2}, BYTE{3}),
                         dtest::type_code_test_name);

TEST(CreationLimits, FullFixedRootIsDirFull) {
    Volume v;
    v.create(dtest::small_layout(2));
    Volume::Dir root = v.root();
    v.fill(root, 0, gDiskData.maxroot);
    FSFILE fo = v.object_for(root);
    std::memcpy(fo.name, "ONEMORE TXT", 11);
    const auto writes = v.writes();
    WORD handle = 0;
    EXPECT_EQ(CreateFileEntry(&fo, &handle, 0), CE_DIR_FULL);
    EXPECT_EQ(FSerrno, CE_DIR_FULL);
    EXPECT_EQ(v.writes(), writes);
}

// On FAT32 the high half of the first cluster goes to DIR_FstClusHI:
// cluster 65536 + 5 is stored as 1 and 5.
TEST(CreationLimits, Fat32FirstClusterAboveSixteenBits) {
    Volume v;
    v.create(dtest::small_layout(3));
    Volume::Dir d = v.subdir(1);
    // Everything below cluster 65541 is in use.
    const DWORD target = 65536 + 5;
    dtest::Sector used;
    for (int i = 0; i < 128; ++i) {
        used[i * 4] = 0xFF; used[i * 4 + 1] = 0xFF; used[i * 4 + 2] = 0xFF; used[i * 4 + 3] = 0x0F;
    }
    for (BYTE copy = 0; copy < v.image().fat_copies; ++copy) {
        for (DWORD s = 1; s < target / 128; ++s) v.write(v.image().fat_sector + copy * v.image().fat_sectors + s, used);
    }
    for (DWORD c = d.first + 1; c < 128; ++c) v.fat_set(c, 0x0FFFFFFF);
    for (DWORD c = (target / 128) * 128; c < target; ++c) v.fat_set(c, 0x0FFFFFFF);
    v.forget_buffers();
    FSFILE fo = v.object_for(d);
    std::memcpy(fo.name, "HIGH       ", 11);
    WORD handle = 0;
    ASSERT_EQ(CreateFileEntry(&fo, &handle, 0x12), CE_GOOD);  // a directory gets its cluster at once
    const auto e = v.get_entry(d, handle);
    EXPECT_EQ(e[20] | e[21] << 8, 1);
    EXPECT_EQ(e[26] | e[27] << 8, 5);
}

// Before any mount the volume record is empty: nothing is read or written.
TEST(Unmounted, NoEntriesWithoutAVolume) {
    fsio::test::build_volume({});
    FSFILE fo{};
    fo.dsk = &gDiskData;
    WORD i = 3;
    EXPECT_EQ(Cache_File_Entry(&fo, &i, TRUE), nullptr);
    EXPECT_EQ(Cache_File_Entry(&fo, &i, FALSE), nullptr);
    EXPECT_EQ(Write_File_Entry(&fo, &i), 0);
    EXPECT_EQ(host::card()->control().counters.transfers, 0u);
}

TEST(GetFullClusterNumber, JoinsBothHalves) {
    BYTE raw[32] = {};
    raw[20] = 1;
    raw[26] = 2;
    EXPECT_EQ(GetFullClusterNumber(reinterpret_cast<DIRENTRY>(raw)), 65536u + 2);
    raw[21] = 0xFF;
    raw[27] = 0x80;
    EXPECT_EQ(GetFullClusterNumber(reinterpret_cast<DIRENTRY>(raw)), 0xFF018002u);
}

}  // namespace
