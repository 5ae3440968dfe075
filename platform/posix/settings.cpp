// Settings store: an INI file per application, read with Boost.PropertyTree,
// which keeps a value whole (any length the file's bound allows; ";", "#",
// "=" and quotes inside it are part of it) and names the line of anything it
// cannot read. The program's own state is read the same way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "common/product_files.h"
#include "platform/filesystem.h"
#include "platform/ownership.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/paths.h"
#include "platform/settings.h"

namespace platform {
namespace posix {
namespace {

// Far more than any settings or state file holds.
constexpr std::size_t kMaxIniBytes = 1u << 20;

std::string AsciiLower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// What a folder on the way to the file that is no folder means.
enum class FolderInTheWay {
  kNothingStored,  // as if there were no file
  kFailure,        // the file can never be there: a failure
};

// The whole text of an INI file. False with `status` Ok when there is no
// file; false with a failure naming the file when it is there but cannot be
// read. Opened without waiting (a FIFO put in its place is refused, not
// waited on) and read only when it is a regular file.
bool ReadIniText(const std::string& file, FolderInTheWay in_the_way, std::string* text,
                 Status* status) {
  *status = Status::Ok();
  const auto fail = [&](const std::string& why) {
    *status = Status::Fail("\"" + file + "\": " + why);
    return false;
  };
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return false;
    if (errno == ENOTDIR && in_the_way == FolderInTheWay::kNothingStored) return false;
    if (errno == ENOTDIR) return fail("una cartella del percorso è un file");
    return fail(std::strerror(errno));
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("non è un file");
  text->clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) return true;
    if (text->size() + static_cast<std::size_t>(n) > kMaxIniBytes)
      return fail("file troppo grande");
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

// What the INI parser found wrong, in the user's words: its messages are
// English, and they reach the user's boxes.
std::string ParserProblem(const std::string& message) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"'=' character not found in line",
       "manca il carattere '=': la riga non è né una sezione, né una chiave, né un commento"},
      {"key expected", "manca il nome della chiave prima di '='"},
      {"unmatched '['", "manca la ']' che chiude il nome della sezione"},
      {"duplicate section name", "la sezione compare più di una volta"},
      {"duplicate key name", "la chiave compare più di una volta nella sezione"},
      {"read error", "errore di lettura"},
  };
  for (const auto& [english, italian] : kWords) {
    if (message == english) return italian;
  }
  return "riga non leggibile (" + message + ")";
}

// The file and line of a parser failure, and what is wrong there.
std::string ParserFailure(const std::string& file,
                          const boost::property_tree::ini_parser_error& error) {
  return "\"" + file + "\", riga " + std::to_string(error.line()) + ": " +
         ParserProblem(error.message());
}

// Whether a line of `text` opens `section` (in any letter case). The parser
// drops a section with no key; this tells such a section from none at all.
bool HasSectionLine(const std::string& text, const std::string& section) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string::npos || line[first] != '[') continue;
    const auto close = line.find(']', first);
    if (close == std::string::npos) continue;
    std::string name = line.substr(first + 1, close - first - 1);
    const auto begin = name.find_first_not_of(" \t");
    const auto end = name.find_last_not_of(" \t");
    name = begin == std::string::npos ? "" : name.substr(begin, end - begin + 1);
    if (AsciiLower(name) == AsciiLower(section)) return true;
  }
  return false;
}

// Whether a file that is there must hold `section`: the settings file must
// (without it no key of it is read, and a default would stand in silently);
// the program's state file need not.
enum class SectionNeeded { kRequired, kOptional };

// Every key of `section` in the INI file, by its name in lower case: sections
// and keys ignore case, as the registry's do, and two spellings of one key
// would leave the value in doubt. Values as Boost.PropertyTree reads them.
std::map<std::string, std::string> ReadIniSection(const std::string& file,
                                                  const std::string& section,
                                                  FolderInTheWay in_the_way, SectionNeeded needed,
                                                  Status* status) {
  std::map<std::string, std::string> values;
  std::string text;
  if (!ReadIniText(file, in_the_way, &text, status)) return values;
  std::istringstream in(text);
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::read_ini(in, tree);
  } catch (const boost::property_tree::ini_parser_error& error) {
    *status = Status::Fail(ParserFailure(file, error));
    return values;
  }
  if (needed == SectionNeeded::kRequired) {
    // A key before the first section belongs to none: never read.
    for (const auto& [name, node] : tree) {
      if (node.empty()) {
        *status = Status::Fail("\"" + file + "\": la chiave \"" + name +
                               "\" sta fuori da ogni sezione: manca la riga [" + section +
                               "] prima di essa");
        return values;
      }
    }
    if (!HasSectionLine(text, section)) {
      *status = Status::Fail("\"" + file + "\": manca la sezione [" + section + "]");
      return values;
    }
  }
  for (const auto& [section_name, keys] : tree) {
    if (AsciiLower(section_name) != AsciiLower(section)) continue;
    for (const auto& [key, value] : keys) {
      const auto [it, added] = values.emplace(AsciiLower(key), value.data());
      if (!added) {
        *status = Status::Fail("\"" + file + "\": la chiave \"" + key + "\" della sezione \"" +
                               section_name + "\" compare più di una volta");
        return {};
      }
    }
  }
  return values;
}

}  // namespace

std::map<std::string, std::string> ReadSection(const std::string& application,
                                               const std::string& section, Status* status) {
  // No settings file, or no folder for it: nothing is set.
  return ReadIniSection(SettingsFile(application), section, FolderInTheWay::kNothingStored,
                        SectionNeeded::kRequired, status);
}

std::map<std::string, std::string> ReadRawSection(const std::string& application,
                                                  const std::string& section) {
  Status ignored;
  return ReadSection(application, section, &ignored);
}

std::string ReadRawSetting(const std::string& application, const std::string& section,
                           const std::string& key, const std::string& default_value,
                           Status* status) {
  Status local;
  Status* result = status ? status : &local;
  const auto values = ReadSection(application, section, result);
  const auto it = values.find(AsciiLower(key));
  return it == values.end() ? default_value : it->second;
}

}  // namespace posix

std::string ReadSetting(const std::string& application, const std::string& section,
                        const std::string& key, const std::string& default_value, Status* status) {
  return posix::ReadRawSetting(application, section, key, default_value, status);
}

std::string SettingsStore(const std::string& application, const std::string& /*section*/) {
  const std::string file = posix::SettingsFile(application);
  struct stat info {};
  const bool there = lstat(file.c_str(), &info) == 0;
  return "\"" + file + "\"" + (there ? "" : " (file assente: valori predefiniti)");
}

std::string ReadPathSetting(const std::string& application, const std::string& section,
                            const std::string& key, const std::string& default_value,
                            Status* status) {
  const std::string value = ReadSetting(application, section, key, default_value, status);
  if (!value.empty() && value[0] == '/') return posix::ToWindowsPath(value);
  return value;
}

namespace {

std::string StateHome() {
  const char* env = std::getenv("XDG_STATE_HOME");
  std::string state_home = env ? env : "";
  if (state_home.empty() || state_home[0] != '/')
    state_home = posix::HomeFolder() + "/.local/state";
  return state_home;
}

std::string StateFile(const std::string& application) {
  return StateHome() + "/" + application + "/" + product::kStateFileName;
}

// The folders above `folder` (not `folder` itself); one that is there
// already stays as it is.
void MakeParentFolders(const std::string& folder) {
  for (std::size_t at = folder.find('/', 1); at != std::string::npos;
       at = folder.find('/', at + 1)) {
    mkdir(folder.substr(0, at).c_str(), 0700);
  }
}

}  // namespace

std::string ReadState(const std::string& application, const std::string& section,
                      const std::string& key, Status* status) {
  Status local;
  Status* result = status ? status : &local;
  // Read as the settings are. A state that is there but cannot be read, or
  // whose folder is a file (so that it could never be written), is a
  // failure: what it would say is unknown.
  const auto values =
      posix::ReadIniSection(StateFile(application), section, posix::FolderInTheWay::kFailure,
                            posix::SectionNeeded::kOptional, result);
  const auto it = values.find(posix::AsciiLower(key));
  return it == values.end() ? std::string() : it->second;
}

Status WriteState(const std::string& application, const std::string& section,
                  const std::string& key, const std::string& value) {
  // One value, one line: nothing that would end it or be read otherwise.
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }) ||
      (!value.empty() && (value.front() == ' ' || value.back() == ' '))) {
    return Status::Fail("valore non memorizzabile: \"" + value + "\"");
  }
  const std::string file = StateFile(application);
  // A state that cannot be read is not written over: the values it holds
  // beside this one would be lost.
  std::string old_text;
  Status read;
  boost::property_tree::ptree tree;
  if (posix::ReadIniText(file, posix::FolderInTheWay::kFailure, &old_text, &read)) {
    std::istringstream in(old_text);
    try {
      boost::property_tree::read_ini(in, tree);
    } catch (const boost::property_tree::ini_parser_error& error) {
      return Status::Fail(posix::ParserFailure(file, error) + ": non riscritto");
    }
  } else if (!read) {
    return read;
  }
  // The value replaces the one stored under the key in any letter case.
  boost::property_tree::ptree* stored_section = nullptr;
  for (auto& [section_name, keys] : tree) {
    if (posix::AsciiLower(section_name) == posix::AsciiLower(section)) stored_section = &keys;
  }
  if (!stored_section) {
    stored_section = &tree.push_back({section, boost::property_tree::ptree()})->second;
  }
  bool replaced = false;
  for (auto& [stored_key, stored_value] : *stored_section) {
    if (posix::AsciiLower(stored_key) == posix::AsciiLower(key)) {
      stored_value.data() = value;
      replaced = true;
    }
  }
  if (!replaced) stored_section->push_back({key, boost::property_tree::ptree(value)});
  std::ostringstream text;
  try {
    boost::property_tree::write_ini(text, tree);
  } catch (const boost::property_tree::ini_parser_error& error) {
    return Status::Fail("\"" + file + "\": non scrivibile come file INI (" + error.message() + ")");
  }
  // Its folders first; then the file, whole or not at all.
  const std::string folder = file.substr(0, file.rfind('/'));
  MakeParentFolders(folder);
  mkdir(folder.c_str(), 0700);
  Status status;
  auto writer = BeginAtomicWrite(posix::ToWindowsPath(file), &status);
  if (!writer) return status;
  const std::string bytes = text.str();
  status = writer->Write(bytes.data(), bytes.size());
  if (!status) return status;
  return writer->Commit();
}

std::string StateFolder(const std::string& application, bool create, Status* status) {
  const std::string folder = StateHome() + "/" + application;
  const std::string path = posix::ToWindowsPath(folder);
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *status = Status::Fail("\"" + folder + "\": " + std::strerror(errno));
      return std::string();
    }
    *status = Status::Ok();
    if (!create) return std::string();
    MakeParentFolders(folder);
    const Status made = CreateOwnFolder(path);
    // Made by another run meanwhile: checked below as any folder found.
    if (!made && lstat(folder.c_str(), &st) != 0) {
      *status = Status::Fail("\"" + folder + "\": " + made.reason());
      return std::string();
    }
  }
  *status = CheckOwnFolder(path);
  if (!*status) {
    *status = Status::Fail("\"" + folder + "\": " + status->reason());
    return std::string();
  }
  return path;
}

}  // namespace platform

namespace platform {

// Every value of the settings file is text.
Status ReadSetting(const std::string& application, const std::string& section,
                   const std::string& key, const std::string& default_value, std::string* value) {
  *value = ReadSetting(application, section, key, default_value);
  return Status::Ok();
}

}  // namespace platform
