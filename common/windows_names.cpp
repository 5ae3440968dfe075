/*
 * Takes Windows names apart in two ways: one walk refuses names that are unsuitable and lists
 * their components, the other turns a name into a key for comparison and refuses nothing. Both
 * split at either slash, skip empty and "." components and resolve ".." against the components
 * gathered so far. They differ when ".." has nothing to take back: the first reports a problem,
 * the second keeps it in the key. A key therefore says nothing about whether a name is acceptable.
 */
#include "common/windows_names.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/module2.h"

namespace windows_names {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// The characters no Windows name holds, ":" apart (a drive or a stream,
// told as such): the control characters and <>"|?*.
bool IsForbiddenCharacter(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass for control characters,
  // refusing every accented UTF-8 name.
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 32) return true;
  return c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*';
}

}  // namespace

std::string NameProblemText(NameProblem problem) {
  switch (problem) {
    case NameProblem::kNone:
      return std::string();
    case NameProblem::kEmpty:
      return "nome vuoto";
    case NameProblem::kAbsolute:
      return "percorso assoluto";
    case NameProblem::kDriveOrStream:
      return "unita' o flusso nel nome";
    case NameProblem::kParent:
      return "componente \"..\"";
    case NameProblem::kDotsOrSpaces:
      return "componente di soli punti o spazi";
    case NameProblem::kDevice:
      return "nome di dispositivo";
    case NameProblem::kShortName:
      return "nome che Windows puo' leggere come nome breve di un altro file";
    case NameProblem::kCharacter:
      return "carattere non ammesso nel nome";
    case NameProblem::kNoFile:
      return "nessun nome di file";
  }
  return std::string();
}

bool IsDeviceName(std::string_view part) {
  // The stem ends at the first dot, not the last, and then loses its trailing spaces: "nul
  // .tar.gz" becomes "NUL".
  std::string stem(part.substr(0, part.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (auto& c : stem) c = AsciiUpper(c);
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  // A stem shorter than three characters compares unequal and leaves here, so substr(3) below
  // cannot throw. "COM" alone leaves an empty digit and "COM10" two characters; neither is a
  // device.
  if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0) return false;
  const std::string_view digit = std::string_view(stem).substr(3);
  // Windows numbers these devices from 1 to 9, and takes the superscript
  // digits one, two and three (U+00B9, U+00B2, U+00B3) for 1, 2 and 3.
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool LooksLikeShortName(std::string_view part) {
  for (std::size_t at = part.find('~'); at != std::string_view::npos; at = part.find('~', at + 1)) {
    if (at + 1 < part.size() && part[at + 1] >= '0' && part[at + 1] <= '9') return true;
  }
  return false;
}

NameProblem ComponentProblem(std::string_view part) {
  // Windows drops trailing dots and spaces, so such a name would mean the
  // folder it is in.
  if (part.find_first_not_of(". ") == std::string_view::npos) return NameProblem::kDotsOrSpaces;
  // The character check comes last because SplitWindowsName puts off kCharacter but returns the
  // other problems at once: "A~1?" must be told as kShortName.
  if (IsDeviceName(part)) return NameProblem::kDevice;
  if (LooksLikeShortName(part)) return NameProblem::kShortName;
  for (const char c : part) {
    if (IsForbiddenCharacter(c)) return NameProblem::kCharacter;
  }
  return NameProblem::kNone;
}

// The components are complete only when kNone is returned; after a problem, `parts` may hold those
// read before it.
NameProblem SplitWindowsName(const std::string& name, ParentSteps steps,
                             std::vector<std::string>* parts, bool* folder) {
  parts->clear();
  *folder = false;
  if (name.empty()) return NameProblem::kEmpty;
  if (IsSeparator(name[0])) return NameProblem::kAbsolute;
  if (name.find(':') != std::string::npos) return NameProblem::kDriveOrStream;
  *folder = IsSeparator(name.back());
  // A character no name holds is told only when nothing else is wrong: the
  // components after it may still climb.
  bool bad_character = false;
  std::size_t from = 0;
  // A name ending in a separator gets one more round with an empty part, which is skipped. Without
  // a separator left, from becomes size + 1 and ends the loop.
  while (from <= name.size()) {
    auto at = name.find_first_of("/\\", from);
    if (at == std::string::npos) at = name.size();
    std::string part = name.substr(from, at - from);
    from = at + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // With kWithin, "a/../b" leaves just "b", while "a/../../b" finds the list empty at the
      // second ".." and is refused.
      if (steps == ParentSteps::kRefused || parts->empty()) return NameProblem::kParent;
      parts->pop_back();
      continue;
    }
    const NameProblem problem = ComponentProblem(part);
    if (problem == NameProblem::kCharacter) {
      // The part is still pushed below, so that a later ".." has its component to take back. The
      // flag outlives it: "a?/../b" is still refused.
      bad_character = true;
    } else if (problem != NameProblem::kNone) {
      return problem;
    }
    parts->push_back(std::move(part));
  }
  if (bad_character) return NameProblem::kCharacter;
  // "./" passes as the starting folder itself, with no components; "." alone does not.
  if (parts->empty() && !*folder) return NameProblem::kNoFile;
  return NameProblem::kNone;
}

std::string_view WithoutTrailingDotsAndSpaces(std::string_view part) {
  while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
  return part;
}

std::string WindowsNameKey(const std::string& name) {
  // One fold of the whole name rather than one per component; the case
  // mapping leaves the separators, the dots and the spaces alone.
  const std::string folded = module2::UpperCase(name);
  // These views point into folded, which must stay alive and unchanged until the key is built.
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (from <= folded.size()) {
    auto at = folded.find_first_of("/\\", from);
    if (at == std::string::npos) at = folded.size();
    const std::string_view part = std::string_view(folded).substr(from, at - from);
    from = at + 1;
    if (part.empty() || part == ".") continue;
    // Tested before the trailing dots are dropped, which would leave nothing of "..".
    if (part == "..") {
      // A kept ".." cannot be taken back by the next one: "../../a" keeps both, and "a/../../b"
      // becomes "../B".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
      continue;
    }
    const std::string_view stored = WithoutTrailingDotsAndSpaces(part);
    if (!stored.empty()) parts.push_back(stored);
  }
  std::string key;
  key.reserve(folded.size());
  for (const std::string_view part : parts) {
    if (!key.empty()) key += '/';
    key += part;
  }
  return key;
}

// Names without any component, such as "" and ".", share the empty key and so count as the same.
bool SameWindowsName(const std::string& a, const std::string& b) {
  return WindowsNameKey(a) == WindowsNameKey(b);
}

}  // namespace windows_names
