// Entry names: which are safe to write below the destination, how deep and
// long their paths may be, and the tree of the paths an archive makes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/module2.h"
#include "platform/archive/zip_parts.h"

namespace platform::zip {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string AsciiUpper(std::string text) {
  for (auto& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// A device name that Windows opens in every folder ("NUL", "COM1.txt").
bool IsDeviceName(const std::string& component) {
  std::string stem = AsciiUpper(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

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

// Splits an entry name into the components it has below the destination.
// Returns the reason it is refused, or empty text for a safe name. "/" and
// "\" both separate components, as they do for Windows.
std::string SplitEntryName(const std::string& name, std::vector<std::string>* parts, bool* folder) {
  parts->clear();
  if (name.empty()) return "nome vuoto";
  if (name[0] == '/' || name[0] == '\\') return "percorso assoluto";
  if (name.find(':') != std::string::npos) return "unita' o flusso nel nome";
  *folder = name.back() == '/' || name.back() == '\\';
  std::size_t from = 0;
  while (from <= name.size()) {
    auto at = name.find_first_of("/\\", from);
    if (at == std::string::npos) at = name.size();
    const std::string part = name.substr(from, at - from);
    from = at + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return "componente \"..\"";
    // Windows drops trailing dots and spaces, so such a name may end up
    // meaning the parent folder.
    if (part.find_first_not_of(". ") == std::string::npos)
      return "componente di soli punti o spazi";
    if (IsDeviceName(part)) return "nome di dispositivo";
    parts->push_back(part);
  }
  if (parts->empty() && !*folder) return "nessun nome di file";
  return std::string();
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

PathTree::PathTree() { nodes_.emplace_back(); }

std::uint32_t PathTree::Add(const std::vector<std::string>& parts) {
  // One fold of the whole path rather than one per component; the case
  // mapping leaves the separator alone.
  std::string joined;
  for (const std::string& part : parts) {
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  const std::string folded = module2::UpperCase(joined);
  std::vector<std::string> keys;
  std::size_t from = 0;
  while (from <= folded.size() && keys.size() <= parts.size()) {
    auto at = folded.find('\\', from);
    if (at == std::string::npos) at = folded.size();
    keys.push_back(folded.substr(from, at - from));
    from = at + 1;
  }
  if (keys.size() != parts.size()) {
    keys.clear();
    for (const std::string& part : parts) keys.push_back(module2::UpperCase(part));
  }
  std::uint32_t node = 0;
  std::string key;
  for (const std::string& name : keys) {
    key.assign(reinterpret_cast<const char*>(&node), sizeof node);
    key += name;
    const auto [it, added] = index_.emplace(key, static_cast<std::uint32_t>(nodes_.size()));
    if (added) {
      Node child;
      child.parent = node;
      child.depth = nodes_[node].depth + 1;
      ++nodes_[node].children;
      nodes_.push_back(child);
    }
    node = it->second;
  }
  return node;
}

}  // namespace platform::zip
