/*
 * Keeps a multiset of hashes in one open-addressed table. Add leaves at least half the slots free,
 * so each probe ends at a zero, and Remove closes the gap it makes, so Contains may stop at the
 * first free slot.
 */
#include "platform/posix/name_hashes.h"

#include <utility>

namespace platform::posix {

// A value's home depends on the table size, so each one is placed anew; count_ stays as it was.
void NameHashes::Grow() {
  std::vector<uint32_t> old(slots_.empty() ? 8 : slots_.size() * 2, 0);
  old.swap(slots_);
  for (const uint32_t stored : old) {
    if (stored == 0) continue;
    std::size_t at = Home(stored);
    while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = stored;
  }
}

void NameHashes::Add(uint32_t hash) {
  if (hash == 0) {
    ++zeros_;
    return;
  }
  // With 8 slots the fifth value doubles the table: (4 + 1) * 2 = 10 > 8.
  if ((count_ + 1) * 2 > slots_.size()) Grow();  // at most half full
  const uint32_t stored = hash;
  std::size_t at = Home(stored);
  while (slots_[at] != 0) at = (at + 1) & (slots_.size() - 1);
  slots_[at] = stored;
  ++count_;
}

bool NameHashes::Contains(uint32_t hash) const {
  if (hash == 0) return zeros_ > 0;
  if (slots_.empty()) return false;
  const uint32_t stored = hash;
  for (std::size_t at = Home(stored); slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at] == stored) return true;
  }
  return false;
}

bool NameHashes::Remove(uint32_t hash) {
  if (hash == 0) {
    if (zeros_ == 0) return false;
    --zeros_;
    return true;
  }
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  const uint32_t stored = hash;
  std::size_t at = Home(stored);
  while (slots_[at] != stored) {
    if (slots_[at] == 0) return false;
    at = (at + 1) & mask;
  }
  // Backward shift: each later value of the run whose home lies at or
  // before the hole moves into it, so that no probe stops short.
  std::size_t hole = at;
  for (std::size_t next = (hole + 1) & mask; slots_[next] != 0; next = (next + 1) & mask) {
    const std::size_t home = Home(slots_[next]);
    // Distances are masked so that runs may wrap. With 8 slots, hole 3 and next 5, home 2 moves (3
    // >= 2) but home 4 stays (1 < 2).
    const bool reachable = ((next - home) & mask) >= ((next - hole) & mask);
    if (reachable) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = 0;
  --count_;
  return true;
}

}  // namespace platform::posix
