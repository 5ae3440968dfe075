// Files and folders on the Windows API.
#include "platform/files.h"

// clang-format off
#include <windows.h>
#include <restartmanager.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/file_helpers.h"
#include "platform/win32/random.h"
#include "platform/win32/sibling_temp.h"
#include "platform/win32/text.h"

namespace platform {
namespace {

using win32::ErrorText;
using win32::Fail;
using win32::FilePath;
using win32::HasRandomForm;
using win32::LastErrorText;
using win32::Narrow;
using win32::Widen;

// FILETIME counts 100 ns steps from 1601-01-01 UTC; the system clock counts
// from 1970-01-01 UTC.
constexpr ULONGLONG kFileTimeTo1970 = 116444736000000000ull;

FileTime ToFileTime(const FILETIME& ft) {
  const ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const auto since1970 = std::chrono::duration<long long, std::ratio<1, 10000000>>(
      static_cast<long long>(ticks) - static_cast<long long>(kFileTimeTo1970));
  return FileTime(std::chrono::duration_cast<FileTime::duration>(since1970));
}

// Walks the entries of `folder` matching `pattern`, folders left out. A
// folder without a matching entry is no failure; one that cannot be read
// (missing, access denied, a network error) is, also part of the way.
template <typename Visit>
Status ForEachFile(const std::string& folder, const std::string& pattern, Visit visit) {
  // An empty folder would be the root of the current drive.
  if (folder.empty()) return Status::Fail(ErrorText(ERROR_PATH_NOT_FOUND));
  const std::wstring query = FilePath(folder + "\\" + pattern);
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(query.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // FindFirstFile says "file not found" both for a folder without a match
    // and for a missing folder; only the first is an empty listing.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) {
      const DWORD attributes = GetFileAttributesW(FilePath(folder).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Status::Ok();
      }
    }
    return Status::Fail(ErrorText(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error));
  }
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) visit(data);
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) return Status::Fail(ErrorText(error));
  return Status::Ok();
}

// The number of names the file `path` has (hard links); 0 when unknown.
DWORD LinkCount(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD links = GetFileInformationByHandle(file, &info) ? info.nNumberOfLinks : 0;
  CloseHandle(file);
  return links;
}

// Deletes the read-only file `path`. Attributes belong to the file's data,
// shared by all its names: the read-only attribute is cleared only when
// this name is its last; otherwise the file goes with the flag that ignores
// it, where the system has one, or stays.
bool RemoveReadOnlyFile(const std::wstring& path, DWORD attributes) {
  HANDLE file =
      CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    // FILE_DISPOSITION_INFO_EX of Windows 10 1809, which these headers
    // leave out for the older systems the program also runs on: delete,
    // at once, ignoring the read-only attribute. Older systems refuse it.
    struct {
      DWORD flags;
    } info{0x1 | 0x2 | 0x10};
    constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
    const bool gone = SetFileInformationByHandle(file, kDispositionInfoEx, &info, sizeof info);
    CloseHandle(file);
    if (gone) return true;
  }
  if (LinkCount(path) != 1) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  return DeleteFileW(path.c_str()) != 0;
}

// Removes `path`: a file at once, a folder after its contents. A link to a
// folder (a junction or a symbolic link) is removed itself, never followed.
bool RemoveTree(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (attributes & FILE_ATTRIBUTE_READONLY) return RemoveReadOnlyFile(path, attributes);
    return DeleteFileW(path.c_str()) != 0;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
      bool ok = true;
      do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        ok = RemoveTree(path + L"\\" + name, data.dwFileAttributes);
      } while (ok && FindNextFileW(find, &data));
      FindClose(find);
      if (!ok) return false;
    }
  }
  return RemoveDirectoryW(path.c_str()) != 0;
}

class Win32InputFile : public InputFile {
 public:
  explicit Win32InputFile(HANDLE handle) : handle_(handle) {}
  ~Win32InputFile() override { CloseHandle(handle_); }
  Win32InputFile(const Win32InputFile&) = delete;
  Win32InputFile& operator=(const Win32InputFile&) = delete;

  std::ptrdiff_t Read(char* buffer, std::size_t size) override {
    const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, want, &got, nullptr)) return -1;
    return static_cast<std::ptrdiff_t>(got);
  }

 private:
  HANDLE handle_;
};

}  // namespace

bool IsFreshTempName(const std::string& name) { return HasRandomForm(name, "rad", 5); }

std::vector<FileEntry> ListFoldersWithTimes(const std::string& folder) {
  std::vector<FileEntry> folders;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(Widen(folder + "\\*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return folders;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      continue;
    }
    folders.push_back(FileEntry{
        Narrow(name), std::max(ToFileTime(data.ftLastWriteTime), ToFileTime(data.ftCreationTime))});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return folders;
}

Status RemoveFolderTree(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return Status::Fail(win32::ErrorText(ERROR_DIRECTORY));
  if (!RemoveTree(wide, attributes)) return Fail();
  return Status::Ok();
}

// A process that ends takes its threads with it: the removal is made here.
Status RemoveFolderTreeDetached(const std::string& path) { return RemoveFolderTree(path); }

std::vector<std::string> ListNormalFiles(const std::string& folder, const std::string& pattern,
                                         Status* status, std::vector<std::string>* /*unusable*/,
                                         std::vector<std::string>* /*not_regular*/) {
  std::vector<std::string> names;
  constexpr DWORD kSkipped = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
  const Status listed = ForEachFile(folder, pattern, [&](const WIN32_FIND_DATAW& data) {
    if ((data.dwFileAttributes & kSkipped) == 0) names.push_back(Narrow(data.cFileName));
  });
  if (status) *status = listed;
  return names;
}

std::vector<FileEntry> ListFilesWithTimes(const std::string& folder,
                                          std::vector<std::string>* /*unusable*/) {
  std::vector<FileEntry> files;
  ForEachFile(folder, "*", [&](const WIN32_FIND_DATAW& data) {
    files.push_back(FileEntry{Narrow(data.cFileName), ToFileTime(data.ftLastWriteTime)});
  });
  return files;
}

Status ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  const std::wstring query = Widen(folder + "\\*");
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(query.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return Status::Ok();
    return Fail();
  }
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    EntryKind kind = EntryKind::kFile;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
      kind = EntryKind::kOther;
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      kind = EntryKind::kFolder;
    }
    entries->push_back({Narrow(data.cFileName), kind});
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    SetLastError(error);
    return Fail();
  }
  return Status::Ok();
}

bool FolderIsEmpty(const std::string& folder) {
  const std::wstring query = Widen(folder + "\\*");
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(query.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool empty = true;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") empty = false;
  } while (empty && FindNextFileW(find, &data));
  const DWORD error = empty ? GetLastError() : ERROR_NO_MORE_FILES;
  FindClose(find);
  return empty && error == ERROR_NO_MORE_FILES;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(FilePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(FilePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool ReadFileFacts(const std::string& path, FileFacts* facts) {
  if (path.empty()) return false;
  // Opened for its attributes only, the link itself rather than what it
  // points to.
  const HANDLE file =
      CreateFileW(FilePath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool read = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  constexpr DWORD kNotAFile =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  if (!read || (info.dwFileAttributes & kNotAFile) != 0) return false;
  auto wide = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint64_t>(low);
  };
  facts->size = wide(info.nFileSizeHigh, info.nFileSizeLow);
  facts->modified = static_cast<std::int64_t>(
      wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  facts->changed = 0;  // not told here: the write time and the file's index say enough
  facts->volume = info.dwVolumeSerialNumber;
  facts->id = wide(info.nFileIndexHigh, info.nFileIndexLow);
  facts->read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

Status RemoveFile(const std::string& path) {
  if (!DeleteFileW(FilePath(path).c_str())) return Fail();
  return Status::Ok();
}

Status RemoveListedFile(const std::string& folder, const std::string& name) {
  // On a drive path, "\\?\" turns off the trimming of trailing dots and
  // spaces, so the call reaches the listed entry and no other.
  const bool drive = folder.size() >= 3 && folder[1] == ':' && folder[2] == '\\';
  const std::wstring path = (drive ? L"\\\\?\\" : L"") + Widen(folder + "\\" + name);
  if (!DeleteFileW(path.c_str())) return Fail();
  return Status::Ok();
}

Status CreateFolder(const std::string& path) {
  if (!CreateDirectoryW(FilePath(path).c_str(), nullptr)) return Fail();
  return Status::Ok();
}

Status CreatePrivateFolder(const std::string& path) { return CreateFolder(path); }

Status FreeSpace(const std::string& folder, std::uint64_t* bytes) {
  std::wstring path = FilePath(folder);
  if (!path.empty() && path.back() != L'\\') path += L'\\';  // a share's root needs it
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return Fail();
  *bytes = available.QuadPart;
  return Status::Ok();
}

Status RemoveEmptyFolder(const std::string& path) {
  if (!RemoveDirectoryW(FilePath(path).c_str())) return Fail();
  return Status::Ok();
}

Status HideFolder(const std::string& path) {
  const std::wstring folder = FilePath(path);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail();
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0) return Status::Ok();
  if (!SetFileAttributesW(folder.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) return Fail();
  return Status::Ok();
}

Status TempFolder(std::string* path) {
  // GetTempPathW gives at most MAX_PATH + 1 characters, the final backslash
  // included; a longer answer is the size it would need.
  wchar_t buffer[MAX_PATH + 2];
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0) return Fail();
  if (n > MAX_PATH + 1) {
    return Status::Fail("cartella temporanea: " + ErrorText(ERROR_FILENAME_EXCED_RANGE));
  }
  std::wstring folder(buffer, n);
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  const bool full = (folder.size() >= 3 && folder[1] == L':' && folder[2] == L'\\') ||
                    folder.compare(0, 2, L"\\\\") == 0;
  const DWORD attributes = full ? GetFileAttributesW(FilePath(folder).c_str()) : 0;
  if (!full || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Status::Fail("cartella temporanea \"" + Narrow(folder) +
                        "\": " + ErrorText(ERROR_PATH_NOT_FOUND));
  }
  if (folder.size() == 3) folder.pop_back();  // "C:\\" is written "C:"
  *path = Narrow(folder);
  return Status::Ok();
}

std::string NewTempName() { return Narrow(L"rad" + win32::RandomHex(5) + L".tmp"); }

FileTime Now() { return std::chrono::system_clock::now(); }

std::unique_ptr<InputFile> OpenForReading(const std::string& path, Status* status) {
  HANDLE handle =
      CreateFileW(FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (status) *status = Fail();
    return nullptr;
  }
  // Only a file on a disk is read: a pipe or a device reached through a
  // link could keep the read waiting for ever.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    if (status) *status = Status::Fail(kNotARegularFile);
    return nullptr;
  }
  if (status) *status = Status::Ok();
  return std::make_unique<Win32InputFile>(handle);
}

// Long paths in the extended form, for libraries that open files themselves.
std::string NativePath(const std::string& path) { return Narrow(FilePath(path)); }
std::string MappedPath(const std::string& path) { return NativePath(path); }

namespace {

class Win32HeldFile : public HeldFile {
 public:
  Win32HeldFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~Win32HeldFile() override { CloseHandle(handle_); }
  Win32HeldFile(const Win32HeldFile&) = delete;
  Win32HeldFile& operator=(const Win32HeldFile&) = delete;
  const std::string& native_path() const override { return path_; }

 private:
  HANDLE handle_;
  std::string path_;
};

}  // namespace

std::unique_ptr<HeldFile> HoldForReading(const std::string& path, Status* status) {
  // Shared for reading and writing, as any file read here, but not for
  // deleting: the name stays the file's while it is held.
  HANDLE handle =
      CreateFileW(FilePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *status = Fail();
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    *status = Status::Fail(kNotARegularFile);
    return nullptr;
  }
  *status = Status::Ok();
  return std::make_unique<Win32HeldFile>(handle, NativePath(path));
}

Status AppendToFile(const std::string& path, const std::string& text) {
  HANDLE handle = CreateFileW(FilePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail();
  // A short write goes on with the rest; the reason for a failure is the one
  // of the write that failed, taken at once.
  Status status = Status::Ok();
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(handle, p, chunk, &written, nullptr)) {
      status = Fail();
      break;
    }
    if (written == 0) {  // nothing taken, and no error said
      status = Status::Fail(ErrorText(ERROR_WRITE_FAULT));
      break;
    }
    p += written;
    left -= written;
  }
  CloseHandle(handle);
  return status;
}

}  // namespace platform
