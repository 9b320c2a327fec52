// A model of an SD / SDHC / MMC card in SPI mode, for the PC board and tests.
//
// Three pieces:
//  - CardCore: the card side of the SPI-mode protocol. One byte in, one byte
//    out, chip-select level given with each byte. No files, no clock, no globals.
//  - Store: the card's sectors (an image file read and written in place, or a
//    sparse memory store where only written sectors cost memory).
//  - CardControl: faults, timing knobs, power, write protect and counters, kept
//    apart from the protocol so tests can set them without touching the bus.
// CardModel ties the three together and adds a back door (read_sector /
// write_sector) that bypasses the bus.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

enum class CardType {
  sdhc,         // SD version 2, high capacity, block addressed
  sdhc_acmd41,  // as sdhc, but refuses CMD1: must be initialised with ACMD41
  sdsc,         // SD version 2, standard capacity, byte addressed
  sdv1,         // SD version 1 (no CMD8), byte addressed
  mmc,          // MMC: no CMD8, no APP_CMD, CMD1 only, byte addressed
  none,         // no card in the slot
};

// "sdhc", "sdhc-acmd41", "sdsc", "sdv1", "mmc", "none"; nullopt for anything else.
std::optional<CardType> card_type_from_name(const std::string& name);
const char* card_type_name(CardType type);

inline constexpr std::size_t kSectorSize = 512;

// ---------------------------------------------------------------- store

class Store {
 public:
  virtual ~Store() = default;
  virtual std::uint64_t sector_count() const = 0;
  // Both return false for a sector outside the store or an I/O error.
  virtual bool read(std::uint64_t sector, std::uint8_t* out512) = 0;
  virtual bool write(std::uint64_t sector, const std::uint8_t* in512) = 0;
};

// Zero-filled memory; only written sectors take space.
class MemoryStore final : public Store {
 public:
  explicit MemoryStore(std::uint64_t sectors) : sectors_(sectors) {}
  std::uint64_t sector_count() const override { return sectors_; }
  bool read(std::uint64_t sector, std::uint8_t* out512) override;
  bool write(std::uint64_t sector, const std::uint8_t* in512) override;
  std::size_t sectors_in_use() const { return data_.size(); }

 private:
  std::uint64_t sectors_;
  std::unordered_map<std::uint64_t, std::array<std::uint8_t, kSectorSize>> data_;
};

// An image file, read and written in place (every write reaches the file at
// once, so other programs can inspect it), or a block device such as a card in
// a USB reader. Its size (rounded down to whole sectors) is the capacity.
class ImageStore final : public Store {
 public:
  ~ImageStore() override;
  // nullptr (and a message in *error) when the file cannot be opened for
  // reading and writing (for reading only with `read_only`; writes then fail).
  static std::unique_ptr<ImageStore> open(const std::string& path, std::string* error, bool read_only = false);
  std::uint64_t sector_count() const override { return sectors_; }
  bool read(std::uint64_t sector, std::uint8_t* out512) override;
  bool write(std::uint64_t sector, const std::uint8_t* in512) override;

 private:
  ImageStore(int fd, std::uint64_t sectors, bool read_only) : fd_(fd), sectors_(sectors), read_only_(read_only) {}
  int fd_;
  std::uint64_t sectors_;
  bool read_only_;
};

// ---------------------------------------------------------------- control

// SD command numbers the model knows by name.
inline constexpr int kCmdGoIdle = 0;
inline constexpr int kCmdSendOpCond = 1;
inline constexpr int kCmdSendIfCond = 8;
inline constexpr int kCmdSendCsd = 9;
inline constexpr int kCmdSendCid = 10;
inline constexpr int kCmdStopTransmission = 12;
inline constexpr int kCmdSendStatus = 13;
inline constexpr int kCmdSetBlockLen = 16;
inline constexpr int kCmdReadSingle = 17;
inline constexpr int kCmdReadMultiple = 18;
inline constexpr int kCmdWriteSingle = 24;
inline constexpr int kCmdWriteMultiple = 25;
inline constexpr int kCmdAppCmd = 55;
inline constexpr int kCmdReadOcr = 58;
inline constexpr int kCmdCrcOnOff = 59;
inline constexpr int kAcmdSdSendOpCond = 41;
// ACMDs are counted under 64 + their number.
inline constexpr int kAppCommandOffset = 64;

struct CardCounters {
  std::array<std::uint64_t, 128> commands{};  // by number; ACMDn at 64 + n
  std::uint64_t sectors_read = 0;             // blocks delivered with a start token
  std::uint64_t sectors_written = 0;          // blocks stored
  std::uint64_t transfers = 0;                // CMD17 and CMD24 accepted, blocks of CMD18 and CMD25
  std::uint64_t chip_selects = 0;             // falling edges of chip select
};

struct CardTiming {
  int response_delay_bytes = 1;        // the R1 byte is the n-th byte after the frame (1..8 legal)
  std::uint32_t read_fill_bytes = 1;   // 0xFF bytes before a data start token (reads and CSD/CID)
  std::uint64_t write_busy_bytes = 8;  // 0x00 bytes after a data response
  std::uint32_t op_cond_polls = 3;     // CMD1/ACMD41 answered "idle" before the card is ready
  // Inside multi-block transfers (CMD18, CMD25):
  std::uint32_t multi_read_gap_bytes = 1;    // 0xFF bytes before each later block's start token
  std::uint64_t multi_write_busy_bytes = 8;  // 0x00 bytes after each block's data response
  std::uint64_t stop_busy_bytes = 8;         // 0x00 bytes after the stop-tran token or CMD12
};

// Timing of a real card rather than of the bare bus: programming a block
// written on its own takes 300 us, a block inside a multi-block write 60 us
// (the card programs while the next block arrives), a multi-block write ends
// with 300 us of programming after the stop-tran token, and a read waits
// 100 us for the flash before the first block (10 us between the blocks of a
// multi-block read). The model has no clock, so the times are given as bytes
// at `bus_hz` (20 MHz: 0.4 us per byte).
CardTiming realistic_card_timing(std::uint32_t bus_hz = 20000000);

class CardControl {
 public:
  CardTiming timing;

  // Faults. Sector numbers are 512-byte sectors; transfer numbers count
  // accepted CMD17/CMD24 and each block of a CMD18/CMD25 from 1 since the
  // last clear_faults(). Inside a multi-block read a failed block ends the
  // stream with an error token; inside a multi-block write it and every later
  // block of the same command are answered "write error" and not stored.
  std::optional<std::uint64_t> fail_read_sector;    // error token instead of data
  std::optional<std::uint64_t> fail_write_sector;   // data response "write error", nothing stored
  std::optional<std::uint64_t> fail_transfer_number;  // that transfer fails as above
  // Answer command `number` (ACMDs: 64 + n) with R1 `r1` for the next `times`
  // sends (-1: always) without executing it.
  struct Rejection {
    int times = 0;
    std::uint8_t r1 = 0x04;
  };
  std::unordered_map<int, Rejection> rejections;
  void reject_command(int number, int times = -1, std::uint8_t r1 = 0x04) {
    rejections[number] = Rejection{times, r1};
  }
  bool stop_answering = false;  // the card ignores everything; the bus reads 0xFF
  // The power goes after this many more blocks are written (the last one lands
  // and is acknowledged); 0 cuts it at the next byte.
  std::optional<std::uint64_t> power_cut_after_writes;
  // The card's own write protection (CSD TMP_WRITE_PROTECT): writes are answered
  // with a write-error data response and nothing is stored.
  bool write_protect = false;
  // Replaces the CSD the card sends (16 bytes, byte 0 first); the card still
  // addresses its store by its real size.
  std::optional<std::array<std::uint8_t, 16>> csd_override;
  // Off: the CSD and CID follow their R1 without fill bytes or start token, as
  // some old cards send them.
  bool register_start_token = true;
  // On: READ_OCR's R1 keeps the idle bit set after the card is ready (as
  // QEMU's emulated card answers); the OCR after it is still right.
  bool read_ocr_r1_idle = false;

  CardCounters counters;
  // Breaches of the host's side of the protocol, in the order seen.
  std::vector<std::string> protocol_errors;

  void clear_faults();
  void reset_counters() { counters = CardCounters{}; }
};

// ---------------------------------------------------------------- protocol core

class CardCore {
 public:
  CardCore(CardType type, Store& store, CardControl& control);

  // One byte on the bus: `in` from the host, `selected` is true while chip
  // select is low. Returns the card's byte (0xFF when it does not drive DO).
  std::uint8_t exchange(std::uint8_t in, bool selected);
  // A chip-select edge without a clock (the board calls this when the line changes).
  void chip_select(bool selected);

  // The supply: off loses all protocol state; on starts from power-up.
  void power_off();
  void power_on();
  bool powered() const { return powered_; }

  bool in_spi_mode() const { return spi_mode_; }
  bool ready() const { return ready_; }
  bool busy() const { return busy_remaining_ > 0; }
  CardType type() const { return type_; }
  bool block_addressed() const;
  std::uint32_t ocr() const;
  std::array<std::uint8_t, 16> csd() const;
  std::array<std::uint8_t, 16> cid() const;

 private:
  enum class Phase { command, wait_write_token, receive_write_data, multi_read };

  void on_select_edge(bool selected);
  void on_command();
  void execute(int cmd, std::uint32_t arg, bool app);
  void respond_r1(std::uint8_t r1);
  void queue_response(std::uint8_t r1);
  void queue_data_block(const std::uint8_t* data, std::size_t size, bool token = true);
  void finish_write_block();
  void start_multi_read(std::uint64_t sector);
  void queue_next_read_block(std::uint32_t wait_bytes);
  void on_command_during_read();
  void on_write_token(std::uint8_t in);
  std::uint8_t r1_status() const { return ready_ ? 0x00 : 0x01; }
  bool address_to_sector(std::uint32_t arg, std::uint64_t* sector, std::uint8_t* r1_error);
  bool transfer_fails(bool write, std::uint64_t sector);
  void protocol_error(std::string what);

  CardType type_;
  Store& store_;
  CardControl& control_;

  bool powered_ = true;
  bool selected_ = false;
  std::uint32_t clocks_since_power_ = 0;  // bytes clocked with chip select high
  bool spi_mode_ = false;
  bool ready_ = false;
  bool crc_on_ = false;       // CRC checked on every command and data block
  bool crc_check_init_ = true;  // CMD0 and CMD8 checked until CRC is switched off
  bool app_pending_ = false;  // the previous command was an accepted APP_CMD
  std::uint32_t op_cond_polls_ = 0;
  std::uint32_t block_len_ = 512;

  std::array<std::uint8_t, 6> frame_{};
  std::size_t frame_len_ = 0;
  std::deque<std::uint8_t> out_;
  std::uint64_t busy_remaining_ = 0;
  bool power_cut_pending_ = false;

  Phase phase_ = Phase::command;
  std::uint64_t write_sector_ = 0;
  bool write_fails_ = false;
  // Multi-block transfers: CMD25 in progress (tokens 0xFC / 0xFD), the next
  // sector of a CMD18 stream, a block of it on the way out, the stream ended
  // by an error token (the card then waits for CMD12).
  bool multi_write_ = false;
  std::uint64_t read_sector_ = 0;
  bool read_block_out_ = false;
  bool read_halted_ = false;
  std::array<std::uint8_t, kSectorSize + 2> write_buf_{};
  std::size_t write_len_ = 0;
};

// CRC helpers of the SD protocol.
std::uint8_t crc7(const std::uint8_t* data, std::size_t size);
std::uint16_t crc16(const std::uint8_t* data, std::size_t size);

// ---------------------------------------------------------------- the card

class CardModel {
 public:
  CardModel(CardType type, std::unique_ptr<Store> store);

  // The SPI side, for the board.
  std::uint8_t exchange(std::uint8_t in, bool selected) { return core_.exchange(in, selected); }
  void chip_select(bool selected) { core_.chip_select(selected); }

  // Back door for tests and tools: bypasses the bus, the protocol and the faults.
  bool read_sector(std::uint64_t lba, std::uint8_t* out512) { return store_->read(lba, out512); }
  bool write_sector(std::uint64_t lba, const std::uint8_t* in512) { return store_->write(lba, in512); }
  std::uint64_t sector_count() const { return store_->sector_count(); }

  CardControl& control() { return control_; }
  const CardControl& control() const { return control_; }
  CardCore& core() { return core_; }
  const CardCore& core() const { return core_; }
  CardType type() const { return core_.type(); }
  Store& store() { return *store_; }

  // Power cut now (every byte reads 0xFF, writes are lost) and power back on
  // (the card starts from power-up and must be initialised again).
  void cut_power() { core_.power_off(); }
  void restore_power() { core_.power_on(); }

 private:
  std::unique_ptr<Store> store_;
  CardControl control_;
  CardCore core_;
};

}  // namespace sim
