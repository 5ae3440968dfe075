// What a name means on Windows, in one place: how it splits into components,
// which components Windows cannot hold or would read as something else, and
// when two names are one file. Every part of the program and of nuvra_pack
// that takes a name apart or compares names asks here, so that they agree.
//
// Windows resolves a name component by component: "\" and "/" both separate
// them, "." is the folder itself, ".." the one above, and the trailing dots
// and spaces of a component are dropped ("t.txt." and "t.txt " are
// "t.txt"), so a component of dots and spaces only ("...") would name the
// folder it is in. Letters are compared without their case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace windows_names {

// What ".." may do in a name.
enum class ParentSteps {
  kRefused,  // every ".." is refused
  kWithin,   // ".." takes back the component before it, but never climbs
             // above the folder the name starts in
};

// Why a name is refused. NameProblemText gives the reason in Italian.
enum class NameProblem {
  kNone,
  kEmpty,          // no name at all
  kAbsolute,       // starts at a root ("\a", "/a", "\\server\share")
  kDriveOrStream,  // a ":": a drive ("C:a") or a data stream ("a:stream")
  kParent,         // a ".." that is not allowed, or climbs
  kDotsOrSpaces,   // a component of dots and spaces only, other than "." and ".."
  kDevice,         // a device name ("NUL", "com1.txt", "LPT²")
  kShortName,      // "~" and a digit ("PROGRA~1"): Windows may read it as the
                   // short name of another file in the same folder
  kCharacter,      // a character no Windows name holds
  kNoFile,         // no component left, and no folder named either
};

std::string NameProblemText(NameProblem problem);

// The problem of one component on its own (never "." or ".."): only dots and
// spaces, a device name, a short name's look, or a character Windows cannot
// hold.
NameProblem ComponentProblem(std::string_view part);

// True for a device name that Windows opens in every folder, with or
// without an extension ("CON", "nul.txt", "COM1", "lpt9.log", and the
// superscript digits Windows takes as digits: "COM¹", "lpt³.log").
bool IsDeviceName(std::string_view part);

// True when a "~" in `part` is followed by a digit, as in the short names
// Windows makes for long ones ("PROGRA~1", "LETTER~12.DOC"): Windows may open
// such a name as another file of the folder, one that the name's own
// spelling does not tell ("Program Files").
bool LooksLikeShortName(std::string_view part);

// Splits `name` into its components below the folder it starts in: "." and
// empty components dropped, ".." as `steps` says. `folder` tells whether the
// name ends in a separator. Returns the first problem found (in the order
// of NameProblem for the whole name, then component by component; a
// character no name holds only when there is no other), or kNone.
NameProblem SplitWindowsName(const std::string& name, ParentSteps steps,
                             std::vector<std::string>* parts, bool* folder);

// A component without its trailing dots and spaces, as Windows stores it.
std::string_view WithoutTrailingDotsAndSpaces(std::string_view part);

// The key under which names that Windows opens as one file meet: letters
// through the program's case folding (module2::UpperCase), "\" and "/" both
// as "/", empty and "." components dropped, ".." taking back the component
// before it (kept when there is none), the trailing dots and spaces of each
// component dropped, and a component left empty by that dropped as well.
// "Doc\.\Guida.TXT. " and "doc/guida.txt" have the key "DOC/GUIDA.TXT".
std::string WindowsNameKey(const std::string& name);

// True when Windows opens `a` and `b` as one file.
bool SameWindowsName(const std::string& a, const std::string& b);

}  // namespace windows_names
