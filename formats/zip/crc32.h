// The CRC-32 that zip entries carry, computed piece by piece.
#pragma once
#include <cstddef>
#include <cstdint>

namespace formats::zip {

// The CRC-32 of what `crc` covers followed by `size` bytes at `data`; start
// with 0.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace formats::zip
