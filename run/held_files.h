// Waiting for files that another program holds open: the product itself,
// still running while it is updated, or a document opened without sharing.
// A copy that finds its file in use is tried again after a growing delay,
// within a bound for each file and one for the whole run.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"

struct HeldFileLimits {
  std::chrono::milliseconds first_delay{100};
  std::chrono::milliseconds longest_delay{2000};
  std::chrono::milliseconds per_file{10000};
  std::chrono::milliseconds per_run{60000};
};

class HeldFileWaits {
 public:
  using Sleep = std::function<void(std::chrono::milliseconds)>;
  using Attempt = std::function<platform::Status()>;
  // Told before each wait: its number for this file (from 1), its length and
  // the failure that led to it.
  using OnWait =
      std::function<void(int number, std::chrono::milliseconds delay, const platform::Status&)>;

  // `sleep` waits for the time given; the real clock in the program, a fake
  // one in tests.
  explicit HeldFileWaits(Sleep sleep, HeldFileLimits limits = {});

  // Makes `attempt` until it succeeds, fails for another reason than a file
  // in use, or the time left for this file or this run is spent; gives the
  // last attempt's status.
  platform::Status Run(const Attempt& attempt, const OnWait& on_wait = nullptr);

  // Waiting done so far in this run.
  std::chrono::milliseconds waited() const { return waited_; }
  const HeldFileLimits& limits() const { return limits_; }

 private:
  Sleep sleep_;
  HeldFileLimits limits_;
  std::chrono::milliseconds waited_{0};
};

// The reason recorded for a file still in use when the waiting ends: "file in
// uso da Nuvra.exe" when the holders are known, otherwise "file in uso" with
// the platform's own words.
std::string InUseReason(const std::vector<std::string>& holders,
                        const std::string& platform_reason);
