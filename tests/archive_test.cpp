// The archive component against archives written by independent tools (Info-ZIP
// zip, 7-Zip) and hostile or broken archives crafted with Python's zipfile.
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "extraction/archive.h"
#include "formats/zip/winzip_aes.h"
#include "formats/zip/zip_parts.h"
#include "platform/posix/paths.h"
#include "tests/sandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "Qrvzt27";

std::string LoadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void SaveFile(const fs::path& path, const std::string& data, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  chmod(path.c_str(), mode);
}

::testing::AssertionResult Shell(const std::string& command) {
  const int rc = std::system(command.c_str());
  if (rc == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "command failed (" << rc << "): " << command;
}

// Single-quoted for the shell.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Windows(const fs::path& host) { return platform::posix::ToWindowsPath(host.string()); }

// A short stand-in for a file's content, so that a failed comparison of two
// snapshots stays readable.
std::string Digest(const std::string& data) {
  return std::to_string(data.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(data));
}

// Every file and folder under `root`, relative, with a digest of each file.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(item.path(), root).string();
    tree[name] = item.is_directory() ? std::string("<folder>") : Digest(LoadFile(item.path()));
  }
  return tree;
}

std::string PseudoRandom(std::size_t size, std::uint32_t seed) {
  std::string data(size, '\0');
  for (auto& c : data) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return data;
}

std::string ManyLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "riga " + std::to_string(i) + " del file di prova\r\n";
  return text;
}

// Python's zipfile writes names exactly as given, which no archiver does for
// hostile names; it also rewrites bytes of an existing archive.
constexpr const char* kZipTool = R"PY(
import sys, zipfile, struct
cmd = sys.argv[1]
def entry_data(path, name):
    # The entry's record and its local header, and where its data starts.
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
    name_len, extra_len = struct.unpack("<HH", header[26:30])
    return info, header, info.header_offset + 30 + name_len + extra_len
if cmd == "make":
    # make OUT NAME... : one stored entry per name, made on MS-DOS
    with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_STORED) as z:
        for name in sys.argv[3:]:
            info = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
            info.create_system = 0
            info.external_attr = 0x20
            z.writestr(info, "contenuto di " + name)
elif cmd in ("flip", "fliplast"):
    # flip ARCHIVE NAME : inverts one byte in the middle of that entry's data
    # fliplast ARCHIVE NAME : inverts its last byte (for AES, the auth code)
    path, name = sys.argv[2], sys.argv[3]
    info, header, data = entry_data(path, name)
    middle = info.compress_size // 2 if cmd == "flip" else info.compress_size - 1
    with open(path, "r+b") as f:
        f.seek(data + middle)
        b = f.read(1)
        f.seek(data + middle)
        f.write(bytes([b[0] ^ 0xFF]))
elif cmd == "passer":
    # passer ARCHIVE NAME : prints, a line each, eight wrong passwords that
    # pass the one-byte check of that entry's traditional encryption header
    path, name = sys.argv[2], sys.argv[3]
    info, header, data = entry_data(path, name)
    with open(path, "rb") as f:
        f.seek(data)
        sealed = f.read(12)
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    checks = {info.CRC >> 24}
    if info.flag_bits & 0x08:
        checks.add(struct.unpack("<H", header[10:12])[0] >> 8)
    found = 0
    for i in range(100000):
        password = "sbagliata%d" % i
        keys = [0x12345678, 0x23456789, 0x34567890]
        def update(b):
            keys[0] = table[(keys[0] ^ b) & 0xFF] ^ (keys[0] >> 8)
            keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
            keys[2] = table[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8)
        for b in password.encode():
            update(b)
        for b in sealed:
            t = (keys[2] & 0xFFFF) | 2
            plain = b ^ (((t * (t ^ 1)) >> 8) & 0xFF)
            update(plain)
        if plain in checks:
            print(password)
            found += 1
            if found == 8:
                break
)PY";

class ArchiveTest : public Sandbox {
 protected:
  void SetUp() override {
    // Drive C: maps into the sandbox, so that an entry that escaped through
    // "C:" would be seen by a snapshot of it.
    Sandbox::SetUp();
    if (HasFatalFailure()) return;
    src_ = root_ / "src";
    SaveFile(src_ / "nuvraagglist.txt", "a.txt\r\nsetup.exe,1.2.3.4\r\n");
    SaveFile(src_ / "a.txt", "testo breve\n");
    SaveFile(src_ / "setup.exe", "#!/bin/sh\necho ciao\n", 0755);
    // Both bigger than the extraction buffer: one compresses, one does not.
    SaveFile(src_ / "sub/deep/big.txt", ManyLines(20000));
    SaveFile(src_ / "sub/deep/noise.bin", PseudoRandom(150000, 7));
    fs::create_directories(src_ / "empty");
    SaveFile(root_ / "ziptool.py", kZipTool);
    out_ = root_ / "out";
    fs::create_directories(out_);
  }

  ::testing::AssertionResult Pack(const std::string& command_template, const fs::path& archive) {
    std::string command = command_template;
    auto put = [&](const std::string& key, const std::string& value) {
      for (auto at = command.find(key); at != std::string::npos; at = command.find(key)) {
        command.replace(at, key.size(), value);
      }
    };
    put("{out}", Quote(archive.string()));
    put("{pw}", kPassword);
    return Shell("cd " + Quote(src_.string()) + " && " + command + " >/dev/null");
  }

  ::testing::AssertionResult Python(const std::vector<std::string>& args) {
    std::string command = "python3 " + Quote((root_ / "ziptool.py").string());
    for (const auto& arg : args) command.append(" ").append(Quote(arg));
    return Shell(command);
  }

  fs::path src_, out_;
};

struct ToolCase {
  const char* label;
  const char* command;  // run in the source folder; {out} archive, {pw} password
  zip_uint16_t encryption;
  bool deflated;  // the compressible file is deflated (otherwise every file is stored)
  bool zip64;
};

const ToolCase kToolCases[] = {
    {"ZipCryptoDeflated", "zip -q -r -P {pw} {out} .", ZIP_EM_TRAD_PKWARE, true, false},
    {"ZipCryptoStored", "zip -q -r -0 -P {pw} {out} .", ZIP_EM_TRAD_PKWARE, false, false},
    {"ZipCryptoZip64", "zip -q -r -fz -P {pw} {out} .", ZIP_EM_TRAD_PKWARE, true, true},
    {"Aes256Deflated", "7z a -tzip -p{pw} -mem=AES256 {out} .", ZIP_EM_AES_256, true, false},
    {"Aes192Deflated", "7z a -tzip -p{pw} -mem=AES192 {out} .", ZIP_EM_AES_192, true, false},
    {"Aes128Stored", "7z a -tzip -mx=0 -p{pw} -mem=AES128 {out} .", ZIP_EM_AES_128, false, false},
    {"NotEncrypted", "zip -q -r {out} .", ZIP_EM_NONE, true, false},
};

// What the tool wrote is what the case claims, so that a case cannot pass on
// an archive that lacks the feature it is about.
void ExpectArchiveShape(const fs::path& archive, const ToolCase& c) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr) << "libzip error " << error;
  bool saw_folder = false;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st), 0);
    const std::string name = st.name;
    if (name.back() == '/') {
      saw_folder = true;
      continue;
    }
    EXPECT_EQ(st.encryption_method, c.encryption) << name;
    if (name == "sub/deep/big.txt") {
      EXPECT_EQ(st.comp_method, c.deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
    } else if (!c.deflated) {
      EXPECT_EQ(st.comp_method, ZIP_CM_STORE) << name;
    }
  }
  zip_discard(zip);
  EXPECT_TRUE(saw_folder) << "no folder entries";
  const bool has_zip64_end =
      LoadFile(archive).find(std::string("PK\x06\x06", 4)) != std::string::npos;
  EXPECT_EQ(has_zip64_end, c.zip64);
}

TEST_F(ArchiveTest, ExtractsArchivesOfIndependentTools) {
  for (const auto& c : kToolCases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = root_ / (std::string(c.label) + ".zip");
    ASSERT_TRUE(Pack(c.command, archive));
    ExpectArchiveShape(archive, c);

    // Three missing levels: Extract creates them all, and writes nothing else
    // anywhere in the sandbox.
    const std::string label = c.label;
    auto expected = Snapshot(root_);
    for (const std::string& folder : {"out/" + label, "out/" + label + "/new"}) {
      expected[folder] = "<folder>";
    }
    const std::string dest_name = "out/" + label + "/new/dest";
    expected[dest_name] = "<folder>";
    for (const auto& [name, content] : Snapshot(src_)) expected[dest_name + "/" + name] = content;

    extraction::ArchiveExtractor extractor;
    extractor.OptionFlag(true);
    extractor.SetPassword(kPassword);
    ASSERT_TRUE(extractor.Extract(Windows(archive), "*", Windows(root_ / dest_name), "-o"))
        << extractor.last_error().reason;
    EXPECT_EQ(Snapshot(root_), expected);  // every file, folder entries included
  }
}

// The progress counts the bytes of the files as they are written: from 0 to
// the sum of their sizes, never going back, whether the files are new or
// replace older ones.
// Progress counts the entries' data as the archive holds it (compressed and
// encrypted): it only grows, its total never changes, and it ends at the total,
// which the archive's own size bounds.
TEST_F(ArchiveTest, TellsTheProgressInBytesOfTheArchive) {
  const fs::path archive = root_ / "progress.zip";
  ASSERT_TRUE(Pack("7z a -tzip -p{pw} -mem=AES256 {out} .", archive));
  const std::uint64_t archive_size = fs::file_size(archive);
  for (const char* round : {"into an empty folder", "over the same files"}) {
    SCOPED_TRACE(round);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
    extraction::ArchiveExtractor extractor;
    extractor.SetPassword(kPassword);
    extractor.SetProgress(
        [&](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); });
    ASSERT_TRUE(extractor.Extract(Windows(archive), "*", Windows(out_ / "p"), "-o"))
        << extractor.last_error().reason;
    ASSERT_GT(told.size(), 2u);
    const std::uint64_t total = told.front().second;
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, archive_size);
    EXPECT_EQ(told.back(), std::make_pair(total, total));
    for (std::size_t n = 1; n < told.size(); ++n) {
      EXPECT_GE(told[n].first, told[n - 1].first);
      EXPECT_EQ(told[n].second, total);
    }
  }
}

TEST_F(ArchiveTest, PasswordStaysInForceForLaterArchives) {
  const fs::path first = root_ / "first.zip", second = root_ / "second.zip";
  ASSERT_TRUE(Pack("zip -q -r -P {pw} {out} .", first));
  ASSERT_TRUE(Pack("7z a -tzip -p{pw} -mem=AES256 {out} .", second));
  extraction::ArchiveExtractor extractor;
  extractor.SetPassword(kPassword);
  EXPECT_TRUE(extractor.Extract(Windows(first), "*", Windows(out_ / "1"), "-o"));
  EXPECT_TRUE(extractor.Extract(Windows(second), "*", Windows(out_ / "2"), "-o"))
      << extractor.last_error().reason;
  EXPECT_EQ(LoadFile(out_ / "2/a.txt"), "testo breve\n");
}

// A destination that already holds files, for the failure cases: none of them
// may change, and nothing may appear anywhere in the sandbox.
struct Guarded {
  fs::path dest;
  std::map<std::string, std::string> before;
};

Guarded PrepareDestination(const fs::path& root, const fs::path& dest) {
  SaveFile(dest / "a.txt", "vecchio a\n");
  SaveFile(dest / "ok.txt", "vecchio ok\n");
  SaveFile(dest / "sub/deep/big.txt", "vecchio big\n");
  return {dest, Snapshot(root)};
}

// After an extraction that failed on a damaged entry: every file that was
// there is unchanged, nothing appeared outside the destination, and whatever
// appeared inside it is a complete copy of a source file other than the
// damaged one.
void ExpectNothingReplaced(const fs::path& root, const fs::path& src, const Guarded& guard,
                           const std::string& damaged) {
  const auto after = Snapshot(root);
  for (const auto& [name, digest] : guard.before) {
    const auto it = after.find(name);
    EXPECT_TRUE(it != after.end() && it->second == digest) << "changed: " << name;
  }
  const std::string prefix = fs::relative(guard.dest, root).string() + "/";
  for (const auto& [name, digest] : after) {
    if (guard.before.count(name)) continue;
    if (name.rfind(prefix, 0) != 0) {
      ADD_FAILURE() << "written outside the destination: " << name;
      continue;
    }
    const std::string rel = name.substr(prefix.size());
    EXPECT_NE(rel, damaged) << "the damaged entry was written";
    if (digest == "<folder>") {
      EXPECT_TRUE(fs::is_directory(src / rel)) << rel;
    } else {
      EXPECT_EQ(digest, Digest(LoadFile(src / rel))) << rel;
    }
  }
}

TEST_F(ArchiveTest, WrongPasswordChangesNothing) {
  const struct {
    const char* label;
    const char* command;
    // AES tells a wrong password before any data is read; traditional
    // encryption lets one in 256 through to the CRC check.
    bool checked_on_open;
  } cases[] = {
      {"ZipCrypto", "zip -q -r -P {pw} {out} .", false},
      {"ZipCryptoStored", "zip -q -r -0 -P {pw} {out} .", false},
      {"Aes256", "7z a -tzip -p{pw} -mem=AES256 {out} .", true},
      {"Aes128", "7z a -tzip -p{pw} -mem=AES128 {out} .", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = root_ / (std::string(c.label) + ".zip");
    ASSERT_TRUE(Pack(c.command, archive));
    const Guarded guard = PrepareDestination(root_, out_ / c.label);
    for (const char* wrong : {"Qrvzt28", ""}) {
      extraction::ArchiveExtractor extractor;
      extractor.SetPassword(wrong);
      EXPECT_FALSE(extractor.Extract(Windows(archive), "*", Windows(guard.dest), "-o")) << wrong;
      EXPECT_FALSE(extractor.last_error().write_failure);
      EXPECT_EQ(extractor.last_error().path, Windows(archive));
      EXPECT_NE(extractor.last_error().reason.find("password"), std::string::npos)
          << extractor.last_error().reason;
      EXPECT_EQ(Snapshot(root_), guard.before);
      if (c.checked_on_open) {
        // Not even a missing destination is made.
        const fs::path fresh = out_ / "fresh";
        EXPECT_FALSE(extractor.Extract(Windows(archive), "*", Windows(fresh), "-o"));
        EXPECT_FALSE(fs::exists(fresh));
      }
    }
  }
}

TEST_F(ArchiveTest, RefusesUnsafeNamesBeforeWritingAnything) {
  const std::string sandbox = root_.string();
  std::string backslashed = sandbox;
  for (auto& c : backslashed) c = c == '/' ? '\\' : c;
  const std::vector<std::string> hostile = {
      "../evil",
      "..\\evil",
      "a/../../evil",
      "a\\..\\..\\evil",
      "a/..",
      sandbox + "/out/abs_evil",
      backslashed + "\\out\\abs_evil",
      "C:\\evil",
      "C:evil",
      "c:/evil",
      "//server/share/evil",
      "\\\\server\\share\\evil",
      "a/.../evil",
      "sub/NUL.txt",
      "",
  };
  for (const auto& name : hostile) {
    SCOPED_TRACE("entry \"" + name + "\"");
    const fs::path archive = root_ / "hostile.zip";
    fs::remove(archive);
    // A harmless entry first, so that writing before checking would show.
    ASSERT_TRUE(Python({"make", archive.string(), "ok.txt", name, "a.txt"}));
    const fs::path dest = out_ / "dest";
    const Guarded guard = PrepareDestination(root_, dest);

    extraction::ArchiveExtractor extractor;
    extractor.SetPassword(kPassword);
    EXPECT_FALSE(extractor.Extract(Windows(archive), "*", Windows(dest), "-o"));
    EXPECT_FALSE(extractor.last_error().write_failure);
    EXPECT_NE(extractor.last_error().reason.find("non sicuro"), std::string::npos)
        << extractor.last_error().reason;
    EXPECT_EQ(Snapshot(root_), guard.before);

    // Not even a missing destination is created.
    const fs::path fresh = out_ / "fresh";
    EXPECT_FALSE(extractor.Extract(Windows(archive), "*", Windows(fresh), "-o"));
    EXPECT_FALSE(fs::exists(fresh));
  }
}

TEST_F(ArchiveTest, AcceptsHarmlessOddNames) {
  const fs::path archive = root_ / "odd.zip";
  ASSERT_TRUE(Python({"make", archive.string(), "./a/./b.txt", "x\\y.txt", "..ok", "c..d/e"}));
  extraction::ArchiveExtractor extractor;
  ASSERT_TRUE(extractor.Extract(Windows(archive), "*", Windows(out_ / "d"), "-o"))
      << extractor.last_error().reason;
  EXPECT_EQ(LoadFile(out_ / "d/a/b.txt"), "contenuto di ./a/./b.txt");
  EXPECT_EQ(LoadFile(out_ / "d/x/y.txt"), "contenuto di x\\y.txt");
  EXPECT_EQ(LoadFile(out_ / "d/..ok"), "contenuto di ..ok");
  EXPECT_EQ(LoadFile(out_ / "d/c..d/e"), "contenuto di c..d/e");
}

TEST_F(ArchiveTest, BrokenArchivesChangeNothing) {
  const struct {
    const char* label;
    const char* command;  // how the archive is made; empty for none
    const char* damage;   // "flip NAME", "fliplast NAME", "truncate", "text", "" (missing)
  } cases[] = {
      {"StoredCrc", "zip -q -r -0 {out} .", "flip sub/deep/noise.bin"},
      {"DeflatedPlain", "zip -q -r {out} .", "flip sub/deep/big.txt"},
      {"ZipCryptoDeflated", "zip -q -r -P {pw} {out} .", "flip sub/deep/big.txt"},
      {"ZipCryptoStored", "zip -q -r -0 -P {pw} {out} .", "flip sub/deep/big.txt"},
      {"Aes256Auth", "7z a -tzip -p{pw} -mem=AES256 {out} .", "flip sub/deep/big.txt"},
      {"Aes128Stored", "7z a -tzip -mx=0 -p{pw} -mem=AES128 {out} .", "flip sub/deep/noise.bin"},
      // Only the authentication code is wrong: the data itself decrypts.
      {"Aes256StoredAuth", "7z a -tzip -mx=0 -p{pw} -mem=AES256 {out} .",
       "fliplast sub/deep/noise.bin"},
      {"Aes192DeflatedAuth", "7z a -tzip -p{pw} -mem=AES192 {out} .", "fliplast sub/deep/big.txt"},
      {"Truncated", "zip -q -r -P {pw} {out} .", "truncate"},
      {"NotAZip", "", "text"},
      {"Missing", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = root_ / (std::string(c.label) + ".zip");
    if (*c.command) {
      ASSERT_TRUE(Pack(c.command, archive));
    }
    const std::string damage = c.damage;
    if (damage.rfind("flip", 0) == 0) {
      const auto space = damage.find(' ');
      ASSERT_TRUE(Python({damage.substr(0, space), archive.string(), damage.substr(space + 1)}));
    } else if (damage == "truncate") {
      fs::resize_file(archive, fs::file_size(archive) / 2);
    } else if (damage == "text") {
      SaveFile(archive, "questo non e' un archivio zip\n");
    }
    // The destination already holds a.txt, which the archive would replace,
    // and sometimes the damaged entry itself.
    const Guarded guard = PrepareDestination(root_, out_ / c.label);

    extraction::ArchiveExtractor extractor;
    extractor.SetPassword(kPassword);
    EXPECT_FALSE(extractor.Extract(Windows(archive), "*", Windows(guard.dest), "-o"));
    EXPECT_FALSE(extractor.last_error().write_failure);
    EXPECT_EQ(extractor.last_error().path, Windows(archive));
    EXPECT_FALSE(extractor.last_error().reason.empty());
    ExpectNothingReplaced(root_, src_, guard, damage.substr(damage.find(' ') + 1));
  }
}

TEST_F(ArchiveTest, KeepsExecuteBitsOfUnixEntries) {
  SaveFile(src_ / "bin/run.sh", "#!/bin/sh\n", 0755);
  SaveFile(src_ / "bin/owner_only", "x", 0700);
  SaveFile(src_ / "bin/private.txt", "p", 0600);
  const fs::path unix_made = root_ / "unix.zip", dos_made = root_ / "dos.zip";
  ASSERT_TRUE(Pack("zip -q -r -P {pw} {out} bin", unix_made));
  ASSERT_TRUE(Python({"make", dos_made.string(), "bin/dos.exe"}));

  extraction::ArchiveExtractor extractor;
  extractor.SetPassword(kPassword);
  ASSERT_TRUE(extractor.Extract(Windows(unix_made), "*", Windows(out_), "-o"));
  ASSERT_TRUE(extractor.Extract(Windows(dos_made), "*", Windows(out_), "-o"));
  const struct {
    const char* name;
    mode_t mode;
  } expected[] = {
      {"bin/run.sh", 0755},
      {"bin/owner_only", 0744},
      {"bin/private.txt", 0644},
      {"bin/dos.exe", 0644},
  };
  for (const auto& e : expected) {
    struct stat st;
    ASSERT_EQ(stat((out_ / e.name).c_str(), &st), 0) << e.name;
    EXPECT_EQ(st.st_mode & 07777, e.mode) << e.name;
  }
}

TEST_F(ArchiveTest, OverwriteOptionAndMask) {
  const fs::path archive = root_ / "p.zip";
  ASSERT_TRUE(Pack("zip -q -r -P {pw} {out} .", archive));
  extraction::ArchiveExtractor extractor;
  extractor.SetPassword(kPassword);

  SaveFile(out_ / "keep/a.txt", "vecchio\n");
  ASSERT_TRUE(extractor.Extract(Windows(archive), "*", Windows(out_ / "keep"), ""));
  EXPECT_EQ(LoadFile(out_ / "keep/a.txt"), "vecchio\n");
  EXPECT_EQ(LoadFile(out_ / "keep/setup.exe"), LoadFile(src_ / "setup.exe"));
  ASSERT_TRUE(extractor.Extract(Windows(archive), "*", Windows(out_ / "keep"), "-o"));
  EXPECT_EQ(LoadFile(out_ / "keep/a.txt"), "testo breve\n");

  ASSERT_TRUE(extractor.Extract(Windows(archive), "*.TXT", Windows(out_ / "masked"), "-o"));
  const std::map<std::string, std::string> only_text = {
      {"a.txt", Digest(LoadFile(src_ / "a.txt"))},
      {"nuvraagglist.txt", Digest(LoadFile(src_ / "nuvraagglist.txt"))},
      {"sub", "<folder>"},
      {"sub/deep", "<folder>"},
      {"sub/deep/big.txt", Digest(LoadFile(src_ / "sub/deep/big.txt"))},
  };
  EXPECT_EQ(Snapshot(out_ / "masked"), only_text);
  ASSERT_TRUE(extractor.Extract(Windows(archive), "?etup.*", Windows(out_ / "one"), "-o"));
  EXPECT_EQ(Snapshot(out_ / "one").size(), 1u);
  EXPECT_TRUE(fs::exists(out_ / "one/setup.exe"));
}

TEST_F(ArchiveTest, ReportsWhatCouldNotBeWritten) {
  const fs::path archive = root_ / "p.zip";
  ASSERT_TRUE(Pack("zip -q -r -P {pw} {out} .", archive));
  const struct {
    const char* label;
    const char* blocker_file;    // a file made where the archive needs a folder
    const char* blocker_folder;  // a folder made where the archive has a file
    const char* dest;            // under the case's folder
    const char* failing;         // the path reported, under the case's folder
  } cases[] = {
      {"DestinationIsFile", "d", nullptr, "d", "d"},
      {"FolderIsFile", "d/sub", nullptr, "d", "d/sub"},
      {"FileIsFolder", nullptr, "d/a.txt", "d", "d/a.txt"},
      {"ParentIsFile", "d", nullptr, "d/x/y", "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path base = out_ / c.label;
    if (c.blocker_file) SaveFile(base / c.blocker_file, "intralcio");
    if (c.blocker_folder) fs::create_directories(base / c.blocker_folder);
    extraction::ArchiveExtractor extractor;
    extractor.SetPassword(kPassword);
    EXPECT_FALSE(extractor.Extract(Windows(archive), "*", Windows(base / c.dest), "-o"));
    EXPECT_TRUE(extractor.last_error().write_failure);
    EXPECT_EQ(extractor.last_error().path, Windows(base / c.failing));
    EXPECT_FALSE(extractor.last_error().reason.empty());
  }
}

// Many entries written by several workers at once: the guarantees of a
// single writer hold for every number of workers, with both kinds of
// encryption.
TEST_F(ArchiveTest, WorkersKeepEveryGuarantee) {
  for (int i = 0; i < 60; ++i) {
    const std::string n = std::to_string(i);
    if (i % 3 == 0) {
      SaveFile(src_ / ("many/bin" + n + ".dat"), PseudoRandom(40000 + 997 * i, i));
    } else {
      SaveFile(src_ / ("many/t" + n + ".txt"), ManyLines(50 * i + 1));
    }
  }
  SaveFile(src_ / "many/tool.sh", "#!/bin/sh\n", 0755);
  SaveFile(src_ / "many/owner_only", "x", 0700);
  const struct {
    const char* label;
    const char* command;  // both tools record Unix modes
  } archives[] = {
      {"ZipCrypto", "zip -q -r -P {pw} {out} ."},
      {"Aes256", "7z a -tzip -p{pw} -mem=AES256 {out} ."},
  };
  // A file of the archive that the destination already holds, and the entry
  // that is damaged or blocked in the failing cases.
  const std::string replaced = "many/t31.txt", failing = "many/t29.txt";
  for (const auto& a : archives) {
    const fs::path archive = root_ / (std::string(a.label) + ".zip");
    const fs::path damaged = root_ / (std::string(a.label) + "-damaged.zip");
    ASSERT_TRUE(Pack(a.command, archive));
    fs::copy_file(archive, damaged);
    ASSERT_TRUE(Python({"flip", damaged.string(), failing}));
    for (unsigned workers : {1u, 2u, 8u}) {
      const std::string label = std::string(a.label) + "-" + std::to_string(workers);
      SCOPED_TRACE(label);
      extraction::ArchiveExtractor extractor;
      extractor.SetPassword(kPassword);
      extractor.SetWorkers(workers);

      // A damaged entry among many: nothing that was there is replaced, and
      // what was written is complete.
      {
        const fs::path dest = out_ / ("damaged-" + label);
        SaveFile(dest / replaced, "vecchio\n");
        const Guarded guard = PrepareDestination(root_, dest);
        EXPECT_FALSE(extractor.Extract(Windows(damaged), "*", Windows(dest), "-o"));
        EXPECT_FALSE(extractor.last_error().write_failure);
        EXPECT_NE(extractor.last_error().reason.find(failing), std::string::npos)
            << extractor.last_error().reason;
        ExpectNothingReplaced(root_, src_, guard, failing);
      }
      // A new file that cannot be written (a folder stands at its path):
      // the files that replace existing ones come last, so none is replaced.
      {
        const fs::path dest = out_ / ("blocked-" + label);
        SaveFile(dest / replaced, "vecchio\n");
        fs::create_directories(dest / failing);
        const Guarded guard = PrepareDestination(root_, dest);
        EXPECT_FALSE(extractor.Extract(Windows(archive), "*", Windows(dest), "-o"));
        EXPECT_TRUE(extractor.last_error().write_failure);
        EXPECT_EQ(extractor.last_error().path, Windows(dest / failing));
        const auto after = Snapshot(root_);
        for (const auto& [name, digest] : guard.before) {
          const auto it = after.find(name);
          EXPECT_TRUE(it != after.end() && it->second == digest) << "changed: " << name;
        }
      }
      // A sound archive over older copies: every file, its execute bits, and
      // progress reported up to the whole.
      {
        const fs::path dest = out_ / ("sound-" + label);
        SaveFile(dest / replaced, "vecchio\n");
        std::atomic<int> inside{0};
        bool overlapped = false, backwards = false;
        std::uint64_t last = 0, whole = 0;
        int calls = 0;
        extractor.SetProgress([&](std::uint64_t done, std::uint64_t total) {
          if (inside.fetch_add(1) != 0) overlapped = true;
          if (done < last) backwards = true;
          last = done;
          whole = total;
          ++calls;
          inside.fetch_sub(1);
        });
        ASSERT_TRUE(extractor.Extract(Windows(archive), "*", Windows(dest), "-o"))
            << extractor.last_error().reason;
        extractor.SetProgress(nullptr);
        EXPECT_EQ(Snapshot(dest), Snapshot(src_));
        EXPECT_FALSE(overlapped);
        EXPECT_FALSE(backwards);
        EXPECT_GT(calls, 60);
        EXPECT_EQ(last, whole);
        EXPECT_GT(whole, fs::file_size(archive) / 2);
        EXPECT_LT(whole, fs::file_size(archive));
        const struct {
          const char* name;
          mode_t mode;
        } modes[] = {{"many/tool.sh", 0755}, {"many/owner_only", 0744}, {"many/t1.txt", 0644}};
        for (const auto& m : modes) {
          struct stat st;
          ASSERT_EQ(stat((dest / m.name).c_str(), &st), 0) << m.name;
          EXPECT_EQ(st.st_mode & 07777, m.mode) << m.name;
        }
      }
    }
  }
}

// Deflated entries are inflated whole up to a bound and in pieces beyond it:
// encrypted entries on either side of it extract exactly, and are refused
// when damaged, or when a wrong password passes the one-byte check of the
// traditional cipher, with the reason of the cipher.
TEST_F(ArchiveTest, EncryptedEntriesOnBothSidesOfTheWholeInflateBound) {
  const fs::path big = root_ / "big";
  const std::string lines = ManyLines(400000);
  ASSERT_GT(lines.size(), formats::zip::kWholeInflate + 1);
  const struct {
    const char* name;
    std::size_t size;
  } files[] = {
      {"small.txt", 300},
      {"whole.txt", formats::zip::kWholeInflate},
      {"pieces.txt", formats::zip::kWholeInflate + 1},
  };
  for (const auto& f : files) SaveFile(big / f.name, lines.substr(0, f.size));
  const struct {
    const char* label;
    const char* command;  // {name}: the one file packed
    const char* refusal;  // a damaged entry's reason, less " (voce NAME)"
  } tools[] = {
      {"ZipCrypto", "zip -q -P {pw} {out} {name}", "password errata o archivio danneggiato"},
      {"Aes256", "7z a -tzip -p{pw} -mem=AES256 {out} {name}", "archivio danneggiato"},
  };
  for (const auto& t : tools) {
    for (const auto& f : files) {
      const std::string label = std::string(t.label) + "-" + f.name;
      SCOPED_TRACE(label);
      const fs::path archive = root_ / (label + ".zip");
      std::string command = t.command;
      command.replace(command.find("{name}"), 6, f.name);
      command.replace(command.find("{out}"), 5, Quote(archive.string()));
      command.replace(command.find("{pw}"), 4, kPassword);
      ASSERT_TRUE(Shell("cd " + Quote(big.string()) + " && " + command + " >/dev/null"));
      {
        extraction::ArchiveExtractor extractor;
        extractor.SetPassword(kPassword);
        const fs::path dest = out_ / label;
        ASSERT_TRUE(extractor.Extract(Windows(archive), "*", Windows(dest), "-o"))
            << extractor.last_error().reason;
        EXPECT_EQ(fs::file_size(dest / f.name), f.size);
        EXPECT_TRUE(LoadFile(dest / f.name) == lines.substr(0, f.size)) << "content differs";
        fs::remove_all(dest);
      }
      std::vector<std::pair<std::string, fs::path>> refused;  // password, archive
      const fs::path damaged = root_ / (label + "-damaged.zip");
      fs::copy_file(archive, damaged);
      ASSERT_TRUE(Python({"flip", damaged.string(), f.name}));
      refused.emplace_back(kPassword, damaged);
      if (std::string(t.label) == "ZipCrypto") {
        const fs::path found = root_ / "passer.txt";
        ASSERT_TRUE(Shell("python3 " + Quote((root_ / "ziptool.py").string()) + " passer " +
                          Quote(archive.string()) + " " + f.name + " > " + Quote(found.string())));
        std::istringstream passers(LoadFile(found));
        for (std::string wrong; std::getline(passers, wrong);) refused.emplace_back(wrong, archive);
        ASSERT_EQ(refused.size(), 9u) << "too few passwords pass the check";
      }
      for (const auto& [password, bad] : refused) {
        SCOPED_TRACE(password);
        const auto before = Snapshot(root_);
        extraction::ArchiveExtractor extractor;
        extractor.SetPassword(password);
        EXPECT_FALSE(extractor.Extract(Windows(bad), "*", Windows(out_ / label), "-o"));
        EXPECT_FALSE(extractor.last_error().write_failure);
        EXPECT_EQ(extractor.last_error().reason, std::string(t.refusal) + " (voce " + f.name + ")");
        EXPECT_EQ(Snapshot(root_), before);
      }
      fs::remove(archive);
      fs::remove(damaged);
    }
  }
}

// Entries sealed by the traditional cipher are decrypted a few at a time,
// their streams stepped together, longest first, in runs of at most
// kPrepareAhead bytes: each must come out as its own, whatever the sizes
// beside it and wherever a run ends, with one worker or several, and a
// damaged one is told by its name while its neighbours change nothing.
TEST_F(ArchiveTest, SealedEntriesDecryptedTogetherStayApart) {
  const fs::path many = root_ / "many";
  const std::string lines = ManyLines(120000);
  const std::size_t sizes[] = {0,       1,       13, 100,     4000, 65536,   300000, 1 << 20,
                               3 << 20, 6 << 20, 77, 3 << 20, 100,  3 << 20, 5000,   3 << 20};
  std::vector<std::string> names;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    names.push_back("f" + std::to_string(i) + ".txt");
    // Each file its own: a different cut of the text, or, from 1 MiB on,
    // letters drawn at random, which deflate keeps at more than half their
    // size, so that the large ones fill several runs.
    std::string text = lines.substr(i * 7919 % 1000);
    if (sizes[i] >= (1u << 20)) {
      std::mt19937 draw(static_cast<std::uint32_t>(i));
      text.resize(sizes[i]);
      for (char& c : text) c = static_cast<char>('a' + draw() % 26);
    }
    SaveFile(many / names.back(), text.substr(0, std::min(sizes[i], text.size())));
  }
  const fs::path archive = root_ / "many.zip";
  ASSERT_TRUE(Shell("cd " + Quote(many.string()) + " && zip -q -P " + kPassword + " " +
                    Quote(archive.string()) + " f*.txt"));
  // More than one run's worth, so that a worker's entries take several.
  ASSERT_GT(fs::file_size(archive), 2 * formats::zip::kPrepareAhead);
  for (const unsigned workers : {1u, 2u, 3u}) {
    SCOPED_TRACE(workers);
    extraction::ArchiveExtractor extractor;
    extractor.SetPassword(kPassword);
    extractor.SetWorkers(workers);
    const fs::path dest = out_ / ("many-" + std::to_string(workers));
    ASSERT_TRUE(extractor.Extract(Windows(archive), "*", Windows(dest), "-o"))
        << extractor.last_error().reason;
    for (const std::string& name : names) {
      EXPECT_TRUE(LoadFile(dest / name) == LoadFile(many / name)) << name << " differs";
    }
    fs::remove_all(dest);
  }
  for (const char* damaged_one : {"f2.txt", "f4.txt", "f6.txt", "f10.txt", "f14.txt", "f15.txt"}) {
    SCOPED_TRACE(damaged_one);
    const fs::path damaged = root_ / "damaged.zip";
    fs::copy_file(archive, damaged, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(Python({"flip", damaged.string(), damaged_one}));
    const auto before = Snapshot(root_);
    extraction::ArchiveExtractor extractor;
    extractor.SetPassword(kPassword);
    EXPECT_FALSE(extractor.Extract(Windows(damaged), "*", Windows(out_ / "damaged"), "-o"));
    EXPECT_EQ(extractor.last_error().reason,
              std::string("password errata o archivio danneggiato (voce ") + damaged_one + ")");
    EXPECT_EQ(Snapshot(root_), before);
  }
}

// The key derivation of WinZip AES: PBKDF2 with HMAC-SHA1, against the
// published test vectors (RFC 6070) and against libcrypto's own PBKDF2 for
// passwords longer than a hash block, lengths that end inside a block, and
// the 1,000 rounds WinZip uses.
TEST(AesKeyDerivation, MatchesPbkdf2HmacSha1) {
  const auto crypto = platform::AesCrypto::Make();
  ASSERT_TRUE(crypto);
  auto derive = [&](const std::string& password, const std::string& salt, unsigned rounds,
                    std::size_t size) {
    std::string key(size, '\0');
    EXPECT_TRUE(crypto->DeriveKey(password.data(), password.size(),
                                  reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                                  rounds, reinterpret_cast<unsigned char*>(key.data()), size));
    return key;
  };
  auto hex = [](const std::string& bytes) {
    std::string text;
    for (const unsigned char c : bytes) {
      text += "0123456789abcdef"[c >> 4];
      text += "0123456789abcdef"[c & 15];
    }
    return text;
  };
  const struct {
    const char* password;
    const char* salt;
    unsigned rounds;
    std::size_t size;
    const char* key;
  } published[] = {
      {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
  };
  for (const auto& v : published) {
    SCOPED_TRACE(v.password);
    EXPECT_EQ(hex(derive(v.password, v.salt, v.rounds, v.size)), v.key);
  }
  EXPECT_EQ(hex(derive(std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16)),
            "56fa6aa75548099dcc37d7f03425e0c3");
  for (const std::size_t length : {0u, 1u, 63u, 64u, 65u, 200u}) {
    for (const std::size_t size : {16u, 34u, 50u, 66u}) {
      SCOPED_TRACE(std::to_string(length) + " " + std::to_string(size));
      std::string password;
      for (std::size_t i = 0; i < length; ++i) password += static_cast<char>('!' + i % 90);
      const std::string salt = "0123456789abcdef";
      std::string expected(size, '\0');
      ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                                       reinterpret_cast<const unsigned char*>(salt.data()),
                                       static_cast<int>(salt.size()), 1000, static_cast<int>(size),
                                       reinterpret_cast<unsigned char*>(expected.data())),
                1);
      EXPECT_EQ(hex(derive(password, salt, 1000, size)), hex(expected));
    }
  }
}

}  // namespace
