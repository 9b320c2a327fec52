// The benchmark: workloads run through the library, the SD driver and the
// card model on volumes made by mkfs.fat, counted at the card.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "card_model.hpp"

namespace fsio::bench {

using Sector = std::array<std::uint8_t, sim::kSectorSize>;
using SectorMap = std::unordered_map<std::uint64_t, Sector>;

// A sparse card store over a frozen base image: reads fall through to the
// base, writes go to an overlay, so starting again from a prepared volume
// costs nothing. Zero sectors are never stored.
class LayeredStore final : public sim::Store {
 public:
  LayeredStore(std::uint64_t sectors, std::shared_ptr<const SectorMap> base)
      : sectors_(sectors), base_(std::move(base)) {}
  std::uint64_t sector_count() const override { return sectors_; }
  bool read(std::uint64_t sector, std::uint8_t* out512) override;
  bool write(std::uint64_t sector, const std::uint8_t* in512) override;
  // Base and overlay merged into a new base.
  std::shared_ptr<const SectorMap> freeze() const;

 private:
  std::uint64_t sectors_;
  std::shared_ptr<const SectorMap> base_;
  SectorMap overlay_;
};

struct Volume {
  std::string name;   // "FAT32", "FAT16"
  std::string title;  // "FAT32 512 MiB, 4 KiB clusters"
  std::uint64_t sectors = 0;
  std::shared_ptr<const SectorMap> image;  // the freshly made volume
};

// Makes the volume with mkfs.fat in a sparse temporary file and loads it;
// nullopt (and a message) when mkfs.fat cannot be run.
std::optional<Volume> make_volume(int fat_bits, std::string* error);

// Counts of one measured stretch.
struct Counts {
  std::uint64_t reads = 0;
  std::uint64_t writes = 0;
  std::uint64_t bus_bytes = 0;
  std::uint64_t elapsed_ns = 0;
  std::uint64_t instructions = 0;  // filled from callgrind, 0 when not measured
  bool has_instructions = false;
};

struct PhaseResult {
  std::string name;
  Counts plain;      // card timing of the plain bus
  Counts realistic;  // card with programming and access times
};

struct Result {
  std::string id;      // "W1-512"
  std::string label;   // "write 1 MiB in 512-byte calls"
  std::string volume;  // "FAT32"
  std::uint64_t payload_bytes = 0;
  bool skipped = false;
  std::string note;    // why skipped, or what failed
  bool check_ok = true;
  std::vector<PhaseResult> phases;  // one unnamed phase, or the named phases of W3
  Counts plain_total() const;
  Counts realistic_total() const;
};

enum class Profile { plain, realistic };

struct RunOptions {
  bool callgrind_child = false;  // under callgrind: mark each phase for the cost dump
  std::vector<std::string> only;  // workload ids; empty: all
};

// Runs every workload on `volume` with both card profiles.
std::vector<Result> run_workloads(const Volume& volume, const RunOptions& options);

// Reference figures of the peer library (FAT32 reads/writes, payload, instructions; FAT16 reads/writes).
struct Reference {
  std::uint64_t reads = 0, writes = 0;
  double payload_percent = 0;  // 0: not given
  std::uint64_t instructions = 0;
};
// The optimisation level this library is built at ("-O3"), and whether the
// peer's instructions were measured at that level (-O2 and -O3): reference_for
// gives instructions only then.
const char* library_opt_level();
bool reference_has_level();

std::optional<Reference> reference_for(const std::string& id, const std::string& phase, const std::string& volume);

// Instructions inside the file system per "volume/id/phase" label, from
// callgrind dumps in `dir`.
std::unordered_map<std::string, std::uint64_t> read_callgrind_costs(const std::string& dir);

}  // namespace fsio::bench
