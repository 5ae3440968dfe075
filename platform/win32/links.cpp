// Links on the Windows API: a link's reparse point read through a handle to
// the name itself, and set on a new empty file or folder.
#include "platform/win32/links.h"

// clang-format off
#include <windows.h>
#include <winioctl.h>
// clang-format on

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/file_helpers.h"
#include "platform/win32/text.h"

namespace platform::win32 {
namespace {

// The reparse data's header: the tag (4 bytes), the length of what follows
// it (2) and a reserved field (2). A symbolic link's data then holds the
// offsets and lengths of its substitute and print names (2 bytes each) and
// its flags (4) before its names; a junction's the same without the flags.
constexpr std::size_t kHeader = 8;
constexpr std::size_t kSymbolicLinkNames = kHeader + 12;
constexpr std::size_t kJunctionNames = kHeader + 8;

unsigned Read16(const std::vector<unsigned char>& data, std::size_t at) {
  return at + 2 <= data.size() ? data[at] | (data[at + 1] << 8) : 0;
}

DWORD Read32(const std::vector<unsigned char>& data, std::size_t at) {
  return at + 4 <= data.size() ? static_cast<DWORD>(Read16(data, at)) |
                                     (static_cast<DWORD>(Read16(data, at + 2)) << 16)
                               : 0;
}

// The substitute name (the target as the system resolves it) and the flags
// of a symbolic link or a junction; false for another tag or data that does
// not hold them.
bool LinkTarget(const LinkData& link, std::wstring* target, DWORD* flags) {
  std::size_t names = 0;
  if (link.tag() == IO_REPARSE_TAG_SYMLINK) {
    names = kSymbolicLinkNames;
    *flags = Read32(link.reparse, kHeader + 8);
  } else if (link.tag() == IO_REPARSE_TAG_MOUNT_POINT) {
    names = kJunctionNames;
    *flags = 0;
  } else {
    return false;
  }
  const std::size_t offset = Read16(link.reparse, kHeader);
  const std::size_t length = Read16(link.reparse, kHeader + 2);
  if (names > link.reparse.size() || length % 2 != 0 ||
      names + offset + length > link.reparse.size()) {
    return false;
  }
  target->resize(length / 2);
  if (length > 0) std::memcpy(target->data(), link.reparse.data() + names + offset, length);
  return true;
}

// Removes the name `path` that MakeLink made, as what it is.
void RemoveMade(const std::wstring& path, bool folder) {
  if (folder) {
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

// Makes the symbolic link `link` at `path` by CreateSymbolicLinkW, without
// the right to make symbolic links where the system allows it (developer
// mode; older systems refuse that flag and are asked without it). Taken
// only when what is there then reads back as the same link: a system may
// say it made one and have made nothing.
bool MakeSymbolicLink(const std::wstring& path, const LinkData& link) {
  std::wstring target;
  DWORD flags = 0;
  if (!LinkTarget(link, &target, &flags)) return false;
  if ((flags & SYMLINK_FLAG_RELATIVE) == 0) {
    // "\??\C:\dir" names C:\dir; "\??\UNC\server\share" names \\server\share.
    if (target.rfind(L"\\??\\UNC\\", 0) == 0) {
      target = L"\\\\" + target.substr(8);
    } else if (target.rfind(L"\\??\\", 0) == 0) {
      target = target.substr(4);
    } else {
      return false;
    }
  }
  const DWORD kind = link.folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  if (!CreateSymbolicLinkW(path.c_str(), target.c_str(),
                           kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      !(GetLastError() == ERROR_INVALID_PARAMETER &&
        CreateSymbolicLinkW(path.c_str(), target.c_str(), kind))) {
    return false;
  }
  LinkData made;
  if (ReadLink(path, &made) && made.folder == link.folder && SameLink(made, link)) return true;
  RemoveMade(path, link.folder);
  return false;
}

}  // namespace

DWORD LinkData::tag() const { return Read32(reparse, 0); }

DWORD ListedReparseTag(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FindClose(find);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? data.dwReserved0 : 0;
}

bool IsLinkTag(DWORD tag) { return IsReparseTagNameSurrogate(tag) != 0; }

bool MayBeLink(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  const DWORD listed = ListedReparseTag(path);
  return listed == 0 || IsLinkTag(listed);
}

bool SameLink(const LinkData& a, const LinkData& b) {
  if (a.tag() != b.tag()) return false;
  std::wstring a_target, b_target;
  DWORD a_flags = 0, b_flags = 0;
  if (LinkTarget(a, &a_target, &a_flags) && LinkTarget(b, &b_target, &b_flags)) {
    return a_flags == b_flags && a_target == b_target;
  }
  return a.reparse == b.reparse;
}

Status ReadLink(const std::wstring& path, LinkData* link) {
  HANDLE file = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail();
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  BY_HANDLE_FILE_INFORMATION info;
  DWORD got = 0;
  const bool read = GetFileInformationByHandle(file, &info) &&
                    DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                    static_cast<DWORD>(data.size()), &got, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!read) return Status::Fail(ErrorText(error));
  if (got < kHeader || got < kHeader + Read16(data, 4)) {
    return Status::Fail(ErrorText(ERROR_INVALID_REPARSE_DATA));
  }
  data.resize(got);
  link->reparse = std::move(data);
  link->folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return Status::Ok();
}

Status MakeLink(const std::wstring& path, const LinkData& link) {
  if (link.reparse.size() < kHeader || link.reparse.size() > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) {
    return Status::Fail(ErrorText(ERROR_INVALID_REPARSE_DATA));
  }
  // A new, empty name of the link's kind, which takes the reparse point.
  HANDLE file = INVALID_HANDLE_VALUE;
  if (link.folder) {
    if (!CreateDirectoryW(path.c_str(), nullptr)) return Fail();
    file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  } else {
    file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail();
  }
  DWORD error = ERROR_SUCCESS;
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
  } else {
    DWORD bytes = 0;
    std::vector<unsigned char> data = link.reparse;
    if (!DeviceIoControl(file, FSCTL_SET_REPARSE_POINT, data.data(),
                         static_cast<DWORD>(data.size()), nullptr, 0, &bytes, nullptr)) {
      error = GetLastError();
    }
    CloseHandle(file);
  }
  if (error == ERROR_SUCCESS) return Status::Ok();
  RemoveMade(path, link.folder);
  if (link.tag() == IO_REPARSE_TAG_SYMLINK && MakeSymbolicLink(path, link)) return Status::Ok();
  return Status::Fail(ErrorText(error));
}

}  // namespace platform::win32
