// File system service on a POSIX host.
#include "platform/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/paths.h"

namespace platform {
namespace {

Status Errno(int error) { return Status::Fail(std::strerror(error)); }

std::string Host(const std::string& path, Status* status) {
  std::string host = posix::ToHostPath(path);
  if (host.empty() && status) *status = Status::Fail("percorso non raggiungibile");
  return host;
}

bool StatHost(const std::string& path, struct stat* st) {
  const std::string host = posix::ToHostPath(path);
  return !host.empty() && stat(host.c_str(), st) == 0;
}

std::string FolderOf(const std::string& host) {
  const auto slash = host.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host.substr(0, slash);
}

bool MatchesPattern(const std::string& name, const std::string& pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  return fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0;
}

class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(int fd) : fd_(fd) {}
  ~PosixInputFile() override { close(fd_); }
  std::ptrdiff_t Read(char* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t n = read(fd_, buffer, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

 private:
  int fd_;
};

class PosixAtomicWriter : public AtomicWriter {
 public:
  PosixAtomicWriter(int fd, std::string temp, std::string target)
      : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}
  ~PosixAtomicWriter() override {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(temp_.c_str());
  }

  Status Write(const void* data, std::size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = write(fd_, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errno(errno);
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return Status::Ok();
  }

  void SetUnixMode(std::uint32_t mode) override { mode_ = mode & 07777; }

  Status Commit() override {
    if (fchmod(fd_, mode_) != 0 || fsync(fd_) != 0) return Errno(errno);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return Errno(errno);
    if (rename(temp_.c_str(), target_.c_str()) != 0) return Errno(errno);
    committed_ = true;
    return Status::Ok();
  }

 private:
  int fd_;
  std::string temp_;
  std::string target_;
  mode_t mode_ = 0644;
  bool committed_ = false;
};

}  // namespace

std::string NativePath(const std::string& path) { return posix::ToHostPath(path); }

std::vector<std::string> ListNormalFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> names;
  const std::string host = posix::ToHostPath(folder);
  if (host.empty()) return names;
  DIR* dir = opendir(host.c_str());
  if (!dir) return names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;  // hidden
    struct stat st;
    if (stat((host + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (MatchesPattern(name, pattern)) names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::vector<FileEntry> ListFilesWithTimes(const std::string& folder) {
  std::vector<FileEntry> files;
  const std::string host = posix::ToHostPath(folder);
  if (host.empty()) return files;
  DIR* dir = opendir(host.c_str());
  if (!dir) return files;
  while (const dirent* entry = readdir(dir)) {
    struct stat st;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (lstat((host + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto since_epoch =
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    files.push_back({name, FileTime(std::chrono::duration_cast<FileTime::duration>(since_epoch))});
  }
  closedir(dir);
  return files;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return StatHost(path, &st) && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st;
  return StatHost(path, &st) && S_ISDIR(st.st_mode);
}

std::unique_ptr<AtomicWriter> BeginAtomicWrite(const std::string& path, Status* status) {
  *status = Status::Ok();
  const std::string target = Host(path, status);
  if (target.empty()) return nullptr;
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    *status = Errno(EISDIR);
    return nullptr;
  }
  std::string temp = FolderOf(target) + "/.nvtmp-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *status = Errno(errno);
    return nullptr;
  }
  return std::make_unique<PosixAtomicWriter>(fd, temp, target);
}

Status CopyFileReplacing(const std::string& source, const std::string& target) {
  Status status;
  const std::string from = Host(source, &status);
  if (from.empty()) return status;
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Errno(errno);
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    close(in);
    return Errno(error);
  }
  auto writer = BeginAtomicWrite(target, &status);
  if (!writer) {
    close(in);
    return status;
  }
  writer->SetUnixMode(st.st_mode);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = Errno(errno);
      break;
    }
    if (n == 0) {
      status = writer->Commit();
      break;
    }
    status = writer->Write(buffer.data(), static_cast<std::size_t>(n));
    if (!status) break;
  }
  close(in);
  return status;
}

// Nothing holds a file here the way Windows does: a rename replaces a file
// that others have open, and they keep the old data. No copy is ever in use,
// and no holder is known.
std::vector<std::string> ProgramsHolding(const std::vector<std::string>&) { return {}; }

Status RemoveFile(const std::string& path) {
  Status status;
  const std::string host = Host(path, &status);
  if (host.empty()) return status;
  struct stat st;
  if (lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Errno(EISDIR);
  if (unlink(host.c_str()) != 0) return Errno(errno);
  return Status::Ok();
}

Status CreateFolder(const std::string& path) {
  Status status;
  const std::string host = Host(path, &status);
  if (host.empty()) return status;
  if (mkdir(host.c_str(), 0777) != 0) return Errno(errno);
  return Status::Ok();
}

std::string TempFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string host = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
  return posix::ToWindowsPath(host);
}

std::string NewTempName() {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char random[8];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = getrandom(random + got, sizeof random - got, 0);
    if (n > 0)
      got += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      std::abort();  // no strong random source: nothing safe to do
  }
  std::string name = "rad";
  for (unsigned char b : random) name += kDigits[b % 36];
  return name + ".tmp";
}

FileTime Now() { return std::chrono::system_clock::now(); }

std::unique_ptr<InputFile> OpenForReading(const std::string& path, Status* status) {
  *status = Status::Ok();
  const std::string host = Host(path, status);
  if (host.empty()) return nullptr;
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *status = Errno(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    *status = Errno(EISDIR);
    return nullptr;
  }
  return std::make_unique<PosixInputFile>(fd);
}

Status AppendToFile(const std::string& path, const std::string& text) {
  Status status;
  const std::string host = Host(path, &status);
  if (host.empty()) return status;
  const int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Errno(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      return Errno(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) return Errno(errno);
  return Status::Ok();
}

std::string AnsiToUtf8(const std::string& text) { return text; }

}  // namespace platform
