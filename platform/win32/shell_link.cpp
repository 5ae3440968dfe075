// Shortcuts written by the shell's own link object.
#include "platform/shell_link.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <cstdint>
#include <string>

#include "formats/lnk/lnk_writer.h"
#include "platform/win32/sibling_temp.h"
#include "platform/win32/text.h"

namespace platform {

using formats::SplitIconLocation;

namespace {

// FormatMessageW takes HRESULT values as well as GetLastError codes, so ErrorText serves both. The
// reason reads like "SetPath: " followed by the system's text.
Status ComFailure(const char* what, HRESULT hr) {
  std::string reason = win32::ErrorText(static_cast<DWORD>(hr));
  return Status::Fail(std::string(what) + ": " + reason);
}

// Owns one COM reference and releases it at the end of the scope, which covers the early returns
// in SaveShellLink. Copying is deleted because two owners would release the same reference twice.
// Out() does not release a pointer already held, so pass it only while the object is empty.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace

// COM must already be initialized on the calling thread; otherwise CoCreateInstance fails and that
// failure is returned. The link is built in memory first, so a failing setter leaves the disk
// untouched.
Status SaveShellLink(const ShellLink& link, const std::string& lnk_path) {
  ComPtr<IShellLinkW> shell_link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(shell_link.Out()));
  if (FAILED(hr)) return ComFailure("CoCreateInstance(ShellLink)", hr);

  if (FAILED(hr = shell_link->SetPath(win32::Widen(link.target_path).c_str()))) {
    return ComFailure("SetPath", hr);
  }
  if (FAILED(hr = shell_link->SetWorkingDirectory(win32::Widen(link.working_directory).c_str()))) {
    return ComFailure("SetWorkingDirectory", hr);
  }
  if (FAILED(hr = shell_link->SetShowCmd(link.window_style))) return ComFailure("SetShowCmd", hr);
  // With no icon location the call is skipped, and the link object keeps its default icon setting.
  if (!link.icon_location.empty()) {
    std::string icon_path;
    std::int32_t icon_index = 0;
    SplitIconLocation(link.icon_location, &icon_path, &icon_index);
    if (FAILED(hr = shell_link->SetIconLocation(win32::Widen(icon_path).c_str(), icon_index))) {
      return ComFailure("SetIconLocation", hr);
    }
  }

  // The same link object saves itself through its IPersistFile interface, which holds a reference
  // of its own.
  ComPtr<IPersistFile> file;
  hr = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.Out()));
  if (FAILED(hr)) return ComFailure("QueryInterface(IPersistFile)", hr);
  // Written beside the shortcut under a temporary name, then renamed over it,
  // so that an existing shortcut is never left half-written.
  const std::wstring target = win32::Widen(lnk_path);
  const std::wstring temp = win32::SiblingTempPath(lnk_path);
  // FALSE keeps the object from adopting the temporary name as its current file. A failed save may
  // still have created the file, so it is deleted.
  if (FAILED(hr = file->Save(temp.c_str(), FALSE))) {
    DeleteFileW(temp.c_str());
    return ComFailure("IPersistFile::Save", hr);
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The error text is taken before DeleteFileW, which can overwrite the thread's last error.
    const Status status = Status::Fail(win32::LastErrorText());
    DeleteFileW(temp.c_str());
    return status;
  }
  return Status::Ok();
}

}  // namespace platform
