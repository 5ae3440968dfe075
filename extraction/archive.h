// The archive component: password-protected zip archives.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace extraction {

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

  // With a list set, an archive is extracted only when its files are
  // exactly the files listed: each name (components separated by "/",
  // compared as Windows compares names: windows_names::WindowsNameKey) once,
  // with the size listed, and no link. Folders carry nothing and are not
  // listed. Anything else refuses the archive before anything is written,
  // with Error::unlisted set.
  // Kept for every later Extract on this instance; nothing (the default)
  // extracts whatever the archive soundly holds.
  struct ListedFile {
    std::string name;
    std::uint64_t size = 0;
  };
  void SetListedFiles(std::optional<std::vector<ListedFile>> files) { listed_ = std::move(files); }

  // With a set of wanted names (keys of windows_names::WindowsNameKey), only
  // the files of those names are written; the archive is checked in full all
  // the same (its directory, its layout, the list above), and refused as
  // without the set. Kept for every later Extract on this instance; nothing
  // (the default) writes every file.
  void SetWantedFiles(std::optional<std::unordered_set<std::string>> keys) {
    wanted_ = std::move(keys);
  }

  // What the directory tells of each file, read after the same checks of
  // the archive's layout as Extract makes, without reading any data.
  struct DirectoryFile {
    std::string_view name;  // valid during the call it is handed to
    std::uint64_t size = 0;
    // The CRC-32 the data is checked against as it is extracted; nothing
    // for an entry that carries none it is checked against (AES).
    std::optional<std::uint32_t> crc;
  };
  // Hands each file to `each`, in directory order, once the whole archive is
  // checked; none is kept, so that a caller that wants a few of a million
  // files holds only those. False, with nothing handed, when the archive
  // cannot be used; the reason is in last_error().
  bool ReadDirectoryFiles(const std::string& archive,
                          const std::function<void(const DirectoryFile& file)>& each);

  // Reads the file `name` at the top of the archive into `text`, when it
  // holds at most `limit` bytes, verified as Extract verifies it and after
  // the same checks of the archive's layout. False when it cannot; the
  // reason is in last_error(), with Error::missing set when there is no such
  // entry.
  bool ReadTopFile(const std::string& archive, const std::string& name, std::size_t limit,
                   std::string* text);

  struct Error {
    // True when the archive was sound but the destination could not be
    // written (a folder or file that could not be created or replaced);
    // false for an archive that is missing, unreadable, corrupt, refused or
    // opened with a wrong password.
    bool write_failure = false;
    std::string path;  // the archive, or the file that could not be written
    std::string reason;
    bool unlisted = false;  // an entry that the list set does not allow
    bool missing = false;   // ReadTopFile: no such entry
  };
  const Error& last_error() const { return last_error_; }

 private:
  bool option_flag_ = false;
  std::string password_;
  Error last_error_;
  Progress progress_;
  unsigned workers_ = 0;
  bool scratch_ = false;
  std::optional<std::vector<ListedFile>> listed_;
  std::optional<std::unordered_set<std::string>> wanted_;
};

}  // namespace extraction
