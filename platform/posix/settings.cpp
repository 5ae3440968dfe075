// Settings store: an INI file per application, read with inih.
#include <ini.h>
#include <strings.h>

#include <string>

#include "platform/posix/paths.h"
#include "platform/settings.h"

namespace platform {
namespace posix {
namespace {

struct Lookup {
  const std::string* section;
  const std::string* key;
  std::string value;
  bool found = false;
};

int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* lookup = static_cast<Lookup*>(user);
  // Sections and keys ignore case, as the registry's do; a later line wins.
  if (strcasecmp(section, lookup->section->c_str()) == 0 &&
      strcasecmp(name, lookup->key->c_str()) == 0) {
    lookup->value = value;
    lookup->found = true;
  }
  return 1;
}

}  // namespace

std::string ReadRawSetting(const std::string& application, const std::string& section,
                           const std::string& key, const std::string& default_value) {
  Lookup lookup{&section, &key, {}, false};
  if (ini_parse(SettingsFile(application).c_str(), OnValue, &lookup) < 0 || !lookup.found) {
    return default_value;
  }
  return lookup.value;
}

}  // namespace posix

std::string ReadSetting(const std::string& application, const std::string& section,
                        const std::string& key, const std::string& default_value) {
  const std::string value = posix::ReadRawSetting(application, section, key, default_value);
  if (!value.empty() && value[0] == '/') return posix::ToWindowsPath(value);
  return value;
}

}  // namespace platform
