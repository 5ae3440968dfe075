// The reasons the updater gives in its own (Italian) words, told to the
// vendor in English.
#pragma once

#include <string>

// `the updater logs "REASON" (EXPLANATION)`: the updater's own words, as its
// log shows them (control characters escaped), and what they mean in
// English.
std::string UpdaterSays(const std::string& reason);
