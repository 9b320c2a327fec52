// Entry lookup: exact names and patterns with the attribute filter
// (FILEfind), and opening the entry found (FILEopen).
#include <gtest/gtest.h>

#include <set>

#include "fixture.hpp"
#include "test_direntry_fixture.hpp"

namespace {

using dtest::Volume;

// A destination and a comparison object for a scan of d from index `from`.
struct Lookup {
    FSFILE dest;
    FSFILE want;
};

Lookup lookup(const Volume& v, const Volume::Dir& d, const std::string& name, WORD attributes = 0, WORD from = 0) {
    Lookup l{v.object_for(d), v.object_for(d)};
    const std::string n = dtest::form(name);
    std::memcpy(l.want.name, n.data(), 11);
    l.want.attributes = attributes;
    l.dest.entry = from;
    return l;
}

class Find : public ::testing::TestWithParam<BYTE> {
protected:
    Volume v;
};

// The name sits in the third cluster: the destination ends at its entry and
// cluster. Letter case on the card does not matter.
TEST_P(Find, ExactNameInALaterCluster) {
    v.create(dtest::small_layout(GetParam()));
    Volume::Dir d = v.subdir(3);
    v.fill(d, 0, 37);
    v.put(d, 37, "file1.txt", 0x20, 0, 99);
    Lookup l = lookup(v, d, "FILE1.TXT");
    ASSERT_EQ(FILEfind(&l.dest, &l.want, LOOK_FOR_MATCHING_ENTRY, 0), CE_GOOD);
    EXPECT_EQ(l.dest.entry, 37);
    EXPECT_EQ(l.dest.dirccls, d.clusters[2]);
    EXPECT_EQ(l.dest.size, 99u);
    EXPECT_EQ(std::string(l.dest.name, 11), "FILE1   TXT");
    EXPECT_EQ(gBufferOwner, nullptr);
}

// Exact lookups skip volume labels and deleted entries, find directories as
// readily as files, and stop at the end-of-directory mark.
TEST_P(Find, ExactNameRules) {
    v.create(dtest::small_layout(GetParam()));
    Volume::Dir d = v.subdir(1);
    v.put(d, 0, "FILE1.TXT", 0x08);  // volume label of the same name
    v.put(d, 1, "FILE1.TXT", 0x20);
    auto dead = v.get_entry(d, 1);
    dead[0] = 0xE5;
    v.put_raw(d, 1, dead);
    v.put(d, 2, "FILE1.TXT", 0x10);
    v.put(d, 3, "OTHER.TXT", 0x20);
    v.put(d, 5, "LATE.TXT", 0x20);  // behind the end mark at 4

    Lookup l = lookup(v, d, "FILE1.TXT");
    ASSERT_EQ(FILEfind(&l.dest, &l.want, LOOK_FOR_MATCHING_ENTRY, 0), CE_GOOD);
    EXPECT_EQ(l.dest.entry, 2);
    EXPECT_EQ(l.dest.attributes, 0x10);

    l = lookup(v, d, "LATE.TXT");
    EXPECT_EQ(FILEfind(&l.dest, &l.want, LOOK_FOR_MATCHING_ENTRY, 0), CE_FILE_NOT_FOUND);
    l = lookup(v, d, "OTHER.TXT");
    EXPECT_EQ(FILEfind(&l.dest, &l.want, LOOK_FOR_MATCHING_ENTRY, 2), CE_FILE_NOT_FOUND) << "unknown mode matches nothing";

    // The first free slot at or after the start, for the empty-entry command.
    l = lookup(v, d, "X");
    ASSERT_EQ(FILEfind(&l.dest, &l.want, LOOK_FOR_EMPTY_ENTRY, 0), CE_GOOD);
    EXPECT_EQ(l.dest.entry, 1);
}

// Where a scan starts: at an end mark it ends at once; past the directory at
// an index inside a sector the first load fails; at the first entry of a
// later sector the scan loads it itself.
TEST_P(Find, StartIndex) {
    v.create(dtest::small_layout(GetParam()));
    Volume::Dir d = v.subdir(2);
    v.fill(d, 0, 20);
    v.put(d, 3, "HERE.TXT", 0x20);
    v.put(d, 17, "HERE.TXT", 0x20);
    struct Case { WORD from; CETYPE want; WORD found; };
    for (const Case& c : {Case{0, CE_GOOD, 3}, Case{4, CE_GOOD, 17}, Case{16, CE_GOOD, 17}, Case{18, CE_FILE_NOT_FOUND, 0},
                          Case{20, CE_FILE_NOT_FOUND, 0}, Case{32, CE_FILE_NOT_FOUND, 0}, Case{35, CE_BADCACHEREAD, 0}}) {
        Lookup l = lookup(v, d, "HERE.TXT", 0, c.from);
        EXPECT_EQ(FILEfind(&l.dest, &l.want, LOOK_FOR_MATCHING_ENTRY, 0), c.want) << c.from;
        if (c.want == CE_GOOD) {
            EXPECT_EQ(l.dest.entry, c.found) << c.from;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, Find, ::testing::Values(BYTE{1}, BYTE{2}, BYTE{3}), dtest::type_code_test_name);

struct PatternCase {
    const char* pattern;
    WORD attributes;
    std::set<std::string> want;
};

class Patterns : public ::testing::TestWithParam<PatternCase> {
protected:
    void SetUp() override {
        v.create(dtest::small_layout(2));
        d = v.subdir(2);
        WORD i = 0;
        for (const auto& [name, attr] : std::vector<std::pair<std::string, BYTE>>{
                 {"FILE1.TXT", 0x20}, {"FILE2.TXT", 0x20}, {"FILEX.TXT", 0x10}, {"FILE3.TXT", 0x21},
                 {"FILE4.TXT", 0x24}, {"FILE.TXT", 0x20}, {"FILE5.TXT", 0x0F}, {"NOTE.TXT", 0x00},
                 {"FILE6.DOC", 0x20}, {"FILE7", 0x20}, {"LABEL", 0x08}, {"FILE8.TX", 0x20}}) {
            v.put(d, i++, name, attr);
        }
        v.put(d, i, "FILE9.TXT", 0x20);
        auto gone = v.get_entry(d, i);
        gone[0] = 0xE5;
        v.put_raw(d, i, gone);
    }
    Volume v;
    Volume::Dir d;
};

// Every match, found by searching on from the index after the previous one.
TEST_P(Patterns, FindsExactlyTheMatchingEntries) {
    const PatternCase& c = GetParam();
    std::set<std::string> found;
    WORD from = 0;
    for (;;) {
        FSFILE dest = v.object_for(d);
        FSFILE want = v.object_for(d);
        char form[11];
        ASSERT_EQ(FormatFileName(c.pattern, form, 1), 1) << c.pattern;
        std::memcpy(want.name, form, 11);
        want.attributes = c.attributes;
        dest.entry = from;
        if (FILEfind(&dest, &want, LOOK_FOR_MATCHING_ENTRY, 1) != CE_GOOD) break;
        std::string n(dest.name, 8);
        n.erase(n.find_last_not_of(' ') + 1);
        std::string e(dest.name + 8, 3);
        e.erase(e.find_last_not_of(' ') + 1);
        found.insert(e.empty() ? n : n + "." + e);
        from = static_cast<WORD>(dest.entry + 1);
    }
    EXPECT_EQ(found, c.want) << c.pattern << " attributes 0x" << std::hex << c.attributes;
}

INSTANTIATE_TEST_SUITE_P(
    Search, Patterns,
    ::testing::Values(
        PatternCase{"FILE*.TXT", 0x20, {"FILE1.TXT", "FILE2.TXT", "FILE.TXT"}},
        PatternCase{"FILE*.TXT", 0x33, {"FILE1.TXT", "FILE2.TXT", "FILE.TXT", "FILEX.TXT", "FILE3.TXT"}},
        PatternCase{"FILE?.TXT", 0x20, {"FILE1.TXT", "FILE2.TXT", "FILE.TXT"}},
        PatternCase{"FILE?", 0x20, {"FILE7"}},
        PatternCase{"FILE*.T*", 0x20, {"FILE1.TXT", "FILE2.TXT", "FILE.TXT", "FILE8.TX"}},
        PatternCase{"*.DOC", 0x20, {"FILE6.DOC"}},
        PatternCase{"*.*", 0x00, {"NOTE.TXT"}},
        PatternCase{"*.*", 0x3F,
                    {"FILE1.TXT", "FILE2.TXT", "FILEX.TXT", "FILE3.TXT", "FILE4.TXT", "FILE.TXT", "NOTE.TXT",
                     "FILE6.DOC", "FILE7", "LABEL", "FILE8.TX"}},
        PatternCase{"file1.txt", 0x20, {"FILE1.TXT"}}),
    [](const ::testing::TestParamInfo<PatternCase>& param_info) {
        return fsio::test::name_part(param_info.param.pattern) + "_attr" + fsio::test::hex_part(param_info.param.attributes, 2);
    });

class Open : public ::testing::Test {
protected:
    void SetUp() override {
        v.create(dtest::small_layout(2, 2));
        d = v.subdir(1);
        data = v.chain(2);
        dtest::Sector s;
        for (int i = 0; i < 512; ++i) s[i] = static_cast<std::uint8_t>(i * 7 + 1);
        v.write(v.cluster_sector(data[0]), s);
        first = s;
        v.put(d, 0, "DATA.BIN", 0x20, data[0], 1500);
        v.put(d, 1, "EMPTY.TXT", 0x20, 0, 0);
        v.put(d, 2, "BROKEN.TXT", 0x20, gDiskData.maxcls + 2, 10);
        v.put(d, 3, "GONE.TXT", 0x20, 0, 0);
        auto gone = v.get_entry(d, 3);
        gone[0] = 0xE5;
        v.put_raw(d, 3, gone);
    }
    FSFILE object() {
        FSFILE fo = v.object_for(d);
        fo.seek = 77;
        fo.sec = 1;
        fo.pos = 9;
        fo.flags.FileWriteEOF = 1;
        return fo;
    }
    Volume v;
    Volume::Dir d;
    std::vector<DWORD> data;
    dtest::Sector first;
};

// The object stands at offset 0 of the file with its first sector in the
// buffer and owned, whatever the object held before.
TEST_F(Open, LeavesTheObjectAtTheStartWithItsFirstSectorBuffered) {
    for (char type : {'r', 'w', 'a'}) {
        FSFILE fo = object();
        WORD i = 0;
        ASSERT_EQ(FILEopen(&fo, &i, type), CE_GOOD) << type;
        EXPECT_EQ(fo.seek, 0u);
        EXPECT_EQ(fo.sec, 0);
        EXPECT_EQ(fo.pos, 0);
        EXPECT_EQ(fo.cluster, data[0]);
        EXPECT_EQ(fo.ccls, data[0]);
        EXPECT_EQ(fo.size, 1500u);
        EXPECT_EQ(fo.entry, 0);
        EXPECT_EQ(fo.flags.FileWriteEOF, 0u);
        EXPECT_EQ(fo.flags.read, type == 'r' ? 1u : 0u);
        EXPECT_EQ(fo.flags.write, type == 'r' ? 0u : 1u);
        EXPECT_EQ(gBufferOwner, &fo);
        EXPECT_EQ(gLastDataSectorRead, v.cluster_sector(data[0]));
        EXPECT_EQ(std::memcmp(gDataBuffer, first.data(), 512), 0);
        gBufferOwner = nullptr;
    }
}

TEST_F(Open, RefusalsAndFailures) {
    struct Case { WORD index; CETYPE want; };
    for (const Case& c : {Case{3, CE_FILE_NOT_FOUND}, Case{4, CE_FILE_NOT_FOUND}, Case{2, CE_BAD_SECTOR_READ}}) {
        FSFILE fo = object();
        WORD i = c.index;
        EXPECT_EQ(FILEopen(&fo, &i, 'r'), c.want) << c.index;
        EXPECT_NE(gBufferOwner, &fo) << c.index;
    }
    // An empty file has no sector to load: it opens without owning the buffer.
    FSFILE fo = object();
    WORD i = 1;
    EXPECT_EQ(FILEopen(&fo, &i, 'w'), CE_GOOD);
    EXPECT_EQ(fo.ccls, 0u);
    EXPECT_EQ(gBufferOwner, nullptr);
    EXPECT_EQ(gLastDataSectorRead, fsio::kNoSector);

    // The file's first sector cannot be read.
    v.card().control().fail_read_sector = v.cluster_sector(data[0]);
    fo = object();
    i = 0;
    EXPECT_EQ(FILEopen(&fo, &i, 'r'), CE_BAD_SECTOR_READ);
    EXPECT_EQ(gBufferOwner, nullptr);
    EXPECT_EQ(gLastDataSectorRead, fsio::kNoSector);
    v.card().control().clear_faults();

    gDiskData.mount = FALSE;
    const auto reads = v.reads();
    EXPECT_EQ(FILEopen(&fo, &i, 'r'), CE_NOT_INIT);
    EXPECT_EQ(v.reads(), reads);
    gDiskData.mount = TRUE;
}

// The entry's sector cannot be loaded because pending file data cannot be
// written back: the open fails, and the pending data stays pending with its
// owner, nothing taken from the buffer for the entry.
TEST_F(Open, PendingDataThatCannotBeWrittenIsKept) {
    FSFILE writer = object();
    writer.ccls = data[1];
    writer.sec = 0;
    std::memset(gDataBuffer, 0x5A, 512);
    gBufferOwner = &writer;
    gNeedDataWrite = TRUE;
    v.card().control().fail_write_sector = v.cluster_sector(data[1]);
    FSFILE fo = object();
    const FSFILE before = fo;
    WORD i = 5;
    EXPECT_NE(FILEopen(&fo, &i, 'r'), CE_GOOD);
    EXPECT_EQ(fo.seek, before.seek);
    EXPECT_EQ(gNeedDataWrite, TRUE);
    EXPECT_EQ(gBufferOwner, &writer);
    EXPECT_EQ(gDataBuffer[100], 0x5A);
    v.card().control().clear_faults();
    ASSERT_EQ(flushData(), CE_GOOD);
    EXPECT_EQ(v.read(v.cluster_sector(data[1]))[100], 0x5A);
    gBufferOwner = nullptr;
}

}  // namespace
