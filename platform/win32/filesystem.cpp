// File system service on the Windows API.
#include "platform/filesystem.h"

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

#include "platform/win32/random.h"
#include "platform/win32/sibling_temp.h"
#include "platform/win32/text.h"

namespace platform {
namespace {

using win32::ErrorText;
using win32::FilePath;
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

// The folder part of `path` (before its last backslash), or "." for a bare name.
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('\\');
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

bool IsHex(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f');
}

// "<prefix>", `digits` hexadecimal digits, ".tmp".
bool HasRandomForm(const std::string& name, const char* prefix, std::size_t digits) {
  const std::size_t prefix_size = std::char_traits<char>::length(prefix);
  if (name.size() != prefix_size + digits + 4 || name.compare(0, prefix_size, prefix) != 0 ||
      name.compare(prefix_size + digits, 4, ".tmp") != 0) {
    return false;
  }
  for (std::size_t i = prefix_size; i < prefix_size + digits; ++i) {
    if (!IsHex(static_cast<wchar_t>(static_cast<unsigned char>(name[i])))) return false;
  }
  return true;
}

// Leftover removal: on or off, and the folders (by their upper-case path)
// this process has written into since it was turned on.
std::mutex g_leftover_mutex;
bool g_leftover_removal = false;
std::set<std::wstring> g_visited_folders;

// The first time this process writes into `folder` (ending in a backslash),
// removes the leftover temporary files from it. A file that another process
// is still writing is open without sharing and cannot be deleted.
void RemoveLeftoversOnce(const std::wstring& folder) {
  std::lock_guard<std::mutex> lock(g_leftover_mutex);
  if (!g_leftover_removal) return;
  std::wstring key = folder;
  CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  if (!g_visited_folders.insert(key).second) return;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((folder + L"~nvz*.tmp").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        IsLeftoverTempName(Narrow(data.cFileName))) {
      DeleteFileW((folder + data.cFileName).c_str());  // a failure leaves it for a later run
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

// Removes `path`: a file at once, a folder after its contents. A link to a
// folder (a junction or a symbolic link) is removed itself, never followed.
bool RemoveTree(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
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

Status Fail() { return Status::Fail(LastErrorText()); }

// On a failed move, `error` (when given) receives the system's error code.
Status MoveIntoPlace(const std::wstring& from, const std::wstring& to, DWORD* error = nullptr) {
  // A read-only target was made so on purpose: it stays, and the move fails
  // as Windows' own replace does (Wine would replace it).
  const DWORD target = GetFileAttributesW(to.c_str());
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_READONLY) != 0 &&
      (target & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(from.c_str());
    return Status::Fail(ErrorText(ERROR_ACCESS_DENIED));
  }
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Status::Ok();
  }
  if (error) *error = GetLastError();
  const Status status = Fail();
  DeleteFileW(from.c_str());
  return status;
}

// The Restart Manager (rstrtmgr.dll), loaded from the system folder when it
// is first asked for; absent before Windows Vista.
struct RestartManager {
  using StartSession = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
  using EndSession = DWORD(WINAPI*)(DWORD);
  using RegisterResources = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT,
                                           LPCWSTR*);
  using GetList = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, LPDWORD);

  StartSession start = nullptr;
  EndSession end = nullptr;
  RegisterResources register_resources = nullptr;
  GetList get_list = nullptr;

  static const RestartManager& Get() {
    static const RestartManager rm = [] {
      RestartManager loaded;
      HMODULE module = LoadLibraryExW(win32::SystemFilePath(L"rstrtmgr.dll").c_str(), nullptr, 0);
      if (module == nullptr) return loaded;
      auto find = [module](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(module, name));
      };
      loaded.start = reinterpret_cast<StartSession>(find("RmStartSession"));
      loaded.end = reinterpret_cast<EndSession>(find("RmEndSession"));
      loaded.register_resources = reinterpret_cast<RegisterResources>(find("RmRegisterResources"));
      loaded.get_list = reinterpret_cast<GetList>(find("RmGetList"));
      return loaded;
    }();
    return rm;
  }
  bool usable() const { return start && end && register_resources && get_list; }
};

// The file name of the program that `info` describes, when the process is
// still the one the Restart Manager saw; otherwise its own name for it.
std::string HolderName(const RM_PROCESS_INFO& info) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.Process.dwProcessId);
  if (process != nullptr) {
    FILETIME created, exited, kernel, user;
    wchar_t image[MAX_PATH * 4];
    DWORD size = MAX_PATH * 4;
    const bool same = GetProcessTimes(process, &created, &exited, &kernel, &user) &&
                      CompareFileTime(&created, &info.Process.ProcessStartTime) == 0;
    const bool named = same && QueryFullProcessImageNameW(process, 0, image, &size);
    CloseHandle(process);
    if (named) {
      const std::wstring path(image, size);
      const auto slash = path.find_last_of(L'\\');
      return Narrow(slash == std::wstring::npos ? path : path.substr(slash + 1));
    }
  }
  const std::size_t length = wcsnlen(info.strAppName, CCH_RM_MAX_APP_NAME + 1);
  return Narrow(info.strAppName, length);
}

// Whether an open handle keeps `path` from being replaced: opening it for
// deletion, sharing everything, meets a sharing violation.
bool HeldAgainstReplacing(const std::string& path) {
  HANDLE handle = CreateFileW(Widen(path).c_str(), DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// A failure (GetLastError's code `error`) of a copy to `target` or from
// `source`: in use when the system says the file is shared, locked or mapped
// by someone else. Replacing a file that is open without delete sharing, or
// a running program, is refused as access denied: in use too when an open
// handle is in the way or the Restart Manager names a holder.
Status CopyFailure(DWORD error, const std::string& source, const std::string& target) {
  const std::string reason = win32::ErrorText(error);
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return Status::InUse(reason);
    case ERROR_ACCESS_DENIED:
      // Told as what it is: the file is in use.
      if (HeldAgainstReplacing(target)) {
        return Status::InUse(win32::ErrorText(ERROR_SHARING_VIOLATION));
      }
      if (!ProgramsHolding({target, source}).empty()) return Status::InUse(reason);
      return Status::Fail(reason);
    default:
      return Status::Fail(reason);
  }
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

class Win32AtomicWriter : public AtomicWriter {
 public:
  Win32AtomicWriter(HANDLE handle, std::wstring temp_path, std::wstring final_path,
                    Durability durability)
      : handle_(handle),
        temp_path_(std::move(temp_path)),
        final_path_(std::move(final_path)),
        durability_(durability) {}
  ~Win32AtomicWriter() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (!committed_) DeleteFileW(temp_path_.c_str());
  }
  Win32AtomicWriter(const Win32AtomicWriter&) = delete;
  Win32AtomicWriter& operator=(const Win32AtomicWriter&) = delete;

  Status Write(const void* data, std::size_t size) override {
    if (handle_ == INVALID_HANDLE_VALUE) return Status::Fail("file already closed");
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!WriteFile(handle_, p, chunk, &written, nullptr)) return Fail();
      p += written;
      size -= written;
    }
    return Status::Ok();
  }

  void SetUnixMode(std::uint32_t) override {}

  Status Commit() override {
    if (handle_ == INVALID_HANDLE_VALUE) return Status::Fail("file already closed");
    const bool flushed = durability_ == Durability::kScratch || FlushFileBuffers(handle_);
    const Status flush_status = flushed ? Status::Ok() : Fail();
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!flushed) return flush_status;
    const Status status = MoveIntoPlace(temp_path_, final_path_);
    committed_ = status.ok();
    return status;
  }

 private:
  HANDLE handle_;
  std::wstring temp_path_;
  std::wstring final_path_;
  Durability durability_;
  bool committed_ = false;
};

}  // namespace

namespace win32 {

std::wstring SiblingTempPath(const std::string& target) {
  std::wstring folder = Widen(FolderOf(target));
  if (folder.back() != L'\\') folder += L'\\';
  RemoveLeftoversOnce(folder);
  return FilePath(folder + L"~nvz" + RandomHex(8) + L".tmp");
}

}  // namespace win32

bool IsLeftoverTempName(const std::string& name) { return HasRandomForm(name, "~nvz", 8); }

bool IsFreshTempName(const std::string& name) { return HasRandomForm(name, "rad", 5); }

void SetLeftoverRemoval(bool enabled) {
  std::lock_guard<std::mutex> lock(g_leftover_mutex);
  g_leftover_removal = enabled;
  g_visited_folders.clear();
}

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

std::vector<std::string> ListNormalFiles(const std::string& folder, const std::string& pattern,
                                         Status* status, std::vector<std::string>* /*unusable*/) {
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

namespace {

// Whether the open file `file`, read from its start, holds exactly `expected`.
bool HoldsExpected(HANDLE file, const ExpectedContent& expected) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || static_cast<std::uint64_t>(size.QuadPart) != expected.size)
    return false;
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return false;
    if (got == 0) break;
    total += got;
    if (total > expected.size) return false;
    hash.Update(buffer.data(), got);
  }
  return total == expected.size && hash.Finish() == expected.sha256;
}

}  // namespace

Status CopyFileReplacing(const std::string& source, const std::string& target,
                         const ExpectedContent* expected) {
  const std::wstring temp = win32::SiblingTempPath(target);
  if (!CopyFileW(FilePath(source).c_str(), temp.c_str(), TRUE)) {
    const DWORD error = GetLastError();
    DeleteFileW(temp.c_str());
    return CopyFailure(error, source, target);
  }
  // CopyFile carries the source's attributes; a read-only one (a file from a
  // CD, say) would make every later update of the copy fail.
  const DWORD attributes = GetFileAttributesW(temp.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !SetFileAttributesW(temp.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    const Status status = Fail();
    DeleteFileW(temp.c_str());
    return status;
  }
  // The copy's data reaches the disk before the copy takes the target's
  // place: a power cut leaves the old file or the whole new one. A copy that
  // must hold a signed content is read back through the same handle, which
  // nobody else may open meanwhile: what is checked is what takes the
  // target's place, whatever the source became.
  HANDLE copy = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool expected_held =
      copy == INVALID_HANDLE_VALUE || !expected || HoldsExpected(copy, *expected);
  const bool flushed = copy != INVALID_HANDLE_VALUE && expected_held && FlushFileBuffers(copy);
  const Status flush_status = !expected_held ? Status::Fail(kUnexpectedContent)
                              : flushed      ? Status::Ok()
                                             : Fail();
  if (copy != INVALID_HANDLE_VALUE) CloseHandle(copy);
  if (!flushed) {
    DeleteFileW(temp.c_str());
    return flush_status;
  }
  DWORD error = 0;
  const Status moved = MoveIntoPlace(temp, FilePath(target), &error);
  if (moved || error == 0) return moved;
  return CopyFailure(error, source, target);
}

std::vector<std::string> ProgramsHolding(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  const RestartManager& rm = RestartManager::Get();
  if (!rm.usable() || paths.empty()) return names;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm.start(&session, 0, key) != ERROR_SUCCESS) return names;
  std::vector<std::wstring> wide;
  for (const auto& path : paths) wide.push_back(Widen(path));
  std::vector<LPCWSTR> files;
  for (const auto& path : wide) files.push_back(path.c_str());
  std::vector<RM_PROCESS_INFO> infos;
  if (rm.register_resources(session, static_cast<UINT>(files.size()), files.data(), 0, nullptr, 0,
                            nullptr) == ERROR_SUCCESS) {
    // The list may grow between asking for its size and reading it.
    for (int round = 0; round < 3; ++round) {
      UINT needed = 0;
      UINT count = static_cast<UINT>(infos.size());
      DWORD reasons = 0;
      const DWORD result =
          rm.get_list(session, &needed, &count, infos.empty() ? nullptr : infos.data(), &reasons);
      if (result == ERROR_SUCCESS) {
        infos.resize(std::min<std::size_t>(count, infos.size()));
        break;
      }
      infos.clear();
      if (result != ERROR_MORE_DATA) break;
      infos.resize(needed);
    }
  }
  rm.end(session);
  for (const auto& info : infos) {
    const std::string name = HolderName(info);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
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

Status KeepFile(const std::string& path, const std::string& keep_path, KeptAs* kept) {
  *kept = KeptAs::kMissing;
  const std::wstring from = FilePath(path);
  const DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status::Ok();
    return Status::Fail(ErrorText(error));
  }
  // A folder is no file to keep: what was to be written over it fails on
  // its own.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Status::Ok();
  if (CreateHardLinkW(FilePath(keep_path).c_str(), from.c_str(), nullptr)) {
    *kept = KeptAs::kLink;
    return Status::Ok();
  }
  // A volume without hard links (FAT), another volume, or too many links
  // to the file: a copy keeps the same data. Any other reason is a failure.
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
      error == ERROR_PATH_NOT_FOUND) {
    return Status::Fail(ErrorText(error));
  }
  const Status status = CopyFileReplacing(path, keep_path);
  if (status) *kept = KeptAs::kCopy;
  return status;
}

namespace {

class Win32RecordFile : public RecordFile {
 public:
  explicit Win32RecordFile(HANDLE handle) : handle_(handle) {}
  ~Win32RecordFile() override { CloseHandle(handle_); }

  Status Write(const std::string& text) override {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
      DWORD written = 0;
      if (!WriteFile(handle_, p, chunk, &written, nullptr)) return Fail();
      if (written == 0) return Status::Fail(ErrorText(ERROR_WRITE_FAULT));
      p += written;
      left -= written;
    }
    return Status::Ok();
  }

  Status Flush() override {
    if (!FlushFileBuffers(handle_)) return Fail();
    return Status::Ok();
  }

  // No folder is flushed on its own here (that takes a handle opened with
  // backup rights): the record file's flush is what the volume is asked for.
  void FolderChanged(const std::string&) override {}

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<RecordFile> OpenRecordFile(const std::string& path, Status* status) {
  HANDLE handle = CreateFileW(FilePath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *status = Fail();
    return nullptr;
  }
  *status = Status::Ok();
  return std::make_unique<Win32RecordFile>(handle);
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
  if (status) *status = Status::Ok();
  return std::make_unique<Win32InputFile>(handle);
}

std::unique_ptr<AtomicWriter> BeginAtomicWrite(const std::string& path, Status* status,
                                               Durability durability) {
  const std::wstring temp = win32::SiblingTempPath(path);
  HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (status) *status = Fail();
    return nullptr;
  }
  if (status) *status = Status::Ok();
  return std::make_unique<Win32AtomicWriter>(handle, temp, FilePath(path), durability);
}

// Windows has no flush of a whole volume that a program may ask for without
// being an administrator: each file is flushed on its own.
bool CommitsTogether() { return false; }

std::vector<Status> CommitTogether(const std::vector<AtomicWriter*>& writers) {
  std::vector<Status> results;
  results.reserve(writers.size());
  for (AtomicWriter* writer : writers) results.push_back(writer->Commit());
  return results;
}

// Long paths in the extended form, for libraries that open files themselves.
std::string NativePath(const std::string& path) { return Narrow(FilePath(path)); }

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

std::string AnsiToUtf8(const std::string& text) { return Narrow(Widen(text, CP_ACP)); }

}  // namespace platform
