/*
 * Writes and reads signed lists of files, and checks files on disk against them. For writing, a
 * body is built from sorted entries and the signature line is appended to it. For reading, the
 * signature over the body is verified first, and only then are the lines parsed, by one parser
 * that serves both package and folder manifests. The resulting entries feed either a walk over an
 * extracted folder, a map from name key to expected content, or the list of files an archive may
 * hold. Failures come back as Italian text, not as exceptions.
 */
#include "formats/signing/package_signature.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/module2.h"
#include "common/text_lines.h"
#include "common/windows_names.h"
#include "platform/filesystem.h"

namespace {

// Counted in bytes of the name; the quotes and the "..." come on top.
constexpr std::size_t kShownNameBytes = 200;

// Takes both cases and gives -1 for any other character, which FromHex tests for after decoding
// each pair.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Manifests accept one spelling only, while FromHex alone would also take upper case. Empty text
// passes, so callers fix the length themselves.
bool IsLowerHex(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A name as the warning box shows it: quoted, and cut when very long.
std::string Shown(const std::string& name) {
  std::size_t cut = name.size();
  // The cut must not split a UTF-8 character: while the first byte left out is a continuation byte
  // (10xxxxxx), the cut moves back. With a two-byte character at bytes 199 and 200, it goes from
  // 200 to 199 and the character is dropped whole.
  if (cut > kShownNameBytes) {
    cut = kShownNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  }
  std::string shown(1, '"');
  shown.append(name, 0, cut);
  if (cut < name.size()) shown += "...";
  shown += '"';
  return shown;
}

// Names that Windows would store as one file share a key.
std::string CaseKey(const std::string& name) { return windows_names::WindowsNameKey(name); }

// Parses SIZE: decimal digits, no leading zeros, no overflow.
bool ParseSize(const std::string& text, std::uint64_t* size) {
  // 20 digits are the most a 64-bit value needs. A lone "0" is valid, "00" and "012" are not, so
  // each size has one spelling.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently. For
    // 18446744073709551615 the last step compares 1844674407370955161 with (UINT64_MAX - 5) / 10,
    // which is equal, so it passes; with a last digit of 6 the bound drops by one and the text is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *size = value;
  return true;
}

// The check of the extracted files against the manifest's entries.
class FolderCheck {
 public:
  // The map keeps pointers into `entries`, so the vector must outlive this object and stay
  // unchanged. Of two entries with one key only the first would be kept; ReadManifest refuses such
  // lists beforehand.
  FolderCheck(std::string root, const std::vector<ManifestEntry>& entries)
      : root_(std::move(root)) {
    for (const auto& entry : entries) expected_.emplace(CaseKey(entry.name), Expected{&entry});
  }

  // Empty text when every file is listed with its size and hash and every
  // listed file is there.
  std::string Run() {
    // The walk reports extra, repeated and altered files and marks those it meets. Only after a
    // complete walk does an unmarked entry mean a missing file, so the loop below must come
    // second.
    std::string problem = Walk(root_, "", 0);
    if (!problem.empty()) return problem;
    for (const auto& [key, expected] : expected_) {
      if (!expected.seen) return "voce mancante: " + Shown(expected.entry->name);
    }
    return std::string();
  }

 private:
  // One listed file, and whether the walk has met it.
  struct Expected {
    const ManifestEntry* entry;
    bool seen = false;
  };

  // Goes down depth first and stops at the first problem. `folder` is the path on disk, joined
  // with "\", while `prefix` is the same place as a manifest names it, joined with "/" and empty
  // at the root.
  std::string Walk(const std::string& folder, const std::string& prefix, int depth) {
    // The root is depth 0, so folders down to depth 64 are walked and one at depth 65 is refused,
    // which bounds the recursion.
    if (depth > kMaxFolderDepth) return "cartelle annidate troppo in profondita'";
    std::vector<platform::FolderEntry> items;
    const platform::Status listed = platform::ListFolder(folder, &items);
    if (!listed) return "cartella " + Shown(folder) + " non leggibile: " + listed.reason();
    for (const auto& item : items) {
      const std::string name = prefix.empty() ? item.name : prefix + "/" + item.name;
      const std::string path = folder + "\\" + item.name;
      switch (item.kind) {
        // An entry that is neither a file nor a folder cannot be matched with a size and a hash,
        // so it fails the whole check.
        case platform::EntryKind::kOther:
          return "voce non ammessa: " + Shown(name);
        // The folder itself is not looked up in the manifest; only the files below it are, so an
        // empty folder passes.
        case platform::EntryKind::kFolder: {
          std::string problem = Walk(path, name, depth + 1);
          if (!problem.empty()) return problem;
          break;
        }
        case platform::EntryKind::kFile: {
          // The manifest cannot list itself, so it is exempt here, but only at the top level and
          // only once. A file of the same name in a subfolder goes through File like any other.
          if (depth == 0 && CaseKey(name) == CaseKey(kManifestName)) {
            if (manifest_seen_) return "voce ripetuta: " + Shown(name);
            manifest_seen_ = true;
            break;
          }
          std::string problem = File(path, name);
          if (!problem.empty()) return problem;
          break;
        }
      }
    }
    return std::string();
  }

  // Looks the name up before reading, so unlisted files are never hashed.
  std::string File(const std::string& path, const std::string& name) {
    const auto it = expected_.find(CaseKey(name));
    if (it == expected_.end()) return "voce non elencata nella firma: " + Shown(name);
    // Two files on disk whose names share a key would both match one entry; the second is refused
    // even when its content is right.
    if (it->second.seen) return "voce ripetuta: " + Shown(name);
    it->second.seen = true;
    std::uint64_t size = 0;
    platform::Sha256Digest digest{};
    if (!HashFile(path, &size, &digest)) return "voce non leggibile: " + Shown(name);
    // Both must match. The size is the count of bytes HashFile read, not one reported by the
    // folder listing.
    if (size != it->second.entry->size || digest != it->second.entry->sha256)
      return "voce modificata: " + Shown(name);
    return std::string();
  }

  // Where the walk starts; paths on disk are built from it.
  std::string root_;
  // Listed files by CaseKey, so that a file on disk is found however its name is spelled, as long
  // as Windows would take it for the same one.
  std::map<std::string, Expected> expected_;
  // Set when the top-level manifest is met, to catch a second name with its key.
  bool manifest_seen_ = false;
};

}  // namespace

// Reads in blocks of 64 KiB, so memory use does not grow with the file. `size` and `digest` are
// written only at the end: after a failure they keep their former values.
bool HashFile(const std::string& path, std::uint64_t* size, platform::Sha256Digest* digest) {
  platform::Status status;
  auto file = platform::OpenForReading(path, &status);
  if (!file) return false;
  platform::Sha256 hash;
  std::uint64_t total = 0;
  // Not zeroed: it is only ever read where it was filled.
  constexpr std::size_t kBuffer = 1 << 16;
  const std::unique_ptr<char[]> buffer(new char[kBuffer]);
  for (;;) {
    const std::ptrdiff_t n = file->Read(buffer.get(), kBuffer);
    // A negative count is a read error and zero is the end of the file; taking the first for the
    // second would hash a truncated content as if it were whole.
    if (n < 0) return false;
    if (n == 0) break;
    hash.Update(buffer.get(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  *size = total;
  *digest = hash.Finish();
  return true;
}

// The high half of each byte comes first: 0xAF gives "af". Always lower case, as IsLowerHex wants
// when the manifest is read back.
std::string HexText(const unsigned char* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

// The length is checked first, so the indexing below stays within the text. On a bad digit the
// bytes decoded before it are already in `out`, so callers must drop it when this returns false.
bool FromHex(const std::string& text, unsigned char* out, std::size_t size) {
  if (text.size() != size * 2) return false;
  for (std::size_t i = 0; i < size; ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

std::optional<platform::PublicKey> ParsePublicKey(const std::string& text) {
  platform::PublicKey key{};
  if (!FromHex(module2::Trim(text), key.data(), key.size())) return std::nullopt;
  return key;
}

// Used on every entry line that is read. The first problem found is returned, without the line
// number, which ReadEntryLine puts in front.
std::string ManifestNameProblem(const std::string& name) {
  if (name.empty()) return "nome vuoto";
  if (name.size() > kMaxEntryNameBytes) return "nome troppo lungo";
  // Unsigned, so that bytes of UTF-8 characters from 0x80 up are not negative and mistaken for
  // control characters.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "carattere di controllo nel nome";
    if (c == '\\') return "barra rovesciata nel nome";
  }
  if (name[0] == '/') return "percorso assoluto";
  std::size_t from = 0;
  // The "<=" lets the loop see an empty last component: for "a/", after "a" `from` is 2, equal to
  // the size, and the empty part is refused. A name without a trailing "/" ends with `from` one
  // past the size.
  while (from <= name.size()) {
    auto at = name.find('/', from);
    if (at == std::string::npos) at = name.size();
    const std::string part = name.substr(from, at - from);
    if (part.empty()) return "componente vuota nel nome";
    if (part == "." || part == "..") return "componente \"" + part + "\" nel nome";
    from = at + 1;
  }
  if (CaseKey(name) == CaseKey(kManifestName)) return "il nome del manifesto stesso";
  return std::string();
}

namespace {

// A manifest's body: the header, the second line of format 2 when there is
// one, the entries sorted by name.
std::string Body(std::vector<ManifestEntry> entries, const std::string& second_line) {
  // Sorting makes the signed bytes independent of the order in which the caller gathered the
  // entries.
  std::sort(entries.begin(), entries.end(),
            [](const ManifestEntry& a, const ManifestEntry& b) { return a.name < b.name; });
  // An empty second line selects format 1. Otherwise the text must bring its own LF, and it may
  // hold more than one line, as FolderManifestBody does with the time of signing.
  std::string body = second_line.empty() ? std::string(kManifestHeader) + "\n"
                                         : std::string(kNamedManifestHeader) + "\n" + second_line;
  for (const auto& entry : entries) {
    body += HexText(entry.sha256.data(), entry.sha256.size()) + " " + std::to_string(entry.size) +
            " " + entry.name + "\n";
  }
  return body;
}

}  // namespace

// `package` is written as given. ReadManifest refuses a name that is blank, too long, or holds a
// slash, a backslash or a control character, so such a manifest would not read back.
std::string ManifestBody(std::vector<ManifestEntry> entries, const std::string& package) {
  return Body(std::move(entries),
              package.empty() ? std::string() : kPackageLinePrefix + package + "\n");
}

// The body must end in LF, as Body leaves it: VerifiedBody requires the signature to start a line.
std::string ManifestText(const std::string& body, const platform::Signature& signature) {
  return body + kSignaturePrefix + HexText(signature.data(), signature.size()) + "\n";
}

namespace {

// Which rules the shared parser applies. A folder manifest must be format 2 with "folder" as its
// second line and names without "/"; a package manifest is format 1, or format 2 with a "package"
// line.
enum class ManifestKind { kPackage, kFolder };

// The manifest's body, once its last line, the signature, verifies with
// `key`. False, and why in `problem`, otherwise.
bool VerifiedBody(const std::string& text, const platform::PublicKey& key, ManifestKind kind,
                  std::string* body, std::string* problem) {
  // The signature line: the last line, complete.
  const std::size_t signature_line_size =
      std::char_traits<char>::length(kSignaturePrefix) + 2 * platform::kSignatureSize + 1;
  // The signature line has a fixed length (8 for the prefix, 128 digits, one LF: 137 bytes), so
  // its place is counted back from the end instead of searched for.
  if (text.size() < signature_line_size || text.back() != '\n') {
    *problem = "manifesto della firma incompleto";
    return false;
  }
  const std::size_t signature_at = text.size() - signature_line_size;
  // The byte before the signature must be an LF, unless the body is empty. ReadManifest relies on
  // this to find an LF at the end of each line.
  if ((signature_at > 0 && text[signature_at - 1] != '\n') ||
      text.compare(signature_at, std::char_traits<char>::length(kSignaturePrefix),
                   kSignaturePrefix) != 0) {
    *problem = "manifesto della firma senza firma";
    return false;
  }
  const std::string signature_hex =
      text.substr(signature_at + std::char_traits<char>::length(kSignaturePrefix),
                  2 * platform::kSignatureSize);
  platform::Signature signature{};
  if (!IsLowerHex(signature_hex) || !FromHex(signature_hex, signature.data(), signature.size())) {
    *problem = "firma scritta in modo non valido";
    return false;
  }
  *body = text.substr(0, signature_at);
  // The signature covers exactly the bytes before its line. `body` is already filled here, so it
  // counts only when the function returns true.
  if (!platform::VerifySignature(*body, signature, key)) {
    *problem = kind == ManifestKind::kFolder
                   ? "firma non valida: cartella non firmata con la chiave impostata, o alterata"
                   : "firma non valida: pacchetto non firmato con la chiave impostata, o alterato";
    return false;
  }
  return true;
}

// One entry line: the SHA-256, the size and the name, which must be one a
// manifest may hold. False, and why in `problem`, otherwise.
bool ReadEntryLine(const std::string& line, const std::string& where, ManifestKind kind,
                   ManifestEntry* entry, std::string* problem) {
  // Only the first two spaces separate fields, so a name may itself contain spaces: after the
  // digest, "12 my file.txt" gives size 12 and name "my file.txt".
  const std::size_t space1 = line.find(' ');
  const std::size_t space2 = space1 == std::string::npos ? space1 : line.find(' ', space1 + 1);
  // A first space at exactly 64 means the digest has its full length. The tests run left to right,
  // so the size is cut out only once both spaces are known to exist.
  if (space1 != 2 * platform::kSha256Size || space2 == std::string::npos ||
      !IsLowerHex(line.substr(0, space1)) ||
      !FromHex(line.substr(0, space1), entry->sha256.data(), entry->sha256.size()) ||
      !ParseSize(line.substr(space1 + 1, space2 - space1 - 1), &entry->size)) {
    *problem = where + "voce scritta in modo non valido";
    return false;
  }
  entry->name = line.substr(space2 + 1);
  std::string name_problem = ManifestNameProblem(entry->name);
  if (name_problem.empty() && kind == ManifestKind::kFolder &&
      entry->name.find('/') != std::string::npos) {
    name_problem = "voce in una sottocartella";
  }
  if (!name_problem.empty()) {
    *problem = where + name_problem;
    return false;
  }
  return true;
}

std::optional<std::vector<ManifestEntry>> ReadManifest(const std::string& text,
                                                       const platform::PublicKey& key,
                                                       std::string* problem, std::string* package,
                                                       std::string* signed_at, ManifestKind kind) {
  if (package) package->clear();
  if (signed_at) signed_at->clear();
  std::string body;
  // Nothing is parsed before the signature verifies, so unsigned text never reaches the code
  // below.
  if (!VerifiedBody(text, key, kind, &body, problem)) return std::nullopt;

  // Signed by the key's owner; still read with care.
  std::vector<ManifestEntry> entries;
  // Keys of the names read so far, to find two entries that Windows would store as one file.
  std::map<std::string, std::string> keys;
  std::size_t from = 0;
  int number = 0;
  bool named = false;
  while (from < body.size()) {
    const std::size_t end = body.find('\n', from);  // the body ends in '\n'
    const std::string line = body.substr(from, end - from);
    from = end + 1;
    ++number;
    const std::string where = "manifesto, riga " + std::to_string(number) + ": ";
    if (number == 1) {
      named = line == kNamedManifestHeader;
      // Format 1 has no line to say that it is for a folder, so it is accepted for packages only.
      if (!named && (line != kManifestHeader || kind == ManifestKind::kFolder)) {
        *problem = where + "formato sconosciuto";
        return std::nullopt;
      }
      continue;
    }
    if (number == 2 && kind == ManifestKind::kFolder) {
      if (line != kFolderLine) {
        *problem = where + "non è il manifesto di una cartella";
        return std::nullopt;
      }
      continue;
    }
    // A folder's time of signing, when it has one, follows: no entry line
    // begins so.
    const std::size_t signed_prefix = std::char_traits<char>::length(kSignedAtPrefix);
    if (number == 3 && kind == ManifestKind::kFolder &&
        line.compare(0, signed_prefix, kSignedAtPrefix) == 0) {
      const std::string time = line.substr(signed_prefix);
      if (!IsSigningTime(time)) {
        *problem = where + "data della firma scritta in modo non valido";
        return std::nullopt;
      }
      if (signed_at) *signed_at = time;
      continue;
    }
    // Folder manifests have left the loop by now, so this is a package's second line. A "folder"
    // line lacks the prefix, gives an empty name and is refused, which keeps a folder manifest
    // from passing for a package's.
    if (number == 2 && named) {
      const std::size_t prefix = std::char_traits<char>::length(kPackageLinePrefix);
      const std::string name =
          line.compare(0, prefix, kPackageLinePrefix) == 0 ? line.substr(prefix) : std::string();
      if (module2::IsBlank(name) || name.size() > kMaxEntryNameBytes ||
          name.find_first_of("/\\") != std::string::npos ||
          std::any_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        *problem = where + "nome del pacchetto mancante o non valido";
        return std::nullopt;
      }
      if (package) *package = name;
      continue;
    }
    ManifestEntry entry;
    if (!ReadEntryLine(line, where, kind, &entry, problem)) return std::nullopt;
    if (!keys.emplace(CaseKey(entry.name), entry.name).second) {
      *problem = where + "voce ripetuta: " + Shown(entry.name);
      return std::nullopt;
    }
    entries.push_back(std::move(entry));
  }
  // An empty body, or a format 2 header alone, is refused. A list with valid leading lines and no
  // entries is accepted and gives an empty vector.
  if (number == 0 || (named && number < 2)) {
    *problem = "manifesto della firma vuoto";
    return std::nullopt;
  }
  return entries;
}

}  // namespace

std::optional<std::vector<ManifestEntry>> ReadSignedManifest(const std::string& text,
                                                             const platform::PublicKey& key,
                                                             std::string* problem,
                                                             std::string* package) {
  return ReadManifest(text, key, problem, package, nullptr, ManifestKind::kPackage);
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (H. Hinnant's civil calendar algorithms).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1 and year 399 of it.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

// The inverse of DaysFromCivil. Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306
// of a year starting in March, shifted month 10. That is 1 January, and as January belongs to the
// year begun the March before, one is added: 1970.
void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  // The leap days are taken out before dividing by 365. Without this, the last day of an era,
  // 146096, would give year 400; with it, 145999 / 365 gives 399.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  *year = static_cast<std::int64_t>(year_of_era) + era * 400 + (*month <= 2);
}

// `value` in exactly `width` decimal digits.
std::string Digits(std::int64_t value, int width) {
  // Pads but does not cut: 7 in width 2 gives "07". SigningTimeText passes values that fit, since
  // it caps the year at 9999.
  std::string text = std::to_string(value);
  if (text.size() < static_cast<std::size_t>(width))
    text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  return text;
}

}  // namespace

std::string SigningTimeText(std::int64_t unix_seconds) {
  // Times before 1970 are written as 1970-01-01T00:00:00Z.
  if (unix_seconds < 0) unix_seconds = 0;
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(unix_seconds / 86400, &year, &month, &day);
  // A fifth digit in the year would break both the form and the comparison as text, so later times
  // become 9999-12-31T23:59:59Z. The call recurs once at most, as that time is within range.
  if (year > 9999) return SigningTimeText(DaysFromCivil(9999, 12, 31) * 86400 + 86399);
  const std::int64_t second = unix_seconds % 86400;
  // 52958 seconds into the day give 52958 / 3600 = 14, 882 % 60 = 42 and 52958 % 60 = 38, hence
  // 14:42:38.
  return Digits(year, 4) + "-" + Digits(month, 2) + "-" + Digits(day, 2) + "T" +
         Digits(second / 3600, 2) + ":" + Digits(second / 60 % 60, 2) + ":" +
         Digits(second % 60, 2) + "Z";
}

bool IsSigningTime(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SSZ, every field in range: read back, it is written
  // the same.
  static const char kForm[] = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != sizeof kForm - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // A "d" in the form stands for any digit; every other character must match itself. After this
    // loop the fields hold digits only, so std::stoul cannot throw.
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
  }
  const auto field = [&](std::size_t at, std::size_t size) {
    return static_cast<unsigned>(std::stoul(text.substr(at, size)));
  };
  const unsigned month = field(5, 2), day = field(8, 2);
  const unsigned hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return false;
  const std::int64_t days = DaysFromCivil(field(0, 4), month, day);
  // Writing the time back catches days that a month does not have: 2023-02-30 passes the ranges
  // above, but is written back as 2023-03-02 and differs. Dates before 1970 are refused.
  return days >= 0 && SigningTimeText(days * 86400 + hour * 3600 + minute * 60 + second) == text;
}

// `signed_at` is not checked here; a text that IsSigningTime refuses gives a manifest that
// ReadManifest refuses.
std::string FolderManifestBody(std::vector<ManifestEntry> entries, const std::string& signed_at) {
  std::string second_line = std::string(kFolderLine) + "\n";
  if (!signed_at.empty()) second_line += kSignedAtPrefix + signed_at + "\n";
  return Body(std::move(entries), second_line);
}

std::optional<std::vector<ManifestEntry>> ReadSignedFolderManifest(const std::string& text,
                                                                   const platform::PublicKey& key,
                                                                   std::string* problem,
                                                                   std::string* signed_at) {
  return ReadManifest(text, key, problem, nullptr, signed_at, ManifestKind::kFolder);
}

SignedFiles SignedFilesOf(const std::vector<ManifestEntry>& entries) {
  SignedFiles files;
  for (const auto& entry : entries) {
    const std::string key = SignedFileKey(entry.name);
    // An entry whose name has no key is left out, so a later lookup finds nothing expected for it.
    if (!key.empty()) files.emplace(key, platform::ExpectedContent{entry.size, entry.sha256});
  }
  return files;
}

// The split serves only to refuse names; its parts are not used, and the key is made from the
// whole name.
std::string SignedFileKey(const std::string& name) {
  std::vector<std::string> parts;
  bool folder = false;
  if (windows_names::SplitWindowsName(name, windows_names::ParentSteps::kWithin, &parts, &folder) !=
          windows_names::NameProblem::kNone ||
      parts.empty()) {
    return std::string();
  }
  return CaseKey(name);
}

std::optional<SignedFiles> ReadFolderManifest(const std::string& folder,
                                              const std::string& key_text, std::string* problem,
                                              std::string* signed_at) {
  // Cleared here as well, because the returns below can come before ReadManifest clears it.
  if (signed_at) signed_at->clear();
  const auto key = ParsePublicKey(key_text);
  if (!key) {
    *problem = "chiave pubblica delle impostazioni non valida (attese 64 cifre esadecimali)";
    return std::nullopt;
  }
  const std::string path = folder + "\\" + kFolderManifestName;
  // Opened without waiting on it: a FIFO in its place is no manifest.
  std::string text;
  if (!ReadSmallFile(path, kMaxManifestBytes, &text, problem)) {
    // Existence is asked only after the read has failed, to choose the message. Something there
    // that is not a regular file is reported as unreadable, not as a missing signature.
    if (*problem != platform::kNotARegularFile && !platform::FileExists(path)) {
      *problem = std::string("cartella senza firma (manca ") + kFolderManifestName + ")";
    } else {
      *problem = std::string(kFolderManifestName) + " non leggibile: " + *problem;
    }
    return std::nullopt;
  }
  const auto entries = ReadSignedFolderManifest(text, *key, problem, signed_at);
  if (!entries) {
    *problem = std::string(kFolderManifestName) + ": " + *problem;
    return std::nullopt;
  }
  return SignedFilesOf(*entries);
}

std::optional<std::string> ReadExpectedFile(const std::string& path,
                                            const platform::ExpectedContent& expected,
                                            std::string* problem) {
  std::string bytes;
  // The bound comes before the cast, so a huge size cannot be shortened by it. When it fails,
  // ReadSmallFile is not called and `problem` may still be empty, which the next test covers.
  if (expected.size > kMaxManifestBytes ||
      !ReadSmallFile(path, static_cast<std::size_t>(expected.size), &bytes, problem)) {
    // The reason is matched by its exact wording; any other non-empty reason reaches the caller
    // unchanged.
    if (problem->empty() || *problem == "troppo grande") *problem = platform::kUnexpectedContent;
    return std::nullopt;
  }
  platform::Sha256 hash;
  hash.Update(bytes.data(), bytes.size());
  // The limit given to ReadSmallFile stops longer files only, so shorter ones are caught here. The
  // bytes returned are the very ones hashed, not a second reading.
  if (bytes.size() != expected.size || hash.Finish() != expected.sha256) {
    *problem = platform::kUnexpectedContent;
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::vector<extraction::ArchiveExtractor::ListedFile>> SignedPackageFiles(
    extraction::ArchiveExtractor& extractor, const std::string& package,
    const std::string& key_text, std::string* problem, std::string* signed_name,
    std::vector<ManifestEntry>* listed) {
  const auto key = ParsePublicKey(key_text);
  if (!key) {
    *problem = "chiave pubblica delle impostazioni non valida (attese 64 cifre esadecimali)";
    return std::nullopt;
  }
  std::string text;
  // Only the manifest is read from the archive here; the other files are not checked until they
  // are extracted, by CheckPackageFolder.
  if (!extractor.ReadTopFile(package, kManifestName, kMaxManifestBytes, &text)) {
    *problem = extractor.last_error().missing
                   ? std::string("pacchetto senza firma")
                   : "manifesto della firma non leggibile: " + extractor.last_error().reason;
    return std::nullopt;
  }
  const auto entries = ReadSignedManifest(text, *key, problem, signed_name);
  if (!entries) return std::nullopt;
  if (listed) *listed = *entries;
  std::vector<extraction::ArchiveExtractor::ListedFile> files;
  files.reserve(entries->size() + 1);
  for (const auto& entry : *entries) files.push_back({entry.name, entry.size});
  // The manifest does not list itself, so it is added by hand with the size just read; without it,
  // the list would not cover every file the package holds.
  files.push_back({kManifestName, text.size()});
  return files;
}

std::string CheckPackageFolder(const std::string& folder,
                               const std::vector<ManifestEntry>& entries) {
  // The temporary holds pointers into `entries` only for the length of this expression.
  return FolderCheck(folder, entries).Run();
}

// The steps go from key to manifest to signature to files, and the first failure is returned. The
// files are compared only with entries whose signature has verified.
std::string VerifyPackageFolder(const std::string& folder, const std::string& key_text) {
  const auto key = ParsePublicKey(key_text);
  if (!key) return "chiave pubblica delle impostazioni non valida (attese 64 cifre esadecimali)";
  const std::string manifest_path = folder + "\\" + kManifestName;
  if (!platform::FileExists(manifest_path)) return "pacchetto senza firma";
  std::string text;
  std::string problem;
  if (!ReadSmallFile(manifest_path, kMaxManifestBytes, &text, &problem))
    return "manifesto della firma non leggibile: " + problem;
  const auto entries = ReadSignedManifest(text, *key, &problem);
  if (!entries) return problem;
  return CheckPackageFolder(folder, *entries);
}
