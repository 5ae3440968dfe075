// The records of a run's journal and the names of what a kept run holds: the
// one place where a journal line is written and read back.
//
// A journal is text: its first line names the format, then one record a
// line, each ended by a line feed, its fields separated by tabs, the kind
// first. A last line without its line feed is one a killed run left
// unfinished: it is no record.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "common/product_files.h"

// What a kept run's folder holds (the journal, the folder of the old files
// kept) is named in common/product_files.h.
using product::kJournalName;
using product::kKeptFolderName;
// The journal's first line.
inline constexpr const char* kJournalHeader = "nuvra-giornale 1";

// A kept file's name is its name in the kept folder ("000001"); empty when
// there was no file to keep.

// The package the run installs.
struct PackageRecord {
  std::string name;
  bool operator==(const PackageRecord&) const = default;
};
// `path` is about to receive data whose SHA-256 is `sha256`.
struct FileRecord {
  std::string sha256, path, kept;
  bool operator==(const FileRecord&) const = default;
};
// `path` is about to be deleted; it is kept as `kept`.
struct RemovedRecord {
  std::string path, kept;
  bool operator==(const RemovedRecord&) const = default;
};
// The folder `path`, missing, is about to be created.
struct FolderRecord {
  std::string path;
  bool operator==(const FolderRecord&) const = default;
};
// The shortcut `path` is about to be written.
struct ShortcutRecord {
  std::string path, kept;
  bool operator==(const ShortcutRecord&) const = default;
};
// The shortcut `path` was written, and holds what `sha256` says.
struct ShortcutHashRecord {
  std::string sha256, path;
  bool operator==(const ShortcutHashRecord&) const = default;
};
// The setup.exe of the nested archive `archive`, of release `release` (as
// written), is about to run.
struct SetupRecord {
  std::string archive, release;
  bool operator==(const SetupRecord&) const = default;
};

using JournalRecord = std::variant<PackageRecord, FileRecord, RemovedRecord, FolderRecord,
                                   ShortcutRecord, ShortcutHashRecord, SetupRecord>;

// The journal's line for `record`, with its line feed.
std::string FormatRecord(const JournalRecord& record);
// The record a line (without its line feed) holds; false when the line is
// none: a kind this program does not know, or another number of fields.
bool ParseRecord(const std::string& line, JournalRecord* record);
// The kind a line names, as written: the text before its first tab.
std::string RecordKind(const std::string& line);

// The journal's first line, with its line feed.
std::string FormatHeader();
// The complete lines after the first of a journal's `text`, without their
// line feeds; false when the first line names another format.
bool SplitJournal(const std::string& text, std::vector<std::string>* lines);
