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

// The length of the well-formed UTF-8 sequence that starts `bytes`, of
// `size` bytes left, or 0 when there is none: the shortest form only (no
// overlong "C0 AF" for "/"), no surrogate (U+D800 to U+DFFF), nothing past
// U+10FFFF.
std::size_t Utf8SequenceLength(const unsigned char* bytes, std::size_t size);

// Text from outside (names of entries, files and folders, list lines,
// settings) as the log and the boxes show it, on one line whatever it
// holds: a control character becomes its code in angle brackets ("<0A>"
// for a line feed), a byte that is not part of well-formed UTF-8 its own
// ("<C0>"), and a character that breaks or turns lines (U+0085, U+2028,
// U+2029, the marks that reverse the direction of text) its number
// ("<U+202E>"). Every other character stays. Only "<" is not a character a
// Windows name may hold, so no name reads as such a code.
std::string SafeText(const std::string& text);

bool IsBlank(const std::string& text);
bool SameText(const std::string& a, const std::string& b);
std::string ParentFolder(const std::string& path);
std::string FileNameOf(const std::string& path);
std::string ExtensionOf(const std::string& name);
std::string StripCopyMarker(const std::string& name);

// Italian agreement with a count: `one` for exactly 1, `many` otherwise
// (0 included: "0 operazioni"). Every message that counts goes through it.
std::string PluralForm(std::uint64_t count, const std::string& one, const std::string& many);
// The count in digits, a space and its noun phrase in the right form:
// Counted(1, "operazione non riuscita", "operazioni non riuscite") gives
// "1 operazione non riuscita".
std::string Counted(std::uint64_t count, const std::string& one, const std::string& many);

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
// Every folder the run makes in the temporary folder and fills (a package's,
// a nested archive's trial extraction, a destination under "$TEMP") is
// marked unfinished until it is full, so that a run killed meanwhile leaves
// it to the next run's sweep rather than for ever: MarkUnfinished writes the
// marker before the folder is made, MarkFinished removes it once the folder
// is complete, and RemoveUnfinishedFolder removes a folder given up, then
// its marker, which stays when the folder could not be removed.
platform::Status MarkUnfinished(const std::string& folder);
void MarkFinished(const std::string& folder);
platform::Status RemoveUnfinishedFolder(const std::string& folder);
// The folder directly in the temporary folder, of a fresh temporary name
// (NewTempPath), that `path` is or lies in; empty text when there is none.
std::string FreshTempFolderOf(const std::string& path);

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
