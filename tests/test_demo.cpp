// The demonstration firmware run from reset to halt on simulated cards. Each
// run happens in a child process, since the firmware ends the program when it
// halts; the card is an image file the parent builds and inspects afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "FSIO.hpp"
#include "fat_image.hpp"
#include "host_board.hpp"
#include "rtcc_model.hpp"
#include "system_model.hpp"

// The firmware's main, compiled into this suite under another name.
#define main demonstration_main
#include "../app/Demonstration.cpp"
#undef main

namespace {

using fsio::test::Fat;

struct FirmwareRun {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string output;
};

// Runs the firmware from power-up in a child process. `insert_card` attaches
// the card (or none) in the child; `time_limit_s` cuts endless waits short.
FirmwareRun run_firmware(const std::function<void()>& insert_card, double time_limit_s = 30) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[1]);
        fsio::test::reset_library_state();
        host::system_reset();
        host::rtcc_reset();
        insert_card();
        host::reset_board();
        host::set_time_limit_seconds(time_limit_s);
        demonstration_main();
    }
    close(fds[1]);
    FirmwareRun run;
    char chunk[4096];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0) run.output.append(chunk, static_cast<std::size_t>(got));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    return run;
}

// Copies the memory card the builder made into an image file (zero sectors
// left as holes).
void save_card(const std::string& path) {
    sim::CardModel& card = *host::card();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    std::vector<std::uint8_t> sector(512);
    for (std::uint64_t lba = 0; lba < card.sector_count(); ++lba) {
        ASSERT_TRUE(card.read_sector(lba, sector.data()));
        bool zero = true;
        for (std::uint8_t b : sector) zero = zero && b == 0;
        if (!zero) {
            ASSERT_EQ(pwrite(fd, sector.data(), 512, static_cast<off_t>(lba * 512)), 512);
        }
    }
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(card.sector_count() * 512)), 0);
    close(fd);
}

std::string temp_image(const std::string& tag) {
    return ::testing::TempDir() + "demo_" + tag + "_" + std::to_string(getpid()) + ".img";
}

// What a directory tree holds: path -> size in bytes, or -1 for a directory.
using Listing = std::map<std::string, long>;

struct Walk {
    Listing listing;
    std::vector<std::uint32_t> stamps;
    bool ok = true;
};

void walk_directory(const std::string& path, int depth, Walk& walk) {
    std::vector<SearchRec> found;
    SearchRec rec{};
    if (FindFirst("*.*", 0x37, &rec) == 0) {
        do {
            found.push_back(rec);
        } while (FindNext(&rec) == 0);
    }
    if (FSerror() != CE_FILE_NOT_FOUND) walk.ok = false;
    for (const SearchRec& r : found) {
        const std::string name = r.filename;
        if (name == "." || name == "..") continue;
        const bool dir = (r.attributes & 0x10) != 0;
        walk.listing[path + "\\" + name] = dir ? -1 : static_cast<long>(r.filesize);
        walk.stamps.push_back(r.timestamp);
        if (!dir) continue;
        std::vector<char> child(name.begin(), name.end());
        child.push_back('\0');
        char up[] = "..";
        if (depth > 16 || FSchdir(child.data()) != 0) {
            walk.ok = false;
            continue;
        }
        walk_directory(path + "\\" + name, depth + 1, walk);
        if (FSchdir(up) != 0) walk.ok = false;
    }
}

std::string read_file(const char* name) {
    FSFILE* f = FSfopen(name, "r");
    if (f == nullptr) return "<cannot open>";
    char buffer[64] = {};
    const std::size_t got = FSfread(buffer, 1, sizeof buffer, f);
    FSfclose(f);
    return std::string(buffer, got);
}

struct CardContents {
    bool mounted = false;
    Walk walk;
    std::string file1;
    std::string file3;
};

// Mounts the image through the library and reads back what is on it.
CardContents inspect(const std::string& image, sim::CardType type) {
    CardContents c;
    fsio::test::reset_library_state();
    host::attach_image_card(type, image);
    host::reset_board();
    c.mounted = FSInit() != 0;
    if (!c.mounted) return c;
    walk_directory("", 0, c.walk);
    c.file1 = read_file("FILE1.TXT");
    char three[] = "\\ONE\\TWO\\THREE";
    if (FSchdir(three) == 0) c.file3 = read_file("FILE3.TXT");
    host::detach_card();
    return c;
}

// What a passed demonstration leaves on the card.
const Listing kExpected = {
    {"\\FILE1.TXT", 21},
    {"\\ONE", -1},
    {"\\ONE\\TWO", -1},
    {"\\ONE\\TWO\\THREE", -1},
    {"\\ONE\\TWO\\THREE\\FILE3.TXT", 14},
    {"\\ONE\\TWO\\THREE\\FOUR", -1},
    {"\\ONE\\TWO\\THREE\\FOUR\\FIVE", -1},
    {"\\ONE\\TWO\\THREE\\FOUR\\FIVE\\SIX", -1},
    {"\\ONE\\TWO\\THREE\\FOUR\\FIVE\\SEVEN", -1},
};

constexpr std::uint32_t stamp(unsigned year, unsigned month, unsigned day, unsigned h, unsigned m, unsigned s) {
    return (((year - 1980) << 9 | month << 5 | day) << 16) | (h << 11 | m << 5 | s / 2);
}

void expect_demonstration_result(const CardContents& c) {
    ASSERT_TRUE(c.mounted);
    EXPECT_TRUE(c.walk.ok);
    EXPECT_EQ(c.walk.listing, kExpected);
    EXPECT_EQ(c.file1, "This is test string 2");
    EXPECT_EQ(c.file3, "\\ONE\\TWO\\THREE");
    // Stamped by the RTCC, which starts at 2012-12-31 23:59:45 on every run.
    for (std::uint32_t s : c.walk.stamps) {
        EXPECT_GE(s, stamp(2012, 12, 31, 23, 59, 44));
        EXPECT_LE(s, stamp(2013, 1, 1, 0, 1, 0));
    }
}

// A card image file of its own for each test.
class ImageCard : public ::testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        image_ = temp_image(std::to_string(++serial));
    }
    void TearDown() override { std::remove(image_.c_str()); }

    // The builder makes the volume on a memory card; save_card copies it out.
    static fsio::test::Volume& build(Fat fat) { return fsio::test::build_volume({.fat = fat}); }
    FirmwareRun run(sim::CardType type) {
        const std::string image = image_;
        return run_firmware([&] { host::attach_image_card(type, image); });
    }

    std::string image_;
};

std::string card_and_volume_name(const ::testing::TestParamInfo<std::tuple<sim::CardType, Fat>>& info) {
    const char* fat_names[] = {"fat12", "fat16", "fat32"};
    std::string name = std::string(sim::card_type_name(std::get<0>(info.param))) + "_" +
                       fat_names[static_cast<int>(std::get<1>(info.param))];
    for (char& ch : name) {
        if (ch == '-') ch = '_';
    }
    return name;
}

class DemonstrationOnCard : public ImageCard, public ::testing::WithParamInterface<std::tuple<sim::CardType, Fat>> {};

// A fresh card passes, and a card holding the result of that run passes again
// and ends up the same: "w" empties the files, existing directories are
// entered, EIGHT and NINE are made afresh and removed.
TEST_P(DemonstrationOnCard, PassesOnAFreshCardAndAgainOnItsResult) {
    const auto [type, fat] = GetParam();
    build(fat);
    save_card(image_);

    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("run " + std::to_string(pass));
        const FirmwareRun r = run(type);
        EXPECT_EQ(r.status, host::kExitPassed) << r.output;
        EXPECT_NE(r.output.find("halted: end of the demonstration; status pin high"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("card: " + std::string(sim::card_type_name(type)) + " card"), std::string::npos)
            << r.output;
        expect_demonstration_result(inspect(image_, type));
    }
}

INSTANTIATE_TEST_SUITE_P(CardsAndVolumes, DemonstrationOnCard,
                         ::testing::Combine(::testing::Values(sim::CardType::sdhc, sim::CardType::sdsc,
                                                              sim::CardType::sdv1, sim::CardType::mmc),
                                            ::testing::Values(Fat::fat12, Fat::fat16, Fat::fat32)),
                         card_and_volume_name);

class DemonstrationEdges : public ImageCard {};

// The start-up leaves the clock and cache set-up of an 80 MHz part, made
// without breaking the unlock protocol.
TEST_F(DemonstrationEdges, StartUpSetsClocksAndCache) {
    build(Fat::fat16);
    save_card(image_);
    const FirmwareRun r = run(sim::CardType::sdhc);
    EXPECT_EQ(r.status, host::kExitPassed) << r.output;
    EXPECT_NE(r.output.find("board: 80 MHz system clock, 40 MHz peripheral bus, 2 flash wait states, prefetch on, "
                            "data-RAM wait state off, kseg0 cacheable\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("; mount attempts: 1;"), std::string::npos) << r.output;
}

// With FILE2.TXT ahead of FILE1.TXT in the root, FindFirst already finds it.
TEST_F(DemonstrationEdges, File2AheadOfFile1IsFoundFirst) {
    fsio::test::Volume& v = build(Fat::fat16);
    v.add_file("FILE2.TXT", "an older second file");
    save_card(image_);
    const FirmwareRun r = run(sim::CardType::sdhc);
    EXPECT_EQ(r.status, host::kExitPassed) << r.output;
    expect_demonstration_result(inspect(image_, sim::CardType::sdhc));
}

// A check that fails halts at its step with the status output low: a
// directory called FILE1.TXT cannot be opened for writing.
TEST_F(DemonstrationEdges, FailedCheckHaltsWithTheStatusLow) {
    fsio::test::Volume& v = build(Fat::fat16);
    v.add_dir("FILE1.TXT");
    save_card(image_);
    const FirmwareRun r = run(sim::CardType::sdhc);
    EXPECT_EQ(r.status, host::kExitFailedCheck) << r.output;
    EXPECT_NE(r.output.find("halted: stopped at step 1 (FSfopen FILE1.TXT w); status pin low"), std::string::npos)
        << r.output;
    const CardContents c = inspect(image_, sim::CardType::sdhc);
    EXPECT_EQ(c.walk.listing, (Listing{{"\\FILE1.TXT", -1}}));
}

// Without a card the firmware waits for one; the PC board ends the wait at
// the time limit. The RTCC runs meanwhile and its alarm fires once, 15 s
// after the start.
TEST(DemonstrationWithoutCard, WaitsForACardWhileTheRtccRuns) {
    struct Case {
        double limit_s;
        const char* rtcc;
    };
    const Case cases[] = {
        {14.5, "rtcc: 2012-12-31 23:59:59; alarm pulses on the output pin: 0"},
        {15.5, "rtcc: 2013-01-01 00:00:00; alarm pulses on the output pin: 1"},
        {40.5, "rtcc: 2013-01-01 00:00:25; alarm pulses on the output pin: 1"},
    };
    for (const Case& c : cases) {
        const FirmwareRun r = run_firmware([] { host::detach_card(); }, c.limit_s);
        EXPECT_EQ(r.status, host::kExitUnboundedWait) << r.output;
        EXPECT_NE(r.output.find(c.rtcc), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("card: none in the slot; mount attempts: 0;"), std::string::npos) << r.output;
    }
}

// A card that is there but cannot be mounted keeps the firmware in the mount
// loop, bringing the card up again on every attempt.
TEST(DemonstrationWithoutVolume, KeepsRetryingTheMount) {
    const std::function<void()> cards[] = {
        [] { host::attach_memory_card(sim::CardType::sdhc, 8192); },  // all zero: no volume
        [] {
            fsio::test::build_volume({.fat = Fat::fat16});
            host::card()->control().stop_answering = true;
        },
    };
    for (const auto& insert : cards) {
        const FirmwareRun r = run_firmware(insert, 5);
        if (fsio::options::kExtraCalls && &insert == &cards[0]) {
            // With the everyday calls the firmware sets a blank card up.
            EXPECT_EQ(r.status, host::kExitPassed) << r.output;
            continue;
        }
        EXPECT_EQ(r.status, host::kExitUnboundedWait) << r.output;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.output, m, std::regex("; mount attempts: ([0-9]+);"))) << r.output;
        EXPECT_GE(std::stoul(m[1]), 2u) << r.output;
        EXPECT_EQ(r.output.find("halted"), std::string::npos) << r.output;
    }
}

}  // namespace
