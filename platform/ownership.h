// Folders that are the user's own: made so that only the user may write in
// them, and checked before the run trusts what it finds there. A folder
// outside the user's profile (beside the data folder, on a shared drive) may
// have been made, or be writable, by another user of the machine; what lies
// in such a folder could steer the run, so it is not used.
#pragma once

#include <string>

#include "platform/status.h"

namespace platform {

// Creates the folder `path` (its parent must exist) so that only this user
// may write in it: mode 0700 on POSIX, whatever the umask; on Windows a
// protected access list that lets in the user, SYSTEM and the
// Administrators only, inherited by what is made inside it.
Status CreateOwnFolder(const std::string& path);

// Ok when `path` is a folder, not a link or other reparse point, that
// belongs to this user and that no other user may write in: on POSIX its
// owner is the effective user and neither group nor others may write; on
// Windows its owner is the user (or the Administrators, for a user who is
// one) and its access list lets nobody else but SYSTEM and the
// Administrators write, delete or change it. Otherwise a failure that says
// why, in Italian.
Status CheckOwnFolder(const std::string& path);

}  // namespace platform
