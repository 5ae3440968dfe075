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
#include "run/journal_check.h"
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
      {NotMadeRecord{"C:\\nuvra\\a.txt", "000004"}, "non-eseguito\tC:\\nuvra\\a.txt\t000004\n"},
      {NotMadeRecord{"C:\\nuvra\\b.txt", ""}, "non-eseguito\tC:\\nuvra\\b.txt\t\n"},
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
      "non-eseguito\tC:\\a.txt",
      "non-eseguito\tC:\\a.txt\t000001\t000002",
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
      // Format 1 wrote "%" and carriage returns as they are.
      {"nuvra-giornale 1\ncartella\tC:\\50%25\r\n", true, {"cartella\tC:\\50%2525%0D"}},
      {"nuvra-giornale 2\ncartella\tC:\\50%25\r\n", true, {"cartella\tC:\\50%25\r"}},
      {"nuvra-giornale 3\ncartella\tC:\\a\n", false, {}},
      {"nuvra-giornale 1 \ncartella\tC:\\a\n", false, {}},
      {"cartella\tC:\\a\n", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    EXPECT_EQ(SplitJournal(c.text, &lines), c.known) << c.text;
    if (c.known) {
      EXPECT_EQ(lines, c.lines) << c.text;
    }
  }
  EXPECT_EQ(FormatHeader(), "nuvra-giornale 2\n");
}

// Any name a file system holds comes back as it was written: the field
// separators, the escape character and text that looks like an escape.
TEST(JournalRecords, AnyNameIsWrittenOnOneLineAndReadBack) {
  const std::pair<std::string, std::string> names[] = {
      {"C:\\dati\tcon tab\\a.txt", "C:\\dati%09con tab\\a.txt"},
      {"C:\\riga\nnuova\\a", "C:\\riga%0Anuova\\a"},
      {"C:\\ritorno\r\\a", "C:\\ritorno%0D\\a"},
      {"C:\\50%\\a", "C:\\50%25\\a"},
      {"C:\\%09\\%25%", "C:\\%2509\\%2525%25"},
      {"C:\\\\doppia\\\\", "C:\\\\doppia\\\\"},
      {"C:\\perché\\日本語\\ß.txt", "C:\\perché\\日本語\\ß.txt"},
      {"\t\n\r%", "%09%0A%0D%25"},
  };
  for (const auto& [name, written] : names) {
    const std::vector<JournalRecord> records = {FileRecord{"ab12", name, "000001"},
                                                RemovedRecord{name, "000002"},
                                                FolderRecord{name},
                                                ShortcutRecord{name, ""},
                                                ShortcutHashRecord{"ef56", name},
                                                SetupRecord{name, "7"},
                                                PackageRecord{name},
                                                DestinationRecord{name}};
    for (const auto& record : records) {
      const std::string line = FormatRecord(record);
      ASSERT_EQ(line.back(), '\n');
      const std::string body = line.substr(0, line.size() - 1);
      EXPECT_EQ(body.find_first_of("\n\r"), std::string::npos) << body;
      EXPECT_NE(body.find(written), std::string::npos) << body;
      // The journal splits it back as the one line it is.
      std::vector<std::string> lines;
      ASSERT_TRUE(SplitJournal(FormatHeader() + line, &lines));
      ASSERT_EQ(lines.size(), 1u) << body;
      JournalRecord back;
      ASSERT_TRUE(ParseRecord(lines[0], &back)) << body;
      EXPECT_TRUE(back == record) << body;
    }
  }
  EXPECT_EQ(FormatRecord(DestinationRecord{"C:\\altrove"}), "destinazione\tC:\\altrove\n");
}

// A line with an escape that is not one, or a separator written raw inside a
// field, is damaged: no record, rather than another name.
TEST(JournalRecords, DamagedEscapesAreNoRecord) {
  const std::string lines[] = {
      "cartella\tC:\\50%",        "cartella\tC:\\50%2",
      "cartella\tC:\\50%20",      "cartella\tC:\\50%0a",
      "cartella\tC:\\%0G",        "cartella\tC:\\a\rb",
      "file\tab\tC:\\a%\t000001", "rimosso\tC:\\a\t00%31",
      "destinazione\tC:\\a%",     "destinazione",
  };
  for (const auto& line : lines) {
    JournalRecord record = FolderRecord{"untouched"};
    EXPECT_FALSE(ParseRecord(line, &record)) << line;
    EXPECT_TRUE(record == JournalRecord{FolderRecord{"untouched"}}) << line;
  }
}

// A journal of format 1, as kept runs on users' disks hold it, is read as
// it was written, "%" included.
TEST(JournalRecords, Format1IsReadAsWritten) {
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitJournal(
      "nuvra-giornale 1\nfile\tab12\tC:\\100%\\a%25.txt\t000001\nrimosso\tC:\\r\r\t000002\n",
      &lines));
  ASSERT_EQ(lines.size(), 2u);
  JournalRecord record;
  ASSERT_TRUE(ParseRecord(lines[0], &record));
  EXPECT_TRUE((record == JournalRecord{FileRecord{"ab12", "C:\\100%\\a%25.txt", "000001"}}));
  ASSERT_TRUE(ParseRecord(lines[1], &record));
  EXPECT_TRUE((record == JournalRecord{RemovedRecord{"C:\\r\r", "000002"}}));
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
// is not written yet. A change that fails keeps nothing: the journal says it
// was not made, and the kept folder holds no file for it.
TEST_F(RunChangesTest, EachChangeIsRecordedBeforeItIsMade) {
  const std::string sha_new = "11507a0e2f5e69d5dfa40a62a1bd7b6ee57e6bcd85c67c9b8431b36fff21c437";
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // under C:\, before the change
    std::function<bool(RunChanges&)> change;
    std::vector<JournalRecord> records;        // after the journal's first line
    std::map<std::string, std::string> kept;   // by name: all the kept folder holds
    std::map<std::string, std::string> after;  // under C:\, "" for no file
    std::vector<std::string> read_only{};      // of `files`, made read-only first
    std::vector<std::string> folders{};        // under C:\, made first
    std::size_t failures = 0;                  // failures the report records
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
      {"copy refused by a read-only file",
       {{"src\\a.txt", "new"}, {"nuvra\\a.txt", "old"}},
       [](RunChanges& c) { return !c.Copy("C:\\src\\a.txt", "C:\\nuvra\\a.txt"); },
       {FileRecord{sha_new, "C:\\nuvra\\a.txt", "000001"},
        NotMadeRecord{"C:\\nuvra\\a.txt", "000001"}},
       {},
       {{"nuvra\\a.txt", "old"}},
       {"nuvra\\a.txt"},
       {},
       1},
      {"copy onto a folder",
       {{"src\\a.txt", "new"}},
       [](RunChanges& c) { return !c.Copy("C:\\src\\a.txt", "C:\\nuvra\\a.txt"); },
       {FileRecord{sha_new, "C:\\nuvra\\a.txt", ""}, NotMadeRecord{"C:\\nuvra\\a.txt", ""}},
       {},
       {},
       {},
       {"nuvra\\a.txt"},
       1},
      {"copies, one of them refused by a read-only file",
       {{"src\\a.txt", "new"},
        {"src\\b.txt", "new"},
        {"nuvra\\a.txt", "old"},
        {"nuvra\\b.txt", "old"}},
       [](RunChanges& c) {
         c.CopyAll({{"riga 1", "C:\\src\\a.txt", "C:\\nuvra\\a.txt"},
                    {"riga 2", "C:\\src\\b.txt", "C:\\nuvra\\b.txt"}});
         return true;
       },
       {FileRecord{sha_new, "C:\\nuvra\\a.txt", "000001"},
        FileRecord{sha_new, "C:\\nuvra\\b.txt", "000002"},
        NotMadeRecord{"C:\\nuvra\\b.txt", "000002"}},
       {{"000001", "old"}},
       {{"nuvra\\a.txt", "new"}, {"nuvra\\b.txt", "old"}},
       {"nuvra\\b.txt"},
       {},
       1},
      {"shortcut onto a folder",
       {},
       [](RunChanges& c) {
         platform::ShellLink link;
         link.target_path = "C:\\nuvra";
         return !c.SaveShortcut(link, "C:\\nuvra\\a.lnk");
       },
       {ShortcutRecord{"C:\\nuvra\\a.lnk", ""}, NotMadeRecord{"C:\\nuvra\\a.lnk", ""}},
       {},
       {},
       {},
       {"nuvra\\a.lnk"},
       1},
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
    for (const auto& path : c.read_only) {
      std::filesystem::permissions(HostC(path),
                                   std::filesystem::perms::owner_write |
                                       std::filesystem::perms::group_write |
                                       std::filesystem::perms::others_write,
                                   std::filesystem::perm_options::remove);
    }
    for (const auto& path : c.folders) std::filesystem::create_directories(HostC(path));
    RunReport report;
    RunJournal journal(&report);
    journal.Configure("C:\\nuvra", 3);
    extraction::ArchiveExtractor extractor;
    NoFolderObserver folders;
    RunChanges changes(&report, &journal, &extractor, &folders, [](auto) {});
    ASSERT_TRUE(c.change(changes));
    EXPECT_EQ(report.failures().size(), c.failures);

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
    std::size_t kept_count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(HostC(run + "\\copie"))) {
      EXPECT_TRUE(c.kept.count(entry.path().filename().string())) << entry.path();
      ++kept_count;
    }
    EXPECT_EQ(kept_count, c.kept.size());
    for (const auto& [path, text] : c.after) {
      if (text.empty()) {
        EXPECT_FALSE(std::filesystem::exists(HostC(path))) << path;
      } else {
        EXPECT_EQ(ReadFile(HostC(path)), text) << path;
      }
    }
  }
}

// What the undo takes from a journal: only what a run could have written.
TEST(JournalCheck, RecordsReachOnlyWhereARunWrites) {
  const std::string sha(64, 'a');
  RunPlaces places;
  places.roots = {"C:\\nuvra", "C:\\Programmi\\Nuvra\\", "C:\\tmp", "", "C:\\Utente\\Desktop"};
  places.keep_folder = "C:\\.nuvra-ripristino";
  struct Case {
    std::vector<JournalRecord> records;
    std::size_t bad;  // the index refused; records.size() when none is
  };
  const Case cases[] = {
      // What real runs write.
      {{PackageRecord{"Nuvra_upd_000002.nvup"}, FileRecord{sha, "C:\\nuvra\\a.txt", "000001"},
        FileRecord{sha, "C:\\NUVRA\\sub\\b.txt", ""}, FolderRecord{"C:\\nuvra\\sub"},
        RemovedRecord{"C:\\nuvra\\setup.exe", "000002"},
        ShortcutRecord{"C:\\Utente\\Desktop\\a.lnk", "1234567"},
        ShortcutHashRecord{sha, "C:\\Utente\\Desktop\\a.lnk"},
        FileRecord{sha, "C:\\Programmi\\Nuvra\\p.exe", ""},
        FileRecord{sha, "C:\\tmp\\rad1.tmp\\x.txt", ""}, SetupRecord{"a_01-3.zip", "-3"},
        NotMadeRecord{"C:\\nuvra\\a.txt", "000001"}, NotMadeRecord{"C:\\nuvra\\c.txt", ""}},
       12},
      {{FileRecord{sha, "C:\\nuvra\\dati\tcon tab\\a.txt", ""}}, 1},
      // A destination the list named, and the folders made on the way.
      {{DestinationRecord{"D:\\Altro\\Cartella"}, FolderRecord{"D:\\Altro"},
        FolderRecord{"D:\\Altro\\Cartella"}, FileRecord{sha, "D:\\Altro\\Cartella\\a.txt", ""}},
       4},
      {{DestinationRecord{"\\\\server\\share\\nuvra"},
        FileRecord{sha, "\\\\server\\share\\nuvra\\a", ""}},
       2},
      {{FileRecord{sha, "D:\\Altro\\Cartella\\a.txt", ""}}, 0},
      {{FileRecord{sha, "D:\\Altro\\Cartella\\a.txt", ""}, DestinationRecord{"D:\\Altro\\Cartel"}},
       0},
      // Outside every place a run writes.
      {{RemovedRecord{"C:\\planted_on_c.txt", "000001"}}, 0},
      {{FileRecord{sha, "/tmp/planted.txt", ""}}, 0},
      {{FileRecord{sha, "C:\\nuvra2\\a.txt", ""}}, 0},
      {{FileRecord{sha, "C:\\nuvra", ""}}, 0},
      {{FileRecord{sha, "C:\\nuvra\\..\\other.txt", ""}}, 0},
      {{FileRecord{sha, "C:\\nuvra\\sub\\..\\..\\x", ""}}, 0},
      {{FileRecord{sha, "C:\\nuvra\\..", ""}}, 0},
      {{FileRecord{sha, "C:\\nuvra\\NUL", ""}}, 0},
      {{FileRecord{sha, "C:\\nuvra\\a.txt:flusso", ""}}, 0},
      {{FileRecord{sha, "C:\\nuvra\\...\\a", ""}}, 0},
      {{FileRecord{sha, "C:\\nuvra\\C:\\a", ""}}, 0},
      {{FolderRecord{"C:\\Windows"}}, 0},
      {{FolderRecord{"C:\\"}}, 0},
      {{ShortcutRecord{"C:\\Utente\\Altro\\a.lnk", ""}}, 0},
      {{ShortcutHashRecord{sha, "C:\\Utente\\a.lnk"}}, 0},
      {{NotMadeRecord{"C:\\planted_on_c.txt", ""}}, 0},
      // Into the kept runs themselves.
      {{FileRecord{sha, "C:\\.nuvra-ripristino\\00000001\\giornale.txt", ""},
        DestinationRecord{"C:\\.nuvra-ripristino"}},
       0},
      {{DestinationRecord{"C:\\.nuvra-ripristino"}}, 0},
      {{DestinationRecord{"C:\\.NUVRA-RIPRISTINO\\00000002"}}, 0},
      // Destinations that would reach anywhere.
      {{DestinationRecord{"C:\\"}, RemovedRecord{"C:\\planted_on_c.txt", "000001"}}, 0},
      {{DestinationRecord{"C:"}}, 0},
      {{DestinationRecord{"\\\\server\\share"}}, 0},
      {{DestinationRecord{"C:\\a\\..\\.."}}, 0},
      {{DestinationRecord{"C:\\nuvra\\x\\.."}}, 0},
      {{DestinationRecord{"C:\\nuvra"}, DestinationRecord{"C:\\Programmi\\Nuvra"}}, 2},
      {{DestinationRecord{"/tmp"}}, 0},
      {{DestinationRecord{"altro"}}, 0},
      // Kept names are the run's own.
      {{FileRecord{sha, "C:\\nuvra\\a", "..\\..\\Windows\\win.ini"}}, 0},
      {{FileRecord{sha, "C:\\nuvra\\a", "00001"}}, 0},
      {{FileRecord{sha, "C:\\nuvra\\a", "00000a"}}, 0},
      {{RemovedRecord{"C:\\nuvra\\a", ""}}, 0},
      {{RemovedRecord{"C:\\nuvra\\a", "C:\\000001"}}, 0},
      {{ShortcutRecord{"C:\\nuvra\\a.lnk", "000001\\..\\x"}}, 0},
      {{NotMadeRecord{"C:\\nuvra\\a", "..\\giornale.txt"}}, 0},
      // Hashes and releases.
      {{FileRecord{std::string(64, 'A'), "C:\\nuvra\\a", ""}}, 0},
      {{FileRecord{"", "C:\\nuvra\\a", ""}}, 0},
      {{ShortcutHashRecord{std::string(63, 'a'), "C:\\nuvra\\a.lnk"}}, 0},
      {{SetupRecord{"a.zip", "7x"}}, 0},
  };
  for (const auto& c : cases) {
    std::size_t bad = c.records.size() + 7;
    const std::string problem = CheckJournal(c.records, places, &bad);
    const std::string shown =
        c.records.empty() ? "" : FormatRecord(c.records[c.bad < c.records.size() ? c.bad : 0]);
    if (c.bad == c.records.size()) {
      EXPECT_EQ(problem, "") << shown;
    } else {
      EXPECT_NE(problem, "") << shown;
      EXPECT_EQ(bad, c.bad) << shown;
    }
  }
}
