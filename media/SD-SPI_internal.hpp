// The SD card driver's command layer and state, for the driver and its tests.
// The file system uses SD-SPI.hpp only.
#pragma once

#include <cstddef>

#include "SD-SPI.hpp"
#include "fsio_types.hpp"

// Indices into sdmmc_cmdtable.
enum : BYTE {
  GO_IDLE_STATE,
  SEND_OP_COND,
  SEND_IF_COND,
  SEND_CSD,
  SEND_CID,
  STOP_TRANSMISSION,
  SEND_STATUS,
  SET_BLOCKLEN,
  READ_SINGLE_BLOCK,
  READ_MULTI_BLOCK,
  WRITE_SINGLE_BLOCK,
  WRITE_MULTI_BLOCK,
  TAG_SECTOR_START,
  TAG_SECTOR_END,
  ERASE,
  APP_CMD,
  READ_OCR,
  CRC_ON_OFF,
  SD_SEND_OP_COND,  // ACMD41: sent after APP_CMD to cards that refuse SEND_OP_COND
};

enum RESP : BYTE { R1 = 0, R1b = 1, R2 = 2, R3 = 3, R7 = 4 };

struct typMMC_CMD {
  BYTE CmdCode;          // SD command number
  BYTE CRC;              // the frame's last byte: CRC7 and end bit
  RESP responsetype;
  BYTE moredataexpected;  // non-zero: a data phase follows, chip select stays low
};

namespace fsio {
inline constexpr typMMC_CMD sdmmc_cmdtable[] = {
    {0, 0x95, R1, 0},   // GO_IDLE_STATE
    {1, 0xF9, R1, 0},   // SEND_OP_COND
    {8, 0x87, R7, 0},   // SEND_IF_COND
    {9, 0xAF, R1, 1},   // SEND_CSD
    {10, 0x1B, R1, 1},  // SEND_CID
    {12, 0xC3, R1, 0},  // STOP_TRANSMISSION
    {13, 0xAF, R2, 0},  // SEND_STATUS
    {16, 0xFF, R1, 0},  // SET_BLOCKLEN
    {17, 0xFF, R1, 1},  // READ_SINGLE_BLOCK
    {18, 0xFF, R1, 1},  // READ_MULTI_BLOCK
    {24, 0xFF, R1, 1},  // WRITE_SINGLE_BLOCK
    {25, 0xFF, R1, 1},  // WRITE_MULTI_BLOCK
    {32, 0xFF, R1, 0},  // TAG_SECTOR_START
    {33, 0xFF, R1, 0},  // TAG_SECTOR_END
    {38, 0xDF, R1b, 0},  // ERASE
    {55, 0x73, R1, 0},  // APP_CMD
    {58, 0x25, R7, 0},  // READ_OCR
    {59, 0x25, R1, 0},  // CRC_ON_OFF
    {41, 0x77, R1, 0},  // SD_SEND_OP_COND (CRC of argument 0x40000000)
};
}  // namespace fsio
using fsio::sdmmc_cmdtable;

inline constexpr std::size_t kCmdTableRows = sizeof(sdmmc_cmdtable) / sizeof(sdmmc_cmdtable[0]);
static_assert(kCmdTableRows == SD_SEND_OP_COND + 1);

// CRC7 of a command frame's first five bytes, as the frame's last byte (with end bit).
inline constexpr BYTE fsio_frame_crc(BYTE b0, BYTE b1, BYTE b2, BYTE b3, BYTE b4) {
  const BYTE bytes[5] = {b0, b1, b2, b3, b4};
  unsigned crc = 0;
  for (BYTE d : bytes) {
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      if (((d ^ crc) & 0x80) != 0) crc ^= 0x09;
      d = static_cast<BYTE>(d << 1);
    }
  }
  return static_cast<BYTE>(((crc & 0x7F) << 1) | 1);
}
// The two commands the card checks before CRC is switched off carry their true CRC.
static_assert(sdmmc_cmdtable[GO_IDLE_STATE].CRC == fsio_frame_crc(0x40, 0, 0, 0, 0));
static_assert(sdmmc_cmdtable[SEND_IF_COND].CRC == fsio_frame_crc(0x48, 0, 0, 0x01, 0xAA));
static_assert(sdmmc_cmdtable[SD_SEND_OP_COND].CRC == fsio_frame_crc(0x69, 0x40, 0, 0, 0));

// A command frame while it is assembled. Only the bytes on the wire matter;
// they are taken from the named bytes, never from the bit-field view.
union CMD_PACKET {
  BYTE field[7];
  struct {
    BYTE crc;
    BYTE c30filler[3];
    BYTE addr0;  // argument, least significant byte first
    BYTE addr1;
    BYTE addr2;
    BYTE addr3;
    BYTE cmd;
  } bytes;
  struct {
    BYTE END_BIT : 1;
    BYTE CRC7 : 7;
    BYTE filler[3];
    DWORD address;
    BYTE CMD_INDEX : 6;
    BYTE TRANSMIT_BIT : 1;
    BYTE START_BIT : 1;
  } bits;
};

// The R1 byte's flags, bit 0 first; R2 and R7 begin with the same byte.
struct R1_BITS {
  BYTE IN_IDLE_STATE : 1;
  BYTE ERASE_RESET : 1;
  BYTE ILLEGAL_CMD : 1;
  BYTE CRC_ERR : 1;
  BYTE ERASE_SEQ_ERR : 1;
  BYTE ADDRESS_ERR : 1;
  BYTE PARAM_ERR : 1;
  BYTE B7 : 1;
};

union RESPONSE_1 {
  BYTE _byte;
  R1_BITS bits;
};

union RESPONSE_2 {
  WORD _word;
  struct {
    BYTE _byte0;  // as R1
    BYTE _byte1;
  } bytewise;
  struct {
    R1_BITS r1;
    BYTE CARD_IS_LOCKED : 1;
    BYTE WP_ERASE_SKIP_LK_FAIL : 1;
    BYTE ERROR : 1;
    BYTE CC_ERROR : 1;
    BYTE CARD_ECC_FAIL : 1;
    BYTE WP_VIOLATION : 1;
    BYTE ERASE_PARAM : 1;
    BYTE OUTRANGE_CSD_OVERWRITE : 1;
  } bits;
};

union RESPONSE_7 {
  struct {
    BYTE _byte;        // R1
    DWORD _returnVal;  // the four following bytes, the first received most significant
  } bytewise;
  struct {
    R1_BITS bits;
    DWORD _returnVal;
  } bitwise;
};

static_assert(sizeof(RESPONSE_1) == 1 && sizeof(RESPONSE_2) == 2);

union MMC_RESPONSE {
  RESPONSE_1 r1;
  RESPONSE_2 r2;
  RESPONSE_7 r7;
};

// R1 bits.
inline constexpr BYTE kR1IdleState = 0x01;
inline constexpr BYTE kR1IllegalCommand = 0x04;
inline constexpr BYTE kR1CrcError = 0x08;

// Data tokens.
inline constexpr BYTE DATA_START_TOKEN = 0xFE;
inline constexpr BYTE DATA_ACCEPTED = 0x05;  // low four bits of the data response

namespace fsio {
// Driver state (set by ZAVO_SDSPI_MediaInitialize).
extern BYTE gSDMode;                // 0 byte addressing, 1 block addressing
extern DWORD ZAVO_SDSPI_finalLBA;   // last 512-byte sector of the card
extern WORD gMediaSectorSize;       // 512 after a successful initialisation

// Sends command `cmd` (a table index) with argument `address` and collects the
// response its row describes; chip select stays low when a data phase follows.
MMC_RESPONSE SendMMCCmd(BYTE cmd, DWORD address);

// SPI link of the driver.
unsigned char WriteSPIM(unsigned char data_out);
BYTE ZAVO_SDSPI_ReadMedia(void);
void CloseSPIM(void);
void OpenSPIM(unsigned int sync_mode);

// Bounds the driver chose for the waits the card protocol leaves open.
inline constexpr unsigned long kWriteBusyPollLimit = 1250000;  // ~500 ms at 20 MHz
inline constexpr unsigned int kCsdTokenPollLimit = 767;
}  // namespace fsio

// The library's own code names these without the namespace.
using fsio::SendMMCCmd;
using fsio::WriteSPIM;
using fsio::ZAVO_SDSPI_ReadMedia;
using fsio::CloseSPIM;
using fsio::OpenSPIM;
using fsio::gSDMode;
using fsio::ZAVO_SDSPI_finalLBA;
using fsio::gMediaSectorSize;
