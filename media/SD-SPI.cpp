// SD / SDHC / MMC card driver over SPI: the SPI link, the command
// protocol, card initialisation, and single- and multi-block sector transfers.
#include "SD-SPI.hpp"

#include "SD-SPI_internal.hpp"
#include "fsio/port.hpp"

// Bus rates in Hz; a build may set others (CMake cache variables of the same names).
#ifndef FSIO_SD_INIT_CLOCK_HZ
#define FSIO_SD_INIT_CLOCK_HZ 400000
#endif
#ifndef FSIO_SD_TRANSFER_CLOCK_HZ
#define FSIO_SD_TRANSFER_CLOCK_HZ 20000000
#endif

namespace fsio {
BYTE gSDMode = 0;
DWORD ZAVO_SDSPI_finalLBA = 0;
WORD gMediaSectorSize = 0;

namespace {

MEDIA_INFORMATION media_information;
DWORD spi_clock_hz = 0;  // the rate last asked of the port
// A byte on a switched-off port would wait for ever on the port's flags; with
// the port off the driver sees the bus as idle (0xFF) instead.
bool port_open = false;

// The two bus rates, settings of the build (FSIO_SD_INIT_CLOCK_HZ,
// FSIO_SD_TRANSFER_CLOCK_HZ): the board makes the fastest rate its SPI port
// can that is not above them. Cards must be identified at 100 to 400 kHz and
// accept up to 20 MHz (MMC) or 25 MHz (SD) afterwards.
constexpr DWORD kInitClockHz = FSIO_SD_INIT_CLOCK_HZ;
constexpr DWORD kTransferClockHz = FSIO_SD_TRANSFER_CLOCK_HZ;
static_assert(kInitClockHz >= 100000 && kInitClockHz <= 400000, "cards are identified at 100 to 400 kHz");
static_assert(kTransferClockHz >= kInitClockHz && kTransferClockHz <= 25000000,
              "SD cards in SPI mode run at up to 25 MHz");
constexpr WORD kOpCondAttempts = 4095;
constexpr int kGoIdleAttempts = 10;
constexpr WORD kCsdAttempts = 4095;
constexpr DWORD kHighCapacitySupport = 0x40000000;
constexpr DWORD kIfCondArgument = 0x1AA;  // 2.7-3.6 V, check pattern 0xAA
constexpr DWORD kOcrPowerUpAndCapacity = 0xC0000000;
constexpr unsigned int kTokenPollsRead = 767;
constexpr WORD kSectorBytes = 512;
constexpr int kTokenPausePasses = 64;
constexpr BYTE kMultiWriteToken = 0xFC;  // start of each block of a multi-block write
constexpr BYTE kStopTranToken = 0xFD;    // ends a multi-block write
// Byte addressing holds sector * 512 in 32 bits.
constexpr DWORD kLastByteAddressableSector = 0x007FFFFF;

void select_card() { fsio_port_card_select_latch(FALSE); }
void deselect_card() { fsio_port_card_select_latch(TRUE); }

void set_clock(DWORD clock_hz) {
  spi_clock_hz = clock_hz;
  fsio_port_spi_set_clock(clock_hz);
}

// The short pause the data-token wait makes before each poll.
void token_pause() {
  volatile int passes = 0;
  while (passes < kTokenPausePasses) {
    passes = passes + 1;
  }
}

// One SEND_OP_COND attempt; once the card has refused CMD1 as illegal, the
// attempts go on with APP_CMD + ACMD41 and the same argument.
BYTE op_cond_attempt(DWORD argument, bool* use_acmd41) {
  if (!*use_acmd41) {
    const BYTE r1 = SendMMCCmd(SEND_OP_COND, argument).r1._byte;
    if (r1 != 0xFF && (r1 & kR1IllegalCommand) != 0) {
      *use_acmd41 = true;
    }
    return r1;
  }
  (void)SendMMCCmd(APP_CMD, 0);
  return SendMMCCmd(SD_SEND_OP_COND, argument).r1._byte;
}

// Repeats SEND_OP_COND until the card leaves the idle state; false when the
// attempt budget runs out first.
bool wait_until_ready(DWORD argument) {
  bool use_acmd41 = false;
  WORD attempts = kOpCondAttempts;
  BYTE r1 = 0xFF;
  do {
    r1 = op_cond_attempt(argument, &use_acmd41);
    --attempts;
  } while (r1 != 0x00 && attempts != 0);
  return r1 == 0x00;
}

// Receives the CSD block after an accepted SEND_CSD: skips fill bytes (bounded),
// drops the start token, keeps 16 bytes. A card that sends no token is read
// from its first non-fill byte (a CSD never starts with 0xFF).
bool receive_csd(BYTE* csd) {
  BYTE b = 0xFF;
  unsigned int polls = kCsdTokenPollLimit;
  do {
    b = ZAVO_SDSPI_ReadMedia();
    --polls;
  } while (b == 0xFF && polls != 0);
  if (b == 0xFF) {
    return false;
  }
  unsigned int i = 0;
  if (b != DATA_START_TOKEN) {
    csd[i++] = b;
  }
  for (; i < 16; ++i) {
    csd[i] = ZAVO_SDSPI_ReadMedia();
  }
  (void)ZAVO_SDSPI_ReadMedia();  // CRC16, not checked
  (void)ZAVO_SDSPI_ReadMedia();
  return true;
}

// Last 512-byte sector from the CSD; false when the CSD describes no usable capacity.
bool decode_capacity(const BYTE* csd, bool version2_card, DWORD* final_lba) {
  unsigned long long sectors = 0;
  // CSD structure 1 is the version-2 layout on SD cards; MMC cards use
  // structure values 1 to 3 for the version-1 layout, and they never answer
  // SEND_IF_COND, so the layout is chosen by both.
  if ((csd[0] & 0xC0) != 0 && version2_card) {
    const DWORD c_size = ((DWORD{csd[7]} & 0x3F) << 16) | (DWORD{csd[8]} << 8) | csd[9];
    sectors = (static_cast<unsigned long long>(c_size) + 1) * 1024;
  } else {
    const unsigned int read_bl_len = csd[5] & 0x0F;
    const DWORD c_size = ((DWORD{csd[6]} & 0x03) << 10) | (DWORD{csd[7]} << 2) | (csd[8] >> 6);
    const unsigned int c_size_mult = ((csd[9] & 0x03) << 1) | (csd[10] >> 7);
    const unsigned long long blocks = (static_cast<unsigned long long>(c_size) + 1) << (c_size_mult + 2);
    // Block lengths below 512 bytes: the capacity in bytes, rounded down to whole sectors.
    sectors = read_bl_len >= 9 ? blocks << (read_bl_len - 9) : blocks >> (9 - read_bl_len);
  }
  if (sectors == 0) {
    return false;
  }
  *final_lba = sectors > 0x100000000ull ? 0xFFFFFFFFu : static_cast<DWORD>(sectors - 1);
  return true;
}

MEDIA_INFORMATION* fail_initialisation() {
  deselect_card();
  media_information.errorCode = MEDIA_CANNOT_INITIALIZE;
  media_information.validityFlags.value = 0;
  return &media_information;
}

// Card address of a sector; false when byte addressing cannot reach it.
bool card_address(DWORD sector_addr, DWORD* address) {
  if (gSDMode == 1) {
    *address = sector_addr;
    return true;
  }
  if (sector_addr > kLastByteAddressableSector) {
    return false;
  }
  *address = sector_addr << 9;
  return true;
}

// One byte out on the bus (WriteSPIM's work). It ends in the port's call and
// so takes no stack of its own: the command and block senders below sit on
// the deepest stack path of every transfer.
void send_byte(BYTE b) {
  if (port_open) (void)fsio_port_spi_exchange(b);
}

// Sends the six bytes of command `row` with argument `address`. Kept inline
// for the same reason.
[[gnu::always_inline]] inline void send_frame(const typMMC_CMD& row, DWORD address) {
  send_byte(static_cast<BYTE>(row.CmdCode | 0x40));
  send_byte(static_cast<BYTE>(address >> 24));
  send_byte(static_cast<BYTE>(address >> 16));
  send_byte(static_cast<BYTE>(address >> 8));
  send_byte(static_cast<BYTE>(address));
  send_byte(row.CRC);
}

// The R1 byte comes within 8 bytes; 0xFF means the card did not answer.
[[gnu::always_inline]] inline BYTE receive_r1() {
  BYTE r1 = 0xFF;
  int polls = 8;
  do {
    r1 = ZAVO_SDSPI_ReadMedia();
    --polls;
  } while (r1 == 0xFF && polls != 0);
  return r1;
}

// The card holds its output at 0x00 while it programs; returns the byte that
// ended the wait, 0x00 when the bound ran out first.
[[gnu::always_inline]] inline BYTE poll_while_busy() {
  BYTE b = 0x00;
  unsigned long polls = 0;
  do {
    b = ZAVO_SDSPI_ReadMedia();
    ++polls;
  } while (b == 0x00 && polls < kWriteBusyPollLimit);
  return b;
}
// The same wait as a call, for the commands that end a multi-block transfer;
// the single-block write has it inline (on the deepest stack path).
BYTE wait_while_busy() { return poll_while_busy(); }

// After an accepted read command: waits (bounded) for the start token of the
// next data block and receives the block into `buffer`, or clocks it through
// when `buffer` is null. False when the card sent an error token or nothing.
bool receive_block(BYTE* buffer) {
  BYTE token = 0xFF;
  unsigned int polls = kTokenPollsRead;
  token_pause();
  do {
    token = ZAVO_SDSPI_ReadMedia();
    --polls;
    token_pause();
  } while (token == 0xFF && polls != 0);
  if (token != DATA_START_TOKEN) {
    return false;
  }
  for (WORD i = 0; i < kSectorBytes; ++i) {
    const BYTE b = ZAVO_SDSPI_ReadMedia();
    if (buffer != nullptr) {
      buffer[i] = b;
    }
  }
  (void)ZAVO_SDSPI_ReadMedia();  // CRC16, not checked
  (void)ZAVO_SDSPI_ReadMedia();
  return true;
}

// After an accepted write command: sends one block behind `token` and waits
// out the card's programming. The busy period is waited out after a refused
// block too: the card may hold its output low then as well, and a command
// sent during that time would go unheard. True when the card accepted the
// block and finished programming it within the bound.
bool send_block(BYTE token, const BYTE* buffer) {
  send_byte(token);
  for (WORD i = 0; i < kSectorBytes; ++i) {
    send_byte(buffer[i]);
  }
  send_byte(0xFF);  // CRC16: CRC checking is off
  send_byte(0xFF);
  const BYTE data_response = ZAVO_SDSPI_ReadMedia();
  const BYTE after_busy = poll_while_busy();
  return (data_response & 0x0F) == DATA_ACCEPTED && after_busy != 0x00;
}

// Ends a multi-block read. The byte after the CMD12 frame is a stuff byte the
// card sends while it stops, not the response; R1 follows, then busy (R1b).
bool stop_transmission() {
  send_frame(sdmmc_cmdtable[STOP_TRANSMISSION], 0);
  (void)ZAVO_SDSPI_ReadMedia();
  const BYTE r1 = receive_r1();
  return r1 == 0x00 && wait_while_busy() != 0x00;
}

// Card address of the first sector of a run of `count` (at least 2) sectors;
// false when the run wraps round, ends past the card's last sector, or
// reaches sectors byte addressing cannot.
bool run_address(DWORD sector_addr, DWORD count, DWORD* address) {
  const DWORD last = sector_addr + (count - 1);
  if (last < sector_addr || last > ZAVO_SDSPI_finalLBA) {
    return false;
  }
  DWORD ignored = 0;
  return card_address(last, &ignored) && card_address(sector_addr, address);
}

}  // namespace
}  // namespace fsio

// ---------------------------------------------------------------- SPI link and signals

unsigned char fsio::WriteSPIM(unsigned char data_out) {
  fsio::send_byte(data_out);
  return 0;
}

BYTE fsio::ZAVO_SDSPI_ReadMedia(void) { return fsio::port_open ? fsio_port_spi_exchange(0xFF) : BYTE{0xFF}; }

void fsio::CloseSPIM(void) {
  fsio_port_spi_close();
  fsio::port_open = false;
}

void fsio::OpenSPIM(unsigned int sync_mode) {
  (void)sync_mode;
  // The card's mode at the rate last set (the identification rate before any).
  fsio_port_spi_open(fsio::spi_clock_hz != 0 ? fsio::spi_clock_hz : fsio::kInitClockHz);
  fsio::port_open = true;
}

void ZAVO_SDSPI_InitIO(void) {
  fsio_port_card_detect_make_input();
  // Latch high before the pin drives, so the card never sees a select glitch.
  fsio_port_card_select_latch(TRUE);
  fsio_port_card_select_make_output();
}

BYTE ZAVO_SDSPI_MediaDetect(void) { return fsio_port_card_detect_level() == FALSE ? 1 : 0; }

BYTE ZAVO_SDSPI_WriteProtectState(void) { return fsio_port_card_write_protect_level() != FALSE ? 1 : 0; }

BYTE ZAVO_SDSPI_ShutdownMedia(void) {
  CloseSPIM();
  fsio::deselect_card();
  return 0;
}

// ---------------------------------------------------------------- command protocol

MMC_RESPONSE fsio::SendMMCCmd(BYTE cmd, DWORD address) {
  MMC_RESPONSE response;
  response.r7.bytewise._byte = 0xFF;
  response.r7.bytewise._returnVal = 0;
  if (cmd >= kCmdTableRows) {
    return response;  // not a command of the table: nothing sent, "no answer"
  }
  const typMMC_CMD& row = sdmmc_cmdtable[cmd];

  fsio::select_card();

  fsio::send_frame(row, address);

  if (row.responsetype != R3) {
    const BYTE r1 = fsio::receive_r1();

    switch (row.responsetype) {
      case R2:
        response.r2.bytewise._byte0 = r1;
        response.r2.bytewise._byte1 = ZAVO_SDSPI_ReadMedia();
        break;
      case R7: {
        DWORD value = 0;
        for (int i = 0; i < 4; ++i) {
          value = (value << 8) | ZAVO_SDSPI_ReadMedia();
        }
        response.r7.bytewise._byte = r1;
        response.r7.bytewise._returnVal = value;
        break;
      }
      case R1b: {
        // Busy (0x00) after the response: bounded by 255 x 65535 polls.
        if (r1 != 0xFF) {
          BYTE b = 0x00;
          for (int pass = 0; pass < 255 && b == 0x00; ++pass) {
            unsigned int polls_left = 65535;
            do {
              b = ZAVO_SDSPI_ReadMedia();
              --polls_left;
            } while (b == 0x00 && polls_left != 0);
          }
        }
        response.r1._byte = r1;
        break;
      }
      default:
        response.r1._byte = r1;
        break;
    }
  }

  fsio::send_byte(0xFF);
  if (row.moredataexpected == 0) {
    fsio::deselect_card();
  }
  return response;
}

// ---------------------------------------------------------------- initialisation

MEDIA_INFORMATION* ZAVO_SDSPI_MediaInitialize(void) {
  MEDIA_INFORMATION& info = fsio::media_information;
  info.errorCode = MEDIA_NO_ERROR;
  info.validityFlags.value = 0;
  ZAVO_SDSPI_finalLBA = 0;

  fsio::deselect_card();
  fsio::spi_clock_hz = fsio::kInitClockHz;
  fsio_port_spi_open(fsio::kInitClockHz);
  fsio::port_open = true;
  fsio_port_delay_ms(1);

  // At least 74 clocks with the card deselected.
  for (int i = 0; i < 10; ++i) {
    WriteSPIM(0xFF);
  }
  fsio::select_card();
  fsio_port_delay_ms(1);

  // A card answers GO_IDLE_STATE with "idle", but one that was in the middle of
  // a transfer, or that reports the state it was in before the command, gives
  // another R1 the first time; a repeated CMD0 finds it idle. No answer (0xFF)
  // means no card: nothing more is sent.
  BYTE idle = 0xFF;
  for (int attempt = 0; attempt < fsio::kGoIdleAttempts; ++attempt) {
    idle = SendMMCCmd(GO_IDLE_STATE, 0).r1._byte;
    if (idle == 0xFF || (idle & static_cast<BYTE>(~kR1CrcError)) == kR1IdleState) {
      break;
    }
  }
  if ((idle & static_cast<BYTE>(~kR1CrcError)) != kR1IdleState) {
    return fsio::fail_initialisation();
  }

  const MMC_RESPONSE if_cond = SendMMCCmd(SEND_IF_COND, fsio::kIfCondArgument);
  const bool version2 = (if_cond.r7.bytewise._returnVal & 0xFFF) == fsio::kIfCondArgument &&
                        (if_cond.r7.bytewise._byte & kR1IllegalCommand) == 0;
  bool ready = false;
  if (version2) {
    ready = fsio::wait_until_ready(fsio::kHighCapacitySupport);
    // The capacity bit counts once the OCR's power-up bit is set, whatever the
    // R1 before it says of the idle state (some cards keep that bit set in
    // their READ_OCR answer after they are ready); an R1 with an error bit, or
    // no answer, leaves byte addressing.
    const MMC_RESPONSE ocr = SendMMCCmd(READ_OCR, 0);
    gSDMode = ((ocr.r7.bytewise._returnVal & fsio::kOcrPowerUpAndCapacity) == fsio::kOcrPowerUpAndCapacity &&
               (ocr.r7.bytewise._byte & static_cast<BYTE>(~kR1IdleState)) == 0)
                  ? 1
                  : 0;
  } else {
    gSDMode = 0;
    ready = fsio::wait_until_ready(0);
  }
  if (!ready) {
    return fsio::fail_initialisation();
  }

  fsio_port_delay_ms(2);
  fsio::set_clock(fsio::kTransferClockHz);

  // The card's register arrives as a data block; chip select stays low.
  BYTE csd_r1 = 0xFF;
  WORD attempts = fsio::kCsdAttempts;
  do {
    csd_r1 = SendMMCCmd(SEND_CSD, 0).r1._byte;
    --attempts;
  } while (csd_r1 != 0x00 && attempts != 0);
  BYTE CSDResponse[20] = {};
  if (csd_r1 != 0x00 || !fsio::receive_csd(CSDResponse)) {
    return fsio::fail_initialisation();
  }

  gMediaSectorSize = 512;
  info.validityFlags.bits.sectorSize = 1;
  info.sectorSize = 512;

  if (!fsio::decode_capacity(CSDResponse, version2, &ZAVO_SDSPI_finalLBA)) {
    return fsio::fail_initialisation();
  }

  (void)SendMMCCmd(CRC_ON_OFF, 0);
  // Every transfer is 512 bytes; a card that keeps another block length would
  // move the wrong bytes, so a refusal fails the initialisation.
  if (SendMMCCmd(SET_BLOCKLEN, 512).r1._byte != 0x00) {
    return fsio::fail_initialisation();
  }
  return &info;
}

DWORD ZAVO_SDSPI_ReadCapacity(void) { return ZAVO_SDSPI_finalLBA; }

WORD ZAVO_SDSPI_ReadSectorSize(void) { return gMediaSectorSize; }

// ---------------------------------------------------------------- sector transfer

BYTE ZAVO_SDSPI_SectorRead(DWORD sector_addr, BYTE* buffer) {
  DWORD address = 0;
  if (!fsio::card_address(sector_addr, &address)) {
    return FALSE;
  }
  if (SendMMCCmd(READ_SINGLE_BLOCK, address).r1._byte != 0x00 &&
      SendMMCCmd(READ_SINGLE_BLOCK, address).r1._byte != 0x00) {
    fsio::deselect_card();
    return FALSE;
  }

  const BYTE result = fsio::receive_block(buffer) ? TRUE : FALSE;
  WriteSPIM(0xFF);
  fsio::deselect_card();
  return result;
}

BYTE ZAVO_SDSPI_SectorWrite(DWORD sector_addr, BYTE* buffer, BYTE allowWriteToZero) {
  if (sector_addr == 0 && allowWriteToZero == 0) {
    return FALSE;
  }
  DWORD address = 0;
  if (buffer == nullptr || !fsio::card_address(sector_addr, &address)) {
    return FALSE;
  }
  if (SendMMCCmd(WRITE_SINGLE_BLOCK, address).r1._byte != 0x00) {
    fsio::deselect_card();
    return FALSE;
  }

  const BYTE result = fsio::send_block(DATA_START_TOKEN, buffer) ? TRUE : FALSE;
  WriteSPIM(0xFF);
  fsio::deselect_card();
  return result;
}

// ---------------------------------------------------------------- multi-block transfer

// One command moves the whole run: the card streams the blocks of a read until
// STOP_TRANSMISSION, and takes the blocks of a write behind their own start
// token until the stop-tran token, programming one while the next arrives.
// A run of one sector goes as a single-block transfer, which costs less.

BYTE ZAVO_SDSPI_MultiSectorRead(DWORD sector_addr, BYTE* buffer, DWORD sector_count) {
  if (sector_count <= 1) {
    return sector_count == 0 ? TRUE : ZAVO_SDSPI_SectorRead(sector_addr, buffer);
  }
  DWORD address = 0;
  if (!fsio::run_address(sector_addr, sector_count, &address)) {
    return FALSE;
  }
  if (SendMMCCmd(READ_MULTI_BLOCK, address).r1._byte != 0x00 &&
      SendMMCCmd(READ_MULTI_BLOCK, address).r1._byte != 0x00) {
    fsio::deselect_card();
    return FALSE;
  }
  BYTE result = TRUE;
  for (DWORD i = 0; i < sector_count && result == TRUE; ++i) {
    if (!fsio::receive_block(buffer)) {
      result = FALSE;
    } else if (buffer != nullptr) {
      buffer += fsio::kSectorBytes;
    }
  }
  // The stream is stopped on failure too, so the card is ready for the next command.
  if (!fsio::stop_transmission()) {
    result = FALSE;
  }
  WriteSPIM(0xFF);
  fsio::deselect_card();
  return result;
}

BYTE ZAVO_SDSPI_MultiSectorWrite(DWORD sector_addr, BYTE* buffer, DWORD sector_count, BYTE allowWriteToZero) {
  if (sector_count <= 1) {
    return sector_count == 0 ? TRUE : ZAVO_SDSPI_SectorWrite(sector_addr, buffer, allowWriteToZero);
  }
  if (sector_addr == 0 && allowWriteToZero == 0) {
    return FALSE;
  }
  DWORD address = 0;
  if (buffer == nullptr || !fsio::run_address(sector_addr, sector_count, &address)) {
    return FALSE;
  }
  if (SendMMCCmd(WRITE_MULTI_BLOCK, address).r1._byte != 0x00) {
    fsio::deselect_card();
    return FALSE;
  }
  BYTE result = TRUE;
  for (DWORD i = 0; i < sector_count && result == TRUE; ++i) {
    if (!fsio::send_block(fsio::kMultiWriteToken, buffer + i * fsio::kSectorBytes)) {
      result = FALSE;
    }
  }
  // The stop-tran token ends the transfer after a refused block as well; the
  // card starts programming what is left one byte later.
  WriteSPIM(fsio::kStopTranToken);
  (void)ZAVO_SDSPI_ReadMedia();
  if (fsio::wait_while_busy() == 0x00) {
    result = FALSE;
  }
  WriteSPIM(0xFF);
  fsio::deselect_card();
  return result;
}
