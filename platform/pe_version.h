// Finding the version resource of a PE (Windows executable) file, without the
// platform's loader. Only the headers and the resource bytes needed are read,
// every read is bounds-checked, and a truncated or malformed file gives "no
// version resource".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// Random access to the bytes of a file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads exactly `size` bytes at `offset`; false when any of them is missing.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const = 0;
};

// A ByteSource over bytes in memory, which it does not own.
class MemoryByteSource : public ByteSource {
 public:
  MemoryByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// The largest version block read; its own length field is 16 bits wide.
constexpr std::size_t kMaxVersionBlock = 64 * 1024;

// Where the version resource lies in the file (offsets from its start).
struct VersionResourceLocation {
  std::uint64_t directory_offset;   // the root resource directory
  std::uint64_t data_entry_offset;  // the resource's data entry
  std::uint64_t block_offset;       // the version block itself
  std::uint32_t block_size;         // as the data entry states it
};

// The version resource: type 16 (RT_VERSION) with ID 1, the only one the
// platform's version library looks for, in the first language listed.
std::optional<VersionResourceLocation> LocateVersionResource(const ByteSource& file);

// The version block (VS_VERSIONINFO) of the file, at most kMaxVersionBlock
// bytes; nothing when the file has none or it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadVersionBlock(const ByteSource& file);

}  // namespace platform
