// The power-loss sweep: runs a workload once uninterrupted to count its sector
// writes W and record the volume at each checkpoint, then once more for every
// cut point 1..W from the same starting card with the power cut after that
// many writes. The workload goes on calling after the cut as firmware would;
// then the card is powered again, the library starts from power-up, and the
// volume is judged:
//   (a) FSInit mounts it;
//   (b) the volume checker finds no damage (lost clusters and the like are
//       leftovers, counted apart);
//   (c) every path reads back as it stood at the last checkpoint before the
//       cut, or (for what the interrupted step was changing) as at the next;
//   (d) after writing one more file and removing one, no damage again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fat_image.hpp"
#include "volume_check.hpp"

namespace fsio::test {

// What the step that ends at a checkpoint may leave when it is cut short.
enum class Step {
  normal,  // each path as before or as after; file bytes sector by sector old or new
  atomic,  // the whole step as before or as after (rename, remove, attributes)
  loose,   // the paths it touches may be in any state (a "w" open truncating a file)
};

class SweepRun {
 public:
  // Marks the end of a step of the workload: the volume is recorded here in
  // the uninterrupted run.
  void checkpoint(Step kind = Step::normal);

  std::function<void(Step)> on_checkpoint;  // set by the sweep for the uninterrupted run
};

struct Workload {
  std::string name;
  // Builds the starting volume through the back door (after the empty volume exists).
  std::function<void(Volume&)> prepare;
  // The calls, as firmware makes them; results are checked by the caller only
  // as far as firmware would (calls fail once the power is gone).
  std::function<void(SweepRun&)> run;
  // A file of the root that the follow-up removes (empty: none).
  std::string follow_up_remove;
  std::uint8_t sectors_per_cluster = 1;
  // FAT32 volumes of this many clusters (0: the builder's default, above
  // FAT16's limit); a small FAT keeps a workload that rewrites it short.
  std::uint32_t fat32_clusters = 0;
  // Two paths ("/OLD.TXT", "/DIR/NEW.TXT") that may both name one chain after
  // a cut: a move, which writes the new entry before it erases the old one.
  // That state is counted apart ("both"), not as damage.
  std::vector<std::string> may_share{};
};

struct CutResult {
  std::uint64_t cut = 0;
  bool mounted = false;
  bool damaged = false;
  bool leftovers_only = false;  // no damage, but lost clusters or the like
  bool both_names = false;      // the moved entry in both directories (Workload::may_share)
  bool durability_failed = false;
  bool follow_up_damaged = false;
  std::string detail;           // the first problem, for failure messages
};

struct SweepResult {
  std::string workload;
  Fat fat = Fat::fat16;
  std::uint64_t writes = 0;      // W of the uninterrupted run
  std::uint64_t cut_points = 0;  // cut points tried (all of 1..W, or a sample)
  std::uint64_t mounts = 0;
  std::uint64_t damaged = 0;
  std::uint64_t leftovers_only = 0;
  std::uint64_t both_names = 0;  // cuts that left a moved entry in both directories
  std::uint64_t durability_failures = 0;
  std::uint64_t follow_up_damaged = 0;
  std::uint64_t fsck_runs = 0;
  std::uint64_t fsck_damage = 0;     // fsck.fat found more than leftovers
  std::vector<CutResult> failures;   // cut points with any failure
  std::string reference_problem;     // the uninterrupted run itself failed
  bool passed() const {
    return reference_problem.empty() && mounts == cut_points && damaged == 0 && durability_failures == 0 &&
           follow_up_damaged == 0 && fsck_damage == 0;
  }
};

struct SweepOptions {
  std::uint64_t stride = 1;   // try every stride-th cut point (and always the last)
  std::uint64_t fsck_every = 0;  // run fsck.fat -n on every n-th cut point tried (0: never)
};

// Runs the sweep of one workload on one FAT type.
SweepResult run_sweep(const Workload& workload, Fat fat, const SweepOptions& options = {});

// Sector writes of the uninterrupted run only.
std::uint64_t count_writes(const Workload& workload, Fat fat);

// One line per result: workload, FAT type, W, cut points, mounts, damaged,
// lost-clusters-only, durability failures, follow-up damaged, fsck runs/damage.
std::string sweep_table(const std::vector<SweepResult>& results);

// fsck.fat -n messages sorted: true when every message is a leftover (lost
// clusters, FAT copies differing, free count, chain longer than size).
bool fsck_leftovers_only(const std::string& output, std::string* damage_line);

}  // namespace fsio::test
