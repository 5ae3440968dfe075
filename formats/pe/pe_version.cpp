// PE/COFF layout: the DOS header points (e_lfanew) to the "PE\0\0" signature,
// followed by the COFF file header, the optional header with its data
// directories and the section table. Data directory 2 holds the RVA of the
// resource tree: three levels of directories (type, name, language) whose
// offsets count from the tree's root, ending in a data entry that gives the
// RVA and size of the resource's bytes.
#include "formats/pe/pe_version.h"

#include <algorithm>
#include <cstring>

namespace formats {
namespace {

constexpr std::uint16_t kVersionType = 16;  // RT_VERSION
constexpr std::uint16_t kVersionName = 1;   // VS_VERSION_INFO
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kResourceDataDirectory = 2;

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

struct Section {
  std::uint32_t rva;
  std::uint32_t raw_size;
  std::uint32_t raw_offset;
};

struct DirectoryEntry {
  std::uint32_t name;    // an ID, or a name's offset with the high bit set
  std::uint32_t target;  // a subdirectory's offset with the high bit set, or a data entry's
};

class PeImage {
 public:
  explicit PeImage(const ByteSource& file) : file_(file) {}

  // Reads the headers; false when this is no PE file with a resource tree.
  bool Open() {
    std::uint8_t dos[64];
    if (!file_.ReadAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
    const std::uint64_t pe = U32(dos + 0x3C);
    std::uint8_t coff[24];  // signature and file header
    if (!file_.ReadAt(pe, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) return false;
    const std::size_t section_count = U16(coff + 6);
    const std::size_t optional_size = U16(coff + 20);

    std::vector<std::uint8_t> optional(optional_size);
    if (optional_size < 2 || !file_.ReadAt(pe + 24, optional.data(), optional_size)) return false;
    std::size_t count_at;
    switch (U16(optional.data())) {
      case 0x10b:
        count_at = 92;
        break;  // PE32
      case 0x20b:
        count_at = 108;
        break;  // PE32+
      default:
        return false;
    }
    const std::size_t entry_at = count_at + 4 + 8 * kResourceDataDirectory;
    if (optional_size < entry_at + 8 || U32(&optional[count_at]) <= kResourceDataDirectory) {
      return false;
    }
    resource_rva_ = U32(&optional[entry_at]);
    if (resource_rva_ == 0) return false;

    std::vector<std::uint8_t> table(section_count * 40);
    if (!file_.ReadAt(pe + 24 + optional_size, table.data(), table.size())) return false;
    for (std::size_t n = 0; n < section_count; ++n) {
      const std::uint8_t* s = &table[n * 40];
      sections_.push_back({U32(s + 12), U32(s + 16), U32(s + 20)});
    }
    return true;
  }

  std::uint32_t resource_rva() const { return resource_rva_; }

  // The file offset of `size` bytes at `rva`, when they all lie in the raw
  // data of one section and in the file.
  std::optional<std::uint64_t> Map(std::uint64_t rva, std::uint64_t size) const {
    for (const Section& s : sections_) {
      if (rva < s.rva) continue;
      const std::uint64_t into = rva - s.rva;
      if (into >= s.raw_size || size > s.raw_size - into) continue;
      const std::uint64_t offset = s.raw_offset + into;
      if (offset > file_.Size() || size > file_.Size() - offset) return std::nullopt;
      return offset;
    }
    return std::nullopt;
  }

  // Reads `size` bytes at `rva`; the file offset they came from, if any.
  std::optional<std::uint64_t> Read(std::uint64_t rva, void* buffer, std::size_t size) const {
    const auto offset = Map(rva, size);
    if (!offset || !file_.ReadAt(*offset, buffer, size)) return std::nullopt;
    return offset;
  }

  // The entries of the resource directory at `offset` from the tree's root.
  std::optional<std::vector<DirectoryEntry>> ReadDirectory(std::uint32_t offset) const {
    std::uint8_t header[16];
    const std::uint64_t rva = std::uint64_t{resource_rva_} + offset;
    if (!Read(rva, header, sizeof header)) return std::nullopt;
    const std::size_t count = std::size_t{U16(header + 12)} + U16(header + 14);
    std::vector<std::uint8_t> raw(count * 8);
    if (!Read(rva + sizeof header, raw.data(), raw.size())) return std::nullopt;
    std::vector<DirectoryEntry> entries;
    for (std::size_t n = 0; n < count; ++n)
      entries.push_back({U32(&raw[8 * n]), U32(&raw[8 * n + 4])});
    return entries;
  }

 private:
  const ByteSource& file_;
  std::uint32_t resource_rva_ = 0;
  std::vector<Section> sections_;
};

// The subdirectory that the entry with numeric ID `id` leads to.
std::optional<std::uint32_t> SubdirectoryById(const std::vector<DirectoryEntry>& entries,
                                              std::uint16_t id) {
  for (const DirectoryEntry& e : entries) {
    if (e.name == id) {
      if (!(e.target & kHighBit)) return std::nullopt;
      return e.target & ~kHighBit;
    }
  }
  return std::nullopt;
}

}  // namespace

bool MemoryByteSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const {
  if (offset > size_ || size > size_ - offset) return false;
  if (size > 0) std::memcpy(buffer, data_ + offset, size);
  return true;
}

std::optional<VersionResourceLocation> LocateVersionResource(const ByteSource& file,
                                                             UserLanguages user) {
  PeImage image(file);
  if (!image.Open()) return std::nullopt;
  const auto root_offset = image.Map(image.resource_rva(), 16);
  const auto types = image.ReadDirectory(0);
  if (!root_offset || !types) return std::nullopt;
  const auto names_at = SubdirectoryById(*types, kVersionType);
  if (!names_at) return std::nullopt;
  const auto names = image.ReadDirectory(*names_at);
  if (!names) return std::nullopt;
  const auto languages_at = SubdirectoryById(*names, kVersionName);
  if (!languages_at) return std::nullopt;
  const auto languages = image.ReadDirectory(*languages_at);
  if (!languages || languages->empty()) return std::nullopt;
  const DirectoryEntry* chosen = &languages->front();
  bool found = false;
  for (const std::uint16_t wanted : {kLanguageNeutral, user.ui, user.locale, kLanguageEnglishUs}) {
    for (const DirectoryEntry& e : *languages) {
      if (e.name == wanted) {
        chosen = &e;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  // The chosen entry must lead to data, not to a further level.
  if (chosen->target & kHighBit) return std::nullopt;

  std::uint8_t data_entry[16];
  const auto data_entry_offset = image.Read(std::uint64_t{image.resource_rva()} + chosen->target,
                                            data_entry, sizeof data_entry);
  if (!data_entry_offset) return std::nullopt;
  const std::uint32_t size = U32(data_entry + 4);
  const auto block_offset =
      image.Map(U32(data_entry), std::min<std::uint64_t>(size, kMaxVersionBlock));
  if (size == 0 || !block_offset) return std::nullopt;
  return VersionResourceLocation{*root_offset, *data_entry_offset, *block_offset, size};
}

std::optional<std::vector<std::uint8_t>> ReadVersionBlock(const ByteSource& file,
                                                          UserLanguages user) {
  const auto location = LocateVersionResource(file, user);
  if (!location) return std::nullopt;
  std::vector<std::uint8_t> block(std::min<std::size_t>(location->block_size, kMaxVersionBlock));
  if (!file.ReadAt(location->block_offset, block.data(), block.size())) return std::nullopt;
  return block;
}

}  // namespace formats
