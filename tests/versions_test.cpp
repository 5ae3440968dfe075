/*
 * Checks the version code of common/module2.h with tables: text parsed into four 16-bit fields,
 * two versions compared to a code, and a version turned back into text. The parser's results feed
 * several rows of the comparison and text tables, so a fault in ParseVersion can show up in all
 * three. A negative Major is the mark of "no version" throughout, and each table has rows for it.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/module2.h"

using module2::CompareVersions;
using module2::ParseVersion;
using module2::VersionQuad;

namespace {

// Takes plain ints because brace initialisation refuses an int variable where the field is an
// int16_t. The casts do not check the range, so a row must keep to -32768..32767.
VersionQuad Q(int a, int b, int c, int d) {
  return VersionQuad{static_cast<std::int16_t>(a), static_cast<std::int16_t>(b),
                     static_cast<std::int16_t>(c), static_cast<std::int16_t>(d)};
}

}  // namespace

TEST(ParseVersion, Table) {
  // A text that is no version gives a negative Major; the other fields of
  // such a result are left as the parse stopped and mean nothing, so they
  // are not compared.
  const VersionQuad none = Q(-1, 0, 0, 0);
  const std::pair<std::string, VersionQuad> cases[] = {
      {"1.2.3.4", Q(1, 2, 3, 4)},
      {"1.02.0001", Q(1, 2, 1, 0)},
      {"2_3_4", Q(2, 3, 4, 0)},
      {"2_3_4_5", Q(2, 3, 4, 5)},
      {"1.2", none},
      {"1.2.3.4.5", none},
      {"1_2.3", none},
      {"1.2.3_4", none},
      {"1..3", none},
      {"1.2.3.", none},
      {"7.8.x", none},
      {"1.2.40000", none},
      {"1.-2.3", Q(1, -2, 3, 0)},
      {"-1.2.3", none},
      {" 1. 2. 3", Q(1, 2, 3, 0)},
      {"1, 0, 0, 1", none},
      {"", none},
      {"   ", none},
      {"32767.-32768.0.+5", Q(32767, -32768, 0, 5)},
      {"1.2.3.4 beta", none},
  };
  for (const auto& [text, expected] : cases) {
    const VersionQuad got = ParseVersion(text);
    const std::string shown = std::to_string(got.Major) + "." + std::to_string(got.Minor) + "." +
                              std::to_string(got.Build) + "." + std::to_string(got.Revision);
    if (expected.Major < 0) {
      EXPECT_LT(got.Major, 0) << "\"" << text << "\" gave " << shown;
    } else {
      EXPECT_EQ(got, expected) << "\"" << text << "\" gave " << shown;
    }
  }
}

TEST(ParseVersion, ToInteger16Bounds) {
  EXPECT_EQ(module2::ToInteger16("-32768"), -32768);
  EXPECT_EQ(module2::ToInteger16("32767"), 32767);
  EXPECT_EQ(module2::ToInteger16("  007 "), 7);
  EXPECT_EQ(module2::ToInteger16("+12"), 12);
  // Just outside each bound, a sign with no digits, blanks inside the number, and a value too
  // large even for 32 bits: each gives an empty optional, not a clipped number.
  for (const char* bad :
       {"32768", "-32769", "", " ", "+", "-", "1 2", "0x10", "3_4", "99999999999"}) {
    EXPECT_FALSE(module2::ToInteger16(bad).has_value()) << bad;
  }
}

TEST(CompareVersions, Table) {
  struct Case {
    VersionQuad a, b;
    int code;
  };
  const VersionQuad none = Q(-1, 0, 0, 0);
  // The codes: 0 equal, 1 when `a` is the later version, 2 when `b` is. With no version in `a` the
  // code is -2, in `b` -1, in both -3. Fields compare as numbers from Major down, so 1.10.0
  // against 1.9.0 gives 1, although as text "1.10.0" sorts first.
  const Case cases[] = {
      {ParseVersion("1.2.3"), ParseVersion("1.2.3.0"), 0},
      {ParseVersion("1.02.0001"), ParseVersion("1.2.1"), 0},
      {ParseVersion("1.10.0"), ParseVersion("1.9.0"), 1},
      {ParseVersion("1.2.3.4"), ParseVersion("1.2.3.5"), 2},
      {none, ParseVersion("1.0.0"), -2},
      {ParseVersion("1.0.0"), none, -1},
      {none, none, -3},
      {Q(-5, 9, 9, 9), Q(-1, 1, 1, 1), -3},  // other fields of a non-version are never read
      {Q(1, 32767, 0, 0), Q(1, -32768, 0, 0), 1},
      {Q(2, 0, 0, 0), Q(1, 9, 9, 9), 1},
      {Q(0, 0, 0, 0), Q(0, 0, 0, 1), 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.code)
        << c.a.Major << "." << c.a.Minor << " vs " << c.b.Major << "." << c.b.Minor;
  }
}

// The text the run's log and nuvra_pack's list lines carry: each field in
// its place, negative fields as they are, and no version as "nessuna".
TEST(VersionText, Table) {
  const std::pair<VersionQuad, std::string> cases[] = {
      {Q(1, 2, 3, 4), "1.2.3.4"},
      {Q(0, 0, 0, 0), "0.0.0.0"},
      {Q(10, 0, 200, 3000), "10.0.200.3000"},
      {Q(32767, -32768, 0, 5), "32767.-32768.0.5"},
      {ParseVersion("1.02.0001"), "1.2.1.0"},
      {Q(-1, 0, 0, 0), "nessuna"},
      {Q(-7, 1, 2, 3), "nessuna"},
  };
  for (const auto& [version, text] : cases) {
    EXPECT_EQ(module2::VersionText(version), text)
        << version.Major << " " << version.Minor << " " << version.Build << " " << version.Revision;
  }
}
