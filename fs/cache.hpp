// The rules of the two sector buffers, as a check tests can call. Internal to
// the library; the records themselves are declared in FSIO_internal.hpp.
#pragma once

namespace fsio {

// Null when the buffer records agree with each other and with the buffers:
//   - bytes pending in the data buffer have an owner to be written back to;
//   - a data buffer marked zeroed holds 512 zeros;
//   - changes pending in the FAT buffer name the FAT sector they belong to,
//     and a FAT sector held lies in the first FAT of the mounted volume.
// Otherwise a line saying which rule is broken.
const char* check_buffers();

}  // namespace fsio
