// Shell shortcuts (.lnk files).
#pragma once

#include <string>

#include "platform/status.h"

namespace platform {

struct ShellLink {
  std::string target_path;
  std::string working_directory;
  int window_style = 1;
  std::string icon_location;  // "path,index", as the shell object takes it
};

// Writes the shortcut to `lnk_path`, replacing any file there.
Status SaveShellLink(const ShellLink& link, const std::string& lnk_path);

}  // namespace platform
