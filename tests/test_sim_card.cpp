// The card model on its own: the card side of SPI mode, driven byte by byte
// as a host would, without the driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "card_model.hpp"

namespace {

using sim::CardModel;
using sim::CardType;

std::unique_ptr<CardModel> make_card(CardType type, std::uint64_t sectors = 4096) {
  return std::make_unique<CardModel>(type, std::make_unique<sim::MemoryStore>(sectors));
}

// Plays the host's side of the bus.
struct Host {
  CardModel& card;

  std::uint8_t x(std::uint8_t b, bool selected = true) { return card.exchange(b, selected); }
  void power_up_clocks() {
    for (int i = 0; i < 10; ++i) x(0xFF, false);
  }
  void frame(int cmd, std::uint32_t arg, std::optional<std::uint8_t> crc = std::nullopt) {
    std::uint8_t f[6] = {static_cast<std::uint8_t>(0x40 | cmd), static_cast<std::uint8_t>(arg >> 24),
                         static_cast<std::uint8_t>(arg >> 16), static_cast<std::uint8_t>(arg >> 8),
                         static_cast<std::uint8_t>(arg), 0};
    f[5] = crc ? *crc : static_cast<std::uint8_t>((sim::crc7(f, 5) << 1) | 1);
    for (auto b : f) x(b);
  }
  // Sends a command and returns the R1 byte (0xFF when none came within 8 bytes).
  std::uint8_t command(int cmd, std::uint32_t arg, std::optional<std::uint8_t> crc = std::nullopt) {
    frame(cmd, arg, crc);
    for (int i = 0; i < 8; ++i) {
      const std::uint8_t b = x(0xFF);
      if (b != 0xFF) return b;
    }
    return 0xFF;
  }
  std::uint32_t read_u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | x(0xFF);
    return v;
  }
  std::uint8_t app_command(int cmd, std::uint32_t arg) {
    command(55, 0);
    return command(cmd, arg);
  }
  void deselect() { x(0xFF, false); }
  // Power-up clocks, CMD0, and the op-cond polls of the card's type.
  void bring_up() {
    power_up_clocks();
    ASSERT_EQ(command(0, 0), 0x01);
    const bool hc = card.type() == CardType::sdhc || card.type() == CardType::sdhc_acmd41;
    for (int i = 0; i < 100; ++i) {
      const std::uint8_t r = card.type() == CardType::sdhc_acmd41 ? app_command(41, 0x40000000)
                                                                  : command(1, hc ? 0x40000000 : 0);
      if (r == 0x00) return;
    }
    FAIL() << "card did not leave the idle state";
  }
  // After an accepted read: the block behind the fill bytes and the start
  // token; nullopt with the token in *token when an error token came.
  std::optional<std::vector<std::uint8_t>> read_block(std::size_t size, std::uint8_t* token = nullptr) {
    std::uint8_t t = 0xFF;
    for (int i = 0; i < 1000 && t == 0xFF; ++i) t = x(0xFF);
    if (token) *token = t;
    if (t != 0xFE) return std::nullopt;
    std::vector<std::uint8_t> data(size);
    for (auto& b : data) b = x(0xFF);
    const std::uint16_t crc = static_cast<std::uint16_t>((x(0xFF) << 8) | x(0xFF));
    EXPECT_EQ(crc, sim::crc16(data.data(), data.size()));
    return data;
  }
  // Sends a data block after an accepted write; returns the data response and
  // counts the busy bytes that follow it.
  std::uint8_t write_block(const std::uint8_t* data, std::uint16_t crc, std::uint64_t* busy = nullptr) {
    x(0xFF);
    x(0xFE);
    for (int i = 0; i < 512; ++i) x(data[i]);
    x(static_cast<std::uint8_t>(crc >> 8));
    x(static_cast<std::uint8_t>(crc));
    const std::uint8_t response = x(0xFF);
    std::uint64_t n = 0;
    while (x(0xFF) == 0x00) ++n;
    if (busy) *busy = n;
    return response;
  }
};

const std::array<std::uint8_t, 512> kZeroSector{};

std::array<std::uint8_t, 512> pattern(std::uint8_t seed) {
  std::array<std::uint8_t, 512> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i ^ seed);
  return b;
}

TEST(SimCrc, KnownFrameCrcs) {
  const std::uint8_t cmd0[5] = {0x40, 0, 0, 0, 0};
  const std::uint8_t cmd8[5] = {0x48, 0, 0, 0x01, 0xAA};
  const std::uint8_t cmd17[5] = {0x51, 0, 0, 0, 0};
  EXPECT_EQ((sim::crc7(cmd0, 5) << 1) | 1, 0x95);
  EXPECT_EQ((sim::crc7(cmd8, 5) << 1) | 1, 0x87);
  EXPECT_EQ((sim::crc7(cmd17, 5) << 1) | 1, 0x55);
  // A block of 512 bytes of 0xFF has the CRC16 0x7FA1.
  std::array<std::uint8_t, 512> ff;
  ff.fill(0xFF);
  EXPECT_EQ(sim::crc16(ff.data(), ff.size()), 0x7FA1);
}

TEST(SimCard, PowerUpNeedsClocksAndACorrectGoIdle) {
  auto card = make_card(CardType::sdhc);
  Host h{*card};
  // A command before the 74 power-up clocks goes unanswered and is reported.
  EXPECT_EQ(h.command(0, 0), 0xFF);
  EXPECT_FALSE(card->control().protocol_errors.empty());
  h.deselect();
  h.power_up_clocks();
  // In SD mode a CMD0 with a bad CRC is ignored; a correct one enters SPI mode.
  EXPECT_EQ(h.command(0, 0, 0x01), 0xFF);
  EXPECT_FALSE(card->core().in_spi_mode());
  EXPECT_EQ(h.command(0, 0), 0x01);
  EXPECT_TRUE(card->core().in_spi_mode());
  // In SPI mode a bad CRC on CMD0 or CMD8 is answered with the CRC error bit.
  EXPECT_EQ(h.command(0, 0, 0x01), 0x09);
  EXPECT_EQ(h.command(8, 0x1AA, 0x01), 0x09);
  // Other commands are not checked, and CMD59 0 switches the check off.
  EXPECT_EQ(h.command(58, 0, 0x01), 0x01);
  h.read_u32();
  EXPECT_EQ(h.command(59, 0, 0x01), 0x01);
  EXPECT_EQ(h.command(8, 0x1AA, 0x01), 0x01);
  EXPECT_EQ(h.read_u32(), 0x1AAu);
}

struct TypeCase {
  CardType type;
  std::uint8_t cmd8_r1;
  bool cmd8_echo;
  std::uint8_t cmd1_r1;  // first CMD1 (argument with HCS) while idle
  bool app_cmd;          // APP_CMD accepted
  std::uint32_t ocr_ready;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << sim::card_type_name(c.type); }

class SimCardTypes : public ::testing::TestWithParam<TypeCase> {};

// Each card type answers the initialisation commands as its kind of card does.
TEST_P(SimCardTypes, AnswersInitialisationCommands) {
  const TypeCase& c = GetParam();
  auto card = make_card(c.type);
  card->control().timing.op_cond_polls = 0;
  Host h{*card};
  h.power_up_clocks();
  ASSERT_EQ(h.command(0, 0), 0x01);
  EXPECT_EQ(h.command(8, 0x1AA), c.cmd8_r1);
  EXPECT_EQ(h.read_u32(), c.cmd8_echo ? 0x1AAu : 0xFFFFFFFFu);
  EXPECT_EQ(h.command(58, 0), 0x01);
  EXPECT_EQ(h.read_u32() & 0xC0000000u, 0u);  // not powered up yet
  EXPECT_EQ(h.command(1, 0x40000000), c.cmd1_r1);
  EXPECT_EQ(h.command(55, 0), c.app_cmd ? (c.cmd1_r1 == 0 ? 0x00 : 0x01) : 0x04);
  if (c.app_cmd) {
    EXPECT_EQ(h.command(41, 0x40000000), 0x00);
  }
  EXPECT_EQ(h.command(58, 0), 0x00);
  EXPECT_EQ(h.read_u32(), c.ocr_ready);
  EXPECT_TRUE(card->core().ready());
  EXPECT_TRUE(card->control().protocol_errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, SimCardTypes,
    ::testing::Values(TypeCase{CardType::sdhc, 0x01, true, 0x00, true, 0xC0FF8000},
                      TypeCase{CardType::sdhc_acmd41, 0x01, true, 0x05, true, 0xC0FF8000},
                      TypeCase{CardType::sdsc, 0x01, true, 0x00, true, 0x80FF8000},
                      TypeCase{CardType::sdv1, 0x05, false, 0x00, true, 0x80FF8000},
                      TypeCase{CardType::mmc, 0x05, false, 0x00, false, 0x80FF8000}),
    [](const auto& param_info) {
      std::string n = sim::card_type_name(param_info.param.type);
      for (auto& ch : n) if (ch == '-') ch = '_';
      return n;
    });

TEST(SimCard, HighCapacityCardStaysIdleWithoutHostCapacitySupport) {
  auto card = make_card(CardType::sdhc_acmd41);
  card->control().timing.op_cond_polls = 0;
  Host h{*card};
  h.power_up_clocks();
  h.command(0, 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(h.app_command(41, 0), 0x01);
  EXPECT_EQ(h.app_command(41, 0x40000000), 0x00);
}

TEST(SimCard, TimingKnobs) {
  auto card = make_card(CardType::sdsc);
  auto& t = card->control().timing;
  t.op_cond_polls = 5;
  t.response_delay_bytes = 4;
  Host h{*card};
  h.power_up_clocks();
  // The R1 byte is the 4th byte after the frame.
  h.frame(0, 0);
  EXPECT_EQ(h.x(0xFF), 0xFF);
  EXPECT_EQ(h.x(0xFF), 0xFF);
  EXPECT_EQ(h.x(0xFF), 0xFF);
  EXPECT_EQ(h.x(0xFF), 0x01);
  // Five polls answered "idle", the sixth "ready".
  for (int i = 0; i < 5; ++i) EXPECT_EQ(h.command(1, 0), 0x01) << i;
  EXPECT_EQ(h.command(1, 0), 0x00);
  // Fill bytes before the start token, busy bytes after a write.
  t.read_fill_bytes = 40;
  t.write_busy_bytes = 300;
  EXPECT_EQ(h.command(17, 512), 0x00);
  int fill = 0;
  while (h.x(0xFF) == 0xFF) ++fill;
  EXPECT_EQ(fill, 40);
  h.deselect();
  const auto data = pattern(1);
  EXPECT_EQ(h.command(24, 512), 0x00);
  std::uint64_t busy = 0;
  EXPECT_EQ(h.write_block(data.data(), 0, &busy) & 0x1F, 0x05);
  EXPECT_EQ(busy, 300u);
}

// CSD contents decode to the card's size; the decoding here is independent of the driver's.
TEST(SimCard, CsdEncodesCapacity) {
  struct Case {
    CardType type;
    std::uint64_t sectors;
    std::uint64_t expected;
  };
  for (const Case& c : {Case{CardType::sdhc, 15523840, 15523840}, Case{CardType::sdhc, 3000, 2048},
                        Case{CardType::sdsc, 8192, 8192}, Case{CardType::sdsc, 3862528, 3862528},
                        Case{CardType::sdv1, 2097152, 2097152}, Case{CardType::mmc, 524288, 524288},
                        Case{CardType::sdsc, 8195, 8192}}) {
    auto card = make_card(c.type, c.sectors);
    const auto csd = card->core().csd();
    EXPECT_EQ(csd[15], static_cast<std::uint8_t>((sim::crc7(csd.data(), 15) << 1) | 1));
    std::uint64_t sectors = 0;
    const int structure = csd[0] >> 6;
    if (c.type == CardType::sdhc) {
      EXPECT_EQ(structure, 1);
      const std::uint32_t c_size = ((csd[7] & 0x3Fu) << 16) | (csd[8] << 8) | csd[9];
      sectors = (c_size + 1ull) * 1024;
    } else {
      EXPECT_EQ(structure, c.type == CardType::mmc ? 2 : 0);
      const unsigned bl = csd[5] & 0x0F;
      const unsigned c_size = ((csd[6] & 3u) << 10) | (csd[7] << 2) | (csd[8] >> 6);
      const unsigned mult = ((csd[9] & 3u) << 1) | (csd[10] >> 7);
      sectors = ((c_size + 1ull) << (mult + 2)) << (bl - 9);
      EXPECT_GE(bl, 9u);
    }
    EXPECT_EQ(sectors, c.expected) << sim::card_type_name(c.type) << " " << c.sectors;
  }
}

TEST(SimCard, ReadsBlocksAndRefusesBadAddresses) {
  auto card = make_card(CardType::sdsc, 100);
  const auto data = pattern(9);
  ASSERT_TRUE(card->write_sector(7, data.data()));
  Host h{*card};
  h.power_up_clocks();
  h.command(0, 0);
  // A data command before the card is ready is illegal and reported.
  EXPECT_EQ(h.command(17, 7 * 512), 0x05);
  EXPECT_EQ(card->control().protocol_errors.size(), 1u);
  h.bring_up();
  // CSD comes as a data block.
  EXPECT_EQ(h.command(9, 0), 0x00);
  auto csd = h.read_block(16);
  ASSERT_TRUE(csd);
  EXPECT_EQ((*csd)[0] >> 6, 0);
  h.deselect();
  EXPECT_EQ(h.command(17, 7 * 512), 0x00);
  auto block = h.read_block(512);
  ASSERT_TRUE(block);
  EXPECT_TRUE(std::equal(block->begin(), block->end(), data.begin()));
  h.deselect();
  // Byte addresses must be block aligned and inside the card.
  EXPECT_EQ(h.command(17, 7 * 512 + 3), 0x20);
  EXPECT_EQ(h.command(17, 100 * 512), 0x40);
  EXPECT_EQ(h.command(24, 100 * 512), 0x40);
  EXPECT_EQ(card->control().protocol_errors.size(), 4u);
  // A shorter block length reads part of a sector.
  EXPECT_EQ(h.command(16, 16), 0x00);
  EXPECT_EQ(h.command(17, 7 * 512 + 32), 0x00);
  block = h.read_block(16);
  ASSERT_TRUE(block);
  EXPECT_TRUE(std::equal(block->begin(), block->end(), data.begin() + 32));
  h.deselect();
  // Writes need 512-byte blocks.
  EXPECT_EQ(h.command(24, 512), 0x40);
  EXPECT_EQ(h.command(16, 1024), 0x40);
}

TEST(SimCard, BlockAddressedCardTakesSectorNumbers) {
  auto card = make_card(CardType::sdhc, 2048);
  const auto data = pattern(4);
  ASSERT_TRUE(card->write_sector(2047, data.data()));
  Host h{*card};
  h.bring_up();
  EXPECT_EQ(h.command(17, 2047), 0x00);
  auto block = h.read_block(512);
  ASSERT_TRUE(block);
  EXPECT_TRUE(std::equal(block->begin(), block->end(), data.begin()));
  h.deselect();
  EXPECT_EQ(h.command(17, 2048), 0x40);
}

TEST(SimCard, WritesBlocksWithDataResponses) {
  auto card = make_card(CardType::sdhc, 64);
  Host h{*card};
  h.bring_up();
  const auto data = pattern(2);
  std::array<std::uint8_t, 512> back{};

  EXPECT_EQ(h.command(24, 5), 0x00);
  EXPECT_EQ(h.write_block(data.data(), 0xFFFF), 0xE5);
  ASSERT_TRUE(card->read_sector(5, back.data()));
  EXPECT_EQ(back, data);
  EXPECT_EQ(card->control().counters.sectors_written, 1u);

  // With CRC checking on, a block with a wrong CRC16 is refused.
  EXPECT_EQ(h.command(59, 1), 0x00);
  EXPECT_EQ(h.command(24, 6), 0x00);
  EXPECT_EQ(h.write_block(data.data(), 0xFFFF), 0x0B);
  EXPECT_EQ(h.command(24, 6), 0x00);
  EXPECT_EQ(h.write_block(data.data(), sim::crc16(data.data(), 512)), 0xE5);
  EXPECT_EQ(h.command(59, 0), 0x00);

  // Injected write faults and the card's write protection: write error, nothing stored.
  auto& control = card->control();
  control.fail_write_sector = 9;
  EXPECT_EQ(h.command(24, 9), 0x00);
  EXPECT_EQ(h.write_block(data.data(), 0), 0x0D);
  control.clear_faults();
  control.fail_transfer_number = control.counters.transfers + 2;
  EXPECT_EQ(h.command(24, 10), 0x00);
  EXPECT_EQ(h.write_block(data.data(), 0), 0xE5);
  EXPECT_EQ(h.command(24, 11), 0x00);
  EXPECT_EQ(h.write_block(data.data(), 0), 0x0D);
  control.clear_faults();
  control.write_protect = true;
  EXPECT_EQ(h.command(24, 12), 0x00);
  EXPECT_EQ(h.write_block(data.data(), 0), 0x0D);
  for (std::uint64_t s : {9, 11, 12}) {
    ASSERT_TRUE(card->read_sector(s, back.data()));
    EXPECT_EQ(back, kZeroSector) << s;
  }
  EXPECT_TRUE(control.protocol_errors.empty());

  // A block without its start token, and a block cut short by chip select, are reported.
  control.write_protect = false;
  EXPECT_EQ(h.command(24, 13), 0x00);
  h.x(0xFF);
  h.x(0x12);
  EXPECT_EQ(control.protocol_errors.size(), 1u);
  EXPECT_EQ(h.command(24, 13), 0x00);
  h.x(0xFE);
  h.x(0x00);
  h.deselect();
  EXPECT_EQ(control.protocol_errors.size(), 2u);
  ASSERT_TRUE(card->read_sector(13, back.data()));
  EXPECT_EQ(back, kZeroSector);
}

TEST(SimCard, ReadFaultsGiveErrorTokens) {
  auto card = make_card(CardType::sdhc, 64);
  Host h{*card};
  h.bring_up();
  card->control().fail_read_sector = 3;
  std::uint8_t token = 0;
  EXPECT_EQ(h.command(17, 3), 0x00);
  EXPECT_FALSE(h.read_block(512, &token));
  EXPECT_EQ(token, 0x04);
  h.deselect();
  EXPECT_EQ(h.command(17, 4), 0x00);
  EXPECT_TRUE(h.read_block(512));
  h.deselect();
  // Rejections answer a command a number of times without executing it.
  card->control().reject_command(17, 2, 0x40);
  EXPECT_EQ(h.command(17, 4), 0x40);
  EXPECT_EQ(h.command(17, 4), 0x40);
  EXPECT_EQ(h.command(17, 4), 0x00);
  h.deselect();
  card->control().stop_answering = true;
  EXPECT_EQ(h.command(17, 4), 0xFF);
  EXPECT_EQ(h.command(0, 0), 0xFF);
}

// The power goes after the n-th write: that write lands and is acknowledged,
// every later byte reads 0xFF and later writes are lost.
TEST(SimCard, PowerCutAfterWrites) {
  auto card = make_card(CardType::sdhc, 64);
  Host h{*card};
  h.bring_up();
  card->control().power_cut_after_writes = 2;
  const auto data = pattern(7);
  for (std::uint32_t s : {1u, 2u}) {
    EXPECT_EQ(h.command(24, s), 0x00);
    EXPECT_EQ(h.write_block(data.data(), 0), 0xE5);
  }
  EXPECT_FALSE(card->core().powered());
  EXPECT_EQ(h.command(24, 3), 0xFF);
  h.write_block(data.data(), 0);
  std::array<std::uint8_t, 512> back{};
  ASSERT_TRUE(card->read_sector(2, back.data()));
  EXPECT_EQ(back, data);
  ASSERT_TRUE(card->read_sector(3, back.data()));
  EXPECT_EQ(back, kZeroSector);
  // Power back: the card starts from power-up.
  card->restore_power();
  h.deselect();
  EXPECT_FALSE(card->core().in_spi_mode());
  h.bring_up();
  EXPECT_TRUE(card->core().ready());
}

TEST(SimCard, CommandsCountedAndMisuseReported) {
  auto card = make_card(CardType::sdhc_acmd41, 64);
  Host h{*card};
  h.bring_up();
  const auto& c = card->control().counters;
  EXPECT_EQ(c.commands[0], 1u);
  EXPECT_GE(c.commands[55], 1u);
  EXPECT_EQ(c.commands[55], c.commands[64 + 41]);
  // A command byte with chip select high, and one sent while the card still answers.
  h.deselect();
  h.x(0x51, false);
  EXPECT_EQ(card->control().protocol_errors.size(), 1u);
  h.frame(17, 0);
  h.x(0xFF);
  h.x(0x51);
  EXPECT_EQ(card->control().protocol_errors.size(), 2u);
}

// A multi-block read streams blocks until CMD12; the byte after the CMD12
// frame is a stuff byte, then R1. Only blocks sent whole are counted.
TEST(SimCard, MultiBlockReadStreamsUntilStop) {
  auto card = make_card(CardType::sdhc, 64);
  Host h{*card};
  h.bring_up();
  for (std::uint8_t s = 10; s < 14; ++s) ASSERT_TRUE(card->write_sector(s, pattern(s).data()));
  ASSERT_EQ(h.command(18, 10), 0x00);
  for (std::uint8_t s = 10; s < 13; ++s) {
    auto block = h.read_block(512);
    ASSERT_TRUE(block.has_value());
    EXPECT_TRUE(std::equal(block->begin(), block->end(), pattern(s).begin())) << int{s};
  }
  h.frame(12, 0);
  EXPECT_NE(h.x(0xFF), 0x00);  // stuff byte
  EXPECT_EQ(h.x(0xFF), 0x00);  // R1
  EXPECT_EQ(card->control().counters.sectors_read, 3u);
  // Back in the command state: a single read works.
  ASSERT_EQ(h.command(17, 13), 0x00);
  EXPECT_TRUE(h.read_block(512).has_value());
  EXPECT_TRUE(card->control().protocol_errors.empty());

  // Running off the end of the card: an out-of-range error token, then the card waits for CMD12.
  ASSERT_EQ(h.command(18, 63), 0x00);
  EXPECT_TRUE(h.read_block(512).has_value());
  std::uint8_t token = 0;
  EXPECT_FALSE(h.read_block(512, &token).has_value());
  EXPECT_EQ(token, 0x08);
  for (int i = 0; i < 600; ++i) EXPECT_EQ(h.x(0xFF), 0xFF);
  h.frame(12, 0);
  h.x(0xFF);
  EXPECT_EQ(h.x(0xFF), 0x00);
  // A failed sector inside the stream ends it with an error token.
  card->control().fail_read_sector = 12;
  ASSERT_EQ(h.command(18, 10), 0x00);
  EXPECT_TRUE(h.read_block(512).has_value());
  EXPECT_TRUE(h.read_block(512).has_value());
  EXPECT_FALSE(h.read_block(512, &token).has_value());
  EXPECT_EQ(token, 0x04);
  h.frame(12, 0);
  h.x(0xFF);
  EXPECT_EQ(h.x(0xFF), 0x00);
}

// Blocks behind 0xFC, each with its data response and busy period; 0xFD ends
// the write and the card is busy again one byte later.
TEST(SimCard, MultiBlockWriteTakesBlocksUntilStopTran) {
  auto card = make_card(CardType::sdsc, 64);
  Host h{*card};
  h.bring_up();
  card->control().timing.multi_write_busy_bytes = 3;
  card->control().timing.stop_busy_bytes = 5;
  ASSERT_EQ(h.command(25, 20 * 512), 0x00);
  for (std::uint8_t s = 20; s < 23; ++s) {
    const auto data = pattern(s);
    h.x(0xFC);
    for (auto b : data) h.x(b);
    h.x(0xFF);
    h.x(0xFF);
    EXPECT_EQ(h.x(0xFF) & 0x1F, 0x05);
    std::uint64_t busy = 0;
    while (h.x(0xFF) == 0x00) ++busy;
    EXPECT_EQ(busy, 3u);
  }
  h.x(0xFD);
  EXPECT_EQ(h.x(0xFF), 0xFF);
  std::uint64_t busy = 0;
  while (h.x(0xFF) == 0x00) ++busy;
  EXPECT_EQ(busy, 5u);
  std::array<std::uint8_t, 512> back{};
  for (std::uint8_t s = 20; s < 23; ++s) {
    ASSERT_TRUE(card->read_sector(s, back.data()));
    EXPECT_EQ(back, pattern(s));
  }
  EXPECT_EQ(card->control().counters.sectors_written, 3u);
  EXPECT_EQ(card->control().counters.transfers, 3u);
  EXPECT_TRUE(card->control().protocol_errors.empty());
}

// Faults count blocks inside a multi-block write: a failed block and every
// later one are refused; a power cut after n blocks keeps exactly n.
TEST(SimCard, MultiBlockWriteFaults) {
  struct Case {
    const char* what;
    void (*arm)(sim::CardControl&);
    std::vector<bool> accepted;  // data response per block of sectors 30..33
  };
  const Case cases[] = {
      {"failed sector", [](sim::CardControl& c) { c.fail_write_sector = 31; }, {true, false, false, false}},
      {"failed transfer", [](sim::CardControl& c) { c.fail_transfer_number = 3; }, {true, true, false, false}},
      {"power cut", [](sim::CardControl& c) { c.power_cut_after_writes = 2; }, {true, true, false, false}},
  };
  for (const Case& c : cases) {
    auto card = make_card(CardType::sdhc, 64);
    Host h{*card};
    h.bring_up();
    c.arm(card->control());
    ASSERT_EQ(h.command(25, 30), 0x00) << c.what;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto data = pattern(static_cast<std::uint8_t>(30 + i));
      h.x(0xFC);
      for (auto b : data) h.x(b);
      h.x(0xFF);
      h.x(0xFF);
      const std::uint8_t response = h.x(0xFF);
      EXPECT_EQ((response & 0x1F) == 0x05, c.accepted[i]) << c.what << " block " << i;
      while (h.x(0xFF) == 0x00) {
      }
    }
    h.x(0xFD);
    std::array<std::uint8_t, 512> back{};
    for (std::size_t i = 0; i < 4; ++i) {
      ASSERT_TRUE(card->read_sector(30 + i, back.data()));
      EXPECT_EQ(back == pattern(static_cast<std::uint8_t>(30 + i)), c.accepted[i]) << c.what << " sector " << i;
    }
  }
}

TEST(SimCard, MultiBlockProtocolMistakesAreReported) {
  struct Case {
    const char* what;
    void (*play)(Host&);
  };
  const Case cases[] = {
      {"single-block token inside CMD25", [](Host& h) {
         h.command(25, 1);
         h.x(0xFE);
       }},
      {"deselect during CMD18", [](Host& h) {
         h.command(18, 1);
         h.read_block(512);
         h.deselect();
       }},
      {"other command during CMD18", [](Host& h) {
         h.command(18, 1);
         h.read_block(512);
         h.frame(17, 1);
       }},
      {"deselect during CMD25", [](Host& h) {
         h.command(25, 1);
         h.deselect();
       }},
  };
  for (const Case& c : cases) {
    auto card = make_card(CardType::sdhc, 64);
    Host h{*card};
    h.bring_up();
    ASSERT_TRUE(card->control().protocol_errors.empty());
    c.play(h);
    EXPECT_FALSE(card->control().protocol_errors.empty()) << c.what;
  }
}

TEST(SimStore, MemoryStoreIsSparseAndBounded) {
  sim::MemoryStore store(8388608);  // 4 GiB
  std::array<std::uint8_t, 512> b = pattern(3), back{};
  EXPECT_TRUE(store.write(8388607, b.data()));
  EXPECT_TRUE(store.read(8388607, back.data()));
  EXPECT_EQ(back, b);
  EXPECT_TRUE(store.read(5, back.data()));
  EXPECT_EQ(back, kZeroSector);
  EXPECT_EQ(store.sectors_in_use(), 1u);
  EXPECT_FALSE(store.write(8388608, b.data()));
  EXPECT_FALSE(store.read(8388608, back.data()));
}

TEST(SimStore, ImageFileIsReadAndWrittenInPlace) {
  char path[] = "/tmp/fsio_sim_imageXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 16 * 512 + 100), 0);  // a partial sector at the end is not used
  close(fd);
  std::string error;
  auto store = sim::ImageStore::open(path, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->sector_count(), 16u);
  const auto b = pattern(5);
  EXPECT_TRUE(store->write(3, b.data()));
  EXPECT_FALSE(store->write(16, b.data()));
  std::ifstream file(path, std::ios::binary);
  file.seekg(3 * 512);
  std::array<char, 512> on_disk{};
  file.read(on_disk.data(), 512);
  EXPECT_TRUE(std::equal(on_disk.begin(), on_disk.end(), b.begin(),
                         [](char a, std::uint8_t c) { return static_cast<std::uint8_t>(a) == c; }));
  std::remove(path);
  EXPECT_FALSE(sim::ImageStore::open(path, &error));
  EXPECT_NE(error.find(path), std::string::npos);
}

TEST(SimCard, TypeNames) {
  for (CardType t : {CardType::sdhc, CardType::sdhc_acmd41, CardType::sdsc, CardType::sdv1, CardType::mmc,
                     CardType::none}) {
    EXPECT_EQ(sim::card_type_from_name(sim::card_type_name(t)), t);
  }
  EXPECT_FALSE(sim::card_type_from_name("SDHC"));
  EXPECT_FALSE(sim::card_type_from_name(""));
}

}  // namespace
