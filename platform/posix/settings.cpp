// Settings store: an INI file per application, read with inih.
#include <ini.h>
#include <strings.h>

#include <map>
#include <string>

#include "platform/posix/paths.h"
#include "platform/settings.h"

namespace platform {
namespace posix {
namespace {

struct SectionReader {
  const std::string* section;
  std::map<std::string, std::string> values;
};

std::string AsciiLower(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* reader = static_cast<SectionReader*>(user);
  // Sections and keys ignore case, as the registry's do; a later line wins.
  if (strcasecmp(section, reader->section->c_str()) == 0) reader->values[AsciiLower(name)] = value;
  return 1;
}

}  // namespace

std::map<std::string, std::string> ReadRawSection(const std::string& application,
                                                  const std::string& section) {
  SectionReader reader{&section, {}};
  if (ini_parse(SettingsFile(application).c_str(), OnValue, &reader) < 0) return {};
  return reader.values;
}

std::string ReadRawSetting(const std::string& application, const std::string& section,
                           const std::string& key, const std::string& default_value) {
  const auto values = ReadRawSection(application, section);
  const auto it = values.find(AsciiLower(key));
  return it == values.end() ? default_value : it->second;
}

}  // namespace posix

std::string ReadSetting(const std::string& application, const std::string& section,
                        const std::string& key, const std::string& default_value) {
  const std::string value = posix::ReadRawSetting(application, section, key, default_value);
  if (!value.empty() && value[0] == '/') return posix::ToWindowsPath(value);
  return value;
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
