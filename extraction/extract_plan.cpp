// The plan of an extraction (extract_plan.h): every check that can refuse an
// archive, or its destination, before anything is written.
#include "extraction/extract_plan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/module2.h"
#include "common/windows_names.h"

namespace extraction {

using formats::zip::Entry;
using formats::zip::JoinPath;
using formats::zip::MatchesEverything;
using formats::zip::PathLimitReason;
using formats::zip::PathTree;
using formats::zip::SplitEntryName;
using formats::zip::StripTrailingSeparators;
using formats::zip::WildcardMatch;

namespace {

using Error = ArchiveExtractor::Error;

// Bytes with a dot every three digits, as Italian writes them.
std::string Bytes(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += '.';
    text += digits[i];
  }
  return text + " byte";
}

// Why the entries are not exactly the files listed, or empty text.
// `superseded` marks the entries that a later one named again.
std::string UnlistedReason(const std::vector<ArchiveExtractor::ListedFile>& listed,
                           const std::vector<Entry>& entries, const std::vector<bool>& superseded) {
  struct Wanted {
    std::uint64_t size;
    bool seen = false;
  };
  std::unordered_map<std::string, Wanted> wanted;
  for (const auto& file : listed) {
    wanted.emplace(windows_names::WindowsNameKey(file.name), Wanted{file.size});
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (entry.link) return "voce non ammessa: " + Shown(entry.name);
    if (entry.folder) continue;
    if (superseded[i]) return "voce ripetuta: " + Shown(entry.name);
    const auto it = wanted.find(windows_names::WindowsNameKey(entry.name));
    if (it == wanted.end()) return "voce non elencata nella firma: " + Shown(entry.name);
    if (it->second.seen) return "voce ripetuta: " + Shown(entry.name);
    it->second.seen = true;
    if (entry.size != it->second.size) return "voce modificata: " + Shown(entry.name);
  }
  for (const auto& file : listed) {
    if (!wanted[windows_names::WindowsNameKey(file.name)].seen)
      return "voce mancante: " + Shown(file.name);
  }
  return std::string();
}

// The entries placed so far, as the tree of paths asks after them: by their
// places in the list being compacted.
class PlacedFiles : public PathTree::FileSource {
 public:
  explicit PlacedFiles(const std::vector<Entry>& entries) : entries_(entries) {}
  std::uint32_t FolderOf(std::uint32_t file) const override { return entries_[file].node; }
  std::string KeyOf(std::uint32_t file) const override {
    return PathTree::KeysOf(ExtractionPlan::PartsOf(entries_[file])).back();
  }

 private:
  const std::vector<Entry>& entries_;
};

// Every name is checked before anything is read or written. Keeps, compacted
// in place, the entries that the mask takes and that are not kept as they
// are, each with its folder in the tree of paths (a folder entry: its own);
// `superseded` marks those that a later twin replaces, `clashing` the files
// whose path some folder has. Empty text, or why the archive is refused.
std::string PlaceEntries(const PlanRequest& request, ExtractionPlan* plan,
                         std::vector<bool>* superseded, std::vector<bool>* clashing) {
  std::vector<Entry>& entries = plan->entries;
  PathTree& tree = plan->tree;
  // Each folder of a name is a node at most, its folded name once as long
  // as the name's own at most (a character's case takes three bytes of
  // UTF-8 at most where the character takes two).
  std::size_t name_bytes = 0, folder_bytes = 0, folders = 0;
  for (const Entry& entry : entries) {
    const std::string_view name = entry.name;
    name_bytes += name.size();
    const std::size_t last = name.find_last_of("/\\");
    if (last == std::string_view::npos) continue;
    folder_bytes += last;
    folders += 1 + static_cast<std::size_t>(
                       std::count_if(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(last),
                                     [](char c) { return c == '/' || c == '\\'; }));
  }
  if (name_bytes > PathTree::kMostNameBytes / 3 * 2) return "archivio con troppe voci";
  if (entries.size() > PathTree::kMostFiles) return "archivio con troppe voci";
  const PlacedFiles placed(entries);
  tree.SetFileSource(&placed);
  tree.Reserve(entries.size(), folders, folder_bytes);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& entry = entries[i];
    std::vector<std::string> parts;  // split again from the name when needed later
    bool folder = false;
    std::string refused = SplitEntryName(entry.name, &parts, &folder);
    entry.folder = folder;
    if (refused.empty()) refused = PathLimitReason(plan->base, parts, entry.folder);
    if (!refused.empty()) {
      tree.SetFileSource(nullptr);
      return "nome di voce non sicuro: " + Shown(entry.name) + " (" + refused + ")";
    }
    if (entry.folder
            ? !MatchesEverything(request.mask)
            : !WildcardMatch(MatchesEverything(request.mask) ? "*" : request.mask, parts.back())) {
      continue;
    }
    if (!entry.folder) {
      entry.replaces = request.file_exists(JoinPath(plan->base, parts, parts.size()));
      if (entry.replaces && !request.overwrite) continue;  // kept as it is
    }
    // Its place among the paths. Entries that name one file in two
    // spellings (of case, or of trailing dots and spaces): on Windows the
    // later one is written over the earlier under the earlier's name.
    // Workers would race for it, so only the later is extracted, under that
    // name.
    bool clashes = false;
    if (entry.folder) {
      entry.node = tree.AddFolder(parts);
      tree[entry.node].folder_entry = true;
    } else {
      const PathTree::FilePlace place = tree.AddFile(parts, static_cast<std::uint32_t>(kept));
      entry.node = place.folder;
      clashes = place.clashes;
      if (place.earlier >= 0) {
        const Entry& first = entries[static_cast<std::size_t>(place.earlier)];
        plan->twin_targets[entry.index] = plan->TargetOf(first);
        entry.replaces = first.replaces;
        (*superseded)[static_cast<std::size_t>(place.earlier)] = true;
      }
    }
    if (kept != i) entries[kept] = std::move(entry);
    ++kept;
    superseded->push_back(false);
    clashing->push_back(clashes);
  }
  for (const std::uint32_t file : tree.files_under_folders()) (*clashing)[file] = true;
  tree.DropIndex();
  entries.resize(kept);
  entries.shrink_to_fit();
  return std::string();
}

// A file whose path another entry needs as a folder: the workers would race
// for the name, so the clash is told before anything is written. The path
// of the first such file, or empty text.
std::string ClashingFile(const ExtractionPlan& plan, const std::vector<bool>& superseded,
                         const std::vector<bool>& clashing) {
  for (std::size_t i = 0; i < plan.entries.size(); ++i) {
    if (clashing[i] && !superseded[i]) return plan.TargetOf(plan.entries[i]);
  }
  return std::string();
}

void DropSuperseded(const std::vector<bool>& superseded, std::vector<Entry>* entries) {
  std::size_t left = 0;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    if (superseded[i]) continue;
    if (left != i) (*entries)[left] = std::move((*entries)[i]);
    ++left;
  }
  entries->resize(left);
}

// Drops the files whose key `wanted` does not hold; folders stay.
void KeepWanted(const std::unordered_set<std::string>& wanted, std::vector<Entry>* entries) {
  std::vector<bool> dropped(entries->size(), false);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Entry& entry = (*entries)[i];
    dropped[i] = !entry.folder && wanted.count(windows_names::WindowsNameKey(entry.name)) == 0;
  }
  DropSuperseded(dropped, entries);
  entries->shrink_to_fit();  // a few of a million, often
}

// Sorts the files into the lists the extraction goes through, and sums what
// they read and need. Empty text, or why the archive is refused: a file that
// declares more than a file system holds, or sizes that add up past what a
// number of bytes holds. No archive declares either honestly, and a sum that
// wrapped round would pass the check of the free space.
// With `sort` false, only sums and checks: the lists are made for the files
// left once the plan keeps only some.
std::string ListFiles(const char* password, ExtractionPlan* plan, std::uint64_t* needed,
                      bool sort) {
  *needed = 0;
  // Room for every file in either list, set aside once: a list grown step
  // by step would hold its old and its new room together, while room set
  // aside and never filled takes no memory.
  const auto files =
      static_cast<std::size_t>(std::count_if(plan->entries.begin(), plan->entries.end(),
                                             [](const Entry& entry) { return !entry.folder; }));
  if (sort) {
    plan->new_files.reserve(files);
    plan->replacing.reserve(files);
  }
  for (Entry& entry : plan->entries) {
    if (entry.folder) continue;
    if (entry.size > kMostFileBytes) {
      return "archivio danneggiato: dimensione dichiarata oltre quella di ogni file possibile "
             "(voce " +
             Shown(entry.name) + ")";
    }
    if (entry.size > UINT64_MAX - *needed) {
      return "archivio danneggiato: dimensioni dichiarate oltre ogni limite";
    }
    *needed += entry.size;
    if (!sort) continue;
    entry.bulk = ReadsInBulk(entry, password);
    if (!entry.bulk) plan->through_libzip.push_back(&entry);
    (entry.replaces ? plan->replacing : plan->new_files).push_back(&entry);
    plan->total += entry.comp_size;
  }
  return std::string();
}

}  // namespace

std::string Shown(const std::string& name) {
  constexpr std::size_t kShownBytes = 200;
  std::size_t cut = std::min(name.size(), kShownBytes);
  while (cut < name.size() && cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  std::string shown = "\"";
  shown += module2::SafeText(name.substr(0, cut));
  shown += cut < name.size() ? "...\"" : "\"";
  return shown;
}

std::vector<std::string> ExtractionPlan::PartsOf(const Entry& entry) {
  std::vector<std::string> parts;
  bool folder = false;
  SplitEntryName(entry.name, &parts, &folder);
  return parts;
}

std::string ExtractionPlan::TargetOf(const Entry& entry) const {
  if (!twin_targets.empty()) {
    const auto twin = twin_targets.find(entry.index);
    if (twin != twin_targets.end()) return twin->second;
  }
  const std::vector<std::string> parts = PartsOf(entry);
  return JoinPath(base, parts, parts.size());
}

bool MakePlan(std::vector<Entry> entries, const PlanRequest& request, ExtractionPlan* plan,
              ArchiveExtractor::Error* refusal) {
  auto archive_refused = [&](const std::string& reason) {
    *refusal = Error{false, request.archive, reason};
    return false;
  };
  auto destination_refused = [&](const std::string& path, const std::string& reason) {
    *refusal = Error{true, path, reason};
    return false;
  };
  plan->base = StripTrailingSeparators(request.destination);
  if (plan->base.empty()) {
    return destination_refused(request.destination, "cartella di destinazione vuota");
  }
  plan->entries = std::move(entries);
  std::vector<bool> superseded, clashing;
  const std::string unsafe = PlaceEntries(request, plan, &superseded, &clashing);
  if (!unsafe.empty()) return archive_refused(unsafe);
  // Only the files listed, when there is a list: checked before the
  // folders, so that what the list refuses is told as such.
  if (request.listed) {
    const std::string unlisted = UnlistedReason(*request.listed, plan->entries, superseded);
    if (!unlisted.empty()) {
      archive_refused(unlisted);
      refusal->unlisted = true;
      return false;
    }
  }
  const std::string clash = ClashingFile(*plan, superseded, clashing);
  if (!clash.empty()) return destination_refused(clash, "esiste un file con lo stesso nome");
  DropSuperseded(superseded, &plan->entries);

  std::uint64_t needed = 0;
  const std::string oversized = ListFiles(request.password, plan, &needed, !request.wanted);
  if (!oversized.empty()) return archive_refused(oversized);
  if (request.wanted) {
    // Checked in full above; now only the files wanted are sorted.
    KeepWanted(*request.wanted, &plan->entries);
    ListFiles(request.password, plan, &needed, true);
  }
  // The sizes the directory declares (no entry writes more) must fit in what
  // the destination's volume has free, before the first byte is written.
  if (needed > 0) {
    const std::optional<std::uint64_t> free_bytes = request.free_space(plan->base);
    if (free_bytes && needed > *free_bytes) {
      return destination_refused(plan->base, "spazio su disco insufficiente: servono " +
                                                 Bytes(needed) + ", liberi " + Bytes(*free_bytes));
    }
  }
  return true;
}

}  // namespace extraction
