// Sub-block queries on a version information block (VS_VERSIONINFO, the wide
// layout of PE files), answered the way the platform's VerQueryValueW does.
//
// A node is: wLength (bytes, the node with its children), wValueLength, wType
// (1 text, 0 binary), szKey (UTF-16, NUL-terminated), padding to 32 bits, the
// value, padding to 32 bits, the children. A sub-block path names one key per
// component, separated by "\", matched ignoring ASCII case; empty components
// are skipped, so "\" alone names the root, whose value is VS_FIXEDFILEINFO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

struct VersionValue {
  std::span<const std::uint8_t> bytes;  // clamped to the node
  bool text = false;                    // wType 1: UTF-16, wValueLength counts WORDs
};

// The value of `sub_block` (UTF-8) in `block`, or nothing when no such node.
std::optional<VersionValue> FindVersionValue(std::span<const std::uint8_t> block,
                                             std::string_view sub_block);

// The raw bytes of a value (for text, wValueLength WORDs).
bool QueryVersionBinary(std::span<const std::uint8_t> block, std::string_view sub_block,
                        std::vector<std::uint8_t>* value);
// A value read as UTF-16 text up to its first NUL, in UTF-8; a lone surrogate
// becomes U+FFFD.
bool QueryVersionString(std::span<const std::uint8_t> block, std::string_view sub_block,
                        std::string* value);

}  // namespace formats
