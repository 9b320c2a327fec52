// The SD driver against the card model: initialisation of every card type,
// sector transfers, and the driver's reaction to card faults.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "SD-SPI.hpp"
#include "SD-SPI_internal.hpp"
#include "card_model.hpp"
#include "host_board.hpp"

namespace {

using sim::CardType;

std::array<BYTE, 512> pattern(unsigned seed) {
  std::array<BYTE, 512> b{};
  for (unsigned i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(i * 7 + seed * 13 + (i >> 8));
  return b;
}

class Media : public ::testing::Test {
 protected:
  void SetUp() override { host::reset_board(); }

  sim::CardModel& insert(CardType type, std::uint64_t sectors = 8192) {
    sim::CardModel& card = host::attach_memory_card(type, sectors);
    host::reset_board();
    return card;
  }

  MEDIA_INFORMATION* init() {
    ZAVO_SDSPI_InitIO();
    return ZAVO_SDSPI_MediaInitialize();
  }
};

struct TypeCase {
  CardType type;
  std::uint64_t sectors;
  BYTE mode;
  DWORD final_lba;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << sim::card_type_name(c.type) << " " << c.sectors; }

class MediaTypes : public Media, public ::testing::WithParamInterface<TypeCase> {};

// Every card type initialises with its addressing mode and capacity, and
// sectors round-trip through the card at the right card address.
TEST_P(MediaTypes, InitialisesAndRoundTrips) {
  const TypeCase& c = GetParam();
  sim::CardModel& card = insert(c.type, c.sectors);
  MEDIA_INFORMATION* info = init();
  ASSERT_EQ(info->errorCode, MEDIA_NO_ERROR);
  EXPECT_EQ(info->validityFlags.bits.sectorSize, 1);
  EXPECT_EQ(info->sectorSize, 512);
  EXPECT_EQ(gSDMode, c.mode);
  EXPECT_EQ(ZAVO_SDSPI_ReadCapacity(), c.final_lba);
  EXPECT_EQ(ZAVO_SDSPI_ReadSectorSize(), 512);
  EXPECT_EQ(host::pins().spi_clock_hz(), 20000000u);
  EXPECT_TRUE(host::pins().chip_select_high());

  auto data = pattern(3);
  const DWORD last = static_cast<DWORD>(c.sectors - 1);
  for (DWORD sector : {DWORD{1}, DWORD{77}, last}) {
    ASSERT_EQ(ZAVO_SDSPI_SectorWrite(sector, data.data(), 0), TRUE) << sector;
    std::array<BYTE, 512> back{};
    ASSERT_TRUE(card.read_sector(sector, back.data()));
    EXPECT_EQ(back, data);
    std::array<BYTE, 512> via_bus{};
    ASSERT_EQ(ZAVO_SDSPI_SectorRead(sector, via_bus.data()), TRUE);
    EXPECT_EQ(via_bus, data);
    EXPECT_TRUE(host::pins().chip_select_high());
    data[0] ^= 0x5A;
  }
  EXPECT_TRUE(card.control().protocol_errors.empty()) << card.control().protocol_errors.front();
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, MediaTypes,
    ::testing::Values(TypeCase{CardType::sdhc, 15523840, 1, 0xECDFFF},  // the 8 GB CSD example
                      TypeCase{CardType::sdhc_acmd41, 8192, 1, 8191},
                      TypeCase{CardType::sdsc, 8192, 0, 8191},
                      TypeCase{CardType::sdv1, 4096, 0, 4095},
                      TypeCase{CardType::mmc, 8192, 0, 8191}),
    [](const auto& param_info) {
      std::string n = sim::card_type_name(param_info.param.type);
      for (auto& ch : n) if (ch == '-') ch = '_';
      return n;
    });

}  // namespace
