// The records of a run's journal: how each kind is written and read back.
#include "run/journal_records.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

// The kinds as the journal names them.
constexpr const char* kPackageKind = "pacchetto";
// These words are stored in journals on disk, so changing one makes ParseRecord fail on lines
// already written with it. They go out unescaped and therefore must hold no tab, line feed,
// carriage return or "%".
constexpr const char* kFileKind = "file";
constexpr const char* kRemovedKind = "rimosso";
constexpr const char* kFolderKind = "cartella";
constexpr const char* kShortcutKind = "collegamento";
constexpr const char* kShortcutHashKind = "impronta";
constexpr const char* kSetupKind = "setup";
constexpr const char* kDestinationKind = "destinazione";
constexpr const char* kNotMadeKind = "non-eseguito";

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
  // The tuple's order is the order on disk. All fields are strings, so swapping two would still
  // parse old lines, but into the wrong members; adding or removing one makes old lines fail the
  // count in ParseAs.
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

// The escape character, and the characters written as it and two digits.
constexpr char kEscape = '%';
// Each escape is exactly three characters long: Unescape compares three and skips three.
constexpr struct {
  char raw;
  const char* escaped;
} kEscapes[] = {{'\t', "%09"}, {'\n', "%0A"}, {'\r', "%0D"}, {kEscape, "%25"}};

// One pass over the raw text, so the "%" of an escape just added is not escaped again: "a%"
// followed by a tab becomes "a%25%09".
void AppendEscaped(const std::string& field, std::string* line) {
  for (const char c : field) {
    const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                      [c](const auto& e) { return e.raw == c; });
    if (escape == std::end(kEscapes)) {
      *line += c;
    } else {
      *line += escape->escaped;
    }
  }
}

// A field as written back to its text; false for a "%" that is not one of
// the escapes, or a character that is never written raw.
bool Unescape(const std::string& field, std::string* text) {
  // On failure the text keeps what was decoded before the bad character, so callers must look at
  // the result first.
  text->clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '\t' || c == '\n' || c == '\r') return false;
    if (c != kEscape) {
      *text += c;
      continue;
    }
    const auto* escape = std::find_if(std::begin(kEscapes), std::end(kEscapes), [&](const auto& e) {
      // Near the end of the field compare takes only what is left, so a cut "%2" matches nothing
      // and is refused. Case counts: "%0a" is refused too.
      return field.compare(i, 3, e.escaped) == 0;
    });
    if (escape == std::end(kEscapes)) return false;
    *text += escape->raw;
    // With the loop's own step this passes the whole escape, so its digits are not read again:
    // "%2509" gives the text "%09", not a tab.
    i += 2;
  }
  return true;
}
// Like the other layouts, this must stand before the templates below are instantiated with its
// record.
template <>
struct Layout<DestinationRecord> {
  static constexpr const char* kind = kDestinationKind;
  static constexpr auto fields = std::make_tuple(&DestinationRecord::path);
};
template <>
struct Layout<NotMadeRecord> {
  static constexpr const char* kind = kNotMadeKind;
  static constexpr auto fields = std::make_tuple(&NotMadeRecord::path, &NotMadeRecord::kept);
};

// Empty parts are kept, so a removal line ending in a tab yields three parts, the last an empty
// kept name. An empty line yields one empty part, which lets ParseAs call front() without a check.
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

// A line of format 1 in the current form: its fields hold no tab and no
// line feed, but may hold "%" and carriage returns, written raw.
std::string FromFormat1(const std::string& line) {
  std::string converted;
  for (const char c : line) {
    if (c == '\t') {
      // Tabs separate the fields here; escaping them would merge the whole line into one field.
      converted += c;
    } else {
      AppendEscaped(std::string(1, c), &converted);
    }
  }
  return converted;
}

// Tries the kind `Record` on a line split at its tabs.
template <typename Record>
bool ParseAs(const std::vector<std::string>& parts, JournalRecord* record) {
  constexpr auto fields = Layout<Record>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
  // The extra part is the kind. This count check also keeps the indexing below in range.
  if (parts.front() != Layout<Record>::kind || parts.size() != count + 1) return false;
  Record parsed;
  std::size_t i = 1;
  bool read = true;
  // The comma fold runs left to right, which pairs each part with its member; after a failed field
  // the rest are skipped.
  std::apply(
      [&](auto... member) { ((read = read && Unescape(parts[i++], &(parsed.*member))), ...); },
      fields);
  // The caller's record is assigned only after every field was read, so a refused line leaves it
  // unchanged.
  if (!read) return false;
  *record = std::move(parsed);
  return true;
}

template <std::size_t... I>
bool ParseAny(const std::vector<std::string>& parts, JournalRecord* record,
              std::index_sequence<I...>) {
  // The kinds all differ, so at most one alternative accepts a line and their order in the variant
  // does not matter.
  return (ParseAs<std::variant_alternative_t<I, JournalRecord>>(parts, record) || ...);
}

}  // namespace

std::string FormatRecord(const JournalRecord& record) {
  return std::visit(
      [](const auto& typed) {
        using Record = std::decay_t<decltype(typed)>;
        // A removal of "C:\a%b" with no kept file becomes "rimosso", tab, "C:\a%25b", tab, line
        // feed: the empty field still gets its tab, which the count in ParseAs relies on.
        std::string line = Layout<Record>::kind;
        std::apply(
            [&](auto... member) { ((line += '\t', AppendEscaped(typed.*member, &line)), ...); },
            Layout<Record>::fields);
        return line + "\n";
      },
      record);
}

bool ParseRecord(const std::string& line, JournalRecord* record) {
  return ParseAny(SplitAtTabs(line), record,
                  std::make_index_sequence<std::variant_size_v<JournalRecord>>());
}

// Without a tab, find gives npos and the whole line is returned.
std::string RecordKind(const std::string& line) { return line.substr(0, line.find('\t')); }

std::string FormatHeader() { return std::string(kJournalHeader) + "\n"; }

// Lines are added to what the vector already holds, and are not parsed here. Text with no line
// feed at all has no complete header: the result is true and nothing is added.
bool SplitJournal(const std::string& text, std::vector<std::string>* lines) {
  std::size_t from = 0;
  bool header = true;
  bool format1 = false;
  // Only text ended by a line feed enters the loop, so an unfinished last line is dropped.
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', from)) {
    std::string line = text.substr(from, end - from);
    from = end + 1;
    if (header) {
      header = false;
      format1 = line == kJournalHeaderFormat1;
      if (line != kJournalHeader && !format1) return false;
      continue;
    }
    // Converting here lets ParseRecord know a single form: a format 1 field "50%" reaches it as
    // "50%25" and is read back as "50%".
    lines->push_back(format1 ? FromFormat1(line) : std::move(line));
  }
  return true;
}
