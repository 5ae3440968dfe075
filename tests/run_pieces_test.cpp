// The small pieces of the run: package names, command line, text lines and
// the failure report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/module2.h"
#include "common/package_name.h"
#include "common/text_lines.h"
#include "platform/posix/paths.h"
#include "run/command_line.h"
#include "run/information.h"
#include "run/journal_records.h"
#include "run/run_journal.h"
#include "run/run_report.h"
#include "tests/sandbox.h"

TEST(PackageName, RuleAndPassword) {
  struct Case {
    std::string path;
    std::optional<std::string> password;
  };
  const Case cases[] = {
      {"C:\\p\\Nuvra_upd_123456.nvup", "KEY21"},        // 1+2+3+4+5+6
      {"C:\\p\\Nuvra_upd_abcdef.nvup", "KEY0"},         // no digit: a single zero
      {"C:\\p\\Nuvra_upd_999999.nvup", "KEY54"},        // the greatest sum
      {"C:\\p\\Nuvra_upd_a1b2c3.nvup", "KEY6"},         // letters are skipped
      {"C:\\p\\9999999999abcdef99999", "KEY0"},         // digits elsewhere do not count
      {"C:\\p\\  Nuvra_upd_000001.nvup  ", "KEY1"},     // spaces around the name
      {"C:\\p\\Nuvra_upd_12345.nvup", std::nullopt},    // 20 characters
      {"C:\\p\\Nuvra_upd_1234567.nvup", std::nullopt},  // 22 characters
      {"Nuvra_upd_è2è2è2.nvup", "KEY6"},                // characters, not bytes, are counted
      {"Nuvra_upd_١٢٣٤٥٦.nvup", "KEY0"},                // digits of other scripts add nothing
  };
  for (const auto& c : cases) EXPECT_EQ(PackagePassword(c.path, "KEY"), c.password) << c.path;
}

class PasswordPrefixSetting : public Sandbox {};

TEST_F(PasswordPrefixSetting, ComesFromTheSettingsStoreWithABuiltInDefault) {
  EXPECT_EQ(PasswordPrefix(), kDefaultPasswordPrefix);
  EXPECT_EQ(std::string(kDefaultPasswordPrefix).size(), 5u);
  WriteSettings(std::string("[Settings]\n") + kPasswordPrefixKey + "=Abcde\n");
  EXPECT_EQ(PasswordPrefix(), "Abcde");
}

// An empty prefix is no prefix: the built-in one applies. Any other value is
// taken as written, even one that looks like a host path.
TEST_F(PasswordPrefixSetting, EmptyMeansNotSetAndOtherValuesAreExact) {
  const std::pair<std::string, std::string> cases[] = {
      {"", kDefaultPasswordPrefix},
      {"/ab", "/ab"},
      {"a;b#c", "a;b#c"},
      {"Zebra", "Zebra"},
  };
  for (const auto& [stored, prefix] : cases) {
    WriteSettings(std::string("[Settings]\n") + kPasswordPrefixKey + "=" + stored + "\n");
    EXPECT_EQ(PasswordPrefix(), prefix) << stored;
  }
}

TEST(CommandLine, Switches) {
  struct Case {
    std::string line;
    bool info, silent;
    std::string log;
    bool undo = false;
  };
  const Case cases[] = {
      {"", false, false, ""},
      {"/?", true, false, ""},
      {"x/?y", true, false, ""},
      {"/s", false, true, ""},
      {"/S /log=C:\\x.log", false, true, "C:\\x.log"},
      {"/Silent", false, false, ""},  // a whole token only
      {"a/S", false, false, ""},
      {"/LOG=\"C:\\my logs\\x.log\" /S", false, true, "C:\\my logs\\x.log"},
      {"/S /?", true, true, ""},
      {"/s\t/LOG=x.log", false, true, "x.log"},
      {"/RIPRISTINA", false, false, "", true},
      {"/ripristina /S", false, true, "", true},
      {"/RIPRISTINAX", false, false, ""},  // a whole token only
      {"x/RIPRISTINA", false, false, ""},
      {"\"/Ripristina\"", false, false, "", true},
  };
  for (const auto& c : cases) {
    const CommandLineOptions o = ParseCommandLine(c.line);
    EXPECT_EQ(o.show_information, c.info) << c.line;
    EXPECT_EQ(o.silent, c.silent) << c.line;
    EXPECT_EQ(o.log_path, c.log) << c.line;
    EXPECT_EQ(o.undo, c.undo) << c.line;
  }
}

TEST(Information, TextIsAssembledInOrder) {
  EXPECT_EQ(
      InformationText({1, 2, 1}, "2026 Nuvra", "C:\\nuvra"),
      "SetupNuvraZip - v. 1.2.1\r\n\xC2\xA9 2026 Nuvra\r\n\r\ncartella predefinita: C:\\nuvra");
  EXPECT_EQ(InformationText({3, 0, 12}, "", ""),
            "SetupNuvraZip - v. 3.0.12\r\n\xC2\xA9 \r\n\r\ncartella predefinita: ");
  // A package held back after an undo is named on a line of its own.
  EXPECT_EQ(InformationText({1, 0, 0}, "N", "C:\\nuvra", "Nuvra_upd_000002.nvup"),
            "SetupNuvraZip - v. 1.0.0\r\n\xC2\xA9 N\r\n\r\ncartella predefinita: C:\\nuvra\r\n"
            "pacchetto trattenuto dopo un ripristino: Nuvra_upd_000002.nvup (si installa solo un "
            "pacchetto con nome maggiore)");
}

TEST(KeepFolder, BesideTheDataFolderAndHidden) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\nuvra", "C:\\.nuvra-ripristino"},
      {"D:\\dati\\Nuvra 2", "D:\\dati\\.Nuvra 2-ripristino"},
      {"\\\\server\\share\\nuvra", "\\\\server\\share\\.nuvra-ripristino"},
      {"C:", ""},  // no folder beside a drive
      {"", ""},
  };
  for (const auto& [data, keep] : cases) EXPECT_EQ(KeepFolderFor(data), keep) << data;
}

class JournalTest : public Sandbox {};

TEST_F(JournalTest, RecordsAreReadBackAndATornLastLineIsNone) {
  const std::string journal =
      "nuvra-giornale 1\npacchetto\tNuvra_upd_000002.nvup\n"
      "file\tab12\tC:\\nuvra\\a.txt\t000001\nfile\tcd34\tC:\\nuvra\\b.txt\t\n"
      "cartella\tC:\\nuvra\\sub\nfile\tef56\tC:\\nuvra\\c.t";
  WriteFile(HostC("j.txt"), journal);
  std::vector<std::string> lines;
  platform::Status status;
  ASSERT_TRUE(ReadJournal("C:\\j.txt", &lines, &status)) << status.reason();
  ASSERT_EQ(lines.size(), 4u);
  std::vector<JournalRecord> records(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(ParseRecord(lines[i], &records[i])) << lines[i];
  }
  EXPECT_TRUE((records[0] == JournalRecord{PackageRecord{"Nuvra_upd_000002.nvup"}}));
  EXPECT_TRUE((records[1] == JournalRecord{FileRecord{"ab12", "C:\\nuvra\\a.txt", "000001"}}));
  EXPECT_TRUE((records[2] == JournalRecord{FileRecord{"cd34", "C:\\nuvra\\b.txt", ""}}));
  EXPECT_TRUE((records[3] == JournalRecord{FolderRecord{"C:\\nuvra\\sub"}}));

  // A journal of another format is not read at all.
  WriteFile(HostC("other.txt"), "nuvra-giornale 9\nfile\tab\tC:\\x\t\n");
  lines.clear();
  EXPECT_FALSE(ReadJournal("C:\\other.txt", &lines, &status));
  EXPECT_TRUE(lines.empty());
}

class TextLinesTest : public Sandbox {};

TEST_F(TextLinesTest, LinesEndAtCarriageReturns) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\nb\r\nc", {"a\nb", "c"}},  // a line feed alone belongs to the line
      {"\r\n\r\nx", {"", "", "x"}},
      {"a\r\n\n", {"a", "\n"}},
      {std::string(16383, 'x') + "\r\ny", {std::string(16383, 'x'), "y"}},  // CRLF across reads
      {std::string(40000, 'z') + "\r", {std::string(40000, 'z')}},
  };
  for (const auto& [text, expected] : cases) {
    WriteFile(HostC("list.txt"), text);
    TextLines lines;
    ASSERT_TRUE(lines.Open("C:\\list.txt").ok());
    std::vector<std::string> got;
    std::string line;
    while (lines.ReadLine(&line)) got.push_back(line);
    EXPECT_EQ(got, expected) << text.substr(0, 20);
    EXPECT_TRUE(lines.status().ok());
  }
  TextLines missing;
  EXPECT_FALSE(missing.Open("C:\\none.txt").ok());
  std::string line;
  EXPECT_FALSE(missing.ReadLine(&line));
}

// A list is UTF-8 when it says so with a byte-order mark or when all of it is
// valid UTF-8 (Notepad's way); otherwise ANSI, which on Linux is
// Windows-1252, so a vendor's ANSI list reads the same on both platforms.
TEST_F(TextLinesTest, ListsAreReadAsUtf8WhenTheyAreAndAsAnsiOtherwise) {
  const std::string a_grave = "\xC3\xA0";  // "à" in UTF-8
  struct Case {
    std::string bytes;
    bool utf8;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"C,Contabilit\xC3\xA0\r\nL,x", true, {"C,Contabilit" + a_grave, "L,x"}},
      {"\xEF\xBB\xBF"
       "C,Contabilit\xC3\xA0\r\n",
       true,
       {"C,Contabilit" + a_grave}},
      {"\xEF\xBB\xBF", true, {}},
      {"C,Contabilit\xE0\r\n", false, {"C,Contabilit" + a_grave}},
      // One ANSI byte anywhere makes the whole file ANSI, also the lines
      // before it that would pass for UTF-8.
      {"C,\xC3\xA0\r\nC,\xE0\r\n", false, {"C,\xC3\x83\xC2\xA0", "C," + a_grave}},
      {"\x80 \x9F \x81", false, {"\xE2\x82\xAC \xC5\xB8 \xC2\x81"}},
      // With the mark, a stray byte is replaced, never passed on.
      {"\xEF\xBB\xBF"
       "a\xE0z",
       true,
       {"a\xEF\xBF\xBDz"}},
      {"plain ascii\r\n", true, {"plain ascii"}},
  };
  for (const auto& c : cases) {
    WriteFile(HostC("list.txt"), c.bytes);
    TextLines lines;
    ASSERT_TRUE(lines.Open("C:\\list.txt").ok());
    EXPECT_EQ(lines.utf8(), c.utf8) << c.bytes;
    std::vector<std::string> got;
    std::string line;
    while (lines.ReadLine(&line)) got.push_back(line);
    EXPECT_EQ(got, c.expected) << c.bytes;
  }
}

TEST(Utf8, WellFormedOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"abc", true},
      {"\xC3\xA0", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xE0", false},              // cut short
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\x80", false},              // a lone continuation byte
      {"\xFF", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(IsValidUtf8(bytes), valid) << bytes;
}

// Names from outside, whatever bytes they hold, are shown on one line, in
// the log as in the box: line ends and other control characters as codes,
// bytes that are not UTF-8 as theirs, the marks that break or turn lines as
// their numbers. Every other character is kept.
TEST(SafeText, OutsideTextStaysOnOneLine) {
  const struct {
    std::string text, shown;
  } rows[] = {
      {"C:\\dati\\perché €.txt", "C:\\dati\\perché €.txt"},
      {"\xF0\x9F\x98\x80 <0A> ~1", "\xF0\x9F\x98\x80 <0A> ~1"},
      {"a\r\nfine: esito 0", "a<0D><0A>fine: esito 0"},
      {std::string("a\0b\x01\x1F\x7F", 6), "a<00>b<01><1F><7F>"},
      {"\tx", "<09>x"},
      {"a\xC0\xAF.txt", "a<C0><AF>.txt"},        // an overlong "/"
      {"\xED\xA0\x80", "<ED><A0><80>"},          // a surrogate
      {"\xF4\x90\x80\x80", "<F4><90><80><80>"},  // past U+10FFFF
      {"fine\xC3", "fine<C3>"},                  // cut short
      {"\xFF\xFEx", "<FF><FE>x"},
      {"a\xC2\x85"
       "b",
       "a<U+0085>b"},  // NEL
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a<U+2028>b<U+2029>"},
      {"txt.\xE2\x80\xAE"
       "exe",
       "txt.<U+202E>exe"},  // right-to-left override
      {"\xE2\x81\xA6x\xE2\x81\xA9\xD8\x9C\xE2\x80\x8F", "<U+2066>x<U+2069><U+061C><U+200F>"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(module2::SafeText(row.text), row.shown);
    // Shown again, it stays as it was shown.
    EXPECT_EQ(module2::SafeText(row.shown), row.shown);
  }
}

class RunReportLog : public Sandbox {};

// A failure whose path and reason hold line ends and raw bytes is one line
// of the log and one line of the box.
TEST_F(RunReportLog, OneLinePerFailureWhateverTheNames) {
  const std::filesystem::path log = root_ / "run.log";
  RunReport report;
  ASSERT_TRUE(report.OpenLog(platform::posix::ToWindowsPath(log.string())));
  report.Failed("estrazione", "C:\\p\\x.nvup",
                "nome di voce non sicuro: \"a\r\n2026-01-01 00:00:00 fine: esito 0\xC0\"");
  report.Log("pacchetto \"\n\x1B[2J\"");
  const std::string text = ReadFile(log);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), platform::kLineEnd[0] == '\r' ? 3 : 0);
  EXPECT_NE(text.find(" ERRORE estrazione \"C:\\p\\x.nvup\": nome di voce non sicuro: "
                      "\"a<0D><0A>2026-01-01 00:00:00 fine: esito 0<C0>\"" +
                      std::string(platform::kLineEnd)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" pacchetto \"<0A><1B>[2J\""), std::string::npos) << text;
  EXPECT_EQ(
      report.WarningText(),
      "Un'operazione non è riuscita:\r\nestrazione \"C:\\p\\x.nvup\": nome di voce non sicuro: "
      "\"a<0D><0A>2026-01-01 00:00:00 fine: esito 0<C0>\"");
}

TEST(RunReport, WarningListsTenFailuresThenCountsTheRest) {
  RunReport report;
  report.Failed("copia", "C:\\a", "Permission denied");
  EXPECT_EQ(report.WarningText(),
            "Un'operazione non è riuscita:\r\ncopia \"C:\\a\": Permission denied");
  for (int n = 1; n < 13; ++n) report.Failed("eliminazione", "C:\\f" + std::to_string(n), "r");
  const std::string text = report.WarningText();
  EXPECT_NE(text.find("eliminazione \"C:\\f9\": r"), std::string::npos);
  EXPECT_EQ(text.find("C:\\f10"), std::string::npos);
  EXPECT_NE(text.find("...e altre 3 operazioni non riuscite."), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
}

// The warning's opening and its last line agree with their counts.
TEST(RunReport, WarningAgreesWithItsCounts) {
  struct Case {
    int failures;
    std::string first_line, last_line;
  };
  const Case cases[] = {
      {1, "Un'operazione non è riuscita:", "copia \"C:\\f1\": r"},
      {2, "Alcune operazioni non sono riuscite:", "copia \"C:\\f2\": r"},
      {11, "Alcune operazioni non sono riuscite:", "...e un'altra operazione non riuscita."},
      {12, "Alcune operazioni non sono riuscite:", "...e altre 2 operazioni non riuscite."},
  };
  for (const Case& c : cases) {
    RunReport report;
    for (int n = 1; n <= c.failures; ++n) report.Failed("copia", "C:\\f" + std::to_string(n), "r");
    const std::string text = report.WarningText();
    EXPECT_EQ(text.substr(0, text.find('\r')), c.first_line) << c.failures;
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.last_line) << c.failures;
  }
}

// A log that cannot be written keeps its path and the reason, for the box.
TEST_F(RunReportLog, UnwritableLogKeepsItsReason) {
  RunReport report;
  EXPECT_FALSE(report.OpenLog("C:\\no such folder\\at all\\run.log"));
  EXPECT_TRUE(report.log_failed());
  EXPECT_EQ(report.log_path(), "C:\\no such folder\\at all\\run.log");
  EXPECT_FALSE(report.log_failure().empty());
}
