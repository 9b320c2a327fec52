#include "power_sweep.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>

#include "FSIO.hpp"
#include "host_board.hpp"
#include "outside_tools.hpp"

namespace fsio::test {

void SweepRun::checkpoint(Step kind) {
  if (on_checkpoint) on_checkpoint(kind);
}

namespace {

using Snapshot = std::map<std::string, sim::CheckedEntry>;

// The starting card: its size and every sector that is not all zero.
struct StartCard {
  std::uint64_t sectors = 0;
  std::vector<std::pair<std::uint64_t, std::array<std::uint8_t, 512>>> data;
  std::uint64_t volume_first = 0, volume_sectors = 0;
};

StartCard build_start(const Workload& w, Fat fat) {
  Volume& v = build_volume({.fat = fat,
                            .clusters = fat == Fat::fat32 ? w.fat32_clusters : 0,
                            .sectors_per_cluster = w.sectors_per_cluster});
  if (fat == Fat::fat32) {
    // An FSInfo sector as formatters write it, counts unknown, so that other
    // systems' checkers accept the starting card.
    v.write(v.first_sector + 1, fsio::test::fsinfo_sector(0xFFFFFFFF, 0xFFFFFFFF));
  }
  if (w.prepare) w.prepare(v);
  StartCard start;
  sim::CardModel& card = v.card();
  start.sectors = card.sector_count();
  start.volume_first = v.first_sector;
  start.volume_sectors = v.total_sectors;
  std::array<std::uint8_t, 512> s{};
  for (std::uint64_t lba = 0; lba < start.sectors; ++lba) {
    card.read_sector(lba, s.data());
    for (std::uint8_t b : s) {
      if (b != 0) {
        start.data.emplace_back(lba, s);
        break;
      }
    }
  }
  return start;
}

// A fresh card holding the starting image, the board and the library at
// power-up, and the volume mounted. False when the mount fails.
bool power_up_with(const StartCard& start) {
  sim::CardModel& card = host::attach_memory_card(sim::CardType::sdhc, start.sectors);
  for (const auto& [lba, bytes] : start.data) card.write_sector(lba, bytes.data());
  host::reset_board();
  reset_library_state();
  const bool ok = FSInit() == TRUE;
  card.control().reset_counters();
  return ok;
}

Snapshot snapshot() {
  const sim::VolumeCheck c = sim::check_card(*host::card(), {.contents = true});
  Snapshot s;
  for (const sim::CheckedEntry& e : c.entries) s[e.path] = e;
  return s;
}

bool same_entry(const sim::CheckedEntry& a, const sim::CheckedEntry& b) {
  return a.attributes == b.attributes && a.size == b.size && a.contents == b.contents &&
         a.write_time == b.write_time && a.write_date == b.write_date && a.create_time == b.create_time &&
         a.create_date == b.create_date;
}

const sim::CheckedEntry* lookup(const Snapshot& s, const std::string& path) {
  auto it = s.find(path);
  return it == s.end() ? nullptr : &it->second;
}

bool same_state(const sim::CheckedEntry* a, const sim::CheckedEntry* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return same_entry(*a, *b);
}

// c as either a or b, field by field, and its bytes sector by sector.
bool old_or_new(const sim::CheckedEntry* a, const sim::CheckedEntry* b, const sim::CheckedEntry* c) {
  if (c == nullptr) return a == nullptr || b == nullptr;
  const sim::CheckedEntry* have[2] = {a, b};
  auto any = [&](auto field) {
    for (const sim::CheckedEntry* x : have) {
      if (x != nullptr && field(*x) == field(*c)) return true;
    }
    return false;
  };
  if (!any([](const auto& e) { return e.attributes; })) return false;
  if (!any([](const auto& e) { return e.size; })) return false;
  if (!any([](const auto& e) { return std::make_pair(e.write_time, e.write_date); })) return false;
  if (!any([](const auto& e) { return std::make_pair(e.create_time, e.create_date); })) return false;
  for (std::size_t at = 0; at < c->contents.size(); at += 512) {
    const std::string piece = c->contents.substr(at, 512);
    bool matched = false;
    for (const sim::CheckedEntry* x : have) {
      if (x != nullptr && x->contents.size() >= at + piece.size() && x->contents.compare(at, piece.size(), piece) == 0) {
        matched = true;
      }
    }
    if (!matched) return false;
  }
  return true;
}

std::string describe(const sim::CheckedEntry* e) {
  if (e == nullptr) return "absent";
  std::ostringstream s;
  s << "attr 0x" << std::hex << int{e->attributes} << std::dec << " size " << e->size;
  return s.str();
}

struct Checkpoint {
  std::uint64_t writes;
  Step kind;
  Snapshot state;
};

// Judges the volume after the cut against the steps around it. Returns the
// first problem, or an empty string.
std::string judge(const std::vector<Checkpoint>& cps, std::uint64_t cut, const Snapshot& now) {
  std::size_t i = 1;
  while (i < cps.size() && cps[i].writes < cut) ++i;
  if (i >= cps.size()) i = cps.size() - 1;
  const Snapshot& before = cps[i - 1].state;
  const Snapshot& after = cps[i].state;
  const Step kind = cps[i].kind;

  std::set<std::string> paths;
  for (const Snapshot* s : {&before, &after, &now}) {
    for (const auto& [p, e] : *s) paths.insert(p);
  }
  bool all_before = true, all_after = true;
  for (const std::string& p : paths) {
    const sim::CheckedEntry* a = lookup(before, p);
    const sim::CheckedEntry* b = lookup(after, p);
    const sim::CheckedEntry* c = lookup(now, p);
    const bool touched = !same_state(a, b);
    if (!touched) {
      if (!same_state(a, c)) return p + " changed although the step did not touch it: was " + describe(a) + ", now " + describe(c);
      continue;
    }
    if (kind == Step::loose) continue;
    if (!old_or_new(a, b, c)) {
      return p + " is neither as before nor as after the step: before " + describe(a) + ", after " + describe(b) +
             ", now " + describe(c);
    }
    all_before = all_before && same_state(a, c);
    all_after = all_after && same_state(b, c);
  }
  if (kind == Step::atomic && !all_before && !all_after) return "an all-or-nothing step was left half done";
  return {};
}

// Dumps the volume to a sparse file and runs fsck.fat -n on it.
// Takes out of c's damage the lines that say a cluster of one of the two
// `shared` paths is also in the chain of the other (a move cut between its
// two entry writes); true when there were such lines.
bool drop_shared_names(sim::VolumeCheck* c, const std::vector<std::string>& shared) {
  if (shared.size() != 2) return false;
  bool dropped = false;
  std::vector<std::string> kept;
  for (const std::string& line : c->damage) {
    bool both = false;
    for (int i = 0; i < 2; ++i) {
      const std::string& a = shared[i];
      const std::string& b = shared[1 - i];
      const std::string tail = " is also in the chain of " + b;
      both = both || (line.rfind(a + ": cluster ", 0) == 0 && line.size() > tail.size() &&
                      line.compare(line.size() - tail.size(), tail.size(), tail) == 0);
    }
    if (both) {
      dropped = true;
    } else {
      kept.push_back(line);
    }
  }
  c->damage = kept;
  return dropped;
}

bool fsck_cut(const StartCard& start, std::string* damage_line) {
  char path[] = "/tmp/fsio_sweep_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return true;
  sim::CardModel& card = *host::card();
  std::array<std::uint8_t, 512> s{};
  bool ok = ::ftruncate(fd, static_cast<off_t>(start.volume_sectors * 512)) == 0;
  for (std::uint64_t i = 0; ok && i < start.volume_sectors; ++i) {
    card.read_sector(start.volume_first + i, s.data());
    bool zero = true;
    for (std::uint8_t b : s) zero = zero && b == 0;
    if (!zero) ok = ::pwrite(fd, s.data(), 512, static_cast<off_t>(i * 512)) == 512;
  }
  ::close(fd);
  const ToolRun run = run_tool(std::string("fsck.fat -n ") + path + " 2>&1");
  ::unlink(path);
  return fsck_leftovers_only(run.output, damage_line);
}

void follow_up(const Workload& w) {
  static const std::string kText = [] {
    std::string t;
    for (int i = 0; i < 1500; ++i) t += static_cast<char>('a' + i % 26);
    return t;
  }();
  if (FSFILE* f = FSfopen("AFTER.TXT", "w")) {
    FSfwrite(kText.data(), 1, kText.size(), f);
    FSfclose(f);
  }
  if (!w.follow_up_remove.empty()) FSremove(w.follow_up_remove.c_str());
}

const char* fat_name(Fat fat) { return fat == Fat::fat12 ? "FAT12" : fat == Fat::fat16 ? "FAT16" : "FAT32"; }

}  // namespace

std::uint64_t count_writes(const Workload& w, Fat fat) {
  const StartCard start = build_start(w, fat);
  if (!power_up_with(start)) return 0;
  SweepRun run;
  w.run(run);
  return host::card()->control().counters.sectors_written;
}

SweepResult run_sweep(const Workload& w, Fat fat, const SweepOptions& options) {
  SweepResult result;
  result.workload = w.name;
  result.fat = fat;
  const StartCard start = build_start(w, fat);

  // The uninterrupted run: W and the volume at every checkpoint.
  std::vector<Checkpoint> cps;
  if (!power_up_with(start)) {
    result.reference_problem = "the starting card does not mount";
    return result;
  }
  cps.push_back({0, Step::normal, snapshot()});
  SweepRun reference;
  reference.on_checkpoint = [&](Step kind) {
    cps.push_back({host::card()->control().counters.sectors_written, kind, snapshot()});
  };
  w.run(reference);
  result.writes = host::card()->control().counters.sectors_written;
  cps.push_back({result.writes, Step::normal, snapshot()});
  {
    const sim::VolumeCheck c = sim::check_card(*host::card());
    if (!c.clean()) result.reference_problem = "uninterrupted run: " + c.report();
  }

  std::uint64_t tried = 0;
  for (std::uint64_t cut = 1; cut <= result.writes; ++cut) {
    if (options.stride > 1 && cut % options.stride != 0 && cut != result.writes) continue;
    ++tried;
    CutResult r;
    r.cut = cut;
    if (!power_up_with(start)) {
      result.reference_problem = "the starting card does not mount";
      return result;
    }
    sim::CardModel& card = *host::card();
    card.control().power_cut_after_writes = cut;
    SweepRun run;
    w.run(run);
    // Power back: the card from power-up, the library from reset.
    card.cut_power();
    card.control().power_cut_after_writes.reset();
    card.restore_power();
    host::reset_board();
    reset_library_state();
    r.mounted = FSInit() == TRUE;
    if (r.mounted) {
      ++result.mounts;
      sim::VolumeCheck c = sim::check_card(card, {.contents = true});
      r.both_names = drop_shared_names(&c, w.may_share);
      r.damaged = !c.clean();
      r.leftovers_only = !r.damaged && !c.leftovers.empty();
      if (r.damaged) r.detail = c.report();
      Snapshot now;
      for (const sim::CheckedEntry& e : c.entries) now[e.path] = e;
      const std::string problem = judge(cps, cut, now);
      if (!problem.empty()) {
        r.durability_failed = true;
        if (r.detail.empty()) r.detail = problem;
      }
      if (options.fsck_every != 0 && tried % options.fsck_every == 0) {
        ++result.fsck_runs;
        std::string line;
        if (!fsck_cut(start, &line)) {
          ++result.fsck_damage;
          if (r.detail.empty()) r.detail = "fsck.fat: " + line;
          r.damaged = true;
        }
      }
      follow_up(w);
      sim::VolumeCheck after = sim::check_card(card);
      (void)drop_shared_names(&after, w.may_share);
      r.follow_up_damaged = !after.clean();
      if (r.follow_up_damaged && r.detail.empty()) r.detail = "after the follow-up: " + after.report();
    } else {
      r.detail = "FSInit fails, FSerrno " + std::to_string(int{FSerrno});
    }
    if (r.damaged) ++result.damaged;
    if (r.leftovers_only) ++result.leftovers_only;
    if (r.both_names) ++result.both_names;
    if (r.durability_failed) ++result.durability_failures;
    if (r.follow_up_damaged) ++result.follow_up_damaged;
    if (!r.mounted || r.damaged || r.durability_failed || r.follow_up_damaged) result.failures.push_back(r);
  }
  result.cut_points = tried;
  return result;
}

std::string sweep_table(const std::vector<SweepResult>& results) {
  std::ostringstream s;
  char line[256];
  std::snprintf(line, sizeof line, "%-26s %-6s %7s %6s %6s %8s %9s %10s %9s %6s\n", "workload", "FAT", "writes",
                "cuts", "mounts", "damaged", "lost-only", "durability", "follow-up", "fsck");
  s << line;
  for (const SweepResult& r : results) {
    std::snprintf(line, sizeof line, "%-26s %-6s %7llu %6llu %6llu %8llu %9llu %10llu %9llu %3llu/%llu\n",
                  r.workload.c_str(), fat_name(r.fat), static_cast<unsigned long long>(r.writes),
                  static_cast<unsigned long long>(r.cut_points), static_cast<unsigned long long>(r.mounts),
                  static_cast<unsigned long long>(r.damaged), static_cast<unsigned long long>(r.leftovers_only),
                  static_cast<unsigned long long>(r.durability_failures),
                  static_cast<unsigned long long>(r.follow_up_damaged), static_cast<unsigned long long>(r.fsck_damage),
                  static_cast<unsigned long long>(r.fsck_runs));
    s << line;
    // A move cut between its two entry writes: the entry in both directories.
    if (r.both_names != 0) {
      std::string text = line;
      text.pop_back();
      s.seekp(-static_cast<std::streamoff>(std::strlen(line)), std::ios_base::cur);
      s << text << "  (" << r.both_names << " cut(s) left both names)\n";
    }
  }
  return s.str();
}

bool fsck_leftovers_only(const std::string& output, std::string* damage_line) {
  // Lines fsck.fat prints on every run, and the messages a power cut may
  // leave: lost clusters, FAT copies that differ, a stale free count, a chain
  // longer than its file's size.
  static const char* const kHarmless[] = {
      "fsck.fat ",          "Checking we can access", "Leaving filesystem unchanged", " files, ",
      "Reclaimed",          "unused cluster",         "FATs differ",                  "Using first FAT",
      "Free cluster summary", "Truncating file to",    "Setting to EOF",
      "Auto-",              "There are differences between boot sector and its backup",
      "This is mostly harmless. Differences",
      "Not automatically fixing this.", "Dirty bit is set",      "Perform changes",
      // A format cut after its root but before its boot sector: the new label
      // stands in the root alone, and fsck.fat copies it over by itself.
      "There is no label in boot sector, but there is volume label",
      // Its note on every FAT32 volume below 65,525 clusters, cut or not.
      "Filesystem is FAT32 according to fat_length", "less than the required minimum of 65525",
      "This may lead to problems on some systems",
      // A cut between the two sector writes of a long name that spans two
      // directory sectors: the head of a set whose entry was not written yet,
      // or the tail of one whose head was erased first. Both name nothing
      // and lose nothing (the in-project checker counts them as leftovers,
      // only at a sector boundary); fsck.fat offers to delete them.
      "Orphaned long file name part", "found outside a LFN sequence",
      "Maybe the start bit is missing on the last fragment", "Not auto-correcting this.",
  };
  std::istringstream in(output);
  std::string line;
  std::string previous;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    bool harmless = false;
    for (const char* h : kHarmless) harmless = harmless || line.find(h) != std::string::npos;
    // The bytes in which the boot sector and its backup differ ("  71:46/4e, ..."):
    // a cut between the two writes of a label.
    if (line.rfind("  ", 0) == 0 && line.find(':') != std::string::npos && line.find('/') != std::string::npos &&
        line.find_first_not_of(" 0123456789abcdef:/,") == std::string::npos) {
      harmless = true;
    }
    // "File size is N bytes, cluster chain length is M bytes." is harmless
    // only when the chain is the longer one (fsck then offers to truncate the chain).
    if (line.find("cluster chain length is >") != std::string::npos) harmless = true;
    if (line.find("cluster chain length is") != std::string::npos && line.find("length is >") == std::string::npos) {
      unsigned long long size = 0, chain = 0;
      const auto at = line.find("File size is ");
      if (at != std::string::npos &&
          std::sscanf(line.c_str() + at, "File size is %llu bytes, cluster chain length is %llu", &size, &chain) == 2) {
        harmless = chain > size;
      }
    }
    if (!harmless && line.rfind("/", 0) == 0 && line.find("cluster chain length") == std::string::npos) {
      // A path line introduces the next message; judged with it.
      previous = line;
      continue;
    }
    if (!harmless) {
      if (damage_line) *damage_line = previous.empty() ? line : previous + " " + line;
      return false;
    }
    previous.clear();
  }
  return true;
}

}  // namespace fsio::test
