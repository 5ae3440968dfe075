#pragma once

#include <string>

#include "platform/program.h"

// The text of the information box that "/?" shows.
// `held_package`, when not empty, is the package an undo held back.
std::string InformationText(const platform::ProgramVersion& version, const std::string& copyright,
                            const std::string& data_folder, const std::string& held_package = "");
