// Shortcut files are checked two ways: with liblnk's lnkinfo, an independent
// reader, and with a small reader here that walks every structure of the
// file and checks its sizes and offsets (lnkinfo forgives some mistakes and
// does not show the header's show command).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "formats/lnk/lnk_writer.h"
#include "platform/filesystem.h"
#include "platform/shell_link.h"
#include "tests/needs.h"
#include "tests/sandbox.h"

namespace {

namespace fs = std::filesystem;
using formats::LinkTargetKind;
using formats::LnkFields;

// --- Reading shortcut files --------------------------------------------------

std::string Utf16ToUtf8(const std::u16string& text) {
  // Surrogate pairs are joined first, then each code point is written in one to four bytes by
  // size. Text read from a shortcut can therefore be compared directly with the UTF-8 literals in
  // the tests.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      // Ten bits come from each half, and `++i` consumes the second one. The pair D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes hold 11 bits: U+00E9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes hold 16 bits: U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// What the reader found; `error` names the first structure that is wrong.
struct ParsedLink {
  // Empty when every check passed. The other fields may be defaults or partly read when it is set,
  // so tests assert on it before looking at them.
  std::string error;
  std::uint32_t flags = 0;
  std::uint32_t attributes = 0;
  std::int32_t icon_index = 0;
  std::uint32_t show_command = 0;
  std::uint16_t hot_key = 0;
  // Stays 0, like the fields from here to `suffix`, when the file has no link information
  // structure.
  std::uint32_t link_info_flags = 0;
  std::uint32_t drive_type = 0;
  std::string ansi_base_path;  // LocalBasePath, or NetName for a network target
  std::string base_path;       // its Unicode twin, as UTF-8
  std::string ansi_suffix;
  std::string suffix;
  std::string working_directory;
  std::string icon_location;
};

// Walks the file front to back. The helpers record a failure and return a harmless value such as 0
// instead of throwing, so parsing carries on and the first failure is what the caller sees.
class LinkReader {
 public:
  // Only a reference is kept, so the string must outlive the reader. A temporary passed in
  // `LinkReader(ReadHostFile(...)).Parse()` lives until the end of that full expression, and the
  // returned ParsedLink owns its own copies.
  explicit LinkReader(const std::string& bytes) : b_(bytes) {}

  // The order matters: the header is fixed at 0x4C bytes, but each later part starts where the one
  // before it ends, and the header flags tell which parts are present.
  ParsedLink Parse() {
    ParsedLink link;
    static const unsigned char kClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    if (U32(0) != 0x4C) Fail("header size");
    // The length is tested first because `compare` throws when its start position lies beyond the
    // end of the string.
    if (b_.size() < 0x4C || b_.compare(4, 16, reinterpret_cast<const char*>(kClsid), 16) != 0) {
      Fail("class identifier");
    }
    link.flags = U32(0x14);
    link.attributes = U32(0x18);
    link.icon_index = static_cast<std::int32_t>(U32(0x38));
    link.show_command = U32(0x3C);
    link.hot_key = U16(0x40);
    if (U16(0x42) != 0 || U32(0x44) != 0 || U32(0x48) != 0) Fail("reserved header fields");
    // Running offset of the next structure; it has to move past parts whose content is ignored as
    // well, or everything after them would be read from the wrong place.
    std::size_t at = 0x4C;
    // The list's length field does not count its own two bytes, hence the extra 2.
    if (link.flags & 0x1) at += 2 + U16(at);  // item-ID list
    if (link.flags & 0x2) at = ParseLinkInfo(at, &link);
    const bool unicode = link.flags & 0x80;
    // Indexed by flag bit, starting at 0x4: entry 2 is bit 0x10 and entry 4 is bit 0x40. The
    // strings with a null entry are measured and skipped, not stored.
    std::string* const strings[] = {nullptr, nullptr, &link.working_directory, nullptr,
                                    &link.icon_location};
    for (int i = 0; i < 5; ++i) {
      if (!(link.flags & (0x4u << i))) continue;
      const std::size_t count = U16(at);
      // The stored count is in characters, so a Unicode string takes twice as many bytes: 8
      // characters take 16 bytes after the two-byte count.
      const std::size_t size = unicode ? 2 * count : count;
      Need(at + 2, size, "string data");
      // `Unicode` indexes the bytes without a range check of its own, so nothing is copied once
      // `Need` or an earlier check has failed.
      if (strings[i] && error_.empty()) {
        *strings[i] = unicode ? Utf16ToUtf8(Unicode(at + 2, count)) : b_.substr(at + 2, count);
      }
      at += 2 + size;
    }
    // Each extra block begins with its size, which includes the size field itself. A size below 4
    // ends the walk, and so does the end of the file, where `U32` returns 0.
    for (std::uint32_t size = U32(at); size >= 4; size = U32(at)) at += size;  // extra data
    // The terminator must be a zero number and also the very last four bytes, so both a missing
    // terminator and stray bytes after it are caught.
    if (U32(at) != 0 || at + 4 != b_.size()) Fail("terminal block at the end of the file");
    link.error = error_;
    return link;
  }

 private:
  // Checks the link information that starts at `info` and returns the offset just behind it, taken
  // from the declared size. Offsets inside the structure count from its own start, and those
  // inside the volume and network parts count from the start of that part.
  std::size_t ParseLinkInfo(std::size_t info, ParsedLink* link) {
    const std::uint32_t size = U32(info);
    const std::uint32_t header = U32(info + 4);
    const std::size_t end = info + size;
    Need(info, size, "link information size");
    // A header of 0x1C bytes has no Unicode offsets. With them it needs at least 0x24, because two
    // more four-byte fields follow at 0x1C and 0x20; sizes in between are rejected.
    if (header != 0x1C && header < 0x24) Fail("link information header size");
    link->link_info_flags = U32(info + 8);
    // Every offset must point past the header and inside the structure.
    auto offset = [&](std::size_t field, const char* what) -> std::size_t {
      // `value` is relative to the structure, while the result is an absolute position in the
      // file. A bad value is recorded but still returned, so the caller goes on with it.
      const std::uint32_t value = U32(info + field);
      if (value < header || value >= size) Fail(what);
      return info + value;
    };
    const bool has_unicode = header >= 0x24;
    // Bit 0x1 announces a volume and a local base path, bit 0x2 a network link. The two are tested
    // independently; if both were set, the network name would overwrite the local base path.
    if (link->link_info_flags & 0x1) {
      const std::size_t volume = offset(0x0C, "volume offset");
      const std::uint32_t volume_size = U32(volume);
      // The fixed fields take 0x10 bytes and a label needs at least its terminator, so exactly
      // 0x10 is already too small.
      if (volume_size <= 0x10 || volume + volume_size > end) Fail("volume size");
      link->drive_type = U32(volume + 4);
      const std::uint32_t label = U32(volume + 12);
      if (label < 0x10 || label >= volume_size) Fail("volume label offset");
      // The label text is dropped; the call is made only to check that it ends inside the volume
      // part.
      Ansi(volume + label, volume + volume_size);
      link->ansi_base_path = Ansi(offset(0x10, "local path offset"), end);
      if (has_unicode) link->base_path = UnicodeZ(offset(0x1C, "Unicode local path offset"), end);
    } else if (U32(info + 0x0C) != 0 || U32(info + 0x10) != 0) {
      // Without a volume, both the volume offset and the local path offset have to be zero.
      Fail("volume offsets without a volume");
    }
    if (link->link_info_flags & 0x2) {
      const std::size_t net = offset(0x14, "network link offset");
      const std::uint32_t net_size = U32(net);
      const std::size_t net_end = net + net_size;
      // 0x14 bytes is the fixed part of a network link, and its end may not pass the end of the
      // enclosing structure.
      if (net_size < 0x14 || net_end > end) Fail("network link size");
      const std::uint32_t name = U32(net + 8);
      if (name < 0x14 || name >= net_size) Fail("net name offset");
      link->ansi_base_path = Ansi(net + name, net_end);
      // A name that starts right at 0x14 leaves no room for further offsets. One that starts later
      // means the Unicode name offset is stored at 0x14.
      if (name > 0x14) {
        const std::uint32_t unicode_name = U32(net + 0x14);
        if (unicode_name < name || unicode_name >= net_size) Fail("Unicode net name offset");
        link->base_path = UnicodeZ(net + unicode_name, net_end);
      }
    }
    // The suffix is required for local and network targets alike, so even an empty one must be
    // present as a lone terminator.
    link->ansi_suffix = Ansi(offset(0x18, "path suffix offset"), end);
    if (has_unicode) link->suffix = UnicodeZ(offset(0x20, "Unicode path suffix offset"), end);
    return end;
  }

  // Later failures are often only a consequence of the first, so the first message is the one
  // kept.
  void Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
  }
  // The subtraction comes after the test of `at`, so it can't wrap around, and a huge `size` can't
  // overflow as it might in `at + size`.
  bool Need(std::size_t at, std::size_t size, const char* what) {
    if (at > b_.size() || size > b_.size() - at) {
      Fail(std::string(what) + " runs past the end of the file");
      return false;
    }
    return true;
  }
  // Little-endian: the loop starts at the highest byte and shifts it up, so the bytes 4C 00 00 00
  // give 0x4C. Past the end the result is 0, with the failure recorded.
  std::uint32_t U32(std::size_t at) {
    if (!Need(at, 4, "a number")) return 0;
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(b_[at + i]);
    return value;
  }
  // Goes through `U32`, so four bytes must remain even though two are used. In a complete file the
  // four-byte terminator follows the last string, which leaves enough room for each count.
  std::uint16_t U16(std::size_t at) { return static_cast<std::uint16_t>(U32(at) & 0xFFFF); }
  // Does no range check; callers must make sure that 2 * `count` bytes exist from `at` on.
  std::u16string Unicode(std::size_t at, std::size_t count) {
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) {
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(b_[at + 2 * i]) |
                                           static_cast<unsigned char>(b_[at + 2 * i + 1]) << 8));
    }
    return text;
  }
  // A NUL-terminated string that must end before `end`.
  std::string Ansi(std::size_t at, std::size_t end) {
    // `find` also returns npos when `at` lies past the end of the file, so a bad offset ends up as
    // the same failure.
    const std::size_t nul = b_.find('\0', at);
    if (nul == std::string::npos || nul >= end) {
      Fail("unterminated string");
      return std::string();
    }
    return b_.substr(at, nul - at);
  }
  std::string UnicodeZ(std::size_t at, std::size_t end) {
    // Counts units up to the first one whose two bytes are both zero. With the bytes 61 00 00 00
    // and `end` at `at` + 4, the count is 1 and the terminator still fits before `end`.
    std::size_t count = 0;
    while (at + 2 * count + 1 < end && (b_[at + 2 * count] || b_[at + 2 * count + 1])) ++count;
    // The loop stopped because it ran out of room, not because it met a zero unit.
    if (at + 2 * count + 1 >= end) {
      Fail("unterminated Unicode string");
      return std::string();
    }
    return Utf16ToUtf8(Unicode(at, count));
  }

  const std::string& b_;
  std::string error_;
};

std::string ReadHostFile(const std::string& host_path) {
  // A file that can't be opened reads as an empty string, which `Parse` then reports as an error.
  std::ifstream in(host_path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHostFile(const std::string& host_path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // bytes can be read back at once.
  std::ofstream(host_path, std::ios::binary) << bytes;
}

bool HaveLnkinfo() { return std::system("command -v lnkinfo >/dev/null 2>&1") == 0; }

// lnkinfo's "Name : value" lines, keyed by name.
std::map<std::string, std::string> Lnkinfo(const std::string& host_path) {
  std::map<std::string, std::string> fields;
  // The code page lets lnkinfo decode the ANSI strings as the tests expect them. Error output is
  // merged in so that it shows up in the failure message below.
  const std::string command = "lnkinfo -c windows-1252 '" + host_path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return fields;
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  std::size_t from = 0;
  while (from < output.size()) {
    std::size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(from, end - from);
    from = end + 1;
    // Splits at the first colon, so a value such as C:\nuvra keeps its own.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of("\t "));
    // Padding is trimmed from both ends of the name. If it is all blanks, the line above empties
    // it and npos + 1 wraps to 0 here, which is valid for an empty string.
    name.erase(name.find_last_not_of("\t ") + 1);
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    // When a name occurs more than once, the last line wins.
    fields[name] = value;
  }
  return fields;
}

// Matches the way lnkinfo prints attribute flags: 0x20 becomes "0x00000020".
std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// A sandbox with the folder C:\nuvra.
class LinkFolder : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    fs::create_directories(HostC("nuvra"));
  }
  // The host path of `relative` ("a/b") in C:\nuvra.
  std::string Host(const std::string& relative) const {
    return HostC("nuvra").string() + "/" + relative;
  }
  // Its Windows form.
  static std::string Win(const std::string& relative) {
    std::string path = "C:\\nuvra\\" + relative;
    for (auto& c : path) {
      // Callers can write "Cartella/prog.exe" for both the host and the Windows form. An empty
      // `relative` gives the folder with a trailing backslash, which two tests rely on.
      if (c == '/') c = '\\';
    }
    return path;
  }
  // Names directly inside the folder, without descending. Being a set, the result does not depend
  // on the order in which the directory is listed.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(HostC("nuvra"))) {
      names.insert(entry.path().filename());
    }
    return names;
  }
};

// --- The writer --------------------------------------------------------------

struct WriterCase {
  // Also becomes the last part of the test's name, where GoogleTest accepts only letters, digits
  // and underscores.
  const char* name;
  LnkFields fields;
  const char* lnkinfo_key;  // the line lnkinfo shows the target on
  const char* ansi_base;    // the ANSI base path or net name, byte by byte
  // 0x1 for a target on a drive, 0x2 for one on a network share; the test picks its path checks by
  // this value.
  std::uint32_t link_info_flags;
  std::uint32_t attributes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class LnkWriterTest : public LinkFolder, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(LnkWriterTest, WritesAShortcutThatLnkinfoReads) {
  const WriterCase& c = GetParam();
  std::string bytes;
  const platform::Status status = formats::BuildLnkFile(c.fields, &bytes);
  ASSERT_TRUE(status.ok()) << status.reason();

  const ParsedLink link = LinkReader(bytes).Parse();
  ASSERT_EQ(link.error, "");
  const std::uint32_t kHasLinkInfo = 0x02, kHasWorkingDir = 0x10, kHasIconLocation = 0x40,
                      kIsUnicode = 0x80;
  // The comparison is exact, so an item-ID list or any string besides the working folder and the
  // icon would also fail here.
  EXPECT_EQ(link.flags, kHasLinkInfo | kHasWorkingDir | kHasIconLocation | kIsUnicode);
  EXPECT_EQ(link.attributes, c.attributes);
  EXPECT_EQ(link.icon_index, c.fields.icon_index);
  // `Fields` does not set a show command, so this checks what the default in LnkFields leads to.
  EXPECT_EQ(link.show_command, 1u);
  EXPECT_EQ(link.hot_key, 0u);
  EXPECT_EQ(link.link_info_flags, c.link_info_flags);
  EXPECT_EQ(link.ansi_base_path, c.ansi_base);
  EXPECT_EQ(link.working_directory, c.fields.working_directory);
  EXPECT_EQ(link.icon_location, c.fields.icon_path);
  // A local target is stored whole in the base path, with an empty suffix. A bare drive is the
  // exception to an unchanged path: "D:" has two characters and is stored as "D:\".
  if (c.link_info_flags == 0x1) {
    EXPECT_EQ(link.drive_type, 3u);
    EXPECT_EQ(link.base_path + link.suffix, c.fields.target_path.size() == 2
                                                ? c.fields.target_path + "\\"
                                                : c.fields.target_path);
    EXPECT_EQ(link.ansi_suffix, "");
  } else {
    // A network target is split after the share: \\server\dati as the base and nuvra\più.exe as
    // the suffix, with the backslash between them stored in neither.
    EXPECT_EQ(link.base_path + "\\" + link.suffix, c.fields.target_path);
  }

  // Comes after the checks with the reader above, which have therefore already run on a machine
  // without lnkinfo.
  NUVRA_REQUIRE(HaveLnkinfo(), "lnkinfo is not installed");
  WriteHostFile(Host("link.lnk"), bytes);
  auto info = Lnkinfo(Host("link.lnk"));
  EXPECT_EQ(info[c.lnkinfo_key],
            c.fields.target_path.size() == 2 ? c.fields.target_path + "\\" : c.fields.target_path);
  EXPECT_EQ(info["Working directory"], c.fields.working_directory);
  EXPECT_EQ(info["Icon location"], c.fields.icon_path);
  EXPECT_EQ(info["Icon index"], std::to_string(c.fields.icon_index));
  EXPECT_EQ(info["File attribute flags"], Hex32(c.attributes));
}

// Leaves the show command at its default. The `const char*` parameters end at the first NUL, so a
// test that needs one inside a path must assign the field itself.
LnkFields Fields(const char* target, LinkTargetKind kind, const char* working, const char* icon,
                 std::int32_t index) {
  LnkFields fields;
  fields.target_path = target;
  fields.target_kind = kind;
  fields.working_directory = working;
  fields.icon_path = icon;
  fields.icon_index = index;
  return fields;
}

// The last two numbers of a case are the link information flags and the attributes: 0x20 for a
// file, 0x10 for a folder, 0 for an unknown target. The expected ANSI text with \xF3 is split into
// two literals because the following "d" would otherwise be read as another hex digit of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Targets, LnkWriterTest,
    ::testing::Values(WriterCase{"File",
                                 Fields("C:\\nuvra\\Cartella\\prog.exe", LinkTargetKind::kFile,
                                        "C:\\nuvra\\Cartella", "C:\\nuvra\\Cartella\\prog.exe", 0),
                                 "Local path", "C:\\nuvra\\Cartella\\prog.exe", 0x1, 0x20},
                      WriterCase{"Folder",
                                 Fields("C:\\nuvra\\Cartella", LinkTargetKind::kFolder, "C:\\nuvra",
                                        "C:\\nuvra\\Cartella", 0),
                                 "Local path", "C:\\nuvra\\Cartella", 0x1, 0x10},
                      WriterCase{"DriveRoot", Fields("D:", LinkTargetKind::kFolder, "D:", "D:", 0),
                                 "Local path", "D:\\", 0x1, 0x10},
                      WriterCase{"UnknownTarget",
                                 Fields("C:\\nuvra\\manca.exe", LinkTargetKind::kUnknown,
                                        "C:\\nuvra", "C:\\nuvra\\manca.exe", 0),
                                 "Local path", "C:\\nuvra\\manca.exe", 0x1, 0},
                      WriterCase{"AccentedLetters",
                                 Fields("C:\\nuvra\\Perché\\città.exe", LinkTargetKind::kFile,
                                        "C:\\nuvra\\Perché", "C:\\nuvra\\Perché\\città.exe", 0),
                                 "Local path", "C:\\nuvra\\Perch\xE9\\citt\xE0.exe", 0x1, 0x20},
                      // Letters outside Windows-1252 survive in Unicode; the ANSI copy has '?'.
                      WriterCase{"LettersOutsideAnsi",
                                 Fields("C:\\nuvra\\Ωmega\\łódź€Š’.exe", LinkTargetKind::kFile,
                                        "C:\\nuvra\\Ωmega", "C:\\nuvra\\Ωmega\\łódź€Š’.exe", 0),
                                 "Local path",
                                 "C:\\nuvra\\?mega\\?\xF3"
                                 "d?\x80\x8A\x92.exe",
                                 0x1, 0x20},
                      WriterCase{"IconIndex",
                                 Fields("C:\\nuvra\\prog.exe", LinkTargetKind::kFile, "C:\\nuvra",
                                        "C:\\Windows\\System32\\shell32.dll", 21),
                                 "Local path", "C:\\nuvra\\prog.exe", 0x1, 0x20},
                      WriterCase{"NegativeIconIndex",
                                 Fields("C:\\nuvra\\prog.exe", LinkTargetKind::kFile, "C:\\nuvra",
                                        "C:\\nuvra\\risorse.dll", -107),
                                 "Local path", "C:\\nuvra\\prog.exe", 0x1, 0x20},
                      WriterCase{
                          "NetworkFile",
                          Fields("\\\\server\\dati\\nuvra\\più.exe", LinkTargetKind::kFile,
                                 "\\\\server\\dati\\nuvra", "\\\\server\\dati\\nuvra\\più.exe", 0),
                          "Network path", "\\\\server\\dati", 0x2, 0x20}),
    [](const auto& info) { return std::string(info.param.name); });

// With nothing below the share, the base holds the entire target and both suffixes are present but
// empty.
TEST(LnkWriter, ANetworkShareItselfHasAnEmptySuffix) {
  std::string bytes;
  ASSERT_TRUE(
      formats::BuildLnkFile(Fields("\\\\server\\dati", LinkTargetKind::kFolder, "", "", 0), &bytes)
          .ok());
  const ParsedLink link = LinkReader(bytes).Parse();
  ASSERT_EQ(link.error, "");
  EXPECT_EQ(link.ansi_base_path, "\\\\server\\dati");
  EXPECT_EQ(link.base_path, "\\\\server\\dati");
  EXPECT_EQ(link.suffix, "");
  EXPECT_EQ(link.ansi_suffix, "");
}

// lnkinfo decodes surrogate pairs wrongly, so this one is read here only.
TEST(LnkWriter, KeepsCharactersBeyondTheBasicPlane) {
  std::string bytes;
  ASSERT_TRUE(formats::BuildLnkFile(
                  Fields("C:\\x\\😀.exe", LinkTargetKind::kFile, "C:\\x", "C:\\x\\😀.exe", 0), &bytes)
                  .ok());
  const ParsedLink link = LinkReader(bytes).Parse();
  ASSERT_EQ(link.error, "");
  EXPECT_EQ(link.base_path, "C:\\x\\😀.exe");
  // The two surrogate halves stand for one character, so the ANSI copy has one '?' and not two.
  EXPECT_EQ(link.ansi_base_path, "C:\\x\\?.exe");
  EXPECT_EQ(link.icon_location, "C:\\x\\😀.exe");
  // Stored as the pair D83D DE00.
  EXPECT_NE(bytes.find(std::string("\x3D\xD8\x00\xDE", 4)), std::string::npos);
}

TEST(LnkWriter, LeavesOutAnEmptyWorkingFolderAndIcon) {
  std::string bytes;
  ASSERT_TRUE(
      formats::BuildLnkFile(Fields("C:\\nuvra\\prog.exe", LinkTargetKind::kFile, "", "", 0), &bytes)
          .ok());
  const ParsedLink link = LinkReader(bytes).Parse();
  ASSERT_EQ(link.error, "");
  // An empty string is left out along with its flag bit, not stored with length zero; only the
  // link information and Unicode bits remain.
  EXPECT_EQ(link.flags, 0x02u | 0x80u);
  EXPECT_EQ(link.ansi_base_path, "C:\\nuvra\\prog.exe");
}

// Styles 1, 3 and 7 are stored unchanged, while others, such as 0, 2 or -1, become 1. The number
// is taken straight from the bytes, so the result does not depend on the reader.
TEST(LnkWriter, WritesTheShowCommandAtOffset0x3C) {
  const struct {
    int window_style;
    std::uint32_t show_command;
  } cases[] = {{1, 1}, {3, 3}, {7, 7}, {0, 1}, {2, 1}, {5, 1}, {-1, 1}};
  for (const auto& c : cases) {
    LnkFields fields = Fields("C:\\nuvra\\prog.exe", LinkTargetKind::kFile, "C:\\nuvra", "", 0);
    fields.show_command = c.window_style;
    std::string bytes;
    ASSERT_TRUE(formats::BuildLnkFile(fields, &bytes).ok());
    // The field covers 0x3C to 0x3F, so 0x40 bytes must exist before it is indexed.
    ASSERT_GE(bytes.size(), 0x40u);
    const std::uint32_t stored = static_cast<unsigned char>(bytes[0x3C]) |
                                 static_cast<unsigned char>(bytes[0x3D]) << 8 |
                                 static_cast<unsigned char>(bytes[0x3E]) << 16 |
                                 static_cast<unsigned char>(bytes[0x3F]) << 24;
    EXPECT_EQ(stored, c.show_command) << "window style " << c.window_style;
  }
}

TEST(LnkWriter, RefusesWhatAShortcutCannotHold) {
  const std::string longest = "C:\\" + std::string(256, 'a');  // 259 units
  const struct {
    const char* what;
    std::string target;
    std::string working;
    std::string icon;
    bool ok;
  } cases[] = {
      {"no target", "", "", "", false},
      {"relative target", "nuvra\\prog.exe", "", "", false},
      {"drive-relative target", "C:prog.exe", "", "", false},
      {"server without share", "\\\\server", "", "", false},
      {"empty share", "\\\\server\\", "", "", false},
      {"empty server", "\\\\\\dati\\x.exe", "", "", false},
      {"device path", "\\\\?\\C:\\x.exe", "", "", false},
      {"invalid UTF-8 target", "C:\\\xFF.exe", "", "", false},
      {"overlong UTF-8", "C:\\\xC0\xAF.exe", "", "", false},
      {"encoded surrogate", "C:\\\xED\xA0\x80.exe", "", "", false},
      {"truncated UTF-8", "C:\\citt\xC3", "", "", false},
      {"NUL in target", std::string("C:\\a\0b.exe", 10), "", "", false},
      {"invalid UTF-8 working folder", "C:\\a.exe", "C:\\\xE0", "", false},
      {"invalid UTF-8 icon", "C:\\a.exe", "", "C:\\\x80", false},
      {"longest path", longest, longest, longest, true},
      {"target too long", longest + "a", "", "", false},
      {"surrogate pair counts twice", "C:\\" + std::string(255, 'a') + "😀", "", "", false},
      {"network target too long", "\\\\s\\d\\" + std::string(254, 'a'), "", "", false},
      {"working folder too long", "C:\\a.exe", longest + "a", "", false},
      {"icon path too long", "C:\\a.exe", "", longest + "a", false},
  };
  for (const auto& c : cases) {
    LnkFields fields = Fields("", LinkTargetKind::kFile, "", "", 0);
    // Assigned as std::string so that the NUL inside one of the targets survives.
    fields.target_path = c.target;
    fields.working_directory = c.working;
    fields.icon_path = c.icon;
    // A recognisable value, to show below that a refused call leaves the caller's output alone.
    std::string bytes = "untouched";
    const platform::Status status = formats::BuildLnkFile(fields, &bytes);
    EXPECT_EQ(status.ok(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(LinkReader(bytes).Parse().error, "") << c.what;
    } else {
      EXPECT_FALSE(status.reason().empty()) << c.what;
      EXPECT_EQ(bytes, "untouched") << c.what;
    }
  }
}

// Digits after the last comma count, with an optional space or sign before them and any text after
// them ignored. A missing or unreadable number gives 0, and one outside the 32-bit range is
// clamped to the nearest limit. The lowest limit is written as -2147483647 - 1 because 2147483648
// does not fit an int.
TEST(SplitIconLocation, TakesTheNumberAfterTheLastComma) {
  const struct {
    const char* text;
    const char* path;
    std::int32_t index;
  } cases[] = {
      {"C:\\nuvra\\prog.exe,0", "C:\\nuvra\\prog.exe", 0},
      {"C:\\nuvra\\prog.exe,12", "C:\\nuvra\\prog.exe", 12},
      {"C:\\a,b\\icone.dll,3", "C:\\a,b\\icone.dll", 3},
      {"C:\\nuvra\\prog.exe", "C:\\nuvra\\prog.exe", 0},
      {"C:\\nuvra\\prog.exe,", "C:\\nuvra\\prog.exe", 0},
      {"C:\\nuvra\\prog.exe, 5", "C:\\nuvra\\prog.exe", 5},
      {"C:\\nuvra\\prog.exe,-7", "C:\\nuvra\\prog.exe", -7},
      {"C:\\nuvra\\prog.exe,+4", "C:\\nuvra\\prog.exe", 4},
      {"C:\\nuvra\\prog.exe,12abc", "C:\\nuvra\\prog.exe", 12},
      {"C:\\nuvra\\prog.exe,abc", "C:\\nuvra\\prog.exe", 0},
      {"C:\\nuvra\\prog.exe,99999999999", "C:\\nuvra\\prog.exe", 2147483647},
      {"C:\\nuvra\\prog.exe,-99999999999", "C:\\nuvra\\prog.exe", -2147483647 - 1},
      {",4", "", 4},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    // Both outputs start with stale values, so a case that expects "" or 0 passes only if the
    // function really writes them.
    std::string path = "old";
    std::int32_t index = 99;
    formats::SplitIconLocation(c.text, &path, &index);
    EXPECT_EQ(path, c.path) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
  }
}

// --- Saving through the file system --------------------------------------------

struct SaveCase {
  const char* name;
  const char* target;  // relative to the test folder
  // Appended to the target to form the icon location; an empty one covers a location with no index
  // at all.
  const char* icon_suffix;
  int window_style;
  // Expected from what is on disk: 0x20 for a file, 0x10 for a folder, 0 if the target does not
  // exist.
  std::uint32_t attributes;
  std::int32_t icon_index;
  std::uint32_t show_command;
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveShellLinkTest : public LinkFolder, public ::testing::WithParamInterface<SaveCase> {
 protected:
  // The targets have to exist before a shortcut is saved, since the expected attributes depend on
  // them. The target manca.exe is deliberately not created.
  void SetUp() override {
    LinkFolder::SetUp();
    fs::create_directories(Host("Cartella"));
    fs::create_directories(Host("Perché"));
    WriteHostFile(Host("Cartella/prog.exe"), "MZ");
    WriteHostFile(Host("Perché/città.exe"), "MZ");
  }
};

TEST_P(SaveShellLinkTest, SavesTheShortcutProperties) {
  const SaveCase& c = GetParam();
  const std::string target = Win(c.target);
  // The parent folder of the target, cut at its last backslash: C:\nuvra\Cartella for
  // C:\nuvra\Cartella\prog.exe.
  const std::string working = target.substr(0, target.rfind('\\'));
  platform::ShellLink shortcut;
  shortcut.target_path = target;
  shortcut.working_directory = working;
  shortcut.window_style = c.window_style;
  shortcut.icon_location = target + c.icon_suffix;
  const platform::Status status = platform::SaveShellLink(shortcut, Win("collegamento.lnk"));
  ASSERT_TRUE(status.ok()) << status.reason();

  const std::string bytes = ReadHostFile(Host("collegamento.lnk"));
  const ParsedLink link = LinkReader(bytes).Parse();
  ASSERT_EQ(link.error, "");
  EXPECT_EQ(link.base_path, target);
  EXPECT_EQ(link.attributes, c.attributes);
  EXPECT_EQ(link.icon_index, c.icon_index);
  EXPECT_EQ(link.show_command, c.show_command);
  // Only the shortcut and the fixture's own entries: no temporary file left.
  EXPECT_EQ(Entries(), (std::set<std::string>{"Cartella", "Perché", "collegamento.lnk"}));

  NUVRA_REQUIRE(HaveLnkinfo(), "lnkinfo is not installed");
  auto info = Lnkinfo(Host("collegamento.lnk"));
  EXPECT_EQ(info["Local path"], target);
  EXPECT_EQ(info["Working directory"], working);
  EXPECT_EQ(info["Icon location"], target);
  EXPECT_EQ(info["Icon index"], std::to_string(c.icon_index));
  EXPECT_EQ(info["File attribute flags"], Hex32(c.attributes));
}

// MissingTarget shows that saving succeeds for a target that isn't there, only with attributes 0.
// IconIndexAndMaximized uses values other than the usual 0 and 1, so a field left at a default
// would be noticed.
INSTANTIATE_TEST_SUITE_P(
    Targets, SaveShellLinkTest,
    ::testing::Values(SaveCase{"File", "Cartella/prog.exe", ",0", 1, 0x20, 0, 1},
                      SaveCase{"Folder", "Cartella", ",0", 1, 0x10, 0, 1},
                      SaveCase{"AccentedNames", "Perché/città.exe", ",0", 1, 0x20, 0, 1},
                      SaveCase{"MissingTarget", "Cartella/manca.exe", ",0", 1, 0, 0, 1},
                      SaveCase{"IconIndexAndMaximized", "Cartella/prog.exe", ",2", 3, 0x20, 2, 3},
                      SaveCase{"NoIconIndex", "Cartella/prog.exe", "", 1, 0x20, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A separate fixture for tests without parameters; it starts with an empty folder, so each test
// creates just the files it needs.
class SaveShellLink : public LinkFolder {};

// Host paths are given for the target, working folder, icon and the shortcut itself. The first
// three must be stored as C:\nuvra\..., and the icon's ",1" must still be split off as the index.
TEST_F(SaveShellLink, RecordsHostPathsInWindowsForm) {
  fs::create_directories(Host("Cartella"));
  WriteHostFile(Host("Cartella/prog.exe"), "MZ");
  platform::ShellLink shortcut;
  shortcut.target_path = Host("Cartella/prog.exe");
  shortcut.working_directory = Host("Cartella");
  shortcut.icon_location = Host("Cartella/prog.exe") + ",1";
  ASSERT_TRUE(platform::SaveShellLink(shortcut, Host("prog.exe.lnk")).ok());

  const ParsedLink link = LinkReader(ReadHostFile(Host("prog.exe.lnk"))).Parse();
  ASSERT_EQ(link.error, "");
  EXPECT_EQ(link.base_path, Win("Cartella/prog.exe"));
  EXPECT_EQ(link.working_directory, Win("Cartella"));
  EXPECT_EQ(link.icon_location, Win("Cartella/prog.exe"));
  EXPECT_EQ(link.icon_index, 1);
  EXPECT_EQ(link.attributes, 0x20u);
}

TEST_F(SaveShellLink, ReplacesAnExistingFile) {
  // Much longer than the new shortcut, so if the old file were overwritten without being cut
  // short, the reader would find bytes behind the terminator and fail.
  WriteHostFile(Host("prog.exe.lnk"), std::string(5000, 'x'));
  platform::ShellLink shortcut;
  shortcut.target_path = Win("");
  shortcut.target_path.pop_back();  // C:\\nuvra itself, without a trailing backslash
  shortcut.working_directory = "C:";
  shortcut.icon_location = shortcut.target_path + ",0";
  ASSERT_TRUE(platform::SaveShellLink(shortcut, Win("prog.exe.lnk")).ok());

  const ParsedLink link = LinkReader(ReadHostFile(Host("prog.exe.lnk"))).Parse();
  ASSERT_EQ(link.error, "");
  EXPECT_EQ(link.base_path, shortcut.target_path);
  EXPECT_EQ(link.attributes, 0x10u);
  EXPECT_EQ(Entries(), std::set<std::string>{"prog.exe.lnk"});
}

TEST_F(SaveShellLink, FailsWithoutLeavingAFile) {
  WriteHostFile(Host("prog.exe"), "MZ");
  const struct {
    const char* what;
    std::string target;
    std::string lnk_path;
  } cases[] = {
      {"missing folder", Win("prog.exe"), Win("manca\\prog.exe.lnk")},
      {"relative target", "prog.exe", Win("prog.exe.lnk")},
      {"shortcut path is a folder", Win("prog.exe"), Win("")},
  };
  for (const auto& c : cases) {
    platform::ShellLink shortcut;
    shortcut.target_path = c.target;
    shortcut.icon_location = c.target + ",0";
    const platform::Status status = platform::SaveShellLink(shortcut, c.lnk_path);
    EXPECT_FALSE(status.ok()) << c.what;
    EXPECT_FALSE(status.reason().empty()) << c.what;
    // Checked after each case: neither a shortcut, a temporary file nor the missing folder may
    // have appeared beside prog.exe.
    EXPECT_EQ(Entries(), std::set<std::string>{"prog.exe"}) << c.what;
  }
}

}  // namespace
