#include "run/information.h"

#include <string>

#include "common/module2.h"

std::string InformationText(const platform::ProgramVersion& version, const std::string& copyright,
                            const std::string& data_folder, const std::string& held_package) {
  std::string text = "SetupNuvraZip - v. " + std::to_string(version.major) + "." +
                     std::to_string(version.minor) + "." + std::to_string(version.revision) +
                     "\r\n\u00A9 " + copyright +
                     "\r\n\r\ncartella predefinita: " + module2::SafeText(data_folder);
  // An empty name adds nothing, so without a held package the text ends at the data folder.
  if (!held_package.empty()) {
    text += "\r\npacchetto trattenuto dopo un ripristino: " + module2::SafeText(held_package) +
            " (si installa solo un pacchetto con nome maggiore)";
  }
  return text;
}
