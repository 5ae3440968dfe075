// The signed manifest of a package: manifests that verify but are hostile,
// and extracted folders that do not match what was signed.
#include <sodium.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/module2.h"
#include "formats/signing/package_signature.h"
#include "platform/posix/paths.h"
#include "tests/sandbox.h"

namespace fs = std::filesystem;

namespace {

// A new Ed25519 key pair for every object, so that a second object serves as the wrong key. The
// public half goes to the reader under test, and the secret half stays here for Sign.
struct KeyPair {
  KeyPair() {
    // libsodium must be initialised before its other functions are used. A repeated call returns
    // 1, not an error, so any result from 0 up will do. An ASSERT macro returns from its function
    // and cannot stand in a constructor, hence EXPECT.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key.data(), secret_key);
  }
  // Signs the bytes of the body as they are and leaves it to ManifestText to join body and
  // signature. The body is not checked, so a test can sign text that breaks the format and still
  // get past the signature to the checks of the content.
  std::string Sign(const std::string& body) const {
    platform::Signature signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                         secret_key);
    return ManifestText(body, signature);
  }
  std::string PublicText() const { return HexText(public_key.data(), public_key.size()); }

  platform::PublicKey public_key{};
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
};

// Gives the digest in lower-case hex, the form a manifest line needs: RefusesHostileContent
// expects a hash in upper case to be refused.
std::string Sha256Hex(const std::string& data) {
  platform::Sha256 hash;
  hash.Update(data.data(), data.size());
  const auto digest = hash.Finish();
  return HexText(digest.data(), digest.size());
}

// One manifest line for `data` under `name`.
std::string Line(const std::string& name, const std::string& data) {
  // Hash and size both come from the data, so they agree with each other. The name goes in as
  // given, which lets tests write names with tabs or "..". Line("a.txt", "A") ends in " 1 a.txt".
  // A line with a wrong hash or size has to be put together by hand.
  return Sha256Hex(data) + " " + std::to_string(data.size()) + " " + name + "\n";
}

// The header of format 1, which needs no package line. Its line end is included, so entries can be
// appended directly and kHeader.size() is the offset of the first hash.
const std::string kHeader = "nuvra-manifest 1\n";

// Creates the folders first, since ofstream makes none, and truncates, so that new content
// replaces the old whole.
void Save(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

TEST(Sha256, KnownDigests) {
  // FIPS 180-2 examples.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The digest must not depend on how the input is cut: "a" and then "bc" has to give the same as
  // "abc" in one piece.
  platform::Sha256 pieces;
  pieces.Update("a", 1);
  pieces.Update("bc", 2);
  const auto digest = pieces.Finish();
  EXPECT_EQ(HexText(digest.data(), digest.size()), Sha256Hex("abc"));
}

// A key is 64 hex digits in either letter case. Spaces around it are trimmed, but a tab is not.
TEST(PublicKeySetting, OnlySixtyFourHexDigits) {
  const KeyPair key;
  const std::string hex = key.PublicText();
  struct Case {
    std::string text;
    bool valid;
  };
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The refused texts miss narrowly: 63 digits, 65 digits, and 64 characters of which the last is
  // "g".
  const Case cases[] = {
      {hex, true},         {"  " + hex + " ", true},
      {upper, true},       {hex.substr(1), false},
      {hex + "0", false},  {"", false},
      {"\t" + hex, false}, {hex.substr(0, 63) + "g", false},
  };
  for (const Case& c : cases) {
    const auto parsed = ParsePublicKey(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << "\"" << c.text << "\"";
    // Compares only a key that was expected and is there, so an empty optional is not read and a
    // text taken by mistake is reported once.
    if (parsed && c.valid) {
      EXPECT_EQ(*parsed, key.public_key);
    }
  }
}

// Manifests signed with the right key whose content is refused all the same,
// and manifests whose signature does not hold.
TEST(SignedManifest, RefusesHostileContent) {
  // The reader is given the public half of this key in every case. A manifest signed by the other
  // key is sound in itself and must fail on the signature alone.
  const KeyPair key;
  const KeyPair other;
  const std::string a = Line("a.txt", "A");
  struct Case {
    const char* what;
    std::string text;
    const char* problem;  // part of the reason; empty: accepted
  };
  const std::string signed_ok = key.Sign(kHeader + a);
  std::string flipped = signed_ok;
  // Flipping the lowest bit is sure to change the byte, though the result need not be a hex digit:
  // "a" becomes a backquote. The expected reason is still the signature, not a malformed line, so
  // the signature has to be checked before the entries are judged.
  flipped[kHeader.size() + 3] ^= 1;  // one digit of a.txt's hash
  std::string bad_signature = signed_ok;
  // The last byte is the line end, so size() - 2 is the last character of the signature line. It
  // becomes "1" if it was "0" and "0" otherwise, so it differs whatever signature the random key
  // gave.
  bad_signature[bad_signature.size() - 2] =
      bad_signature[bad_signature.size() - 2] == '0' ? '1' : '0';
  // From "unknown format" on, each text is properly signed with the right key, so the refusal must
  // come from the content. Sizes have to be in their one shortest form and fit 64 bits: "01" is
  // refused, and so is 18446744073709551616, which is one more than the greatest value. A bare
  // header is accepted in format 1, but format 2 with nothing after its header is not.
  const Case cases[] = {
      {"sound", signed_ok, ""},
      {"only the header", key.Sign(kHeader), ""},
      {"name with spaces", key.Sign(kHeader + Line("a b.txt", "A")), ""},
      {"nested name", key.Sign(kHeader + Line("sub/dir/a.txt", "A")), ""},
      {"another key", other.Sign(kHeader + a), "firma non valida"},
      {"signed bytes changed", flipped, "firma non valida"},
      {"signature changed", bad_signature, "firma non valida"},
      {"no signature line", kHeader + a + Line("b.txt", "B"), "senza firma"},
      {"empty", "", "incompleto"},
      {"no final line end", signed_ok.substr(0, signed_ok.size() - 1), "incompleto"},
      {"text after the signature", signed_ok + "x\n", "senza firma"},
      {"unknown format", key.Sign("nuvra-manifest 3\n" + a), "formato sconosciuto"},
      {"format 2 without its package line", key.Sign("nuvra-manifest 2\n" + a),
       "nome del pacchetto mancante"},
      {"format 2, a package name with a folder",
       key.Sign("nuvra-manifest 2\npackage sub/Nuvra_upd_000012.nvup\n" + a),
       "nome del pacchetto mancante o non valido"},
      {"format 2, a blank package name", key.Sign("nuvra-manifest 2\npackage  \n" + a),
       "nome del pacchetto mancante o non valido"},
      {"format 2 and nothing else", key.Sign("nuvra-manifest 2\n"), "vuoto"},
      {"CR LF lines", key.Sign("nuvra-manifest 1\r\n" + a), "formato sconosciuto"},
      {"duplicate name", key.Sign(kHeader + a + a), "voce ripetuta"},
      {"names Windows merges", key.Sign(kHeader + a + Line("A.TXT", "B")), "voce ripetuta"},
      {"the manifest itself", key.Sign(kHeader + Line("nuvrafirma.txt", "x")), "manifesto stesso"},
      {"the manifest itself, other case", key.Sign(kHeader + Line("NuvraFirma.TXT", "x")),
       "manifesto stesso"},
      {"parent component", key.Sign(kHeader + Line("../a.txt", "A")), "\"..\""},
      {"dot component", key.Sign(kHeader + Line("./a.txt", "A")), "\".\""},
      {"absolute", key.Sign(kHeader + Line("/etc/a", "A")), "assoluto"},
      {"backslash", key.Sign(kHeader + Line("sub\\a.txt", "A")), "barra rovesciata"},
      {"folder entry", key.Sign(kHeader + Line("sub/", "")), "componente vuota"},
      {"empty name", key.Sign(kHeader + Sha256Hex("") + " 0 \n"), "nome vuoto"},
      {"control character", key.Sign(kHeader + Line("a\tb", "A")), "controllo"},
      {"very long name", key.Sign(kHeader + Line(std::string(2000, 'n'), "A")), "troppo lungo"},
      {"size with a leading zero", key.Sign(kHeader + Sha256Hex("A") + " 01 a.txt\n"),
       "non valido"},
      {"size beyond 64 bits", key.Sign(kHeader + Sha256Hex("A") + " 18446744073709551616 a.txt\n"),
       "non valido"},
      {"upper-case hash", key.Sign(kHeader + std::string(64, 'A') + " 1 a.txt\n"), "non valido"},
      {"short hash", key.Sign(kHeader + std::string(62, 'a') + " 1 a.txt\n"), "non valido"},
      {"no name", key.Sign(kHeader + Sha256Hex("A") + " 1\n"), "non valido"},
  };
  for (const Case& c : cases) {
    std::string problem;
    const auto entries = ReadSignedManifest(c.text, key.public_key, &problem);
    if (std::string(c.problem).empty()) {
      EXPECT_TRUE(entries.has_value()) << c.what << ": " << problem;
    } else {
      EXPECT_FALSE(entries.has_value()) << c.what;
      // Looks for part of the reason, so that a case refused by some other check than the one it
      // is meant for does not pass unnoticed.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
  }
}

TEST(SignedManifest, BodyIsSortedAndReadBack) {
  const KeyPair key;
  // The entries are given in the wrong order on purpose: "z.txt" stands first here and must come
  // second in the body.
  std::vector<ManifestEntry> entries(2);
  entries[0].name = "z.txt";
  entries[0].size = 3;
  entries[1].name = "a b/c.bin";
  entries[1].size = 0;
  // Marks this digest, so that the comparison at index 0 below shows that the hash moved along
  // with its name when the entries were sorted.
  entries[1].sha256[0] = 0xAB;
  const std::string body = ManifestBody(entries);
  EXPECT_EQ(body.substr(0, kHeader.size()), kHeader);
  EXPECT_LT(body.find("a b/c.bin"), body.find("z.txt"));
  std::string problem;
  const auto read = ReadSignedManifest(key.Sign(body), key.public_key, &problem);
  // Must be an ASSERT: the lines below dereference the optional, which would be undefined if the
  // manifest had been refused.
  ASSERT_TRUE(read.has_value()) << problem;
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].name, "a b/c.bin");
  EXPECT_EQ((*read)[0].sha256, entries[1].sha256);
  EXPECT_EQ((*read)[1].size, 3u);

  // Format 2 names its package, and reads back the same entries; format 1
  // names none.
  std::string package = "x";
  // The variable starts as "x", so finding it empty afterwards proves that the reader cleared it
  // for format 1 rather than left it alone.
  ASSERT_TRUE(ReadSignedManifest(key.Sign(body), key.public_key, &problem, &package));
  EXPECT_EQ(package, "");
  const std::string named = ManifestBody(entries, "Nuvra_upd_000012.nvup");
  // The inner find gives the end of the first line, the outer one the end of the second, and the
  // last + 1 keeps that line end in the piece compared.
  EXPECT_EQ(named.substr(0, named.find('\n', named.find('\n') + 1) + 1),
            "nuvra-manifest 2\npackage Nuvra_upd_000012.nvup\n");
  const auto named_read = ReadSignedManifest(key.Sign(named), key.public_key, &problem, &package);
  ASSERT_TRUE(named_read.has_value()) << problem;
  EXPECT_EQ(package, "Nuvra_upd_000012.nvup");
  ASSERT_EQ(named_read->size(), 2u);
  EXPECT_EQ((*named_read)[1].name, "z.txt");
}

// A folder manifest and a package manifest are never taken for each other,
// and a folder manifest lists only names at the folder's top level.
TEST(SignedManifest, FolderAndPackageManifestsAreKeptApart) {
  const KeyPair key;
  const std::vector<ManifestEntry> entries{{"Nuvra.exe", 1, {}}, {"shortcut_list.txt", 2, {}}};
  const std::string folder = key.Sign(FolderManifestBody(entries));
  EXPECT_EQ(folder.substr(0, folder.find('\n', folder.find('\n') + 1) + 1),
            "nuvra-manifest 2\nfolder\n");
  const std::string package = key.Sign(ManifestBody(entries, "Nuvra_upd_000012.nvup"));
  const std::string format1 = key.Sign(ManifestBody(entries));
  // Put together by hand with a good signature. A nested name is accepted in a package manifest,
  // so the refusal here rests on the rule for folders alone.
  const std::string nested = key.Sign("nuvra-manifest 2\nfolder\n" + Line("sub/a.txt", "A"));
  struct Case {
    const char* what;
    bool as_folder;
    const std::string& text;
    const char* problem;  // empty: read
  };
  // The two readers are crossed on purpose: each must refuse the other's manifest although the
  // signature holds. Format 1 is an unknown format to the folder reader, while the package reader
  // takes it.
  const Case cases[] = {
      {"a folder manifest as a folder's", true, folder, ""},
      {"a package manifest as a folder's", true, package, "non è il manifesto di una cartella"},
      {"a format 1 package manifest as a folder's", true, format1, "formato sconosciuto"},
      {"a folder manifest as a package's", false, folder, "nome del pacchetto"},
      {"a folder manifest naming a file in a folder", true, nested, "sottocartella"},
  };
  for (const Case& c : cases) {
    std::string problem;
    const auto read = c.as_folder ? ReadSignedFolderManifest(c.text, key.public_key, &problem)
                                  : ReadSignedManifest(c.text, key.public_key, &problem);
    EXPECT_EQ(read.has_value(), std::string(c.problem).empty()) << c.what << ": " << problem;
    // An empty string is found at position 0 of any text, so this holds by itself for the accepted
    // cases and checks the reason of the refused ones.
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
  }
}

// A folder manifest carries its time of signing on its third line; one
// signed before the line was written has none and still reads. A time
// written otherwise refuses the manifest, signed or not.
TEST(SignedManifest, AFolderManifestCarriesItsTimeOfSigning) {
  const KeyPair key;
  const std::vector<ManifestEntry> entries{{"dati.txt", 1, {}}};
  const std::string body = FolderManifestBody(entries, "2026-12-17T14:42:38Z");
  // The search for the line end begins at "signed", a word the first two lines do not contain, so
  // the piece compared runs to the end of the third line.
  EXPECT_EQ(body.substr(0, body.find('\n', body.find("signed")) + 1),
            "nuvra-manifest 2\nfolder\nsigned 2026-12-17T14:42:38Z\n");
  const std::string listed = Line("dati.txt", "D");
  struct Case {
    const char* what;
    std::string text;
    // Tells three outcomes apart: nullptr for a refusal, an empty string for a manifest read
    // without a time, and otherwise the time that must come back.
    const char* signed_at;  // nullptr: refused
  };
  // The time must stand right after the folder line and at most once. It must also be a real date:
  // 30 February has the right shape and is refused all the same.
  const Case cases[] = {
      {"with its time", key.Sign(body), "2026-12-17T14:42:38Z"},
      {"signed before times were written", key.Sign(FolderManifestBody(entries)), ""},
      {"no entry at all", key.Sign("nuvra-manifest 2\nfolder\nsigned 2026-01-01T00:00:00Z\n"),
       "2026-01-01T00:00:00Z"},
      {"a time that is no time",
       key.Sign("nuvra-manifest 2\nfolder\nsigned 2026-02-30T00:00:00Z\n" + listed), nullptr},
      {"a time without its zone",
       key.Sign("nuvra-manifest 2\nfolder\nsigned 2026-12-17T14:42:38\n" + listed), nullptr},
      {"a time after the entries",
       key.Sign("nuvra-manifest 2\nfolder\n" + listed + "signed 2026-12-17T14:42:38Z\n"), nullptr},
      {"two times",
       key.Sign("nuvra-manifest 2\nfolder\nsigned 2026-12-17T14:42:38Z\nsigned "
                "2027-12-17T14:42:38Z\n" +
                listed),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // As with the package name above, "x" shows that the reader sets the time to empty when the
    // manifest has none.
    std::string problem, signed_at = "x";
    const auto read = ReadSignedFolderManifest(c.text, key.public_key, &problem, &signed_at);
    // Stops the test on a mismatch, naming the case by the trace. The check below then compares a
    // time only where one is expected, so nullptr is not compared as text.
    ASSERT_EQ(read.has_value(), c.signed_at != nullptr) << problem;
    if (c.signed_at) {
      EXPECT_EQ(signed_at, c.signed_at);
    }
  }
  // A package's manifest has no such line: it is an entry written wrongly.
  std::string problem;
  EXPECT_FALSE(ReadSignedManifest(
      key.Sign("nuvra-manifest 2\npackage Nuvra_upd_000012.nvup\nsigned 2026-12-17T14:42:38Z\n"),
      key.public_key, &problem));
}

// Times of signing are written in one form, to the second, and read back
// only in it; the text orders them as time does.
TEST(SignedManifest, TimesOfSigning) {
  // Seconds outside the range are clamped to its ends: -5 gives the start of 1970, and
  // 253402300800, one second past the year 9999, gives that year's last second. This keeps the
  // text at one width. The year 2000 has a 29 February and 2100 has none, so 4107542399 is the
  // last second of 28 February 2100.
  const struct {
    std::int64_t seconds;
    const char* text;
  } written[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1797518558, "2026-12-17T14:42:38Z"},
      {4107542399, "2100-02-28T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : written) {
    EXPECT_EQ(SigningTimeText(c.seconds), c.text) << c.seconds;
    // Whatever is written must be readable, the clamped values included; otherwise a manifest
    // could carry a time that its own reader refuses.
    EXPECT_TRUE(IsSigningTime(c.text)) << c.text;
  }
  // Nearly every text breaks the form in one place: a missing zone, a space for the "T", month 00
  // or 13, hour 24, second 60, a year before 1970, a trailing space, a sign, a small "t". The last
  // one begins with a full-width digit, which takes three bytes in UTF-8 and is no ASCII digit.
  for (const char* text :
       {"", "2026-12-17T14:42:38", "2026-12-17 14:42:38Z", "2026-13-01T00:00:00Z",
        "2026-00-10T00:00:00Z", "2026-04-31T00:00:00Z", "2100-02-29T00:00:00Z",
        "2026-12-17T24:00:00Z", "2026-12-17T23:60:00Z", "2026-12-17T23:00:60Z",
        "0000-01-01T00:00:00Z", "1969-12-31T23:59:59Z", "2026-12-17T14:42:38Z ",
        "+026-12-17T14:42:38Z", "2026-12-17t14:42:38Z", "２026-12-17T14:42:38Z"}) {
    EXPECT_FALSE(IsSigningTime(text)) << text;
  }
  // Fixed width with the largest unit first makes string order the order of time. Forty days on is
  // 26 January 2027, so the second comparison crosses the end of a year.
  EXPECT_LT(SigningTimeText(1797518558), SigningTimeText(1797518559));
  EXPECT_LT(SigningTimeText(1797518558), SigningTimeText(1797518558 + 86400 * 40));
}

// Names that Windows opens as one file have one key; a name that leaves its
// folder has none.
TEST(SignedManifest, FileKeysFollowWindowsNames) {
  // The key joins the components with "/" in upper case and leaves out "." and empty ones, as well
  // as dots and spaces at the end of the name. A ".." takes back one folder: "doc\..\readme.txt"
  // gives "README.TXT", but a second ".." would climb above the start and gives the empty key.
  // Letters beyond ASCII are raised too.
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"readme.txt", "README.TXT"},
      {"doc\\guida.txt", "DOC/GUIDA.TXT"},
      {"doc/guida.txt", "DOC/GUIDA.TXT"},
      {".\\doc\\.\\Guida.TXT", "DOC/GUIDA.TXT"},
      {"doc\\\\guida.txt", "DOC/GUIDA.TXT"},
      {"readme.txt. . ", "README.TXT"},
      {"doc\\..\\readme.txt", "README.TXT"},
      {"perché.txt", "PERCHÉ.TXT"},
      {"..\\readme.txt", ""},
      {"doc\\..\\..\\readme.txt", ""},
      {".", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SignedFileKey(c.name), c.key) << c.name;
}

// Lays out an extracted package in the sandbox and verifies it by its Windows path. Put writes
// below HostC("pkg") and Verify asks for C:\pkg; the two meet in one folder through the drive map
// that Sandbox::SetUp wrote.
class VerifyFolder : public Sandbox {
 protected:
  // The extracted package: files by "/"-separated name.
  void Put(const std::string& name, const std::string& data) {
    // Writing a name again replaces the file, which is how a later test swaps one manifest for
    // another.
    WriteFile(HostC("pkg/" + name), data);
  }
  std::string Verify(const std::string& key_text) {
    // Returns an empty string when the folder matches its manifest, and otherwise the reason it
    // does not.
    return VerifyPackageFolder("C:\\pkg", key_text);
  }
  KeyPair key_;
};

TEST_F(VerifyFolder, MatchesEveryFileAgainstTheManifest) {
  // The manifest does not list itself, and the unchanged folder must verify with the manifest
  // lying in it.
  const std::string body = kHeader + Line("a.txt", "A") + Line("sub/b.txt", "BB");
  const std::string manifest = key_.Sign(body);
  struct Case {
    const char* what;
    // Runs after the signed manifest has been laid down, so most cases keep a good signature and
    // differ in the files alone.
    std::function<void(const fs::path& pkg)> change;
    std::string problem;  // empty: verified
  };
  // "X" is as long as "A", so only the hash can give the changed file away, while "BBB" differs in
  // size as well. An extra empty folder is accepted, an extra file is not, even a hidden one. A
  // name of 250 characters is shown as its first 200 and three dots.
  const Case cases[] = {
      {"as signed", [](const fs::path&) {}, ""},
      {"an empty folder", [](const fs::path& pkg) { fs::create_directories(pkg / "vuota"); }, ""},
      {"a changed file", [](const fs::path& pkg) { Save(pkg / "a.txt", "X"); },
       "voce modificata: \"a.txt\""},
      {"a longer file", [](const fs::path& pkg) { Save(pkg / "sub/b.txt", "BBB"); },
       "voce modificata: \"sub/b.txt\""},
      {"an added file", [](const fs::path& pkg) { Save(pkg / "c.txt", "C"); }, "non elencata"},
      {"an added hidden file", [](const fs::path& pkg) { Save(pkg / "sub/.x", "C"); },
       "non elencata"},
      {"a missing file", [](const fs::path& pkg) { fs::remove(pkg / "sub/b.txt"); },
       "voce mancante: \"sub/b.txt\""},
      {"a folder where a file was",
       [](const fs::path& pkg) {
         // The file has to go first, because create_directories cannot put a folder where a file
         // stands.
         fs::remove(pkg / "a.txt");
         fs::create_directories(pkg / "a.txt");
       },
       "voce mancante: \"a.txt\""},
      {"a link", [](const fs::path& pkg) { fs::create_symlink("/etc/passwd", pkg / "l"); },
       "non ammessa"},
      {"a second manifest in another case",
       [](const fs::path& pkg) { Save(pkg / "NUVRAFIRMA.TXT", "x"); }, "voce ripetuta"},
      {"no manifest", [](const fs::path& pkg) { fs::remove(pkg / "nuvrafirma.txt"); },
       "senza firma"},
      {"an added file with a long name, shown cut",
       [](const fs::path& pkg) { Save(pkg / std::string(250, 'n'), "x"); },
       "non elencata nella firma: \"" + std::string(200, 'n') + "...\""},
  };
  for (const Case& c : cases) {
    // Clears what the case before added or replaced, so that each one starts from the same three
    // files. remove_all deletes a link itself and does not follow it.
    fs::remove_all(HostC("pkg"));
    Put("a.txt", "A");
    Put("sub/b.txt", "BB");
    Put("nuvrafirma.txt", manifest);
    c.change(HostC("pkg"));
    const std::string problem = Verify(key_.PublicText());
    if (std::string(c.problem).empty()) {
      EXPECT_EQ(problem, "") << c.what;
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
  }
}

TEST_F(VerifyFolder, RefusesWhatNoKeyCanVerify) {
  Put("a.txt", "A");
  Put("nuvrafirma.txt", key_.Sign(kHeader + Line("a.txt", "A")));
  // The folder is shown to verify first, so the refusals that follow come from the key or the
  // manifest and not from the files.
  EXPECT_EQ(Verify(key_.PublicText()), "");
  EXPECT_NE(Verify("xyz").find("chiave pubblica"), std::string::npos);
  // A well-formed key that signed nothing here: it gets past the parsing that stops "xyz" and
  // fails on the signature.
  EXPECT_NE(Verify(KeyPair().PublicText()).find("firma non valida"), std::string::npos);
  // A manifest too big to be one is not read whole.
  Put("nuvrafirma.txt", std::string(kMaxManifestBytes + 1, 'x'));
  // The text is one byte over the limit and no manifest at all, so the reason shows that the size
  // is checked before the content.
  EXPECT_NE(Verify(key_.PublicText()).find("troppo grande"), std::string::npos);
}

TEST_F(VerifyFolder, BoundsTheFolderDepth) {
  std::string deep;
  // Counts from 0 up to and including kMaxFolderDepth + 1, which makes kMaxFolderDepth + 2 nested
  // folders: with a limit of 4 it would be six.
  for (int i = 0; i <= kMaxFolderDepth + 1; ++i) deep += "d/";
  Put(deep + "f", "F");
  // The deep file is listed and signed correctly, so it cannot be refused as changed or missing
  // from the list; what remains is the depth.
  Put("nuvrafirma.txt", key_.Sign(kHeader + Line(deep + "f", "F")));
  EXPECT_NE(Verify(key_.PublicText()).find("profondita'"), std::string::npos);
}

}  // namespace

namespace {

// Signed manifests put together at random from the pieces a manifest is made
// of: whatever the reader accepts keeps its promises, and whatever it refuses
// comes with a reason.
TEST(SignedManifest, RandomSignedBodiesKeepTheReadersPromises) {
  const KeyPair key;
  // Whole tokens instead of random bytes, so that some bodies come close to the format. Sound ones
  // stand beside near misses: 18446744073709551615 is the greatest 64-bit size and the next piece
  // is one too many. The NUL needs the count constructor, since a plain "\0" literal would give an
  // empty string.
  const std::string pieces[] = {
      "nuvra-manifest 1",
      "\n",
      "\r\n",
      " ",
      "  ",
      Sha256Hex("A"),
      std::string(64, 'F'),
      "0",
      "1",
      "007",
      "18446744073709551615",
      "18446744073709551616",
      "a.txt",
      "A.TXT",
      "sub/",
      "/",
      "..",
      ".",
      "\\",
      "nuvrafirma.txt",
      "\t",
      std::string(1, '\0'),
      "\xc3\xa8",
      "ed25519 ",
  };
  // A fixed seed, and remainders in place of a library distribution, give the same bodies on each
  // run and platform, since the standard fixes the output of mt19937. The key, and with it the
  // signature, still changes.
  std::mt19937 random(20261216);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds start with a sound header; even ones get one only if the pieces happen to form
    // it.
    std::string body = round % 2 ? kHeader : std::string();
    // From 0 to 23 pieces. With 0, an odd round not divisible by 3 leaves the bare header, which
    // the reader accepts.
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) body += pieces[random() % std::size(pieces)];
    if (round % 3 == 0) body += "\n";
    std::string problem;
    const auto entries = ReadSignedManifest(key.Sign(body), key.public_key, &problem);
    if (!entries) {
      EXPECT_FALSE(problem.empty()) << "refused without a reason: " << body;
      continue;
    }
    ++accepted;
    std::set<std::string> keys;
    for (const auto& entry : *entries) {
      EXPECT_EQ(ManifestNameProblem(entry.name), "") << entry.name;
      // insert reports false for a key already there, so "a.txt" and "A.TXT" accepted in one
      // manifest would fail here.
      EXPECT_TRUE(keys.insert(module2::UpperCase(entry.name)).second) << entry.name;
      // Each accepted entry is written back exactly as it was read.
      const std::string line = HexText(entry.sha256.data(), entry.sha256.size()) + " " +
                               std::to_string(entry.size) + " " + entry.name + "\n";
      // The line is rebuilt from the parsed values. If the reader took "007" as a size, it would
      // be written back as "7" and not be found in the body.
      EXPECT_NE(body.find(line), std::string::npos) << line;
    }
  }
  // Without this the test would also pass if the reader refused every body.
  EXPECT_GT(accepted, 0);  // the pieces do make sound manifests too
}

}  // namespace
