// The PE version reader on arbitrary file bytes: locating the version
// resource, reading the block and querying ProductVersion as the updater does.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/module2.h"
#include "formats/pe/pe_version.h"
#include "formats/pe/version_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const formats::MemoryByteSource file(data, size);
  formats::LocateVersionResource(file);
  const auto block = formats::ReadVersionBlock(file);
  if (!block) return 0;
  if (block->size() > formats::kMaxVersionBlock) __builtin_trap();
  const std::span<const std::uint8_t> bytes(block->data(), block->size());
  std::vector<std::uint8_t> translation;
  formats::QueryVersionBinary(bytes, "\\VarFileInfo\\Translation", &translation);
  std::string text;
  if (formats::QueryVersionString(bytes, "\\StringFileInfo\\040904b0\\ProductVersion", &text)) {
    module2::ParseVersion(text);
  }
  formats::QueryVersionString(bytes, "\\", &text);
  return 0;
}
