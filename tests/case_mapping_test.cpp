// The Linux case mapping against the Windows program's: every letter of the
// Windows code pages 1250 to 1254, as tests/wine/case_table.cpp prints it
// under Wine with the Windows adapter's own mapping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "platform/case_mapping.h"

namespace {

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(CaseMapping, AgreesWithWindowsForEveryLetterOfTheWindowsCodePages) {
  const char* wine = "/usr/lib/wine/wine64";
  if (access(wine, X_OK) != 0) GTEST_SKIP() << "no Wine";
  const std::string program = Env("NUVRA_CASE_TABLE");
  ASSERT_FALSE(program.empty()) << "NUVRA_CASE_TABLE names no program";
  // A Wine prefix of its own, beside the program.
  const std::string prefix = program.substr(0, program.rfind('/') + 1) + "case_wineprefix";
  const std::string command =
      "WINEDEBUG=-all WINEPREFIX='" + prefix + "' " + wine + " '" + program + "' 2>/dev/null";
  // The first start of Wine in a new prefix sets the prefix up and may fail
  // on the way; the second start finds it ready.
  std::string output;
  int status = -1;
  for (int attempt = 0; attempt < 2 && status != 0; ++attempt) {
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      output.append(buffer, got);
    status = pclose(pipe);
  }
  ASSERT_EQ(status, 0) << output;

  std::map<unsigned, int> letters;  // per code page
  std::istringstream lines(output);
  unsigned code_page, byte, c, lower, upper;
  while (lines >> std::dec >> code_page >> std::hex >> byte >> c >> lower >> upper) {
    ++letters[code_page];
    const std::string where =
        "U+" + Hex(c) + " (" + std::to_string(code_page) + " " + Hex(byte) + ")";
    EXPECT_EQ(Hex(platform::LowerChar(c)), Hex(lower)) << where;
    EXPECT_EQ(Hex(platform::UpperChar(c)), Hex(upper)) << where;
  }
  // Every code page was read whole: each holds the 52 ASCII letters and more.
  for (unsigned page = 1250; page <= 1254; ++page) EXPECT_GT(letters[page], 100) << page;
}

}  // namespace
