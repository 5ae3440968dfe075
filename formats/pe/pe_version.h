// Finding the version resource of a PE (Windows executable) file, without the
// platform's loader. Only the headers and the resource bytes needed are read,
// every read is bounds-checked, and a truncated or malformed file gives "no
// version resource".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace formats {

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

// Windows language identifiers (LANGID) the resource search knows by name.
constexpr std::uint16_t kLanguageNeutral = 0x0000;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;

// The user's languages, as the resource loader asks for them.
struct UserLanguages {
  std::uint16_t ui = kLanguageEnglishUs;      // the language of the user interface
  std::uint16_t locale = kLanguageEnglishUs;  // the language of the user's locale
};

// The version resource: type 16 (RT_VERSION) with ID 1, the only one the
// platform's version library looks for. Of its languages, the loader's choice:
// language-neutral, then the user's UI language, then the language of the
// user's locale, then English (US), then the first listed.
std::optional<VersionResourceLocation> LocateVersionResource(const ByteSource& file,
                                                             UserLanguages user = {});

// The version block (VS_VERSIONINFO) of the file, at most kMaxVersionBlock
// bytes; nothing when the file has none or it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadVersionBlock(const ByteSource& file,
                                                          UserLanguages user = {});

}  // namespace formats
