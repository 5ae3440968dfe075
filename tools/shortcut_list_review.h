// The review of a deployment folder's shortcut list, read line by line as
// the updater reads it, that nuvra_pack sign and check FOLDER share.
#pragma once

#include <string>

// Reviews the shortcut list of the deployment folder `folder` (a host path),
// when it has one. Every line the updater would skip is a warning,
// "shortcut_list.txt: line N: ...", its text shown without control
// characters. Returns the number of warnings, or -1 (after saying why on
// stderr) when the list cannot be read.
int ReviewShortcutList(const std::string& folder);
