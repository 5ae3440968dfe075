// Durable writes on the Windows API: files written under a temporary name
// beside their target, flushed and moved into place; records flushed before
// what they describe; old files kept as hard links.
#include "platform/durable_writes.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_holders.h"
#include "platform/files.h"
#include "platform/win32/file_helpers.h"
#include "platform/win32/links.h"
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

// The folder part of `path` (before its last backslash), or "." for a bare name.
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('\\');
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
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
      if (win32::HeldAgainstReplacing(target)) {
        return Status::InUse(win32::ErrorText(ERROR_SHARING_VIOLATION));
      }
      if (!ProgramsHolding({target, source}).empty()) return Status::InUse(reason);
      return Status::Fail(reason);
    default:
      return Status::Fail(reason);
  }
}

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
    if (handle_ == INVALID_HANDLE_VALUE) return Status::Fail("file già chiuso");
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
    if (handle_ == INVALID_HANDLE_VALUE) return Status::Fail("file già chiuso");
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

void RemoveLeftoversBeside(const std::string& path) {
  std::wstring folder = Widen(FolderOf(path));
  if (folder.empty()) return;
  if (folder.back() != L'\\') folder += L'\\';
  RemoveLeftoversOnce(folder);
}

namespace win32 {

std::wstring SiblingTempPath(const std::string& target) {
  std::wstring folder = Widen(FolderOf(target));
  if (folder.back() != L'\\') folder += L'\\';
  RemoveLeftoversOnce(folder);
  return FilePath(folder + L"~nvz" + RandomHex(8) + L".tmp");
}

}  // namespace win32

bool IsLeftoverTempName(const std::string& name) { return HasRandomForm(name, "~nvz", 8); }

namespace {

void SetRemoval(bool enabled) {
  std::lock_guard<std::mutex> lock(g_leftover_mutex);
  g_leftover_removal = enabled;
  g_visited_folders.clear();
}

}  // namespace

LeftoverRemoval::LeftoverRemoval() { SetRemoval(true); }
LeftoverRemoval::~LeftoverRemoval() { SetRemoval(false); }

namespace win32 {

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

}  // namespace win32

Status CopyFileReplacing(const std::string& source, const std::string& target,
                         const ExpectedContent* expected) {
  // Only a file on a disk is copied: a pipe or a device reached through a
  // link could keep the copy waiting for ever. The source is looked at
  // through a handle that shares everything, so it holds nobody up.
  HANDLE look = CreateFileW(FilePath(source).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (look != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(look);
    CloseHandle(look);
    if (type != FILE_TYPE_DISK) return Status::Fail(kNotARegularFile);
  }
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
      copy == INVALID_HANDLE_VALUE || !expected || win32::HoldsExpected(copy, *expected);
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

namespace {

// Keeps the name `path` that may be a link (win32::MayBeLink) when it is
// one: a link to a file is kept as a link holding the same reparse point,
// never as the data it points to; a link to a folder is refused, so that
// nothing is written in its place or through it. Nothing for a file whose
// data is its own, only stored otherwise (compressed, deduplicated): it is
// kept as any file is.
std::optional<Status> KeepLink(const std::string& path, const std::string& keep_path,
                               DWORD attributes, KeptAs* kept) {
  win32::LinkData link;
  const Status read = win32::ReadLink(FilePath(path), &link);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // One whose kind cannot be read is taken for a link too.
    if (!read || win32::IsLinkTag(link.tag())) return Status::Fail(win32::kFolderLink);
    return std::nullopt;
  }
  // Neither followed nor kept: a name that says it is a reparse point and
  // cannot be read as one.
  if (!read) return read;
  if (!win32::IsLinkTag(link.tag())) return std::nullopt;
  const Status made = win32::MakeLink(FilePath(keep_path), link);
  if (!made) return Status::Fail(std::string(win32::kLinkNotKept) + " (" + made.reason() + ")");
  *kept = KeptAs::kSymbolicLink;
  return Status::Ok();
}

}  // namespace

Status KeepFile(const std::string& path, const std::string& keep_path, KeptAs* kept) {
  *kept = KeptAs::kMissing;
  const std::wstring from = FilePath(path);
  const DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status::Ok();
    return Status::Fail(ErrorText(error));
  }
  // A file whose listing says it is no link is not opened for its reparse
  // data at all.
  if (win32::MayBeLink(from, attributes)) {
    const std::optional<Status> link = KeepLink(path, keep_path, attributes, kept);
    if (link) return *link;
  }
  // A folder is no file to keep: what was to be written over it fails on
  // its own.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Status::Ok();
  // Attributes belong to the data, not to a name: a link to a read-only
  // file would share its read-only attribute with everything done to it.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    const Status status = CopyFileReplacing(path, keep_path);
    if (status) *kept = KeptAs::kCopy;
    return status;
  }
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

// The volume and index of the file at `path`: equal for two names of one
// file; nothing when it cannot be opened.
std::optional<std::pair<DWORD, std::uint64_t>> FileId(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!known) return std::nullopt;
  return std::make_pair(info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

}  // namespace

bool IsKeptLinkOf(const std::string& keep_path, const std::string& path) {
  const auto kept_id = FileId(FilePath(keep_path));
  return kept_id && kept_id == FileId(FilePath(path));
}

Status RestoreKept(const std::string& keep_path, const std::string& path) {
  const std::wstring from = FilePath(keep_path);
  // Back already, as the kept one itself.
  const auto kept_id = FileId(from);
  if (kept_id && kept_id == FileId(FilePath(path))) return Status::Ok();
  const DWORD kept = GetFileAttributesW(from.c_str());
  if (kept == INVALID_FILE_ATTRIBUTES) return Fail();
  if ((kept & FILE_ATTRIBUTE_DIRECTORY) != 0) return Status::Fail(ErrorText(ERROR_ACCESS_DENIED));
  if (win32::MayBeLink(from, kept)) {
    win32::LinkData link;
    const Status read = win32::ReadLink(from, &link);
    if (!read) return read;
    // A kept link comes back as a link: made again beside the target and
    // renamed into place.
    if (win32::IsLinkTag(link.tag())) {
      const std::wstring temp = win32::SiblingTempPath(path);
      const Status made = win32::MakeLink(temp, link);
      if (!made) return made;
      return MoveIntoPlace(temp, FilePath(path));
    }
  }
  const std::wstring temp = win32::SiblingTempPath(path);
  if (!CreateHardLinkW(temp.c_str(), from.c_str(), nullptr)) {
    // No link on this volume, or across volumes: a copy of the data.
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ||
        error == ERROR_PATH_NOT_FOUND) {
      return Status::Fail(ErrorText(error));
    }
    return CopyFileReplacing(keep_path, path);
  }
  return MoveIntoPlace(temp, FilePath(path));
}

Status RenameInFolder(const std::string& folder, const std::string& from, const std::string& to) {
  for (const std::string* name : {&from, &to}) {
    if (name->empty() || *name == "." || *name == ".." ||
        name->find_first_of("\\/:") != std::string::npos) {
      return Status::Fail(ErrorText(ERROR_INVALID_NAME));
    }
  }
  if (!MoveFileExW(FilePath(folder + "\\" + from).c_str(), FilePath(folder + "\\" + to).c_str(),
                   MOVEFILE_WRITE_THROUGH)) {
    return Fail();
  }
  return Status::Ok();
}

// No folder is flushed on its own here (that takes a handle opened with
// backup rights). The volume logs its changes of names in their order, and
// the next write-through rename (RenameInFolder, MoveIntoPlace) brings the
// log to the disk up to it, with the deletions made before.
Status FlushFolder(const std::string&) { return Status::Ok(); }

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

  std::unique_ptr<FlushGroup> NewFlushGroup() override;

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

namespace {

// Windows has no flush of a whole volume that a program may ask for without
// being an administrator: each file is flushed on its own, and the records,
// when there are any, on their own first.
class Win32FlushGroup : public FlushGroup {
 public:
  explicit Win32FlushGroup(RecordFile* records) : records_(records) {}

  bool CommitsTogether() const override { return false; }

  std::unique_ptr<AtomicWriter> BeginWrite(const std::string& path, Status* status) override {
    return BeginAtomicWrite(path, status, Durability::kOnDisk);
  }

  std::vector<Status> Commit(const std::vector<AtomicWriter*>& writers) override {
    if (!FlushRecords()) return std::vector<Status>(writers.size(), records_flushed_);
    std::vector<Status> results;
    results.reserve(writers.size());
    for (AtomicWriter* writer : writers) results.push_back(writer->Commit());
    return results;
  }

  std::vector<Status> CopyFilesReplacing(
      const std::vector<std::pair<std::string, std::string>>& copies,
      const std::vector<const ExpectedContent*>& expected,
      const std::vector<bool>& /*movable: copied here*/) override {
    if (!FlushRecords()) return std::vector<Status>(copies.size(), records_flushed_);
    return platform::CopyFilesReplacing(copies, expected);
  }

  Status records_flushed() const override { return records_flushed_; }

 private:
  // Flushes the records at the group's first flush; false when they did not
  // get to the disk.
  bool FlushRecords() {
    if (records_) records_flushed_ = std::exchange(records_, nullptr)->Flush();
    return records_flushed_.ok();
  }

  RecordFile* records_;
  Status records_flushed_;
};

std::unique_ptr<FlushGroup> Win32RecordFile::NewFlushGroup() {
  return std::make_unique<Win32FlushGroup>(this);
}

}  // namespace

std::unique_ptr<FlushGroup> NewFlushGroup() { return std::make_unique<Win32FlushGroup>(nullptr); }

}  // namespace platform
