// Per-user settings store.
#pragma once

#include <string>

#include "platform/status.h"

namespace platform {

// The stored text for application/section/key exactly as stored, or
// `default_value` when no value is stored. A store that exists but cannot be
// read, or a value stored in a form that is not text (on Windows, a registry
// value of another type than REG_SZ or REG_EXPAND_SZ, which is expanded),
// gives `default_value` and, through `status`, a failure that names the store
// and the place in it.
std::string ReadSetting(const std::string& application, const std::string& section,
                        const std::string& key, const std::string& default_value,
                        Status* status = nullptr);

// Where the settings of application/section are kept, as a user finds them
// (quoted): the registry key on Windows, the settings file elsewhere, with a
// word when that file is not there.
std::string SettingsStore(const std::string& application, const std::string& section);

// A setting that holds a path: as ReadSetting, and on a host whose own paths
// are not Windows paths a host path ("/srv/x") comes back in Windows form.
std::string ReadPathSetting(const std::string& application, const std::string& section,
                            const std::string& key, const std::string& default_value,
                            Status* status = nullptr);

// What the program itself remembers for the user, kept apart from what the
// user sets: on Windows a text value in the registry beside the settings
// (the same key, which only that user may write); elsewhere a state file of
// the program's own ($XDG_STATE_HOME, or ~/.local/state, then
// <application>/stato.ini), so that the settings file is never rewritten.
// ReadState gives empty text when nothing is stored.
std::string ReadState(const std::string& application, const std::string& section,
                      const std::string& key, Status* status = nullptr);
// Stores `value`; the file is written under a temporary name and renamed
// into place.
Status WriteState(const std::string& application, const std::string& section,
                  const std::string& key, const std::string& value);

// The folder (Windows form) for files of the program's own state that are too
// large for one value: beside the state file elsewhere
// (${XDG_STATE_HOME:-~/.local/state}/<application>), on Windows
// %LOCALAPPDATA%\<application>. With `create`, it is made when missing so
// that only the user may write in it (CreateOwnFolder). One that is there
// must be the user's own (CheckOwnFolder): what another user could write
// there is not trusted, and a failure says why. Empty text with an ok
// status when it is not there and `create` is not set.
std::string StateFolder(const std::string& application, bool create, Status* status);

}  // namespace platform
