// Settings store: an INI file per application, read with Boost.PropertyTree,
// which keeps a value whole (any length; ";", "#", "=" and quotes inside it
// are part of it) and names the line of anything it cannot read.
#include <sys/stat.h>
#include <unistd.h>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "common/product_files.h"
#include "platform/filesystem.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/file_helpers.h"
#include "platform/posix/paths.h"
#include "platform/settings.h"

namespace platform {
namespace posix {
namespace {

// The whole of an INI file, opened as every source is (never waited on, read
// only when it is a regular file); false, with errno set, when it cannot be
// read (EINVAL for a FIFO, a device or a socket in its place).
bool ReadIniText(const std::string& file, std::istringstream* in) {
  Status status;
  const UniqueFd fd = OpenRegularFile(file, 0, &status);
  if (!fd) {
    if (errno == 0 || status.reason() == kNotARegularFile) errno = EINVAL;
    return false;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  in->str(text);
  return true;
}

std::string AsciiLower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

}  // namespace

std::map<std::string, std::string> ReadSection(const std::string& application,
                                               const std::string& section, Status* status) {
  *status = Status::Ok();
  std::map<std::string, std::string> values;
  const std::string file = SettingsFile(application);
  errno = 0;
  std::istringstream in;
  if (!ReadIniText(file, &in)) {
    // No file: nothing is stored. A file that is there but cannot be opened
    // is a failure.
    if (errno != ENOENT && errno != ENOTDIR)
      *status = Status::Fail(
          "\"" + file + "\": " + (errno ? std::strerror(errno) : "impossibile leggere il file"));
    return values;
  }
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::read_ini(in, tree);
  } catch (const boost::property_tree::ini_parser_error& error) {
    *status = Status::Fail("\"" + file + "\", riga " + std::to_string(error.line()) + ": " +
                           error.message());
    return values;
  }
  // Sections and keys ignore case, as the registry's do. Two spellings of
  // one key would leave the value in doubt.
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

std::string ReadPathSetting(const std::string& application, const std::string& section,
                            const std::string& key, const std::string& default_value,
                            Status* status) {
  const std::string value = ReadSetting(application, section, key, default_value, status);
  if (!value.empty() && value[0] == '/') return posix::ToWindowsPath(value);
  return value;
}

namespace {

std::string StateFile(const std::string& application) {
  const char* env = std::getenv("XDG_STATE_HOME");
  std::string state_home = env ? env : "";
  if (state_home.empty() || state_home[0] != '/')
    state_home = posix::HomeFolder() + "/.local/state";
  return state_home + "/" + application + "/" + product::kStateFileName;
}

}  // namespace

std::string ReadState(const std::string& application, const std::string& section,
                      const std::string& key, Status* status) {
  Status local;
  Status* result = status ? status : &local;
  *result = Status::Ok();
  const std::string file = StateFile(application);
  errno = 0;
  std::istringstream in;
  if (!posix::ReadIniText(file, &in)) {
    if (errno != ENOENT && errno != ENOTDIR)
      *result = Status::Fail("\"" + file + "\": " + std::strerror(errno));
    return std::string();
  }
  boost::property_tree::ptree tree;
  try {
    boost::property_tree::read_ini(in, tree);
  } catch (const boost::property_tree::ini_parser_error& error) {
    *result = Status::Fail("\"" + file + "\", riga " + std::to_string(error.line()) + ": " +
                           error.message());
    return std::string();
  }
  return tree.get<std::string>(boost::property_tree::ptree::path_type(section + "/" + key, '/'),
                               "");
}

Status WriteState(const std::string& application, const std::string& section,
                  const std::string& key, const std::string& value) {
  const std::string file = StateFile(application);
  boost::property_tree::ptree tree;
  {
    std::istringstream in;
    if (posix::ReadIniText(file, &in)) {
      try {
        boost::property_tree::read_ini(in, tree);
      } catch (const boost::property_tree::ini_parser_error&) {
        tree.clear();  // unreadable: written anew
      }
    }
  }
  tree.put(boost::property_tree::ptree::path_type(section + "/" + key, '/'), value);
  std::ostringstream text;
  try {
    boost::property_tree::write_ini(text, tree);
  } catch (const boost::property_tree::ini_parser_error& error) {
    return Status::Fail(error.message());
  }
  // Its folders first; then the file, whole or not at all.
  const std::string folder = file.substr(0, file.rfind('/'));
  for (std::size_t at = folder.find('/', 1); at != std::string::npos;
       at = folder.find('/', at + 1)) {
    mkdir(folder.substr(0, at).c_str(), 0700);  // one that is there already stays as it is
  }
  mkdir(folder.c_str(), 0700);
  Status status;
  auto writer = BeginAtomicWrite(posix::ToWindowsPath(file), &status);
  if (!writer) return status;
  const std::string bytes = text.str();
  status = writer->Write(bytes.data(), bytes.size());
  if (!status) return status;
  return writer->Commit();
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
