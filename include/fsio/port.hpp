// What the library needs from the board, for a board written in C++: the
// operations of <fsio/port.h> (C linkage; a C++ board defines them under the
// same names). docs/PORTING.md says what each must do.
#pragma once

#include "port.h"
