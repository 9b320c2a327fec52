// The platform operations the firmware calls. Exactly one implementation is
// linked: the PC board (board/host/) today, a chip port later.
#pragma once

#include "fsio_types.hpp"

#include "board_spi.hpp"     // SPI port 2, chip select, card detect, delays
#include "board_rtcc.hpp"    // real-time clock and calendar
#include "board_system.hpp"  // clock and cache set-up, interrupts, status pin, halting
