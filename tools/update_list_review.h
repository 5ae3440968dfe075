// The review of an update list, read line by line exactly as the updater
// reads it, that nuvra_pack build and check share.
#pragma once

#include <string>
#include <vector>

// Reviews the update list `list_path` (a host path), whose entry names refer
// to files under the host folder `content_folder`. Every line the updater
// would skip, or could not carry out, is reported on stderr as
// "warning: line N: ..."; with `describe`, what the updater does with each
// line is printed on stdout. Nested archives are test-extracted with
// `password`, the one the updater uses for them. Returns the number of
// warnings, or -1 when the list cannot be read. `leaving`, when given, gets
// the number of lines that name a file outside the package, which the
// updater refuses; `names`, when given, the file each entry line names, as
// the list writes it.
int ReviewUpdateList(const std::string& list_path, const std::string& content_folder,
                     const std::string& password, bool describe, int* leaving = nullptr,
                     std::vector<std::string>* names = nullptr);
