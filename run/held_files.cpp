/*
 * Repeats an attempt while it fails because its file is in use, with waits that double up to a
 * ceiling, and words the reason for a file still held.
 */
#include "run/held_files.h"

#include <algorithm>
#include <utility>

HeldFileWaits::HeldFileWaits(Sleep sleep, HeldFileLimits limits)
    : sleep_(std::move(sleep)), limits_(limits) {}

platform::Status HeldFileWaits::Run(const Attempt& attempt, const OnWait& on_wait) {
  platform::Status status = attempt();
  std::chrono::milliseconds delay = limits_.first_delay;
  std::chrono::milliseconds file_waited{0};
  for (int number = 1; !status.ok() && status.in_use(); ++number) {
    const std::chrono::milliseconds left =
        std::min(limits_.per_file - file_waited, limits_.per_run - waited_);
    // With the default limits and a fresh run the waits are 100, 200, 400, 800, 1600, 2000, 2000,
    // 2000 and 900 ms: the last is cut so that the file gets 10000 in all.
    const std::chrono::milliseconds wait = std::min(delay, left);
    if (wait <= std::chrono::milliseconds::zero()) break;
    if (on_wait) on_wait(number, wait, status);
    sleep_(wait);
    file_waited += wait;
    waited_ += wait;
    delay = std::min(delay * 2, limits_.longest_delay);
    status = attempt();
  }
  return status;
}

std::string InUseReason(const std::vector<std::string>& holders,
                        const std::string& platform_reason) {
  if (holders.empty()) return "file in uso (" + platform_reason + ")";
  std::string names;
  for (const auto& holder : holders) names += (names.empty() ? "" : ", ") + holder;
  return "file in uso da " + names;
}
