// Checks of the sector buffers' records (see cache.hpp).
#include "cache.hpp"

#include "FSIO_internal.hpp"

namespace fsio {

const char* check_buffers() {
  if (gNeedDataWrite && gBufferOwner == nullptr) return "data buffer: bytes pending without an owner";
  if (gBufferZeroed) {
    for (const BYTE b : gDataBuffer) {
      if (b != 0) return "data buffer: marked zeroed but holds other bytes";
    }
  }
  if (gNeedFATWrite && gLastFATSectorRead == kNoSector) return "FAT buffer: changes pending for no sector";
  if (gLastFATSectorRead != kNoSector && gDiskData.mount == TRUE &&
      (gLastFATSectorRead < gDiskData.fat || gLastFATSectorRead - gDiskData.fat >= gDiskData.fatsize)) {
    return "FAT buffer: holds a sector outside the first FAT";
  }
  return nullptr;
}

}  // namespace fsio
