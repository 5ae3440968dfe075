// What the undo checks in a journal before it changes anything.
#include "run/journal_check.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/module2.h"
#include "common/windows_names.h"

namespace {

using windows_names::NameProblem;

std::string WithoutFinalSeparators(std::string path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// The name of `path` below `folder` when `path` starts with `folder` (as
// Windows compares names) and a separator; false otherwise.
bool NameBelow(const std::string& path, const std::string& folder, std::string* name) {
  const std::string base = WithoutFinalSeparators(folder);
  if (base.empty() || path.size() <= base.size() + 1) return false;
  const char separator = path[base.size()];
  if (separator != '\\' && separator != '/') return false;
  if (!windows_names::SameWindowsName(path.substr(0, base.size()), base)) return false;
  *name = path.substr(base.size() + 1);
  return true;
}

// True when the name below a folder stays in it and names a file there, as
// Windows reads it. A character that Windows cannot hold is taken, since
// other hosts' names may hold it; a short name's look names a file in the
// same folder.
bool StaysBelow(const std::string& name) {
  std::vector<std::string> parts;
  bool folder = false;
  const NameProblem problem =
      windows_names::SplitWindowsName(name, windows_names::ParentSteps::kRefused, &parts, &folder);
  const bool accepted = problem == NameProblem::kNone || problem == NameProblem::kCharacter ||
                        problem == NameProblem::kShortName;
  return accepted && !parts.empty() && !folder;
}

// True when `path` lies below one of `folders`, by a name that stays there.
bool InsideAny(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    std::string name;
    return NameBelow(path, folder, &name) && StaysBelow(name);
  });
}

bool SameAsAny(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    return windows_names::SameWindowsName(WithoutFinalSeparators(path),
                                          WithoutFinalSeparators(folder));
  });
}

// True when no component of `path` is "." or "..": it names the folder its
// text spells.
bool WithoutDotSteps(const std::string& path) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = path.find_first_of("\\/", from);
    const std::string part = path.substr(from, end == std::string::npos ? end : end - from);
    if (part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    from = end + 1;
  }
}

// An absolute folder at least one folder below its drive ("X:\") or share
// ("\\server\share\"), by a name that stays there.
bool IsAbsoluteFolder(const std::string& path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() > 3 && letter(path[0]) && path[1] == ':' && path[2] == '\\') {
    return StaysBelow(path.substr(3));
  }
  if (path.size() > 2 && path[0] == '\\' && path[1] == '\\') {
    const auto server_end = path.find('\\', 2);
    if (server_end == std::string::npos || server_end == 2) return false;
    const auto share_end = path.find('\\', server_end + 1);
    if (share_end == std::string::npos || share_end == server_end + 1) return false;
    std::vector<std::string> top;
    bool folder = false;
    const std::string server_and_share = path.substr(2, share_end - 2);
    if (windows_names::SplitWindowsName(server_and_share, windows_names::ParentSteps::kRefused,
                                        &top, &folder) != NameProblem::kNone ||
        top.size() != 2) {
      return false;
    }
    return StaysBelow(path.substr(share_end + 1));
  }
  return false;
}

bool IsKeptName(const std::string& name) {
  return name.size() >= 6 &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsSha256(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool IsNumber(const std::string& text) {
  const std::string digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  return !digits.empty() && digits.size() <= 6 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class Checker {
 public:
  Checker(const RunPlaces& places, std::vector<std::string> destinations)
      : places_(places), destinations_(std::move(destinations)) {
    for (const auto& root : places.roots) {
      if (!module2::IsBlank(root)) roots_.push_back(root);
    }
    writable_ = roots_;
    writable_.insert(writable_.end(), destinations_.begin(), destinations_.end());
  }

  // Empty text, or why the record is refused.
  std::string operator()(const PackageRecord&) const { return std::string(); }
  std::string operator()(const FileRecord& r) const {
    if (!IsSha256(r.sha256)) return "impronta non valida";
    return Either(Kept(r.kept, false), File(r.path));
  }
  std::string operator()(const RemovedRecord& r) const {
    return Either(Kept(r.kept, true), File(r.path));
  }
  std::string operator()(const ShortcutRecord& r) const {
    return Either(Kept(r.kept, false), File(r.path));
  }
  std::string operator()(const NotMadeRecord& r) const {
    return Either(Kept(r.kept, false), File(r.path));
  }
  std::string operator()(const ShortcutHashRecord& r) const {
    if (!IsSha256(r.sha256)) return "impronta non valida";
    return File(r.path);
  }
  std::string operator()(const SetupRecord& r) const {
    return IsNumber(r.release) ? std::string() : "rilascio non valido";
  }
  std::string operator()(const FolderRecord& r) const {
    if (InKeepFolder(r.path)) return "cartella delle esecuzioni conservate";
    if (InsideAny(r.path, writable_) || (SameAsAny(r.path, writable_) && WithoutDotSteps(r.path))) {
      return std::string();
    }
    // A folder the run made on the way to a destination.
    const bool on_the_way = std::any_of(destinations_.begin(), destinations_.end(),
                                        [&](const std::string& destination) {
                                          std::string name;
                                          return NameBelow(destination, r.path, &name);
                                        });
    return on_the_way ? std::string() : "cartella fuori da dove scrive un aggiornamento";
  }
  std::string operator()(const DestinationRecord& r) const {
    if (InKeepFolder(r.path) || SameAsAny(r.path, {places_.keep_folder})) {
      return "cartella delle esecuzioni conservate";
    }
    if ((SameAsAny(r.path, roots_) && WithoutDotSteps(r.path)) || InsideAny(r.path, roots_) ||
        IsAbsoluteFolder(r.path)) {
      return std::string();
    }
    return "destinazione non valida";
  }

 private:
  static std::string Either(const std::string& first, const std::string& second) {
    return first.empty() ? second : first;
  }
  std::string Kept(const std::string& kept, bool needed) const {
    if (kept.empty() && !needed) return std::string();
    return IsKeptName(kept) ? std::string() : "nome di copia conservata non valido";
  }
  std::string File(const std::string& path) const {
    if (InKeepFolder(path)) return "cartella delle esecuzioni conservate";
    return InsideAny(path, writable_) ? std::string()
                                      : "file fuori da dove scrive un aggiornamento";
  }
  bool InKeepFolder(const std::string& path) const {
    std::string name;
    return !places_.keep_folder.empty() && NameBelow(path, places_.keep_folder, &name);
  }

  const RunPlaces& places_;
  std::vector<std::string> roots_;
  std::vector<std::string> destinations_;
  std::vector<std::string> writable_;
};

}  // namespace

std::string CheckJournal(const std::vector<JournalRecord>& records, const RunPlaces& places,
                         std::size_t* bad) {
  std::vector<std::string> destinations;
  for (const auto& record : records) {
    if (const auto* destination = std::get_if<DestinationRecord>(&record)) {
      destinations.push_back(destination->path);
    }
  }
  const Checker checker(places, destinations);
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Destinations are checked as records too, before any path relies on
    // them: a refused one refuses the journal.
    std::string problem = std::visit(checker, records[i]);
    if (!problem.empty()) {
      *bad = i;
      return problem;
    }
  }
  return std::string();
}
