/*
 * Hands each piece to libdeflate, carrying the running CRC between calls.
 */
#include "formats/zip/crc32.h"

#include <libdeflate.h>

namespace formats::zip {

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  return libdeflate_crc32(crc, data, size);
}

}  // namespace formats::zip
