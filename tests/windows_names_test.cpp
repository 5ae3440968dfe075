// One meaning of a Windows name for every part that takes names apart or
// compares them: the archive's entries and its tree of paths, the files a
// signature lists, the update list's lines and the batch of copies.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/windows_names.h"
#include "extraction/archive.h"
#include "formats/signing/package_signature.h"
#include "formats/update_list/update_list_line.h"
#include "formats/zip/zip_parts.h"
#include "platform/posix/paths.h"
#include "tests/sandbox.h"

namespace fs = std::filesystem;

namespace {

using windows_names::NameProblem;
using windows_names::ParentSteps;

// Components joined by "|", or "!" and the reason the name is refused.
std::string Told(const std::string& refused, const std::vector<std::string>& parts) {
  if (!refused.empty()) return "!" + refused;
  std::string told;
  for (const std::string& part : parts) told += (told.empty() ? "" : "|") + part;
  return told;
}

std::string SplitAsEntry(const std::string& name) {
  std::vector<std::string> parts;
  bool folder = false;
  const std::string refused = formats::zip::SplitEntryName(name, &parts, &folder);
  return Told(refused, parts);
}

std::string SplitWithin(const std::string& name, NameProblem* problem) {
  std::vector<std::string> parts;
  bool folder = false;
  *problem = windows_names::SplitWindowsName(name, ParentSteps::kWithin, &parts, &folder);
  return Told(windows_names::NameProblemText(*problem), parts);
}

struct Stored {
  std::string name, data;
};

// An archive of stored entries, in this order, written by libzip.
::testing::AssertionResult MakeArchive(const fs::path& path, const std::vector<Stored>& entries) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) return ::testing::AssertionFailure() << "zip_open: " << error;
  for (const Stored& entry : entries) {
    zip_source_t* source = zip_source_buffer(zip, entry.data.data(), entry.data.size(), 0);
    const zip_int64_t index =
        source ? zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (source) zip_source_free(source);
      zip_discard(zip);
      return ::testing::AssertionFailure() << "zip_file_add: " << entry.name;
    }
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    return ::testing::AssertionFailure() << "zip_close";
  }
  return ::testing::AssertionSuccess();
}

std::string Windows(const fs::path& host) { return platform::posix::ToWindowsPath(host.string()); }

// Files of a PathTree by their parts, each in the folder noted for it.
struct PartsSource : formats::zip::PathTree::FileSource {
  explicit PartsSource(const std::vector<std::vector<std::string>>& files) : files(files) {}
  std::uint32_t FolderOf(std::uint32_t file) const override { return folders.at(file); }
  std::string KeyOf(std::uint32_t file) const override {
    return formats::zip::PathTree::KeysOf(files.at(file)).back();
  }
  const std::vector<std::vector<std::string>>& files;
  std::vector<std::uint32_t> folders;
};

class WindowsNames : public Sandbox {};

// One name as each part reads it. `entry`: as an archive's entry (any ".."
// refused); `within`: as a list line or a signed file names it (".." allowed
// while it does not climb); `key`: the key it is compared by.
TEST_F(WindowsNames, EveryPartSplitsAndRefusesAlike) {
  const struct {
    const char* name;
    const char* entry;
    const char* within;
    const char* key;
  } rows[] = {
      {"a.txt", "a.txt", "a.txt", "A.TXT"},
      {"sub\\a.txt", "sub|a.txt", "sub|a.txt", "SUB/A.TXT"},
      {"sub/a.txt", "sub|a.txt", "sub|a.txt", "SUB/A.TXT"},
      {"./sub//.\\a.txt", "sub|a.txt", "sub|a.txt", "SUB/A.TXT"},
      {"t.txt. . ", "t.txt. . ", "t.txt. . ", "T.TXT"},
      {"dir./t.txt", "dir.|t.txt", "dir.|t.txt", "DIR/T.TXT"},
      {"..ok", "..ok", "..ok", "..OK"},
      {"a..b/c", "a..b|c", "a..b|c", "A..B/C"},
      {"perché.txt", "perché.txt", "perché.txt", "PERCHÉ.TXT"},
      {"sub/../a.txt", "!componente \"..\"", "a.txt", "A.TXT"},
      {"../a.txt", "!componente \"..\"", "!componente \"..\"", "../A.TXT"},
      {"sub\\..\\..\\a.txt", "!componente \"..\"", "!componente \"..\"", "../A.TXT"},
      // Dots only: Windows would read the folder itself; refused everywhere.
      {"...", "!componente di soli punti o spazi", "!componente di soli punti o spazi", ""},
      {"sub/.../a.txt", "!componente di soli punti o spazi", "!componente di soli punti o spazi",
       "SUB/A.TXT"},
      {". .\\a.txt", "!componente di soli punti o spazi", "!componente di soli punti o spazi",
       "A.TXT"},
      {"sub\\.. \\..\\a", "!componente di soli punti o spazi", "!componente di soli punti o spazi",
       "A"},
      {"NUL", "!nome di dispositivo", "!nome di dispositivo", "NUL"},
      {"sub/com1.txt", "!nome di dispositivo", "!nome di dispositivo", "SUB/COM1.TXT"},
      {"Lpt9 .log", "!nome di dispositivo", "!nome di dispositivo", "LPT9 .LOG"},
      {"con.d/x", "!nome di dispositivo", "!nome di dispositivo", "CON.D/X"},
      {"com0.txt", "com0.txt", "com0.txt", "COM0.TXT"},
      // The superscript digits one to three name the same devices.
      {"COM\xC2\xB9.txt", "!nome di dispositivo", "!nome di dispositivo", "COM\xC2\xB9.TXT"},
      {"sub/lpt\xC2\xB3", "!nome di dispositivo", "!nome di dispositivo", "SUB/LPT\xC2\xB3"},
      {"Com\xC2\xB2 .log", "!nome di dispositivo", "!nome di dispositivo", "COM\xC2\xB2 .LOG"},
      {"com\xC2\xB9x.txt", "com\xC2\xB9x.txt", "com\xC2\xB9x.txt", "COM\xC2\xB9X.TXT"},
      {"lpt\xE2\x81\xB4.txt", "lpt\xE2\x81\xB4.txt", "lpt\xE2\x81\xB4.txt", "LPT\xE2\x81\xB4.TXT"},
      // "~" and a digit: the short name Windows may have given another file.
      {"PROGRA~1/x.txt", "!nome che Windows puo' leggere come nome breve di un altro file",
       "!nome che Windows puo' leggere come nome breve di un altro file", "PROGRA~1/X.TXT"},
      {"sub/lettera~12.doc", "!nome che Windows puo' leggere come nome breve di un altro file",
       "!nome che Windows puo' leggere come nome breve di un altro file", "SUB/LETTERA~12.DOC"},
      {"a~b~.txt", "a~b~.txt", "a~b~.txt", "A~B~.TXT"},
      {"~/x~", "~|x~", "~|x~", "~/X~"},
      {"console.txt", "console.txt", "console.txt", "CONSOLE.TXT"},
      {"a?b.txt", "!carattere non ammesso nel nome", "!carattere non ammesso nel nome", "A?B.TXT"},
      {"sub/a*b", "!carattere non ammesso nel nome", "!carattere non ammesso nel nome", "SUB/A*B"},
      {"a\tb", "!carattere non ammesso nel nome", "!carattere non ammesso nel nome", "A\tB"},
      {"p|i*p?e<>.txt", "!carattere non ammesso nel nome", "!carattere non ammesso nel nome",
       "P|I*P?E<>.TXT"},
      {"a\nb\r.txt", "!carattere non ammesso nel nome", "!carattere non ammesso nel nome",
       "A\nB\r.TXT"},
      {"d/x\x01\x1F", "!carattere non ammesso nel nome", "!carattere non ammesso nel nome",
       "D/X\x01\x1F"},
      // A character no name holds does not hide a climb after it.
      {"a?b\\..\\..\\x", "!componente \"..\"", "!componente \"..\"", "../X"},
      {"a?b\\..\\x", "!componente \"..\"", "!carattere non ammesso nel nome", "X"},
      {"a.txt:stream", "!unita' o flusso nel nome", "!unita' o flusso nel nome", "A.TXT:STREAM"},
      {"C:a.txt", "!unita' o flusso nel nome", "!unita' o flusso nel nome", "C:A.TXT"},
      {"\\a.txt", "!percorso assoluto", "!percorso assoluto", "A.TXT"},
      {"/a.txt", "!percorso assoluto", "!percorso assoluto", "A.TXT"},
      {"\\\\server\\x", "!percorso assoluto", "!percorso assoluto", "SERVER/X"},
      {"", "!nome vuoto", "!nome vuoto", ""},
      {".", "!nessun nome di file", "!nessun nome di file", ""},
      {"sub/..", "!componente \"..\"", "!nessun nome di file", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("name \"") + row.name + "\"");
    EXPECT_EQ(SplitAsEntry(row.name), row.entry);
    NameProblem within = NameProblem::kNone;
    EXPECT_EQ(SplitWithin(row.name, &within), row.within);
    EXPECT_EQ(windows_names::WindowsNameKey(row.name), row.key);
    // A list line's file is refused for every reason that names something
    // outside the package's folder, or that Windows may read as another
    // file's name.
    const bool refused_line =
        within == NameProblem::kAbsolute || within == NameProblem::kDriveOrStream ||
        within == NameProblem::kParent || within == NameProblem::kDotsOrSpaces ||
        within == NameProblem::kDevice || within == NameProblem::kShortName;
    EXPECT_EQ(LeavesPackageFolder(row.name), refused_line);
    // A signed file has the name's key, or none for a refused name.
    EXPECT_EQ(SignedFileKey(row.name), within == NameProblem::kNone ? row.key : "");
  }
}

// Two names, and whether Windows opens them as one file: the key, the batch,
// the archive's tree of paths, the listed files and the signed files agree.
TEST_F(WindowsNames, EveryPartComparesAlike) {
  const struct {
    const char* a;
    const char* b;
    bool one_file;
  } rows[] = {
      {"t.txt", "t.txt.", true},
      {"t.txt", "t.txt ", true},
      {"t.txt", "T.TXT. .", true},
      {"sub\\a.txt", "sub/a.txt", true},
      {"sub/a.txt", "SUB./A.TXT", true},
      {"sub /a.txt", "sub/a.txt", true},
      {"./a.txt", "a.txt", true},
      {"a/./b", "a//b", true},
      {"perché.txt", "PERCHÉ.TXT", true},
      {"t.txt", "t.txt.txt", false},
      {"t.txt", "t .txt", false},
      {"a..b", "a.b", false},
      {"ab", "a b", false},
      {"..ok", "ok", false},
      {"sub/a.txt", "sub.a.txt", false},
      {"sub/a.txt", "a.txt", false},
  };
  const fs::path batch = root_ / "batch";
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.a + "\" and \"" + row.b + "\"");
    EXPECT_EQ(windows_names::WindowsNameKey(row.a) == windows_names::WindowsNameKey(row.b),
              row.one_file);
    EXPECT_EQ(windows_names::SameWindowsName(row.a, row.b), row.one_file);
    // The batch of copies, by the host's paths (spelled as given).
    EXPECT_EQ(
        SameFileKey(batch.string() + "/" + row.a) == SameFileKey(batch.string() + "/" + row.b),
        row.one_file);
    // The signed files.
    ASSERT_FALSE(SignedFileKey(row.a).empty());
    ASSERT_FALSE(SignedFileKey(row.b).empty());
    EXPECT_EQ(SignedFileKey(row.a) == SignedFileKey(row.b), row.one_file);
    // The archive's tree of paths.
    std::vector<std::string> parts_a, parts_b;
    bool folder = false;
    ASSERT_EQ(formats::zip::SplitEntryName(row.a, &parts_a, &folder), "");
    ASSERT_EQ(formats::zip::SplitEntryName(row.b, &parts_b, &folder), "");
    const std::vector<std::vector<std::string>> files = {parts_a, parts_b};
    PartsSource source(files);
    formats::zip::PathTree tree;
    tree.SetFileSource(&source);
    source.folders.push_back(tree.AddFile(parts_a, 0).folder);
    EXPECT_EQ(tree.AddFile(parts_b, 1).earlier == 0, row.one_file);
    // The listed files: `b` stored, `a` listed.
    const fs::path archive = root_ / "listed.zip";
    ASSERT_TRUE(MakeArchive(archive, {{row.b, "contenuto"}}));
    extraction::ArchiveExtractor extractor;
    extractor.SetListedFiles(std::vector<extraction::ArchiveExtractor::ListedFile>{{row.a, 9}});
    const fs::path dest = root_ / "listed";
    fs::remove_all(dest);
    EXPECT_EQ(extractor.Extract(Windows(archive), "*", Windows(dest), "-o"), row.one_file)
        << extractor.last_error().reason;
    EXPECT_EQ(extractor.last_error().unlisted, !row.one_file);
  }
}

// Two entries that Windows writes as one file, "t.txt" and "t.txt.": the
// later one is extracted, under the earlier's name, in every run, whichever
// spelling comes first; the earlier is never read. The earlier is large and
// the later small, each in a group of its own, so that a worker writing the
// earlier would finish last and win.
TEST_F(WindowsNames, TwinsByTrailingDotsExtractTheLaterEntry) {
  const std::string big(8u << 20, 'e');
  const std::string small = "la voce successiva\n";
  const struct {
    const char* earlier;
    const char* later;
  } orders[] = {{"t.txt", "t.txt."}, {"t.txt.", "T.TXT "}, {"d/t.txt", "d./t.txt"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(std::string("\"") + order.earlier + "\" then \"" + order.later + "\"");
    std::vector<Stored> entries = {{order.earlier, big}};
    for (int i = 0; i < 7; ++i) {
      entries.push_back({std::string("f").append(std::to_string(i)).append(".txt"), "riempitivo"});
    }
    entries.push_back({order.later, small});
    const fs::path archive = root_ / "twins.zip";
    ASSERT_TRUE(MakeArchive(archive, entries));
    const std::uint64_t later_and_fillers = small.size() + 7 * std::string("riempitivo").size();
    const std::string folder =
        std::string(order.earlier).find('/') == std::string::npos ? "" : "d/";
    for (int run = 0; run < 4; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      const fs::path dest = root_ / ("out" + std::to_string(run));
      fs::remove_all(dest);
      extraction::ArchiveExtractor extractor;
      extractor.SetWorkers(2);
      std::uint64_t last_done = 0, last_total = 0;
      extractor.SetProgress([&](std::uint64_t done, std::uint64_t total) {
        last_done = done;
        last_total = total;
      });
      ASSERT_TRUE(extractor.Extract(Windows(archive), "*", Windows(dest), "-o"))
          << extractor.last_error().reason;
      const std::string written = Sandbox::ReadFile(dest / (folder + "t.txt"));
      EXPECT_TRUE(written == small) << "the earlier entry's " << written.size() << " bytes";
      std::vector<std::string> names;
      for (const auto& item : fs::recursive_directory_iterator(dest)) {
        names.push_back(fs::relative(item.path(), dest).string());
      }
      EXPECT_EQ(names.size(), 8u + (folder.empty() ? 0u : 1u));
      EXPECT_EQ(last_total, later_and_fillers);
      EXPECT_EQ(last_done, later_and_fillers);
    }
    // With a list, the earlier twin is an entry named again.
    extraction::ArchiveExtractor listed;
    std::vector<extraction::ArchiveExtractor::ListedFile> files = {
        {folder + "t.txt", small.size()}};
    for (int i = 0; i < 7; ++i)
      files.push_back({std::string("f").append(std::to_string(i)).append(".txt"), 10});
    listed.SetListedFiles(files);
    EXPECT_FALSE(listed.Extract(Windows(archive), "*", Windows(root_ / "listed"), "-o"));
    EXPECT_TRUE(listed.last_error().unlisted);
    EXPECT_EQ(listed.last_error().reason, std::string("voce ripetuta: \"") + order.earlier + "\"");
  }
}

}  // namespace
