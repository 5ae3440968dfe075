// Version helpers: reading a file's ProductVersion, parsing and comparing.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/module2.h"
#include "platform/version_info.h"

namespace module2 {
namespace {

// The installed copy's ProductVersion is kept to 254 characters, as the
// fixed buffer of the version library's callers holds.
constexpr std::size_t kMaxVersionText = 254;

// Empty pieces are kept, so n separators give n + 1 pieces: "1..2" gives "1", "" and "2". Text
// without the separator comes back whole as one piece, which is how ParseVersion knows to try the
// other one.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

}  // namespace

std::optional<std::int16_t> ToInteger16(const std::string& text) {
  const std::string t = Trim(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return std::nullopt;
  long value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    value = value * 10 + (t[i] - '0');
    // Checked at each digit, so that value cannot overflow however long the text is. 32768 itself
    // passes here because "-32768" fits; the range check after the sign is applied refuses it when
    // positive.
    if (value > 32768) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < -32768 || value > 32767) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

std::string FileVersionText(const std::string& path) {
  if (IsBlank(path)) return std::string();
  platform::VersionInfo info;
  if (!info.Load(path)) return std::string();

  std::vector<std::uint8_t> translation;
  if (!info.QueryBinary("\\VarFileInfo\\Translation", &translation)) return std::string();
  translation.resize(4, 0);  // bytes missing from a short list count as 0
  // Both numbers are stored low byte first, and only the first pair of the list is used: bytes 09
  // 04 B0 04 give 0x0409 and 0x04B0, so the key is "040904B0".
  const unsigned language = translation[0] + 256u * translation[1];
  const unsigned code_page = translation[2] + 256u * translation[3];

  char key[9];
  std::snprintf(key, sizeof key, "%08X", language * 65536u + code_page);

  std::string value;
  if (!info.QueryString(std::string("\\StringFileInfo\\") + key + "\\ProductVersion", &value)) {
    return std::string();
  }
  const auto nul = value.find('\0');
  if (nul != std::string::npos) value.resize(nul);
  return CharMid(value, 1, kMaxVersionText);
}

VersionQuad ParseVersion(const std::string& text) {
  VersionQuad v;
  if (IsBlank(text)) return v;
  auto pieces = SplitAt(text, '.');
  if (pieces.size() == 1) pieces = SplitAt(text, '_');
  // Three pieces leave Revision as VersionQuad sets it. The separators are not mixed: "1.2_3"
  // splits at the dot into two pieces and is turned down here.
  if (pieces.size() < 3 || pieces.size() > 4) return v;

  std::int16_t* fields[] = {&v.Major, &v.Minor, &v.Build, &v.Revision};
  for (std::size_t n = 0; n < pieces.size(); ++n) {
    const auto number = ToInteger16(pieces[n]);
    if (!number) {
      // Fields already filled stay filled: "1.2.x" leaves Minor at 2. Only the negative Major
      // marks the result as no version, so test that first.
      v.Major = -1;
      return v;
    }
    *fields[n] = *number;
  }
  return v;
}

std::int16_t CompareVersions(const VersionQuad& a, const VersionQuad& b) {
  if (a.Major < 0 && b.Major < 0) return -3;
  if (a.Major < 0) return -2;
  if (b.Major < 0) return -1;
  const std::int16_t fa[] = {a.Major, a.Minor, a.Build, a.Revision};
  const std::int16_t fb[] = {b.Major, b.Minor, b.Build, b.Revision};
  for (int n = 0; n < 4; ++n) {
    if (fa[n] != fb[n]) return fa[n] < fb[n] ? 2 : 1;
  }
  return 0;
}

std::string VersionText(const VersionQuad& v) {
  if (v.Major < 0) return "nessuna";
  return std::to_string(v.Major) + "." + std::to_string(v.Minor) + "." + std::to_string(v.Build) +
         "." + std::to_string(v.Revision);
}

}  // namespace module2
