// The record of the files the runs installed.
#include "run/installed_files.h"

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/package_name.h"
#include "common/windows_names.h"
#include "formats/zip/crc32.h"
#include "platform/settings.h"

namespace {

constexpr char kRecordEnd = '|';  // neither can be in a Windows name
constexpr char kFieldEnd = '*';
// More than any list installs: a record past it is not read.
constexpr std::size_t kMostRecords = 1000000;

bool Recordable(const std::string& key) {
  if (key.empty() || key.front() == ' ' || key.back() == ' ') return false;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == kRecordEnd || c == kFieldEnd) return false;
  }
  return true;
}

template <typename Number>
bool ParseNumber(const std::string& text, int base, Number* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, *value, base);
  return error == std::errc() && ptr == end;
}

bool ParseDigest(const std::string& text, platform::Sha256Digest* digest) {
  if (text.size() != digest->size() * 2) return false;
  for (std::size_t i = 0; i < digest->size(); ++i) {
    unsigned value = 0;
    if (!ParseNumber(text.substr(2 * i, 2), 16, &value)) return false;
    (*digest)[i] = static_cast<std::uint8_t>(value);
  }
  return true;
}

std::string HexDigest(const platform::Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool SameFacts(const platform::FileFacts& a, const platform::FileFacts& b) {
  return a.size == b.size && a.modified == b.modified && a.volume == b.volume && a.id == b.id &&
         a.changed == b.changed && a.read_only == b.read_only;
}

}  // namespace

void InstalledFiles::Load(platform::Status* status) {
  records_.clear();
  changed_ = false;
  ReadText(platform::ReadState(kInstalledFilesApplication, kSettingsSection, kInstalledFilesState,
                               status));
}

void InstalledFiles::ReadText(const std::string& text) {
  records_.clear();
  // A record as large as may be kept has no room for the files found by
  // reading them: those alone do not make it written again.
  full_ = text.size() + 512 > kMostRecordBytes;
  if (text.empty()) return;
  for (const std::string& line : Split(text, kRecordEnd)) {
    if (records_.size() >= kMostRecords) break;
    const std::vector<std::string> fields = Split(line, kFieldEnd);
    Record record;
    if (fields.size() != 8 || !Recordable(fields[0]) ||
        !ParseNumber(fields[1], 10, &record.facts.size) ||
        !ParseNumber(fields[2], 10, &record.facts.modified) ||
        !ParseNumber(fields[3], 10, &record.facts.volume) ||
        !ParseNumber(fields[4], 10, &record.facts.id) ||
        !ParseNumber(fields[5], 10, &record.facts.changed) ||
        !ParseDigest(fields[6], &record.sha256) || !ParseNumber(fields[7], 16, &record.crc32)) {
      continue;  // a record not understood tells nothing: the file is read
    }
    records_[fields[0]] = record;
  }
}

std::string InstalledFiles::Text() const {
  std::string text;
  for (const auto& [key, record] : records_) {
    std::string line = key;
    for (const std::string& field :
         {std::to_string(record.facts.size), std::to_string(record.facts.modified),
          std::to_string(record.facts.volume), std::to_string(record.facts.id),
          std::to_string(record.facts.changed), HexDigest(record.sha256)}) {
      line += kFieldEnd;
      line += field;
    }
    char crc[16];
    const auto end = std::to_chars(crc, crc + sizeof crc, record.crc32, 16).ptr;
    line += kFieldEnd;
    line.append(crc, end);
    if (text.size() + line.size() + 1 > kMostRecordBytes) break;
    if (!text.empty()) text += kRecordEnd;
    text += line;
  }
  return text;
}

platform::Status InstalledFiles::Save() const {
  if (!changed_) return platform::Status();
  return platform::WriteState(kInstalledFilesApplication, kSettingsSection, kInstalledFilesState,
                              Text());
}

bool InstalledFiles::Same(const Record& record, const KnownContent& content) {
  if (record.facts.size != content.size) return false;
  if (content.sha256) return record.sha256 == *content.sha256;
  if (content.crc32) return record.crc32 == *content.crc32;
  return false;  // nothing to compare with
}

bool InstalledFiles::Holds(const std::string& target, const KnownContent& content) {
  if (!content.sha256 && !content.crc32) return false;
  platform::FileFacts facts;
  if (!platform::ReadFileFacts(target, &facts) || facts.read_only || facts.size != content.size) {
    return false;
  }
  const std::string key = windows_names::WindowsNameKey(target);
  const auto found = records_.find(key);
  if (found != records_.end() && SameFacts(found->second.facts, facts)) {
    return Same(found->second, content);
  }
  const Record* read = ReadAndRecord(target, key);
  return read && Same(*read, content);
}

void InstalledFiles::Installed(const std::string& target, const KnownContent& content) {
  if (!content.sha256 && !content.crc32) return;
  const std::string key = windows_names::WindowsNameKey(target);
  const Record* read = ReadAndRecord(target, key);
  // What is there now is not what was installed: it is not recorded as it.
  if (read && !Same(*read, content)) {
    records_.erase(key);
    changed_ = true;
  }
}

namespace {

platform::Sha256Digest DescriptionDigest(const std::string& description) {
  platform::Sha256 sha;
  sha.Update(description.data(), description.size());
  return sha.Finish();
}

}  // namespace

bool InstalledFiles::HoldsShortcut(const std::string& path, const std::string& description) const {
  platform::FileFacts facts;
  if (!platform::ReadFileFacts(path, &facts) || facts.read_only) return false;
  const auto found = records_.find(windows_names::WindowsNameKey(path));
  return found != records_.end() && SameFacts(found->second.facts, facts) &&
         found->second.sha256 == DescriptionDigest(description);
}

void InstalledFiles::SavedShortcut(const std::string& path, const std::string& description) {
  const std::string key = windows_names::WindowsNameKey(path);
  Record record;
  if (!Recordable(key) || !platform::ReadFileFacts(path, &record.facts)) {
    changed_ = records_.erase(key) > 0 || changed_;
    return;
  }
  record.sha256 = DescriptionDigest(description);
  records_[key] = record;
  changed_ = true;
}

const InstalledFiles::Record* InstalledFiles::ReadAndRecord(const std::string& target,
                                                            const std::string& key) {
  if (!Recordable(key)) return nullptr;
  Record record;
  platform::FileFacts after;
  platform::Status opened;
  if (!platform::ReadFileFacts(target, &record.facts)) return nullptr;
  auto file = platform::OpenForReading(target, &opened);
  if (!file) return nullptr;
  platform::Sha256 sha;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::vector<char> buffer(1 << 17);
  for (;;) {
    const std::ptrdiff_t n = file->Read(buffer.data(), buffer.size());
    if (n < 0) return nullptr;
    if (n == 0) break;
    sha.Update(buffer.data(), static_cast<std::size_t>(n));
    crc = formats::zip::Crc32(crc, buffer.data(), static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  file.reset();
  // Changed while it was read: what was read tells nothing.
  if (!platform::ReadFileFacts(target, &after) || !SameFacts(after, record.facts) ||
      size != record.facts.size) {
    records_.erase(key);
    return nullptr;
  }
  record.sha256 = sha.Finish();
  record.crc32 = crc;
  const auto [kept, added] = records_.insert_or_assign(key, record);
  if (added ? !full_ : true) changed_ = true;
  return &kept->second;
}
