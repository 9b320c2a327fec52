/*
 * Simulates an SD or MMC card on an SPI bus, one byte at a time, for driver tests. A sector store,
 * either sparse memory or an image file or block device, holds the data. CardCore is a state
 * machine: exchange takes one host byte and returns one card byte, sends complete six-byte frames
 * through on_command and execute, and moves between the command, write-data and multi-block-read
 * phases. CardControl is shared with the test, which uses it to set timing, failed sectors, forced
 * rejections, a power cut and write protection; the core writes counters and protocol errors back
 * into it. After power-on the host must clock at least ten bytes with chip select high and then
 * send CMD0 before any other command is served.
 */
#include "card_model.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif

#include <cerrno>
#include <cstring>
#include <utility>

namespace sim {

namespace {

// R1 flag bits, bit 0 first, as in the driver's R1_BITS; address_to_sector and SET_BLOCKLEN report
// the address and parameter errors.
constexpr std::uint8_t kR1Idle = 0x01;
constexpr std::uint8_t kR1IllegalCommand = 0x04;
constexpr std::uint8_t kR1CrcError = 0x08;
constexpr std::uint8_t kR1AddressError = 0x20;
constexpr std::uint8_t kR1ParameterError = 0x40;

// 0xFE starts a single-block write and every block the card sends, 0xFC starts each block of a
// multi-block write, and 0xFD ends a multi-block write.
constexpr std::uint8_t kStartToken = 0xFE;
constexpr std::uint8_t kMultiWriteToken = 0xFC;
constexpr std::uint8_t kStopTranToken = 0xFD;
// The byte a card sends right after the CMD12 frame is undefined; the model
// sends one that is neither an idle bus nor an R1 of success, so a host that
// takes it for the response sees a failure.
constexpr std::uint8_t kStopStuffByte = 0x3F;
// A read that cannot deliver a block sends one of these error tokens in place of the start token;
// their top three bits are zero, so a host can tell them apart from 0xFE and from an idle 0xFF.
constexpr std::uint8_t kErrorTokenOutOfRange = 0x08;
// The high bits of these data responses are set, so a host must mask the low bits before
// comparing, as the driver does with DATA_ACCEPTED (0x05).
constexpr std::uint8_t kDataAccepted = 0xE5;  // xxx0 010 1
constexpr std::uint8_t kDataCrcError = 0x0B;  // xxx0 101 1
constexpr std::uint8_t kDataWriteError = 0x0D;  // xxx0 110 1
constexpr std::uint8_t kErrorTokenEcc = 0x04;  // card ECC failed
constexpr std::uint8_t kErrorTokenGeneral = 0x01;

// The voltage window is always reported. Bit 31 is added once the card is ready, and bit 30 is
// added on top of that only for block-addressed types. The host-capacity bit in the CMD1/ACMD41
// argument uses that same bit 30.
constexpr std::uint32_t kOcrVoltageWindow = 0x00FF8000;  // 2.7-3.6 V
constexpr std::uint32_t kOcrPowerUpDone = 0x80000000;
constexpr std::uint32_t kOcrCapacityStatus = 0x40000000;
constexpr std::uint32_t kHostCapacitySupport = 0x40000000;

// 74 clocks with chip select high are required before the first command.
constexpr std::uint32_t kPowerUpClockBytes = 10;

// A frame's first byte has start bit 0 and transmission bit 1, so it lies in 0x40-0x7F (CMD17
// gives 0x51). An idle 0xFF never matches, so idle fill bytes are never taken for the start of a
// frame.
bool is_command_start(std::uint8_t b) { return (b & 0xC0) == 0x40; }

}  // namespace

// Unknown names give nullopt, so the caller can reject them; the accepted names are the same
// strings that card_type_name returns.
std::optional<CardType> card_type_from_name(const std::string& name) {
  if (name == "sdhc") return CardType::sdhc;
  if (name == "sdhc-acmd41") return CardType::sdhc_acmd41;
  if (name == "sdsc") return CardType::sdsc;
  if (name == "sdv1") return CardType::sdv1;
  if (name == "mmc") return CardType::mmc;
  if (name == "none") return CardType::none;
  return std::nullopt;
}

// The value after the switch covers a value cast into CardType that none of the cases name.
const char* card_type_name(CardType type) {
  switch (type) {
    case CardType::sdhc: return "sdhc";
    case CardType::sdhc_acmd41: return "sdhc-acmd41";
    case CardType::sdsc: return "sdsc";
    case CardType::sdv1: return "sdv1";
    case CardType::mmc: return "mmc";
    case CardType::none: return "none";
  }
  return "?";
}

// Polynomial 0x09 (x^7+x^3+1), most significant bit first, the same as the driver's
// fsio_frame_crc. The 7-bit result is not shifted; callers shift it and add the end bit. For the
// CMD0 frame 40 00 00 00 00 it gives 0x4A, which becomes the byte 0x95.
std::uint8_t crc7(const std::uint8_t* data, std::size_t size) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t d = data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint8_t>(crc << 1);
      if (((d ^ crc) & 0x80) != 0) crc ^= 0x09;
      d = static_cast<std::uint8_t>(d << 1);
    }
  }
  return crc & 0x7F;
}

// CRC-16 with polynomial 0x1021 and initial value 0, most significant bit first. This is the CRC
// that SD data blocks carry, and the card sends it high byte first.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

// Converts each wait into the number of bytes clocked at bus_hz/8 bytes per second. At 20 MHz, 300
// µs gives 750 bytes and 10 µs gives 25 bytes. At 100 kHz, 10 µs gives 0, which is raised to 1.
// Fields not set here keep CardTiming's defaults.
CardTiming realistic_card_timing(std::uint32_t bus_hz) {
  // Bytes the host clocks while `us` microseconds pass, at least one.
  const auto bytes = [bus_hz](std::uint64_t us) -> std::uint64_t {
    const std::uint64_t b = us * bus_hz / 8 / 1000000;
    return b == 0 ? 1 : b;
  };
  CardTiming t;
  t.write_busy_bytes = bytes(300);
  t.multi_write_busy_bytes = bytes(60);
  t.stop_busy_bytes = bytes(300);
  t.read_fill_bytes = static_cast<std::uint32_t>(bytes(100));
  t.multi_read_gap_bytes = static_cast<std::uint32_t>(bytes(10));
  return t;
}

// ---------------------------------------------------------------- stores

bool MemoryStore::read(std::uint64_t sector, std::uint8_t* out512) {
  // Sectors that were never written read back as zeros. A sector past the end returns false, and
  // the core turns that into an error token or a write error.
  if (sector >= sectors_) return false;
  auto it = data_.find(sector);
  if (it == data_.end()) {
    std::memset(out512, 0, kSectorSize);
  } else {
    std::memcpy(out512, it->second.data(), kSectorSize);
  }
  return true;
}

bool MemoryStore::write(std::uint64_t sector, const std::uint8_t* in512) {
  if (sector >= sectors_) return false;
  // Indexing creates the sector's entry on its first write, so memory grows only with the sectors
  // that are written.
  std::memcpy(data_[sector].data(), in512, kSectorSize);
  return true;
}

// open constructs an ImageStore only after it has a usable descriptor, so the destructor always
// has one to close.
ImageStore::~ImageStore() { ::close(fd_); }

// The size comes from st_size for a regular file, or from the BLKGETSIZE64 ioctl for a block
// device on Linux. Anything else, or a failed fstat or ioctl, closes the descriptor and returns
// null, with a message if error is given. A partial trailing sector is dropped: a 1000-byte image
// has one sector.
std::unique_ptr<ImageStore> ImageStore::open(const std::string& path, std::string* error, bool read_only) {
  const int fd = ::open(path.c_str(), read_only ? O_RDONLY : O_RDWR);
  if (fd < 0) {
    if (error) *error = "cannot open card image " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  std::uint64_t bytes = 0;
  bool usable = ::fstat(fd, &st) == 0;
  if (usable && S_ISREG(st.st_mode)) {
    bytes = static_cast<std::uint64_t>(st.st_size);
#if defined(__linux__) && defined(BLKGETSIZE64)
  } else if (usable && S_ISBLK(st.st_mode)) {
    usable = ::ioctl(fd, BLKGETSIZE64, &bytes) == 0;
#endif
  } else {
    usable = false;
  }
  if (!usable) {
    if (error) *error = "card image " + path + " is not a regular file or a block device";
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<ImageStore>(new ImageStore(fd, bytes / kSectorSize, read_only));
}

bool ImageStore::read(std::uint64_t sector, std::uint8_t* out512) {
  if (sector >= sectors_) return false;
  const auto offset = static_cast<off_t>(sector * kSectorSize);
  // A short read counts as a failure, just like an error from pread.
  return ::pread(fd_, out512, kSectorSize, offset) == static_cast<ssize_t>(kSectorSize);
}

bool ImageStore::write(std::uint64_t sector, const std::uint8_t* in512) {
  // A read-only image refuses every write. finish_write_block then reports a write error in its
  // data response.
  if (read_only_ || sector >= sectors_) return false;
  const auto offset = static_cast<off_t>(sector * kSectorSize);
  return ::pwrite(fd_, in512, kSectorSize, offset) == static_cast<ssize_t>(kSectorSize);
}

// ---------------------------------------------------------------- control

void CardControl::clear_faults() {
  // Returns the card to healthy behaviour. Counters, timing and the protocol error log are left as
  // they are.
  fail_read_sector.reset();
  fail_write_sector.reset();
  fail_transfer_number.reset();
  rejections.clear();
  stop_answering = false;
  power_cut_after_writes.reset();
  write_protect = false;
  csd_override.reset();
  register_start_token = true;
  read_ocr_r1_idle = false;
}

// ---------------------------------------------------------------- core

CardCore::CardCore(CardType type, Store& store, CardControl& control)
    : type_(type), store_(store), control_(control) {
  // The card starts powered, outside SPI mode, and needs the host's power-up clocks and a CMD0.
  power_on();
}

bool CardCore::block_addressed() const {
  // sdsc, sdv1 and mmc take byte addresses; only the two high-capacity types take sector numbers.
  return type_ == CardType::sdhc || type_ == CardType::sdhc_acmd41;
}

std::uint32_t CardCore::ocr() const {
  // Example results: a ready sdhc card gives 0xC0FF8000, a ready sdsc card 0x80FF8000, and any
  // card that is not ready 0x00FF8000.
  std::uint32_t ocr = kOcrVoltageWindow;
  if (ready_) {
    ocr |= kOcrPowerUpDone;
    if (block_addressed()) ocr |= kOcrCapacityStatus;
  }
  return ocr;
}

std::array<std::uint8_t, 16> CardCore::csd() const {
  // An override is returned byte for byte; its CRC byte is not recomputed.
  if (control_.csd_override) return *control_.csd_override;
  std::array<std::uint8_t, 16> c{};
  const std::uint64_t sectors = store_.sector_count();
  c[1] = 0x0E;  // TAAC
  c[3] = 0x32;  // TRAN_SPEED 25 MHz
  c[4] = 0x5B;  // command classes
  if (block_addressed()) {
    // Version 2: capacity = (C_SIZE + 1) * 512 KiB.
    std::uint64_t units = sectors / 1024;
    if (units == 0) units = 1;
    if (units > 0x400000) units = 0x400000;
    const auto c_size = static_cast<std::uint32_t>(units - 1);
    c[0] = 0x40;
    c[5] = 0x59;  // READ_BL_LEN 9
    c[7] = static_cast<std::uint8_t>((c_size >> 16) & 0x3F);
    c[8] = static_cast<std::uint8_t>(c_size >> 8);
    c[9] = static_cast<std::uint8_t>(c_size);
  } else {
    // Version 1 layout (MMC uses it too, with its own structure value):
    // capacity = (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN bytes.
    std::uint32_t bl_len = 11, mult = 7, units = 4096;
    bool found = false;
    // Picks the smallest READ_BL_LEN, and within it the smallest C_SIZE_MULT, for which C_SIZE
    // fits in 12 bits. For 1,000,000 sectors this gives bl_len 9, mult 6 and C_SIZE 3905, which
    // reports 999,936 sectors. If no pair fits, the defaults give the largest size this layout can
    // express.
    for (std::uint32_t b = 9; b <= 11 && !found; ++b) {
      for (std::uint32_t m = 0; m <= 7 && !found; ++m) {
        const std::uint64_t u = (sectors >> (b - 9)) >> (m + 2);
        if (u <= 4096) {
          bl_len = b;
          mult = m;
          units = static_cast<std::uint32_t>(u == 0 ? 1 : u);
          found = true;
        }
      }
    }
    const std::uint32_t c_size = units - 1;
    c[0] = type_ == CardType::mmc ? 0x8C : 0x00;  // MMC: CSD structure 2, system version 3
    c[5] = static_cast<std::uint8_t>(0x50 | bl_len);
    // The 12-bit C_SIZE is split across bytes: its top two bits go here, the middle eight go into
    // byte 7, and the low two go into the top of byte 8.
    c[6] = static_cast<std::uint8_t>(0x80 | ((c_size >> 10) & 0x03));  // READ_BL_PARTIAL
    c[7] = static_cast<std::uint8_t>(c_size >> 2);
    c[8] = static_cast<std::uint8_t>(((c_size & 0x03) << 6) | 0x2D);  // VDD_R_CURR
    // The 3-bit C_SIZE_MULT has its top two bits in byte 9 and its lowest bit in bit 7 of byte 10.
    c[9] = static_cast<std::uint8_t>(0xB4 | ((mult >> 1) & 0x03));     // VDD_W_CURR
    c[10] = static_cast<std::uint8_t>(((mult & 0x01) << 7) | 0x7F);
  }
  // Only the version 2 branch can leave byte 10 at zero; this gives it the same low bits that
  // version 1 sets.
  if (c[10] == 0) c[10] = 0x7F;
  c[11] = 0x80;
  c[12] = 0x0A;  // R2W_FACTOR, WRITE_BL_LEN 9 (upper bits)
  c[13] = 0x40;  // WRITE_BL_LEN (lower bits)
  c[14] = control_.write_protect ? 0x10 : 0x00;  // TMP_WRITE_PROTECT
  // The last byte holds the CRC7 of the first 15 bytes plus the end bit, in the same form as a
  // command frame.
  c[15] = static_cast<std::uint8_t>((crc7(c.data(), 15) << 1) | 1);
  return c;
}

std::array<std::uint8_t, 16> CardCore::cid() const {
  std::array<std::uint8_t, 16> c{0x1D, 'S', 'M', 'S', 'I', 'M', 'C', 'D', 0x10, 0x00, 0x00, 0x00, 0x01, 0x01, 0x5C, 0};
  // A fixed identity, with its last byte computed the same way as the CSD's.
  c[15] = static_cast<std::uint8_t>((crc7(c.data(), 15) << 1) | 1);
  return c;
}

// Powering off leaves selection, CRC mode and block length as they were. Once powered_ is false,
// exchange returns 0xFF and chip_select does nothing until power_on runs.
void CardCore::power_off() {
  multi_write_ = false;
  read_block_out_ = false;
  read_halted_ = false;
  powered_ = false;
  spi_mode_ = false;
  ready_ = false;
  out_.clear();
  busy_remaining_ = 0;
  power_cut_pending_ = false;
  frame_len_ = 0;
  phase_ = Phase::command;
}

void CardCore::power_on() {
  multi_write_ = false;
  read_block_out_ = false;
  read_halted_ = false;
  powered_ = true;
  selected_ = false;
  // Resetting the clock count makes the host send the power-up clocks again after every power
  // cycle.
  clocks_since_power_ = 0;
  spi_mode_ = false;
  ready_ = false;
  crc_on_ = false;
  crc_check_init_ = true;
  app_pending_ = false;
  op_cond_polls_ = 0;
  block_len_ = 512;
  frame_len_ = 0;
  out_.clear();
  busy_remaining_ = 0;
  power_cut_pending_ = false;
  phase_ = Phase::command;
}

// Errors are only recorded, and the card carries on, so a test can check the log after a full run.
void CardCore::protocol_error(std::string what) { control_.protocol_errors.push_back(std::move(what)); }

void CardCore::chip_select(bool selected) {
  // Lets a harness move chip select without clocking a byte; while the card is powered off this is
  // ignored.
  if (powered_ && selected != selected_) on_select_edge(selected);
}

void CardCore::on_select_edge(bool selected) {
  selected_ = selected;
  if (selected) {
    ++control_.counters.chip_selects;
    return;
  }
  // Deselecting ends the card's output and drops a half-received frame or block.
  if (phase_ == Phase::receive_write_data) {
    protocol_error("chip select raised in the middle of a write data block");
  } else if (phase_ == Phase::multi_read || multi_write_) {
    protocol_error("chip select raised in a multi-block transfer that was not stopped");
  }
  multi_write_ = false;
  out_.clear();
  frame_len_ = 0;
  phase_ = Phase::command;
}

std::uint8_t CardCore::exchange(std::uint8_t in, bool selected) {
  if (!powered_) return 0xFF;
  // A countdown set to zero, with no cut already pending, powers off the card at once, before it
  // answers this byte.
  if (control_.power_cut_after_writes && *control_.power_cut_after_writes == 0 && !power_cut_pending_) {
    control_.power_cut_after_writes.reset();
    power_off();
    return 0xFF;
  }
  if (selected != selected_) on_select_edge(selected);
  if (!selected) {
    // The count saturates instead of wrapping, so a long idle period cannot look like too few
    // clocks.
    if (clocks_since_power_ < 0xFFFFFFFFu) ++clocks_since_power_;
    if (is_command_start(in) && phase_ == Phase::command && spi_mode_) {
      protocol_error("command byte sent with chip select high");
    }
    return 0xFF;
  }
  // A silent card answers 0xFF but keeps its state, so it can resume when stop_answering is
  // cleared.
  if (control_.stop_answering) return 0xFF;

  // The next block is read from the store only once the previous one has been fully clocked out,
  // so nothing more is read after an error token or CMD12.
  if (phase_ == Phase::multi_read && out_.empty() && !read_halted_) {
    queue_next_read_block(control_.timing.multi_read_gap_bytes);
  }
  std::uint8_t out = 0xFF;
  bool card_talking = false;
  if (!out_.empty()) {
    out = out_.front();
    out_.pop_front();
    card_talking = true;
    // A block of a multi-block read counts once its last byte has gone out.
    if (out_.empty() && read_block_out_) {
      read_block_out_ = false;
      ++control_.counters.sectors_read;
    }
  } else if (busy_remaining_ > 0) {
    // While busy, the card drives 0x00 until the countdown ends; the host polls until it sees a
    // non-zero byte.
    out = 0x00;
    --busy_remaining_;
    card_talking = true;
  }

  // While the card is answering in the command phase, host bytes are dropped. The start of a new
  // frame during that time is logged as an error.
  if (card_talking && phase_ == Phase::command) {
    if (frame_len_ == 0 && is_command_start(in)) {
      protocol_error("command sent while the card was still answering or busy");
    }
  } else {
    switch (phase_) {
      case Phase::command:
        // Bytes are taken only from a start pattern onwards. Once a frame has begun, every
        // following byte is stored until frame_ is full, whatever its value.
        if (frame_len_ > 0 || is_command_start(in)) {
          frame_[frame_len_++] = in;
          if (frame_len_ == frame_.size()) {
            frame_len_ = 0;
            on_command();
          }
        }
        break;
      case Phase::wait_write_token:
        // In a multi-block write, tokens are accepted only after the card has finished its
        // response and its busy time. A single-block write waits through 0xFF for 0xFE, and any
        // other byte drops it back to the command phase.
        if (multi_write_ && card_talking && in != 0xFF) {
          protocol_error("data token sent while the card was answering or busy");
        } else if (multi_write_) {
          on_write_token(in);
        } else if (in == kStartToken) {
          phase_ = Phase::receive_write_data;
          write_len_ = 0;
        } else if (in != 0xFF) {
          protocol_error("write data block without the start token 0xFE");
          phase_ = Phase::command;
        }
        break;
      case Phase::multi_read:
        // The host may send CMD12 while the blocks stream out.
        if (frame_len_ > 0 || is_command_start(in)) {
          frame_[frame_len_++] = in;
          if (frame_len_ == frame_.size()) {
            frame_len_ = 0;
            on_command_during_read();
          }
        }
        break;
      case Phase::receive_write_data:
        // write_buf_ takes the 512 data bytes followed by the two CRC bytes that
        // finish_write_block reads.
        write_buf_[write_len_++] = in;
        if (write_len_ == write_buf_.size()) finish_write_block();
        break;
    }
  }

  // The cut waits until the data response and the busy bytes have gone out, so the host sees the
  // last write accepted before the card goes dead.
  if (power_cut_pending_ && out_.empty() && busy_remaining_ == 0) {
    control_.power_cut_after_writes.reset();
    power_off();
  }
  return out;
}

void CardCore::queue_response(std::uint8_t r1) {
  // This is the response delay: delay-1 idle bytes, then R1. For example, a delay of 3 gives FF FF
  // r1, and any value below 1 acts as 1.
  int delay = control_.timing.response_delay_bytes;
  if (delay < 1) delay = 1;
  for (int i = 1; i < delay; ++i) out_.push_back(0xFF);
  out_.push_back(r1);
}

void CardCore::respond_r1(std::uint8_t r1) { queue_response(r1); }

void CardCore::queue_data_block(const std::uint8_t* data, std::size_t size, bool token) {
  // Read fill bytes for the access time, then the optional token, the data and the CRC16. With
  // token false the data follows the fill directly.
  for (std::uint32_t i = 0; i < control_.timing.read_fill_bytes; ++i) out_.push_back(0xFF);
  if (token) out_.push_back(kStartToken);
  out_.insert(out_.end(), data, data + size);
  const std::uint16_t crc = crc16(data, size);
  out_.push_back(static_cast<std::uint8_t>(crc >> 8));
  out_.push_back(static_cast<std::uint8_t>(crc));
}

void CardCore::on_command() {
  // The index is the low six bits of the first byte and the argument is big-endian. The CRC is
  // compared in its on-wire form, with the end bit.
  const int cmd = frame_[0] & 0x3F;
  const std::uint32_t arg = (std::uint32_t{frame_[1]} << 24) | (std::uint32_t{frame_[2]} << 16) |
                            (std::uint32_t{frame_[3]} << 8) | frame_[4];
  const bool crc_ok = frame_[5] == static_cast<std::uint8_t>((crc7(frame_.data(), 5) << 1) | 1);
  const bool app = app_pending_;
  // The ACMD prefix is cleared by every frame, so it applies to exactly the next command.
  app_pending_ = false;

  if (!spi_mode_) {
    // Still in SD bus mode: only a correct CMD0 with chip select low switches
    // the card to SPI mode; anything else goes unanswered.
    if (clocks_since_power_ < kPowerUpClockBytes) {
      protocol_error("command before 74 clocks with chip select high after power-up");
      return;
    }
    if (cmd != kCmdGoIdle) {
      protocol_error("command " + std::to_string(cmd) + " before GO_IDLE_STATE");
      return;
    }
    // In SD bus mode a CMD0 with a bad CRC is counted but gets no reply at all.
    ++control_.counters.commands[kCmdGoIdle];
    if (!crc_ok) return;
    auto rejection = control_.rejections.find(kCmdGoIdle);
    if (rejection != control_.rejections.end() && rejection->second.times != 0) {
      // A negative times rejects forever; a positive one counts down. times 2 rejects two CMD0s
      // and lets the third through.
      if (rejection->second.times > 0) --rejection->second.times;
      respond_r1(rejection->second.r1 | kR1Idle);
      return;
    }
    spi_mode_ = true;
    execute(cmd, arg, false);
    return;
  }

  // ACMDs are counted under kAppCommandOffset plus their index, apart from the plain commands with
  // the same number.
  const int key = app ? kAppCommandOffset + cmd : cmd;
  ++control_.counters.commands[static_cast<std::size_t>(key)];

  // CMD0 and CMD8 carry a checked CRC until the host switches CRC off; with
  // CRC on (CMD59 argument 1) every command is checked.
  const bool checked = crc_on_ || ((cmd == kCmdGoIdle || cmd == kCmdSendIfCond) && crc_check_init_);
  // CRC_ON_OFF with argument 0 ends the CMD0/CMD8 check until the next CMD0 or power-on. Argument
  // 1 checks every command.
  if (checked && !crc_ok) {
    respond_r1(r1_status() | kR1CrcError);
    return;
  }

  auto rejection = control_.rejections.find(key);
  if (rejection != control_.rejections.end() && rejection->second.times != 0) {
    if (rejection->second.times > 0) --rejection->second.times;
    respond_r1(rejection->second.r1 | r1_status());
    return;
  }
  execute(cmd, arg, app);
}

bool CardCore::address_to_sector(std::uint32_t arg, std::uint64_t* sector, std::uint8_t* r1_error) {
  std::uint64_t s = arg;
  if (!block_addressed()) {
    // A byte address must be a multiple of block_len_ and must not cross a 512-byte boundary. With
    // 512, address 1024 becomes sector 2 and 1000 is an address error; with 16, address 496 is
    // accepted as sector 0.
    if (arg % block_len_ != 0 || (arg % kSectorSize) + block_len_ > kSectorSize) {
      protocol_error("misaligned byte address " + std::to_string(arg));
      *r1_error = kR1AddressError;
      return false;
    }
    s = arg / kSectorSize;
  }
  if (s >= store_.sector_count()) {
    protocol_error("address past the end of the card: sector " + std::to_string(s));
    *r1_error = kR1ParameterError;
    return false;
  }
  *sector = s;
  return true;
}

bool CardCore::transfer_fails(bool write, std::uint64_t sector) {
  // Transfers are numbered from 1, and each block of a multi-block transfer counts as one.
  // fail_transfer_number picks the nth transfer, while the sector settings match reads and writes
  // separately.
  ++control_.counters.transfers;
  bool fails = false;
  if (control_.fail_transfer_number && *control_.fail_transfer_number == control_.counters.transfers) {
    fails = true;
  }
  const auto& by_sector = write ? control_.fail_write_sector : control_.fail_read_sector;
  if (by_sector && *by_sector == sector) fails = true;
  return fails;
}

void CardCore::execute(int cmd, std::uint32_t arg, bool app) {
  const bool mmc = type_ == CardType::mmc;
  const bool v2 = type_ == CardType::sdhc || type_ == CardType::sdhc_acmd41 || type_ == CardType::sdsc;
  // Illegal-command replies keep the current idle bit.
  const std::uint8_t illegal = r1_status() | kR1IllegalCommand;

  // Brings the card out of the idle state after a number of polls; a
  // high-capacity card stays idle unless the host announces high-capacity support.
  auto op_cond = [&] {
    if (!ready_) {
      // An HCS refusal returns before the poll count, so it does not use up polls. With
      // op_cond_polls 2, the first two accepted polls answer idle and the third answers ready.
      if (block_addressed() && (arg & kHostCapacitySupport) == 0) {
        respond_r1(kR1Idle);
        return;
      }
      if (op_cond_polls_ < control_.timing.op_cond_polls) {
        ++op_cond_polls_;
        respond_r1(kR1Idle);
        return;
      }
      ready_ = true;
    }
    respond_r1(0x00);
  };
  auto needs_ready = [&](const char* what) {
    if (ready_) return true;
    protocol_error(std::string(what) + " while the card is still initialising");
    respond_r1(illegal);
    return false;
  };

  if (app) {
    // On MMC, or for any ACMD other than 41, the reply is illegal command.
    if (cmd == kAcmdSdSendOpCond && !mmc) {
      op_cond();
    } else {
      respond_r1(illegal);
    }
    return;
  }

  switch (cmd) {
    case kCmdGoIdle:
      // CMD0 in SPI mode restarts initialisation but keeps SPI mode on.
      ready_ = false;
      op_cond_polls_ = 0;
      block_len_ = 512;
      crc_on_ = false;
      crc_check_init_ = true;
      phase_ = Phase::command;
      multi_write_ = false;
      busy_remaining_ = 0;
      respond_r1(kR1Idle);
      return;
    case kCmdSendOpCond:
      // Only sdhc_acmd41 refuses CMD1; every other type, SD included, can be initialised with it.
      if (type_ == CardType::sdhc_acmd41) {
        respond_r1(illegal);
      } else {
        op_cond();
      }
      return;
    case kCmdSendIfCond: {
      if (!v2) {
        respond_r1(illegal);  // version 1 cards and MMC answer R1 only
        return;
      }
      const std::uint32_t voltage = (arg >> 8) & 0x0F;
      // Bit 0 of the voltage field moves to bit 8 of the echo, and the low byte is returned
      // unchanged. Argument 0x1AA gives 00 00 01 AA after R1; voltage 0x2 echoes 0 in bit 8.
      const std::uint32_t echo = ((voltage & 0x01) << 8) | (arg & 0xFF);
      queue_response(r1_status());
      out_.push_back(0x00);
      out_.push_back(0x00);
      out_.push_back(static_cast<std::uint8_t>(echo >> 8));
      out_.push_back(static_cast<std::uint8_t>(echo));
      return;
    }
    case kCmdSendCsd:
    case kCmdSendCid: {
      if (!needs_ready(cmd == kCmdSendCsd ? "SEND_CSD" : "SEND_CID")) return;
      const auto reg = cmd == kCmdSendCsd ? csd() : cid();
      respond_r1(0x00);
      queue_data_block(reg.data(), reg.size(), control_.register_start_token);
      return;
    }
    case kCmdSendStatus:
      queue_response(r1_status());
      // The second byte of R2 is always zero here.
      out_.push_back(0x00);
      return;
    case kCmdSetBlockLen:
      if (!needs_ready("SET_BLOCKLEN")) return;
      if (block_addressed()) {
        // High-capacity cards accept any length but keep block_len_ at 512.
        respond_r1(0x00);  // fixed at 512 on high-capacity cards
      } else if (arg >= 1 && arg <= kSectorSize) {
        block_len_ = arg;
        respond_r1(0x00);
      } else {
        respond_r1(kR1ParameterError);
      }
      return;
    case kCmdReadSingle: {
      if (!needs_ready("READ_SINGLE_BLOCK")) return;
      std::uint64_t sector = 0;
      std::uint8_t error = 0;
      if (!address_to_sector(arg, &sector, &error)) {
        respond_r1(error);
        return;
      }
      respond_r1(0x00);
      std::array<std::uint8_t, kSectorSize> data{};
      if (transfer_fails(false, sector) || !store_.read(sector, data.data())) {
        // The failure is decided after R1 0x00 has been queued, so the host sees success followed
        // by an error token. The token is ECC only when the configured read sector matches;
        // otherwise it is general.
        for (std::uint32_t i = 0; i < control_.timing.read_fill_bytes; ++i) out_.push_back(0xFF);
        out_.push_back(control_.fail_read_sector == sector ? kErrorTokenEcc : kErrorTokenGeneral);
        return;
      }
      ++control_.counters.sectors_read;
      // A byte-addressed read of a short block copies from the offset within the sector:
      // block_len_ 16 at address 528 reads sector 1, bytes 16-31.
      const std::size_t offset = block_addressed() ? 0 : arg % kSectorSize;
      queue_data_block(data.data() + offset, block_addressed() ? kSectorSize : block_len_);
      return;
    }
    case kCmdReadMultiple:
    case kCmdWriteMultiple: {
      const bool write = cmd == kCmdWriteMultiple;
      if (!needs_ready(write ? "WRITE_MULTIPLE_BLOCK" : "READ_MULTIPLE_BLOCK")) return;
      std::uint64_t sector = 0;
      std::uint8_t error = 0;
      if (!block_addressed() && block_len_ != kSectorSize) {
        respond_r1(kR1ParameterError);  // multi-block transfers move whole 512-byte blocks
        return;
      }
      if (!address_to_sector(arg, &sector, &error)) {
        respond_r1(error);
        return;
      }
      respond_r1(0x00);
      if (write) {
        // Failure is checked per block, as each 0xFC token arrives in on_write_token.
        write_sector_ = sector;
        write_fails_ = false;
        multi_write_ = true;
        phase_ = Phase::wait_write_token;
      } else {
        start_multi_read(sector);
      }
      return;
    }
    case kCmdWriteSingle: {
      if (!needs_ready("WRITE_SINGLE_BLOCK")) return;
      std::uint64_t sector = 0;
      std::uint8_t error = 0;
      if (!block_addressed() && block_len_ != kSectorSize) {
        respond_r1(kR1ParameterError);  // writes are whole 512-byte blocks only
        return;
      }
      if (!address_to_sector(arg, &sector, &error)) {
        respond_r1(error);
        return;
      }
      respond_r1(0x00);
      write_sector_ = sector;
      // A failure chosen here is reported only after the data block, as a write error.
      write_fails_ = transfer_fails(true, sector);
      phase_ = Phase::wait_write_token;
      return;
    }
    case kCmdAppCmd:
      if (mmc) {
        respond_r1(illegal);
        return;
      }
      app_pending_ = true;
      respond_r1(r1_status());
      return;
    case kCmdReadOcr: {
      // read_ocr_r1_idle forces the idle bit in R1 even on a card that is ready.
      queue_response(control_.read_ocr_r1_idle ? kR1Idle : r1_status());
      const std::uint32_t value = ocr();
      for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
      return;
    }
    case kCmdCrcOnOff:
      crc_on_ = (arg & 1) != 0;
      // Turning CRC off also ends the CMD0/CMD8 checks that stay on after reset.
      if (!crc_on_) crc_check_init_ = false;
      respond_r1(r1_status());
      return;
    default:
      respond_r1(illegal);
      return;
  }
}

void CardCore::finish_write_block() {
  // A CRC mismatch counts only when CRC is on. After that, an injected failure, write protection
  // or a store failure gives a write error. The power-cut countdown moves only on accepted blocks.
  phase_ = multi_write_ ? Phase::wait_write_token : Phase::command;
  const std::uint16_t sent_crc = static_cast<std::uint16_t>((write_buf_[kSectorSize] << 8) | write_buf_[kSectorSize + 1]);
  std::uint8_t response = kDataAccepted;
  if (crc_on_ && sent_crc != crc16(write_buf_.data(), kSectorSize)) {
    response = kDataCrcError;
  } else if (write_fails_ || control_.write_protect || !store_.write(write_sector_, write_buf_.data())) {
    response = kDataWriteError;
  } else {
    ++control_.counters.sectors_written;
    if (control_.power_cut_after_writes && *control_.power_cut_after_writes > 0) {
      if (--*control_.power_cut_after_writes == 0) power_cut_pending_ = true;
    }
  }
  out_.push_back(response);
  busy_remaining_ = multi_write_ ? control_.timing.multi_write_busy_bytes : control_.timing.write_busy_bytes;
  if (multi_write_) {
    // A card that refused a block refuses the rest of the transfer.
    if (response != kDataAccepted) write_fails_ = true;
    ++write_sector_;
  }
}

// A token byte between the blocks of a multi-block write.
void CardCore::on_write_token(std::uint8_t in) {
  if (in == 0xFF) return;
  if (in == kMultiWriteToken) {
    // Data going past the end of the card is still received, so the host is not left hanging, but
    // the block is refused.
    if (write_sector_ >= store_.sector_count()) {
      protocol_error("multi-block write past the end of the card");
      write_fails_ = true;
    } else if (transfer_fails(true, write_sector_)) {
      write_fails_ = true;
    }
    phase_ = Phase::receive_write_data;
    write_len_ = 0;
    return;
  }
  if (in == kStopTranToken) {
    // The card starts programming what is left one byte after the token.
    multi_write_ = false;
    phase_ = Phase::command;
    // After the stuff byte the host sees busy zeros, then the bus goes idle.
    out_.push_back(0xFF);
    busy_remaining_ = control_.timing.stop_busy_bytes;
    return;
  }
  // Other non-idle bytes are logged and ignored, and the card keeps waiting for a token.
  protocol_error(in == kStartToken ? "single-block start token 0xFE inside a multi-block write"
                                   : "multi-block write data without the start token 0xFC");
}

void CardCore::start_multi_read(std::uint64_t sector) {
  read_sector_ = sector;
  read_halted_ = false;
  read_block_out_ = false;
  phase_ = Phase::multi_read;
  // The first block comes after the read access time, later ones after a short gap.
  queue_next_read_block(control_.timing.read_fill_bytes);
}

void CardCore::queue_next_read_block(std::uint32_t wait_bytes) {
  // On failure a single error token replaces the whole block and halts the stream until CMD12. A
  // read that reaches the end of the card stops with the out-of-range token. read_sector_ moves on
  // only after a successful block.
  for (std::uint32_t i = 0; i < wait_bytes; ++i) out_.push_back(0xFF);
  std::array<std::uint8_t, kSectorSize> data{};
  std::uint8_t error_token = 0;
  if (read_sector_ >= store_.sector_count()) {
    error_token = kErrorTokenOutOfRange;
  } else if (transfer_fails(false, read_sector_)) {
    error_token = control_.fail_read_sector == read_sector_ ? kErrorTokenEcc : kErrorTokenGeneral;
  } else if (!store_.read(read_sector_, data.data())) {
    error_token = kErrorTokenGeneral;
  }
  if (error_token != 0) {
    out_.push_back(error_token);
    read_halted_ = true;
    return;
  }
  out_.push_back(kStartToken);
  out_.insert(out_.end(), data.begin(), data.end());
  const std::uint16_t crc = crc16(data.data(), kSectorSize);
  out_.push_back(static_cast<std::uint8_t>(crc >> 8));
  out_.push_back(static_cast<std::uint8_t>(crc));
  read_block_out_ = true;
  ++read_sector_;
}

// Only STOP_TRANSMISSION is heard while a multi-block read streams.
void CardCore::on_command_during_read() {
  const int cmd = frame_[0] & 0x3F;
  // Counted under the plain index, with no ACMD offset.
  ++control_.counters.commands[static_cast<std::size_t>(cmd)];
  if (cmd != kCmdStopTransmission) {
    protocol_error("command " + std::to_string(cmd) + " during a multi-block read (only CMD12 ends it)");
    return;
  }
  std::uint8_t r1 = 0x00;
  auto rejection = control_.rejections.find(cmd);
  if (rejection != control_.rejections.end() && rejection->second.times != 0) {
    if (rejection->second.times > 0) --rejection->second.times;
    r1 = rejection->second.r1;  // the stream stops all the same
  }
  // Unsent block bytes are discarded, along with the pending count for that block.
  out_.clear();
  read_block_out_ = false;
  read_halted_ = false;
  phase_ = Phase::command;
  // The stuff byte comes before the usual response delay, so the host reads it first and then
  // polls for R1.
  out_.push_back(kStopStuffByte);
  queue_response(r1);
}

// ---------------------------------------------------------------- card

CardModel::CardModel(CardType type, std::unique_ptr<Store> store)
    : store_(std::move(store)), control_(), core_(type, *store_, control_) {}

}  // namespace sim
