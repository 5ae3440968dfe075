// The plan of an extraction, made from a list of entries alone: which are
// extracted and where, and what refuses the archive or its destination
// before anything is written. The destination is a set of paths and a number
// of free bytes: no file system.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extraction/extract_plan.h"

namespace {

using extraction::ArchiveExtractor;
using extraction::ExtractionPlan;
using extraction::kMostFileBytes;
using extraction::MakePlan;
using extraction::PlanRequest;
using formats::zip::Entry;
using formats::zip::PathTree;

constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
const char* const kBase = "D:\\dest";

struct Stored {
  std::string name;
  std::uint64_t size = 1;
  zip_int32_t method = ZIP_CM_STORE;
};

// One list of entries, the request made for them, and the plan or the
// refusal expected.
struct Case {
  Case(const char* description, std::vector<Stored> stored)
      : what(description), entries(std::move(stored)) {}
  Case Mask(std::string pattern) && { return mask = std::move(pattern), std::move(*this); }
  Case Overwrite() && { return overwrite = true, std::move(*this); }
  Case Listed(std::vector<ArchiveExtractor::ListedFile> files) && {
    return listed = std::move(files), std::move(*this);
  }
  Case Existing(std::set<std::string> paths) && {
    return existing = std::move(paths), std::move(*this);
  }
  Case Wanted(std::unordered_set<std::string> keys) && {
    return wanted = std::move(keys), std::move(*this);
  }
  Case Free(std::uint64_t bytes) && { return free_bytes = bytes, std::move(*this); }
  Case Destination(std::string path) && { return destination = std::move(path), std::move(*this); }
  Case Plan(std::vector<std::string> new_ones, std::vector<std::string> replaced = {},
            std::vector<std::string> libzip = {}, std::vector<std::string> folder_entries = {}) && {
    new_files = std::move(new_ones);
    replacing = std::move(replaced);
    through_libzip = std::move(libzip);
    folders = std::move(folder_entries);
    return std::move(*this);
  }
  // Refused, blaming the archive.
  Case Refused(std::string reason) && {
    refused = std::move(reason);
    refused_path = "pkg.zip";
    return std::move(*this);
  }
  Case RefusedUnlisted(std::string reason) && {
    unlisted = true;
    return std::move(*this).Refused(std::move(reason));
  }
  // Refused, blaming the destination at `path`.
  Case CannotWrite(std::string path, std::string reason) && {
    refused = std::move(reason);
    refused_path = std::move(path);
    write_failure = true;
    return std::move(*this);
  }

  const char* what;
  std::vector<Stored> entries;
  // The request: mask, "-o", the files listed, the files there already
  // (below kBase) and the bytes free (nothing: not known).
  std::string mask = "*";
  bool overwrite = false;
  std::optional<std::vector<ArchiveExtractor::ListedFile>> listed;
  std::optional<std::unordered_set<std::string>> wanted;
  std::set<std::string> existing;
  std::optional<std::uint64_t> free_bytes;
  std::string destination = std::string(kBase) + "\\";
  // The plan: each list as the names of its entries, with " -> path" for
  // those not written under their own.
  std::vector<std::string> new_files, replacing, through_libzip, folders;
  // Or the refusal: its reason (the start of it), the path blamed, and
  // whether the destination or the list is at fault.
  std::string refused;
  std::string refused_path;
  bool write_failure = false;
  bool unlisted = false;
};

// An entry's name, with " -> path" when it is not written under its own.
std::string Described(const ExtractionPlan& plan, const Entry& entry) {
  std::vector<std::string> parts = ExtractionPlan::PartsOf(entry);
  const std::string own = formats::zip::JoinPath(plan.base, parts, parts.size());
  const std::string target = plan.TargetOf(entry);
  return target == own ? entry.name : entry.name + " -> " + target;
}
std::vector<std::string> Described(const ExtractionPlan& plan,
                                   const std::vector<const Entry*>& list) {
  std::vector<std::string> names;
  for (const Entry* entry : list) names.push_back(Described(plan, *entry));
  return names;
}

const Case kCases[] = {
    Case("new files and a folder, in directory order",
         {{"b.txt"}, {"sub/"}, {"sub/a.txt", 5}, {"big.bz2", 2, ZIP_CM_BZIP2}})
        .Free(8)
        .Plan({"b.txt", "sub/a.txt", "big.bz2"}, {}, {"big.bz2"}, {"sub/"}),
    Case("the mask takes files by their own name, and no folder",
         {{"a.txt"}, {"sub/"}, {"sub/b.bin"}, {"sub/c.TXT"}})
        .Mask("*.txt")
        .Plan({"a.txt", "sub/c.TXT"}),
    Case("an existing file is kept without -o", {{"old.txt"}, {"new.txt"}})
        .Existing({"D:\\dest\\old.txt"})
        .Plan({"new.txt"}),
    Case("an existing file is replaced with -o", {{"old.txt"}, {"new.txt"}})
        .Overwrite()
        .Existing({"D:\\dest\\old.txt"})
        .Plan({"new.txt"}, {"old.txt"}),
    Case("twins: the later wins, under the earlier's name", {{"Doc.txt"}, {"x.txt"}, {"DOC.TXT"}})
        .Plan({"x.txt", "DOC.TXT -> D:\\dest\\Doc.txt"}),
    Case("twins of a file there: replaced under the earlier's name", {{"Doc.txt"}, {"DOC.TXT"}})
        .Overwrite()
        .Existing({"D:\\dest\\Doc.txt"})
        .Plan({}, {"DOC.TXT -> D:\\dest\\Doc.txt"}),
    Case("an unsafe name refuses the archive", {{"a.txt"}, {"../evil.txt"}})
        .Refused("nome di voce non sicuro: \"../evil.txt\""),
    Case("an empty destination", {{"a.txt"}})
        .Destination("")
        .CannotWrite("", "cartella di destinazione vuota"),
    Case("a file where another entry needs a folder", {{"a"}, {"a/b.txt"}})
        .CannotWrite("D:\\dest\\a", "esiste un file con lo stesso nome"),
    Case("a file named as a folder by a folder entry", {{"A/"}, {"a"}})
        .CannotWrite("D:\\dest\\a", "esiste un file con lo stesso nome"),
    Case("exactly the files listed, letters as Windows compares them", {{"sub/"}, {"Sub/A.txt", 3}})
        .Listed({{"SUB/a.TXT", 3}})
        .Plan({"Sub/A.txt"}, {}, {}, {"sub/"}),
    Case("a listed file of another size", {{"a.txt", 4}})
        .Listed({{"a.txt", 3}})
        .RefusedUnlisted("voce modificata: \"a.txt\""),
    Case("a listed file missing", {{"a.txt"}})
        .Listed({{"a.txt", 1}, {"b.txt", 1}})
        .RefusedUnlisted("voce mancante: \"b.txt\""),
    Case("a file not listed", {{"a.txt"}, {"b.txt"}})
        .Listed({{"a.txt", 1}})
        .RefusedUnlisted("voce non elencata nella firma: \"b.txt\""),
    Case("a listed file twice, in two spellings", {{"a.txt"}, {"A.TXT"}})
        .Listed({{"a.txt", 1}})
        .RefusedUnlisted("voce ripetuta: \"a.txt\""),
    Case("only the files wanted, named as Windows compares names", {{"sub/"}, {"Sub/A.txt"}, {"b"}})
        .Wanted({"SUB/A.TXT"})
        .Plan({"Sub/A.txt"}, {}, {}, {"sub/"}),
    Case("no file wanted", {{"a"}, {"b", 5}}).Wanted({}).Plan({}),
    Case("a file wanted that replaces one", {{"a"}, {"b"}})
        .Wanted({"B"})
        .Overwrite()
        .Existing({"D:\\dest\\a", "D:\\dest\\b"})
        .Plan({}, {"b"}),
    Case("only the room of the files wanted", {{"a", 600}, {"b", 400}})
        .Wanted({"B"})
        .Free(500)
        .Plan({"b"}),
    Case("a file not wanted and not listed", {{"a.txt"}, {"b.txt"}})
        .Listed({{"a.txt", 1}})
        .Wanted({"A.TXT"})
        .RefusedUnlisted("voce non elencata nella firma: \"b.txt\""),
    Case("a file not wanted and unsafe", {{"a.txt"}, {"../evil.txt"}})
        .Wanted({"A.TXT"})
        .Refused("nome di voce non sicuro: \"../evil.txt\""),
    Case("a file not wanted that declares too much", {{"a.txt"}, {"b", kMostFileBytes + 1}})
        .Wanted({"A.TXT"})
        .Refused("archivio danneggiato: dimensione dichiarata oltre"),
    Case("the sizes declared fit in the bytes free exactly", {{"a", 600}, {"b", 400}})
        .Free(1000)
        .Plan({"a", "b"}),
    Case("the sizes declared exceed the bytes free", {{"a", 600}, {"b", 401}})
        .Free(1000)
        .CannotWrite(kBase, "spazio su disco insufficiente: servono 1.001 byte, liberi 1.000 byte"),
    // A size no file system holds: refused even where the sum would not wrap
    // and the bytes free are not known.
    Case("a size beyond any file refuses the archive", {{"a", 5}, {"b", kMostFileBytes + 1}})
        .Refused("archivio danneggiato: dimensione dichiarata oltre quella di ogni file possibile "
                 "(voce \"b\")"),
    Case("a size of 2^64 - 1 and one of 100", {{"a", UINT64_MAX}, {"b", 100}})
        .Free(1000)
        .Refused("archivio danneggiato: dimensione dichiarata oltre quella di ogni file possibile "
                 "(voce \"a\")"),
    Case("half of 2^64", {{"a", kHalf}}).Refused("archivio danneggiato: dimensione dichiarata"),
    Case("the largest file", {{"a", kMostFileBytes}, {"b", kMostFileBytes}}).Plan({"a", "b"}),
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class ExtractPlanTest : public testing::TestWithParam<Case> {};

TEST_P(ExtractPlanTest, MakesThePlanOrRefuses) {
  const Case& c = GetParam();
  formats::zip::NameArena names;
  std::vector<Entry> entries;
  for (const Stored& stored : c.entries) {
    Entry entry;
    entry.name = formats::zip::EntryName(names.Add(stored.name));
    entry.index = entries.size();
    entry.size = stored.size;
    entry.comp_size = stored.size;
    entry.comp_method = stored.method;
    entries.push_back(entry);
  }
  PlanRequest request;
  request.archive = "pkg.zip";
  request.destination = c.destination;
  request.mask = c.mask;
  request.overwrite = c.overwrite;
  request.listed = c.listed ? &*c.listed : nullptr;
  request.wanted = c.wanted ? &*c.wanted : nullptr;
  request.file_exists = [&c](const std::string& path) { return c.existing.count(path) > 0; };
  std::vector<std::string> asked;
  request.free_space = [&](const std::string& base) {
    asked.push_back(base);
    return c.free_bytes;
  };
  ExtractionPlan plan;
  ArchiveExtractor::Error refusal;
  const bool made = MakePlan(std::move(entries), request, &plan, &refusal);
  if (!c.refused.empty()) {
    ASSERT_FALSE(made);
    EXPECT_EQ(refusal.reason.substr(0, c.refused.size()), c.refused) << refusal.reason;
    EXPECT_EQ(refusal.write_failure, c.write_failure);
    EXPECT_EQ(refusal.path, c.refused_path);
    EXPECT_EQ(refusal.unlisted, c.unlisted);
    return;
  }
  ASSERT_TRUE(made) << refusal.reason;
  EXPECT_EQ(plan.base, kBase);
  EXPECT_EQ(Described(plan, plan.new_files), c.new_files);
  EXPECT_EQ(Described(plan, plan.replacing), c.replacing);
  EXPECT_EQ(Described(plan, plan.through_libzip), c.through_libzip);
  std::vector<std::string> folders;
  std::uint64_t total = 0, needed = 0;
  for (const Entry& entry : plan.entries) {
    if (entry.folder) {
      folders.push_back(entry.name);
    } else {
      total += entry.comp_size;
      needed += entry.size;
    }
  }
  EXPECT_EQ(folders, c.folders);
  EXPECT_EQ(plan.total, total);
  // The free space is asked once, of the destination, when bytes are written.
  EXPECT_EQ(asked, needed > 0 ? std::vector<std::string>{kBase} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Entries, ExtractPlanTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return "Case" + std::to_string(info.index);
                         });

// Sizes each within what a file may hold that add up past 2^64: 65,536 of
// the largest file fit, once 65,537 of them the sum wraps to a small number
// and would pass the check of the free space.
TEST(ExtractPlanSizes, ASumThatWrapsRefusesTheArchive) {
  for (const std::size_t count : {std::size_t{65536}, std::size_t{65537}}) {
    SCOPED_TRACE(count);
    formats::zip::NameArena names;
    std::vector<Entry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
      entries[i].name = formats::zip::EntryName(names.Add("f" + std::to_string(i)));
      entries[i].index = i;
      entries[i].size = kMostFileBytes;
      entries[i].comp_method = ZIP_CM_STORE;
    }
    PlanRequest request;
    request.archive = "pkg.zip";
    request.destination = kBase;
    request.file_exists = [](const std::string&) { return false; };
    request.free_space = [](const std::string&) { return std::optional<std::uint64_t>(1u << 30); };
    ExtractionPlan plan;
    ArchiveExtractor::Error refusal;
    EXPECT_FALSE(MakePlan(std::move(entries), request, &plan, &refusal));
    if (count == 65536) {
      EXPECT_TRUE(refusal.write_failure);
      EXPECT_EQ(refusal.reason,
                "spazio su disco insufficiente: servono 18.446.744.069.414.584.320 byte, "
                "liberi 1.073.741.824 byte");
    } else {
      EXPECT_FALSE(refusal.write_failure);
      EXPECT_EQ(refusal.reason, "archivio danneggiato: dimensioni dichiarate oltre ogni limite");
    }
  }
}

// The tree of paths on its own: folders are nodes, files numbers asked of
// their source. Each step adds a folder or a file and tells what the tree
// must answer: the file placed before under the same key, whether a folder
// has the file's path, and which files a later folder took the path of.
class PartsSource : public PathTree::FileSource {
 public:
  std::uint32_t FolderOf(std::uint32_t file) const override { return folders.at(file); }
  std::string KeyOf(std::uint32_t file) const override {
    return PathTree::KeysOf(parts.at(file)).back();
  }
  std::vector<std::vector<std::string>> parts;
  std::vector<std::uint32_t> folders;
};

std::vector<std::string> Split(const std::string& name) {
  std::vector<std::string> parts;
  bool folder = false;
  EXPECT_EQ(formats::zip::SplitEntryName(name, &parts, &folder), "") << name;
  return parts;
}

TEST(PathTree, FilesAreToldApartAndMatchedAsWindowsNamesThem) {
  struct Step {
    const char* name;
    bool folder;
    std::int64_t earlier;  // for a file
    bool clashes;          // for a file
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::uint32_t> under_folders;
    std::size_t folders;  // nodes, the destination's included
  } cases[] = {
      {"case", {{"a/b.txt", false, -1, false}, {"A/B.TXT", false, 0, false}}, {}, 2},
      {"trailing dots and spaces",
       {{"t.txt", false, -1, false}, {"t.txt. ", false, 0, false}, {"T.TXT", false, 1, false}},
       {},
       1},
      {"apart",
       {{"a/b", false, -1, false}, {"b/a", false, -1, false}, {"a/a", false, -1, false}},
       {},
       3},
      {"a folder after the file",
       {{"x.txt", false, -1, false}, {"X.txt/y", false, -1, false}},
       {0},
       2},
      {"a folder entry after the file",
       {{"d/x", false, -1, false}, {"d/X/", true, 0, false}},
       {0},
       3},
      {"a file after the folder", {{"d/x/", true, 0, false}, {"d/X", false, -1, true}}, {}, 3},
      {"a twin after the folder",
       {{"d/x", false, -1, false}, {"d/x/y", false, -1, false}, {"D/X", false, 0, true}},
       {0},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PartsSource source;
    PathTree tree;
    tree.SetFileSource(&source);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.name);
      const std::vector<std::string> parts = Split(step.name);
      if (step.folder) {
        const std::uint32_t node = tree.AddFolder(parts);
        EXPECT_EQ(tree[node].depth, parts.size());
        continue;
      }
      const auto file = static_cast<std::uint32_t>(source.parts.size());
      const PathTree::FilePlace place = tree.AddFile(parts, file);
      source.parts.push_back(parts);
      source.folders.push_back(place.folder);
      EXPECT_EQ(tree[place.folder].depth + 1, parts.size());
      EXPECT_EQ(place.earlier, step.earlier);
      EXPECT_EQ(place.clashes, step.clashes);
    }
    EXPECT_EQ(tree.files_under_folders(), c.under_folders);
    EXPECT_EQ(tree.folders(), c.folders);
  }
}

// Files enough for the index to grow many times, every one in one of three
// folders, then each again in another letter case: each finds its first
// spelling, whatever the growth moved, and no file took a node.
TEST(PathTree, ManyFilesGrowTheIndexAndAreFoundAgain) {
  PartsSource source;
  PathTree tree;
  tree.SetFileSource(&source);
  constexpr std::uint32_t kFiles = 20000;
  for (std::uint32_t i = 0; i < 2 * kFiles; ++i) {
    std::string name = "f" + std::to_string(i % kFiles % 3) + "/n" + std::to_string(i % kFiles);
    if (i >= kFiles) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
    const std::vector<std::string> parts = Split(name);
    const PathTree::FilePlace place = tree.AddFile(parts, i);
    source.parts.push_back(parts);
    source.folders.push_back(place.folder);
    ASSERT_EQ(place.earlier, i < kFiles ? -1 : std::int64_t{i - kFiles}) << name;
    ASSERT_FALSE(place.clashes);
    if (i >= kFiles) {
      ASSERT_EQ(place.folder, source.folders[i - kFiles]);
    }
  }
  EXPECT_EQ(tree.folders(), 4u);
  EXPECT_TRUE(tree.files_under_folders().empty());
}

}  // namespace
