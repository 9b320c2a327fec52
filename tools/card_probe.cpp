// card_probe: brings up simulated cards through the SD driver and prints what
// the driver found and what it cost on the bus.
//
//   card_probe            every card type on a sparse memory card
//   card_probe --board    the card the PC board attaches (CARD_IMAGE, CARD_TYPE)
//
// Exit status 0 when every card initialised and a sector round trip (on the
// memory cards only; an image file is only read) came back intact.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SD-SPI.hpp"
#include "SD-SPI_internal.hpp"
#include "card_model.hpp"
#include "host_board.hpp"

namespace {

struct Sample {
  sim::CardType type;
  std::uint64_t sectors;
};

constexpr Sample kSamples[] = {
    {sim::CardType::sdhc, 15523840},        // 8 GB
    {sim::CardType::sdhc_acmd41, 7761920},  // 4 GB
    {sim::CardType::sdsc, 3862528},         // 2 GB
    {sim::CardType::sdv1, 1048576},         // 512 MB
    {sim::CardType::mmc, 262144},           // 128 MB
};

void print_bus() {
  const host::BusStats s = host::bus_stats();
  std::printf("  bus: %llu bytes, %.6f s simulated, SPI clock %.1f MHz\n",
              static_cast<unsigned long long>(s.bytes), s.seconds(), host::pins().spi_clock_hz() / 1e6);
  std::printf("  commands:");
  for (std::size_t n = 0; n < s.commands.size(); ++n) {
    if (s.commands[n] == 0) continue;
    if (n >= sim::kAppCommandOffset) {
      std::printf(" ACMD%zu x%llu", n - sim::kAppCommandOffset, static_cast<unsigned long long>(s.commands[n]));
    } else {
      std::printf(" CMD%zu x%llu", n, static_cast<unsigned long long>(s.commands[n]));
    }
  }
  std::printf("\n  sectors: %llu read, %llu written\n", static_cast<unsigned long long>(s.sectors_read),
              static_cast<unsigned long long>(s.sectors_written));
}

// Initialises the card in the slot and reports it; `round_trip` also writes
// and reads back sector 1 (memory cards only).
bool probe(const char* label, bool round_trip) {
  std::printf("%s:", label);
  ZAVO_SDSPI_InitIO();
  if (ZAVO_SDSPI_MediaDetect() == 0) {
    std::printf(" no card in the slot\n");
    return false;
  }
  const MEDIA_INFORMATION* info = ZAVO_SDSPI_MediaInitialize();
  if (info->errorCode != MEDIA_NO_ERROR) {
    std::printf(" initialisation failed (error %u)\n", static_cast<unsigned>(info->errorCode));
    print_bus();
    return false;
  }
  const std::uint64_t capacity = std::uint64_t{ZAVO_SDSPI_ReadCapacity()} + 1;
  std::printf(" %s addressing, %llu sectors of %u bytes (%.1f MiB)\n", gSDMode ? "block" : "byte",
              static_cast<unsigned long long>(capacity), static_cast<unsigned>(info->sectorSize),
              static_cast<double>(capacity) / 2048.0);
  bool ok = true;
  static BYTE sector[512];
  if (round_trip) {
    for (int i = 0; i < 512; ++i) sector[i] = static_cast<BYTE>(i * 31 + 7);
    static BYTE back[512];
    ok = ZAVO_SDSPI_SectorWrite(1, sector, 0) == TRUE && ZAVO_SDSPI_SectorRead(1, back) == TRUE &&
         std::memcmp(sector, back, sizeof back) == 0;
    std::printf("  sector 1 written and read back: %s\n", ok ? "ok" : "FAILED");
  } else {
    ok = ZAVO_SDSPI_SectorRead(0, sector) == TRUE;
    std::printf("  sector 0 read: %s%s\n", ok ? "ok" : "FAILED",
                ok && sector[510] == 0x55 && sector[511] == 0xAA ? " (boot signature present)" : "");
  }
  print_bus();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && std::strcmp(argv[1], "--board") != 0)) {
    std::fprintf(stderr, "usage: card_probe [--board]\n");
    return 2;
  }
  std::printf("SD card driver over SPI on the simulated board (40 MHz peripheral bus)\n");
  if (argc == 2) {
    // The board attaches CARD_IMAGE as CARD_TYPE at its first operation.
    const char* image = std::getenv("CARD_IMAGE");
    const char* type = std::getenv("CARD_TYPE");
    std::string label = std::string(type && *type ? type : "sdhc") + " card " + (image ? image : "(none)");
    return probe(label.c_str(), false) ? 0 : 1;
  }
  bool all_ok = true;
  for (const Sample& s : kSamples) {
    host::attach_memory_card(s.type, s.sectors);
    host::reset_board();
    all_ok = probe(sim::card_type_name(s.type), true) && all_ok;
  }
  host::detach_card();
  host::reset_board();
  const bool empty_slot_seen = !probe("none", false);
  return all_ok && empty_slot_seen ? 0 : 1;
}
