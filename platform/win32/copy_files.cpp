// Copies made several at once: each one waits mostly for its flush to the
// disk, and Windows has no flush of many files at once that a user may ask for.
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.h"
#include "platform/task_pool.h"

namespace platform {

std::vector<Status> CopyFilesReplacing(
    const std::vector<std::pair<std::string, std::string>>& copies,
    const std::vector<const ExpectedContent*>& expected) {
  constexpr unsigned kThreads = 8;
  std::vector<Status> results(copies.size());
  const auto expected_of = [&](std::size_t i) {
    return i < expected.size() ? expected[i] : nullptr;
  };
  if (copies.size() == 1) {
    results[0] = CopyFileReplacing(copies[0].first, copies[0].second, expected_of(0));
    return results;
  }
  TaskPool pool(kThreads, 2 * kThreads);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    pool.Submit([&results, &copies, &expected_of, i] {
      results[i] = CopyFileReplacing(copies[i].first, copies[i].second, expected_of(i));
    });
  }
  pool.Wait();
  return results;
}

}  // namespace platform
