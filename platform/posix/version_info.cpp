// Version resources on a POSIX host: the version block is read out of the
// PE file directly, and queried the way the platform's version library does.
#include "platform/version_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/filesystem.h"
#include "platform/pe_version.h"
#include "platform/version_block.h"

namespace platform {
namespace {

class FileByteSource : public ByteSource {
 public:
  FileByteSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const override {
    if (offset > size_ || size > size_ - offset) return false;
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
      const ssize_t got = pread(fd_, out, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += static_cast<std::uint64_t>(got);
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

bool VersionInfo::Load(const std::string& path) {
  block_.clear();
  const std::string host = NativePath(path);
  if (host.empty()) return false;
  // Non-blocking, so that a FIFO cannot stall the open; only regular files are read.
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const FileByteSource file(fd, static_cast<std::uint64_t>(st.st_size));
    if (auto block = ReadVersionBlock(file)) block_ = std::move(*block);
  }
  close(fd);
  return !block_.empty();
}

bool VersionInfo::QueryBinary(const std::string& sub_block,
                              std::vector<std::uint8_t>* value) const {
  return !block_.empty() && QueryVersionBinary(block_, sub_block, value);
}

bool VersionInfo::QueryString(const std::string& sub_block, std::string* value) const {
  return !block_.empty() && QueryVersionString(block_, sub_block, value);
}

}  // namespace platform
