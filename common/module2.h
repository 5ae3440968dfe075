// Module2: the helper functions of the run. Texts are UTF-8; positions and
// lengths count characters. Paths are in Windows form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/durable_writes.h"
#include "platform/status.h"

namespace module2 {

// --- Text and path helpers -------------------------------------------------

// Removes leading and trailing space characters (U+0020) only.
std::string Trim(const std::string& text);
std::string LowerCase(const std::string& text);
std::string UpperCase(const std::string& text);
// Number of characters (code points) in a UTF-8 text.
std::size_t CharCount(const std::string& text);
// Characters [first, first + count) of a UTF-8 text, first counting from 1.
std::string CharMid(const std::string& text, std::size_t first, std::size_t count);

bool IsBlank(const std::string& text);
bool SameText(const std::string& a, const std::string& b);
std::string ParentFolder(const std::string& path);
std::string FileNameOf(const std::string& path);
std::string ExtensionOf(const std::string& name);
std::string StripCopyMarker(const std::string& name);

// Replaces every occurrence of `what`, matched ignoring case, by `with`.
std::string ReplaceIgnoringCase(const std::string& text, const std::string& what,
                                const std::string& with);

// --- Folder helpers ----------------------------------------------------------

// The failures of a helper that the run wants to hear about.
class FolderObserver {
 public:
  virtual ~FolderObserver() = default;
  virtual void FolderNotCreated(const std::string& path, const std::string& reason) = 0;
  // A file of `folder` whose name Windows could not hold was left alone.
  virtual void NameSkipped(const std::string& /*folder*/, const std::string& /*name*/) {}
};

std::string BuildFolderTree(const std::string& path, FolderObserver* observer = nullptr);
std::string SpecialFolder(int folder_id);
// Fresh path in the temporary folder; sweeps stale "rad" files first (on the
// first call, then at most once a minute), reporting names it left alone to
// `observer`. Empty text, with the reason in `status` when given, when there
// is no usable temporary folder.
std::string NewTempPath(FolderObserver* observer = nullptr, platform::Status* status = nullptr);
// Deletes the files directly in `temp_folder` whose names begin with "rad"
// and that were last modified more than seven days ago, and the package
// folders there (a fresh temporary name, an update list "nuvraagglist.txt"
// at the top) that last changed more than seven days ago, with everything
// in them. Does nothing unless `temp_folder` names an existing folder.
// Package folders whose extraction did not end (a run killed meanwhile) are
// deleted at once, with their marker: the file beside such a folder that
// UnfinishedMarkerOf names, made before the folder and removed once the
// extraction has succeeded or its folder is gone.
void SweepStaleTempFiles(const std::string& temp_folder, FolderObserver* observer = nullptr);
std::string UnfinishedMarkerOf(const std::string& folder);

// --- Version helpers ---------------------------------------------------------

struct VersionQuad {
  std::int16_t Major = -1;
  std::int16_t Minor = 0;
  std::int16_t Build = 0;
  std::int16_t Revision = 0;
  bool operator==(const VersionQuad&) const = default;
};

// Text to a signed 16-bit number: surrounding spaces, a sign and leading
// zeros are accepted; empty text, non-numbers and values out of range fail.
std::optional<std::int16_t> ToInteger16(const std::string& text);

std::string FileVersionText(const std::string& path);
VersionQuad ParseVersion(const std::string& text);
std::int16_t CompareVersions(const VersionQuad& a, const VersionQuad& b);
// "Major.Minor.Build.Revision", or "nessuna" when `v` is no version (a
// negative Major).
std::string VersionText(const VersionQuad& v);

// --- Process runner ----------------------------------------------------------

std::int32_t RunAndWait(const std::string& path);
// The same, telling in `started` why the program could not be started (then
// the result is -1). With `may_ask_for_elevation`, a program that Windows says
// needs elevation is started again in a way that asks the user's consent.
std::int32_t RunAndWait(const std::string& path, bool may_ask_for_elevation,
                        platform::Status* started);
// The same for a program that must hold exactly `expected` when it starts,
// checked and held as it is started (platform::RunCheckedProgram).
std::int32_t RunCheckedAndWait(const std::string& path, const platform::ExpectedContent& expected,
                               bool may_ask_for_elevation, platform::Status* started);

}  // namespace module2
