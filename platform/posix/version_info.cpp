// Version resources on a POSIX host: the version block is read out of the
// PE file directly, and queried the way the platform's version library does.
#include "platform/version_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "formats/pe/pe_version.h"
#include "formats/pe/version_block.h"
#include "platform/filesystem.h"

namespace platform {

using formats::ByteSource;
using formats::kLanguageEnglishUs;
using formats::QueryVersionBinary;
using formats::QueryVersionString;
using formats::ReadVersionBlock;
using formats::UserLanguages;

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

// A locale category's language as a Windows language identifier. The
// category's locale is the first of `variables` that is set; ICU maps its
// name ("it_IT.UTF-8" -> 0x0410), and a language without a country stands for
// its default one ("it" -> 0x0410). A C or POSIX locale, or one ICU does not
// know, gives English (US), as under Wine.
std::uint16_t LanguageOf(std::initializer_list<const char*> variables) {
  std::string locale;
  for (const char* name : variables) {
    const char* value = std::getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  locale = locale.substr(0, locale.find_first_of(".@"));
  const std::uint32_t lcid = locale.empty() ? 0 : uloc_getLCID(locale.c_str());
  std::uint16_t language = static_cast<std::uint16_t>(lcid & 0xFFFF);
  if ((language & 0x3FF) == 0) return kLanguageEnglishUs;
  if ((language >> 10) == 0) language |= 1 << 10;  // SUBLANG_DEFAULT
  return language;
}

// The UI language follows the messages' locale, the user's locale the
// character type's.
UserLanguages CurrentUserLanguages() {
  return {LanguageOf({"LC_ALL", "LC_MESSAGES", "LANG"}),
          LanguageOf({"LC_ALL", "LC_CTYPE", "LANG"})};
}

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
    if (auto block = ReadVersionBlock(file, CurrentUserLanguages())) block_ = std::move(*block);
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
