/*
 * Checks the UTF-8 text helpers of module2, which compare, split, recase, count and replace
 * strings. The tests share no state, and most walk a table of inputs and expected results, using
 * EXPECT so that one failing row does not hide the rows after it. Between them the tables fix the
 * edge behaviour callers rely on: which characters are trimmed, which separator wins, and that
 * positions are counted in characters from 1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "common/module2.h"

using namespace module2;

namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

struct PairCase {
  std::string a, b;
  bool expected;
};

}  // namespace

TEST(TextHelpers, IsBlankTrimsSpacesOnly) {
  // Only the plain space counts as blank. A tab gives false, and so does the no-break space,
  // written here as its two UTF-8 bytes.
  const std::pair<std::string, bool> cases[] = {
      {"", true}, {"   ", true}, {" a ", false}, {"\t", false}, {"\xC2\xA0", false}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsBlank(text), expected) << text;
}

TEST(TextHelpers, SameTextIgnoresCaseAndOuterSpaces) {
  // Spaces are dropped at the ends only, so "z ip" differs from "zip", and a trailing tab still
  // counts. Paths are not normalised: a closing backslash makes two of them differ.
  const PairCase cases[] = {
      {"ZIP", "zip", true},
      {" zip ", "Zip", true},
      {"z ip", "zip", false},
      {"", "  ", true},
      {"C:\\work", "C:\\work\\", false},
      {"CITTÀ", "città", true},  // letters beyond ASCII fold too
      {"ПАКЕТ", "пакет", true},
      {"a\t", "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameText(c.a, c.b), c.expected) << c.a << " | " << c.b;
}

TEST(TextHelpers, ParentFolder) {
  // The cut falls at the last backslash, and only if that is character 3 or later. In "ab\x" it is
  // the third character, giving "ab"; in "a\x" it is the second, giving nothing. A forward slash
  // does not separate here.
  const TextCase cases[] = {
      {"C:\\data\\base.db", "C:\\data"},
      {"C:\\base.db", "C:"},
      {"C:\\", "C:"},
      {"C:\\data\\", "C:\\data"},
      {"ab\\x", "ab"},
      {"a\\x", ""},
      {"\\x", ""},
      {"x", ""},
      {"C:/data/x", ""},
      {"\\\\srv\\share\\f", "\\\\srv\\share"},
      {"è\\x", ""},  // positions count characters, not bytes
      {"èè\\x", "èè"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParentFolder(c.input), c.expected) << c.input;
}

TEST(TextHelpers, FileNameOf) {
  // A backslash takes precedence over a slash: "a\b/c" is cut at the backslash and keeps "b/c",
  // while "a/b" has none and is cut at the slash.
  const TextCase cases[] = {
      {"C:\\data\\b.txt", "b.txt"},
      {"a/b", "b"},
      {"a\\b/c", "b/c"},
      {"dir\\", ""},
      {"name", "name"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNameOf(c.input), c.expected) << c.input;
}

TEST(TextHelpers, ExtensionOf) {
  // What follows the last dot is trimmed and lowercased, so "x. zip" gives "zip". Folders are not
  // split off first, hence "b\c" from "a.b\c".
  const TextCase cases[] = {
      {"archive.ZIP", "zip"}, {"a.b.c", "c"},     {".zip", "zip"},   {"name.", ""},
      {"name", ""},           {"   ", ""},        {"x.Zip ", "zip"}, {"x. zip", "zip"},
      {"a.b\\c", "b\\c"},     {"p.NVUP", "nvup"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtensionOf(c.input), c.expected) << c.input;
}

TEST(TextHelpers, StripCopyMarker) {
  // The first "]." must start at character 4 or later, and the nearest "[" before it must not open
  // the name. "ab[].x" has "]." at 4 and becomes "ab.x"; "a[].x" has it at 3 and stays. In
  // "[ab].x" the bracket comes first, so nothing is cut.
  const TextCase cases[] = {
      {"name[2].pkg", "name.pkg"}, {"a[1].x", "a.x"},        {"ab[].x", "ab.x"},
      {"a[].x", "a[].x"},          {"[1].x", "[1].x"},       {"[ab].x", "[ab].x"},
      {"abc].x", "abc].x"},        {"ab[1]x.y", "ab[1]x.y"}, {"a[1].b[2].x", "a.b[2].x"},
      {"a[b[1].x", "a[b.x"},       {"a[1]].x", "a.x"},       {"a [1].x", "a .x"},
      {"name.pkg", "name.pkg"},    {"é[].x", "é[].x"},  // "]." at character 3, though byte 4
  };
  for (const auto& c : cases) EXPECT_EQ(StripCopyMarker(c.input), c.expected) << c.input;
}

TEST(TextHelpers, CaseMappingKeepsEveryByte) {
  EXPECT_EQ(LowerCase("SETUP_Nuvra_ZIP.EXE"), "setup_nuvra_zip.exe");
  EXPECT_EQ(UpperCase("perché"), "PERCHÉ");
  // Bytes that are not UTF-8 pass through unchanged.
  const std::string invalid = "A\xFF\xC3Z";
  EXPECT_EQ(LowerCase(invalid), "a\xFF\xC3z");
}

// Letters the old hand-kept table got wrong: what Windows gives for them.
TEST(TextHelpers, CaseMappingOfEveryScriptAsWindowsMapsIt) {
  const struct {
    const char* text;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"İı", "İı", "İı"},  // Windows leaves both Turkish i's alone
      {"ΆΈΉΊΌΎΏ", "άέήίόύώ", "ΆΈΉΊΌΎΏ"},
      {"ΐΰϊϋ", "ΐΰϊϋ", "ΐΰΪΫ"},
      {"µς", "µς", "µς"},  // no mapping back: left alone
      {"ЂЃЉЊЌЋЏЎ", "ђѓљњќћџў", "ЂЃЉЊЌЋЏЎ"},
      {"ҐґЄєІіЇї", "ґґєєііїї", "ҐҐЄЄІІЇЇ"},
      {"ŠŒŽŸšœžÿ", "šœžÿšœžÿ", "ŠŒŽŸŠŒŽŸ"},
      {"ĞŞğş", "ğşğş", "ĞŞĞŞ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LowerCase(c.text), c.lower) << c.text;
    EXPECT_EQ(UpperCase(c.text), c.upper) << c.text;
  }
  EXPECT_TRUE(SameText("PERCHÉ.TXT", "perché.txt"));
}

TEST(TextHelpers, ReplaceIgnoringCaseReplacesEveryOccurrence) {
  EXPECT_EQ(ReplaceIgnoringCase("$dati\\x;$DaTi", "$DATI", "C:\\d"), "C:\\d\\x;C:\\d");
  EXPECT_EQ(ReplaceIgnoringCase("abc", "$PRG", "z"), "abc");
  // The replacement is not searched again.
  EXPECT_EQ(ReplaceIgnoringCase("$A", "$A", "$A$A"), "$A$A");
}

TEST(TextHelpers, CharactersCountCodePoints) {
  EXPECT_EQ(CharCount("città"), 5u);
  // The start is 1-based: character 4 is "d", and three characters from there take four bytes,
  // because "è" needs two.
  EXPECT_EQ(CharMid("abcdèfgh", 4, 3), "dèf");
  // A count that runs past the end is cut short, and a start past the end gives an empty text.
  EXPECT_EQ(CharMid("abc", 3, 10), "c");
  EXPECT_EQ(CharMid("abc", 5, 1), "");
}

// The count picks the form: one alone is singular, none and many are plural.
TEST(TextHelpers, CountedAgreesWithItsNoun) {
  // The whole number decides, not its last digit: 21 stays plural. The last row is the largest
  // 64-bit value, which would print wrongly through a signed type.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 operazioni non riuscite"},
      {1, "1 operazione non riuscita"},
      {2, "2 operazioni non riuscite"},
      {11, "11 operazioni non riuscite"},
      {21, "21 operazioni non riuscite"},
      {18446744073709551615u, "18446744073709551615 operazioni non riuscite"},
  };
  for (const auto& [count, expected] : cases) {
    EXPECT_EQ(Counted(count, "operazione non riuscita", "operazioni non riuscite"), expected);
  }
  EXPECT_EQ(PluralForm(1, "si conserva", "si conservano"), "si conserva");
  EXPECT_EQ(PluralForm(0, "si conserva", "si conservano"), "si conservano");
  EXPECT_EQ(PluralForm(3, "si conserva", "si conservano"), "si conservano");
}
