// The records of a run's journal: how each kind is written and read back.
#include "run/journal_records.h"

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// The kinds as the journal names them.
constexpr const char* kPackageKind = "pacchetto";
constexpr const char* kFileKind = "file";
constexpr const char* kRemovedKind = "rimosso";
constexpr const char* kFolderKind = "cartella";
constexpr const char* kShortcutKind = "collegamento";
constexpr const char* kShortcutHashKind = "impronta";
constexpr const char* kSetupKind = "setup";

// Each kind's name and its fields, in the order written: the one table both
// directions go through.
template <typename Record>
struct Layout;
template <>
struct Layout<PackageRecord> {
  static constexpr const char* kind = kPackageKind;
  static constexpr auto fields = std::make_tuple(&PackageRecord::name);
};
template <>
struct Layout<FileRecord> {
  static constexpr const char* kind = kFileKind;
  static constexpr auto fields =
      std::make_tuple(&FileRecord::sha256, &FileRecord::path, &FileRecord::kept);
};
template <>
struct Layout<RemovedRecord> {
  static constexpr const char* kind = kRemovedKind;
  static constexpr auto fields = std::make_tuple(&RemovedRecord::path, &RemovedRecord::kept);
};
template <>
struct Layout<FolderRecord> {
  static constexpr const char* kind = kFolderKind;
  static constexpr auto fields = std::make_tuple(&FolderRecord::path);
};
template <>
struct Layout<ShortcutRecord> {
  static constexpr const char* kind = kShortcutKind;
  static constexpr auto fields = std::make_tuple(&ShortcutRecord::path, &ShortcutRecord::kept);
};
template <>
struct Layout<ShortcutHashRecord> {
  static constexpr const char* kind = kShortcutHashKind;
  static constexpr auto fields =
      std::make_tuple(&ShortcutHashRecord::sha256, &ShortcutHashRecord::path);
};
template <>
struct Layout<SetupRecord> {
  static constexpr const char* kind = kSetupKind;
  static constexpr auto fields = std::make_tuple(&SetupRecord::archive, &SetupRecord::release);
};

std::vector<std::string> SplitAtTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (auto tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    parts.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  parts.push_back(line.substr(start));
  return parts;
}

// Tries the kind `Record` on a line split at its tabs.
template <typename Record>
bool ParseAs(const std::vector<std::string>& parts, JournalRecord* record) {
  constexpr auto fields = Layout<Record>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
  if (parts.front() != Layout<Record>::kind || parts.size() != count + 1) return false;
  Record parsed;
  std::size_t i = 1;
  std::apply([&](auto... member) { ((parsed.*member = parts[i++]), ...); }, fields);
  *record = std::move(parsed);
  return true;
}

template <std::size_t... I>
bool ParseAny(const std::vector<std::string>& parts, JournalRecord* record,
              std::index_sequence<I...>) {
  return (ParseAs<std::variant_alternative_t<I, JournalRecord>>(parts, record) || ...);
}

}  // namespace

std::string FormatRecord(const JournalRecord& record) {
  return std::visit(
      [](const auto& typed) {
        using Record = std::decay_t<decltype(typed)>;
        std::string line = Layout<Record>::kind;
        std::apply([&](auto... member) { ((line += '\t', line += typed.*member), ...); },
                   Layout<Record>::fields);
        return line + "\n";
      },
      record);
}

bool ParseRecord(const std::string& line, JournalRecord* record) {
  return ParseAny(SplitAtTabs(line), record,
                  std::make_index_sequence<std::variant_size_v<JournalRecord>>());
}

std::string RecordKind(const std::string& line) { return line.substr(0, line.find('\t')); }

std::string FormatHeader() { return std::string(kJournalHeader) + "\n"; }

bool SplitJournal(const std::string& text, std::vector<std::string>* lines) {
  std::size_t from = 0;
  bool header = true;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
    std::string line = text.substr(from, end - from);
    from = end + 1;
    if (header) {
      header = false;
      if (line != kJournalHeader) return false;
      continue;
    }
    lines->push_back(std::move(line));
  }
  return true;
}
