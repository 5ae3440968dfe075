#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace platform::posix {

// The 32-bit hashes of a folder's names, each as many times as names give
// it: four to eight bytes a name, with no block of its own. A hash tells
// only that a name may be there; the caller compares real names on a match.
class NameHashes {
 public:
  // The hash kept for a name whose case key is `key`.
  static uint32_t HashOf(std::string_view key) {
    const uint64_t full = std::hash<std::string_view>()(key);
    return static_cast<uint32_t>(full ^ (full >> 32));
  }

  void Add(uint32_t hash);
  // Takes one occurrence of `hash` away; false when there was none.
  bool Remove(uint32_t hash);
  bool Contains(uint32_t hash) const;
  std::size_t size() const { return count_ + zeros_; }

 private:
  std::size_t Home(uint32_t stored) const { return (stored * 2654435769u) & (slots_.size() - 1); }
  void Grow();

  std::vector<uint32_t> slots_;  // linear probing; the size is a power of two
  std::size_t count_ = 0;        // in the slots
  std::size_t zeros_ = 0;        // hash 0, which marks a free slot, is counted apart
};

}  // namespace platform::posix
