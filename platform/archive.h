// The archive component: password-protected zip archives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/status.h"

namespace platform {

class ArchiveExtractor {
 public:
  // Kept for the callers' protocol; set before every extraction.
  void OptionFlag(bool value) { option_flag_ = value; }
  bool OptionFlag() const { return option_flag_; }
  // The password used by every later Extract on this instance.
  void SetPassword(const std::string& password) { password_ = password; }

  // Writes every entry matching `mask` ("*") under `destination`, replacing
  // existing files ("-o"), creating the destination when missing. Returns
  // false when the archive cannot be read, the password is wrong, the data is
  // corrupt, or an entry name would land outside the destination; the reason
  // is kept in last_error().
  bool Extract(const std::string& archive, const std::string& mask, const std::string& destination,
               const std::string& options);

  // Called while Extract runs, from any of its threads (never two calls at
  // once), with the bytes of the archive's entry data processed so far and
  // their total. Optional; kept for every later Extract on this instance.
  using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
  void SetProgress(Progress progress) { progress_ = std::move(progress); }
  // The most entries written at once; 0 (the default) means one per
  // processor.
  void SetWorkers(unsigned count) { workers_ = count; }
  // True when the destination is a scratch folder that the caller only reads
  // and copies out of, and makes anew after a power cut: its files are then
  // renamed into place without waiting for the disk. False (the default):
  // each file is on the disk before it is renamed into place. Kept for every
  // later Extract on this instance.
  void SetScratchDestination(bool scratch) { scratch_ = scratch; }

  struct Error {
    // True when the archive was sound but the destination could not be
    // written (a folder or file that could not be created or replaced);
    // false for an archive that is missing, unreadable, corrupt, refused or
    // opened with a wrong password.
    bool write_failure = false;
    std::string path;  // the archive, or the file that could not be written
    std::string reason;
  };
  const Error& last_error() const { return last_error_; }

 private:
  bool option_flag_ = false;
  std::string password_;
  Error last_error_;
  Progress progress_;
  unsigned workers_ = 0;
  bool scratch_ = false;
};

}  // namespace platform
