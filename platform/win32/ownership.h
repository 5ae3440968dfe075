// How the Windows adapter judges a folder's owner and access list, apart from
// the folder, so that every kind of list can be tried.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include "platform/status.h"

namespace platform::win32 {

// Ok when `owner` is the user of the process token (or the Administrators,
// for a user who is one) and `dacl` lets nobody but the user, SYSTEM, the
// Administrators, the creator owner and the owner rights write, delete or
// change what it guards; a null list lets everyone. As CheckOwnFolder says.
Status JudgeOwnership(PSID owner, PACL dacl);

}  // namespace platform::win32
