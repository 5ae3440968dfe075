// The records of a run's journal and the names of what a kept run holds: the
// one place where a journal line is written and read back.
//
// A journal is text: its first line names the format, then one record a
// line, each ended by a line feed, its fields separated by tabs, the kind
// first. Within a field, "%" followed by two upper-case hexadecimal digits
// stands for a tab ("%09"), a line feed ("%0A"), a carriage return ("%0D")
// or "%" itself ("%25"), and these four are never written otherwise, so a
// field holds any name a file system allows. A last line without its line
// feed is one a killed run left unfinished: it is no record.
//
// A journal of format 1 (no "%" escapes; its fields hold no tab or line
// feed) is still read: its lines are given in the form of the current one.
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
inline constexpr const char* kJournalHeader = "nuvra-giornale 2";
// The first line of the journals of format 1, still read.
inline constexpr const char* kJournalHeaderFormat1 = "nuvra-giornale 1";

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

// The update list named the folder `path` as a destination: the run may
// write there. Written before the first change the run makes in it.
struct DestinationRecord {
  std::string path;
  bool operator==(const DestinationRecord&) const = default;
};

// The change recorded last for `path` (a file, removal or shortcut record),
// whose old file was kept as `kept` (empty when there was none), was not
// made: `path` is as it was, there is nothing to undo for that record, and
// the kept file goes (RunJournal::NotMade tells the order).
struct NotMadeRecord {
  std::string path, kept;
  bool operator==(const NotMadeRecord&) const = default;
};

using JournalRecord =
    std::variant<PackageRecord, FileRecord, RemovedRecord, FolderRecord, ShortcutRecord,
                 ShortcutHashRecord, SetupRecord, DestinationRecord, NotMadeRecord>;

// The journal's line for `record`, with its line feed.
std::string FormatRecord(const JournalRecord& record);
// The record a line (without its line feed) holds; false when the line is
// none: a kind this program does not know, another number of fields, or a
// "%" that is not one of the four escapes.
bool ParseRecord(const std::string& line, JournalRecord* record);
// The kind a line names, as written: the text before its first tab.
std::string RecordKind(const std::string& line);

// The journal's first line, with its line feed.
std::string FormatHeader();
// The complete lines after the first of a journal's `text`, without their
// line feeds, in the current format's form (a format 1 line has its "%" and
// carriage returns escaped); false when the first line names a format this
// program does not read.
bool SplitJournal(const std::string& text, std::vector<std::string>* lines);
