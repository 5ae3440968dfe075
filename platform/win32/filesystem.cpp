// File system service on the Windows API.
#include "platform/filesystem.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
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

// Walks the entries of `folder` matching `pattern`, folders left out.
template <typename Visit>
void ForEachFile(const std::string& folder, const std::string& pattern, Visit visit) {
  const std::wstring query = Widen(folder + "\\" + pattern);
  WIN32_FIND_DATAW data;
  HANDLE find =
      FindFirstFileExW(query.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) visit(data);
  } while (FindNextFileW(find, &data));
  FindClose(find);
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

Status MoveIntoPlace(const std::wstring& from, const std::wstring& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Status::Ok();
  }
  const Status status = Fail();
  DeleteFileW(from.c_str());
  return status;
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
  Win32AtomicWriter(HANDLE handle, std::wstring temp_path, std::wstring final_path)
      : handle_(handle), temp_path_(std::move(temp_path)), final_path_(std::move(final_path)) {}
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
    const bool flushed = FlushFileBuffers(handle_);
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
  bool committed_ = false;
};

}  // namespace

namespace win32 {

std::wstring SiblingTempPath(const std::string& target) {
  std::wstring folder = Widen(FolderOf(target));
  if (folder.back() != L'\\') folder += L'\\';
  RemoveLeftoversOnce(folder);
  return folder + L"~nvz" + RandomHex(8) + L".tmp";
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

std::vector<std::string> ListNormalFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  constexpr DWORD kSkipped = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE;
  ForEachFile(folder, pattern, [&](const WIN32_FIND_DATAW& data) {
    if ((data.dwFileAttributes & kSkipped) == 0) names.push_back(Narrow(data.cFileName));
  });
  return names;
}

std::vector<FileEntry> ListFilesWithTimes(const std::string& folder) {
  std::vector<FileEntry> files;
  ForEachFile(folder, "*", [&](const WIN32_FIND_DATAW& data) {
    files.push_back(FileEntry{Narrow(data.cFileName), ToFileTime(data.ftLastWriteTime)});
  });
  return files;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Status CopyFileReplacing(const std::string& source, const std::string& target) {
  const std::wstring temp = win32::SiblingTempPath(target);
  if (!CopyFileW(Widen(source).c_str(), temp.c_str(), TRUE)) {
    const Status status = Fail();
    DeleteFileW(temp.c_str());
    return status;
  }
  return MoveIntoPlace(temp, Widen(target));
}

Status RemoveFile(const std::string& path) {
  if (!DeleteFileW(Widen(path).c_str())) return Fail();
  return Status::Ok();
}

Status CreateFolder(const std::string& path) {
  if (!CreateDirectoryW(Widen(path).c_str(), nullptr)) return Fail();
  return Status::Ok();
}

std::string TempFolder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return std::string();
  std::wstring path(buffer, n);
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return Narrow(path);
}

std::string NewTempName() { return Narrow(L"rad" + win32::RandomHex(5) + L".tmp"); }

FileTime Now() { return std::chrono::system_clock::now(); }

std::unique_ptr<InputFile> OpenForReading(const std::string& path, Status* status) {
  HANDLE handle =
      CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (status) *status = Fail();
    return nullptr;
  }
  if (status) *status = Status::Ok();
  return std::make_unique<Win32InputFile>(handle);
}

std::unique_ptr<AtomicWriter> BeginAtomicWrite(const std::string& path, Status* status) {
  const std::wstring temp = win32::SiblingTempPath(path);
  HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (status) *status = Fail();
    return nullptr;
  }
  if (status) *status = Status::Ok();
  return std::make_unique<Win32AtomicWriter>(handle, temp, Widen(path));
}

std::string NativePath(const std::string& path) { return path; }

Status AppendToFile(const std::string& path, const std::string& text) {
  HANDLE handle = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail();
  DWORD written = 0;
  const bool ok = text.empty() || (WriteFile(handle, text.data(), static_cast<DWORD>(text.size()),
                                             &written, nullptr) &&
                                   written == text.size());
  const Status status = ok ? Status::Ok() : Fail();
  CloseHandle(handle);
  return status;
}

std::string AnsiToUtf8(const std::string& text) { return Narrow(Widen(text, CP_ACP)); }

}  // namespace platform
