// The PC board: SPI port, pins, virtual clock, accounting, and the end of
// waits that never end on the chip.
#include <gtest/gtest.h>

#include <stdexcept>

#include "SD-SPI.hpp"
#include "SD-SPI_internal.hpp"
#include "board_spi.hpp"
#include "host_board.hpp"

namespace {

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    host::detach_card();
    host::reset_board();
  }
};

TEST_F(Board, ByteOnASwitchedOffPortEndsTheProgram) {
  EXPECT_EXIT(fsio_port_spi_exchange(0xFF), ::testing::ExitedWithCode(host::kExitUnboundedWait),
              "switched off");
  fsio_port_spi_open(20000000);
  fsio_port_spi_close();
  EXPECT_EXIT(fsio_port_spi_exchange(0x00), ::testing::ExitedWithCode(host::kExitUnboundedWait), "switched off");
}

// A firmware loop waiting for a card that never comes ends at the time limit.
TEST_F(Board, EndlessCardWaitEndsAtTheTimeLimit) {
  host::set_time_limit_seconds(2);
  EXPECT_EXIT(
      {
        while (ZAVO_SDSPI_MediaDetect() == 0) {
        }
      },
      ::testing::ExitedWithCode(host::kExitUnboundedWait), "time limit of 2 s");
  // Time moved on by the PC side itself does not count.
  host::advance_clock_ns(5'000'000'000ull);
  fsio_port_delay_ms(250);
  EXPECT_EQ(host::now_ns(), 5'250'000'000ull);
}

TEST_F(Board, ClockAndAccounting) {
  host::attach_memory_card(sim::CardType::sdhc, 2048);
  host::reset_board();
  const auto t0 = host::now_ns();
  EXPECT_EQ(ZAVO_SDSPI_MediaDetect(), 1);
  EXPECT_EQ(host::now_ns() - t0, host::kPinReadNs);
  ZAVO_SDSPI_InitIO();
  ASSERT_EQ(ZAVO_SDSPI_MediaInitialize()->errorCode, MEDIA_NO_ERROR);
  BYTE buffer[512] = {};
  ASSERT_EQ(ZAVO_SDSPI_SectorWrite(3, buffer, 0), TRUE);
  ASSERT_EQ(ZAVO_SDSPI_SectorRead(3, buffer), TRUE);
  const host::BusStats s = host::bus_stats();
  EXPECT_EQ(s.sectors_read, 1u);
  EXPECT_EQ(s.sectors_written, 1u);
  EXPECT_EQ(s.commands[17], 1u);
  EXPECT_EQ(s.commands[24], 1u);
  EXPECT_GT(s.bytes, 2u * 512);
  // 4 ms of delays in the initialisation, the rest is bus time.
  EXPECT_GT(s.elapsed_ns, 4'000'000u + s.bytes * 400);
  EXPECT_EQ(s.elapsed_ns, host::now_ns());

  host::reset_board();
  EXPECT_EQ(host::now_ns(), 0u);
  EXPECT_EQ(host::bus_stats().bytes, 0u);
  EXPECT_EQ(host::bus_stats().commands[17], 0u);
  EXPECT_FALSE(host::pins().spi_on);
  EXPECT_FALSE(host::pins().chip_select_output);
}

TEST_F(Board, SlotContents) {
  EXPECT_EQ(host::card(), nullptr);
  host::attach_memory_card(sim::CardType::none, 100);
  EXPECT_EQ(host::card(), nullptr);
  EXPECT_EQ(ZAVO_SDSPI_MediaDetect(), 0);
  sim::CardModel& card = host::attach_memory_card(sim::CardType::mmc, 100);
  EXPECT_EQ(host::card(), &card);
  EXPECT_EQ(card.sector_count(), 100u);
  EXPECT_THROW(host::attach_image_card(sim::CardType::sdhc, "/nonexistent/card.img"), std::runtime_error);
}

}  // namespace
