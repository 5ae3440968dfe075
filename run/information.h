#pragma once

#include <string>

#include "platform/program.h"

// The text of the information box that "/?" shows.
std::string InformationText(const platform::ProgramVersion& version, const std::string& copyright,
                            const std::string& data_folder);
