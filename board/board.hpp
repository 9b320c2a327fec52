// The reference board's platform operations, as the demonstration firmware
// calls them: those the library needs from any board (<fsio/port.hpp>) and
// those only the demonstration's start-up uses (clock set-up, RTCC start and
// alarm, interrupts, status pin, halting). Exactly one implementation is
// linked: the PC board (board/host/) here.
#pragma once

#include <fsio/fsio_types.hpp>

#include <fsio/port.hpp>    // what the library needs: SPI, card signals, delay, calendar time

#include "board_spi.hpp"     // SPI port 2: control word, divisor
#include "board_rtcc.hpp"    // real-time clock and calendar
#include "board_system.hpp"  // clock and cache set-up, interrupts, status pin, halting
