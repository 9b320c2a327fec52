// The media driver interface for C++ code: the sector-device operations of
// <fsio/SD-SPI.h> (C linkage; a sector device written in C++ defines them
// under the same names). docs/PORTING.md gives the contract.
#pragma once

#include "SD-SPI.h"
