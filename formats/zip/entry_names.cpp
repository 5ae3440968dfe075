// Entry names: which are safe to write below the destination, how deep and
// long their paths may be, and the tree of the paths an archive makes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "common/module2.h"
#include "common/windows_names.h"
#include "formats/zip/zip_parts.h"

namespace formats::zip {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The UTF-16 units that UTF-8 text takes: one per character, two for those
// beyond the basic plane.
std::size_t Utf16Units(const std::string& text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // not a continuation byte
    if (byte >= 0xF0) ++units;           // a surrogate pair
  }
  return units;
}

}  // namespace

// "*" any run of characters, "?" one character; letters ignore case.
bool WildcardMatch(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0;
  std::size_t star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || AsciiLower(pattern[p]) == AsciiLower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MatchesEverything(const std::string& mask) {
  return mask.empty() || mask == "*" || mask == "*.*";
}

bool WantsOverwrite(const std::string& options) {
  std::size_t from = 0;
  while (from < options.size()) {
    auto end = options.find(' ', from);
    if (end == std::string::npos) end = options.size();
    const std::string token = options.substr(from, end - from);
    if (token == "-o" || token == "-O") return true;
    from = end + 1;
  }
  return false;
}

// An entry's components are its name's as Windows reads it (common/windows_names.h);
// an archive is refused any "..", even one that would not climb.
std::string SplitEntryName(const std::string& name, std::vector<std::string>* parts, bool* folder) {
  return windows_names::NameProblemText(
      windows_names::SplitWindowsName(name, windows_names::ParentSteps::kRefused, parts, folder));
}

std::string PathLimitReason(const std::string& base, const std::vector<std::string>& parts,
                            bool folder) {
  const std::size_t depth = folder ? parts.size() : parts.size() - 1;
  if (depth > kMaxFolderDepth) {
    return "oltre " + std::to_string(kMaxFolderDepth) + " cartelle di profondita'";
  }
  std::size_t units = Utf16Units(base);
  for (const std::string& part : parts) {
    const std::size_t part_units = Utf16Units(part);
    if (part_units > kMaxComponentUnits) {
      return "nome di file o cartella oltre " + std::to_string(kMaxComponentUnits) + " caratteri";
    }
    units += 1 + part_units;
  }
  if (units > kMaxPathUnits) {
    return "percorso oltre " + std::to_string(kMaxPathUnits) + " caratteri";
  }
  return std::string();
}

std::string JoinPath(const std::string& folder, const std::vector<std::string>& parts,
                     std::size_t count) {
  std::string path = folder;
  for (std::size_t i = 0; i < count; ++i) {
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += parts[i];
  }
  return path;
}

std::string ParentOf(const std::string& path) {
  const auto at = path.find_last_of("\\/");
  if (at == std::string::npos) return std::string();
  if (at == 0) return path.substr(0, 1);  // "/" or "\"
  if (at == 2 && path[1] == ':') return path.substr(0, 3);
  return path.substr(0, at);
}

std::string StripTrailingSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
         !(path.size() == 3 && path[1] == ':')) {
    path.pop_back();
  }
  return path;
}

// --- Names as stored ---------------------------------------------------------
//
// A stored name is UTF-8 when its entry says so, or when its bytes read as
// UTF-8; otherwise it is in the IBM PC code page 437. A Unicode path field
// (0x7075) gives the UTF-8 name of an entry whose stored name it matches by
// CRC. These are the rules libzip names entries by, so that a name is the
// same whichever of the two reads it.

namespace {

// Code page 437, as Unicode: the graphic characters of the control codes and
// of DEL included.
constexpr std::uint16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};

enum class NameBytes { kAscii, kUtf8, kCp437 };

// What the bytes of a stored name are: printable ASCII (tab and line breaks
// count), else UTF-8 when every sequence is well formed, strictly, else
// code page 437. A name whose bytes are not strictly UTF-8 is never taken
// for UTF-8: its entry is refused when it says it is, and read in code page
// 437 when it does not.
NameBytes KindOf(const unsigned char* bytes, std::size_t size) {
  NameBytes kind = NameBytes::kAscii;
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if ((c > 31 && c < 128) || c == '\r' || c == '\n' || c == '\t') {
      ++i;
      continue;
    }
    // The other control characters are code page 437's graphics.
    const std::size_t length = c < 0x80 ? 0 : module2::Utf8SequenceLength(bytes + i, size - i);
    if (length == 0) return NameBytes::kCp437;
    kind = NameBytes::kUtf8;
    i += length;
  }
  return kind;
}

void AppendUtf8(std::uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

bool DecodeEntryName(const unsigned char* stored, std::size_t size, bool marked_utf8,
                     const unsigned char* extra, std::size_t extra_size, std::string* name) {
  // A NUL in a stored name counts as a space, from the start: for the
  // encoding, the CRC the Unicode path field names, and the name itself.
  name->assign(reinterpret_cast<const char*>(stored), size);
  std::replace(name->begin(), name->end(), '\0', ' ');
  const auto* bytes = reinterpret_cast<const unsigned char*>(name->data());
  const NameBytes kind = KindOf(bytes, size);
  if (marked_utf8 && kind == NameBytes::kCp437) return false;
  // The Unicode path field: version 1, the CRC of the stored name, then the
  // name in UTF-8; used only when it is well-formed, non-empty UTF-8.
  const unsigned char* field = nullptr;
  std::size_t field_size = 0;
  if (FindExtraField(extra, extra_size, 0x7075, &field, &field_size) && field_size > 5 &&
      field[0] == 1 && LittleEndian(field + 1, 4) == crc32(0, bytes, static_cast<uInt>(size)) &&
      KindOf(field + 5, field_size - 5) != NameBytes::kCp437) {
    name->assign(reinterpret_cast<const char*>(field + 5), field_size - 5);
    return true;
  }
  if (marked_utf8 || kind != NameBytes::kCp437) return true;
  const std::string cp437 = std::move(*name);
  name->clear();
  for (const char c : cp437) AppendUtf8(kCp437[static_cast<unsigned char>(c)], name);
  return true;
}

std::string_view NameArena::Add(std::string_view name) {
  if (name.empty()) return std::string_view();
  if (name.size() > left_) {
    if (name.size() > kBlockBytes / 2) {
      // A long name takes a block of its own; the room left in the last
      // block stays for the names after it.
      blocks_.push_back(std::unique_ptr<char[]>(new char[name.size()]));
      std::memcpy(blocks_.back().get(), name.data(), name.size());
      return std::string_view(blocks_.back().get(), name.size());
    }
    blocks_.push_back(std::unique_ptr<char[]>(new char[kBlockBytes]));
    next_ = blocks_.back().get();
    left_ = kBlockBytes;
  }
  char* at = next_;
  std::memcpy(at, name.data(), name.size());
  next_ += name.size();
  left_ -= name.size();
  return std::string_view(at, name.size());
}

PathTree::PathTree() : name_at_{0, 0}, slots_(16, 0) { nodes_.emplace_back(); }

void PathTree::DropIndex() {
  std::vector<std::uint32_t>().swap(slots_);
  std::vector<std::uint32_t>().swap(name_at_);
  std::string().swap(names_);
  std::vector<std::uint32_t>().swap(file_hashes_);
  files_ = nullptr;
}

void PathTree::Reserve(std::size_t paths, std::size_t most_folders, std::size_t name_bytes) {
  nodes_.reserve(most_folders + 1);
  names_.reserve(name_bytes);
  name_at_.reserve(most_folders + 2);
  file_hashes_.reserve(paths);
  std::size_t slots = slots_.size();
  while (slots / 2 < paths + 1) slots *= 2;
  if (slots > slots_.size()) Grow(slots);
}

std::string_view PathTree::NameOf(std::uint32_t node) const {
  return std::string_view(names_).substr(name_at_[node], name_at_[node + 1] - name_at_[node]);
}

std::uint32_t PathTree::NameHash(std::string_view name) {
  const std::uint64_t full = std::hash<std::string_view>()(name);
  return static_cast<std::uint32_t>(full ^ (full >> 32));
}

std::size_t PathTree::Hash(std::uint32_t parent, std::uint32_t name_hash) {
  return name_hash ^ (parent * static_cast<std::size_t>(0x9E3779B97F4A7C15ull));
}

std::size_t PathTree::HashOfSlot(std::uint32_t value) const {
  if ((value & kFileBit) == 0) return Hash(nodes_[value - 1].parent, NameHash(NameOf(value - 1)));
  const std::uint32_t file = value & ~kFileBit;
  return Hash(files_->FolderOf(file), file_hashes_[file]);
}

void PathTree::Grow(std::size_t slots) {
  std::vector<std::uint32_t> old(slots, 0);
  old.swap(slots_);
  const std::size_t mask = slots - 1;
  for (const std::uint32_t value : old) {
    if (value == 0) continue;
    std::size_t at = HashOfSlot(value) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = value;
  }
}

bool PathTree::SameFile(std::uint32_t file, std::uint32_t parent, std::string_view key,
                        std::uint32_t key_hash) const {
  return file_hashes_[file] == key_hash && files_->FolderOf(file) == parent &&
         files_->KeyOf(file) == key;
}

std::size_t PathTree::Find(std::uint32_t parent, std::string_view key, bool want_file,
                           std::uint32_t* other) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t key_hash = NameHash(key);
  std::size_t at = Hash(parent, key_hash) & mask;
  std::size_t found = slots_.size();
  *other = 0;
  // The whole run of taken slots: a folder and a file of one key may both
  // be in it, whichever came first.
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    const std::uint32_t value = slots_[at];
    const bool file = (value & kFileBit) != 0;
    const bool same = file ? SameFile(value & ~kFileBit, parent, key, key_hash)
                           : nodes_[value - 1].parent == parent && NameOf(value - 1) == key;
    if (!same) continue;
    if (file == want_file) {
      found = at;
      if (*other != 0) break;
    } else {
      *other = value;
      if (found != slots_.size()) break;
    }
  }
  return found != slots_.size() ? found : at;
}

std::size_t PathTree::Place(std::uint32_t parent, std::string_view key, std::size_t at) {
  if ((nodes_.size() - 1 + file_count_) * 2 > slots_.size()) {
    Grow(slots_.size() * 2);
    const std::size_t mask = slots_.size() - 1;
    at = Hash(parent, NameHash(key)) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
  }
  return at;
}

std::vector<std::string> PathTree::KeysOf(const std::vector<std::string>& parts) {
  // The key of the whole path rather than one per component: the parts of
  // a safe name are neither empty nor "." nor "..", nor do they end up empty
  // without their trailing dots and spaces, so each keeps a key of its own.
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  const std::string whole = windows_names::WindowsNameKey(joined);
  std::vector<std::string> keys;
  keys.reserve(parts.size());
  std::size_t from = 0;
  while (from <= whole.size() && keys.size() <= parts.size()) {
    auto at = whole.find('/', from);
    if (at == std::string::npos) at = whole.size();
    keys.push_back(whole.substr(from, at - from));
    from = at + 1;
  }
  if (keys.size() != parts.size()) {  // keyed one by one when the whole would not split
    keys.clear();
    for (const std::string& part : parts) keys.push_back(windows_names::WindowsNameKey(part));
  }
  return keys;
}

std::uint32_t PathTree::Walk(const std::vector<std::string>& keys, std::size_t skip) {
  std::uint32_t node = 0;
  for (std::size_t i = 0; i + skip < keys.size(); ++i) {
    const std::string_view key = keys[i];
    std::uint32_t file = 0;
    std::size_t at = Find(node, key, false, &file);
    if (slots_[at] != 0) {
      node = slots_[at] - 1;
      continue;
    }
    Node child;
    child.parent = node;
    child.depth = static_cast<std::uint16_t>(nodes_[node].depth + 1);
    nodes_[node].has_children = true;
    nodes_.push_back(child);
    names_.append(key);
    name_at_.push_back(static_cast<std::uint32_t>(names_.size()));
    const auto made = static_cast<std::uint32_t>(nodes_.size() - 1);
    at = Place(node, key, at);
    slots_[at] = made + 1;
    if (file != 0) files_under_folders_.push_back(file & ~kFileBit);
    node = made;
  }
  return node;
}

std::uint32_t PathTree::AddFolder(const std::vector<std::string>& parts) {
  return Walk(KeysOf(parts), 0);
}

PathTree::FilePlace PathTree::AddFile(const std::vector<std::string>& parts, std::uint32_t file) {
  const std::vector<std::string> keys = KeysOf(parts);
  FilePlace place;
  place.folder = Walk(keys, 1);
  nodes_[place.folder].has_children = true;
  const std::string_view key = keys.back();
  if (file >= file_hashes_.size()) file_hashes_.resize(std::size_t{file} + 1);
  file_hashes_[file] = NameHash(key);
  std::uint32_t folder = 0;
  std::size_t at = Find(place.folder, key, true, &folder);
  place.clashes = folder != 0;
  if (slots_[at] != 0) {
    place.earlier = slots_[at] & ~kFileBit;
  } else {
    ++file_count_;
    at = Place(place.folder, key, at);
  }
  slots_[at] = kFileBit | file;
  return place;
}

}  // namespace formats::zip
