// The record of the files the runs installed.
#include "run/installed_files.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/windows_names.h"
#include "formats/zip/crc32.h"
#include "platform/durable_writes.h"
#include "platform/settings.h"

namespace {

constexpr char kFieldEnd = '\t';  // never in a recordable key
// The key, five facts, SHA-256 and CRC-32, in the order Text writes them and ReadLines takes them;
// the two must change together. The read-only flag has no field.
constexpr std::size_t kFields = 8;
// More than any list installs: a record past it is not read.
constexpr std::size_t kMostRecords = 1000000;
// Longer than any line of a record: a file that has one is no record.
constexpr std::size_t kMostLineBytes = 256 * 1024;

// Tab and line feed part the fields and lines of the record, so a key holding either would break
// it; the other bytes below 0x20 are refused with them.
bool Recordable(const std::string& key) {
  if (key.empty() || key.front() == ' ' || key.back() == ' ') return false;
  for (const char c : key) {
    // Where char is signed, a byte of 0x80 or more would be negative and fail the test below,
    // refusing names that are not plain ASCII.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Takes the text only as a whole: "12" gives 12, while "12x", "+12", " 12" and a number too large
// for its type are refused.
template <typename Number>
bool ParseNumber(std::string_view text, int base, Number* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, *value, base);
  return error == std::errc() && ptr == end;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two characters a byte, so 64 for a SHA-256. On false the digest may be partly filled; ReadLines
// then drops the whole record.
bool ParseDigest(std::string_view text, platform::Sha256Digest* digest) {
  if (text.size() != digest->size() * 2) return false;
  for (std::size_t i = 0; i < digest->size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

void AppendHex(const platform::Sha256Digest& digest, std::string* text) {
  static const char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t byte : digest) {
    *text += kDigits[byte >> 4];
    *text += kDigits[byte & 0x0F];
  }
}

template <typename Number>
void AppendNumber(Number value, int base, std::string* text) {
  // A 64-bit number in base 10 takes at most 20 characters, sign included. to_chars ends its text
  // with no zero byte, hence the append up to its end pointer.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  text->append(digits, end);
}

// One differing fact is enough to distrust a record: a file replaced by another of the same size
// and time can still show by its id.
bool SameFacts(const platform::FileFacts& a, const platform::FileFacts& b) {
  return a.size == b.size && a.modified == b.modified && a.volume == b.volume && a.id == b.id &&
         a.changed == b.changed && a.read_only == b.read_only;
}

// An empty optional equals only another empty one, so a question with a CRC-32 alone is not the
// same as one that adds a SHA-256.
bool SameContent(const KnownContent& a, const KnownContent& b) {
  return a.size == b.size && a.sha256 == b.sha256 && a.crc32 == b.crc32;
}

}  // namespace

void InstalledFiles::Load(platform::Status* status) {
  records_.clear();
  decided_.clear();
  changed_ = false;
  const std::string folder =
      platform::StateFolder(kInstalledFilesApplication, /*create=*/false, status);
  if (folder.empty()) return;
  const std::string path = folder + "\\" + kInstalledFilesRecord;
  if (!platform::FileExists(path)) return;
  // Lines taken before the failure are dropped too, so half a record is not used. changed_ stays
  // false, and Save leaves the file as it is until the run changes a record.
  if (!ReadFile(path, status)) records_.clear();
}

bool InstalledFiles::ReadFile(const std::string& path, platform::Status* status) {
  auto file = platform::OpenForReading(path, status);
  if (!file) return false;
  // Read a piece at a time, never whole: its lines go into the records as
  // they come.
  std::string pending;
  std::vector<char> buffer(1 << 16);
  bool header = false;
  for (;;) {
    const std::ptrdiff_t n = file->Read(buffer.data(), buffer.size());
    if (n < 0) {
      *status = platform::Status::Fail("\"" + path + "\": lettura non riuscita");
      return false;
    }
    if (n == 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t used = ReadLines(pending, &header);
    // What remains after ReadLines is the start of a line not yet ended. It may grow over several
    // 64 KiB pieces, and the bound keeps a file without line ends from filling memory.
    if (used == std::string_view::npos || pending.size() - used > kMostLineBytes) {
      *status = platform::Status::Fail("\"" + path + "\": non è una memoria di file installati");
      return false;
    }
    pending.erase(0, used);
  }
  return true;  // an unfinished last line is left out
}

void InstalledFiles::ReadText(std::string_view text) {
  records_.clear();
  bool header = false;
  if (ReadLines(text, &header) == std::string_view::npos) records_.clear();
}

std::size_t InstalledFiles::ReadLines(std::string_view text, bool* header) {
  std::size_t used = 0;
  for (;;) {
    const std::size_t end = text.find('\n', used);
    if (end == std::string_view::npos) return used;
    const std::string_view line = text.substr(used, end - used);
    used = end + 1;
    if (!*header) {
      if (line != kInstalledFilesHeader) return std::string_view::npos;
      *header = true;
      continue;
    }
    // Lines past the limit still count as used, so the caller drops them from its buffer and goes
    // on.
    if (records_.size() >= kMostRecords) continue;
    std::string_view fields[kFields];
    std::size_t count = 0;
    for (std::size_t from = 0; count < kFields;) {
      const std::size_t at = line.find(kFieldEnd, from);
      fields[count++] = line.substr(from, at == std::string_view::npos ? line.npos : at - from);
      if (at == std::string_view::npos) break;
      from = at + 1;
    }
    Record record;
    std::string key(fields[0]);
    if (count != kFields || fields[kFields - 1].find(kFieldEnd) != std::string_view::npos ||
        !Recordable(key) || !ParseNumber(fields[1], 10, &record.facts.size) ||
        !ParseNumber(fields[2], 10, &record.facts.modified) ||
        !ParseNumber(fields[3], 10, &record.facts.volume) ||
        !ParseNumber(fields[4], 10, &record.facts.id) ||
        !ParseNumber(fields[5], 10, &record.facts.changed) ||
        !ParseDigest(fields[6], &record.sha256) || !ParseNumber(fields[7], 16, &record.crc32)) {
      continue;  // a record not understood tells nothing: the file is read
    }
    // Of two lines with the same key, the later stands.
    records_.insert_or_assign(std::move(key), record);
  }
}

std::string InstalledFiles::Text() const {
  // Sorts pointers rather than copies of the records; the sort makes the same records give the
  // same text whatever the map's own order.
  std::vector<const std::pair<const std::string, Record>*> sorted;
  sorted.reserve(records_.size());
  for (const auto& entry : records_) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string text = std::string(kInstalledFilesHeader) + "\n";
  for (const auto* entry : sorted) {
    const Record& record = entry->second;
    text += entry->first;
    text += kFieldEnd;
    AppendNumber(record.facts.size, 10, &text);
    text += kFieldEnd;
    AppendNumber(record.facts.modified, 10, &text);
    text += kFieldEnd;
    AppendNumber(record.facts.volume, 10, &text);
    text += kFieldEnd;
    AppendNumber(record.facts.id, 10, &text);
    text += kFieldEnd;
    AppendNumber(record.facts.changed, 10, &text);
    text += kFieldEnd;
    AppendHex(record.sha256, &text);
    text += kFieldEnd;
    // Written without leading zeros: 0x0000AB12 becomes "ab12", which ParseNumber reads back in
    // base 16.
    AppendNumber(record.crc32, 16, &text);
    text += '\n';
  }
  return text;
}

platform::Status InstalledFiles::Save() const {
  if (!changed_) return platform::Status();
  platform::Status status;
  const std::string folder =
      platform::StateFolder(kInstalledFilesApplication, /*create=*/true, &status);
  if (folder.empty()) return status;
  auto writer = platform::BeginAtomicWrite(folder + "\\" + kInstalledFilesRecord, &status);
  if (!writer) return status;
  const std::string text = Text();
  // Commit is reached only after the whole text is written. changed_ stays set, so a second Save
  // writes again.
  status = writer->Write(text.data(), text.size());
  if (!status) return status;
  return writer->Commit();
}

bool InstalledFiles::Same(const Record& record, const KnownContent& content) {
  if (record.facts.size != content.size) return false;
  if (content.sha256) return record.sha256 == *content.sha256;
  if (content.crc32) return record.crc32 == *content.crc32;
  return false;  // nothing to compare with
}

bool InstalledFiles::Holds(const std::string& target, const KnownContent& content) {
  const auto decided = decided_.find(target);
  // A decision answers only for the content it was made for; the same target asked about with
  // other content is looked at again, and the new decision replaces the old.
  if (decided != decided_.end() && SameContent(decided->second.content, content)) {
    return decided->second.holds;
  }
  const bool holds = LookAt(target, content);
  decided_.insert_or_assign(target, Decision{content, holds});
  return holds;
}

bool InstalledFiles::LookAt(const std::string& target, const KnownContent& content) {
  if (!content.sha256 && !content.crc32) return false;
  platform::FileFacts facts;
  // The facts settle what they can before any byte is read: a file of 900 bytes cannot hold
  // content of 1000.
  if (!platform::ReadFileFacts(target, &facts) || facts.read_only || facts.size != content.size) {
    return false;
  }
  const std::string key = windows_names::WindowsNameKey(target);
  const auto found = records_.find(key);
  // With unchanged facts the record answers yes or no without a read. A missing or outdated record
  // leads to the read below.
  if (found != records_.end() && SameFacts(found->second.facts, facts)) {
    return Same(found->second, content);
  }
  const Record* read = ReadAndRecord(target, key);
  return read && Same(*read, content);
}

void InstalledFiles::Installed(const std::string& target, const KnownContent& content) {
  // Goes before the early return: even content without a digest has replaced what an earlier
  // decision was about.
  Changed(target);
  if (!content.sha256 && !content.crc32) return;
  const std::string key = windows_names::WindowsNameKey(target);
  const Record* read = ReadAndRecord(target, key);
  // What is there now is not what was installed: it is not recorded as it.
  if (read && !Same(*read, content)) {
    // ReadAndRecord has already stored the record, so it is taken out again. `read` points into
    // the map and must not be used after this.
    records_.erase(key);
    changed_ = true;
  }
}

// Forgets decisions, not records: an outdated record is caught later, when its facts no longer
// match the file's.
void InstalledFiles::Changed(const std::string& target) {
  // Asked about under another spelling of its name, it is looked at again
  // all the same.
  if (decided_.erase(target) == 0) decided_.clear();
}

namespace {

// A shortcut's record keeps this in the sha256 field in place of a digest of the file's bytes.
platform::Sha256Digest DescriptionDigest(const std::string& description) {
  platform::Sha256 sha;
  sha.Update(description.data(), description.size());
  return sha.Finish();
}

}  // namespace

// The shortcut's own bytes are not compared: unchanged facts vouch for the file, the digest for
// its description.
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
    // The erase stands before the ||, so it runs even when changed_ is already true.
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
  // Facts are taken before the file is opened and again after the read, so that a write in between
  // shows as a difference.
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
  // Map elements stay where they are when others are added, so the pointer holds until this key is
  // erased or the records are cleared.
  const auto kept = records_.insert_or_assign(key, record).first;
  changed_ = true;
  return &kept->second;
}
