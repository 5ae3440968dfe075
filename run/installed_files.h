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
#include <string_view>
#include <unordered_map>

#include "platform/files.h"
#include "platform/signature.h"
#include "platform/status.h"

// Where the record is kept: a file of its own in a state folder of its own
// (platform::StateFolder), which only the user may write, so that a record
// that cannot be read never hides what the program's other state says.
inline constexpr const char* kInstalledFilesApplication = "Nuvra-installati";
inline constexpr const char* kInstalledFilesRecord = "fileinstallati.txt";
// The record's first line; a file that does not begin with it is no record.
inline constexpr const char* kInstalledFilesHeader = "nuvra-fileinstallati 1";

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
  // cannot be told to hold it does not. What it tells of a target stands for
  // the rest of the run, so that the run's plan and its copies look at each
  // target once, until the run changes that target (Installed, Changed) or
  // anything it does not know (ChangedAny).
  bool Holds(const std::string& target, const KnownContent& content);

  // `target` has just been given `content`: it is read back and recorded
  // when it holds it.
  void Installed(const std::string& target, const KnownContent& content);

  // The run has changed `target` otherwise (removed it, written other
  // bytes): it is looked at again when asked about.
  void Changed(const std::string& target);
  // The run has started a program or extracted an archive: any target may
  // have changed, and each is looked at again.
  void ChangedAny() { decided_.clear(); }

  // A shortcut: true when the file `path` is the one a run saved from a
  // shortcut of `description` (its fields, as text) and has not changed
  // since.
  bool HoldsShortcut(const std::string& path, const std::string& description) const;
  // The shortcut `path` has just been saved from `description`.
  void SavedShortcut(const std::string& path, const std::string& description);

  // Writes the record when this run changed it.
  platform::Status Save() const;

  // The record as kept in its file: the header line, then one line a file
  // (its key, facts, SHA-256 and CRC-32, tab-separated), in the order of the
  // keys; and read back from it. A line not understood is left out (that
  // file is read again); text that does not begin with the header is no
  // record at all.
  std::string Text() const;
  void ReadText(std::string_view text);

 private:
  struct Record {
    platform::FileFacts facts;
    platform::Sha256Digest sha256{};
    std::uint32_t crc32 = 0;
  };
  struct Decision {
    KnownContent content;
    bool holds = false;
  };
  // True when `record` holds `content`, as far as either can tell.
  static bool Same(const Record& record, const KnownContent& content);
  // What Holds tells, looked at afresh.
  bool LookAt(const std::string& target, const KnownContent& content);
  // Reads `target`, recording what it holds when its facts stayed the same
  // while it was read; the record, or nothing.
  const Record* ReadAndRecord(const std::string& target, const std::string& key);
  // Reads the records of the whole lines of `text` (the header first when
  // `header` is false, which it then sets); the bytes of the lines read, or
  // npos when `text` is no record.
  std::size_t ReadLines(std::string_view text, bool* header);
  // Reads the record file `path`; false when it is there but is no record
  // or cannot be read.
  bool ReadFile(const std::string& path, platform::Status* status);

  std::unordered_map<std::string, Record> records_;    // by the target's Windows name key
  std::unordered_map<std::string, Decision> decided_;  // by the target as asked about
  bool changed_ = false;
};
