// The central directory as our reader tells it, against what it must be and
// against libzip's reading of the same bytes: names in every encoding an
// archive may store (the UTF-8 flag, code page 437, the Unicode path field),
// WinZip AES fields, Unix attributes, and the records that make an archive
// unreadable.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/sandbox.h"
#include "tests/shared/directory_agreement.h"

namespace {

// One entry as it is stored: the bytes of its name, its flags and method,
// its extra field, its Unix mode (0 for an entry made on DOS) and its data,
// stored as it is.
struct Stored {
  Stored(std::string name_bytes, std::uint16_t flag_bits = 0, std::uint16_t method_number = 0,
         std::string extra_field = "", std::uint32_t mode = 0, std::string content = "dati")
      : name(std::move(name_bytes)),
        flags(flag_bits),
        method(method_number),
        extra(std::move(extra_field)),
        unix_mode(mode),
        data(std::move(content)) {}
  std::string name;
  std::uint16_t flags;
  std::uint16_t method;
  std::string extra;
  std::uint32_t unix_mode;
  std::string data;
};

void Put(std::string* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) *out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t Crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A Unicode path field naming `utf8`, for a stored name whose CRC is `crc`.
std::string UnicodePath(const std::string& utf8, std::uint32_t crc, int version = 1) {
  std::string field;
  Put(&field, 0x7075, 2);
  Put(&field, 5 + utf8.size(), 2);
  Put(&field, version, 1);
  Put(&field, crc, 4);
  return field + utf8;
}

// A WinZip AES field: AE-`version`, key strength `strength`, data compressed
// with `method`.
std::string AesField(int version, int strength, int method, std::size_t size = 7) {
  std::string field;
  Put(&field, 0x9901, 2);
  Put(&field, size, 2);
  Put(&field, version, 2);
  field += "AE";
  Put(&field, strength, 1);
  Put(&field, method, 2);
  field.resize(4 + size, '\0');
  return field;
}

std::string Zip(const std::vector<Stored>& entries) {
  std::string file, directory;
  for (const Stored& entry : entries) {
    const std::uint64_t local = file.size();
    auto header = [&](std::string* out, bool central) {
      Put(out, central ? 0x02014b50 : 0x04034b50, 4);
      if (central) Put(out, entry.unix_mode ? 0x031E : 0x0014, 2);  // made by
      Put(out, 20, 2);                                              // needed
      Put(out, entry.flags, 2);
      Put(out, entry.method, 2);
      Put(out, 0x6000, 2);  // time
      Put(out, 0x5A21, 2);  // date
      Put(out, Crc(entry.data), 4);
      Put(out, entry.data.size(), 4);
      Put(out, entry.data.size(), 4);
      Put(out, entry.name.size(), 2);
      Put(out, entry.extra.size(), 2);
      if (central) {
        Put(out, 0, 2);  // comment
        Put(out, 0, 2);  // disk
        Put(out, 0, 2);  // internal attributes
        Put(out, std::uint64_t{entry.unix_mode} << 16, 4);
        Put(out, local, 4);
      }
      *out += entry.name + entry.extra;
    };
    header(&file, false);
    file += entry.data;
    header(&directory, true);
  }
  const std::uint64_t start = file.size();
  file += directory;
  Put(&file, 0x06054b50, 4);
  Put(&file, 0, 4);
  Put(&file, entries.size(), 2);
  Put(&file, entries.size(), 2);
  Put(&file, directory.size(), 4);
  Put(&file, start, 4);
  Put(&file, 0, 2);
  return file;
}

class ZipDirectory : public Sandbox {
 protected:
  // Both took the archive, tell of it alike, and found one entry.
  static ::testing::AssertionResult OneEntryAgreed(const directory_agreement::Readings& readings) {
    if (!readings.ours) return ::testing::AssertionFailure() << "ours: " << readings.ours_reason;
    if (!readings.libzip) return ::testing::AssertionFailure() << "libzip refused it";
    if (!readings.differs.empty()) return ::testing::AssertionFailure() << readings.differs;
    if (readings.directory.entries.size() != 1) {
      return ::testing::AssertionFailure() << readings.directory.entries.size() << " entries";
    }
    return ::testing::AssertionSuccess();
  }
  directory_agreement::Readings Read(const std::vector<Stored>& entries) {
    const auto archive = root_ / "a.zip";
    WriteFile(archive, Zip(entries));
    return directory_agreement::Compare(archive.string());
  }
};

TEST_F(ZipDirectory, NamesAreTheSameUtf8AsLibzipGives) {
  const std::string cafe_cp437 = "caf\x82.txt";
  struct Case {
    const char* label;
    Stored entry;
    std::string name;  // as UTF-8
  };
  const std::vector<Case> cases = {
      {"ascii", {"cartella/file.txt"}, "cartella/file.txt"},
      {"tab and line breaks are ascii", {"a\tb\r\nc"}, "a\tb\r\nc"},
      {"utf-8 without the flag", {"caff\xC3\xA8.txt"}, "caff\xC3\xA8.txt"},
      {"utf-8 with the flag", {"caff\xC3\xA8.txt", 0x0800}, "caff\xC3\xA8.txt"},
      {"four-byte utf-8", {"\xF0\x9F\x98\x80.txt"}, "\xF0\x9F\x98\x80.txt"},
      {"code page 437", {cafe_cp437}, "caf\xC3\xA9.txt"},
      {"code page 437, upper half",
       {"\x80\xB0\xDB\xE1\xFE\xFF"},
       "\xC3\x87\xE2\x96\x91\xE2\x96\x88\xC3\x9F\xE2\x96\xA0\xC2\xA0"},
      {"control codes as their pictures",
       {"a\x01"
        "b\x7F"},
       "a\xE2\x98\xBA"
       "b\xE2\x8C\x82"},
      {"utf-8 cut short at the end", {"ab\xC3"}, "ab\xE2\x94\x9C"},
      {"a lead byte without its follower", {"\xC3(x"}, "\xE2\x94\x9C(x"},
      {"a NUL is a space", {std::string("a.txt\0../x", 10)}, "a.txt ../x"},
      {"a NUL is a space before the encoding is told",
       {std::string("a\n\0\x01\x82", 5)},
       "a\xE2\x97\x99 \xE2\x98\xBA\xC3\xA9"},
      {"a NUL is a space before the encoding is told, ascii", {std::string("a\nb\0", 4)}, "a\nb "},
      {"unicode path field of a name with a NUL",
       {std::string("x\0\x82", 3), 0, 0, UnicodePath("\xC3\xA8", Crc("x \x82"))},
       "\xC3\xA8"},
      {"unicode path field",
       {cafe_cp437, 0, 0, UnicodePath("caff\xC3\xA8.txt", Crc(cafe_cp437))},
       "caff\xC3\xA8.txt"},
      {"unicode path field of another name",
       {cafe_cp437, 0, 0, UnicodePath("altro.txt", Crc("altro.txt"))},
       "caf\xC3\xA9.txt"},
      {"unicode path field not in utf-8",
       {cafe_cp437, 0, 0, UnicodePath("x\x82", Crc(cafe_cp437))},
       "caf\xC3\xA9.txt"},
      {"unicode path field of another version",
       {cafe_cp437, 0, 0, UnicodePath("v2.txt", Crc(cafe_cp437), 2)},
       "caf\xC3\xA9.txt"},
      {"empty unicode path field",
       {cafe_cp437, 0, 0, UnicodePath("", Crc(cafe_cp437))},
       "caf\xC3\xA9.txt"},
      {"unicode path field over an ascii name",
       {"plain.txt", 0x0800, 0, UnicodePath("ren\xC3\xA9.txt", Crc("plain.txt"))},
       "ren\xC3\xA9.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto readings = Read({c.entry});
    ASSERT_TRUE(OneEntryAgreed(readings));
    EXPECT_EQ(readings.directory.entries[0].name, c.name);
  }
}

// UTF-8 is read strictly: bytes that libzip takes for UTF-8 by the lengths
// of their sequences alone refuse the archive when the entry says its name
// is UTF-8, and are read in code page 437 when it does not; a Unicode path
// field of such bytes is left aside. libzip names such an entry otherwise,
// so where libzip reads it the entry is refused.
TEST_F(ZipDirectory, Utf8IsReadStrictly) {
  const std::string slash_overlong = "a\xC0\xAF.txt";
  const struct {
    const char* label;
    std::string bytes;
    std::string cp437;  // the name read in code page 437, as UTF-8
  } cases[] = {
      {"overlong \"/\" in two bytes", slash_overlong, "a\xE2\x94\x94\xC2\xBB.txt"},
      {"overlong \"/\" in three bytes", "a\xE0\x80\xAF", "a\xCE\xB1\xC3\x87\xC2\xBB"},
      {"a surrogate", "\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xE2\x8C\xA0\xC3\x89\xC3\x87\xC3\x87"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto marked = Read({{c.bytes, 0x0800}});
    EXPECT_FALSE(marked.ours);
    EXPECT_NE(marked.ours_reason.find("nome non in UTF-8"), std::string::npos)
        << marked.ours_reason;
    const auto unmarked = Read({{c.bytes}});
    ASSERT_TRUE(unmarked.ours) << unmarked.ours_reason;
    EXPECT_EQ(unmarked.differs, "");
    EXPECT_EQ(unmarked.loose_utf8, 1);
    EXPECT_EQ(unmarked.directory.entries[0].name, c.cp437);
    // The Unicode path field of those bytes is not taken either.
    const auto field = Read({{"x.txt", 0, 0, UnicodePath(c.bytes, Crc("x.txt"))}});
    ASSERT_TRUE(field.ours) << field.ours_reason;
    EXPECT_EQ(field.directory.entries[0].name, "x.txt");
    EXPECT_EQ(field.loose_utf8, 1);
  }
  // Where libzip reads the entry, it is refused: libzip names it otherwise.
  const auto archive = root_ / "a.zip";
  WriteFile(archive, Zip({{slash_overlong}}));
  formats::zip::Directory directory;
  ASSERT_EQ(formats::zip::ReadDirectory(archive.string(), &directory), "");
  std::string reason;
  const formats::zip::ZipArchive zip = formats::zip::OpenArchive(archive.string(), {}, &reason);
  ASSERT_TRUE(zip) << reason;
  EXPECT_NE(formats::zip::SameEntryThroughLibzip(zip.get(), directory.entries[0]), "");
}

TEST_F(ZipDirectory, MethodsEncryptionAndAttributesAgreeWithLibzip) {
  struct Case {
    const char* label;
    Stored entry;
    std::uint16_t encryption;
    int comp_method;
    bool crc_valid;
    std::uint32_t mode;
  };
  const std::string big(40, 'x');
  const std::vector<Case> cases = {
      {"stored", {"a"}, ZIP_EM_NONE, ZIP_CM_STORE, true, 0644},
      {"traditional", {"a", 0x0001}, ZIP_EM_TRAD_PKWARE, ZIP_CM_STORE, true, 0644},
      {"strong encryption", {"a", 0x0041}, ZIP_EM_UNKNOWN, ZIP_CM_STORE, true, 0644},
      {"AE-1, 128 bits", {"a", 0x0001, 99, AesField(1, 1, 8)}, ZIP_EM_AES_128, 8, true, 0644},
      {"AE-2, 192 bits, small",
       {"a", 0x0001, 99, AesField(2, 2, 0)},
       ZIP_EM_AES_192,
       0,
       false,
       0644},
      {"AE-2, 256 bits, 20 bytes or more",
       {"a", 0x0001, 99, AesField(2, 3, 8), 0, big},
       ZIP_EM_AES_256,
       8,
       true,
       0644},
      {"unix executable", {"run.sh", 0, 0, "", 0100755}, ZIP_EM_NONE, 0, true, 0755},
      {"unix private", {"p.txt", 0, 0, "", 0100600}, ZIP_EM_NONE, 0, true, 0644},
      {"unix link", {"l", 0, 0, "", 0120777}, ZIP_EM_NONE, 0, true, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto readings = Read({c.entry});
    ASSERT_TRUE(OneEntryAgreed(readings));
    const auto& entry = readings.directory.entries[0];
    EXPECT_EQ(entry.encryption, c.encryption);
    EXPECT_EQ(entry.comp_method, c.comp_method);
    EXPECT_EQ(entry.crc_valid, c.crc_valid);
    EXPECT_EQ(entry.mode(), c.mode);
    EXPECT_EQ(entry.link, (c.entry.unix_mode & 0170000) == 0120000);
  }
}

// What libzip refuses to open, our reader refuses too: libzip would refuse
// the same archive later, at the entry it reads.
TEST_F(ZipDirectory, RefusesWhatLibzipRefuses) {
  struct Case {
    const char* label;
    Stored entry;
  };
  const std::vector<Case> cases = {
      {"flagged utf-8 that is not", {"caf\x82", 0x0800}},
      {"AES without its field", {"a", 0x0001, 99}},
      {"AES field of version 3", {"a", 0x0001, 99, AesField(3, 3, 8)}},
      {"AES field of strength 4", {"a", 0x0001, 99, AesField(2, 4, 8)}},
      {"AES field too long", {"a", 0x0001, 99, AesField(2, 3, 8, 9)}},
      {"extra field past its end", {"a", 0, 0, std::string("\x01\x02\x09\x00xx", 6)}},
      {"extra field with a loose byte", {"a", 0, 0, std::string("\x0A\x00\x00\x00\x07", 5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto readings = Read({c.entry});
    EXPECT_FALSE(readings.libzip);
    EXPECT_FALSE(readings.ours);
  }
  // Files too short to be archives, an empty one too.
  for (const std::string& bytes :
       {std::string(), std::string("PK\x05\x06"), std::string(21, 'x')}) {
    SCOPED_TRACE(bytes.size());
    const auto archive = root_ / "short.zip";
    WriteFile(archive, bytes);
    const auto readings = directory_agreement::Compare(archive.string());
    EXPECT_FALSE(readings.libzip);
    EXPECT_EQ(readings.ours_reason, "non e' un archivio zip");
  }
  // Zero padding after the last field, as aligning tools leave, is read by both.
  const auto padded = Read({{"a", 0, 0, std::string("\x0A\x00\x00\x00\x00\x00", 6)}});
  EXPECT_TRUE(padded.ours) << padded.ours_reason;
  EXPECT_TRUE(padded.libzip);
}

TEST_F(ZipDirectory, ManyEntriesInDirectoryOrder) {
  std::vector<Stored> entries;
  for (int i = 0; i < 300; ++i) {
    entries.emplace_back(std::string("d")
                             .append(std::to_string(i % 7))
                             .append("/f")
                             .append(std::to_string(i))
                             .append(i % 3 ? ".txt" : "\x82"),
                         0, 0, "", 0, std::string(static_cast<std::size_t>(i % 50), 'z'));
  }
  const auto readings = Read(entries);
  ASSERT_TRUE(readings.ours) << readings.ours_reason;
  ASSERT_TRUE(readings.libzip);
  EXPECT_EQ(readings.differs, "");
  ASSERT_EQ(readings.directory.entries.size(), entries.size());
  EXPECT_EQ(readings.directory.entries[299].index, 299u);
  EXPECT_EQ(readings.directory.entries[299].size, 299u % 50);
}

// The record of an entry, found again by its place alone: records of
// several sizes (extra fields, names of every length) lie before it, the
// places are asked out of order, one twice, and the record found is the
// entry's own. A place past the directory's end is refused.
TEST_F(ZipDirectory, RecordsAreFoundAgainByTheirPlace) {
  std::vector<Stored> entries;
  for (int i = 0; i < 200; ++i) {
    entries.emplace_back(std::string(static_cast<std::size_t>(1 + i % 40), 'n')
                             .append("/")
                             .append(std::to_string(i)),
                         0, 0, i % 3 == 0 ? AesField(2, 3, 0) : std::string(), 0, "x");
  }
  const auto archive = root_ / "a.zip";
  const std::string bytes = Zip(entries);
  WriteFile(archive, bytes);
  formats::zip::CrcOverrides records = {{199, 0, 1}, {0, 0, 2}, {120, 0, 3}, {7, 0, 4}, {7, 0, 5}};
  ASSERT_EQ(formats::zip::FindRecordOffsets(archive.string(), &records), "");
  ASSERT_EQ(records.size(), 5u);
  for (const auto& record : records) {
    SCOPED_TRACE("entry " + std::to_string(record.index));
    const std::string& name = entries[record.index].name;
    ASSERT_LE(record.record_offset + 46 + name.size(), bytes.size());
    EXPECT_EQ(bytes.substr(record.record_offset, 4), std::string("PK\1\2"));
    EXPECT_EQ(bytes.substr(record.record_offset + 46, name.size()), name);
  }
  formats::zip::CrcOverrides beyond = {{3, 0, 0}, {200, 0, 0}};
  EXPECT_NE(formats::zip::FindRecordOffsets(archive.string(), &beyond), "");
}

// The arena the names are kept in: every name read back as it was given,
// whatever came after it, and no two sharing a byte. Names of every length
// between none and the longest a name read from code page 437 comes to
// (65,535 stored bytes, three each), many short ones, and long ones between
// them, so that names fill blocks, straddle their ends and take blocks of
// their own, and short names follow long ones.
TEST(NameArena, KeepsEveryNameWholeAndApart) {
  struct Pattern {
    const char* what;
    std::vector<std::size_t> sizes;  // repeated `times`
    std::size_t times;
  };
  const std::vector<Pattern> patterns = {
      {"many short names", {17}, 100000},
      {"names of every small size", {0, 1, 2, 3, 5, 8, 13, 255, 254, 4095}, 2000},
      {"long names between short ones", {10, 196605, 7, 131073, 131072, 131071, 3}, 6},
      {"a block's worth and one more", {262144, 1, 262145, 0, 262143, 2}, 3},
  };
  for (const Pattern& pattern : patterns) {
    SCOPED_TRACE(pattern.what);
    formats::zip::NameArena arena;
    std::vector<std::string> given;
    std::vector<std::string_view> kept;
    for (std::size_t round = 0; round < pattern.times; ++round) {
      for (const std::size_t size : pattern.sizes) {
        std::string name(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
          name[i] = static_cast<char>('a' + (given.size() * 7 + i) % 26);
        }
        kept.push_back(arena.Add(name));
        given.push_back(std::move(name));
      }
    }
    std::vector<std::pair<const char*, std::size_t>> spans;
    for (std::size_t i = 0; i < given.size(); ++i) {
      ASSERT_EQ(kept[i], given[i]) << "name " << i;
      if (!kept[i].empty()) spans.emplace_back(kept[i].data(), kept[i].size());
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
      ASSERT_LE(spans[i - 1].first + spans[i - 1].second, spans[i].first) << "overlap at " << i;
    }
  }
}

}  // namespace
