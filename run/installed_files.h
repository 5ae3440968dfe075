// What the runs put where: for each file a run installed or found already in
// place, the facts the file system told of it then and what it held. A file
// whose facts have not changed since still holds that, and a run that would
// write the same bytes over it leaves it alone. Kept in the program's own
// state, which only its user may write: a record that another user could
// write would let that user's file pass for the package's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/files.h"
#include "platform/signature.h"
#include "platform/status.h"

// Where the record is kept: a state of its own (application, key), so
// that a record that cannot be read never hides what the program's other
// state says; and at most so many bytes of it, which any state store holds.
inline constexpr const char* kInstalledFilesApplication = "Nuvra-installati";
inline constexpr const char* kInstalledFilesState = "fileinstallati";
inline constexpr std::size_t kMostRecordBytes = 900 * 1024;

// What a file to be installed holds, as far as the run knows it before it
// reads the file: its size, and its SHA-256 (a signed manifest's), its
// CRC-32 (an archive directory's) or both.
struct KnownContent {
  std::uint64_t size = 0;
  std::optional<platform::Sha256Digest> sha256;
  std::optional<std::uint32_t> crc32;
};

class InstalledFiles {
 public:
  // Reads the record the last run left; one that cannot be read counts as
  // none (every file is then read to be compared), and `status` says why.
  void Load(platform::Status* status);

  // True when `target` is a normal file that may be written and that holds
  // exactly `content`: told by the record when the file's facts are the ones
  // recorded, otherwise by reading it (and then recorded). A file that
  // cannot be told to hold it does not.
  bool Holds(const std::string& target, const KnownContent& content);

  // `target` has just been given `content`: it is read back and recorded
  // when it holds it.
  void Installed(const std::string& target, const KnownContent& content);

  // A shortcut: true when the file `path` is the one a run saved from a
  // shortcut of `description` (its fields, as text) and has not changed
  // since.
  bool HoldsShortcut(const std::string& path, const std::string& description) const;
  // The shortcut `path` has just been saved from `description`.
  void SavedShortcut(const std::string& path, const std::string& description);

  // Writes the record when this run changed it.
  platform::Status Save() const;

  // The record as kept in the state (at most kMostRecordBytes: the records
  // past that are left out, and those files are read again next time), and
  // read back from it.
  std::string Text() const;
  void ReadText(const std::string& text);

 private:
  struct Record {
    platform::FileFacts facts;
    platform::Sha256Digest sha256{};
    std::uint32_t crc32 = 0;
  };
  // True when `record` holds `content`, as far as either can tell.
  static bool Same(const Record& record, const KnownContent& content);
  // Reads `target`, recording what it holds when its facts stayed the same
  // while it was read; the record, or nothing.
  const Record* ReadAndRecord(const std::string& target, const std::string& key);

  std::unordered_map<std::string, Record> records_;  // by the target's Windows name key
  bool changed_ = false;
  bool full_ = false;  // the record read was as large as may be kept
};
