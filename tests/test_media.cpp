// The SD driver against the card model: initialisation of every card type,
// sector transfers, and the driver's reaction to card faults.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <vector>

#include "SD-SPI.hpp"
#include "SD-SPI_internal.hpp"
#include "card_model.hpp"
#include "board_spi.hpp"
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

// Bytes the firmware sent (and what came back) while chip select was low.
std::vector<host::BusByte> selected_bytes() {
  std::vector<host::BusByte> out;
  for (const auto& b : host::bus_log()) {
    if (b.selected) out.push_back(b);
  }
  return out;
}

std::vector<BYTE> sent(const std::vector<host::BusByte>& bytes, std::size_t from, std::size_t count) {
  std::vector<BYTE> out;
  for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) out.push_back(bytes[i].out);
  return out;
}

TEST_F(Media, CommandFramesAreByteExact) {
  insert(CardType::sdhc);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  host::start_bus_log();
  (void)SendMMCCmd(GO_IDLE_STATE, 0);
  EXPECT_EQ(sent(selected_bytes(), 0, 6), (std::vector<BYTE>{0x40, 0x00, 0x00, 0x00, 0x00, 0x95}));
  host::start_bus_log();
  (void)SendMMCCmd(SEND_IF_COND, 0x1AA);
  EXPECT_EQ(sent(selected_bytes(), 0, 6), (std::vector<BYTE>{0x48, 0x00, 0x00, 0x01, 0xAA, 0x87}));
}

// R1 answered at once: one response byte, one trailing 0xFF, then deselect.
// No answer: eight polls, the trailing byte, deselect, R1 0xFF.
TEST_F(Media, ResponseCollection) {
  sim::CardModel& card = insert(CardType::sdsc);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  host::start_bus_log();
  EXPECT_EQ(SendMMCCmd(SET_BLOCKLEN, 512).r1._byte, 0x00);
  EXPECT_EQ(host::bus_log().size(), 6u + 1 + 1);
  EXPECT_TRUE(host::pins().chip_select_high());

  const MMC_RESPONSE ocr = SendMMCCmd(READ_OCR, 0);
  EXPECT_EQ(ocr.r7.bytewise._byte, 0x00);
  EXPECT_EQ(ocr.r7.bytewise._returnVal, 0x80FF8000u);

  card.control().timing.response_delay_bytes = 8;
  host::start_bus_log();
  EXPECT_EQ(SendMMCCmd(SET_BLOCKLEN, 512).r1._byte, 0x00);
  EXPECT_EQ(host::bus_log().size(), 6u + 8 + 1);

  card.control().stop_answering = true;
  host::start_bus_log();
  EXPECT_EQ(SendMMCCmd(SET_BLOCKLEN, 512).r1._byte, 0xFF);
  EXPECT_EQ(host::bus_log().size(), 6u + 8 + 1);
  EXPECT_TRUE(host::pins().chip_select_high());
  // SEND_STATUS: R1 then the second status byte.
  card.control().stop_answering = false;
  const MMC_RESPONSE status = SendMMCCmd(SEND_STATUS, 0);
  EXPECT_EQ(status.r2.bytewise._byte0, 0x00);
  EXPECT_EQ(status.r2.bytewise._byte1, 0x00);
  EXPECT_TRUE(host::pins().chip_select_high());
  // A row with a data phase keeps the card selected for the caller.
  (void)SendMMCCmd(READ_SINGLE_BLOCK, 0);
  EXPECT_FALSE(host::pins().chip_select_high());
  // An index outside the table sends nothing.
  host::start_bus_log();
  EXPECT_EQ(SendMMCCmd(200, 0).r1._byte, 0xFF);
  EXPECT_TRUE(host::bus_log().empty());
}

TEST_F(Media, InitialisationRunsSlowThenFast) {
  insert(CardType::sdsc);
  host::start_bus_log();
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  const auto& log = host::bus_log();
  // Ten wake-up bytes with the card deselected, then GO_IDLE_STATE.
  ASSERT_GE(log.size(), 16u);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(log[static_cast<std::size_t>(i)].selected);
  EXPECT_EQ(log[10].out, 0x40);
  const auto stats = host::bus_stats();
  EXPECT_EQ(stats.commands[0], 1u);
  EXPECT_EQ(stats.commands[8], 1u);
  EXPECT_EQ(stats.commands[9], 1u);
  EXPECT_EQ(stats.commands[59], 1u);
  EXPECT_EQ(stats.commands[16], 1u);
  EXPECT_EQ(stats.commands[55], 0u);  // CMD1 was accepted: no ACMD41
}

TEST_F(Media, CardsThatFailInitialisation) {
  struct Case {
    const char* what;
    void (*setup)(sim::CardModel&);
  };
  const Case cases[] = {
      {"never answers", [](sim::CardModel& c) { c.control().stop_answering = true; }},
      {"never leaves idle", [](sim::CardModel& c) { c.control().timing.op_cond_polls = 5000; }},
      {"refuses GO_IDLE_STATE", [](sim::CardModel& c) { c.control().reject_command(0, -1, 0x04); }},
      {"refuses SEND_CSD", [](sim::CardModel& c) { c.control().reject_command(9, -1, 0x04); }},
      {"refuses SET_BLOCKLEN", [](sim::CardModel& c) { c.control().reject_command(16, -1, 0x40); }},
      {"CSD of no capacity", [](sim::CardModel& c) {
         std::array<std::uint8_t, 16> csd{};
         csd[5] = 0x00;  // READ_BL_LEN 0, C_SIZE 0, C_SIZE_MULT 0: 4 bytes
         c.control().csd_override = csd;
       }},
  };
  for (const Case& c : cases) {
    sim::CardModel& card = insert(CardType::sdsc);
    c.setup(card);
    MEDIA_INFORMATION* info = init();
    EXPECT_EQ(info->errorCode, MEDIA_CANNOT_INITIALIZE) << c.what;
    EXPECT_EQ(info->validityFlags.value, 0) << c.what;
    EXPECT_TRUE(host::pins().chip_select_high()) << c.what;
  }
  // No card: GO_IDLE_STATE reads 0xFF and nothing else is sent.
  host::detach_card();
  host::reset_board();
  EXPECT_EQ(ZAVO_SDSPI_MediaDetect(), 0);
  EXPECT_EQ(init()->errorCode, MEDIA_CANNOT_INITIALIZE);
  EXPECT_EQ(host::bus_stats().bytes, 10u + 6 + 8 + 1);
}

TEST_F(Media, RetriedGoIdleWithCrcErrorBitIsAccepted) {
  sim::CardModel& card = insert(CardType::sdhc);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  (void)SendMMCCmd(GO_IDLE_STATE, 0);
  card.control().reject_command(0, 1, 0x08);  // the idle card answers 0x09
  EXPECT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  EXPECT_EQ(card.control().rejections[0].times, 0);
}

// Answers some cards give (QEMU's emulated card among them) that the driver
// takes: a GO_IDLE_STATE answered "ready" by a card that was in the middle of
// something is repeated, and a READ_OCR whose R1 keeps the idle bit still
// gives the capacity bit.
TEST_F(Media, GoIdleAnsweredReadyIsRepeated) {
  sim::CardModel& card = insert(CardType::sdhc);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  card.control().reject_command(0, 1, 0x00);  // the ready card's R1
  card.control().reset_counters();
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  EXPECT_EQ(card.control().counters.commands[0], 2u);
  EXPECT_EQ(gSDMode, 1);
}

TEST_F(Media, ReadOcrWithIdleBitStillGivesTheAddressingMode) {
  for (CardType type : {CardType::sdhc, CardType::sdsc}) {
    sim::CardModel& card = insert(type);
    card.control().read_ocr_r1_idle = true;
    ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
    EXPECT_EQ(gSDMode, type == CardType::sdhc ? 1 : 0);
    auto data = pattern(9);
    ASSERT_EQ(ZAVO_SDSPI_SectorWrite(4000, data.data(), 0), TRUE);
    std::array<BYTE, 512> back{};
    ASSERT_TRUE(card.read_sector(4000, back.data()));
    EXPECT_EQ(back, data);
  }
  // An R1 with an error bit leaves byte addressing: the OCR after it means nothing.
  sim::CardModel& card = insert(CardType::sdhc);
  card.control().reject_command(58, -1, 0x05);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  EXPECT_EQ(gSDMode, 0);
}

TEST_F(Media, CsdDecoding) {
  struct Case {
    std::array<std::uint8_t, 16> csd;
    DWORD final_lba;
  };
  // Version 1: READ_BL_LEN in byte 5, C_SIZE 4095 over bytes 6-8, C_SIZE_MULT 7 over bytes 9-10.
  const Case cases[] = {
      {{0x00, 0, 0, 0x32, 0x5B, 0x59, 0x83, 0xFF, 0xC0, 0x03, 0x80, 0x7F, 0x80, 0x0A, 0x40, 0x01}, 2097151},
      {{0x00, 0, 0, 0x32, 0x5B, 0x5A, 0x83, 0xFF, 0xC0, 0x03, 0x80, 0x7F, 0x80, 0x0A, 0x40, 0x01}, 4194303},
      {{0x00, 0, 0, 0x32, 0x5B, 0x5B, 0x83, 0xFF, 0xC0, 0x03, 0x80, 0x7F, 0x80, 0x0A, 0x40, 0x01}, 8388607},
      // READ_BL_LEN 8 (256-byte blocks): the byte capacity in whole sectors.
      {{0x00, 0, 0, 0x32, 0x5B, 0x58, 0x83, 0xFF, 0xC0, 0x03, 0x80, 0x7F, 0x80, 0x0A, 0x40, 0x01}, 1048575},
  };
  for (const Case& c : cases) {
    sim::CardModel& card = insert(CardType::sdv1);
    card.control().csd_override = c.csd;
    ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
    EXPECT_EQ(ZAVO_SDSPI_ReadCapacity(), c.final_lba);
  }
  // Version 2, C_SIZE 0x3B37 (8 GB).
  sim::CardModel& card = insert(CardType::sdhc);
  card.control().csd_override =
      std::array<std::uint8_t, 16>{0x40, 0x0E, 0, 0x32, 0x5B, 0x59, 0, 0x00, 0x3B, 0x37, 0x7F, 0x80, 0x0A, 0x40, 0, 1};
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  EXPECT_EQ(ZAVO_SDSPI_ReadCapacity(), 0xECDFFFu);
}

// The CSD arrives behind fill bytes, right after the R1 byte with its token,
// or without a token at all: the capacity comes out the same.
TEST_F(Media, CsdWithFillBytesOrWithoutToken) {
  for (int variant = 0; variant < 3; ++variant) {
    sim::CardModel& card = insert(CardType::sdsc, 8192);
    if (variant == 0) card.control().timing.read_fill_bytes = 0;
    if (variant == 1) card.control().timing.read_fill_bytes = 200;
    if (variant == 2) card.control().register_start_token = false;
    ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR) << variant;
    EXPECT_EQ(ZAVO_SDSPI_ReadCapacity(), 8191u) << variant;
  }
}

// MMC cards use CSD structure 2 with the version-1 layout.
TEST_F(Media, MmcCsdStructureTwoUsesVersionOneLayout) {
  sim::CardModel& card = insert(CardType::mmc, 524288);
  ASSERT_EQ(card.core().csd()[0] >> 6, 2);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  EXPECT_EQ(ZAVO_SDSPI_ReadCapacity(), 524287u);
}

TEST_F(Media, CardRefusingCmd1IsInitialisedWithAcmd41) {
  sim::CardModel& card = insert(CardType::sdhc_acmd41);
  card.control().timing.op_cond_polls = 10;
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  const auto& c = card.control().counters;
  EXPECT_EQ(c.commands[1], 1u);
  EXPECT_EQ(c.commands[64 + 41], 11u);
  EXPECT_EQ(c.commands[55], 11u);
  EXPECT_EQ(gSDMode, 1);
  // The same budget: a card that never gets ready fails after 4095 attempts in all.
  sim::CardModel& slow = insert(CardType::sdhc_acmd41);
  slow.control().timing.op_cond_polls = 4094;
  EXPECT_EQ(init()->errorCode, MEDIA_CANNOT_INITIALIZE);
  EXPECT_EQ(slow.control().counters.commands[1] + slow.control().counters.commands[64 + 41], 4095u);
}

TEST_F(Media, SectorZeroNeedsPermission) {
  sim::CardModel& card = insert(CardType::sdhc);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  auto data = pattern(1);
  host::start_bus_log();
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(0, data.data(), 0), FALSE);
  EXPECT_TRUE(host::bus_log().empty());
  std::array<BYTE, 512> back{};
  ASSERT_TRUE(card.read_sector(0, back.data()));
  EXPECT_EQ(back, (std::array<BYTE, 512>{}));
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(0, data.data(), 1), TRUE);
  ASSERT_TRUE(card.read_sector(0, back.data()));
  EXPECT_EQ(back, data);
}

TEST_F(Media, CardAddressFollowsAddressingMode) {
  for (CardType type : {CardType::sdsc, CardType::sdhc}) {
    insert(type);
    ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
    host::start_bus_log();
    std::array<BYTE, 512> buffer{};
    ASSERT_EQ(ZAVO_SDSPI_SectorRead(1, buffer.data()), TRUE);
    const DWORD expected = type == CardType::sdsc ? 512 : 1;
    EXPECT_EQ(sent(selected_bytes(), 0, 5),
              (std::vector<BYTE>{0x51, 0, 0, static_cast<BYTE>(expected >> 8), static_cast<BYTE>(expected)}));
  }
}

// A null buffer reads the block through and discards it.
TEST_F(Media, NullReadBufferClocksTheBlockThrough) {
  sim::CardModel& card = insert(CardType::sdhc);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  const auto before = host::bus_stats().bytes;
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(5, nullptr), TRUE);
  EXPECT_GT(host::bus_stats().bytes - before, 512u + 2);
  EXPECT_EQ(card.control().counters.sectors_read, 1u);
  EXPECT_TRUE(host::pins().chip_select_high());
  // and the next command is understood
  auto data = pattern(2);
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(5, data.data(), 0), TRUE);
  EXPECT_TRUE(card.control().protocol_errors.empty());
}

TEST_F(Media, ReadRetriesOnceAndFailsOnErrorTokens) {
  sim::CardModel& card = insert(CardType::sdhc);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  auto data = pattern(4);
  ASSERT_TRUE(card.write_sector(9, data.data()));
  std::array<BYTE, 512> buffer{};

  card.control().reject_command(17, 1);
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(9, buffer.data()), TRUE);
  EXPECT_EQ(buffer, data);

  const auto reads_before = card.control().counters.commands[17];
  card.control().reject_command(17, 2);
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(9, buffer.data()), FALSE);
  EXPECT_EQ(card.control().counters.commands[17] - reads_before, 2u);
  EXPECT_TRUE(host::pins().chip_select_high());

  buffer.fill(0xA5);
  card.control().fail_read_sector = 9;
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(9, buffer.data()), FALSE);
  EXPECT_EQ(buffer[0], 0xA5);  // no data received
  EXPECT_TRUE(host::pins().chip_select_high());
  card.control().clear_faults();

  // Fill bytes before the token: 700 are waited for, 800 are too many.
  card.control().timing.read_fill_bytes = 700;
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(9, buffer.data()), TRUE);
  card.control().timing.read_fill_bytes = 800;
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(9, buffer.data()), FALSE);
  EXPECT_TRUE(host::pins().chip_select_high());
  card.control().timing.read_fill_bytes = 1;
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(9, buffer.data()), TRUE);
}

TEST_F(Media, WriteFailures) {
  sim::CardModel& card = insert(CardType::sdsc);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  auto data = pattern(6);
  std::array<BYTE, 512> back{};
  auto& control = card.control();

  // A rejected write command is not retried.
  control.reject_command(24, 1);
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(3, data.data(), 0), FALSE);
  EXPECT_EQ(control.counters.commands[24], 1u);
  EXPECT_TRUE(host::pins().chip_select_high());

  // Data response "write error" (0x0D).
  control.fail_write_sector = 3;
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(3, data.data(), 0), FALSE);
  EXPECT_TRUE(host::pins().chip_select_high());
  control.clear_faults();

  // Data response "CRC error" (0x0B): CRC checking switched on behind the driver's back.
  EXPECT_EQ(SendMMCCmd(CRC_ON_OFF, 1).r1._byte, 0x00);
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(3, data.data(), 0), FALSE);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);  // GO_IDLE_STATE switches CRC checking off
  ASSERT_TRUE(card.read_sector(3, back.data()));
  EXPECT_EQ(back, (std::array<BYTE, 512>{}));

  // A card that stays busy for ever: the wait is bounded and reports FALSE.
  control.timing.write_busy_bytes = ~0ull;
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(3, data.data(), 0), FALSE);
  EXPECT_TRUE(host::pins().chip_select_high());

  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(3, nullptr, 0), FALSE);
}

// Byte addresses are 32 bits: sectors from 8388608 on cannot be reached on a
// byte-addressed card and are refused instead of wrapping round to sector 0.
TEST_F(Media, ByteAddressingRefusesSectorsItCannotReach) {
  sim::CardModel& card = insert(CardType::sdsc, 8388608 + 16);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  auto data = pattern(8);
  host::start_bus_log();
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(8388608, data.data(), 1), FALSE);
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(8388608, data.data()), FALSE);
  EXPECT_TRUE(host::bus_log().empty());
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(8388607, data.data(), 0), TRUE);
  std::array<BYTE, 512> back{};
  ASSERT_TRUE(card.read_sector(8388607, back.data()));
  EXPECT_EQ(back, data);
}

// The power goes after a write: later transfers fail, nothing more lands, and
// the card comes back after a new initialisation.
TEST_F(Media, PowerCutDuringUse) {
  sim::CardModel& card = insert(CardType::sdhc);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  card.control().power_cut_after_writes = 1;
  auto data = pattern(9);
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(1, data.data(), 0), TRUE);
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(2, data.data(), 0), FALSE);
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(1, data.data()), FALSE);
  EXPECT_EQ(init()->errorCode, MEDIA_CANNOT_INITIALIZE);
  card.restore_power();
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  std::array<BYTE, 512> back{};
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(1, back.data()), TRUE);
  EXPECT_EQ(back, pattern(9));
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(2, back.data()), TRUE);
  EXPECT_EQ(back, (std::array<BYTE, 512>{}));
}

// Consecutive sectors from a buffer laid out back to back.
std::vector<BYTE> run_pattern(unsigned first, unsigned count) {
  std::vector<BYTE> out;
  for (unsigned i = 0; i < count; ++i) {
    const auto p = pattern(first + i);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Multi-block runs land where single-block ones would, on both addressing
// modes and with the realistic card timing, with one command each way.
TEST_F(Media, MultiBlockRunsRoundTrip) {
  for (CardType type : {CardType::sdsc, CardType::sdhc}) {
    for (bool realistic : {false, true}) {
      sim::CardModel& card = insert(type);
      if (realistic) card.control().timing = sim::realistic_card_timing();
      ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
      const auto data = run_pattern(40, 9);
      auto copy = data;
      ASSERT_EQ(ZAVO_SDSPI_MultiSectorWrite(40, copy.data(), 9, 0), TRUE);
      EXPECT_EQ(copy, data);
      std::array<BYTE, 512> back{};
      for (unsigned i = 0; i < 9; ++i) {
        ASSERT_TRUE(card.read_sector(40 + i, back.data()));
        EXPECT_EQ(back, pattern(40 + i)) << i;
      }
      std::vector<BYTE> via_bus(data.size());
      ASSERT_EQ(ZAVO_SDSPI_MultiSectorRead(40, via_bus.data(), 9), TRUE);
      EXPECT_EQ(via_bus, data);
      EXPECT_EQ(ZAVO_SDSPI_MultiSectorRead(41, nullptr, 8), TRUE);  // clocked through
      const auto& c = card.control().counters;
      EXPECT_EQ(c.commands[25], 1u);
      EXPECT_EQ(c.commands[18], 2u);
      EXPECT_EQ(c.commands[12], 2u);
      EXPECT_EQ(c.sectors_written, 9u);
      EXPECT_EQ(c.sectors_read, 17u);
      EXPECT_TRUE(host::pins().chip_select_high());
      EXPECT_TRUE(card.control().protocol_errors.empty()) << card.control().protocol_errors.front();
    }
  }
}

// One sector goes as a single-block transfer, none as nothing at all; runs
// the card cannot hold, and sector 0 without permission, touch nothing.
TEST_F(Media, MultiBlockEdgesOfTheRun) {
  sim::CardModel& card = insert(CardType::sdhc, 1024);
  ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
  auto data = run_pattern(0, 4);
  ASSERT_EQ(ZAVO_SDSPI_MultiSectorWrite(7, data.data(), 1, 0), TRUE);
  ASSERT_EQ(ZAVO_SDSPI_MultiSectorRead(7, data.data(), 1), TRUE);
  EXPECT_EQ(card.control().counters.commands[24], 1u);
  EXPECT_EQ(card.control().counters.commands[17], 1u);

  host::start_bus_log();
  EXPECT_EQ(ZAVO_SDSPI_MultiSectorWrite(7, data.data(), 0, 0), TRUE);
  EXPECT_EQ(ZAVO_SDSPI_MultiSectorRead(7, data.data(), 0), TRUE);
  EXPECT_EQ(ZAVO_SDSPI_MultiSectorWrite(0, data.data(), 4, 0), FALSE);
  EXPECT_EQ(ZAVO_SDSPI_MultiSectorWrite(1021, data.data(), 4, 0), FALSE);  // ends past sector 1023
  EXPECT_EQ(ZAVO_SDSPI_MultiSectorRead(1021, data.data(), 4), FALSE);
  EXPECT_EQ(ZAVO_SDSPI_MultiSectorRead(0xFFFFFFFE, data.data(), 4), FALSE);  // wraps round
  EXPECT_EQ(ZAVO_SDSPI_MultiSectorWrite(5, nullptr, 2, 0), FALSE);
  EXPECT_TRUE(host::bus_log().empty());

  EXPECT_EQ(ZAVO_SDSPI_MultiSectorWrite(0, data.data(), 4, 1), TRUE);
  EXPECT_EQ(ZAVO_SDSPI_MultiSectorWrite(1020, data.data(), 4, 0), TRUE);
  std::array<BYTE, 512> back{};
  ASSERT_TRUE(card.read_sector(1023, back.data()));
  EXPECT_EQ(back, pattern(3));
  EXPECT_TRUE(card.control().protocol_errors.empty());
}

// A fault inside a run fails the whole call; the transfer is stopped cleanly
// (the next command is understood), and a failed write claims nothing: the
// card holds only the sectors before the fault.
TEST_F(Media, MultiBlockFaults) {
  struct Case {
    const char* what;
    bool write;
    void (*arm)(sim::CardControl&);
    unsigned landed;  // sectors of 50..55 on the card afterwards (writes)
    bool card_usable;  // a new transfer works without a new initialisation
  };
  const Case cases[] = {
      {"read: error token at the third sector", false, [](sim::CardControl& c) { c.fail_read_sector = 52; }, 0, true},
      {"read: command refused twice", false, [](sim::CardControl& c) { c.reject_command(18, 2); }, 0, true},
      {"read: no token in time", false, [](sim::CardControl& c) { c.timing.read_fill_bytes = 800; }, 0, true},
      {"read: stop refused", false, [](sim::CardControl& c) { c.reject_command(12, 1, 0x04); }, 0, true},
      {"write: command refused", true, [](sim::CardControl& c) { c.reject_command(25, 1); }, 0, true},
      {"write: third block refused", true, [](sim::CardControl& c) { c.fail_write_sector = 52; }, 2, true},
      {"write: card write-protected", true, [](sim::CardControl& c) { c.write_protect = true; }, 0, true},
      {"write: power cut after two blocks", true, [](sim::CardControl& c) { c.power_cut_after_writes = 2; }, 2,
       false},
      {"write: busy for ever", true, [](sim::CardControl& c) { c.timing.multi_write_busy_bytes = ~0ull; }, 1, false},
  };
  for (const Case& c : cases) {
    sim::CardModel& card = insert(CardType::sdhc);
    ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
    const auto data = run_pattern(50, 6);
    c.arm(card.control());
    if (c.write) {
      auto copy = data;
      EXPECT_EQ(ZAVO_SDSPI_MultiSectorWrite(50, copy.data(), 6, 0), FALSE) << c.what;
      std::array<BYTE, 512> back{};
      unsigned landed = 0;
      for (unsigned i = 0; i < 6; ++i) {
        ASSERT_TRUE(card.read_sector(50 + i, back.data()));
        if (back == pattern(50 + i)) ++landed;
      }
      EXPECT_EQ(landed, c.landed) << c.what;
    } else {
      for (unsigned i = 0; i < 6; ++i) ASSERT_TRUE(card.write_sector(50 + i, pattern(50 + i).data()));
      std::vector<BYTE> buffer(data.size());
      EXPECT_EQ(ZAVO_SDSPI_MultiSectorRead(50, buffer.data(), 6), FALSE) << c.what;
    }
    EXPECT_TRUE(host::pins().chip_select_high()) << c.what;
    if (c.card_usable) {
      card.control().clear_faults();
      card.control().rejections.clear();
      card.control().timing = sim::CardTiming{};
      card.control().write_protect = false;
      std::array<BYTE, 512> buffer{};
      EXPECT_EQ(ZAVO_SDSPI_SectorRead(51, buffer.data()), TRUE) << c.what;
      EXPECT_TRUE(card.control().protocol_errors.empty()) << c.what << ": " << card.control().protocol_errors.front();
    } else {
      // The driver gives up on a card stuck busy or without power in the
      // middle of the run; what that card records about the abandoned
      // transfer is not a fault of the driver.
      card.control().protocol_errors.clear();
    }
  }
}

// Through the driver into the image file and back, on both addressing modes.
TEST_F(Media, ImageFileRoundTrip) {
  for (CardType type : {CardType::sdsc, CardType::sdhc}) {
    char path[] = "/tmp/fsio_media_imageXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 2048 * 512), 0);
    close(fd);
    host::attach_image_card(type, path);
    host::reset_board();
    ASSERT_EQ(init()->errorCode, MEDIA_NO_ERROR);
    EXPECT_EQ(ZAVO_SDSPI_ReadCapacity(), 2047u);
    auto data = pattern(11);
    ASSERT_EQ(ZAVO_SDSPI_SectorWrite(2047, data.data(), 0), TRUE);
    std::array<char, 512> on_disk{};
    {
      std::ifstream file(path, std::ios::binary);
      file.seekg(2047 * 512);
      file.read(on_disk.data(), 512);
    }
    EXPECT_EQ(std::memcmp(on_disk.data(), data.data(), 512), 0);
    {
      std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(5 * 512);
      file.write("written beside the card", 23);
    }
    std::array<BYTE, 512> back{};
    ASSERT_EQ(ZAVO_SDSPI_SectorRead(5, back.data()), TRUE);
    EXPECT_EQ(std::memcmp(back.data(), "written beside the card", 23), 0);
    host::detach_card();
    std::remove(path);
  }
}

TEST_F(Media, SignalsAndSmallOperations) {
  insert(CardType::sdhc);
  EXPECT_FALSE(host::pins().chip_select_output);
  ZAVO_SDSPI_InitIO();
  EXPECT_TRUE(host::pins().chip_select_output);
  EXPECT_TRUE(host::pins().chip_select_latch_high);
  EXPECT_TRUE(host::pins().card_detect_input);
  EXPECT_EQ(ZAVO_SDSPI_MediaDetect(), 1);
  EXPECT_EQ(ZAVO_SDSPI_WriteProtectState(), 0);
  host::set_write_protect(true);
  EXPECT_EQ(ZAVO_SDSPI_WriteProtectState(), 1);
  host::set_write_protect(false);

  ASSERT_EQ(ZAVO_SDSPI_MediaInitialize()->errorCode, MEDIA_NO_ERROR);
  EXPECT_EQ(ZAVO_SDSPI_ShutdownMedia(), 0);
  EXPECT_FALSE(host::pins().spi_on);
  EXPECT_TRUE(host::pins().chip_select_high());
  // With the port off, transfers fail without touching the bus (on the chip
  // a byte on a switched-off port would never complete).
  BYTE buffer[512] = {};
  host::start_bus_log();
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(1, buffer), FALSE);
  EXPECT_EQ(ZAVO_SDSPI_SectorWrite(1, buffer, 0), FALSE);
  EXPECT_TRUE(host::bus_log().empty());
  // Initialisation re-opens the port, whatever state it was left in.
  ASSERT_EQ(ZAVO_SDSPI_MediaInitialize()->errorCode, MEDIA_NO_ERROR);
  EXPECT_EQ(ZAVO_SDSPI_SectorRead(1, buffer), TRUE);

  const auto t0 = host::now_ns();
  fsio_port_delay_ms(0);
  EXPECT_EQ(host::now_ns(), t0);
  fsio_port_delay_ms(7);
  EXPECT_EQ(host::now_ns() - t0, 7000000u);
  // A byte costs 8 bit times: 20 us at 400 kHz, 400 ns at 20 MHz.
  const auto t1 = host::now_ns();
  (void)ZAVO_SDSPI_ReadMedia();
  EXPECT_EQ(host::now_ns() - t1, 400u);
  fsio_port_spi_set_clock(400000);
  const auto t2 = host::now_ns();
  WriteSPIM(0xFF);
  EXPECT_EQ(host::now_ns() - t2, 20000u);
}

}  // namespace
