// Shell link file writer. Every number in the file is little-endian; the
// structures follow one another with no padding.
#include "formats/lnk/lnk_writer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace formats {
using platform::Status;
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
// CLSID 00021401-0000-0000-C000-000000000046, in its stored byte order.
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Header flags.
constexpr std::uint32_t kHasLinkInfo = 0x00000002;
constexpr std::uint32_t kHasWorkingDir = 0x00000010;
constexpr std::uint32_t kHasIconLocation = 0x00000040;
constexpr std::uint32_t kIsUnicode = 0x00000080;

constexpr std::uint32_t kFileAttributeDirectory = 0x00000010;
constexpr std::uint32_t kFileAttributeArchive = 0x00000020;

constexpr std::uint32_t kShowNormal = 1;
constexpr std::uint32_t kShowMaximized = 3;
constexpr std::uint32_t kShowMinNoActive = 7;

// Link information: a header that carries the Unicode offsets too.
constexpr std::uint32_t kLinkInfoHeaderSize = 0x24;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kCommonNetworkRelativeLinkAndPathSuffix = 0x2;
constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kVolumeIdHeaderSize = 0x10;
// Network link: a header that carries the Unicode offsets too.
constexpr std::uint32_t kNetworkLinkHeaderSize = 0x1C;
constexpr std::uint32_t kValidNetType = 0x2;
constexpr std::uint32_t kNetworkProviderLanman = 0x00020000;

// The shell reads these paths into buffers of MAX_PATH units, NUL included.
constexpr std::size_t kMaxPathUnits = 259;

void PutU16(std::string* out, std::uint16_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>(value >> 8));
}

void PutU32(std::string* out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out->push_back(static_cast<char>(value >> shift));
}

// Overwrites four bytes that must already exist in `out`; the string never grows here. LinkInfo
// and NetworkLink use it to fill zeroed header slots once the value to store is known.
void SetU32(std::string* out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<char>(value >> (8 * i));
}

// The current size is where the next appended byte will land. Calling this just before an append
// gives that item's offset, and calling it after the last append gives the total size.
std::uint32_t Offset(const std::string& block) { return static_cast<std::uint32_t>(block.size()); }

// Decodes UTF-8 strictly: no overlong forms, no surrogates, nothing past
// U+10FFFF, no NUL.
bool DecodeUtf8(const std::string& text, std::u32string* out) {
  out->clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    char32_t code;
    char32_t minimum;
    if (lead < 0x80) {
      extra = 0;
      code = lead;
      minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
      minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
      minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
      minimum = 0x10000;
    } else {
      return false;
    }
    // `i` is below the size here, so the subtraction cannot wrap. A sequence cut short by the end
    // of the text fails before its missing bytes are read.
    if (text.size() - i - 1 < extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80, while E2 82 AC gives
    // 0x20AC, above 0x800, and passes. A zero is refused because the file stores NUL-terminated
    // paths, which would end early at it.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0) {
      return false;
    }
    out->push_back(code);
    i += extra + 1;
  }
  return true;
}

std::u16string ToUtf16(const std::u32string& text) {
  std::u16string out;
  for (char32_t c : text) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Splits the 20 bits left after the subtraction into a surrogate pair. U+1F600 leaves
      // 0xF600, whose upper bits are 0x3D and lower ten bits 0x200, giving D83D DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return out;
}

// Windows-1252, the ANSI code page of the product's systems; '?' stands for
// a character it lacks.
char ToWindows1252(char32_t c) {
  // These code points equal their byte value. U+0080 to U+009F do not: the bytes in that range
  // stand for characters found elsewhere in Unicode, so those code points fall through the table
  // and become '?'.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  static constexpr char16_t kHighHalf[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  for (int i = 0; i < 32; ++i) {
    // The position in the table is the byte minus 0x80: U+20AC at position 0 gives 0x80, U+0178 at
    // position 31 gives 0x9F. A zero entry marks a byte without a character.
    if (kHighHalf[i] != 0 && kHighHalf[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// A text in both encodings the file stores.
struct FileText {
  std::string ansi;
  std::u16string unicode;
};

// Derives both encodings from one decoding, so they describe the same text but can differ in
// length: U+1F600 is one '?' in `ansi` and two units in `unicode`. `what` names the field in the
// error message. Invalid text leaves `out` as it was.
Status Convert(const std::string& text, const char* what, FileText* out) {
  std::u32string code_points;
  if (!DecodeUtf8(text, &code_points)) {
    return Status::Fail(std::string(what) + " non è testo UTF-8 valido: " + text);
  }
  out->ansi.clear();
  for (char32_t c : code_points) out->ansi.push_back(ToWindows1252(c));
  out->unicode = ToUtf16(code_points);
  return Status::Ok();
}

// The limit counts UTF-16 units without the NUL, not bytes or characters. When the length check
// fails, `out` has already been filled, so callers must go by the status.
Status ConvertPath(const std::string& text, const char* what, FileText* out) {
  Status status = Convert(text, what, out);
  if (status && out->unicode.size() > kMaxPathUnits) {
    status = Status::Fail(std::string(what) + " troppo lungo: " + text);
  }
  return status;
}

void PutAnsi(std::string* out, const std::string& text) {
  out->append(text);
  out->push_back('\0');
}

void PutUnicode(std::string* out, const std::u16string& text) {
  for (char16_t unit : text) PutU16(out, unit);
  PutU16(out, 0);
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The target split the way the link information stores it.
struct TargetParts {
  bool network = false;
  std::string local_base_path;  // "C:\dir\name", for a path on a drive
  std::string net_name;         // "\\server\share", for a network path
  std::string path_suffix;      // the rest after the share, without its backslash
};

// Expects a fresh `parts`, since fields that do not apply are not reset. "C:\dir\a.txt" goes whole
// into `local_base_path`; "\\srv\data\x\y.txt" gives `net_name` "\\srv\data" and `path_suffix`
// "x\y.txt". Only backslashes separate, so "C:/x" is refused, as is an empty text.
bool SplitTarget(const std::string& target, TargetParts* parts) {
  if (target.size() >= 2 && IsLetter(target[0]) && target[1] == ':') {
    // A bare "C:" would mean the current folder on that drive, so it is completed to the root,
    // "C:\".
    if (target.size() == 2) {
      parts->local_base_path = target + "\\";
      return true;
    }
    if (target[2] != '\\') return false;  // "C:name" is relative to a current folder
    parts->local_base_path = target;
    return true;
  }
  if (target.compare(0, 2, "\\\\") == 0) {
    // The search starts after the two leading backslashes, so a result of 2 means a third one
    // follows at once and the server name is empty.
    const std::size_t server_end = target.find('\\', 2);
    if (server_end == std::string::npos || server_end == 2) return false;
    const std::string server = target.substr(2, server_end - 2);
    if (server == "?" || server == ".") return false;  // device namespaces
    std::size_t share_end = target.find('\\', server_end + 1);
    if (share_end == std::string::npos) share_end = target.size();
    if (share_end == server_end + 1) return false;  // no share name
    parts->network = true;
    parts->net_name = target.substr(0, share_end);
    // "\\srv\data" and "\\srv\data\" both leave the suffix empty.
    if (share_end < target.size()) parts->path_suffix = target.substr(share_end + 1);
    return true;
  }
  return false;
}

std::string VolumeId() {
  std::string volume;
  PutU32(&volume, kVolumeIdHeaderSize + 1);  // the header and an empty label
  PutU32(&volume, kDriveFixed);
  PutU32(&volume, 0);  // serial number
  // Offset of the label from the start of this structure: it points at the single NUL pushed next.
  // A longer label would also have to be counted in the size written first.
  PutU32(&volume, kVolumeIdHeaderSize);
  volume.push_back('\0');
  return volume;
}

// Offsets in here count from the start of the link itself, not of the enclosing block, so the link
// can be built alone and appended wherever the block has reached.
std::string NetworkLink(const FileText& net_name) {
  std::string link(kNetworkLinkHeaderSize, '\0');
  SetU32(&link, 0x04, kValidNetType);
  // The link holds only its header so far, so the name starts at 0x1C. An offset above 0x14 is
  // also how a reader knows that the header has the two Unicode offsets.
  SetU32(&link, 0x08, Offset(link));  // NetName
  SetU32(&link, 0x0C, 0);             // no device name
  SetU32(&link, 0x10, kNetworkProviderLanman);
  PutAnsi(&link, net_name.ansi);
  // Taken after the ANSI name and its NUL: for "\\srv\data", ten characters, it is 0x1C + 11 =
  // 0x27.
  SetU32(&link, 0x14, Offset(link));  // NetNameUnicode
  SetU32(&link, 0x18, 0);             // no device name
  PutUnicode(&link, net_name.unicode);
  SetU32(&link, 0x00, Offset(link));
  return link;
}

// Splits, converts and measures the target before building anything, and assigns `info` only on
// success.
Status LinkInfo(const std::string& target, std::string* info) {
  TargetParts parts;
  if (!SplitTarget(target, &parts)) {
    return Status::Fail("destinazione del collegamento non assoluta: " + target);
  }
  FileText base;
  FileText suffix;
  Status status = parts.network ? ConvertPath(parts.net_name, "destinazione", &base)
                                : ConvertPath(parts.local_base_path, "destinazione", &base);
  if (status) status = Convert(parts.path_suffix, "destinazione", &suffix);
  // Joining the share and the suffix again takes the backslash that SplitTarget dropped, so it
  // counts towards the limit: a share of 20 units with a suffix of 238 makes 259 and passes, 239
  // fails. A drive path has no suffix and adds nothing.
  const std::size_t separator = suffix.unicode.empty() ? 0 : 1;
  if (status && base.unicode.size() + separator + suffix.unicode.size() > kMaxPathUnits) {
    status = Status::Fail("destinazione troppo lunga: " + target);
  }
  if (!status) return status;

  // The header starts zeroed and its slots are filled as the items are appended. Each offset must
  // be taken right before its own append: on a drive the volume lands at 0x24 and the ANSI path at
  // 0x24 + 0x11 = 0x35.
  std::string block(kLinkInfoHeaderSize, '\0');
  SetU32(&block, 0x04, kLinkInfoHeaderSize);
  if (!parts.network) {
    SetU32(&block, 0x08, kVolumeIdAndLocalBasePath);
    SetU32(&block, 0x0C, Offset(block));
    block += VolumeId();
    SetU32(&block, 0x10, Offset(block));
    PutAnsi(&block, base.ansi);
    SetU32(&block, 0x14, 0);  // no network link
  } else {
    SetU32(&block, 0x08, kCommonNetworkRelativeLinkAndPathSuffix);
    SetU32(&block, 0x0C, 0);  // no volume
    SetU32(&block, 0x10, 0);  // no local path
    SetU32(&block, 0x14, Offset(block));
    block += NetworkLink(base);
  }
  // The suffix is written even when empty, as a lone NUL, so its offset always leads to a
  // terminated string.
  SetU32(&block, 0x18, Offset(block));
  PutAnsi(&block, suffix.ansi);
  if (!parts.network) {
    SetU32(&block, 0x1C, Offset(block));
    PutUnicode(&block, base.unicode);
  } else {
    SetU32(&block, 0x1C, 0);
  }
  SetU32(&block, 0x20, Offset(block));
  PutUnicode(&block, suffix.unicode);
  // Written last because it covers the whole block; a reader skips this many bytes to reach the
  // strings that follow.
  SetU32(&block, 0x00, Offset(block));
  *info = std::move(block);
  return Status::Ok();
}

// These strings carry a count of UTF-16 units and no NUL. The count fits 16 bits because the
// callers' texts have passed ConvertPath's limit.
void PutStringData(std::string* out, const std::u16string& text) {
  PutU16(out, static_cast<std::uint16_t>(text.size()));
  for (char16_t unit : text) PutU16(out, unit);
}

std::uint32_t ShowCommand(int window_style) {
  switch (window_style) {
    case kShowMaximized:
    case kShowMinNoActive:
      return static_cast<std::uint32_t>(window_style);
    default:
      return kShowNormal;
  }
}

std::uint32_t Attributes(LinkTargetKind kind) {
  switch (kind) {
    case LinkTargetKind::kFolder:
      return kFileAttributeDirectory;
    case LinkTargetKind::kFile:
      return kFileAttributeArchive;
    case LinkTargetKind::kUnknown:
      break;
  }
  return 0;  // nothing known about the target
}

}  // namespace

// All three texts are converted and checked before the first byte is put together. The first
// failure skips the remaining conversions, and its status is returned.
Status BuildLnkFile(const LnkFields& fields, std::string* bytes) {
  std::string link_info;
  Status status = LinkInfo(fields.target_path, &link_info);
  FileText working;
  FileText icon;
  if (status) status = ConvertPath(fields.working_directory, "cartella di lavoro", &working);
  if (status) status = ConvertPath(fields.icon_path, "percorso dell'icona", &icon);
  if (!status) return status;

  // A reader learns from the flags alone which strings follow, so an empty field must have both
  // its flag clear and its string left out.
  std::uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (!working.unicode.empty()) flags |= kHasWorkingDir;
  if (!icon.unicode.empty()) flags |= kHasIconLocation;

  std::string out;
  PutU32(&out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid), sizeof kLinkClsid);
  PutU32(&out, flags);
  PutU32(&out, Attributes(fields.target_kind));
  out.append(3 * 8, '\0');  // creation, access and write times: not known
  PutU32(&out, 0);          // target size: not known
  // A negative index is stored in two's complement: -5 becomes 0xFFFFFFFB.
  PutU32(&out, static_cast<std::uint32_t>(fields.icon_index));
  PutU32(&out, ShowCommand(fields.show_command));
  PutU16(&out, 0);  // no hot key
  // Reserved fields that complete the header: 4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 2 + 10 = 76 bytes,
  // which is kHeaderSize.
  out.append(2 + 4 + 4, '\0');

  out += link_info;
  // The strings have no tags of their own, so their order is fixed: working folder before icon
  // path.
  if (flags & kHasWorkingDir) PutStringData(&out, working.unicode);
  if (flags & kHasIconLocation) PutStringData(&out, icon.unicode);
  PutU32(&out, 0);  // no extra data blocks: the terminal block
  *bytes = std::move(out);
  return Status::Ok();
}

void SplitIconLocation(const std::string& text, std::string* path, std::int32_t* index) {
  // Searching from the end keeps commas inside the path: "C:\a,b.ico,-5" gives "C:\a,b.ico" and
  // -5.
  const std::size_t comma = text.rfind(',');
  if (comma == std::string::npos) {
    *path = text;
    *index = 0;
    return;
  }
  *path = text.substr(0, comma);

  std::size_t i = comma + 1;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // Consumes one sign at most, so "--5" stops at the second sign and gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Past the 32-bit range the value stays at its limit.
    if (value <= INT32_MAX) value = value * 10 + (text[i] - '0');
  }
  // Negating before limiting lets -2147483648 come through exactly. The digit loop stops growing
  // once past INT32_MAX, so the value is at most 21474836479 here and 64 bits hold it.
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  *index = static_cast<std::int32_t>(value);
}

}  // namespace formats
