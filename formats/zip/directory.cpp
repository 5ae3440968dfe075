// The central directory, read on its own, and the layout of every entry
// checked against it before anything is written.
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/zip/zip_parts.h"

namespace formats::zip {

bool IsAes(zip_uint16_t method) {
  return method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256;
}

std::uint64_t LittleEndian(const unsigned char* p, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

bool FindExtraField(const unsigned char* extra, std::size_t size, std::uint16_t id,
                    const unsigned char** field, std::size_t* length) {
  std::size_t at = 0;
  while (at + 4 <= size) {
    const std::size_t field_size = static_cast<std::size_t>(LittleEndian(extra + at + 2, 2));
    if (field_size > size - at - 4) return false;
    if (LittleEndian(extra + at, 2) == id) {
      *field = extra + at + 4;
      *length = field_size;
      return true;
    }
    at += 4 + field_size;
  }
  return false;
}

bool ExtraFieldsWellFormed(const unsigned char* extra, std::size_t size) {
  std::size_t at = 0;
  while (at + 4 <= size) {
    const std::size_t field_size = static_cast<std::size_t>(LittleEndian(extra + at + 2, 2));
    if (field_size > size - at - 4) return false;
    at += 4 + field_size;
  }
  // A few bytes of padding after the last field (as aligning tools leave)
  // must be zeros.
  for (; at < size; ++at) {
    if (extra[at] != 0) return false;
  }
  return true;
}

// The archive file opened for reading, or nothing.
OpenSource OpenFile(const std::string& host) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* file = zip_source_file_create(host.c_str(), 0, -1, &error);
  zip_error_fini(&error);
  if (!file) return OpenSource();
  if (zip_source_open(file) != 0) {
    zip_source_free(file);
    return OpenSource();
  }
  return OpenSource(file);
}

bool ReadAt(zip_source_t* source, zip_uint64_t offset, unsigned char* buffer, zip_uint64_t size) {
  if (zip_source_seek(source, static_cast<zip_int64_t>(offset), SEEK_SET) != 0) return false;
  zip_uint64_t done = 0;
  while (done < size) {
    const zip_int64_t n = zip_source_read(source, buffer + done, size - done);
    if (n <= 0) return false;
    done += static_cast<zip_uint64_t>(n);
  }
  return true;
}

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kDataDescriptor = 0x08074b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::uint16_t kWinZipAes = 99;
// Entries are numbered in 31 bits where they are many.
constexpr zip_uint64_t kMostEntries = 0x7FFFFFFF;  // the method of WinZip AES entries
static_assert(kMostEntries <= UINT32_MAX, "Entry::index holds the place of any entry");
constexpr zip_uint64_t kWindow = 64 * 1024;

// Reads of a file through a window, so that neighbouring records cost one
// read between them.
class WindowReader {
 public:
  WindowReader(zip_source_t* source, zip_uint64_t file_size)
      : source_(source), file_size_(file_size) {}
  // `size` bytes at `at`, or nothing past the end of the file. `ahead` is how
  // far the next read is likely to go: the window reaches that far, within
  // its limit.
  const unsigned char* Fetch(zip_uint64_t at, zip_uint64_t size, zip_uint64_t ahead = kWindow) {
    if (at > file_size_ || file_size_ - at < size) return nullptr;
    if (at < window_at_ || at - window_at_ + size > window_.size()) {
      const zip_uint64_t want = std::max(size, std::min(ahead, kWindow));
      window_.resize(static_cast<std::size_t>(std::min(want, file_size_ - at)));
      window_at_ = at;
      if (!ReadAt(source_, at, window_.data(), window_.size())) {
        window_.clear();
        return nullptr;
      }
    }
    return window_.data() + (at - window_at_);
  }

 private:
  zip_source_t* source_;
  zip_uint64_t file_size_;
  std::vector<unsigned char> window_;
  zip_uint64_t window_at_ = 0;
};

// One value that the Zip64 field may hold: where it goes, whether it is
// there (its classic field holds its largest value), and its width: 8 bytes,
// 4 for the disk number.
struct Zip64Value {
  zip_uint64_t* value;
  bool wanted;
  std::size_t width = 8;
};

// The Zip64 extended information of an extra field: each of the values given
// that holds its field's largest value is replaced by the next one stored.
// False when the extra field is malformed or lacks a value it must hold.
bool ReadZip64(const unsigned char* extra, std::size_t size,
               const std::vector<Zip64Value>& values) {
  std::size_t at = 0;
  while (at + 4 <= size) {
    const std::uint64_t id = LittleEndian(extra + at, 2);
    const std::size_t length = static_cast<std::size_t>(LittleEndian(extra + at + 2, 2));
    if (at + 4 + length > size) return false;
    if (id == 0x0001) {
      std::size_t from = at + 4;
      for (const auto& [value, wanted, width] : values) {
        if (!wanted) continue;
        if (from + width > at + 4 + length) return false;
        *value = LittleEndian(extra + from, static_cast<int>(width));
        from += width;
      }
      return true;
    }
    at += 4 + length;
  }
  for (const auto& value : values) {
    if (value.wanted) return false;
  }
  return true;
}

constexpr char kDamaged[] = "archivio danneggiato: directory centrale non leggibile";
constexpr char kMultiDisk[] = "archivio su piu' dischi non supportato";
constexpr char kCountsDisagree[] =
    "archivio danneggiato o costruito ad arte: numero di voci diverso dalla directory centrale";

// Where the central directory lies, as its end record, and the Zip64 one
// when there is one, tell.
struct DirectoryBounds {
  zip_uint64_t end_offset = 0;  // of the end record
  zip_uint64_t disk = 0, directory_disk = 0;
  zip_uint64_t here = 0;   // entries on this disk
  zip_uint64_t count = 0;  // entries in all
  zip_uint64_t size = 0;   // of the directory, as recorded
  zip_uint64_t offset = 0;
  zip_uint64_t end = 0;  // where the directory ends: at the end record, or the Zip64 one
};

// The end record of the archive file of `file_size` bytes: the last one
// whose comment reaches the end of the file, or else the last one at all.
// Empty text, or why the archive is refused.
std::string ReadEndRecord(zip_source_t* source, zip_uint64_t file_size, DirectoryBounds* bounds) {
  const zip_uint64_t tail_size = std::min<zip_uint64_t>(file_size, 22 + 0xFFFF);
  std::vector<unsigned char> tail(tail_size);
  if (!ReadAt(source, file_size - tail_size, tail.data(), tail_size)) return kDamaged;
  zip_uint64_t end = tail_size, fallback = tail_size;
  for (zip_uint64_t p = tail_size - 22 + 1; p-- > 0;) {
    if (LittleEndian(&tail[p], 4) != kEndRecord) continue;
    if (fallback == tail_size) fallback = p;
    if (p + 22 + LittleEndian(&tail[p + 20], 2) == tail_size) {
      end = p;
      break;
    }
  }
  if (end == tail_size) end = fallback;
  if (end == tail_size) return "non e' un archivio zip";
  bounds->end_offset = file_size - tail_size + end;
  bounds->disk = LittleEndian(&tail[end + 4], 2);
  bounds->directory_disk = LittleEndian(&tail[end + 6], 2);
  bounds->here = LittleEndian(&tail[end + 8], 2);
  bounds->count = LittleEndian(&tail[end + 10], 2);
  bounds->size = LittleEndian(&tail[end + 12], 4);
  bounds->offset = LittleEndian(&tail[end + 16], 4);
  bounds->end = bounds->end_offset;
  return std::string();
}

// The Zip64 end record, which its locator, right before the end record,
// tells where to find. Needed when the end record's values are too small to
// hold the directory's; read whenever its locator is there, as libzip reads
// it. Each value of the end record that is not the largest its field holds
// must be the Zip64 record's: an archive that tells two counts of entries,
// or two directories, is refused rather than read by the one or the other.
// Empty text, or why the archive is refused.
std::string ReadZip64End(zip_source_t* source, DirectoryBounds* bounds) {
  const bool needed = bounds->offset == 0xFFFFFFFF || bounds->size == 0xFFFFFFFF ||
                      bounds->count == 0xFFFF || bounds->here == 0xFFFF || bounds->disk == 0xFFFF ||
                      bounds->directory_disk == 0xFFFF;
  unsigned char locator[20], record[56];
  if (bounds->end_offset < 20 || !ReadAt(source, bounds->end_offset - 20, locator, 20) ||
      LittleEndian(locator, 4) != kZip64Locator) {
    return needed ? kDamaged : std::string();
  }
  // The disk that holds the Zip64 record, and the disks in all (some
  // writers put 0 there).
  if (LittleEndian(locator + 4, 4) != 0 || LittleEndian(locator + 16, 4) > 1) return kMultiDisk;
  bounds->end = LittleEndian(locator + 8, 8);
  if (bounds->end > bounds->end_offset - 20 || !ReadAt(source, bounds->end, record, 56) ||
      LittleEndian(record, 4) != kZip64EndRecord) {
    return kDamaged;
  }
  const DirectoryBounds classic = *bounds;
  bounds->disk = LittleEndian(record + 16, 4);
  bounds->directory_disk = LittleEndian(record + 20, 4);
  bounds->here = LittleEndian(record + 24, 8);
  bounds->count = LittleEndian(record + 32, 8);
  bounds->size = LittleEndian(record + 40, 8);
  bounds->offset = LittleEndian(record + 48, 8);
  auto agree = [](zip_uint64_t classic_value, zip_uint64_t largest, zip_uint64_t zip64_value) {
    return classic_value == largest || classic_value == zip64_value;
  };
  if (!agree(classic.disk, 0xFFFF, bounds->disk) ||
      !agree(classic.directory_disk, 0xFFFF, bounds->directory_disk)) {
    return kMultiDisk;
  }
  if (!agree(classic.here, 0xFFFF, bounds->here) || !agree(classic.count, 0xFFFF, bounds->count)) {
    return kCountsDisagree;
  }
  if (!agree(classic.size, 0xFFFFFFFF, bounds->size) ||
      !agree(classic.offset, 0xFFFFFFFF, bounds->offset)) {
    return kDamaged;
  }
  return std::string();
}

// Where the directory starts (`directory` start and shift), checked against
// the bounds: one disk, and a count of entries the directory can hold.
// Empty text, or why the archive is refused.
std::string LocateDirectory(zip_source_t* source, const DirectoryBounds& bounds,
                            Directory* directory) {
  if (bounds.disk != 0 || bounds.directory_disk != 0) return kMultiDisk;
  if (bounds.here != bounds.count) return kCountsDisagree;
  // Data placed before the archive shifts every offset; the directory then
  // lies right before its end record.
  unsigned char header[4];
  zip_uint64_t start = bounds.offset;
  if (bounds.offset >= bounds.end || !ReadAt(source, bounds.offset, header, 4) ||
      LittleEndian(header, 4) != kCentralHeader) {
    if (bounds.size > bounds.end) return kDamaged;
    start = bounds.end - bounds.size;
    if (start < bounds.offset) return kDamaged;
  }
  directory->start = start;
  directory->shift = start - std::min(start, bounds.offset);
  // Every record takes its fixed part at least: a count the directory
  // cannot hold is refused before anything is set aside for it.
  if (bounds.count > (bounds.end - start) / kCentralHeaderSize) return kDamaged;
  if (bounds.count > kMostEntries) return "archivio con troppe voci";
  return std::string();
}

// The data descriptor that follows the data of `record`, at `at`, with the
// bytes up to `limit` to lie in: an optional signature, the CRC, and the two
// sizes in 4 bytes each, or in 8 when the entry is in Zip64 form. Whatever
// its form, it must tell what the directory tells, since one reader takes
// its values and another the directory's. Sets `end` past it. Empty text, or
// why the archive is refused.
std::string CheckDataDescriptor(WindowReader& reader, zip_uint64_t at, zip_uint64_t limit,
                                const Entry& record, zip_uint64_t* end) {
  const zip_uint64_t available = limit > at ? std::min<zip_uint64_t>(limit - at, 24) : 0;
  const unsigned char* bytes = available > 0 ? reader.Fetch(at, available) : nullptr;
  if (!bytes) return "descrittore dei dati mancante";
  for (const bool signature : {true, false}) {
    for (const int width : {4, 8}) {
      const zip_uint64_t skip = signature ? 4 : 0;
      const zip_uint64_t size = skip + 4 + 2 * static_cast<zip_uint64_t>(width);
      if (size > available) continue;
      if (signature && LittleEndian(bytes, 4) != kDataDescriptor) continue;
      const unsigned char* fields = bytes + skip;
      // An entry that carries no CRC (WinZip AES, AE-2) has none to agree.
      const bool crc_agrees = !record.crc_valid || LittleEndian(fields, 4) == record.crc;
      if (crc_agrees && LittleEndian(fields + 4, width) == record.comp_size &&
          LittleEndian(fields + 4 + width, width) == record.size) {
        *end = at + size;
        return std::string();
      }
    }
  }
  return "descrittore dei dati diverso dalla directory centrale";
}

// The WinZip AES field of an entry stored with its method: the key strength
// and the method the data is compressed with. Empty text, or why the entry
// is refused.
std::string ReadAesField(const unsigned char* extra, std::size_t extra_size, Entry* entry) {
  const unsigned char* field = nullptr;
  std::size_t field_size = 0;
  if (!FindExtraField(extra, extra_size, 0x9901, &field, &field_size) || field_size < 7) {
    return kDamaged;
  }
  const std::uint64_t version = LittleEndian(field, 2);
  if ((version != 1 && version != 2) || field[2] != 'A' || field[3] != 'E' || field[4] < 1 ||
      field[4] > 3) {
    return "metodo di cifratura non supportato";
  }
  if (field_size != 7) return kDamaged;
  // An AE-2 entry carries no CRC; a small one, not even the zero that
  // says so.
  if (version == 2 && entry->size < 20) entry->crc_valid = false;
  entry->encryption = field[4] == 1   ? ZIP_EM_AES_128
                      : field[4] == 2 ? ZIP_EM_AES_192
                                      : ZIP_EM_AES_256;
  entry->comp_method = static_cast<std::uint16_t>(LittleEndian(field + 5, 2));
  return std::string();
}

// Unix attributes: a regular file keeps its execute bits; everything else
// gets the usual file mode. Links and other special files become plain
// files, or are refused where only listed files may be.
void TakeUnixAttributes(std::uint16_t made_by, std::uint32_t attributes, Entry* entry) {
  if ((made_by >> 8) != ZIP_OPSYS_UNIX) return;
  const std::uint32_t unix_mode = attributes >> 16;
  const std::uint32_t type = unix_mode & 0170000;
  if (type == 0 || type == 0100000) entry->SetExecuteBits(unix_mode);
  entry->link = type == 0120000;
}

// The directory record of entry `index` at `offset`, into `entry`, and the
// record's size. Empty text, or why the archive is refused.
std::string ReadRecord(WindowReader& reader, zip_uint64_t offset, zip_uint64_t index,
                       Directory* directory, Entry* out, zip_uint64_t* record_size) {
  const unsigned char* fixed = reader.Fetch(offset, kCentralHeaderSize);
  if (!fixed || LittleEndian(fixed, 4) != kCentralHeader) return kDamaged;
  Entry& entry = *out;
  entry.index = static_cast<std::uint32_t>(index);  // below kMostEntries
  const auto made_by = static_cast<std::uint16_t>(LittleEndian(fixed + 4, 2));
  entry.flags = static_cast<std::uint16_t>(LittleEndian(fixed + 8, 2));
  const auto method = static_cast<std::uint16_t>(LittleEndian(fixed + 10, 2));
  entry.time_check = fixed[13];
  entry.crc = static_cast<std::uint32_t>(LittleEndian(fixed + 16, 4));
  entry.comp_size = LittleEndian(fixed + 20, 4);
  entry.size = LittleEndian(fixed + 24, 4);
  const std::size_t name_size = static_cast<std::size_t>(LittleEndian(fixed + 28, 2));
  const std::size_t extra_size = static_cast<std::size_t>(LittleEndian(fixed + 30, 2));
  const std::size_t comment_size = static_cast<std::size_t>(LittleEndian(fixed + 32, 2));
  const zip_uint64_t disk_field = LittleEndian(fixed + 34, 2);
  const bool disk_in_extra = disk_field == 0xFFFF;
  const auto attributes = static_cast<std::uint32_t>(LittleEndian(fixed + 38, 4));
  entry.data_offset = LittleEndian(fixed + 42, 4);
  const unsigned char* names = reader.Fetch(offset + kCentralHeaderSize, name_size + extra_size);
  if (!names) return kDamaged;
  const unsigned char* extra = names + name_size;
  auto refused = [&](const std::string& why) {
    return why + " (voce " + std::string(reinterpret_cast<const char*>(names), name_size) + ")";
  };
  if (!ExtraFieldsWellFormed(extra, extra_size)) return refused(kDamaged);
  std::string& name = directory->decoded;
  if (!DecodeEntryName(names, name_size, (entry.flags & 0x0800) != 0, extra, extra_size, &name)) {
    return refused("archivio danneggiato: nome non in UTF-8");
  }
  entry.name = EntryName(directory->names->Add(name));
  if (name.size() != name_size ||
      name.compare(0, name_size, reinterpret_cast<const char*>(names), name_size) != 0) {
    directory->stored_names.emplace(entry.index,
                                    std::string(reinterpret_cast<const char*>(names), name_size));
  }
  zip_uint64_t disk_number = 0;
  if (!ReadZip64(extra, extra_size,
                 {{&entry.size, entry.size == 0xFFFFFFFF},
                  {&entry.comp_size, entry.comp_size == 0xFFFFFFFF},
                  {&entry.data_offset, entry.data_offset == 0xFFFFFFFF},
                  {&disk_number, disk_in_extra, 4}})) {
    return refused(kDamaged);
  }
  // The disk the entry starts on: this one, whether told in the record or
  // in its Zip64 field.
  if ((disk_in_extra ? disk_number : disk_field) != 0) return refused(kMultiDisk);
  // Encryption as the flags tell it, unless the WinZip AES field tells
  // more: its key strength and the method the data is compressed with.
  entry.comp_method = method;
  entry.encryption = !(entry.flags & 0x0001)  ? ZIP_EM_NONE
                     : (entry.flags & 0x0040) ? ZIP_EM_UNKNOWN
                                              : ZIP_EM_TRAD_PKWARE;
  entry.crc_valid = true;
  if (method == kWinZipAes) {
    const std::string unsupported = ReadAesField(extra, extra_size, &entry);
    if (!unsupported.empty()) return refused(unsupported);
  }
  if (!entry.crc_valid) entry.crc = 0;
  TakeUnixAttributes(made_by, attributes, &entry);
  *record_size = kCentralHeaderSize + name_size + extra_size + comment_size;
  return std::string();
}

// Opens the archive at `host` and finds its directory: its bounds, and
// where it starts (`directory`). Empty text, or why the archive is refused.
std::string FindDirectory(const std::string& host, OpenSource* source, DirectoryBounds* bounds,
                          Directory* directory) {
  *source = OpenFile(host);
  if (!*source) return "archivio non leggibile";
  zip_stat_t st;
  if (zip_source_stat(source->get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return kDamaged;
  directory->file_size = st.size;
  if (st.size < 22) return "non e' un archivio zip";
  std::string reason = ReadEndRecord(source->get(), st.size, bounds);
  if (reason.empty()) reason = ReadZip64End(source->get(), bounds);
  if (reason.empty()) reason = LocateDirectory(source->get(), *bounds, directory);
  return reason;
}

}  // namespace

std::string ReadDirectory(const std::string& host, Directory* directory) {
  *directory = Directory();
  OpenSource source;
  DirectoryBounds bounds;
  std::string reason = FindDirectory(host, &source, &bounds, directory);
  if (!reason.empty()) return reason;

  WindowReader reader(source.get(), bounds.end);
  zip_uint64_t offset = directory->start;
  auto& entries = directory->entries;
  entries.reserve(static_cast<std::size_t>(bounds.count));
  for (zip_uint64_t index = 0; index < bounds.count; ++index) {
    Entry entry;
    zip_uint64_t record_size = 0;
    reason = ReadRecord(reader, offset, index, directory, &entry, &record_size);
    if (!reason.empty()) return reason;
    entries.push_back(std::move(entry));
    offset += record_size;
  }
  // The records counted fill the directory exactly, and the directory ends
  // where its end record (or the Zip64 one) starts: a count smaller than the
  // records there would leave some unread, which another reader would
  // extract.
  if (offset - directory->start != bounds.size || offset != bounds.end) return kCountsDisagree;
  return std::string();
}

std::string FindRecordOffsets(const std::string& host, CrcOverrides* crcs) {
  if (crcs->empty()) return std::string();
  std::sort(crcs->begin(), crcs->end(),
            [](const CrcOverride& a, const CrcOverride& b) { return a.index < b.index; });
  OpenSource source;
  DirectoryBounds bounds;
  Directory located;
  std::string reason = FindDirectory(host, &source, &bounds, &located);
  if (!reason.empty()) return reason;
  WindowReader reader(source.get(), bounds.end);
  zip_uint64_t offset = located.start;
  std::size_t next = 0;
  for (zip_uint64_t index = 0; index < bounds.count && next < crcs->size(); ++index) {
    const unsigned char* fixed = reader.Fetch(offset, kCentralHeaderSize);
    if (!fixed || LittleEndian(fixed, 4) != kCentralHeader) return kDamaged;
    for (; next < crcs->size() && (*crcs)[next].index == index; ++next) {
      (*crcs)[next].record_offset = offset;
    }
    offset += kCentralHeaderSize + LittleEndian(fixed + 28, 2) + LittleEndian(fixed + 30, 2) +
              LittleEndian(fixed + 32, 2);
  }
  return next == crcs->size() ? std::string() : kDamaged;
}

std::string_view StoredName(const Directory& directory, const Entry& entry) {
  const auto it = directory.stored_names.find(entry.index);
  return it == directory.stored_names.end() ? std::string_view(entry.name)
                                            : std::string_view(it->second);
}

std::string CheckLayout(const std::string& host, Directory* checked) {
  const Directory& directory = *checked;
  auto& records = checked->entries;
  OpenSource source = OpenFile(host);
  if (!source) return "archivio non leggibile";
  // In the order of the data in the file, so that the local headers are read
  // in one pass and each entry's neighbours are next to it.
  // Places of 32 bits: a directory holds at most kMostEntries.
  std::vector<std::uint32_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return records[a].data_offset < records[b].data_offset;
  });
  auto refused = [&](const Entry& record, const std::string& why) {
    return "archivio danneggiato o costruito ad arte: " + why + " (voce " + record.name + ")";
  };
  // Only what lies before the directory can be an entry's.
  WindowReader reader(source.get(), directory.start);
  zip_uint64_t previous_end = 0;
  for (std::size_t n = 0; n < order.size(); ++n) {
    Entry& record = records[order[n]];
    // Its local header's offset, until it is replaced below by its data's
    // (the entries after it in this order still hold theirs).
    const zip_uint64_t local_offset = record.data_offset;
    if (local_offset > directory.start - directory.shift) {
      return refused(record, "intestazione locale fuori dall'archivio");
    }
    const zip_uint64_t local = local_offset + directory.shift;
    if (local < previous_end) return refused(record, "dati sovrapposti a quelli di un'altra voce");
    const zip_uint64_t next =
        n + 1 < order.size() ? records[order[n + 1]].data_offset + directory.shift : local;
    const unsigned char* fixed =
        reader.Fetch(local, kLocalHeaderSize, next > local ? next - local + kLocalHeaderSize : 0);
    if (!fixed) return refused(record, "intestazione locale fuori dall'archivio");
    if (LittleEndian(fixed, 4) != kLocalHeader) {
      return refused(record, "intestazione locale mancante");
    }
    const auto flags = static_cast<std::uint16_t>(LittleEndian(fixed + 6, 2));
    const auto method = static_cast<std::uint16_t>(LittleEndian(fixed + 8, 2));
    const auto crc = static_cast<std::uint32_t>(LittleEndian(fixed + 14, 4));
    zip_uint64_t comp_size = LittleEndian(fixed + 18, 4);
    zip_uint64_t size = LittleEndian(fixed + 22, 4);
    const std::size_t name_size = static_cast<std::size_t>(LittleEndian(fixed + 26, 2));
    const std::size_t extra_size = static_cast<std::size_t>(LittleEndian(fixed + 28, 2));
    // The bits that decide how the data is read: encryption, sizes after the
    // data, strong encryption, masked header values.
    constexpr std::uint16_t kReadingBits = 0x0001 | 0x0008 | 0x0040 | 0x2000;
    const std::uint16_t stored_method =
        IsAes(record.encryption) ? kWinZipAes : static_cast<std::uint16_t>(record.comp_method);
    if ((flags & kReadingBits) != (record.flags & kReadingBits) || method != stored_method) {
      return refused(record, "intestazione locale diversa dalla directory centrale");
    }
    const unsigned char* names = reader.Fetch(local + kLocalHeaderSize, name_size + extra_size,
                                              next > local ? next - local : 0);
    if (!names) return refused(record, "intestazione locale fuori dall'archivio");
    const std::string_view stored = StoredName(directory, record);
    if (name_size != stored.size() ||
        stored.compare(0, name_size, reinterpret_cast<const char*>(names), name_size) != 0) {
      return refused(record, "nome diverso nell'intestazione locale");
    }
    if (!ReadZip64(names + name_size, extra_size,
                   {{&size, size == 0xFFFFFFFF}, {&comp_size, comp_size == 0xFFFFFFFF}})) {
      return refused(record, "intestazione locale danneggiata");
    }
    // With the sizes after the data the header may hold zeros instead.
    const bool deferred = (flags & 0x0008) != 0;
    auto agrees = [&](zip_uint64_t local_value, zip_uint64_t central_value) {
      return local_value == central_value || (deferred && local_value == 0);
    };
    if (!agrees(crc, record.crc) || !agrees(comp_size, record.comp_size) ||
        !agrees(size, record.size)) {
      return refused(record, "dimensioni o CRC diversi nell'intestazione locale");
    }
    const zip_uint64_t data = local + kLocalHeaderSize + name_size + extra_size;
    if (data > directory.start || directory.start - data < record.comp_size) {
      return refused(record, "dati oltre la fine dell'archivio");
    }
    record.data_offset = data;
    previous_end = data + record.comp_size;
    if (deferred) {
      const std::string descriptor =
          CheckDataDescriptor(reader, previous_end, directory.start, record, &previous_end);
      if (!descriptor.empty()) return refused(record, descriptor);
    }
  }
  return std::string();
}

}  // namespace formats::zip
