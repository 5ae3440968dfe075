// Version resources read without the platform's library: PE files built by
// mingw-w64 (tests/make_pe_fixtures.sh, folder in NUVRA_PE_FIXTURES), damaged
// copies of them, and hand-made version blocks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/module2.h"
#include "formats/pe/pe_version.h"
#include "formats/pe/version_block.h"
#include "platform/version_info.h"
#include "tests/needs.h"
#include "tools/pack_commands.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// An unset variable gives an empty string, because building a std::string from a null pointer is
// undefined. Tests that need the folder assert that this is not empty before they use it.
std::string FixtureDir() {
  const char* dir = std::getenv("NUVRA_PE_FIXTURES");
  return dir ? dir : "";
}

std::string Fixture(const std::string& name) { return FixtureDir() + "/" + name; }

// A file that cannot be opened gives no bytes and no error, so a caller notices it when the
// version resource is not found in them.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the bytes are on file before a
// caller reads them back. Truncating matters too: a short copy would otherwise keep the tail of a
// longer one written before it.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Little-endian read; the caller must make sure that four bytes are there from `at`. The top byte
// is made unsigned before its shift, since a byte of 0x80 or more moved up by 24 does not fit a
// signed int.
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void PutU16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}
// The low half goes first: 0x80000000 is stored as 00 00 00 80.
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  PutU16(b, at, v & 0xFFFF);
  PutU16(b, at + 2, v >> 16);
}

// The text as little-endian 16-bit units, so u"ab" gives 61 00 62 00. No NUL is added: callers
// that build a node append one, and callers that search for a key or a value go without.
Bytes Utf16(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(c & 0xFF);
    out.push_back(c >> 8);
  }
  return out;
}

// Gives a test its own temporary folder, which holds at most one file: copy.exe, overwritten at
// every TextOf call.
class PeFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FixtureDir().empty()) << "NUVRA_PE_FIXTURES names no folder";
    // A writable array, because mkdtemp puts the name it chose over the X's in place.
    char pattern[] = "/tmp/pe_version_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    temp_ = pattern;
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed assertion, and then no folder was made.
    if (temp_.empty()) return;
    // The copy goes first, since rmdir takes an empty folder only. A test that never called TextOf
    // has no copy, and the failed remove does no harm.
    std::remove((temp_ + "/copy.exe").c_str());
    rmdir(temp_.c_str());
  }
  // The ProductVersion text of `bytes`, written to a file and read back.
  std::string TextOf(const Bytes& bytes) {
    WriteFile(temp_ + "/copy.exe", bytes);
    return module2::FileVersionText(temp_ + "/copy.exe");
  }
  std::string temp_;
};

// The locale variables that name the user's languages, set for one scope.
class LocaleScope {
 public:
  // The order here is the order of the values given to the constructor and to Shell: both index
  // them by position, so a list needs four entries, null for a variable to leave unset.
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANG"};
  explicit LocaleScope(const std::vector<const char*>& values) {
    for (std::size_t n = 0; n < std::size(kNames); ++n) {
      const char* value = std::getenv(kNames[n]);
      // The old value is copied before Set runs, because the pointer from getenv may not outlive a
      // change to the environment.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      Set(kNames[n], values[n]);
    }
  }
  // Puts the variables back as they were; one that was not set is removed again, which is not the
  // same as being set to an empty string.
  ~LocaleScope() {
    for (std::size_t n = 0; n < saved_.size(); ++n)
      Set(kNames[n], saved_[n] ? saved_[n]->c_str() : nullptr);
  }
  // The same variables as a prefix of a shell command.
  static std::string Shell(const std::vector<const char*>& values) {
    // Kept apart because env wants its -u options before the assignments. {"C", null, null, null}
    // gives: env -u LC_MESSAGES -u LC_CTYPE -u LANG LC_ALL='C'. Values are quoted but not escaped,
    // so they must not hold a single quote.
    std::string unset, set;
    for (std::size_t n = 0; n < std::size(kNames); ++n) {
      if (values[n]) {
        set += std::string(" ") + kNames[n] + "='" + values[n] + "'";
      } else {
        unset += std::string(" -u ") + kNames[n];
      }
    }
    return "env" + unset + set;
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // One entry for each name in kNames, in the same order; nullopt stands for a variable that was
  // not set.
  std::vector<std::optional<std::string>> saved_;
};

// --- What the updater reads, and what nuvra_pack version prints ---------------

struct FileCase {
  const char* file;
  std::string text;     // FileVersionText
  const char* parsed;   // second line of nuvra_pack version
  bool is_file = true;  // false: nuvra_pack version prints nothing and fails
};

// Used twice: by the parameterised test below and by the comparison under Wine, which matches
// output lines to these rows by position. File names must differ before their first dot, as that
// part becomes the test's name.
const FileCase kFileCases[] = {
    {"plain64.exe", "1.2.3.4", "1.2.3.4"},
    {"plain32.exe", "10.0.2.15", "10.0.2.15"},
    {"lowercase_key.exe", "2.5.0", "2.5.0.0"},
    {"unicode.exe", "1.2.3 \u03B2\U0001F600", "none"},
    {"commas.exe", "1, 0, 0, 1", "none"},
    {"empty_value.exe", "", "none"},
    {"long_value.exe", "1.2.3.4" + std::string(247, 'x'), "none"},
    {"second_translation.exe", "", "none"},
    {"table_order.exe", "3.1.4", "3.1.4.0"},
    {"codepage_fde9.exe", "4.0.0.1", "4.0.0.1"},
    {"empty_translation.exe", "3.0.0", "3.0.0.0"},
    {"short_translation2.exe", "2.0.1", "2.0.1.0"},
    {"short_translation3.exe", "2.0.2", "2.0.2.0"},
    {"no_translation.exe", "", "none"},
    {"two_languages.exe", "6.0.0.2", "6.0.0.2"},  // English (US), the locale being C
    {"german_english.exe", "9.0.0.9", "9.0.0.9"},
    {"version_id2.exe", "", "none"},
    {"byte_length.exe", "5.4.3.2", "5.4.3.2"},
    {"rcdata_only.exe", "", "none"},
    {"no_resources.exe", "", "none"},
    {"not_pe.exe", "", "none"},
    {"folder.exe", "", "none", false},
    {"missing.exe", "", "none", false},
};

// googletest finds this by argument type and prints the file's name for a case, instead of a dump
// of the struct's bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.file; }

class FileVersionTextTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileVersionTextTest, ReadsProductVersionOfFirstTranslation) {
  ASSERT_FALSE(FixtureDir().empty()) << "NUVRA_PE_FIXTURES names no folder";
  const FileCase& c = GetParam();
  const LocaleScope c_locale({"C", nullptr, nullptr, nullptr});  // English (US) first
  EXPECT_EQ(module2::FileVersionText(Fixture(c.file)), c.text);

  ::testing::internal::CaptureStdout();
  // Runs between the start of the capture and GetCapturedStdout, which also ends the capture; that
  // is why each branch calls it exactly once.
  const int code = PackVersion({Fixture(c.file)});
  if (c.is_file) {
    // A file without a version still counts as a success: the output is then an empty line and
    // "none", with exit code 0.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.text + "\n" + c.parsed + "\n");
    EXPECT_EQ(code, 0);
  } else {
    // No version to print: the tool says what to give instead, on stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(code, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FileVersionTextTest, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores, so the name is
                           // cut at the dot: plain64.exe becomes plain64.
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

// A wrong number of files gives 2, apart from the 1 that stands for a path which is no file. The
// names here need not exist.
TEST(PackVersionTest, WantsExactlyOneFile) {
  EXPECT_EQ(PackVersion({}), 2);
  EXPECT_EQ(PackVersion({"a.exe", "b.exe"}), 2);
}

// Walks one block through the query forms: the root's binary value, the translation table, strings
// by path, paths that must not match, and the state left by a failed Load.
TEST_F(PeFixtureTest, AnswersSubBlockQueriesLikeTheVersionLibrary) {
  platform::VersionInfo info;
  ASSERT_TRUE(info.Load(Fixture("plain64.exe")));

  Bytes fixed;
  ASSERT_TRUE(info.QueryBinary("\\", &fixed));
  ASSERT_EQ(fixed.size(), 52u);  // VS_FIXEDFILEINFO
  EXPECT_EQ(U32(fixed, 0), 0xFEEF04BDu);
  EXPECT_EQ(U32(fixed, 8), 0x00010002u);  // FILEVERSION 1,2,3,4
  EXPECT_EQ(U32(fixed, 12), 0x00030004u);

  Bytes translation;
  ASSERT_TRUE(info.QueryBinary("\\VarFileInfo\\Translation", &translation));
  // Two little-endian words, language 0x0409 and code page 0x04B0. Written one after the other in
  // hexadecimal they name the string table queried below, 040904B0.
  EXPECT_EQ(translation, (Bytes{0x09, 0x04, 0xB0, 0x04}));

  std::string text;
  EXPECT_TRUE(info.QueryString("\\stringfileinfo\\040904b0\\COMPANYNAME", &text));
  EXPECT_EQ(text, "Nuvra");
  // Doubled backslashes and one at the end count for nothing, and letter case does not matter
  // either.
  EXPECT_TRUE(info.QueryString("\\\\StringFileInfo\\040904B0\\\\FileVersion\\", &text));
  EXPECT_EQ(text, "1.2.3.4");
  // The start of a key is no match: "Product" must not find ProductName or ProductVersion.
  EXPECT_FALSE(info.QueryString("\\StringFileInfo\\040904B0\\Product", &text));
  // A string has no children, so a path that goes on below it finds nothing.
  EXPECT_FALSE(info.QueryString("\\StringFileInfo\\040904B0\\ProductVersion\\x", &text));
  EXPECT_FALSE(info.QueryBinary("\\StringFileInfo\\041004E4", &translation));

  // A failed Load must also drop the block loaded before: the root query that succeeded above now
  // fails.
  EXPECT_FALSE(info.Load(Fixture("no_resources.exe")));
  EXPECT_FALSE(info.QueryBinary("\\", &fixed));
  EXPECT_FALSE(info.Load(Fixture("folder.exe")));
  EXPECT_FALSE(info.Load(""));
}

TEST_F(PeFixtureTest, LocatesTheBlockInPe32AndPe32Plus) {
  for (const char* name : {"plain32.exe", "plain64.exe"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(Fixture(name));
    const formats::MemoryByteSource source(file.data(), file.size());
    const auto location = formats::LocateVersionResource(source);
    ASSERT_TRUE(location);
    const auto block = formats::ReadVersionBlock(source);
    ASSERT_TRUE(block);
    ASSERT_EQ(block->size(), location->block_size);
    // The block's first word is its own length, so it checks that the location found in the file
    // is really the start of the block, and its size with it.
    EXPECT_EQ(block->at(0) | block->at(1) << 8, static_cast<int>(block->size()));  // wLength
    const Bytes key = Utf16(u"VS_VERSION_INFO");
    // The key follows three 16-bit words (length, value length, type), hence the 6.
    EXPECT_TRUE(std::equal(key.begin(), key.end(), block->begin() + 6));
  }
}

// --- Damaged and hostile files -----------------------------------------------

TEST_F(PeFixtureTest, TruncatedCopiesGiveNothingOrTheWholeText) {
  for (const char* name : {"plain64.exe", "plain32.exe", "short_translation2.exe"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(Fixture(name));
    const formats::MemoryByteSource source(file.data(), file.size());
    const auto location = formats::LocateVersionResource(source);
    ASSERT_TRUE(location);
    // The reference comes from the undamaged fixture, so the test holds whatever version the
    // fixture carries.
    const std::string whole = module2::FileVersionText(Fixture(name));
    ASSERT_FALSE(whole.empty());

    // Every length through the headers and the resource area, a sample elsewhere.
    std::set<std::size_t> lengths;
    for (std::size_t n = 0; n < 1024; ++n) lengths.insert(n);
    // Goes byte by byte from the resource directory to 8 bytes beyond the block, so that cuts just
    // before, at and just after its end are all tried.
    for (std::size_t n = location->directory_offset;
         n <= location->block_offset + location->block_size + 8; ++n) {
      lengths.insert(n);
    }
    for (std::size_t n = 0; n < file.size(); n += 61) lengths.insert(n);
    bool whole_seen = false;
    for (std::size_t n : lengths) {
      // The range above may run past the end of the file, and a copy of that length would read
      // beyond the buffer.
      if (n > file.size()) continue;
      const std::string text = TextOf(Bytes(file.begin(), file.begin() + n));
      ASSERT_TRUE(text.empty() || text == whole) << "length " << n << ": " << text;
      whole_seen |= text == whole;
    }
    // Without this the loop would also pass if every length, long ones included, gave an empty
    // text.
    EXPECT_TRUE(whole_seen);
  }
}

TEST_F(PeFixtureTest, FlippedBytesNeverReadOutside) {
  for (const char* name : {"plain64.exe", "plain32.exe"}) {
    SCOPED_TRACE(name);
    const Bytes file = ReadFile(Fixture(name));
    const formats::MemoryByteSource source(file.data(), file.size());
    const auto location = formats::LocateVersionResource(source);
    ASSERT_TRUE(location);
    const std::string whole = module2::FileVersionText(Fixture(name));
    // The ProductVersion value itself may change into anything; every other
    // damage leaves the text whole, cuts it or loses it.
    const Bytes key = Utf16(u"ProductVersion");
    // Widens the text character by character, which is right for ASCII only; a version made of
    // digits and dots is that.
    const Bytes value = Utf16(std::u16string(whole.begin(), whole.end()));
    const auto key_at = std::search(file.begin(), file.end(), key.begin(), key.end());
    const auto value_at = std::search(key_at, file.end(), value.begin(), value.end());
    // Covers a missing key too: key_at is then the end of the file, and a search of the empty
    // range gives the end again.
    ASSERT_NE(value_at, file.end());
    const std::size_t value_begin = value_at - file.begin();
    const std::size_t value_end = value_begin + value.size() + 2;  // and its NUL

    std::vector<std::size_t> offsets;
    for (std::size_t n = 0; n < 1024; ++n) offsets.push_back(n);
    for (std::size_t n = location->directory_offset;
         n < location->block_offset + location->block_size; ++n) {
      offsets.push_back(n);
    }
    for (std::size_t at : offsets) {
      // All bits, the top bit and the lowest bit: a byte of 0x04 becomes 0xFB, 0x84 and 0x05, so a
      // length or an offset is tried both far off and off by a little.
      for (std::uint8_t mask : {0xFF, 0x80, 0x01}) {
        Bytes damaged = file;
        damaged[at] ^= mask;
        // In memory, through a buffer of the exact size.
        const Bytes exact(damaged.begin(), damaged.end());
        const formats::MemoryByteSource damaged_source(exact.data(), exact.size());
        if (const auto block = formats::ReadVersionBlock(damaged_source)) {
          ASSERT_LE(block->size(), formats::kMaxVersionBlock);
        }
        const std::string text = TextOf(damaged);
        if (at < value_begin || at >= value_end) {
          // An empty text and a cut one such as "1.2." are beginnings of the whole and pass; a
          // text with anything else in it fails.
          ASSERT_TRUE(whole.starts_with(text))
              << "offset " << at << " mask " << int{mask} << ": " << text;
        }
      }
    }
  }
}

// The place a patch's offset counts from; the test turns it into a file offset by following the
// resource tree of the fixture.
enum class Field { kFile, kRoot, kTypeEntry, kNames, kLanguages, kDataEntry, kBlock };

// One number overwritten in a copy of plain64.exe, and the text that must then be read; an empty
// text means that no version is found.
struct Patch {
  const char* what;
  Field base;
  std::size_t offset;
  int width;  // 2 or 4
  std::uint32_t value;
  const char* text;
};

// Offsets into plain64.exe (PE32+, the signature at 0x80, the optional header
// 24 bytes after it), or into the parts of its resource tree.
const Patch kPatches[] = {
    {"e_lfanew far past the end", Field::kFile, 0x3C, 4, 0xFFFFFFF0, ""},
    {"no MZ", Field::kFile, 0, 2, 0x4D4E, ""},
    {"sixty-five thousand sections", Field::kFile, 0x86, 2, 0xFFFF, ""},
    {"no optional header", Field::kFile, 0x94, 2, 0, ""},
    {"unknown optional header magic", Field::kFile, 0x98, 2, 0x107, ""},
    {"two data directories", Field::kFile, 0x98 + 108, 4, 2, ""},
    {"resource RVA in no section", Field::kFile, 0x98 + 112 + 16, 4, 0x7FFFFFF0, ""},
    {"all root entries named", Field::kRoot, 12, 2, 0xFFFF, ""},
    {"version type points back to the root", Field::kTypeEntry, 4, 4, 0x80000000, ""},
    {"version type leads to data", Field::kTypeEntry, 4, 4, 0, ""},
    {"name entry points at itself", Field::kNames, 16 + 4, 4, 0x80000000, ""},
    {"version name 2", Field::kNames, 16, 4, 2, ""},
    {"language entry leads to a directory", Field::kLanguages, 16 + 4, 4, 0x80000000, ""},
    {"no language entries", Field::kLanguages, 14, 2, 0, ""},
    {"data RVA wraps around", Field::kDataEntry, 0, 4, 0xFFFFFFF0, ""},
    {"data size zero", Field::kDataEntry, 4, 4, 0, ""},
    {"data size four gigabytes", Field::kDataEntry, 4, 4, 0xFFFFFFFF, ""},
    {"data size six", Field::kDataEntry, 4, 4, 6, ""},
    {"root longer than the block", Field::kBlock, 0, 2, 0xFFFF, "1.2.3.4"},
    {"root of four bytes", Field::kBlock, 0, 2, 4, ""},
    {"root of zero bytes", Field::kBlock, 0, 2, 0, ""},
};

TEST_F(PeFixtureTest, HostileHeadersAndDirectories) {
  const Bytes file = ReadFile(Fixture("plain64.exe"));
  const formats::MemoryByteSource source(file.data(), file.size());
  const auto location = formats::LocateVersionResource(source);
  ASSERT_TRUE(location);
  // The kFile offsets are written out for a signature at 0x80. A fixture built with another layout
  // stops here, before the patches land on other fields.
  ASSERT_EQ(U32(file, 0x3C), 0x80u);
  // The tree's parts, followed from the root as the reader does.
  const std::size_t root = location->directory_offset;
  // A resource directory has a 16-byte header and then entries of 8 bytes, an id and an offset.
  // The loop looks for id 16, the version type, and is sure to end because the resource was
  // located above.
  std::size_t type_entry = root + 16;
  while (U32(file, type_entry) != 16) type_entry += 8;
  // The top bit of an entry's offset marks a subdirectory; the other 31 bits count from the root
  // of the tree, not from the directory that holds the entry.
  const std::size_t names = root + (U32(file, type_entry + 4) & 0x7FFFFFFF);
  // The patches at offset 16 of this directory expect its first entry to be version name 1.
  ASSERT_EQ(U32(file, names + 16), 1u);
  const std::size_t languages = root + (U32(file, names + 16 + 4) & 0x7FFFFFFF);

  for (const Patch& p : kPatches) {
    SCOPED_TRACE(p.what);
    std::size_t at = p.offset;
    switch (p.base) {
      case Field::kFile:
        break;
      case Field::kRoot:
        at += root;
        break;
      case Field::kTypeEntry:
        at += type_entry;
        break;
      case Field::kNames:
        at += names;
        break;
      case Field::kLanguages:
        at += languages;
        break;
      case Field::kDataEntry:
        at += location->data_entry_offset;
        break;
      case Field::kBlock:
        at += location->block_offset;
        break;
    }
    Bytes damaged = file;
    // A copy, as one row is completed here: for a name directory 0x30 bytes past the root,
    // 0x80000000 becomes 0x80000030. The type and language rows keep their 0x80000000, whose
    // offset 0 is the root itself.
    std::uint32_t value = p.value;
    // Self-references are relative to the tree's root.
    if (p.base == Field::kNames && value == 0x80000000) value |= names - root;
    if (p.width == 2) {
      PutU16(damaged, at, static_cast<std::uint16_t>(value));
    } else {
      PutU32(damaged, at, value);
    }
    EXPECT_EQ(TextOf(damaged), p.text);
  }
}

// --- Hand-made version blocks -------------------------------------------------

struct Node {
  std::u16string key;
  // 1 for text, 0 for binary; it also decides the unit of the default value length.
  std::uint16_t type = 1;
  Bytes value;
  // Set by hand to make a header that disagrees with the bytes that follow it, as `length` below
  // does for the whole node.
  int value_length = -1;  // wValueLength; by default from the value
  std::vector<Node> children;
  int length = -1;  // wLength; by default the node's real length
};

// Builds the node front to back and fills in the six header bytes last, when the size is known.
// Text(u"V", u"1") takes 6 bytes of header and 4 of key, is padded from 10 to 12, and with 4 bytes
// of value is 16 long, its value length being 2.
Bytes Encode(const Node& node) {
  Bytes out(6);
  const Bytes key = Utf16(node.key + u'\0');
  out.insert(out.end(), key.begin(), key.end());
  out.resize((out.size() + 3) & ~3u);
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const Node& child : node.children) {
    // Padding goes before a child and so belongs to the parent's length, not to that of the child
    // before it. Since every child starts at a multiple of 4, its own inner padding stays right
    // once it is inserted.
    out.resize((out.size() + 3) & ~3u);
    const Bytes encoded = Encode(child);
    out.insert(out.end(), encoded.begin(), encoded.end());
  }
  // Text counts in 16-bit characters and binary in bytes, unless the node carries a length of its
  // own.
  const int value_length = node.value_length >= 0 ? node.value_length
                           : node.type == 1       ? static_cast<int>(node.value.size() / 2)
                                                  : static_cast<int>(node.value.size());
  PutU16(out, 0, static_cast<std::uint16_t>(node.length >= 0 ? node.length : out.size()));
  PutU16(out, 2, static_cast<std::uint16_t>(value_length));
  PutU16(out, 4, node.type);
  return out;
}

Node MakeNode(std::u16string key, std::uint16_t type, Bytes value,
              std::vector<Node> children = {}) {
  return Node{std::move(key), type, std::move(value), -1, std::move(children), -1};
}

// The NUL is part of the value and of its length: "5.6" takes 8 bytes and has a value length of 4.
Node Text(std::u16string key, std::u16string text) {
  return MakeNode(std::move(key), 1, Utf16(text + u'\0'));
}

// Wraps the strings in the levels that kPath goes through. The four bytes of the root's value are
// there for RootAndPathForms to read back.
Node Root(std::vector<Node> strings) {
  Node table = MakeNode(u"040904B0", 1, {}, std::move(strings));
  Node file_info = MakeNode(u"StringFileInfo", 1, {}, {table});
  return MakeNode(u"VS_VERSION_INFO", 0, Bytes{1, 2, 3, 4}, {file_info});
}

// Keeps apart a string that is not found, nullopt, and one that is found but empty, which the
// "empty value" case relies on.
std::optional<std::string> Query(const Bytes& block, const std::string& sub_block) {
  const Bytes exact(block.begin(), block.end());
  std::string text;
  if (!formats::QueryVersionString(exact, sub_block, &text)) return std::nullopt;
  return text;
}

const std::string kPath = "\\StringFileInfo\\040904B0\\";

struct TextCase {
  const char* what;
  Node node;
  std::optional<std::string> text;
};

TEST(VersionBlockTest, TextValues) {
  // Claims 500 characters where the node has 4; reading has to stop at the node's end.
  Node overlong = Text(u"V", u"5.6");
  overlong.value_length = 500;
  // 8 is the size of "5.6" and its NUL in bytes, where the field should count 4 characters; the
  // NUL still ends the text.
  Node in_bytes = Text(u"V", u"5.6");
  in_bytes.value_length = 8;
  // Stored as binary and without a NUL, so the text ends where the value does.
  const Node binary = MakeNode(u"V", 0, Utf16(u"ab"));
  const TextCase cases[] = {
      {"plain", Text(u"V", u"1.0"), "1.0"},
      {"key ignoring case", Text(u"v", u"1.0"), "1.0"},
      {"longer key", Text(u"VV", u"1.0"), std::nullopt},
      {"stops at the first NUL", Text(u"V", std::u16string(u"1.2\0junk", 8)), "1.2"},
      {"surrogate pair", Text(u"V", u"x\U0001F600"), "x\xF0\x9F\x98\x80"},
      {"lone high surrogate",
       Text(u"V",
            u"\xD83D"
            u"A"),
       "\xEF\xBF\xBD"
       "A"},
      {"lone low surrogate", Text(u"V", u"\xDE00"), "\xEF\xBF\xBD"},
      {"high surrogate last", Text(u"V", u"1\xD83D"), "1\xEF\xBF\xBD"},
      {"Latin and BMP", Text(u"V", u"\u00E8\u20AC"), "\xC3\xA8\xE2\x82\xAC"},
      {"empty value", MakeNode(u"V", 1, {}), ""},
      {"length past the node", overlong, "5.6"},
      {"length in bytes", in_bytes, "5.6"},
      {"binary value", binary, "ab"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A sibling stands before the node under test, so the lookup has to step over it by its length
    // to get there.
    EXPECT_EQ(Query(Encode(Root({Text(u"A", u"a"), c.node})), kPath + "V"), c.text);
  }
}

// A child whose length cannot be right ends the search among its siblings. The nodes keep their
// real bytes and have just the length changed, so "V" sits intact behind them and must still not
// be found.
TEST(VersionBlockTest, ChildrenThatEndTheWalk) {
  // A length of zero would leave the walk at the same child for ever.
  Node zero = Text(u"Z", u"0");
  zero.length = 0;
  // 0x400 reaches beyond the table that holds the child.
  Node past = Text(u"P", u"0");
  past.length = 0x400;
  // Four bytes are fewer than the header's six.
  Node short_header = Text(u"S", u"0");
  short_header.length = 4;
  EXPECT_EQ(Query(Encode(Root({zero, Text(u"V", u"1")})), kPath + "V"), std::nullopt);
  EXPECT_EQ(Query(Encode(Root({past, Text(u"V", u"1")})), kPath + "V"), std::nullopt);
  EXPECT_EQ(Query(Encode(Root({short_header, Text(u"V", u"1")})), kPath + "V"), std::nullopt);
  // The counterpart with a sound sibling: here the walk does get to "V".
  EXPECT_EQ(Query(Encode(Root({Text(u"A", u"0"), Text(u"V", u"1")})), kPath + "V"), "1");

  // A key without its NUL inside the node.
  Bytes unterminated = Encode(Root({Text(u"V", u"1")}));
  // Leaves the header and four characters of the key, "VS_V". The length is then set to these 14
  // bytes, so that the missing NUL is what the lookup meets, not a root longer than its buffer.
  unterminated.resize(6 + 8);
  PutU16(unterminated, 0, static_cast<std::uint16_t>(unterminated.size()));
  EXPECT_EQ(Query(unterminated, "\\"), std::nullopt);
}

TEST(VersionBlockTest, RootAndPathForms) {
  const Bytes block = Encode(Root({Text(u"ProductVersion", u"1.0")}));
  for (const char* path : {"\\", "", "\\\\"}) {
    SCOPED_TRACE(path);
    Bytes value;
    ASSERT_TRUE(formats::QueryVersionBinary(block, path, &value));
    EXPECT_EQ(value, (Bytes{1, 2, 3, 4}));
  }
  // The leading backslash may be left out, and letter case is ignored at each level.
  EXPECT_EQ(Query(block, "StringFileInfo\\040904b0\\productversion"), "1.0");
  EXPECT_EQ(Query(block, "\\StringFileInfo\\\xC3\xA8"), std::nullopt);
  // These bytes are not valid UTF-8; such a key is simply not found.
  EXPECT_EQ(Query(block, "\\StringFileInfo\\\xFF\xFE"), std::nullopt);
}

TEST(VersionBlockTest, TruncatedBlocksFindTheValueWholeOrNotAtAll) {
  const Bytes block = Encode(Root({Text(u"A", u"a"), Text(u"ProductVersion", u"1.2.3.4")}));
  // Runs from the empty block to the full one, both included.
  for (std::size_t n = 0; n <= block.size(); ++n) {
    const auto text = Query(Bytes(block.begin(), block.begin() + n), kPath + "ProductVersion");
    ASSERT_TRUE(!text || *text == "1.2.3.4") << n;
    if (n == block.size()) {
      // The full block has to give the text, or the loop would pass without having found it once.
      EXPECT_EQ(text, "1.2.3.4");
    }
  }
}

// --- Resources in several languages --------------------------------------------

const char* const kLanguageFixtures[] = {"two_languages.exe", "german_english.exe",
                                         "three_languages.exe", "neutral_among_three.exe"};

// Which language's resource is read for the locale variables LC_ALL,
// LC_MESSAGES, LC_CTYPE and LANG: language-neutral, the UI language, the
// locale's language, English (US), the first.
struct LanguageCase {
  // In the order of LocaleScope::kNames, null for a variable that is unset.
  std::vector<const char*> locale;
  std::vector<std::string> texts;  // of kLanguageFixtures, in order
};
const LanguageCase kLanguageCases[] = {
    {{"C", nullptr, nullptr, nullptr}, {"6.0.0.2", "9.0.0.9", "7.0.0.7", "5.0.0.5"}},
    {{nullptr, nullptr, nullptr, nullptr}, {"6.0.0.2", "9.0.0.9", "7.0.0.7", "5.0.0.5"}},
    {{"it_IT.UTF-8", nullptr, nullptr, nullptr}, {"6.0.0.1", "9.0.0.9", "1.0.0.10", "5.0.0.5"}},
    {{nullptr, nullptr, nullptr, "it_IT.UTF-8"}, {"6.0.0.1", "9.0.0.9", "1.0.0.10", "5.0.0.5"}},
    {{nullptr, nullptr, nullptr, "de_DE.UTF-8"}, {"6.0.0.2", "7.0.0.7", "7.0.0.7", "5.0.0.5"}},
    // The UI language comes first, then the locale's.
    {{nullptr, "it_IT.UTF-8", nullptr, "de_DE.UTF-8"},
     {"6.0.0.1", "7.0.0.7", "1.0.0.10", "5.0.0.5"}},
    {{nullptr, "C", nullptr, "it_IT.UTF-8"}, {"6.0.0.2", "9.0.0.9", "1.0.0.10", "5.0.0.5"}},
    {{nullptr, "it_IT.UTF-8", "de_DE.UTF-8", nullptr},
     {"6.0.0.1", "7.0.0.7", "1.0.0.10", "5.0.0.5"}},
    // LC_ALL wins over everything.
    {{"fr_FR.UTF-8", "it_IT.UTF-8", nullptr, "de_DE.UTF-8"},
     {"6.0.0.2", "9.0.0.9", "8.0.0.8", "5.0.0.5"}},
};

// The variables change from row to row within one process, so this also requires that the
// languages are worked out again for each call and not kept from the first.
TEST_F(PeFixtureTest, ResourceLanguageFollowsTheUserLanguages) {
  for (const LanguageCase& c : kLanguageCases) {
    LocaleScope scope(c.locale);
    for (std::size_t n = 0; n < std::size(kLanguageFixtures); ++n) {
      EXPECT_EQ(module2::FileVersionText(Fixture(kLanguageFixtures[n])), c.texts[n])
          << kLanguageFixtures[n] << " with " << LocaleScope::Shell(c.locale);
    }
  }
  // A language without a country stands for its default country.
  LocaleScope scope({nullptr, nullptr, nullptr, "it"});
  EXPECT_EQ(module2::FileVersionText(Fixture("two_languages.exe")), "6.0.0.1");
}

// --- The platform's own version library, under Wine ----------------------------

// The lines verquery.exe prints under Wine for `files`, with the shell
// variables `environment`.
std::vector<std::string> WineProductVersions(const std::string& environment,
                                             const std::vector<std::string>& files) {
  // `environment` comes first because it may be an env command, which takes the assignments after
  // it as its arguments. The single quotes also keep the shell from touching the backslashes in
  // the paths.
  std::string command = environment + " WINEDEBUG=-all WINEPREFIX='" + Fixture("wineprefix") +
                        "' /usr/lib/wine/wine64 '" + Fixture("verquery.exe") + "'";
  for (const std::string& file : files) {
    // Wine's drive Z: is the root of the host's file system, so an absolute path /a/b.exe becomes
    // Z:\a\b.exe.
    std::string windows = "Z:" + file;
    for (char& ch : windows) {
      if (ch == '/') ch = '\\';
    }
    command += " '" + windows + "'";
  }
  command += " 2>/dev/null";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty list stands for failure here and after a bad exit code below; the caller sees it by
  // comparing the number of lines with the number of files.
  if (!pipe) return lines;
  std::string output;
  char buffer[4096];
  // Reads to the end of the output before pclose, so the program is never cut off while it is
  // still writing.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  if (pclose(pipe) != 0) return {};
  // Empty lines are kept, as they stand for files without a version: "a\n\nb\n" gives three
  // entries. Text after the last newline is dropped.
  for (std::size_t from = 0, end; (end = output.find('\n', from)) != std::string::npos;
       from = end + 1) {
    lines.push_back(output.substr(from, end - from));
  }
  return lines;
}

TEST_F(PeFixtureTest, ResourceLanguageAgreesWithTheVersionLibraryUnderWine) {
  if (access("/usr/lib/wine/wine64", X_OK) != 0) GTEST_SKIP() << "no Wine";
  std::vector<std::string> files;
  for (const char* name : kLanguageFixtures) files.push_back(Fixture(name));
  for (const LanguageCase& c : kLanguageCases) {
    // Hands the child the same variables that LocaleScope sets for this process further down, so
    // both readers choose by the same languages. LOCPATH, added for the child alone, tells the C
    // library where to look for locale data.
    const std::string environment = LocaleScope::Shell(c.locale);
    const auto wine =
        WineProductVersions(environment + " LOCPATH='" + Fixture("locales") + "'", files);
    // Has to stop the test on a mismatch, since the loop below indexes `wine` by file.
    ASSERT_EQ(wine.size(), files.size()) << environment;
    LocaleScope scope(c.locale);
    for (std::size_t n = 0; n < files.size(); ++n) {
      EXPECT_EQ(module2::FileVersionText(files[n]), wine[n])
          << kLanguageFixtures[n] << " with " << environment;
    }
  }
}

// Compares the two readers on every file of kFileCases, those that are missing or no PE file
// included. No locale is set here, so both take the one the test was started with.
TEST_F(PeFixtureTest, AgreesWithTheVersionLibraryUnderWine) {
  const char* wine = "/usr/lib/wine/wine64";
  // The message can hold a << of its own because the macro pastes it into a stream expression as
  // it stands.
  NUVRA_REQUIRE(access(wine, X_OK) == 0, "no Wine: " << wine);
  std::string command = "WINEDEBUG=-all WINEPREFIX='" + Fixture("wineprefix") + "' " + wine + " '" +
                        Fixture("verquery.exe") + "'";
  for (const FileCase& c : kFileCases) {
    std::string windows = "Z:" + Fixture(c.file);
    for (char& ch : windows) {
      if (ch == '/') ch = '\\';
    }
    command += " '" + windows + "'";
  }
  command += " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  ASSERT_EQ(pclose(pipe), 0) << output;

  // Start of the line that belongs to the current case. The program must print one line for each
  // file, an empty one when there is no version, or all later cases would be compared with the
  // wrong line.
  std::size_t from = 0;
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.file);
    const auto end = output.find('\n', from);
    ASSERT_NE(end, std::string::npos) << output;
    // Compared with what the reader gives now and not with c.text, which was written down for the
    // C locale.
    EXPECT_EQ(output.substr(from, end - from), module2::FileVersionText(Fixture(c.file)));
    from = end + 1;
  }
}

}  // namespace
