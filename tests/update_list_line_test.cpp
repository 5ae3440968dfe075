/*
 * Fixes how one line of an update list is read and how the names and destinations in it are
 * interpreted. ClassifyUpdateLine sorts a line as blank, comment or entry and fills an
 * UpdateListEntry, whose accessors then give the kind, version and destination field.
 * ResolveDestination, ParseNestedArchiveName and LeavesPackageFolder are tested separately, on
 * plain strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/update_list/update_list_line.h"

TEST(UpdateListLine, ClassesAndFields) {
  struct Case {
    std::string line;
    UpdateLineClass line_class;
    std::vector<std::string> fields;
  };
  // Leading spaces of the line go, but spaces around the commas stay in the fields, as in "a.txt "
  // and " $DATI ". Empty fields are kept, so "a," yields two. A "#" marks a comment only as the
  // first character after those spaces.
  const Case cases[] = {
      {"", UpdateLineClass::kBlank, {}},
      {"    ", UpdateLineClass::kBlank, {}},
      {"# comment", UpdateLineClass::kComment, {}},
      {"   #indented comment", UpdateLineClass::kComment, {}},
      {"\t# a tab is not trimmed", UpdateLineClass::kEntry, {"\t# a tab is not trimmed"}},
      {"a.txt#1", UpdateLineClass::kEntry, {"a.txt#1"}},
      {"  a.txt ,1.0.0, $DATI ,x", UpdateLineClass::kEntry, {"a.txt ", "1.0.0", " $DATI ", "x"}},
      {"a,,b", UpdateLineClass::kEntry, {"a", "", "b"}},
      {"a,", UpdateLineClass::kEntry, {"a", ""}},
  };
  for (const auto& c : cases) {
    UpdateListEntry entry;
    EXPECT_EQ(ClassifyUpdateLine(c.line, &entry), c.line_class) << c.line;
    // Fields are compared for entries only; the empty lists in the blank and comment rows are not
    // checked.
    if (c.line_class == UpdateLineClass::kEntry) {
      EXPECT_EQ(entry.fields, c.fields) << c.line;
    }
  }
}

TEST(UpdateListLine, KindsVersionAndDestinationField) {
  struct Case {
    std::string line;
    UpdateEntryKind kind;
    // An absent version field gives nullopt, while one that is present but empty, as in
    // "lib_01.ZIP,,$TEMP", gives an empty string.
    std::optional<std::string> version;
    std::string destination_field;
  };
  // The kind follows from how the name ends, ignoring case, so one trailing space makes "prog.exe
  // " plain. The version keeps its spaces, whereas the destination loses its outer ones.
  const Case cases[] = {
      {"prog.exe,1.2.3", UpdateEntryKind::kExecutable, "1.2.3", ""},
      {"PROG.EXE,1.2.3,  ", UpdateEntryKind::kExecutable, "1.2.3", ""},
      {"lib_01.ZIP,,$TEMP", UpdateEntryKind::kNestedArchive, "", "$TEMP"},
      {"prog.exe ,1.2.3", UpdateEntryKind::kPlain, "1.2.3", ""},  // ends in a space
      {"exe", UpdateEntryKind::kPlain, std::nullopt, ""},
      {".exe", UpdateEntryKind::kExecutable, std::nullopt, ""},
      {"città.exe", UpdateEntryKind::kExecutable, std::nullopt, ""},
      {"doc.txt, 1.0 ,  sub dir  ", UpdateEntryKind::kPlain, " 1.0 ", "sub dir"},
  };
  for (const auto& c : cases) {
    UpdateListEntry entry;
    // ASSERT ends the test here, since the accessors below mean little if the line was not read as
    // an entry.
    ASSERT_EQ(ClassifyUpdateLine(c.line, &entry), UpdateLineClass::kEntry);
    EXPECT_EQ(entry.kind(), c.kind) << c.line;
    EXPECT_EQ(entry.version(), c.version) << c.line;
    EXPECT_EQ(entry.destination_field(), c.destination_field) << c.line;
  }
}

TEST(UpdateListLine, DestinationPlaceholders) {
  // prg itself contains "$dati". Replacing $PRG before $DATI would expand that too and give
  // "Z:\opt\C:\nuvra\bin".
  const std::string data = "C:\\nuvra", prg = "Z:\\opt\\$dati", temp = "Z:\\tmp\\radX.tmp";
  const std::pair<std::string, std::string> cases[] = {
      {"", data},
      {"   ", data},
      {"$DATI", data},
      {"$dati\\sub", "C:\\nuvra\\sub"},
      {"$Prg\\bin", "Z:\\opt\\$dati\\bin"},  // "$DATI" was replaced first
      {"$TEMP", temp},
      {"D:\\fixed", "D:\\fixed"},
      {"$DATI;$DATI", data + ";" + data},
  };
  for (const auto& [field, expected] : cases) {
    EXPECT_EQ(ResolveDestination(field, data, prg, temp), expected) << field;
  }
}

TEST(UpdateListLine, NestedArchiveNames) {
  struct Case {
    std::string name;
    bool valid;
    std::string base;
    int release;
  };
  // The base ends at the first "_", the next two characters are skipped, and the rest before the
  // extension must be a number: "lib_xx0012.ZIP" gives "lib" and 12. A negative release is
  // accepted, but 40000 is refused although an int can hold it.
  const Case cases[] = {
      {"lib_xx12.zip", true, "lib", 12},  {"lib_xx0012.ZIP", true, "lib", 12},
      {"my_lib_ab3.zip", false, "", 0},  // the first "_" counts: "b_ab3" is no number
      {"a_b.zip", false, "", 0},         // no room for a release
      {"a_bc.zip", false, "", 0},        // empty release text
      {"a_bcd.zip", false, "", 0},       // the release text "d" is no number
      {"nounderscore.zip", false, "", 0}, {"lib_xx40000.zip", false, "", 0},
      {"lib_xx-3.zip", true, "lib", -3},  {"città_xx7.zip", true, "città", 7},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseNestedArchiveName(c.name);
    ASSERT_EQ(parsed.has_value(), c.valid) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->base, c.base) << c.name;
    EXPECT_EQ(parsed->release, c.release) << c.name;
  }
}

TEST(UpdateListLine, NamesThatLeaveThePackageFolder) {
  // Depth is followed part by part: "sub/../a.txt" comes back to the start and stays inside, while
  // "sub\..\..\a.txt" climbs one above it. Windows drops trailing dots and spaces from names, so
  // "... " style parts and ".. " count as leaving or climbing. A colon anywhere is refused,
  // covering drives and streams, and so is a short name such as "PROGRA~1", though a plain "~"
  // passes.
  const struct {
    std::string name;
    bool leaves;
  } cases[] = {
      {"a.txt", false},          {"sub\\a.txt", false},
      {"sub/../a.txt", false},   {".\\a.txt", false},
      {"a..b.txt", false},       {"..\\a.txt", true},
      {"../a.txt", true},        {"sub\\..\\..\\a.txt", true},
      {"...\\a.txt", true},      {". .\\a.txt", true},
      {"sub\\.. \\..\\a", true}, {"\\a.txt", true},
      {"/a.txt", true},          {"C:a.txt", true},
      {"C:\\a.txt", true},       {"a.txt:stream", true},
      {"\\\\server\\x", true},   {"PROGRA~1\\a.txt", true},
      {"a~b.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LeavesPackageFolder(c.name), c.leaves) << c.name;
}
