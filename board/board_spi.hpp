// Filled in by the board layer.
#pragma once

#include "fsio_types.hpp"
