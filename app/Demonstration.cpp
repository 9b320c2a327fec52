// The demonstration firmware: board start-up, the wait for the card, the mount
// loop, and a fixed sequence of file, directory and search calls whose every
// result is checked. The first failed check halts with the status output low;
// after the last one the status output (port E pin 4) goes high.
#include <cstddef>

#include "FSIO.hpp"
#include "SD-SPI.hpp"
#include "board.hpp"

// Test data.
char sendBuffer[22] = "This is test string 1";
char send2[2] = "2";
char receiveBuffer[50];

namespace {

constexpr DWORD kSystemClockHz = 80000000u;

// RTCC start: 23:59:45 on 2012-12-31 (weekday 0); alarm at 00:00:00 on
// 2013-01-01, fifteen seconds later, once (repeat count 0, chime off).
constexpr DWORD kRtccStartTime = 0x23594500u;
constexpr DWORD kRtccStartDate = 0x12123100u;
constexpr DWORD kRtccAlarmTime = 0x00000000u;
constexpr DWORD kRtccAlarmDate = 0x13010100u;
constexpr int kAlarmRepeatDaily = 6;

// Seek origin: the offset counts back from the end of the file.
constexpr int kSeekFromEnd = 2;
// Search mask: read-only, hidden, directory and archive.
constexpr unsigned char kSearchAttributes = 0x33;

// The directory calls take writable paths.
char gMakeChain[] = ".\\ONE\\TWO\\THREE";
char gEnterChain[] = "ONE\\TWO\\THREE";
char gMakeSix[] = "FOUR\\FIVE\\SIX";
char gMakeMany[] = "FOUR\\FIVE\\SEVEN\\..\\EIGHT\\..\\..\\NINE\\TEN\\..\\ELEVEN\\..\\TWELVE";
char gRemoveEight[] = "\\ONE\\TWO\\THREE\\FOUR\\FIVE\\EIGHT";
char gRemoveNine[] = "FOUR\\NINE";
char gRoot[] = "\\";

}  // namespace

int main() {
    FSFILE* pointer;
    char path[30];
    char count = 30;
    char* pointer2;
    SearchRec rec;
    unsigned char attributes;
    unsigned char size = 0;
    unsigned char i;

    // Port E drives low on every pin but the card-detect input, so the card
    // wait below reads the real card-detect level; the status output is low.
    board::porte_write_latch(0);
    board::porte_set_directions(board::kCardDetectPin);
    board::porte_clear_bits(board::kStatusPin);

    INTEnableSystemMultiVectoredInt();

    // Performance set-up for the system clock.
    {
        // The peripheral bus may not run faster than 80 MHz.
        OSCSetPBDIV(kSystemClockHz > board::kMaxPeripheralBusHz ? board::kPbDiv2 : board::kPbDiv1);

        // One flash wait state per 30 MHz step; the count is the whole
        // cache control register.
        DWORD clock_hz = kSystemClockHz;
        DWORD wait_states = 0;
        while (clock_hz > board::kFlashHzPerWaitState) {
            ++wait_states;
            clock_hz -= board::kFlashHzPerWaitState;
        }
        unsigned int interrupts = INTDisableInterrupts();
        board::set_cache_control(wait_states);
        INTRestoreInterrupts(interrupts);

        // No data-RAM wait state, prefetch everywhere, kseg0 through the cache.
        interrupts = INTDisableInterrupts();
        board::clear_bus_matrix_bits(board::kBusMatrixRamWaitState);
        board::set_cache_control(board::cache_control() | board::kCachePrefetchAll);
        CheKseg0CacheOn();
        INTRestoreInterrupts(interrupts);
    }

    // The card driver's SPI rates are derived from a 40 MHz peripheral bus.
    OSCSetPBDIV(board::kPbDiv2);

    RtccInit();
    while (RtccGetClkStat() != RTCC_CLK_ON) {
    }
    RtccOpen(kRtccStartTime, kRtccStartDate, 0);
    RtccSelectPulseOutput(0);  // the output pin emits the alarm pulse
    RtccOutputEnable(1);
    RtccChimeDisable();
    RtccSetAlarmRptCount(0);
    RtccSetAlarmRpt(kAlarmRepeatDaily);
    RtccSetAlarmTimeDate(kRtccAlarmTime, kRtccAlarmDate);
    RtccAlarmEnable();

    while (!ZAVO_SDSPI_MediaDetect()) {
    }
    // Every attempt initialises the card and mounts the volume afresh.
    while (!FSInit()) {
#if FSIO_USE_EXTRA_CALLS
        // A blank card gets one partition over the whole card, formatted; a
        // card with anything in sector 0 is left as it is.
        if (FScreatecard() == 0) (void)FSformat(1, 0x20121231, "DEMO");
#endif
    }

    // --- Demonstration sequence ---------------------------------------------

    pointer = FSfopen("FILE1.TXT", "w");
    if (pointer == NULL) board::halt(1);
    if (FSfwrite(sendBuffer, 1, 21, pointer) != 21) board::halt(2);
    if (FSftell(pointer) != 21) board::halt(3);
    if (FSfseek(pointer, 1, kSeekFromEnd) != 0) board::halt(4);
    if (FSfwrite(send2, 1, 1, pointer) != 1) board::halt(5);
    if (FSfclose(pointer) != 0) board::halt(6);

    pointer = FSfopen("FILE2.TXT", "w");
    if (pointer == NULL) board::halt(7);
    if (FSfwrite(sendBuffer, 1, 21, pointer) != 21) board::halt(8);
    if (FSfclose(pointer) != 0) board::halt(9);

    pointer = FSfopen("FILE1.TXT", "r");
    if (pointer == NULL) board::halt(10);
    if (FSfread(receiveBuffer, 4, 1, pointer) != 1) board::halt(11);
    if (FSfeof(pointer) != 0) board::halt(12);
    if (FSfclose(pointer) != 0) board::halt(13);
    if (receiveBuffer[0] != 'T') board::halt(14);
    if (receiveBuffer[1] != 'h') board::halt(14);
    if (receiveBuffer[2] != 'i') board::halt(14);
    if (receiveBuffer[3] != 's') board::halt(14);

    if (FSmkdir(gMakeChain) != 0) board::halt(15);
    if (FSchdir(gEnterChain) != 0) board::halt(16);
    if (FSmkdir(gMakeSix) != 0) board::halt(17);

    pointer = FSfopen("FILE3.TXT", "w");
    if (pointer == NULL) board::halt(18);
    pointer2 = FSgetcwd(path, count);
    if (pointer2 != path) board::halt(19);
    // The count stops at the end of the buffer even without a terminator.
    for (i = 0; i < sizeof(path) && path[i] != 0; i++) size++;
    if (FSfwrite(path, size, 1, pointer) != 1) board::halt(21);
    if (FSfclose(pointer) != 0) board::halt(22);

    if (FSmkdir(gMakeMany) != 0) board::halt(23);
    if (FSrmdir(gRemoveEight, 0) != 0) board::halt(24);
    if (FSrmdir(gRemoveNine, 1) != 0) board::halt(25);
    if (FSchdir(gRoot) != 0) board::halt(26);

    attributes = kSearchAttributes;
    if (FindFirst("FILE*.TXT", attributes, &rec) != 0) board::halt(27);
    while (rec.filename[4] != '2') {
        if (FindNext(&rec) != 0) board::halt(28);
    }
    if (FSremove(rec.filename) != 0) board::halt(29);

    board::porte_set_bits(board::kStatusPin);
    board::halt(0);
}
