// fsio_bench: the file system's cost on the standard workloads, measured at
// the card (sector transfers, bus bytes, simulated time at 20 MHz with the
// bare bus and with a card's programming and access times) and, under
// callgrind, in x86-64 instructions executed inside the file system.
//
//   fsio_bench [--json] [--svg FILE] [--no-instructions] [--only ID,ID...]
//
// Volumes are made by mkfs.fat (FAT32 512 MiB with 4 KiB clusters, FAT16
// 32 MiB with 2 KiB clusters) and held on sparse memory cards; every workload
// starts from a freshly mounted volume and is checked afterwards, outside the
// counting. Exit status 0 when every check passed, 1 when one failed.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench.hpp"

namespace fsio::bench {

// ---------------------------------------------------------------- reference figures

namespace {

// One row of the peer library's figures per workload and phase. An empty phase means the whole
// workload. Zero FAT16 sector counts mean "not measured" (tested in reference_for). A zero payload
// or instruction figure is left out wherever it is printed.
struct ReferenceRow {
  const char* id;
  const char* phase;
  std::uint64_t fat32_reads, fat32_writes;
  double payload_percent;
  std::uint64_t instructions_o2;  // x86-64, gcc 12 -O2
  std::uint64_t fat16_reads, fat16_writes;
  std::uint64_t instructions_o3;  // x86-64, gcc 12 -O3 (0: not measured)
};

// The peer library with one shared sector buffer and 8.3 names, on the same
// workloads (FAT32 figures; FAT16 sector counts where measured). Its W3 at
// -O3 worked in directory D, as this bench's W3 does.
constexpr ReferenceRow kReference[] = {
    {"W1-512", "", 9, 2065, 96.3, 341793, 9, 2064, 307159},
    {"W1-100", "", 262, 2567, 70.6, 1742812, 518, 3078, 1540136},
    {"W1-32K", "", 9, 2065, 96.3, 85985, 9, 2064, 86967},
    {"W2-512", "", 2052, 0, 97.5, 251210, 2052, 0, 218325},
    {"W2-100", "", 2304, 0, 86.9, 1473603, 2560, 0, 1308905},
    {"W3", "", 4752, 424, 0, 3701607, 5193, 426, 2324749},
    {"W3", "mkdir", 3, 13, 0, 0, 0, 0, 0},
    {"W3", "create 200", 3084, 211, 0, 0, 0, 0, 0},
    {"W3", "list", 15, 0, 0, 0, 0, 0, 0},
    {"W3", "delete 200", 1650, 200, 0, 0, 0, 0, 0},
    {"W4", "", 22, 45, 0, 9580, 21, 29, 8516},
    {"W5", "", 741, 1001, 56.0, 7356382, 730, 1001, 7833872},
    // With long names on (UTF-8 names, one static name buffer).
    {"W6", "", 23847, 2105, 0, 40511907, 26222, 1712, 0},
    {"W6", "mkdir", 3, 13, 0, 2085, 3, 8, 0},
    {"W6", "create 200", 14093, 1267, 0, 21981110, 15505, 1079, 0},
    {"W6", "list", 43, 0, 0, 395422, 48, 0, 0},
    {"W6", "open + read 200", 4665, 0, 0, 13462658, 5137, 0, 0},
    {"W6", "remove 200", 5043, 825, 0, 4670632, 5529, 625, 0},
};

}  // namespace

// The optimisation level is a build-time string, passed in through the FSIO_BENCH_OPT_LEVEL macro.
const char* library_opt_level() { return FSIO_BENCH_OPT_LEVEL; }

// The peer's instruction counts exist only at -O2 and -O3. At any other level, reference_for gives
// no instruction figure, so there is nothing unlike to compare against.
bool reference_has_level() {
  return std::strcmp(FSIO_BENCH_OPT_LEVEL, "-O2") == 0 || std::strcmp(FSIO_BENCH_OPT_LEVEL, "-O3") == 0;
}

// This is a linear search that returns the first row whose id and phase both match. FAT32 gets
// sectors, payload share and instructions. Any other volume name gets the FAT16 sector counts
// only, or nullopt when both are zero. For example, ("W3", "list", "FAT16") finds reads 0 and
// writes 0, so it returns nothing. ("W2-512", "", "FAT16") returns 2052 / 0, because only the
// writes are zero.
std::optional<Reference> reference_for(const std::string& id, const std::string& phase, const std::string& volume) {
  for (const ReferenceRow& row : kReference) {
    if (id != row.id || phase != row.phase) continue;
    Reference r;
    if (volume == "FAT32") {
      r.reads = row.fat32_reads;
      r.writes = row.fat32_writes;
      r.payload_percent = row.payload_percent;
      // Only at the level this library is built at: like for like.
      const bool o3 = std::strcmp(FSIO_BENCH_OPT_LEVEL, "-O3") == 0;
      // Worked figures for W1-512: 307159 at -O3, 341793 at -O2, 0 at any other level. The W6 rows
      // carry 0 at -O3, and print_row and json_reference omit a zero.
      r.instructions = !reference_has_level() ? 0 : o3 ? row.instructions_o3 : row.instructions_o2;
    } else {
      if (row.fat16_reads == 0 && row.fat16_writes == 0) return std::nullopt;
      r.reads = row.fat16_reads;
      r.writes = row.fat16_writes;
    }
    return r;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- callgrind

namespace {

// rfind starting at position 0 can only match at the very start, so this is a prefix test that
// never scans the rest of the string.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Calls the workloads make into the file system.
bool is_fs_call(const std::string& name) {
  // The public calls have C linkage: their names come without a parameter list.
  return starts_with(name, "FS") || starts_with(name, "FindFirst") || starts_with(name, "FindNext");
}
// What the file system calls below itself: the media driver and the clock.
bool is_below_fs(const std::string& name) {
  // The driver and clock functions are matched by prefix, so any helper with the same prefix
  // counts as below the file system too.
  return starts_with(name, "ZAVO_SDSPI_") || starts_with(name, "board::rtcc_");
}
// Any function in the bench namespace counts as the workload side of a call.
bool is_bench(const std::string& name) { return name.find("fsio::bench") != std::string::npos; }

// Inclusive cost of the calls from the workloads into the file system minus
// the cost of the calls from the file system into the driver and the clock.
std::uint64_t fs_cost_of_dump(std::istream& in, std::string* label) {
  // Callgrind compresses names: the first mention is "(12) name" and later ones are just "(12)".
  // resolve records the mapping on a first mention and looks it up otherwise. An id never defined
  // resolves to an empty string, which none of the predicates match. Values that do not start with
  // '(' are returned unchanged.
  std::unordered_map<std::string, std::string> names;  // "(12)" -> name
  auto resolve = [&names](const std::string& value) {
    if (value.empty() || value[0] != '(') return value;
    const std::size_t close = value.find(')');
    const std::string id = value.substr(0, close + 1);
    if (close + 1 < value.size()) {
      std::string name = value.substr(close + 1);
      if (!name.empty() && name[0] == ' ') name.erase(0, 1);
      names[id] = name;
      return name;
    }
    return names[id];
  };
  std::string line, fn, cfn;
  std::int64_t fs = 0, below = 0;
  bool cost_of_call = false;
  // This is a small state machine. "fn=" sets the caller and "cfn=" sets the callee. A "calls="
  // line marks the next line as that call's inclusive cost, taken from its last space-separated
  // field. The "desc: Trigger: Client Request:" line carries the dump's label.
  while (std::getline(in, line)) {
    if (cost_of_call) {
      cost_of_call = false;
      const std::size_t space = line.find_last_of(' ');
      const std::int64_t cost = std::strtoll(line.c_str() + space + 1, nullptr, 10);
      // Only calls made directly from bench code into the public entry points are summed. Calls
      // between file-system functions are already inside those inclusive costs, so adding them
      // would count them twice.
      if (is_bench(fn) && is_fs_call(cfn)) fs += cost;
      // Callers that are themselves driver or clock code are excluded, because their inner calls
      // are already inside the outer driver call's inclusive cost. Calls made by the bench
      // straight into the driver are likewise never subtracted.
      if (!is_bench(fn) && !is_below_fs(fn) && is_below_fs(cfn)) below += cost;
      continue;
    }
    if (starts_with(line, "fn=")) {
      fn = resolve(line.substr(3));
    } else if (starts_with(line, "cfn=")) {
      cfn = resolve(line.substr(4));
    } else if (starts_with(line, "calls=")) {
      cost_of_call = true;
    } else if (starts_with(line, "desc: Trigger: Client Request: ")) {
      *label = line.substr(std::strlen("desc: Trigger: Client Request: "));
    }
  }
  // The result is clamped at zero, since the subtraction is signed. For example, fs 1,000,000 and
  // below 300,000 give 700,000; fs 100 and below 250 give 0.
  return fs > below ? static_cast<std::uint64_t>(fs - below) : 0;
}

}  // namespace

// Each "cg.out*" file in the directory is read as one dump, keyed by its label. A missing
// directory yields an empty map.
std::unordered_map<std::string, std::uint64_t> read_callgrind_costs(const std::string& dir) {
  std::unordered_map<std::string, std::uint64_t> costs;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return costs;
  while (const dirent* e = ::readdir(d)) {
    if (!starts_with(e->d_name, "cg.out")) continue;
    std::ifstream in(dir + "/" + e->d_name);
    std::string label;
    const std::uint64_t cost = fs_cost_of_dump(in, &label);
    // Dumps without a label are dropped. If two dumps share a label, the one read later wins, and
    // readdir order is unspecified.
    if (!label.empty()) costs[label] = cost;
  }
  ::closedir(d);
  return costs;
}

namespace {

// Runs this program under callgrind on the same workloads; false when valgrind
// is missing or the run failed.
bool measure_instructions(const std::vector<std::string>& only, std::vector<Result>* results, std::string* note) {
  // std::system returns non-zero when the shell cannot find valgrind, so nothing is attempted
  // without it.
  if (std::system("command -v valgrind >/dev/null 2>&1") != 0) {
    *note = "valgrind not installed: no instruction counts";
    return false;
  }
  // mkdtemp rewrites the XXXXXX in place, which is why this is a writable array rather than a
  // string literal.
  char dir[] = "/tmp/fsio_bench_cg_XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    *note = "no temporary directory for callgrind";
    return false;
  }
  char self[4096] = {};
  // readlink writes no terminating NUL. The zeroed buffer, read into at most size minus 1 bytes,
  // keeps the path terminated.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  // This returns false without setting a note, so main prints nothing about it.
  if (n <= 0) return false;
  // With instrumentation and collection off at start, callgrind counts nothing until the run under
  // it switches them on. The child's dumps land in dir as files beginning "cg.out", which is the
  // prefix read_callgrind_costs looks for.
  std::string command = std::string("valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no "
                                    "--callgrind-out-file=") +
                        dir + "/cg.out " + self + " --callgrind-child";
  if (!only.empty()) {
    command += " --only ";
    // The selection is rejoined with commas for the child. For example, {"W1-512", "W3"} becomes "
    // --only W1-512,W3".
    for (std::size_t i = 0; i < only.size(); ++i) command += (i ? "," : "") + only[i];
  }
  // The child's output goes to a log inside the temporary directory, so its report never mixes
  // with this one. The log is deleted together with the dumps.
  command += std::string(" >") + dir + "/log 2>&1";
  std::fprintf(stderr, "bench: counting instructions under callgrind (takes a few minutes)...\n");
  const int status = std::system(command.c_str());
  // The costs must be read before the directory is removed on the next line.
  const auto costs = read_callgrind_costs(dir);
  std::system((std::string("rm -rf ") + dir).c_str());
  // Failure means either a non-zero exit status or no labelled dump at all. In that case the
  // results keep no instruction counts.
  if (status != 0 || costs.empty()) {
    *note = "the callgrind run failed: " + command;
    return false;
  }
  // Dumps are matched by label "volume/id/phase", e.g. "FAT32/W3/mkdir". A phase with no matching
  // dump keeps has_instructions false.
  for (Result& r : *results) {
    for (PhaseResult& p : r.phases) {
      auto it = costs.find(r.volume + "/" + r.id + "/" + p.name);
      if (it == costs.end()) continue;
      p.plain.instructions = it->second;
      p.plain.has_instructions = true;
    }
  }
  return true;
}

// ---------------------------------------------------------------- reports

constexpr double kBusHz = 20e6;
// Single-block reads cost 524 bus bytes per 512 payload bytes at best.
constexpr double kCeilingPercent = 512.0 * 100.0 / 524.0;

// Sums the plain instruction counts over every phase of the workload.
std::uint64_t instructions_of(const Result& r) {
  std::uint64_t sum = 0;
  for (const auto& p : r.phases) sum += p.plain.instructions;
  return sum;
}
// True only when every phase was measured and there is at least one phase. A result with no phases
// reports false.
bool has_instructions(const Result& r) {
  for (const auto& p : r.phases) {
    if (!p.plain.has_instructions) return false;
  }
  return !r.phases.empty();
}
// Returns the payload share of the plain total's bus bytes, or 0 when no bus bytes were counted.
// For example, 512 payload bytes over 524 bus bytes gives 97.7%, the ceiling.
double payload_percent(const Result& r) {
  const Counts c = r.plain_total();
  return c.bus_bytes == 0 ? 0 : 100.0 * static_cast<double>(r.payload_bytes) / static_cast<double>(c.bus_bytes);
}
// Decimal megabytes per simulated second. For example, 1,048,576 bytes in 500,000,000 ns gives
// 2.10. Zero time gives 0 instead of dividing by zero.
double mbps(std::uint64_t payload, std::uint64_t ns) {
  return ns == 0 ? 0 : static_cast<double>(payload) / (static_cast<double>(ns) / 1e9) / 1e6;
}

// Rows without payload show elapsed time instead. For example, 2,500,000 ns becomes "2.5 ms".
std::string speed_cell(std::uint64_t payload, std::uint64_t ns) {
  char cell[32];
  if (payload != 0) {
    std::snprintf(cell, sizeof cell, "%.2f MB/s", mbps(payload, ns));
  } else {
    std::snprintf(cell, sizeof cell, "%.1f ms", static_cast<double>(ns) / 1e6);
  }
  return cell;
}

// A comma goes before each digit, other than the first, whose remaining digit count is a multiple
// of three. For example, 1234567 becomes "1,234,567".
std::string grouped(std::uint64_t v) {
  const std::string digits = std::to_string(v);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// For example, 3701607 becomes "3.70 M" and 9580 becomes "9.6 k".
std::string millions(std::uint64_t v) {
  char cell[32];
  if (v >= 1000000) {
    std::snprintf(cell, sizeof cell, "%.2f M", static_cast<double>(v) / 1e6);
  } else {
    std::snprintf(cell, sizeof cell, "%.1f k", static_cast<double>(v) / 1e3);
  }
  return cell;
}

// The column widths match the header printed in print_table. The peer cell reads "reads / writes[,
// payload%][, instructions]", with zero figures omitted. For example, W1-512 on FAT32 at -O2 gives
// "9 / 2,065, 96.3%, 341.8 k".
void print_row(const std::string& name, const Counts& plain, const Counts& realistic, std::uint64_t payload,
               const std::string& share, const std::string& instr, const std::optional<Reference>& ref) {
  std::string ref_cell = "-";
  if (ref) {
    ref_cell = grouped(ref->reads) + " / " + grouped(ref->writes);
    if (ref->payload_percent > 0) {
      char p[16];
      std::snprintf(p, sizeof p, ", %.1f%%", ref->payload_percent);
      ref_cell += p;
    }
    if (ref->instructions > 0) ref_cell += ", " + millions(ref->instructions);
  }
  std::printf("%-48s %7s %7s %10s %7s %11s %11s %9s | %s\n", name.c_str(), grouped(plain.reads).c_str(),
              grouped(plain.writes).c_str(), grouped(plain.bus_bytes).c_str(), share.c_str(),
              speed_cell(payload, plain.elapsed_ns).c_str(), speed_cell(payload, realistic.elapsed_ns).c_str(),
              instr.c_str(), ref_cell.c_str());
}

// Prints one block per volume, listing the results in their stored order, filtered by volume name.
// Skipped workloads get one line. Workloads with more than one phase get indented phase rows, each
// with its own reference looked up by phase name.
void print_table(const std::vector<Volume>& volumes, const std::vector<Result>& results) {
  std::printf("Sector transfers at the card, bus bytes with single-block framing, simulated time at %.0f MHz\n"
              "(\"bus\": the bare bus; \"card\": 300 us programming per single-block write, 60 us per block of a\n"
              "multi-block write, 100 us read access). Instructions: x86-64, inside the file system, under callgrind.\n",
              kBusHz / 1e6);
  if (reference_has_level()) {
    std::printf("Both sides at the same optimisation level: this library built with %s, the peer's instructions\n"
                "taken at %s (gcc 12).\n",
                library_opt_level(), library_opt_level());
  } else {
    std::printf("This library is built with %s; the peer's instructions were taken at -O2 and -O3 only, so\n"
                "none are set beside these.\n",
                library_opt_level());
  }
  for (const Volume& v : volumes) {
    std::printf("\n%s (mkfs.fat)\n", v.title.c_str());
    std::printf("%-48s %7s %7s %10s %7s %11s %11s %9s | %s\n", "workload", "reads", "writes", "bus bytes",
                "payload", "bus", "card", "instr", "peer: reads / writes, payload, instr");
    for (const Result& r : results) {
      if (r.volume != v.name) continue;
      const std::string name = r.id + " " + r.label;
      if (r.skipped) {
        std::printf("%-48s skipped: %s\n", name.c_str(), r.note.c_str());
        continue;
      }
      char share[16] = "-";
      if (r.payload_bytes != 0) std::snprintf(share, sizeof share, "%.1f%%", payload_percent(r));
      // Workloads whose id begins with "DRV" always show "-" for instructions, even when counts
      // were gathered.
      const bool driver_only = r.id.rfind("DRV", 0) == 0;
      const std::string instr = has_instructions(r) && !driver_only ? millions(instructions_of(r)) : "-";
      print_row(name, r.plain_total(), r.realistic_total(), r.payload_bytes, share, instr,
                reference_for(r.id, "", r.volume));
      if (r.phases.size() > 1) {
        for (const PhaseResult& p : r.phases) {
          print_row("  " + p.name, p.plain, p.realistic, 0, "-",
                    p.plain.has_instructions ? millions(p.plain.instructions) : "-",
                    reference_for(r.id, p.name, r.volume));
        }
      }
      // The failed check's note is printed under the rows it belongs to.
      if (!r.check_ok) std::printf("  CHECK FAILED: %s\n", r.note.c_str());
    }
  }
}

// Only the quote and the backslash are escaped.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Emits bare key-value pairs without braces, so callers can splice them into a larger object. The
// speed keys appear only with payload, and instructions only when measured.
std::string json_counts(const Counts& plain, const Counts& realistic, std::uint64_t payload) {
  std::ostringstream o;
  o << "\"reads\": " << plain.reads << ", \"writes\": " << plain.writes << ", \"bus_bytes\": " << plain.bus_bytes
    << ", \"seconds_bus\": " << static_cast<double>(plain.elapsed_ns) / 1e9
    << ", \"seconds_card\": " << static_cast<double>(realistic.elapsed_ns) / 1e9;
  if (payload != 0) {
    o << ", \"mb_per_s_bus\": " << mbps(payload, plain.elapsed_ns)
      << ", \"mb_per_s_card\": " << mbps(payload, realistic.elapsed_ns);
  }
  if (plain.has_instructions) o << ", \"instructions\": " << plain.instructions;
  return o.str();
}

// Reference objects omit the payload and instruction keys when these are zero, mirroring the
// table's peer cell.
std::string json_reference(const std::optional<Reference>& ref) {
  if (!ref) return "null";
  std::ostringstream o;
  o << "{\"reads\": " << ref->reads << ", \"writes\": " << ref->writes;
  if (ref->payload_percent > 0) o << ", \"payload_percent\": " << ref->payload_percent;
  if (ref->instructions > 0) o << ", \"instructions\": " << ref->instructions;
  o << "}";
  return o.str();
}

// The JSON is assembled by hand. Commas are placed with the first flag for workloads and with the
// last-index test for volumes.
void print_json(const std::vector<Volume>& volumes, const std::vector<Result>& results) {
  std::printf("{\n  \"bus_hz\": %.0f,\n  \"ceiling_payload_percent\": %.2f,\n  \"optimisation_level\": %s,\n"
              "  \"volumes\": [\n",
              kBusHz, kCeilingPercent, json_string(library_opt_level()).c_str());
  for (std::size_t vi = 0; vi < volumes.size(); ++vi) {
    const Volume& v = volumes[vi];
    std::printf("    {\"name\": %s, \"title\": %s, \"workloads\": [\n", json_string(v.name).c_str(),
                json_string(v.title).c_str());
    bool first = true;
    for (const Result& r : results) {
      if (r.volume != v.name) continue;
      std::printf("%s      {\"id\": %s, \"label\": %s, \"payload_bytes\": %llu, \"skipped\": %s, \"check_ok\": %s, "
                  "\"note\": %s",
                  first ? "" : ",\n", json_string(r.id).c_str(), json_string(r.label).c_str(),
                  static_cast<unsigned long long>(r.payload_bytes), r.skipped ? "true" : "false",
                  r.check_ok ? "true" : "false", json_string(r.note).c_str());
      first = false;
      if (!r.skipped) {
        // The total's instruction fields are replaced with the phase sum and the all-phases flag.
        // As a result, a workload reports instructions only when every one of its phases was
        // counted.
        Counts total = r.plain_total();
        total.has_instructions = has_instructions(r);
        total.instructions = instructions_of(r);
        std::printf(", %s", json_counts(total, r.realistic_total(), r.payload_bytes).c_str());
        if (r.payload_bytes != 0) std::printf(", \"payload_percent\": %.2f", payload_percent(r));
        std::printf(", \"reference\": %s", json_reference(reference_for(r.id, "", r.volume)).c_str());
        if (r.phases.size() > 1) {
          std::printf(", \"phases\": [");
          for (std::size_t i = 0; i < r.phases.size(); ++i) {
            const PhaseResult& p = r.phases[i];
            std::printf("%s{\"name\": %s, %s, \"reference\": %s}", i ? ", " : "", json_string(p.name).c_str(),
                        json_counts(p.plain, p.realistic, 0).c_str(),
                        json_reference(reference_for(r.id, p.name, r.volume)).c_str());
          }
          std::printf("]");
        }
      }
      std::printf("}");
    }
    std::printf("\n    ]}%s\n", vi + 1 < volumes.size() ? "," : "");
  }
  std::printf("  ]\n}\n");
}

// Bars of payload share per data workload and volume, the peer's figures as
// marks, and the single-block ceiling as a line.
bool write_svg(const std::string& path, const std::vector<Volume>& volumes, const std::vector<Result>& results) {
  // One bar per data workload and volume. The peer's share is 0 when the peer has no figure, and
  // then no mark is drawn.
  struct Bar {
    std::string id;
    std::string volume;
    double ours;
    double peer;  // 0: none
  };
  std::vector<Bar> bars;
  for (const Volume& v : volumes) {
    for (const Result& r : results) {
      // Skipped workloads and those without payload have no share to plot.
      if (r.volume != v.name || r.skipped || r.payload_bytes == 0) continue;
      const auto ref = reference_for(r.id, "", r.volume);
      bars.push_back(Bar{r.id, v.name, payload_percent(r), ref ? ref->payload_percent : 0});
    }
  }
  // The plot widens with the number of bars. For example, 10 bars give plot_w = 10 × 50 + 14 = 514
  // and a total width of 60 + 514 + 200 = 774.
  const int left = 60, top = 40, plot_h = 300, bar_w = 36, gap = 14;
  const int plot_w = static_cast<int>(bars.size()) * (bar_w + gap) + gap;
  const int width = left + plot_w + 200, height = top + plot_h + 50;
  // SVG y grows downward. 100% maps to y 40, 0% maps to 340, and 50% maps to 190.
  auto y_of = [&](double percent) { return top + plot_h - percent / 100.0 * plot_h; };
  std::ofstream o(path);
  if (!o) return false;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
    << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  o << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  o << "<text x=\"" << left << "\" y=\"20\" font-size=\"14\">Payload share of bus bytes per workload</text>\n";
  for (int p = 0; p <= 100; p += 20) {
    o << "<line x1=\"" << left << "\" x2=\"" << left + plot_w << "\" y1=\"" << y_of(p) << "\" y2=\"" << y_of(p)
      << "\" stroke=\"#ddd\"/>\n";
    o << "<text x=\"" << left - 6 << "\" y=\"" << y_of(p) + 4 << "\" text-anchor=\"end\">" << p << "%</text>\n";
  }
  for (std::size_t i = 0; i < bars.size(); ++i) {
    // For example, the first bar starts at x 74 and the second at 124.
    const double x = left + gap + static_cast<double>(i) * (bar_w + gap);
    const Bar& b = bars[i];
    o << "<rect x=\"" << x << "\" y=\"" << y_of(b.ours) << "\" width=\"" << bar_w << "\" height=\""
      << y_of(0) - y_of(b.ours) << "\" fill=\"#4a78b5\"/>\n";
    // The label is rounded half up by truncation after adding 0.5. For example, 96.5 prints as 97.
    o << "<text x=\"" << x + bar_w / 2.0 << "\" y=\"" << y_of(b.ours) - 3 << "\" text-anchor=\"middle\">"
      << static_cast<int>(b.ours + 0.5) << "</text>\n";
    if (b.peer > 0) {
      o << "<line x1=\"" << x - 3 << "\" x2=\"" << x + bar_w + 3 << "\" y1=\"" << y_of(b.peer) << "\" y2=\""
        << y_of(b.peer) << "\" stroke=\"#d0502a\" stroke-width=\"3\"/>\n";
    }
    o << "<text x=\"" << x + bar_w / 2.0 << "\" y=\"" << y_of(0) + 14 << "\" text-anchor=\"middle\" font-size=\"9\">"
      << b.id << "</text>\n";
    o << "<text x=\"" << x + bar_w / 2.0 << "\" y=\"" << y_of(0) + 26 << "\" text-anchor=\"middle\" font-size=\"9\">"
      << b.volume << "</text>\n";
  }
  // The ceiling line sits at kCeilingPercent, 512 / 524 of the bus bytes.
  o << "<line x1=\"" << left << "\" x2=\"" << left + plot_w << "\" y1=\"" << y_of(kCeilingPercent) << "\" y2=\""
    << y_of(kCeilingPercent) << "\" stroke=\"black\" stroke-dasharray=\"6,4\"/>\n";
  const int lx = left + plot_w + 16;
  o << "<rect x=\"" << lx << "\" y=\"" << top << "\" width=\"14\" height=\"10\" fill=\"#4a78b5\"/><text x=\""
    << lx + 20 << "\" y=\"" << top + 10 << "\">this library</text>\n";
  o << "<line x1=\"" << lx << "\" x2=\"" << lx + 14 << "\" y1=\"" << top + 25 << "\" y2=\"" << top + 25
    << "\" stroke=\"#d0502a\" stroke-width=\"3\"/><text x=\"" << lx + 20 << "\" y=\"" << top + 29
    << "\">peer library (FAT32)</text>\n";
  o << "<line x1=\"" << lx << "\" x2=\"" << lx + 14 << "\" y1=\"" << top + 45 << "\" y2=\"" << top + 45
    << "\" stroke=\"black\" stroke-dasharray=\"6,4\"/><text x=\"" << lx + 20 << "\" y=\"" << top + 49
    << "\">single-block ceiling 97.7%</text>\n";
  o << "</svg>\n";
  // Reports the stream's state after all the writes, so a failed write also returns false.
  return static_cast<bool>(o);
}

// Empty items are dropped. For example, "W1,,W3," gives {"W1", "W3"}.
std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

}  // namespace
}  // namespace fsio::bench

// Parses the flags, builds both volumes, and runs every workload on each. Then it counts
// instructions in a second run under callgrind, prints the table or JSON, writes the chart, and
// sets the exit status from the checks.
int main(int argc, char** argv) {
  using namespace fsio::bench;
  bool json = false, instructions = true, child = false;
  std::string svg;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--svg" && i + 1 < argc) {
      svg = argv[++i];
    } else if (a == "--no-instructions") {
      instructions = false;
    } else if (a == "--only" && i + 1 < argc) {
      only = split_commas(argv[++i]);
    } else if (a == "--callgrind-child") {
      child = true;
    } else {
      std::fprintf(stderr, "usage: fsio_bench [--json] [--svg FILE] [--no-instructions] [--only ID,ID...]\n");
      return 2;
    }
  }

  std::vector<Volume> volumes;
  // FAT32 comes first, then FAT16. If either volume cannot be made, the bench prints why and exits
  // 0 with no report, so a missing tool does not count as a failed check.
  for (int fat : {32, 16}) {
    std::string error;
    auto v = make_volume(fat, &error);
    if (!v) {
      std::fprintf(stderr, "bench: %s; skipped\n", error.c_str());
      return 0;
    }
    volumes.push_back(*v);
  }

  RunOptions options;
  options.only = only;
  options.callgrind_child = child;
  std::vector<Result> results;
  for (const Volume& v : volumes) {
    auto r = run_workloads(v, options);
    results.insert(results.end(), r.begin(), r.end());
  }
  // The callgrind child only runs the workloads. It prints no report and never starts callgrind
  // itself, and the parent reads its dumps.
  if (child) return 0;

  std::string instruction_note;
  // A failed or missing count is not fatal. The note goes to stderr, so stdout holds only the
  // table or JSON.
  if (instructions) (void)measure_instructions(only, &results, &instruction_note);
  if (!instruction_note.empty()) std::fprintf(stderr, "bench: %s\n", instruction_note.c_str());

  if (json) {
    print_json(volumes, results);
  } else {
    print_table(volumes, results);
  }
  if (!svg.empty()) {
    if (write_svg(svg, volumes, results)) {
      std::fprintf(stderr, "bench: chart in %s\n", svg.c_str());
    } else {
      std::fprintf(stderr, "bench: cannot write %s\n", svg.c_str());
    }
  }
  bool all_ok = true;
  // Any single failed check makes the exit status 1.
  for (const Result& r : results) all_ok = all_ok && r.check_ok;
  return all_ok ? 0 : 1;
}
