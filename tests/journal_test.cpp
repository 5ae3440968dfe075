// The run's journal: its records as written on the disk and read back, and
// the door through which the run changes anything, which records a change
// before it makes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/module2.h"
#include "extraction/archive.h"
#include "platform/shell_link.h"
#include "run/journal_records.h"
#include "run/run_changes.h"
#include "run/run_journal.h"
#include "run/run_report.h"
#include "tests/sandbox.h"

// Each kind as it is on the disk: old kept runs must still be read.
TEST(JournalRecords, EachKindIsWrittenAsOnTheDiskAndReadBack) {
  const std::pair<JournalRecord, std::string> cases[] = {
      {PackageRecord{"Nuvra_upd_000002.nvup"}, "pacchetto\tNuvra_upd_000002.nvup\n"},
      {FileRecord{"ab12", "C:\\nuvra\\a.txt", "000001"}, "file\tab12\tC:\\nuvra\\a.txt\t000001\n"},
      {FileRecord{"cd34", "C:\\nuvra\\b.txt", ""}, "file\tcd34\tC:\\nuvra\\b.txt\t\n"},
      {RemovedRecord{"C:\\nuvra\\setup.exe", "000002"}, "rimosso\tC:\\nuvra\\setup.exe\t000002\n"},
      {FolderRecord{"C:\\nuvra\\sub"}, "cartella\tC:\\nuvra\\sub\n"},
      {ShortcutRecord{"C:\\nuvra\\G\\a.lnk", ""}, "collegamento\tC:\\nuvra\\G\\a.lnk\t\n"},
      {ShortcutRecord{"C:\\D\\a.lnk", "000003"}, "collegamento\tC:\\D\\a.lnk\t000003\n"},
      {ShortcutHashRecord{"ef56", "C:\\D\\a.lnk"}, "impronta\tef56\tC:\\D\\a.lnk\n"},
      {SetupRecord{"Nuvra_rel_7.zip", "7"}, "setup\tNuvra_rel_7.zip\t7\n"},
  };
  for (const auto& [record, line] : cases) {
    EXPECT_EQ(FormatRecord(record), line);
    JournalRecord back;
    ASSERT_TRUE(ParseRecord(line.substr(0, line.size() - 1), &back)) << line;
    EXPECT_TRUE(back == record) << line;
    EXPECT_EQ(RecordKind(line.substr(0, line.size() - 1)), line.substr(0, line.find('\t')));
  }
}

TEST(JournalRecords, LinesThatAreNoRecordAreRefused) {
  const std::string lines[] = {
      "",
      "file",
      "file\tab12\tC:\\a.txt",                // a field missing
      "file\tab12\tC:\\a.txt\t000001\tmore",  // one too many
      "pacchetto",
      "pacchetto\ta\tb",
      "cartella\t\t",
      "rimosso\tC:\\a.txt",
      "collegamento\tC:\\a.lnk",
      "impronta\tef56",
      "setup\tNuvra_rel_7.zip",
      "FILE\tab12\tC:\\a.txt\t000001",  // kinds are written in lower case
      "sconosciuto\tx",
      " file\tab12\tC:\\a.txt\t000001",
  };
  for (const auto& line : lines) {
    JournalRecord record = FolderRecord{"untouched"};
    EXPECT_FALSE(ParseRecord(line, &record)) << line;
    EXPECT_TRUE(record == JournalRecord{FolderRecord{"untouched"}}) << line;
  }
}

// A journal's complete lines after its first; a last line without its line
// feed is one a killed run left unfinished.
TEST(JournalRecords, AJournalIsSplitIntoItsCompleteLines) {
  struct Case {
    std::string text;
    bool known;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", true, {}},
      {"nuvra-giornale 1", true, {}},
      {"nuvra-giornale 1\n", true, {}},
      {"nuvra-giornale 1\ncartella\tC:\\a\nfile\tab", true, {"cartella\tC:\\a"}},
      {"nuvra-giornale 1\na\n\nb\n", true, {"a", "", "b"}},
      {"nuvra-giornale 2\ncartella\tC:\\a\n", false, {}},
      {"cartella\tC:\\a\n", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    EXPECT_EQ(SplitJournal(c.text, &lines), c.known) << c.text;
    if (c.known) {
      EXPECT_EQ(lines, c.lines) << c.text;
    }
  }
  EXPECT_EQ(FormatHeader(), "nuvra-giornale 1\n");
}

namespace {

class NoFolderObserver : public module2::FolderObserver {
 public:
  void FolderNotCreated(const std::string& path, const std::string& reason) override {
    ADD_FAILURE() << path << ": " << reason;
  }
};

}  // namespace

class RunChangesTest : public Sandbox {};

// Each change the door makes is recorded first: the old file kept is the one
// that was there before (not the new one), a folder is recorded while it is
// still missing, a file removed while it is still there, a shortcut while it
// is not written yet.
TEST_F(RunChangesTest, EachChangeIsRecordedBeforeItIsMade) {
  const std::string sha_new = "11507a0e2f5e69d5dfa40a62a1bd7b6ee57e6bcd85c67c9b8431b36fff21c437";
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // under C:\, before the change
    std::function<bool(RunChanges&)> change;
    std::vector<JournalRecord> records;        // after the journal's first line
    std::map<std::string, std::string> kept;   // by name in the kept folder
    std::map<std::string, std::string> after;  // under C:\, "" for no file
  };
  const Case cases[] = {
      {"copy over a file",
       {{"src\\a.txt", "new"}, {"nuvra\\a.txt", "old"}},
       [](RunChanges& c) { return c.Copy("C:\\src\\a.txt", "C:\\nuvra\\a.txt"); },
       {FileRecord{sha_new, "C:\\nuvra\\a.txt", "000001"}},
       {{"000001", "old"}},
       {{"nuvra\\a.txt", "new"}}},
      {"copies, one of them new",
       {{"src\\a.txt", "new"}, {"src\\b.txt", "new"}, {"nuvra\\a.txt", "old"}},
       [](RunChanges& c) {
         c.CopyAll({{"riga 1", "C:\\src\\a.txt", "C:\\nuvra\\a.txt"},
                    {"riga 2", "C:\\src\\b.txt", "C:\\nuvra\\b.txt"}});
         return true;
       },
       {FileRecord{sha_new, "C:\\nuvra\\a.txt", "000001"},
        FileRecord{sha_new, "C:\\nuvra\\b.txt", ""}},
       {{"000001", "old"}},
       {{"nuvra\\a.txt", "new"}, {"nuvra\\b.txt", "new"}}},
      {"removal",
       {{"nuvra\\setup.exe", "old"}},
       [](RunChanges& c) { return c.Remove("C:\\nuvra\\setup.exe"); },
       {RemovedRecord{"C:\\nuvra\\setup.exe", "000001"}},
       {{"000001", "old"}},
       {{"nuvra\\setup.exe", ""}}},
      {"folders",
       {},
       [](RunChanges& c) {
         std::string built;
         return c.MakeFolders("C:\\nuvra\\G\\H", &built) && built == "C:\\nuvra\\G\\H";
       },
       {FolderRecord{"C:\\nuvra\\G"}, FolderRecord{"C:\\nuvra\\G\\H"}},
       {},
       {}},
      {"shortcut",
       {},
       [](RunChanges& c) {
         platform::ShellLink link;
         link.target_path = "C:\\nuvra";
         return c.SaveShortcut(link, "C:\\nuvra\\a.lnk");
       },
       // The hash, of the shortcut written, is filled in below.
       {ShortcutRecord{"C:\\nuvra\\a.lnk", ""}, ShortcutHashRecord{"", "C:\\nuvra\\a.lnk"}},
       {},
       {}},
  };
  bool first = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {  // each case in a fresh sandbox, with a journal of its own
      TearDown();
      SetUp();
    }
    first = false;
    std::filesystem::create_directories(HostC("nuvra"));
    for (const auto& [path, text] : c.files) WriteFile(HostC(path), text);
    RunReport report;
    RunJournal journal(&report);
    journal.Configure("C:\\nuvra", 3);
    extraction::ArchiveExtractor extractor;
    NoFolderObserver folders;
    RunChanges changes(&report, &journal, &extractor, &folders, [](auto) {});
    ASSERT_TRUE(c.change(changes));
    EXPECT_TRUE(report.failures().empty());

    const std::string run = ".nuvra-ripristino\\00000001";
    std::vector<std::string> lines;
    platform::Status read;
    ASSERT_TRUE(ReadJournal("C:\\" + run + "\\giornale.txt", &lines, &read)) << read.reason();
    ASSERT_EQ(lines.size(), c.records.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      JournalRecord expected = c.records[i];
      if (auto* hash = std::get_if<ShortcutHashRecord>(&expected)) {
        hash->sha256 = FileSha256(hash->path);
        EXPECT_EQ(hash->sha256.size(), 64u);
      }
      EXPECT_EQ(lines[i] + "\n", FormatRecord(expected));
    }
    for (const auto& [name, text] : c.kept) {
      EXPECT_EQ(ReadFile(HostC(run + "\\copie\\" + name)), text) << name;
    }
    for (const auto& [path, text] : c.after) {
      if (text.empty()) {
        EXPECT_FALSE(std::filesystem::exists(HostC(path))) << path;
      } else {
        EXPECT_EQ(ReadFile(HostC(path)), text) << path;
      }
    }
  }
}
